/*
 * Checks the window thumbnail on a scripted desktop: the scaled picture of a client area, and the
 * short error word for a window that cannot be pictured. The calls the desktop records tell a
 * refusal made beforehand from a window that was asked to draw and failed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fake_desktop.h"
#include "janelas/thumbnail.h"
#include "picture_probe.h"

using testsupport::FakeDesktop;
using testsupport::FakeWindow;

TEST(WindowThumb, PicturesTheClientArea) {
  FakeDesktop desk;
  auto& w = desk.add(9);
  w.area = janelas::ClientArea{100, 100, 1280, 720};
  w.red = 200;
  w.green = 30;
  auto url = janelas::grab_window_thumb(desk, 9, 360);
  ASSERT_TRUE(url.ok()) << url.error();
  // 720 × 360 / 1280 = 202.5, rounded down to 202.
  EXPECT_EQ(desk.calls, std::vector<std::string>{"print 9 1280x720->360x202"});
  auto img = testsupport::decode_data_url(*url);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 360u);
  EXPECT_EQ(img->height, 202u);
  // Blue was left at 0, so a picture with red and blue swapped would fail here.
  EXPECT_TRUE(testsupport::near_colour(*img, 180, 100, 200, 30, 0));
  EXPECT_EQ(desk.dpi_scopes_open, 0);
}

TEST(WindowThumb, Refusals) {
  struct Case {
    const char* what;
    std::function<void(FakeWindow&)> set;
    std::string error;
    bool drawn;  // print_client was asked
  };
  // A height of 1 is refused, while 2 × 2 passes at the end of this test, so the limit is two
  // pixels. The negative width must be caught while still signed, before it can turn into a huge
  // size.
  const Case cases[] = {
      {"closed since the list", [](FakeWindow& w) { w.exists = false; }, "fechada", false},
      {"minimised", [](FakeWindow& w) { w.minimized = true; }, "minimizada", false},
      {"hung", [](FakeWindow& w) { w.hung = true; }, "não responde", false},
      {"unmeasurable", [](FakeWindow& w) { w.area.reset(); }, "sem área", false},
      {"one pixel high", [](FakeWindow& w) { w.area = janelas::ClientArea{0, 0, 100, 1}; }, "sem área", false},
      {"negative size", [](FakeWindow& w) { w.area = janelas::ClientArea{0, 0, -5, 100}; }, "sem área", false},
      {"does not draw itself", [](FakeWindow& w) { w.draws = false; }, "sem retrato", true},
  };
  for (const auto& c : cases) {
    // A new desktop for each case, so the call count starts at zero.
    FakeDesktop desk;
    c.set(desk.add(9));
    auto r = janelas::grab_window_thumb(desk, 9, 360);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(desk.calls.size(), c.drawn ? 1u : 0u) << c.what;
    // A minimised window is left minimised.
    EXPECT_EQ(std::count(desk.calls.begin(), desk.calls.end(), "restore 9"), 0) << c.what;
  }
  FakeDesktop desk;
  desk.add(9).area = janelas::ClientArea{0, 0, 2, 2};
  ASSERT_TRUE(janelas::grab_window_thumb(desk, 9, 360).ok());
  // The smallest accepted area is drawn at its own size, not enlarged to the 360 asked for.
  EXPECT_EQ(desk.calls, std::vector<std::string>{"print 9 2x2->2x2"});
}
