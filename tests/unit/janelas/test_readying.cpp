/*
 * Exercises two steps that come before a capture: getting a window ready (restore, raise, wait,
 * measure) and finding a window again by executable and class. The readying tests install a fake
 * process clock, which the waits and the desktop's scheduled changes both follow, so elapsed times
 * can be compared to the millisecond. They then check the answer, the calls the desktop recorded
 * and the time taken.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fake_desktop.h"
#include "janelas/readying.h"
#include "support/fake_clock.h"

using namespace std::chrono_literals;
using janelas::ClientArea;
using janelas::ReadiedArea;
using testsupport::FakeDesktop;

namespace {

const char* kNotBack = "A janela não voltou da minimização (continua sem área pra gravar).";

// Gives each test a fresh desktop and a fake clock, with time counted from start_.
class Readying : public ::testing::Test {
 protected:
  void SetUp() override { core::set_clock(clock_); }
  // Takes the fake clock out again, so tests that run later in this process do not depend on it.
  void TearDown() override { core::set_clock(nullptr); }
  uint64_t elapsed_ms() const { return clock_->now().millis_since(start_); }

  std::shared_ptr<testsupport::FakeClock> clock_ = std::make_shared<testsupport::FakeClock>();
  // Initialised from clock_, so it has to stay declared after it.
  core::Instant start_ = clock_->now();
  FakeDesktop desk_;
};

}  // namespace

TEST_F(Readying, OpenWindowIsRaisedAndMeasuredAtOnce) {
  desk_.add(4).area = ClientArea{-800, 30, 800, 600};
  auto r = janelas::prepare_window_for_capture(desk_, 4);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (ReadiedArea{-800, 30, 800, 600}));
  EXPECT_EQ(desk_.calls, (std::vector<std::string>{"foreground 4", "top 4"}));
  // A window that was open from the start needs no settling, so the clock has not moved.
  EXPECT_EQ(elapsed_ms(), 0u);
  // A DPI scope opened on the way must be closed again by the time the call returns.
  EXPECT_EQ(desk_.dpi_scopes_open, 0);
}

TEST_F(Readying, RestoredWindowIsMeasuredAgainAfterSettling) {
  auto& w = desk_.add(4);
  w.minimized = true;
  w.area = ClientArea{0, 0, 1280, 720};
  // It shrinks while it settles; the settled size is the answer.
  desk_.at(200ms, [](FakeDesktop& d) { d.window(4).area = ClientArea{10, 10, 1000, 500}; });
  auto r = janelas::prepare_window_for_capture(desk_, 4);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (ReadiedArea{10, 10, 1000, 500}));
  EXPECT_EQ(desk_.calls, (std::vector<std::string>{"restore 4", "foreground 4", "top 4"}));
  // The 350 ms are the settling wait. The change at 200 ms falls inside it, so a size taken right
  // after the restore would still read 1280 × 720.
  EXPECT_EQ(elapsed_ms(), 350u);
}

TEST_F(Readying, SettledSizeIsNotHeldToTheMinimum) {
  auto& w = desk_.add(4);
  w.minimized = true;
  // The default area of 640 × 480 is big enough to end the wait for a usable size. The height
  // drops to 0 during settling, and that later measurement is answered as it is; a failure needs
  // an area that cannot be read, as below.
  desk_.at(100ms, [](FakeDesktop& d) { d.window(4).area = ClientArea{5, 5, 640, 0}; });
  auto r = janelas::prepare_window_for_capture(desk_, 4);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (ReadiedArea{5, 5, 640, 0}));

  FakeDesktop gone;
  gone.add(6).minimized = true;
  gone.at(100ms, [](FakeDesktop& d) { d.window(6).area.reset(); });
  EXPECT_EQ(janelas::prepare_window_for_capture(gone, 6).error(), "A janela sumiu ao voltar.");
}

TEST_F(Readying, RestoreTakingAWhileIsWaitedFor) {
  auto& w = desk_.add(4);
  w.minimized = true;
  w.restorable = false;
  desk_.at(1200ms, [](FakeDesktop& d) { d.window(4).minimized = false; });
  auto r = janelas::prepare_window_for_capture(desk_, 4);
  ASSERT_TRUE(r.ok()) << r.error();
  // The sum is exact because a look at the window falls right on 1200 ms; a polling step that does
  // not divide 1200 would overshoot it.
  EXPECT_EQ(elapsed_ms(), 1200u + 350u);
}

TEST_F(Readying, GivesUpAfterTheDeadline) {
  auto& stays = desk_.add(4);
  stays.minimized = true;
  stays.restorable = false;
  EXPECT_EQ(janelas::prepare_window_for_capture(desk_, 4).error(), kNotBack);
  EXPECT_GE(elapsed_ms(), 4000u);
  EXPECT_LT(elapsed_ms(), 4100u);

  // The first window has used up about 4 seconds, so the count starts anew for the second.
  start_ = clock_->now();
  desk_.add(5).area = ClientArea{0, 0, 800, 1};  // open, but only one pixel high
  EXPECT_EQ(janelas::prepare_window_for_capture(desk_, 5).error(), kNotBack);
  EXPECT_GE(elapsed_ms(), 4000u);
}

TEST_F(Readying, ClosedWindowAnswersAtOnce) {
  desk_.add(4).exists = false;
  EXPECT_EQ(janelas::prepare_window_for_capture(desk_, 4).error(), "A janela escolhida foi fechada.");
  EXPECT_TRUE(desk_.calls.empty());  // nothing restored or raised
  EXPECT_EQ(elapsed_ms(), 0u);

  // Closed while we wait for it to come back: told as closed, without the deadline.
  auto& w = desk_.add(5);
  w.minimized = true;
  w.restorable = false;
  // Due well before the 4 second deadline, so the error text and the time both show which way the
  // wait ended.
  desk_.at(500ms, [](FakeDesktop& d) { d.window(5).exists = false; });
  EXPECT_EQ(janelas::prepare_window_for_capture(desk_, 5).error(), "A janela escolhida foi fechada.");
  EXPECT_EQ(elapsed_ms(), 500u);
}

TEST(RefindWindow, MatchesClassAndExecutable) {
  FakeDesktop desk;
  // Process 999 is left out on purpose: its image path cannot be read.
  desk.paths = {{100, "C:\\Program Files\\Editor\\EDITOR.EXE"},
                {200, "C:\\Program Files\\Editor\\editor.exe"},
                {300, "C:\\apps\\ÉDITOR.exe"},
                {400, "C:\\apps\\editor.exe "}};
  // The reference points into the desktop's vector, so use it before the next add, which may move
  // the windows.
  auto add = [&](uint64_t h, uint32_t pid, const char* cls, const char* title) -> testsupport::FakeWindow& {
    auto& w = desk.add(h);
    w.pid = pid;
    w.cls = cls;
    w.title = title;
    return w;
  };
  // Windows 1, 2 and 4 run the right executable but are a tool window, cloaked, or of another
  // class. They stand ahead of 5, so a dropped condition would show as a lower handle.
  add(1, 200, "EditorWnd", "tool").ex.tool_window = true;
  add(2, 200, "EditorWnd", "cloaked").cloaked = true;
  add(3, 1, "EditorWnd", "ours").ex.app_window = true;
  add(4, 200, "editorwnd", "other class case");
  add(5, 100, "EditorWnd", "renamed since the take");  // the first real match
  add(6, 200, "EditorWnd", "second match");
  add(7, 999, "PathlessWnd", "no path");
  add(8, 300, "UniWnd", "accented name");
  add(9, 400, "SpaceWnd", "name with a trailing blank");

  const auto handles = desk.top_level_windows();
  auto find = [&](const char* exe, const char* cls) {
    janelas::JanelaAlvo t;
    // Neither this handle nor the old title belongs to a window here, so a match can rest on
    // executable and class alone.
    t.hwnd = 12345;
    t.exe = exe;
    t.classe = cls;
    t.titulo = "old title";
    return janelas::refind_window(desk, handles, desk.own_pid, t);
  };
  EXPECT_EQ(find("editor.exe", "EditorWnd"), std::optional<uint64_t>(5));  // ASCII case ignored
  EXPECT_EQ(find("EDITOR.EXE", "EditorWnd"), std::optional<uint64_t>(5));
  EXPECT_EQ(find("ÉDITOR.EXE", "UniWnd"), std::optional<uint64_t>(8));
  EXPECT_EQ(find("éditor.exe", "UniWnd"), std::nullopt);  // non-ASCII letters keep their case
  // The file name is compared whole: a prefix does not match, nor does a name that differs by a
  // trailing blank.
  EXPECT_EQ(find("editor.ex", "EditorWnd"), std::nullopt);
  EXPECT_EQ(find("editor.exe", "SpaceWnd"), std::nullopt);
  EXPECT_EQ(find("editor.exe", "Nothing"), std::nullopt);
  // An unreadable path counts as an empty executable name, so a target recorded without one can
  // still be found.
  EXPECT_EQ(find("", "PathlessWnd"), std::optional<uint64_t>(7));
  EXPECT_EQ(find("x.exe", "PathlessWnd"), std::nullopt);
}
