// The capture-target commands against real top-level windows: those of another
// process (win32_window_client.cpp) for everything the listing filters by process, and
// the test's own for pictures drawn by a window. Wine, which runs these tests here,
// does not carry a device context or an icon's bitmaps to another process, so
// PrintWindow and an icon handle answered by another process's window draw nothing
// there; Windows does both.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/json.h"
#include "core/process.h"
#include "core/win32/wide.h"
#include "janelas/monitors.h"
#include "janelas/windows.h"
#include "janelas/readying.h"
#include "janelas/win32/user32_window_system.h"
#include "picture_probe.h"
#include "support/invoke_harness.h"
#include "win32_test_windows.h"

using core::json::Json;
using testsupport::call_err;
using testsupport::call_ok;
using testsupport::decode_data_url;
using testsupport::near_colour;

namespace {

// Looks for the client program beside the test executable, so the tests can be started from
// another working directory.
std::filesystem::path client_path() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::filesystem::path(std::wstring(buf, n)).parent_path() / "janelas_win_client.exe";
}

// Runs the client process and talks to it in lines over pipes: one command out, one answer back.
// The windows it opens belong to that process, so they go away when this object is destroyed.
class WindowClient {
 public:
  WindowClient() {
    core::SpawnOptions o;
    o.program = client_path();
    o.in = core::Stdio::pipe();
    o.out = core::Stdio::pipe();
    // The client's error output goes straight to the test's own, where a failure in it can be
    // seen.
    o.err = core::Stdio::inherit();
    auto child = core::spawn(o);
    if (!child) throw std::runtime_error("the window client could not be started: " + child.error());
    child_ = std::move(*child);
    // Taken once and kept, since send() goes on reading from the same stream from one call to the
    // next.
    out_ = child_->take_stdout();
  }
  // Asks the client to quit, closes its input and then waits for it to end, so the process does
  // not outlive the suite. Results are ignored: the client may already be gone, and a destructor
  // must not throw.
  ~WindowClient() {
    (void)child_->write_stdin("quit\n");
    child_->close_stdin();
    (void)child_->wait();
  }
  // Blocks until a whole answer line has arrived. A command that gets no answer would hang here,
  // so the client has to answer each one, even where the caller ignores the text.
  std::string send(const std::string& line) {
    if (!child_->write_stdin(line + "\n")) throw std::runtime_error("the window client does not listen");
    for (;;) {
      // A read can end in the middle of a line or run past it. Pieces collect in pending_, and
      // what follows the line break stays for the next call: "12" and then "34\r\n" give the
      // answer "1234".
      const size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        // Text output on Windows ends lines with "\r\n", and the carriage return is not part of
        // the answer.
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        return answer;
      }
      char buf[256];
      auto n = out_->read(buf, sizeof buf);
      // End of stream and a read error both mean that no answer will come, so the loop must not go
      // on.
      if (!n || *n == 0) throw std::runtime_error("the window client ended");
      pending_.append(buf, *n);
    }
  }
  // Opens a window and answers its handle, which the client sends as a decimal number. The title
  // goes last because it may contain blanks; stoull throws if the answer does not begin with a
  // number.
  uint64_t open(int x, int y, int w, int h, const std::string& rgb, const std::string& cls, const std::string& title) {
    return std::stoull(send("open " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                            std::to_string(h) + " " + rgb + " " + cls + " " + title));
  }

 private:
  std::unique_ptr<core::Child> child_;
  std::unique_ptr<core::PipeReader> out_;
  std::string pending_;
};

// Opens one set of windows for the whole suite and shares it between the tests. Tests must leave
// these windows as they are; one that closes or restores a window opens its own for that.
class Win32Targets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    client_ = new WindowClient();
    red_ = client_->open(100, 100, 300, 200, "ff0000", "OndaraTeste", "Janela Vermelha");
    // The green patch covers 50 to 110 across and 40 to 80 down in the client area, which is 150
    // to 210 and 140 to 180 on the screen.
    client_->send("patch " + std::to_string(red_) + " 50 40 60 40 00ff00");
    // Opened after the red window and overlapping it from (250, 150) to (400, 300), so it lies in
    // front there.
    blue_ = client_->open(250, 150, 300, 200, "0000ff", "OndaraTeste", "Janela Azul");
    tool_ = client_->open(700, 100, 200, 100, "ffff00", "OndaraTeste", "Ferramenta");
    client_->send("tool " + std::to_string(tool_));
    blank_ = client_->open(700, 300, 200, 100, "00ffff", "OndaraTeste", "   ");
    minimised_ = client_->open(700, 500, 240, 160, "ff00ff", "OndaraMin", "Minimizada");
    client_->send("minimize " + std::to_string(minimised_));

    own_ = new testsupport::TestWindowThread();
    // The same red and blue pair 900 pixels further right, but owned by this process, so the
    // thumbnail test can have them draw themselves.
    own_red_ = own("open 1000 100 300 200 ff0000 OndaraProprio Janela Propria");
    own_->send("patch " + std::to_string(own_red_) + " 50 40 60 40 00ff00");
    own_blue_ = own("open 1150 150 300 200 0000ff OndaraProprio Cobre a Propria");
  }
  static void TearDownTestSuite() {
    delete client_;
    delete own_;
  }
  static uint64_t own(const std::string& line) { return std::stoull(own_->send(line)); }

  // Finds a window's entry by handle; null means it is not listed. The pointer leads into `list`,
  // so the list has to outlive it.
  static const Json* entry(const Json& list, uint64_t hwnd) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Json& w) { return w["hwnd"] == hwnd; });
    return it == list.end() ? nullptr : &*it;
  }

  // Static because the suite's set-up and tear-down are static and run once, while each test gets
  // a new fixture object.
  static inline WindowClient* client_ = nullptr;
  static inline testsupport::TestWindowThread* own_ = nullptr;
  static inline uint64_t own_red_ = 0, own_blue_ = 0;
  static inline uint64_t red_ = 0, blue_ = 0, tool_ = 0, blank_ = 0, minimised_ = 0;
};

