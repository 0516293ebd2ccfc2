#include <gtest/gtest.h>

#include <vector>

#include "janelas/monitors.h"
#include "janelas/pictures.h"

using janelas::PictureSize;
using janelas::ScreenRect;

TEST(PictureSizes, MonitorPreview) {
  struct Case {
    uint32_t w, h, larg;
    PictureSize want;
  };
  const Case cases[] = {
      {1920, 1080, 420, {420, 236}}, {1920, 1080, 0, {64, 36}},    {1920, 1080, 5000, {960, 540}},
      {1000, 1, 64, {64, 1}},        {1080, 1920, 420, {420, 746}}, {32767, 32767, 960, {960, 960}},
  };
  for (const auto& c : cases) {
    auto got = janelas::preview_picture_size(c.w, c.h, c.larg);
    ASSERT_TRUE(got.ok()) << c.w << "x" << c.h << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.w << "x" << c.h << " at " << c.larg;
  }
}

TEST(PictureSizes, MonitorPreviewRefusals) {
  EXPECT_EQ(janelas::preview_picture_size(0, 1080, 420).error(), "monitor sem dimensão");
  EXPECT_EQ(janelas::preview_picture_size(1920, 0, 420).error(), "monitor sem dimensão");
  // Sizes from the page that would make the buffers absurd are refused, not allocated.
  for (auto [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 4294967295u}, {4294967295u, 1}, {32768, 1080}}) {
    auto r = janelas::preview_picture_size(w, h, 420);
    ASSERT_FALSE(r.ok()) << w << "x" << h;
    EXPECT_NE(r.error().find("maior que qualquer tela possível"), std::string::npos) << r.error();
  }
  // A sliver scaled up to 960 wide would be a million rows high: it keeps its own rows.
  EXPECT_EQ(*janelas::preview_picture_size(1, 1000, 960), (PictureSize{960, 1000}));
}

TEST(PictureSizes, APreviewShowsOnlyWhatAMonitorHas) {
  std::vector<janelas::MonitorInfo> monitors(2);
  monitors[0].geom = {0, 0, 0, 0, 1920, 1080};
  monitors[1].geom = {0, 1, -1280, 0, 1280, 1024};
  struct Case {
    int32_t x, y;
    uint32_t w, h;
    bool shown;
  };
  const Case cases[] = {
      {0, 0, 1920, 1080, true},        {-1280, 0, 1280, 1024, true},  {100, 50, 640, 480, true},
      {-1280, 0, 3200, 1080, true},    // across both
      {-100, 100, 400, 200, true},     // partly off every screen: black there
      {0, 0, 3201, 1080, false},       // wider than both together
      {0, 0, 1, 4294967295u, false},   {1920, 0, 64, 64, false},      {0, 1080, 64, 64, false},
      {-1400, 1050, 64, 64, false},    // in the bounding box, on no screen
  };
  for (const auto& c : cases)
    EXPECT_EQ(janelas::on_some_monitor(monitors, c.x, c.y, c.w, c.h), c.shown) << c.x << "," << c.y << " " << c.w << "×" << c.h;
  EXPECT_FALSE(janelas::on_some_monitor({}, 0, 0, 64, 64));
  // Refused before anything is grabbed or allocated.
  EXPECT_EQ(janelas::grab_monitor_preview(0, 0, 1, 32767, 960).error(), janelas::kOffScreenText);
}

TEST(PictureSizes, WindowThumbnail) {
  struct Case {
    uint32_t cw, ch, larg;
    PictureSize want;
  };
  const Case cases[] = {
      {1280, 720, 360, {360, 202}}, {200, 500, 360, {200, 500}},  // never scaled up
      {1920, 1080, 0, {64, 36}},    {1920, 1080, 2000, {640, 360}},
      {2, 2, 360, {2, 2}},          {3000, 2, 360, {360, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(janelas::thumb_picture_size(c.cw, c.ch, c.larg), c.want) << c.cw << "x" << c.ch << " at " << c.larg;
  }
}

TEST(MonitorRects, FullScreenCover) {
  const ScreenRect monitor{0, 0, 1920, 1080};
  EXPECT_TRUE(janelas::covers_monitor({0, 0, 1920, 1080}, monitor));
  EXPECT_TRUE(janelas::covers_monitor({-8, -8, 1928, 1088}, monitor));
  // Maximised with the taskbar left visible.
  EXPECT_FALSE(janelas::covers_monitor({0, 0, 1920, 1040}, monitor));
  EXPECT_FALSE(janelas::covers_monitor({1, 0, 1920, 1080}, monitor));
  const ScreenRect left{-1920, 0, 0, 1080};
  EXPECT_TRUE(janelas::covers_monitor({-1920, 0, 0, 1080}, left));
}

TEST(MonitorRects, NearestMonitor) {
  const std::vector<ScreenRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {-1280, 0, 0, 1024}};
  struct Case {
    ScreenRect window;
    size_t want;
  };
  const Case cases[] = {
      {{100, 100, 500, 500}, 0},
      {{1800, 100, 2400, 500}, 1},     // mostly on the right one
      {{-300, 100, 200, 500}, 2},      // mostly on the left one
      {{5000, 100, 5100, 200}, 1},     // off every screen: the closest
      {{-5000, 2000, -4900, 2100}, 2},
  };
  for (const auto& c : cases) {
    auto got = janelas::nearest_monitor(c.window, monitors);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, monitors[c.want]) << c.window.left << "," << c.window.top;
  }
  EXPECT_FALSE(janelas::nearest_monitor({0, 0, 1, 1}, {}));
}
