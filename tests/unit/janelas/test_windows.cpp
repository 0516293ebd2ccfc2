/*
 * Checks how janelas chooses desktop windows, describes them, finds their icons and pictures them,
 * with a scripted FakeDesktop in place of the system. A test adds windows by handle, sets their
 * state through the returned reference, calls a janelas function and compares the outcome. The
 * desktop also notes icon and print requests in desk.calls, so tests can fix what was asked and in
 * which order, while dpi_scopes_open must be back at 0 once a call returns. Icon answers live in
 * an IconCache owned by the test, which lets one test list twice against the same cache.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/json.h"
#include "fake_desktop.h"
#include "janelas/windows.h"
#include "picture_probe.h"

using janelas::IconAttempt;
using janelas::IconSource;
using testsupport::FakeDesktop;
using testsupport::FakeWindow;

namespace {

// Wraps renderings as an icon that was found and can be drawn. The flag is separate from the
// picture because an attempt can also be true with no picture, and that ends the search too.
IconAttempt found(const janelas::IconPasses& p) { return IconAttempt{true, p}; }

}  // namespace

TEST(WindowFilter, WhichWindowsCount) {
  struct Case {
    const char* what;
    std::function<void(FakeWindow&)> set;
    bool listed;
  };
  // The first row changes nothing and is listed, so the outcome of every other row comes from what
  // it sets. Rows with two traits fix precedence: app_window outweighs tool_window and ownership,
  // but not the program's own process. Class names match by exact case, and a title made of U+00A0
  // and U+3000 counts as blank.
  const Case cases[] = {
      {"a plain application window", [](FakeWindow&) {}, true},
      {"hidden", [](FakeWindow& w) { w.visible = false; }, false},
      {"cloaked (another virtual desktop)", [](FakeWindow& w) { w.cloaked = true; }, false},
      {"tool window", [](FakeWindow& w) { w.ex.tool_window = true; }, false},
      {"tool window forced onto the taskbar", [](FakeWindow& w) { w.ex = {true, true}; }, true},
      {"owned dialog", [](FakeWindow& w) { w.owned = true; }, false},
      {"owned dialog with app-window style", [](FakeWindow& w) { w.owned = true; w.ex.app_window = true; }, true},
      {"the program's own window", [](FakeWindow& w) { w.pid = 1; w.ex.app_window = true; }, false},
      {"title of blanks only", [](FakeWindow& w) { w.title = " \t\u00A0\u3000 "; }, false},
      {"one-letter title", [](FakeWindow& w) { w.title = "x"; }, true},
      {"the desktop", [](FakeWindow& w) { w.cls = "Progman"; }, false},
      {"the desktop's worker", [](FakeWindow& w) { w.cls = "WorkerW"; }, false},
      {"the taskbar", [](FakeWindow& w) { w.cls = "Shell_TrayWnd"; }, false},
      {"a second taskbar", [](FakeWindow& w) { w.cls = "Shell_SecondaryTrayWnd"; }, false},
      {"a class only like the taskbar's", [](FakeWindow& w) { w.cls = "shell_traywnd"; }, true},
      {"no readable class", [](FakeWindow& w) { w.cls.clear(); }, true},
  };
  for (const auto& c : cases) {
    // A new desktop for each row keeps one row's settings out of the next.
    FakeDesktop desk;
    c.set(desk.add(7));
    EXPECT_EQ(janelas::is_listable_window(desk, 7, desk.own_pid), c.listed) << c.what;
  }
}

TEST(WindowList, EntriesInEnumerationOrder) {
  FakeDesktop desk;
  desk.paths = {{100, "C:\\Windows\\System32\\notepad.exe"}, {200, "/usr/bin/xterm"}, {300, "C:\\apps\\Plain"}};
  // Expected in the JSON as 17293822569102704641; a signed 64-bit conversion would print
  // -1152921504606846975 instead.
  auto& a = desk.add(0xF000000000000001ull);  // a handle beyond the signed range
  a.title = "Sem título - Bloco de Notas";
  a.area = janelas::ClientArea{-1910, 40, 1280, 720};
  // The frame runs from -1920 to -600, 1320 of the monitor's 1920 pixels, so telaCheia is expected
  // false. The reported position is the client area's -1910, 40 rather than the frame's corner,
  // and it stays negative on a monitor left of the origin.
  a.rect = janelas::ScreenRect{-1920, 0, -600, 770};
  a.monitor = janelas::ScreenRect{-1920, 0, 0, 1080};
  auto& hidden_min = desk.add(2);
  // A minimised window stays in the list with x, y, w and h all 0, whereas handles 3 and 4 below
  // are dropped for having no usable area.
  hidden_min.minimized = true;
  hidden_min.pid = 200;
  hidden_min.cls = "XTerm";
  hidden_min.title = "xterm";
  auto& zero = desk.add(3);
  zero.area = janelas::ClientArea{0, 0, 0, 300};  // visible but without a client area
  auto& unmeasurable = desk.add(4);
  unmeasurable.area.reset();
  auto& full = desk.add(5);
  full.pid = 300;
  full.cls = "Game";
  full.title = "Jogo";
  full.area = janelas::ClientArea{0, 0, 1920, 1080};

  janelas::IconCache cache;
  const auto list = janelas::list_windows_blocking(desk, cache);
  EXPECT_EQ(desk.dpi_scopes_open, 0);
  const std::string want =
      R"([{"hwnd":17293822569102704641,"titulo":"Sem título - Bloco de Notas","exe":"notepad.exe","classe":"Notepad",)"
      R"("x":-1910,"y":40,"w":1280,"h":720,"minimizada":false,"telaCheia":false,"icone":null},)"
      R"({"hwnd":2,"titulo":"xterm","exe":"xterm","classe":"XTerm","x":0,"y":0,"w":0,"h":0,)"
      R"("minimizada":true,"telaCheia":false,"icone":null},)"
      R"({"hwnd":5,"titulo":"Jogo","exe":"Plain","classe":"Game","x":0,"y":0,"w":1920,"h":1080,)"
      R"("minimizada":false,"telaCheia":true,"icone":null}])";
  // Comparing the dumped text also fixes the key order and the explicit null for a missing icon.
  // The entries follow the order of the add calls, with handles 3 and 4 skipped.
  EXPECT_EQ(core::json::dump(core::json::Json(list)), want);
}

TEST(WindowList, UwpFrameReportsItsCoreWindowsExecutable) {
  FakeDesktop desk;
  desk.paths = {{10, "C:\\Windows\\System32\\ApplicationFrameHost.exe"}, {11, "C:\\Program Files\\Calc\\Calc.exe"}};
  auto& with_child = desk.add(1);
  with_child.cls = "ApplicationFrameWindow";
  with_child.pid = 10;
  // Each descendant pairs a class with a handle. The lookup has to pass over the title bar 50,
  // pick 51 by its class, and go from its process 11 to Calc.exe instead of the frame's process
  // 10.
  with_child.descendants = {{"ApplicationFrameTitleBarWindow", 50}, {"Windows.UI.Core.CoreWindow", 51}};
  desk.add(51).pid = 11;
  // Hidden, so that 51 is not listed as a window of its own and the list holds just the two
  // frames. Its process must still be readable.
  desk.window(51).visible = false;
  // With no core window beneath it, the frame falls back to the executable of its own process.
  auto& without = desk.add(2);
  without.cls = "ApplicationFrameWindow";
  without.pid = 10;

  janelas::IconCache cache;
  const auto list = janelas::list_windows_blocking(desk, cache);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].exe, "Calc.exe");
  EXPECT_EQ(list[1].exe, "ApplicationFrameHost.exe");
}

TEST(WindowIcons, OneIconPerExecutableAndSourcesInOrder) {
  FakeDesktop desk;
  desk.paths = {{100, "C:\\apps\\editor.exe"}};
  auto& first = desk.add(1);
  // solid_icon takes blue first, so this icon is opaque red and the one for window 2 is blue. Both
  // windows share an executable, so window 2 must show red and never be asked for its own.
  first.icons[IconSource::WindowClass] = found(testsupport::solid_icon(0, 0, 255, 255));
  auto& second = desk.add(2);  // same executable, an icon of its own
  second.icons[IconSource::WindowMessage] = found(testsupport::solid_icon(255, 0, 0, 255));
  auto& pathless = desk.add(3);
  // No path is registered for process 999, so there is no executable to cache under; the key is
  // made from the handle, as "hwnd:3" below.
  pathless.pid = 999;
  auto& broken = desk.add(4);
  broken.pid = 998;
  broken.icons[IconSource::WindowMessage] = IconAttempt{true, std::nullopt};  // found, cannot be drawn
  // A drawable icon placed behind the broken one: if the search went on after the failed drawing,
  // window 4 would get an icon and "icon 4 1" would appear in the calls.
  broken.icons[IconSource::WindowClass] = found(testsupport::solid_icon(0, 255, 0, 255));

  janelas::IconCache cache;
  auto list = janelas::list_windows_blocking(desk, cache);
  ASSERT_EQ(list.size(), 4u);
  ASSERT_TRUE(list[0].icone);
  EXPECT_EQ(list[1].icone, list[0].icone);
  auto img = testsupport::decode_data_url(*list[0].icone);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 32u);
  EXPECT_TRUE(testsupport::near_colour(*img, 16, 16, 255, 0, 0, 0));
  EXPECT_FALSE(list[2].icone);
  EXPECT_FALSE(list[3].icone);
  const std::vector<std::string> asked = {
      "icon 1 0", "icon 1 1",  // the message gave none, the class gave one
      "icon 3 0", "icon 3 1",  // no image path: no file icon
      "icon 4 0",              // the first icon found failed to draw: nothing more is tried
  };
  EXPECT_EQ(desk.calls, asked);

  // A second listing asks nobody: a missing icon is remembered as missing.
  desk.calls.clear();
  list = janelas::list_windows_blocking(desk, cache);
  EXPECT_TRUE(desk.calls.empty());
  // The outer optional says whether the key is known, the inner one whether it has an icon. Here
  // the key is known and the icon absent; an empty outer value would mean that the sources must be
  // asked again.
  EXPECT_EQ(cache.lookup("hwnd:3"), std::optional<std::optional<std::string>>(std::optional<std::string>()));
  EXPECT_TRUE(cache.lookup("C:\\apps\\editor.exe").has_value());
  EXPECT_FALSE(cache.lookup("c:\\apps\\editor.exe").has_value());  // keys keep their case
}

TEST(WindowIcons, FileIconIsTheLastSource) {
  FakeDesktop desk;
  desk.paths = {{100, "/opt/app/bin/app"}};
  desk.add(1).icons[IconSource::ExecutableFile] = found(testsupport::solid_icon(0, 0, 0, 255));
  janelas::IconCache cache;
  const auto list = janelas::list_windows_blocking(desk, cache);
  ASSERT_TRUE(list[0].icone);
  // The sources are tried as 0 message, 1 class, 2 file, and only the file request carries the
  // path.
  EXPECT_EQ(desk.calls, (std::vector<std::string>{"icon 1 0", "icon 1 1", "icon 1 2 /opt/app/bin/app"}));
}

TEST(WindowIcons, AlphaFromTheBlackAndWhiteRenderings) {
  struct Case {
    const char* what;
    janelas::IconPasses passes;
    uint8_t r, g, b, a;
  };
  // Alpha is 255 minus the largest rise from the black to the white rendering. Red at alpha 128
  // gives red 128 on black and 255 on white, and green 0 and 127; the rise of 127 yields alpha
  // 128, and 128 * 255 / 128 restores red 255. An untouched pixel rises by 255, hence alpha 0.
  const Case cases[] = {
      {"untouched", testsupport::solid_icon(0, 0, 0, 0), 0, 0, 0, 0},
      {"opaque white", testsupport::solid_icon(255, 255, 255, 255), 255, 255, 255, 255},
      {"half-opaque pure red", testsupport::solid_icon(0, 0, 255, 128), 255, 0, 0, 128},
      {"opaque dark blue", testsupport::solid_icon(90, 10, 0, 255), 0, 10, 90, 255},
  };
  for (const auto& c : cases) {
    const core::Image img = janelas::recover_icon_alpha(c.passes);
    // The recovered image is in red, green, blue, alpha order, while solid_icon takes blue first.
    const uint8_t* p = img.px(5, 9);
    EXPECT_EQ(p[0], c.r) << c.what;
    EXPECT_EQ(p[1], c.g) << c.what;
    EXPECT_EQ(p[2], c.b) << c.what;
    EXPECT_NEAR(p[3], c.a, 1) << c.what;
  }
  // A channel that falls from black to white counts as no difference.
  const uint8_t black[4] = {200, 10, 10, 0}, white[4] = {100, 60, 20, 0};
  // The channels change by -100, 50 and 10. The fall counts as 0, so the answer is 50; absolute
  // differences would give 100.
  EXPECT_EQ(janelas::max_channel_difference(black, white), 50);
  // Renderings of the wrong size make no icon.
  EXPECT_FALSE(janelas::window_icon_data_url(janelas::IconPasses{}));
}

TEST(WindowThumb, PicturesTheClientArea) {
  FakeDesktop desk;
  auto& w = desk.add(9);
  w.area = janelas::ClientArea{100, 100, 1280, 720};
  w.red = 200;
  w.green = 30;
  auto url = janelas::grab_window_thumb(desk, 9, 360);
  ASSERT_TRUE(url.ok()) << url.error();
  // The scale is 360 / 1280, and 720 * 360 / 1280 = 202.5 comes out as 202. The window is printed
  // once, straight to the small size.
  EXPECT_EQ(desk.calls, std::vector<std::string>{"print 9 1280x720->360x202"});
  auto img = testsupport::decode_data_url(*url);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 360u);
  EXPECT_EQ(img->height, 202u);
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
  // Every refusal but the last must come before print_client is asked, so a closed, minimised,
  // hung or unmeasurable window costs no drawing.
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
  // The smallest size shown to be accepted, next to the refused height of 1. It also shows that
  // 360 is an upper limit: a 2x2 area is not enlarged.
  desk.add(9).area = janelas::ClientArea{0, 0, 2, 2};
  ASSERT_TRUE(janelas::grab_window_thumb(desk, 9, 360).ok());
  EXPECT_EQ(desk.calls, std::vector<std::string>{"print 9 2x2->2x2"});
}
