/*
 * Checks the conversions between UTF-8 and UTF-16, the white-space trim and the ASCII case helpers
 * on well-formed and broken input. Tables fix the answer for chosen edge cases. A sweep over the
 * scalar values and a run of random bytes then hold the functions against each other:
 * sanitize_utf8 must give the same bytes as a trip to UTF-16 and back.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using core::sanitize_utf8;
using core::trim_unicode_ws;
using core::utf16_to_utf8;
using core::utf8_to_utf16;

constexpr char16_t R = 0xFFFD;

struct Utf8Case {
  const char* name;
  // Built from a C string literal, so a NUL byte in a row would cut the input short there.
  std::string in;
  std::u16string out;
};

// Ill-formed input is replaced by maximal subparts: one U+FFFD for each prefix that could
// still have begun a well-formed sequence, one per byte otherwise.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", u""},
    {"ascii", "abc", u"abc"},
    {"boundaries", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
     u"\x7F\x80\u07FF\u0800\uD7FF\uE000\uFFFF"},
    {"supplementary", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0010FFFF"},
    {"standard example", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
     {u'a', R, R, R, u'b', R, u'c', R, R, u'd'}},
    {"lone continuation", "\x80\xBF", {R, R}},
    {"overlong 2-byte", "\xC0\xAF\xC1\xBF", {R, R, R, R}},
    {"overlong 3-byte", "\xE0\x80\xAF", {R, R, R}},
    {"overlong 4-byte", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
    {"encoded surrogate", "\xED\xA0\x80\xED\xBF\xBF", {R, R, R, R, R, R}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
    {"never-used bytes", "\xF5\xF8\xFE\xFF", {R, R, R, R}},
    {"truncated 2 of 3 at end", "x\xE2\x82", {u'x', R}},
    {"truncated 3 of 4 at end", "\xF0\x9F\x98", {R}},
    {"truncated then ascii", "\xF0\x9F\x98" "A\xE2" "B", {R, u'A', R, u'B'}},
    {"truncated then lead", "\xE2\x82\xE2\x82\xAC", {R, u'\u20AC'}},
    {"lead then nbsp", "\xE0\xC2\xA0", {R, u'\u00A0'}},
};

TEST(Utf8, DecodesWithMaximalSubparts) {
  for (const auto& c : kUtf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_to_utf16(c.in), c.out);
    // The expected UTF-8 is derived from the UTF-16 column, so a row states one answer for both
    // functions; utf16_to_utf8 itself is checked on its own further down.
    EXPECT_EQ(sanitize_utf8(c.in), utf16_to_utf8(c.out));
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values and have no well-formed UTF-8, so they would come back as
    // U+FFFD and fail the round trip.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::u16string u;
    if (cp < 0x10000) {
      u = std::u16string(1, char16_t(cp));
    } else {
      // The pair is worked out here independently of the code under test. For U+1F600 the offset
      // is 0xF600: its upper bits 0x3D give 0xD83D, its low ten bits 0x200 give 0xDE00.
      u = {char16_t(0xD800 + ((cp - 0x10000) >> 10)), char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF))};
    }
    const std::string s = utf16_to_utf8(u);
    // The length pins the shortest form, for instance 2 bytes at 0x80 and 3 at 0x800. ASSERT stops
    // at the first bad code point instead of reporting up to a million of them.
    ASSERT_EQ(s.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u) << std::hex << uint32_t(cp);
    ASSERT_EQ(utf8_to_utf16(s), u) << std::hex << uint32_t(cp);
    ASSERT_EQ(sanitize_utf8(s), s) << std::hex << uint32_t(cp);
  }
}

// Random bytes: the two lossy paths agree, and sanitising is idempotent.
TEST(Utf8, SanitizeAgreesWithUtf16PathOnRandomBytes) {
  // The fixed seed, used without a library distribution, gives the same strings on every run, so a
  // failure can be repeated.
  std::mt19937 rng(12345);
  // Bytes drawn mostly from lead and continuation ranges, where the faults live.
  const uint8_t pool[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                          0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  for (int n = 0; n < 20000; ++n) {
    // Lengths run from 0 to 8, enough for the empty string and for two whole 4-byte sequences.
    std::string s(rng() % 9, '\0');
    for (auto& ch : s) ch = char(pool[rng() % sizeof pool]);
    const std::string clean = sanitize_utf8(s);
    ASSERT_EQ(clean, utf16_to_utf8(utf8_to_utf16(s)));
    ASSERT_EQ(sanitize_utf8(clean), clean);
  }
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacement) {
  // U+FFFD in UTF-8. In the "high before pair" row only the first high surrogate turns into it:
  // the second must still be tried as the start of a pair.
  const std::string r = "\xEF\xBF\xBD";
  struct {
    const char* name;
    std::u16string in;
    std::string out;
  } cases[] = {
      {"empty", u"", ""},
      {"bmp", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"high at end", {u'a', 0xD83D}, "a" + r},
      {"lone low", {0xDE00, u'b'}, r + "b"},
      {"reversed pair", {0xDE00, 0xD83D}, r + r},
      {"high before pair", {0xD83D, 0xD83D, 0xDE00}, r + "\xF0\x9F\x98\x80"},
      {"high before ascii", {0xD800, u'x'}, r + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_to_utf8(c.in), c.out);
  }
}

// Only the ends are trimmed, and by whole characters: the bytes C2 A0 go together, while an
// incomplete or stray sequence at the end stops the trim and stays.
TEST(Trim, RemovesWhiteSpacePropertyOnly) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},                           // NEL, NBSP, U+1680
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},         // U+2000, 200A, 2028, 2029
      {"\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},                     // U+202F, 205F, 3000
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},         // ZWSP, BOM are not spaces
      {"\xE1\xA0\x8Ex\x1C", "\xE1\xA0\x8Ex\x1C"},                         // U+180E, U+001C neither
      {"x\x85", "x\x85"},                                                 // a stray byte, not NEL
      {"x\xE2\x80", "x\xE2\x80"},                                         // truncated sequence stays
      {"\xE0\xC2\xA0", "\xE0"},                                           // the NBSP after it goes
      {"a\xC2\xA0\xC2\xA0 ", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(std::string(trim_unicode_ws(c.in)), c.out);
  }
}

TEST(Ascii, CaseFoldsLettersOnly) {
  EXPECT_TRUE(core::ascii_iequals("FFmpeg.EXE", "ffmpeg.exe"));
  EXPECT_TRUE(core::ascii_iequals("", ""));
  EXPECT_FALSE(core::ascii_iequals("abc", "abcd"));
  // Neighbours of the letter ranges differ from the letters by 0x20 too.
  EXPECT_FALSE(core::ascii_iequals("@[\\]^_", "`{|}~\x7F"));
  // Non-ASCII bytes compare exactly: "É" and "é" in UTF-8.
  EXPECT_FALSE(core::ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(core::ascii_iequals("\xC3\x89Z", "\xC3\x89z"));
  EXPECT_EQ(core::ascii_lower('Q'), 'q');
  EXPECT_EQ(core::ascii_lower('@'), '@');
  // This byte is negative where char is signed; it must still come back unchanged.
  EXPECT_EQ(core::ascii_lower('\xC9'), '\xC9');
}

}  // namespace
