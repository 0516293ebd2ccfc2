#include <gtest/gtest.h>

#include <fstream>

#include "core/mp4_probe.h"
#include "support/mp4_boxes.h"
#include "support/temp_tree.h"

using core::probe_mp4_duration;

using namespace testsupport::mp4;

namespace {

const std::string ftyp = ftyp_box();

}  // namespace

TEST(Mp4DurationProbe, HeaderBoxes) {
  testsupport::TempTree dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"plain", ftyp + box("moov", mvhd0(1000, 5000)), 5.0},
      {"after trak", ftyp + box("moov", box("trak", "xx") + mvhd0(90000, 45000)), 0.5},
      {"zero duration", ftyp + box("moov", mvhd0(1000, 0)), std::nullopt},
      {"zero timescale", ftyp + box("moov", mvhd0(0, 5000)), std::nullopt},
      {"version 1", ftyp + box("moov", mvhd1(600, 600 * 90)), 90.0},
      {"unknown duration", ftyp + box("moov", mvhd1(1000, ~uint64_t(0))), std::nullopt},
      {"48 hours", ftyp + box("moov", mvhd0(1, 172800)), 172800.0},
      {"past 48 hours", ftyp + box("moov", mvhd0(10, 1728001)), std::nullopt},
      {"moov to the end", ftyp + be32(0) + "moov" + mvhd0(1000, 1500), 1.5},
      {"64-bit mdat first", ftyp + box64("mdat", std::string(5000, 'm')) + box("moov", mvhd0(1000, 2000)), 2.0},
      {"mvhd too deep", ftyp + box("moov", box("trak", mvhd0(1000, 2000))), std::nullopt},
      {"size 4 stops the walk", ftyp + be32(4) + "free" + box("moov", mvhd0(1000, 2000)), std::nullopt},
      {"short file", "abc", std::nullopt},
      {"cut inside mvhd", ftyp + box("moov", mvhd0(1000, 2000)).substr(0, 8 + 8 + 10), std::nullopt},
      {"size past the largest offset", ftyp + be32(1) + "free" + be64(~uint64_t(0) - 4) + box("moov", mvhd0(1, 2)),
       std::nullopt},
      {"no moov", ftyp + box("free", ""), std::nullopt},
      // Cut short: the header's length is not what the file holds.
      {"media cut short", ftyp + box("moov", mvhd0(1000, 5000)) + be32(5000) + "mdat" + std::string(100, 'm'),
       std::nullopt},
      {"index cut short", ftyp + be32(400) + "moov" + mvhd0(1000, 5000), std::nullopt},
      {"media whole after the index", ftyp + box("moov", mvhd0(1000, 5000)) + box("mdat", std::string(100, 'm')), 5.0},
      // A walk of a hundred thousand tiny boxes is given up, not followed to its end.
      {"crafted tiny boxes", ftyp + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += box("free", "");
         return s;
       }() + box("moov", mvhd0(1000, 5000)),
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = dir.write(c.name, c.bytes);
    EXPECT_EQ(probe_mp4_duration(p), c.want) << c.name;
  }
  EXPECT_EQ(probe_mp4_duration(dir / "missing.mp4"), std::nullopt);
  EXPECT_EQ(probe_mp4_duration(dir.path()), std::nullopt);  // a folder
}

TEST(Mp4DurationProbe, BoxWalkReportsEndsBeyondTheRange) {
  testsupport::TempTree dir;
  auto p = dir.write("f", box("aaaa", "1234") + be32(100) + "moov");
  auto f = core::open_shared_read(p);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->seek(0));
  auto b = core::find_mp4_box(*f, *f->length(), {'m', 'o', 'o', 'v'});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->content_start, 20u);
  EXPECT_EQ(b->end, 112u);
  ASSERT_TRUE(f->seek(0));
  EXPECT_FALSE(core::find_mp4_box(*f, *f->length(), {'M', 'O', 'O', 'V'}).has_value());
}

TEST(Mp4PictureSizeProbe, TheFirstTrackWithAPicture) {
  testsupport::TempTree dir;
  // tkhd version 0: 76 bytes of other fields, then width and height in 16.16.
  auto tkhd0 = [](uint32_t w, uint32_t h) { return box("tkhd", std::string(76, '\0') + be32(w << 16) + be32(h << 16)); };
  auto tkhd1 = [](uint32_t w, uint32_t h) {
    return box("tkhd", std::string("\1", 1) + std::string(87, '\0') + be32(w << 16) + be32(h << 16));
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<core::PictureSize> want;
  };
  const Case cases[] = {
      {"video", ftyp + box("moov", mvhd0(1000, 5000) + box("trak", tkhd0(1280, 720))), core::PictureSize{1280, 720}},
      {"sound first", ftyp + box("moov", box("trak", tkhd0(0, 0)) + box("trak", tkhd1(640, 480))),
       core::PictureSize{640, 480}},
      {"no picture", ftyp + box("moov", box("trak", tkhd0(0, 0))), std::nullopt},
      {"tkhd cut short", ftyp + box("moov", box("trak", box("tkhd", std::string(20, '\0')))), std::nullopt},
      {"no moov", ftyp + box("free", ""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(core::probe_mp4_picture_size(dir.write(c.name, c.bytes)), c.want) << c.name;
}

TEST(Mp4TracksProbe, TheVideoTrackAndItsSampleTable) {
  testsupport::TempTree dir;
  // A movie header claiming two days, as a damaged or crafted file may.
  const std::string lying = mvhd0(1000, 172800000);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<core::Mp4Tracks> want;
  };
  const Case cases[] = {
      {"video after sound",
       ftyp + box("moov", lying + trak("soun", 48000, stsz(150) + stts({{150, 1024}})) +
                              trak("vide", 15360, stsz(90) + stts({{89, 512}, {1, 512}}))),
       core::Mp4Tracks{true, 3.0}},
      // A table that runs past the samples the file holds counts only those.
      {"more durations than samples", ftyp + box("moov", lying + trak("vide", 1000, stsz(30) + stts({{100000, 100}}))),
       core::Mp4Tracks{true, 3.0}},
      {"fragments: no samples", ftyp + box("moov", trak("vide", 1000, stsz(0) + stts({}))), core::Mp4Tracks{true, {}}},
      {"sound only", ftyp + box("moov", lying + trak("soun", 48000, stsz(150) + stts({{150, 1024}}))),
       core::Mp4Tracks{false, {}}},
      {"no tracks", ftyp + box("moov", lying), core::Mp4Tracks{false, {}}},
      {"track without media", ftyp + box("moov", box("trak", box("tkhd", ""))), std::nullopt},
      {"video without a sample table", ftyp + box("moov", box("trak", box("mdia", mdhd(1000) + hdlr("vide")))),
       std::nullopt},
      {"not an MP4", "\x89PNG\r\n\x1a\n and the rest of a picture", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = core::probe_mp4_tracks(dir.write(c.name, c.bytes));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->has_video, c.want->has_video) << c.name;
    EXPECT_EQ(got->video_seconds, c.want->video_seconds) << c.name;
  }
}
