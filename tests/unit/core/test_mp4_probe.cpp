/*
 * Builds small MP4 files in memory out of nested boxes, writes them to a temporary folder and
 * compares what the probes report with a known answer. Sound boxes come from shared builders;
 * broken ones are made by writing a size by hand with be32 or by cutting the string. Most tests
 * are tables whose case name serves both as the file's name and as the label of a failure. An
 * empty optional means the probe could not tell, which is what damaged input must lead to, rather
 * than a wrong number.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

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
  // The mvhd builders take the timescale first, then the duration: 45000 units at 90000 a second
  // are 0.5 s. The longest length accepted is 48 hours: 172800 / 1 passes, 1728001 / 10 = 172800.1
  // does not. A size of 0 runs to the end of the file, 1 announces a 64-bit size, and 4 is less
  // than the 8-byte header itself. The size near 2^64, added to the box's position, would wrap
  // round to a small offset.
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
         // Each empty box is just its 8-byte header, so the valid moov sits behind 800,000 bytes
         // of them and is not reached.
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
  // Neither a missing file nor a folder is a failure to report; both give the same empty answer as
  // a file without a length.
  EXPECT_EQ(probe_mp4_duration(dir / "missing.mp4"), std::nullopt);
  EXPECT_EQ(probe_mp4_duration(dir.path()), std::nullopt);  // a folder
}

TEST(Mp4DurationProbe, BoxWalkReportsEndsBeyondTheRange) {
  testsupport::TempTree dir;
  // The first box takes 12 bytes. The second is a bare header claiming 100 bytes, so the file ends
  // at 20, right where that box's content would begin.
  auto p = dir.write("f", box("aaaa", "1234") + be32(100) + "moov");
  auto f = core::open_shared_read(p);
  ASSERT_TRUE(f);
  // The search starts at the reader's current position and is told only where to stop, so the
  // reader is rewound before each one.
  ASSERT_TRUE(f->seek(0));
  auto b = core::find_mp4_box(*f, *f->length(), {'m', 'o', 'o', 'v'});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->content_start, 20u);
  // This is the end the header claims, 12 + 100, not the file's end at 20; a caller has to compare
  // it with the range before relying on the content.
  EXPECT_EQ(b->end, 112u);
  ASSERT_TRUE(f->seek(0));
  EXPECT_FALSE(core::find_mp4_box(*f, *f->length(), {'M', 'O', 'O', 'V'}).has_value());
}

TEST(Mp4PictureSizeProbe, TheFirstTrackWithAPicture) {
  testsupport::TempTree dir;
  // tkhd version 0: 76 bytes of other fields, then width and height in 16.16.
  auto tkhd0 = [](uint32_t w, uint32_t h) { return box("tkhd", std::string(76, '\0') + be32(w << 16) + be32(h << 16)); };
  // Version 1 has two times and a duration of 64 bits instead of 32, which puts the width 12 bytes
  // further on: 88 instead of 76.
  auto tkhd1 = [](uint32_t w, uint32_t h) {
    return box("tkhd", std::string("\1", 1) + std::string(87, '\0') + be32(w << 16) + be32(h << 16));
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<core::PictureSize> want;
  };
  // A sound track has a picture of 0 by 0 and is passed over, so the second track answers in
  // "sound first". The short tkhd ends at 20 bytes, well before its width.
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
  // The length comes from the video's own tables: (89 + 1) * 512 / 15360 = 3.0, not the sound's
  // 3.2 nor the header's two days. With 30 samples, only 30 of the 100000 durations count: 30 *
  // 100 / 1000 = 3.0. A video with no samples yet is a valid answer without a length, while a
  // track lacking its required boxes makes the whole probe empty.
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
    // Both sides are empty here, which is a pass, and there is nothing to dereference.
    if (!got) continue;
    EXPECT_EQ(got->has_video, c.want->has_video) << c.name;
    EXPECT_EQ(got->video_seconds, c.want->video_seconds) << c.name;
  }
}

// A fragmented file, as our captures are: moov's sample tables are empty and the
// movie header may claim anything; the video's real length is told by its fragments.
TEST(Mp4TracksProbe, AFragmentedFilesVideoLengthFromItsFragments) {
  testsupport::TempTree dir;
  // These local builders hide the shared ones of the same names: here a track also has an id,
  // which its fragments refer to, and its sample tables are empty.
  auto hdlr = [](const char* kind) { return box("hdlr", be32(0) + be32(0) + kind + std::string(12, '\0')); };
  auto mdhd = [](uint32_t timescale) { return box("mdhd", be32(0) + be32(0) + be32(0) + be32(timescale) + be32(0)); };
  auto tkhd = [](uint32_t id) { return box("tkhd", be32(0) + be32(0) + be32(0) + be32(id) + std::string(68, '\0')); };
  auto trak = [&](const char* kind, uint32_t id, uint32_t timescale) {
    const std::string empty_tables = box("stsz", be32(0) + be32(0) + be32(0)) + box("stts", be32(0) + be32(0));
    return box("trak", tkhd(id) + box("mdia", mdhd(timescale) + hdlr(kind) + box("minf", box("stbl", empty_tables))));
  };
  auto trex = [](uint32_t id, uint32_t duration) {
    return box("trex", be32(0) + be32(id) + be32(1) + be32(duration) + be32(0) + be32(0));
  };
  // Base is the moof (0x20000), with a default duration when given (0x8).
  auto tfhd = [](uint32_t id, std::optional<uint32_t> duration = std::nullopt) {
    // A duration given here takes the place of the trex default for this fragment's track.
    return box("tfhd", be32(duration ? 0x20008 : 0x20000) + be32(id) + (duration ? be32(*duration) : ""));
  };
  // Version 1 makes the time 64 bits wide. The explicit length keeps the zero bytes, at which a
  // plain literal would stop.
  auto tfdt = [](uint64_t t) { return box("tfdt", std::string("\1\0\0\0", 4) + be64(t)); };
  // Data offset and per-sample sizes (0x201), or with per-sample durations too (0x301).
  auto trun_sized = [](uint32_t n) { return box("trun", be32(0x201) + be32(n) + be32(0) + std::string(n * 4, '\0')); };
  auto trun_timed = [](uint32_t n, uint32_t each) {
    std::string body = be32(0x301) + be32(n) + be32(0);
    for (uint32_t i = 0; i < n; ++i) body += be32(each) + be32(100);
    return box("trun", body);
  };
  auto moof = [](uint32_t seq, const std::string& trafs) { return box("moof", box("mfhd", be32(0) + be32(seq)) + trafs); };
  auto traf = [](const std::string& inner) { return box("traf", inner); };
  const std::string mdat = box("mdat", std::string(64, 'm'));
  // Two days in the movie header; 15360 units a second for the video (track 1), whose
  // default duration is 512 (a 30 fps take); the sound (track 2) runs longer.
  const std::string moov =
      box("moov", mvhd0(1000, 172800000) + trak("soun", 2, 48000) + trak("vide", 1, 15360) +
                      box("mvex", trex(2, 1024) + trex(1, 512)));
  // Twice 45 samples of 512 units are 46080, or 3.0 s at 15360; without decode times the second
  // fragment has to start where the first ended.
  const std::string no_tfdt = moov + moof(1, traf(tfhd(1) + trun_sized(45))) + mdat + moof(2, traf(tfhd(1) + trun_sized(45))) + mdat;
  // One more second, 30 * 512 / 15360, so that counting or dropping this fragment shows as 4.0 or
  // 3.0.
  const std::string last = moof(3, traf(tfhd(1) + trun_sized(30)));
  const std::string many = [&] {
    // Gives 10,000 top-level boxes after moov, a moof and an mdat for each sample, all of which
    // must be walked to reach the last decode time.
    std::string s = moov;
    for (uint32_t i = 0; i < 5000; ++i) s += moof(i + 1, traf(tfhd(1) + tfdt(uint64_t(i) * 512) + trun_sized(1))) + box("mdat", "x");
    return s;
  }();
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<double> want;
  };
  // In the first case the last fragment starts at 30720 and its two runs add 30 * 512, ending at
  // 46080, or 3.0 s; the sound's 400 samples last over 8 s and must not count. Only the moof
  // matters to the length, so losing part of it drops the fragment, while losing media after it
  // does not. The oversized run holds 90 durations, again 3.0 s.
  const Case cases[] = {
      {"decode times, defaults and per-sample durations",
       ftyp + moov + moof(1, traf(tfhd(1) + tfdt(0) + trun_sized(30))) + mdat +
           moof(2, traf(tfhd(2) + tfdt(0) + trun_sized(400)) + traf(tfhd(1, 512) + tfdt(15360) + trun_sized(30))) + mdat +
           moof(3, traf(tfhd(1) + tfdt(30720) + trun_timed(20, 512) + trun_timed(10, 512))) + mdat,
       3.0},
      {"fragments without a decode time follow each other", ftyp + no_tfdt, 3.0},
      {"a capture's fragments, a fifth of a second each", fragmented_video(172800000, 15, 6), 3.0},
      {"a fragment cut off by the end of the file counts not", ftyp + no_tfdt + last.substr(0, last.size() - 10), 3.0},
      {"a fragment whose media is cut off counts", ftyp + no_tfdt + last + mdat.substr(0, 20), 4.0},
      {"a run claiming more samples than it holds counts those it holds",
       ftyp + moov + moof(1, traf(tfhd(1) + box("trun", be32(0x100) + be32(1000000) + [] {
                                    std::string d;
                                    for (int i = 0; i < 90; ++i) d += be32(512);
                                    return d;
                                  }()))) + mdat,
       3.0},
      {"a long take, more top-level boxes than a header walk visits", ftyp + many, 5000.0 * 512 / 15360},
      {"only the sound's fragments", ftyp + moov + moof(1, traf(tfhd(2) + tfdt(0) + trun_sized(400))) + mdat,
       std::nullopt},
      {"a damaged box inside a fragment", ftyp + moov + moof(1, traf(tfhd(1) + be32(4) + "trun")) + mdat, std::nullopt},
      {"a fragment without its header", ftyp + moov + moof(1, traf(tfdt(0) + trun_sized(30))) + mdat, std::nullopt},
      {"a moof too large to be a real one",
       ftyp + moov + moof(1, traf(tfhd(1) + trun_sized(30)) + box("free", std::string(1 << 21, '\0'))) + mdat,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = core::probe_mp4_tracks(dir.write(c.name, c.bytes));
    // Damage in a fragment costs only the length: moov is whole in each case, so the video track
    // is still reported.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_TRUE(got->has_video) << c.name;
    EXPECT_EQ(got->video_seconds, c.want) << c.name;
  }
}
