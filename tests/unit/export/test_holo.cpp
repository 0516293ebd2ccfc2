#include <gtest/gtest.h>

#include <algorithm>

#include "export/holo.h"

using namespace exporter;

namespace {

std::vector<std::string> lines_of(const std::vector<SendCmd>& cmds, CmdTarget only) {
  std::vector<std::string> out;
  for (const auto& c : cmds)
    if (c.target == only) out.push_back(format_cmd(c));
  return out;
}

}  // namespace

TEST(Spotlight, Mask) {
  auto m = render_holo_mask(1920, 1080);
  ASSERT_EQ(m.width, 1920u);
  ASSERT_EQ(m.height, 1080u);
  EXPECT_EQ(m.px(960, 540)[3], 0);
  EXPECT_EQ(m.px(960 + 89, 540)[3], 0);    // within the radius of 90
  EXPECT_EQ(m.px(960 + 96, 540)[3], 158);  // past the 6-pixel edge
  EXPECT_EQ(m.px(0, 0)[3], 158);
  EXPECT_EQ(m.px(1919, 1079)[3], 158);
  uint8_t mid = m.px(960 + 92, 540)[3];
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 158);
  for (size_t i = 0; i < m.rgba.size(); i += 4) ASSERT_EQ(m.rgba[i] | m.rgba[i + 1] | m.rgba[i + 2], 0);

  // Without a track the mask is 2 x 2 and every pixel sits at the edge curve's start.
  auto tiny = render_holo_mask(0, 0);
  ASSERT_EQ(tiny.width, 2u);
  ASSERT_EQ(tiny.height, 2u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(tiny.rgba[i * 4 + 3], 6);
}

TEST(Spotlight, EnableExpression) {
  EXPECT_EQ(holo_enable_expr({{2000, 5000}}, 1000), "between(t,0.900,4.100)");
  EXPECT_EQ(holo_enable_expr({{500, 1500}}, 1000), "between(t,0.000,0.600)");
  EXPECT_EQ(holo_enable_expr({{0, 850}}, 1000), "");
  EXPECT_EQ(holo_enable_expr({{2000, 5000}, {0, 850}, {6000, 6500}}, 1000),
            "between(t,0.900,4.100)+between(t,4.900,5.600)");
  EXPECT_EQ(holo_enable_expr({}, 0), "");
  // Grouped in halves beyond two terms, so that no level holds more than two.
  EXPECT_EQ(grouped_sum({"a", "b", "c"}), "a+(b+c)");
  EXPECT_EQ(grouped_sum({"a", "b", "c", "d", "e"}), "(a+b)+(c+(d+e))");
  std::vector<std::string> many(1000, "x");
  const std::string sum = grouped_sum(many);
  int depth = 0, deepest = 0;
  for (char c : sum) depth += c == '(' ? 1 : c == ')' ? -1 : 0, deepest = std::max(deepest, depth);
  EXPECT_EQ(std::count(sum.begin(), sum.end(), 'x'), 1000);
  EXPECT_LE(deepest, 10);
}

TEST(Spotlight, FadesAndPositions) {
  // A 0.5 s segment from 1 s: fades in over 0.25 s and out over 0.25 s.
  CursorPath still(100, Point{300.4, 200.5});
  std::vector<SendCmd> out;
  write_holo_commands({{1000, 1500}}, still, 0, 0.05, 640, 480, out);
  auto pos = lines_of(out, CmdTarget::crop_ho);
  // Positions from 0.2 s before the start (frame 16 at 0.8 s is not strictly inside),
  // rounded half away from zero; once for a still cursor. The window's corner in the
  // framed mask (margin 96): 96 - (300 - 640), and 96 - (201 - 480) taken to even.
  EXPECT_EQ(pos, (std::vector<std::string>{"0.850 crop@ho x 436;", "0.850 crop@ho y 376;"}));
  auto op = lines_of(out, CmdTarget::lutyuv_ho);
  EXPECT_EQ(op, (std::vector<std::string>{
                    "0.000 lutyuv@ho a val*0.000+0.5;", "1.050 lutyuv@ho a val*0.100+0.5;",
                    "1.100 lutyuv@ho a val*0.350+0.5;", "1.150 lutyuv@ho a val*0.650+0.5;",
                    "1.200 lutyuv@ho a val*0.900+0.5;", "1.250 lutyuv@ho enable 0;",
                    "1.300 lutyuv@ho a val*0.900+0.5;", "1.300 lutyuv@ho enable 1;", "1.350 lutyuv@ho a val*0.650+0.5;",
                    "1.400 lutyuv@ho a val*0.350+0.5;", "1.450 lutyuv@ho a val*0.100+0.5;",
                    "1.500 lutyuv@ho a val*0.000+0.5;"}));

  // A 3 s segment fades over 0.45 s at each end; a moving cursor writes each change;
  // leaving the segments forgets the last position.
  CursorPath moving;
  for (int i = 0; i < 120; ++i) moving.push_back({double(i), 0});
  out.clear();
  write_holo_commands({{1000, 4000}}, moving, 0, 0.05, 640, 480, out);
  auto o = lines_of(out, CmdTarget::lutyuv_ho);
  bool at_045 = false, before_045_full = false;
  for (const auto& l : o) {
    if (l == "1.450 lutyuv@ho enable 0;") at_045 = true;  // whole from 0.45 s in
    if (l.rfind("1.400", 0) == 0 && l.find("aa 1.000") != std::string::npos) before_045_full = true;
  }
  EXPECT_TRUE(at_045);
  EXPECT_FALSE(before_045_full);
  auto p = lines_of(out, CmdTarget::crop_ho);
  // The window moves with the even position the hole takes: every second pixel.
  EXPECT_EQ(p.front(), "0.850 crop@ho x 720;");
  EXPECT_EQ(p.back(), "3.900 crop@ho y 576;");
}

TEST(Spotlight, TheWindowHidesTheHoleOfACursorBeyondTheEdge) {
  // 1920 x 1080: margin 196 (hole radius 180, its edge and the scaling's spread).
  EXPECT_EQ(holo_margin(1920, 1080), 196u);
  EXPECT_EQ(holo_margin(0, 0), 18u);
  struct Case {
    int64_t cursor;
    int64_t offset;
  } cases[] = {
      {960, 196 + 960},        // the hole on the cursor: window at margin + size - cursor
      {961, 196 + 960},        // odd positions as 4:2:0 puts them: one to the left
      {0, 196 + 1920},         // at the edge, still a whole window of mask
      {-196, 196 + 1920 + 196},  // just past the margin: the window's far corner
      {-5000, 196 + 1920 + 196},  // far beyond: no farther, the whole picture stays dark
      {1920 + 196, 0},
      {60000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(holo_window_offset(c.cursor, 1920, 196), c.offset) << c.cursor;
}
