/*
 * Checks how export style settings go from JSON text to the values used for drawing. Reading is
 * strict: a value of the wrong type or beyond its field's range fails the whole text, while
 * missing fields stay empty. The later steps are lenient, putting defaults for absent settings and
 * unusable colours and pulling numbers into range.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "export/style.h"

using exporter::Rgb;
using exporter::StyleIn;

namespace {
core::Result<StyleIn> style(std::string_view text) { return core::json::read_text<StyleIn>(text); }
}  // namespace

TEST(ExportStyle, ReadsOptionalFieldsAndRefusesBadValues) {
  auto empty = style("{}");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_FALSE(empty->shape || empty->zooms || empty->holos || empty->smooth_time);

  auto full = style(R"({"shape":2,"color":"#ff8cbe","outline":false,"shadow":null,"clickStyle":3,
      "smoothTime":1,"doubleFps":true,"motionEngine":4,"cursorLeadMs":-20,"trimInMs":100,
      "trimOutMs":900,"zooms":[[1,2,-3,4]],"holos":[],"extra":{"a":[1]}})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full->shape, 2);
  EXPECT_FALSE(full->shadow.has_value());  // null is absent
  EXPECT_DOUBLE_EQ(*full->smooth_time, 1.0);
  ASSERT_EQ(full->zooms->size(), 1u);
  EXPECT_EQ((*full->zooms)[0].x, -3);
  EXPECT_TRUE(full->holos.has_value() && full->holos->empty());  // present and empty

  // In array form the settings go by position, all 13 of them: shape first, holos last, null for
  // absent. A shorter array is refused, as the last bad text below shows.
  auto arr = style("[1,null,null,null,null,null,null,null,null,null,null,null,[[5,6]]]");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(*arr->shape, 1);
  EXPECT_EQ((*arr->holos)[0].end, 6u);

  // 256 is one past an unsigned 8-bit value and 2147483648 one past a signed 32-bit one; both are
  // refused, not wrapped or clamped.
  for (const char* bad : {R"({"shape":-1})", R"({"shape":1.5})", R"({"shape":256})", R"({"clickStyle":"1"})",
                          R"({"cursorLeadMs":2147483648})", R"({"trimInMs":-5})", R"({"zooms":[[1,2,3]]})",
                          R"({"holos":[[1,2,3]]})", R"({"zooms":[{"start":1}]})", R"({"shape":1,"shape":2})",
                          "[1,null]"}) {
    EXPECT_FALSE(style(bad).ok()) << bad;
  }
}

TEST(ExportStyle, ColourRule) {
  struct Case {
    const char* text;
    Rgb want;
  };
  const Rgb def = exporter::kDefaultCursorColor;
  // Leading # signs are dropped and six characters must remain, read as hexadecimal. A single plus
  // may take the first place, so "+12345" reads as 0x012345, which is 1, 35 and 69.
  const Case cases[] = {
      {"#ff8cbe", {255, 140, 190}}, {"ff8cbe", {255, 140, 190}}, {"##ff8cbe", {255, 140, 190}},
      {"#FF8CBE", {255, 140, 190}}, {"#abc", def},               {"#ff8cbe00", def},
      {"#ff8cbg", def},             {"+12345", {1, 35, 69}},     {"-12345", def},
      {"++1234", def},              {"", def},                   {" 12345", def},
  };
  for (const auto& c : cases) EXPECT_EQ(exporter::parse_style_color(std::string(c.text)), c.want) << c.text;
  EXPECT_EQ(exporter::parse_style_color(std::nullopt), def);
}

TEST(ExportStyle, WorkingValues) {
  StyleIn s;
  auto l = exporter::resolve_look(s);
  EXPECT_EQ(l.shape, 0);
  EXPECT_EQ(l.click_style, 1);
  EXPECT_TRUE(l.outline && l.shadow);
  EXPECT_DOUBLE_EQ(exporter::smooth_time_of(s), 0.12);
  EXPECT_DOUBLE_EQ(exporter::cursor_lead_of(s), 0);

  // Values past a limit take that limit: 3 for the shape, 6 for the click style, 0.02 and 1 for
  // the smoothing time, 500 either way for the lead.
  s.shape = 9;
  s.click_style = 200;
  s.smooth_time = 0;
  s.cursor_lead_ms = -2000;
  l = exporter::resolve_look(s);
  EXPECT_EQ(l.shape, 3);
  EXPECT_EQ(l.click_style, 6);
  EXPECT_DOUBLE_EQ(exporter::smooth_time_of(s), 0.02);
  EXPECT_DOUBLE_EQ(exporter::cursor_lead_of(s), -500);
  s.smooth_time = 5;
  s.cursor_lead_ms = 900;
  // A click style of 0 is kept while an absent one becomes 1, so the two must stay distinct.
  s.click_style = 0;
  EXPECT_DOUBLE_EQ(exporter::smooth_time_of(s), 1);
  EXPECT_DOUBLE_EQ(exporter::cursor_lead_of(s), 500);
  EXPECT_EQ(exporter::resolve_look(s).click_style, 0);
}