TEST_F(Win32Targets, ListWindowsReportsTheClientsWindows) {
  const Json list = call_ok("list_windows", "{}");
  EXPECT_FALSE(entry(list, tool_)) << "tool window listed";
  EXPECT_FALSE(entry(list, blank_)) << "blank title listed";
  const Json* red = entry(list, red_);
  const Json* blue = entry(list, blue_);
  const Json* min = entry(list, minimised_);
  ASSERT_TRUE(red && blue && min) << list.dump();
  // Both pointers lead into the same array, so the differences are list positions. Blue was opened
  // later and lies in front, hence the smaller one.
  EXPECT_LT(blue - &list[0], red - &list[0]) << "front to back";

  EXPECT_EQ((*red)["titulo"], "Janela Vermelha");
  EXPECT_EQ((*red)["exe"], "janelas_win_client.exe");
  EXPECT_EQ((*red)["classe"], "OndaraTeste");
  // Position and size are the values the window was opened with; they describe the client area.
  EXPECT_EQ((*red)["x"], 100);
  EXPECT_EQ((*red)["y"], 100);
  EXPECT_EQ((*red)["w"], 300);
  EXPECT_EQ((*red)["h"], 200);
  EXPECT_EQ((*red)["minimizada"], false);
  EXPECT_EQ((*red)["telaCheia"], false);
  // The program's own windows are never listed.
  EXPECT_FALSE(entry(list, own_red_));
  EXPECT_FALSE(entry(list, own_blue_));

  EXPECT_EQ((*min)["minimizada"], true);
  EXPECT_EQ((*min)["telaCheia"], false);
  // A minimised window has no usable area, so zeros are reported.
  EXPECT_EQ((*min)["x"], 0);
  EXPECT_EQ((*min)["w"], 0);
  EXPECT_EQ((*min)["icone"], (*red)["icone"]);  // one executable, one icon
}

TEST_F(Win32Targets, MonitorPreviewGrabsTheScreen) {
  // 800 × 600 at a width of 400 halves both sides, so a picture point (60, 60) shows screen point
  // (120, 120).
  const Json url = call_ok("monitor_preview", R"({"x":0,"y":0,"w":800,"h":600,"larg":400})");
  auto img = decode_data_url(url.get<std::string>());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 400u);
  EXPECT_EQ(img->height, 300u);
  EXPECT_TRUE(near_colour(*img, 60, 60, 255, 0, 0));    // red at (120, 120)
  EXPECT_TRUE(near_colour(*img, 90, 80, 0, 255, 0));    // its patch at (180, 160)
  EXPECT_TRUE(near_colour(*img, 200, 125, 0, 0, 255));  // blue over it at (400, 250)
  EXPECT_NE(call_err("monitor_preview", R"({"x":0,"y":0,"w":1,"h":4294967295,"larg":420})")
                .find("maior que qualquer tela possível"),
            std::string::npos);
}

TEST_F(Win32Targets, WindowThumbIsTheWindowsOwnPicture) {
  const Json url = call_ok("window_thumb", R"({"hwnd":)" + std::to_string(own_red_) + R"(,"larg":150})");
  auto img = decode_data_url(url.get<std::string>());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 150u);
  EXPECT_EQ(img->height, 100u);
  EXPECT_TRUE(near_colour(*img, 40, 30, 0, 255, 0));   // the patch at (80, 60)
  // Picture point (120, 75) is client point (240, 150) and screen point (1240, 250), which lies
  // under the blue window. A copy of the screen would show blue here; red proves that the window
  // drew itself.
  EXPECT_TRUE(near_colour(*img, 120, 75, 255, 0, 0));  // red where blue covers it
  EXPECT_TRUE(near_colour(*img, 10, 80, 255, 0, 0));

  EXPECT_EQ(call_err("window_thumb", R"({"hwnd":)" + std::to_string(minimised_) + R"(,"larg":360})"), "minimizada");
  // The refusal must not have restored the window on the way.
  EXPECT_TRUE(IsIconic(reinterpret_cast<HWND>(static_cast<uintptr_t>(minimised_))));
}

