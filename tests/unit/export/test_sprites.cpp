/*
 * Checks cursor and ripple sprites pixel by pixel, from blending and polygon edges up to whole
 * sheets. Cursor cells are rendered alone, then compared with their place in the sheet or probed
 * at chosen pixels for fill, outline and shadow. Ripple sheets are scanned for drawing outside the
 * cells, for fading and for the colours of their rows. Stored colours are scaled by alpha, so an
 * expected channel can be smaller than the colour asked for.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "export/cursor_sheet.h"
#include "export/raster.h"
#include "export/ripple_sheet.h"

using namespace exporter;

namespace {

bool transparent(const core::Image& img, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x)
      if (img.px(x, y)[3] != 0) return false;
  return true;
}

// cx and cy are the pixel offsets of the cell's top left corner, not column and row numbers; the
// match is exact in all four channels.
bool same_cell(const core::Image& sheet, uint32_t cx, uint32_t cy, const core::Image& cell) {
  for (uint32_t y = 0; y < cell.height; ++y)
    for (uint32_t x = 0; x < cell.width; ++x)
      for (int k = 0; k < 4; ++k)
        if (sheet.px(cx + x, cy + y)[k] != cell.px(x, y)[k]) return false;
  return true;
}

CursorLook look(uint8_t shape, Rgb color, bool outline, bool shadow) {
  CursorLook l;
  l.shape = shape;
  l.color = color;
  l.outline = outline;
  l.shadow = shadow;
  return l;
}

}  // namespace

TEST(Rasteriser, BlendAndCoverage) {
  core::Image img(40, 40);
  blend_pixel(img, 0, 0, Rgb{200, 100, 0}, 128);
  EXPECT_EQ(img.px(0, 0)[0], 100);  // round(200 * 128 / 255)
  EXPECT_EQ(img.px(0, 0)[1], 50);
  EXPECT_EQ(img.px(0, 0)[3], 128);
  blend_pixel(img, 0, 0, Rgb{0, 0, 0}, 128);  // over half-covered: alpha 1 - (1 - t)^2
  EXPECT_EQ(img.px(0, 0)[3], 192);
  blend_pixel(img, 1, 0, Rgb{9, 9, 9}, 0);
  EXPECT_EQ(img.px(1, 0)[3], 0);

  // A square with an edge through the pixel centres of column 10 covers it by half.
  const std::vector<Point> sq = {{10.5, 10.5}, {20.5, 10.5}, {20.5, 20.5}, {10.5, 20.5}};
  core::Image a(40, 40);
  fill_polygon(a, sq, 0, Rgba{255, 0, 0, 255});
  EXPECT_EQ(a.px(15, 15)[3], 255);
  EXPECT_EQ(a.px(10, 15)[3], 128);
  EXPECT_EQ(a.px(9, 15)[3], 0);
  // The third argument moves the edge outwards in pixels, or inwards when negative. Grown by 2,
  // the edge at 10.5 lies at 8.5, the centre of column 8; shrunk by 1 it lies at 11.5, the centre
  // of column 11. Those columns get half coverage.
  core::Image grown(40, 40);
  fill_polygon(grown, sq, 2, Rgba{255, 0, 0, 200});
  EXPECT_EQ(grown.px(8, 15)[3], 100);  // 2 px out: coverage 0.5 of alpha 200
  EXPECT_EQ(grown.px(7, 15)[3], 0);
  core::Image shrunk(40, 40);
  fill_polygon(shrunk, sq, -1, Rgba{255, 0, 0, 255});
  EXPECT_EQ(shrunk.px(11, 15)[3], 128);
  EXPECT_EQ(shrunk.px(10, 15)[3], 0);
  // Clipped at the image's edges, not wrapped.
  core::Image edge(8, 8);
  fill_polygon(edge, {{-5, -5}, {4, -5}, {4, 4}, {-5, 4}}, 0, Rgba{1, 2, 3, 255});
  EXPECT_EQ(edge.px(0, 0)[3], 255);
  EXPECT_EQ(edge.px(7, 7)[3], 0);
}

TEST(CursorSheet, PressScaleTable) {
  // The table has four decimals, hence a tolerance of half a unit in the last one. Frames 0 and 11
  // are both at full size, so the animation starts and ends without a jump.
  const double want[12] = {1.0, 0.9824, 0.9475, 0.9219, 0.9219, 0.93, 0.9426, 0.9577, 0.973, 0.9866, 0.9963, 1.0};
  for (int p = 0; p < 12; ++p) EXPECT_NEAR(press_scale(p), want[p], 5e-5) << p;
}

TEST(CursorSheet, OutlineColour) {
  auto dark = contrast_color({250, 250, 252});
  EXPECT_EQ((std::array<int, 4>{dark.r, dark.g, dark.b, dark.a}), (std::array<int, 4>{25, 27, 35, 220}));
  auto light = contrast_color({22, 23, 28});
  EXPECT_EQ((std::array<int, 4>{light.r, light.g, light.b, light.a}), (std::array<int, 4>{242, 243, 247, 235}));
  // With the Rec. 709 weights, 0.2126 * 15 + 0.7152 * 117 + 0.0722 * 33 = 89.25, which is 0.35 *
  // 255; a colour right on the limit still gets the dark outline.
  EXPECT_EQ(contrast_color({15, 117, 33}).a, 220);  // luma exactly 0.35
}

TEST(CursorSheet, LayoutAndLayers) {
  const auto l = look(0, {250, 250, 252}, true, true);
  auto sheet = build_cursor_sheet(l);
  // 5376 is 96 columns of 56 px, 8 for each of the 12 press frames, and 448 is 8 rows. The phase
  // in eighths of a pixel picks column and row, so (5/8, 6/8) is at column 5, row 6; press frame p
  // starts at column 8p.
  ASSERT_EQ(sheet.width, 5376u);
  ASSERT_EQ(sheet.height, 448u);
  EXPECT_TRUE(same_cell(sheet, 0, 0, render_cursor_cell(0, 0, 1.0, l)));
  EXPECT_TRUE(same_cell(sheet, 56 * 5, 56 * 6, render_cursor_cell(5 / 8.0, 6 / 8.0, 1.0, l)));
  EXPECT_TRUE(same_cell(sheet, 56 * 8, 0, render_cursor_cell(0, 0, press_scale(1), l)));
  // Press frames have only their phase (0, 0) cell.
  for (uint32_t col = 9; col < 96; ++col) {
    if (col % 8 == 0) continue;
    EXPECT_TRUE(transparent(sheet, col * 56, 0, 56, 56)) << col;
  }
  for (uint32_t row = 1; row < 8; ++row) EXPECT_TRUE(transparent(sheet, 8 * 56, row * 56, 56, 56)) << row;

  // The tip at (10 + sx/8, 10 + sy/8): the fill starts at column 10 in phase 0.
  auto plain = render_cursor_cell(0, 0, 1.0, look(0, {255, 0, 0}, false, false));
  EXPECT_EQ(plain.px(9, 25)[3], 0);
  EXPECT_EQ(plain.px(10, 25)[3], 255);
  EXPECT_EQ(plain.px(10, 25)[0], 255);
  EXPECT_EQ(plain.px(10, 25)[1], 0);
  auto shifted = render_cursor_cell(4 / 8.0, 0, 1.0, look(0, {255, 0, 0}, false, false));
  EXPECT_EQ(shifted.px(10, 25)[3], 128);  // half a pixel to the right: half covered

  // With the outline, the ring around the fill is the dark contrast colour (blended
  // over transparent black: 25 * 220 / 255).
  auto outlined = render_cursor_cell(0, 0, 1.0, look(0, {250, 250, 252}, true, false));
  EXPECT_EQ(outlined.px(9, 25)[0], 22);
  EXPECT_EQ(outlined.px(9, 25)[3], 220);
}

TEST(CursorSheet, ShadowBelowAndLeft) {
  auto none = render_cursor_cell(0, 0, 1.0, look(0, {255, 255, 255}, false, false));
  auto with = render_cursor_cell(0, 0, 1.0, look(0, {255, 255, 255}, false, true));
  // The shadow shows where the cursor does not cover, in its dark colour.
  int shadow_px = 0;
  for (uint32_t y = 0; y < 56; ++y)
    for (uint32_t x = 0; x < 56; ++x) {
      const uint8_t* p = with.px(x, y);
      // Leaves the pixels that the shadow alone has coloured: clear without it, not clear with it.
      if (none.px(x, y)[3] != 0 || p[3] == 0) continue;
      ++shadow_px;
      EXPECT_TRUE(p[0] <= 10 && p[1] <= 11 && p[2] <= 16) << x << "," << y;
    }
  EXPECT_GT(shadow_px, 50);
  // Left of the arrow's straight edge (column 10) only the shifted shadow appears.
  EXPECT_EQ(none.px(8, 25)[3], 0);
  EXPECT_GT(with.px(8, 25)[3], 0);
  // Above the tip there is none: the shadow falls 3 px down.
  EXPECT_EQ(with.px(10, 8)[3], 0);
}

TEST(CursorSheet, CartoonShapeHasAWhiteInside) {
  // With the outline on, shape 3 has a rim in the look's colour and a white inside. With it off
  // the inside takes the look's colour, hence red 0 instead of 255.
  auto c = render_cursor_cell(0, 0, 1.0, look(3, {0, 90, 200}, true, false));
  const uint8_t* inner = c.px(14, 24);
  EXPECT_EQ((std::array<int, 4>{inner[0], inner[1], inner[2], inner[3]}), (std::array<int, 4>{255, 255, 255, 255}));
  const uint8_t* rim = c.px(10, 12);
  EXPECT_EQ((std::array<int, 3>{rim[0], rim[1], rim[2]}), (std::array<int, 3>{0, 90, 200}));
  auto solid = render_cursor_cell(0, 0, 1.0, look(3, {0, 90, 200}, false, false));
  EXPECT_EQ(solid.px(14, 24)[0], 0);
  EXPECT_EQ(solid.px(14, 24)[3], 255);
}

TEST(RippleSheet, Palette) {
  EXPECT_EQ(lighten({0, 0, 0}), (Rgb{191, 191, 191}));
  // The results fit three quarters of the way to white with the fraction dropped: 190 + 0.75 * 65
  // = 238.75 gives 238.
  EXPECT_EQ(lighten({255, 140, 190}), (Rgb{255, 226, 238}));
  EXPECT_EQ(ripple_palette(1, kDefaultCursorColor, false).main, (Rgb{255, 140, 190}));
  EXPECT_EQ(ripple_palette(2, {1, 2, 3}, true).main, (Rgb{1, 2, 3}));
}

TEST(RippleSheet, FramesStayInTheirCellsAndFade) {
  for (uint8_t style = 1; style <= 6; ++style) {
    auto s = draw_ripple_sheet(style, kDefaultCursorColor, false);
    ASSERT_EQ(s.width, 3840u);
    ASSERT_EQ(s.height, 480u);
    for (uint32_t y = 0; y < 480; ++y)
      for (uint32_t x = 0; x < 3840; ++x) {
        if (s.px(x, y)[3] == 0) continue;
        // Integer division finds the cell: x = 200 is in column 1, whose centre is 240. The limit
        // of 58 leaves at least 22 px clear on each side of a 160 px cell.
        const double cx = 160.0 * (x / 160) + 80, cy = 160.0 * (y / 160) + 80;
        ASSERT_LE(std::abs(x + 0.5 - cx), 58) << int(style);
        ASSERT_LE(std::abs(y + 0.5 - cy), 58) << int(style);
      }
    for (uint32_t r = 0; r < 3; ++r) {
      EXPECT_TRUE(transparent(s, 0, r * 160, 160, 160)) << int(style);  // frame 0
      bool last_clear = transparent(s, 23 * 160, r * 160, 160, 160);
      EXPECT_EQ(last_clear, style != 4) << int(style);
      EXPECT_FALSE(transparent(s, 5 * 160, r * 160, 160, 160)) << int(style);
    }
    // The default colour's palette colours each row differently; another colour all alike.
    bool rows_differ = false;
    // One differing red value in frame 5 between rows 0 and 1 is enough here, while the check
    // below needs rows 0 and 2 equal in all channels.
    for (uint32_t y = 0; y < 160 && !rows_differ; ++y)
      for (uint32_t x = 5 * 160; x < 6 * 160; ++x)
        if (s.px(x, y)[0] != s.px(x, y + 160)[0]) rows_differ = true;
    EXPECT_TRUE(rows_differ) << int(style);
    auto c = draw_ripple_sheet(style, {40, 200, 90}, true);
    for (uint32_t y = 0; y < 160; ++y)
      for (uint32_t x = 0; x < 3840; ++x)
        for (int k = 0; k < 4; ++k) ASSERT_EQ(c.px(x, y)[k], c.px(x, y + 320)[k]);
  }
}

TEST(RippleSheet, SonarSecondWaveAndFaintEnd) {
  auto s = draw_ripple_sheet(4, {0, 0, 0}, true);
  // Rings crossed walking right from the centre of frame k: one in frame 2, two in 3.
  auto rings = [&](uint32_t k) {
    // A ring is counted at the step from clear to drawn, so its width does not matter, and one
    // already drawn at the centre counts too. The scan ends at the cell's edge, before the next
    // frame.
    int n = 0;
    bool in = false;
    for (uint32_t x = 160u * k + 80; x < 160u * k + 160; ++x) {
      bool on = s.px(x, 80)[3] > 0;
      if (on && !in) ++n;
      in = on;
    }
    return n;
  };
  EXPECT_EQ(rings(2), 1);
  EXPECT_EQ(rings(3), 2);
  int max_a = 0;
  for (uint32_t y = 0; y < 160; ++y)
    for (uint32_t x = 23 * 160; x < 24 * 160; ++x) max_a = std::max<int>(max_a, s.px(x, y)[3]);
  EXPECT_GT(max_a, 0);
  EXPECT_LE(max_a, 8);
}
