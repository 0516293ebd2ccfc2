/*
 * Builds small MP4 files byte by byte and checks what is decided about them before segments are
 * joined: whether a file is complete, where a partly written one is cut, and how its path is
 * written in the concat list. The helpers nest: be32 and be64 write the numbers, box puts a header
 * before its content, and moov wraps a movie header in two boxes. Each test runs a table of cases,
 * and the file tests write every case into a temporary folder first.
 */
#include <gtest/gtest.h>

#include "recording/segment_join.h"
#include "support/temp_tree.h"

namespace {

using namespace recording;

// MP4 numbers are big-endian, so the highest byte comes first: 24 becomes 00 00 00 18 in hex.
std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string be64(uint64_t v) { return be32(uint32_t(v >> 32)) + be32(uint32_t(v)); }
// The size field counts its own 8-byte header, so a box with one byte of content declares 9.
std::string box(const char* type, const std::string& content) { return be32(uint32_t(8 + content.size())) + type + content; }
// A movie header (version 0) with that timescale and duration.
std::string moov(uint32_t timescale, uint32_t duration) {
  // The fields are version and flags, creation time, modification time, timescale and duration, 20
  // bytes in all. The length in seconds is duration divided by timescale.
  std::string mvhd = std::string(4, '\0') + be32(0) + be32(0) + be32(timescale) + be32(duration);
  return box("moov", box("mvhd", mvhd));
}

TEST(Mp4IsComplete, WalksTheTopLevelBoxes) {
  testsupport::TempTree tree;
  const std::string ftyp = box("ftyp", "isom0000");
  struct Case {
    const char* name;
    std::string bytes;
    bool complete;
  };
  // A size field of 1 means that a 64-bit size follows the type: 24 covers 8 bytes of header, 8 of
  // size and 8 of content. In the wrapping case ftyp takes 16 bytes and the declared size is 2^64
  // - 16, which adds up to 2^64. The 48-hour limit is 172800 s, so 172801 is one second past it.
  const Case cases[] = {
      {"a fragment after the header", ftyp + moov(1000, 0) + box("moof", "x"), true},
      {"only the header of a fragmented file", ftyp + moov(1000, 0), false},
      {"a plain file with a duration", ftyp + moov(1000, 12345), true},
      {"a duration past 48 hours", ftyp + moov(1, 172801), false},
      {"a box declared with size 4", ftyp + be32(4) + "free" + box("moof", ""), false},
      {"a size-0 box runs to the end, no fragment", ftyp + be32(0) + "mdat" + box("moof", ""), false},
      {"a 64-bit size skips to the fragment", ftyp + be32(1) + "mdat" + be64(24) + "12345678" + box("moof", ""), true},
      // The size would carry the offset past 2^64 back to 0, where the walk would loop.
      {"a size that wraps the offset", ftyp + be32(1) + "mdat" + be64(0xFFFFFFFFFFFFFFFFull - 15), false},
      {"shorter than a box header", "abc", false},
      {"a fragment behind a hundred thousand tiny boxes", ftyp + [] {
         // The fragment lies behind 800,000 bytes of empty boxes, and the expected false requires
         // the walk to give up before it gets there.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += box("free", "");
         return s + box("moof", "");
       }(), false},
  };
  for (const auto& c : cases) {
    auto p = tree.write(std::string(c.name) + ".mp4", c.bytes);
    EXPECT_EQ(mp4_is_complete(p), c.complete) << c.name;
  }
  EXPECT_FALSE(mp4_is_complete(tree / "missing.mp4"));
}

// A segment that a full disk or a kill cut inside a fragment loses only that fragment
// before the join, which would otherwise stop at it and drop the segments after it.
TEST(TrimPartialFragment, CutsBackToTheLastWholeFragment) {
  testsupport::TempTree tree;
  const std::string head = box("ftyp", "isom0000") + moov(1000, 0);
  const std::string one = box("moof", "m1") + box("mdat", "frames-1");
  const std::string two = box("moof", "m2") + box("mdat", "frames-2");
  struct Case {
    const char* name;
    std::string bytes;
    size_t kept;
  };
  // The header part is 52 bytes and each fragment 26, a 10-byte moof and a 16-byte mdat. In the
  // case cut at 14 bytes, the second moof is whole but only the size field of its mdat is there,
  // so the file goes back to 52 + 26 = 78 bytes.
  const Case cases[] = {
      {"whole fragments stay", head + one + two, (head + one + two).size()},
      {"a whole file with its index at the end stays", head + one + box("mfra", "i"), (head + one + box("mfra", "i")).size()},
      {"media data cut short", head + one + (box("moof", "m2") + box("mdat", "frames-2")).substr(0, 14),
       (head + one).size()},
      {"a fragment header without its media data", head + one + box("moof", "m2"), (head + one).size()},
      {"a box header cut short", head + one + std::string("\0\0", 2), (head + one).size()},
      {"no whole fragment: left as it is", head + box("moof", "m1") + be32(99) + "md", (head + box("moof", "m1")).size() + 6},
      {"not fragmented: left as it is", head + box("mdat", "xyz").substr(0, 10), head.size() + 10},
  };
  for (const auto& c : cases) {
    auto p = tree.write(std::string(c.name) + ".mp4", c.bytes);
    trim_partial_fragment(p);
    EXPECT_EQ(std::filesystem::file_size(p), c.kept) << c.name;
  }
}

TEST(ConcatListLine, QuotesThePathForTheDemuxer) {
  struct Case {
    std::string path;
    PathStyle style;
    std::optional<std::string> line;
  };
  // Inside single quotes nothing can be escaped, so a quote in a path closes the string, adds an
  // escaped quote and opens it again. A line break would start a new directive in the list, so
  // such a path gets no line at all.
  const Case cases[] = {
      {"/v/take.part0.mp4", PathStyle::posix, "file '/v/take.part0.mp4'"},
      {"/v/Joana's/t.mp4", PathStyle::posix, "file '/v/Joana'\\''s/t.mp4'"},
      // A backslash is a separator on Windows only; elsewhere it is part of a name.
      {"C:\\x\\take.part1.mp4", PathStyle::windows, "file 'C:/x/take.part1.mp4'"},
      {"/v/a\\b.mp4", PathStyle::posix, "file '/v/a\\b.mp4'"},
      {"/v/line\nfile '/etc/passwd'", PathStyle::posix, std::nullopt},
      {"/v/cr\r.mp4", PathStyle::posix, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(concat_list_line(c.path, c.style), c.line) << c.path;
}

}  // namespace