TEST_F(Win32Targets, WindowThumbOfAnotherProcess) {
  const Json url = call_ok("window_thumb", R"({"hwnd":)" + std::to_string(red_) + R"(,"larg":150})");
  auto img = decode_data_url(url.get<std::string>());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 150u);
  EXPECT_EQ(img->height, 100u);
  // Samples each fifth pixel both ways, 30 × 20 points. One that is not nearly black is enough to
  // show that the window was drawn, and then the colours are checked. The picture's size is
  // checked in either case.
  bool all_black = true;
  for (uint32_t y = 0; y < img->height; y += 5) {
    for (uint32_t x = 0; x < img->width; x += 5) all_black = all_black && near_colour(*img, x, y, 0, 0, 0, 8);
  }
  if (all_black) GTEST_SKIP() << "wine's PrintWindow draws nothing into a device context for another process's window";
  EXPECT_TRUE(near_colour(*img, 40, 30, 0, 255, 0));
  EXPECT_TRUE(near_colour(*img, 120, 75, 255, 0, 0));
}

TEST_F(Win32Targets, WindowIconKeepsItsAlpha) {
  janelas::User32WindowSystem sys;
  // Asks the window itself for its icon, without the other sources; the path is left empty because
  // this source concerns the window, not its file.
  const janelas::IconAttempt attempt = sys.icon(own_red_, janelas::IconSource::WindowMessage, "");
  ASSERT_TRUE(attempt.found);
  ASSERT_TRUE(attempt.passes);
  auto url = janelas::window_icon_data_url(*attempt.passes);
  ASSERT_TRUE(url);
  auto icon = decode_data_url(*url);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_TRUE(near_colour(*icon, 4, 10, 255, 0, 0, 2));
  // Opaque red on the left and blue at about half opacity on the right. The 128 also shows that
  // the icon is not sent as JPEG, which has no alpha channel and would read back as 255.
  EXPECT_EQ(icon->px(4, 10)[3], 255);
  EXPECT_TRUE(near_colour(*icon, 28, 10, 0, 0, 255, 4));
  EXPECT_NEAR(icon->px(28, 10)[3], 128, 4);
  // Its class has no icon of its own.
  EXPECT_FALSE(sys.icon(own_red_, janelas::IconSource::WindowClass, "").found);
}

TEST_F(Win32Targets, RefindAndReadyAWindow) {
  janelas::JanelaAlvo target;
  // Not the handle of a window opened here, so the search has to go by executable and class.
  target.hwnd = 1;
  target.exe = "JANELAS_WIN_CLIENT.EXE";
  target.classe = "OndaraTeste";
  auto found = janelas::refind_window(target);
  ASSERT_TRUE(found);
  // Four client windows share this class and executable. The tool window and the one with a blank
  // title must be passed over; either of the other two is accepted.
  EXPECT_TRUE(*found == blue_ || *found == red_);
  // The class must match in case, unlike the executable name above.
  target.classe = "ondarateste";
  EXPECT_EQ(janelas::refind_window(target), std::nullopt);

  // A handle that was valid a moment ago. Readying and the thumbnail each report the closed window
  // in their own words.
  const uint64_t gone = client_->open(10, 600, 100, 100, "808080", "OndaraTeste", "Fechada");
  client_->send("close " + std::to_string(gone));
  EXPECT_EQ(janelas::prepare_window_for_capture(gone).error(), "A janela escolhida foi fechada.");
  EXPECT_EQ(call_err("window_thumb", R"({"hwnd":)" + std::to_string(gone) + R"(,"larg":360})"), "fechada");

  // Has a class of its own and is closed at the end, so the windows shared by the suite stay
  // untouched.
  const uint64_t later = client_->open(900, 600, 200, 120, "ffffff", "OndaraLater", "Depois");
  client_->send("minimize " + std::to_string(later));
  auto restored = janelas::prepare_window_for_capture(later);
  ASSERT_TRUE(restored.ok()) << restored.error();
  // Coming back from the minimised state gives the client area the window was opened with.
  EXPECT_EQ(*restored, (janelas::ReadiedArea{900, 600, 200, 120}));
  client_->send("close " + std::to_string(later));
}

TEST_F(Win32Targets, ListMonitors) {
  const auto list = janelas::list_monitors_dxgi();
  if (list.empty()) GTEST_SKIP() << "DXGI reports no outputs attached to the desktop here (wine without a GPU)";
  bool primary = false;
  for (const auto& m : list) {
    EXPECT_GT(m.geom.w, 0u);
    EXPECT_GT(m.hz, 0u);
    primary = primary || m.primary;
  }
  // At least one attached monitor must be marked as primary; the loop does not check that there is
  // just one.
  EXPECT_TRUE(primary);
}

}  // namespace
