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
