// The real program driven as a person drives it, under its own X server with a private
// PulseAudio: the pointer and the keys go through XTest (xdotool) to the places where the
// pages show their controls. A region is recorded from the record button, paused,
// resumed and stopped from the timer, opened in the editor, given a zoom and exported;
// then a monitor is recorded and stopped with the global shortcut.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "support/x_session.h"
#include "support/pulse_session.h"
#include "app_process.h"
#include "core/files.h"
#include "core/image.h"
#include "core/process.h"
#include "support/desktop_program.h"
#include "support/temp_tree.h"

// Last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>

using core::json::Json;
using itest::AppProcess;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Screen pixels of the region the first run records, and the squares drawn under it.
constexpr int kRegionX = 300, kRegionY = 200, kRegionW = 640, kRegionH = 480, kSquare = 32;

// Everything waits on a condition; the deadlines are for a loaded two-core machine.
constexpr auto kStep = 60s;
constexpr auto kExport = 300s;

std::string js_text(const std::string& s) { return core::json::dump(Json(s)); }

// Runs a program to its end; its output, or a failure naming it.
std::string run(const std::string& program, std::vector<std::string> args) {
  core::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.err_into_out = true;
  auto r = core::run_capture(o, 120s);
  if (!r) throw std::runtime_error(program + ": " + r.error());
  if (!r->status.success()) throw std::runtime_error(program + " failed: " + r->out);
  return r->out;
}

// A person at the program: finds a control on its page, points at it and clicks.
class Person {
 public:
  explicit Person(AppProcess& app) : app_(app) {}

  Json eval(const std::string& label, const std::string& body) {
    auto r = app_.eval(label, body);
    if (!r.ok) throw std::runtime_error(label + ": " + core::json::dump(r.value));
    return r.value;
  }

  // Until EXPR (a JavaScript expression in the page of `label`) is true.
  void wait_for(const std::string& label, const std::string& expr, const std::string& what,
                std::chrono::seconds limit = kStep) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto r = app_.eval(label, "return !!(" + expr + ");");
      if (r.ok && r.value == Json(true)) return;
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("waited in vain for " + what + describe());
      std::this_thread::sleep_for(100ms);
    }
  }

  // Until the window of `label` is on the screen with its page showing.
  void wait_shown(const std::string& label) {
    const auto end = std::chrono::steady_clock::now() + kStep;
    for (;;) {
      auto w = app_.request(Json{{"op", "origin"}, {"label", label}});
      auto v = app_.eval(label, "return document.visibilityState === 'visible';");
      if (w.ok && v.ok && v.value == Json(true)) return;
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error(label + " was never shown" + describe());
      std::this_thread::sleep_for(100ms);
    }
  }

  // What the person sees, for a failure's message: a screenshot, the main page's status
  // line, the windows on the screen and the end of the program's log.
  std::string describe() {
    const fs::path shot = fs::path(ONDARA_ITEST_SHOTS) / "e2e-failure.png";
    (void)app_.request(Json{{"op", "screenshot"}, {"path", shot.string()}});
    std::string text = "\nscreen: " + shot.string() + "\nstatus: ";
    auto st = app_.eval("main", "return document.getElementById('status').textContent;");
    text += core::json::dump(st.value);
    text += "\nshown:";
    for (const auto& w : app_.request(Json{{"op", "windows"}}).value)
      if (w.at("viewable") == Json(true)) text += " " + w.at("label").get<std::string>();
    std::string log = app_.stderr_text();
    text += "\nlog: " + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    return text;
  }

  bool shown(const std::string& label) {
    auto list = app_.request(Json{{"op", "windows"}});
    for (const auto& w : list.value)
      if (w.at("label") == Json(label)) return w.at("viewable") == Json(true);
    return false;
  }

  // The screen point of a page point of `label`.
  std::pair<int, int> on_screen(const std::string& label, double x, double y) {
    auto o = app_.request(Json{{"op", "origin"}, {"label", label}});
    if (!o.ok) throw std::runtime_error(label + " is not on the screen");
    const double scale = o.value.at("scale").get<double>();
    return {o.value.at("x").get<int>() + int(std::lround(x * scale)),
            o.value.at("y").get<int>() + int(std::lround(y * scale))};
  }

  void point_at(const std::string& label, const std::string& selector) {
    wait_shown(label);
    // Over the control until the page itself says the pointer is on it.
    const std::string find = "const el = document.querySelector(" + js_text(selector) +
                             "); if (!el) return null; const r = el.getBoundingClientRect();"
                             " return r.width > 0 && r.height > 0 && !el.disabled ? [r.x + r.width / 2, r.y + r.height / 2] : null;";
    const auto end = std::chrono::steady_clock::now() + kStep;
    for (;;) {
      Json at = eval(label, find);
      if (at.is_array()) {
        auto [x, y] = on_screen(label, at.at(0).get<double>(), at.at(1).get<double>());
        run("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        for (int i = 0; i < 20; ++i) {
          if (eval(label, "return document.querySelector(" + js_text(selector) + ")?.matches(':hover') ?? false;") ==
              Json(true))
            return;
          std::this_thread::sleep_for(100ms);
        }
        // A window that has only just come up may miss the first motion: away and back.
        run("xdotool", {"mousemove", "--sync", std::to_string(x + 40), std::to_string(y + 40)});
      }
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("cannot point at " + selector + " in " + label + describe());
      std::this_thread::sleep_for(200ms);
    }
  }

  void click(const std::string& label, const std::string& selector) {
    point_at(label, selector);
    run("xdotool", {"click", "1"});
  }

  // A press and a drag with the left button, from one screen point to another.
  void drag(const std::string& label, std::pair<int, int> from, std::pair<int, int> to) {
    wait_shown(label);
    eval(label, "window.__pointer = null; addEventListener('mousemove', (e) => { window.__pointer = [e.screenX, e.screenY]; }); return true;");
    auto s = [](int v) { return std::to_string(v); };
    const auto end = std::chrono::steady_clock::now() + kStep;
    for (int nudge = 0;; nudge = 1 - nudge) {
      run("xdotool", {"mousemove", "--sync", s(from.first + nudge), s(from.second)});
      if (eval(label, "return window.__pointer !== null;") == Json(true)) break;
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error(label + " never saw the pointer");
      std::this_thread::sleep_for(200ms);
    }
    run("xdotool", {"mousemove", "--sync", s(from.first), s(from.second), "mousedown", "1"});
    const int steps = 8;
    for (int i = 1; i <= steps; ++i)
      run("xdotool", {"mousemove", "--sync", s(from.first + (to.first - from.first) * i / steps),
                      s(from.second + (to.second - from.second) * i / steps)});
    run("xdotool", {"mouseup", "1"});
  }

  void keys(const std::string& combo) { run("xdotool", {"key", combo}); }

 private:
  AppProcess& app_;
};

// The main page's modules, found by their hashed names in the built pages.
const char* const kShell = R"JS(
  const html = await (await fetch('/index.html')).text();
  const main = await (await fetch(html.match(/\/assets\/main-[^'"]+\.js/)[0])).text();
  const page = await import(main.match(/\/assets\/page-state-[^'"]+\.js/)[0]);
)JS";

std::string main_state(Person& p, const std::string& expr) {
  return p.eval("main", std::string(kShell) + "return String(" + expr + ");").get<std::string>();
}

const char* const kTimerSeconds = "(() => { const [m, s] = document.getElementById('t').textContent.split(':').map(Number); return m * 60 + s; })()";

// A frame of a video at `seconds`, as an image.
core::Image frame_at(const fs::path& video, double seconds, const fs::path& png) {
  run("ffmpeg", {"-v", "error", "-y", "-ss", std::to_string(seconds), "-i", video.string(), "-frames:v", "1",
                 png.string()});
  auto bytes = core::read_file(png);
  if (!bytes) throw std::runtime_error("no frame at " + std::to_string(seconds) + " s of " + video.string());
  auto img = core::decode_png(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  if (!img) throw std::runtime_error(img.error());
  return std::move(*img);
}

// The mean length of the light and dark runs along the rows of the lower part of a
// frame, away from its edges (where the recording border lies): a magnified picture
// of the squares has longer runs, in proportion to the magnification.
double mean_run(const core::Image& img) {
  const int w = int(img.width), h = int(img.height), margin = 24;
  long runs = 0, pixels = 0;
  for (int y = h * 55 / 100; y < h * 95 / 100; y += 3) {
    bool prev = false;
    for (int x = margin; x < w - margin; ++x) {
      const uint8_t* p = img.px(uint32_t(x), uint32_t(y));
      const bool light = p[0] + p[1] + p[2] > 3 * 128;
      if (x == margin || light != prev) ++runs;
      prev = light;
      ++pixels;
    }
  }
  return runs ? double(pixels) / double(runs) : 0;
}

double duration_of(const fs::path& video) {
  auto out = run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", video.string()});
  return std::stod(out);
}

// Until the segment being recorded holds that much picture: the timer counts wall time,
// while a starved capture may have written almost nothing yet.
void wait_recorded(const fs::path& segment, double seconds) {
  const auto end = std::chrono::steady_clock::now() + kExport;
  for (;;) {
    try {
      if (fs::exists(segment) && duration_of(segment) >= seconds) return;
    } catch (const std::exception&) {
      // no fragment written yet
    }
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("no picture recorded in " + segment.string());
    std::this_thread::sleep_for(300ms);
  }
}

fs::path segment_of(const std::string& take, int n) {
  return fs::path(take).replace_extension().string() + ".part" + std::to_string(n) + ".mp4";
}

// Playable: every packet decodes without a complaint, and there is H.264 video.
void expect_playable(const fs::path& video) {
  EXPECT_EQ(run("ffmpeg", {"-v", "error", "-i", video.string(), "-f", "null", "-"}), "") << video;
  auto codecs = run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", video.string()});
  EXPECT_NE(codecs.find("h264"), std::string::npos) << codecs;
  EXPECT_GT(duration_of(video), 1.0) << video;
}

// A compositing manager, as on a desktop: without one the see-through parts of the
// recording border and the chooser are black on the screen, and so in the take.
class Compositor : public testsupport::DesktopProgram {
 public:
  Compositor()
      : DesktopProgram("xcompmgr", {"-n"}, [] {
          Display* d = XOpenDisplay(nullptr);
          if (!d) return false;
          const std::string cm = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
          const bool owned = XGetSelectionOwner(d, XInternAtom(d, cm.c_str(), False)) != 0;
          XCloseDisplay(d);
          return owned;
        }) {}
};

class RecordE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    ASSERT_EQ(compositor.error(), "");
    fs::create_directories(home);
    shots = fs::path(ONDARA_ITEST_SHOTS);
    fs::create_directories(shots);
  }

  void screenshot(AppProcess& app, const std::string& name) {
    (void)app.request(Json{{"op", "screenshot"}, {"path", (shots / name).string()}});
  }

  // The program as it starts, its folder row showing the folder (by then the global
  // shortcuts are registered), with the drawn cursor of a first start.
  void start_ready(Person& p) {
    p.wait_for("main", "document.getElementById('dir-display').textContent !== 'Pasta Vídeos'", "the folder row");
    p.wait_for("main", "document.querySelector(\"#cursor-mode [data-smooth='1']\").classList.contains('active')",
               "the drawn cursor");
  }

  testsupport::TempTree tmp;
  testsupport::PulseSession pulse;
  Compositor compositor;
  fs::path home = tmp.path() / "home";
  fs::path shots;
};

TEST_F(RecordE2E, ARegionRecordedPausedStoppedFromTheTimerThenZoomedInTheEditorAndExported) {
  // Squares under the region, so that a magnified picture shows as larger squares.
  testsupport::XTestClient x;
  uint64_t board = x.open(kRegionX, kRegionY, kRegionW, kRegionH, "e6e6e6", "Quadros", "Quadros");
  for (int row = 0; row < kRegionH / kSquare; ++row)
    for (int col = row % 2; col < kRegionW / kSquare; col += 2)
      x.send("patch " + std::to_string(board) + " " + std::to_string(col * kSquare) + " " + std::to_string(row * kSquare) +
             " " + std::to_string(kSquare) + " " + std::to_string(kSquare) + " 1e1e1e");

  AppProcess app(tmp.path() / "run", {}, {{"HOME", home.string()}});
  app.wait_ready("main");
  Person p(app);
  start_ready(p);
  p.click("main", "[data-audio='sys']");
  pulse.play_tone("ondara_sys", 0.4, 60);

  // The record button, then "Região" in the chooser, then a rectangle dragged out.
  p.click("main", "#record-btn");
  p.click("chooser", "#region");
  p.wait_for("region-picker", "document.visibilityState === 'visible'", "the region picker");
  auto [ox, oy] = p.on_screen("region-picker", 0, 0);
  p.drag("region-picker", {ox + kRegionX, oy + kRegionY}, {ox + kRegionX + kRegionW, oy + kRegionY + kRegionH});

  // Recording: the timer counts on the region; pause it, hold, resume, stop.
  p.wait_shown("rec-timer");
  const std::string take = main_state(p, "page.state.recPath");
  EXPECT_EQ(main_state(p, "page.state.recording"), "true");
  EXPECT_FALSE(p.shown("main"));
  p.wait_for("rec-timer", std::string(kTimerSeconds) + " >= 2", "two seconds on the timer");
  wait_recorded(segment_of(take, 0), 1.5);
  screenshot(app, "e2e-recording.png");
  p.click("rec-timer", "#pause");
  p.wait_for("rec-timer", "document.getElementById('pill').classList.contains('paused')", "the paused timer");
  std::this_thread::sleep_for(1500ms);  // the length of the pause, not a wait for anything
  EXPECT_FALSE(fs::exists(segment_of(take, 1)));
  p.click("rec-timer", "#pause");
  // Resumed: the native side records the second segment.
  wait_recorded(segment_of(take, 1), 1.5);
  p.wait_for("rec-timer", std::string(kTimerSeconds) + " >= 4", "four seconds on the timer");
  p.click("rec-timer", "#stop");

  // The main window comes back with the new take as the active row of the history, and
  // the Cursor sheet to review the drawn cursor: "Voltar" leaves it.
  p.wait_for("main", "document.getElementById('status').textContent.startsWith('Salvo: ')", "the saved take", kExport);
  p.wait_for("main", "document.getElementById('view-cursor').classList.contains('pos-gravacao')", "the Cursor sheet");
  // Clicked once the sheet has come to rest: while it still slides in, "Voltar" is not
  // where the pointer goes.
  p.wait_for("main",
             "document.getElementById('view-cursor').classList.contains('open') &&"
             " document.getElementById('view-cursor').getAnimations({subtree: true}).length === 0",
             "the Cursor sheet at rest");
  p.click("main", "#view-cursor [data-sheet-close]");
  p.wait_for("main", "!document.getElementById('view-cursor').classList.contains('open')", "the record screen");
  ASSERT_TRUE(p.shown("main"));
  EXPECT_FALSE(p.shown("rec-timer"));
  const std::string name = fs::path(take).filename().string();
  EXPECT_EQ(p.eval("main", "return document.getElementById('video-name').textContent;"), Json(name));
  EXPECT_EQ(p.eval("main", "return !document.getElementById('video-card').classList.contains('hidden');"), Json(true));
  ASSERT_TRUE(fs::exists(take));
  expect_playable(take);
  EXPECT_NE(run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", take}).find("aac"),
            std::string::npos);

  // The editor: its zoom "+" at the start of the video, then "Exportar vídeo".
  p.click("main", "#trim-edit");
  p.wait_for("editor", "document.getElementById('player').duration > 0 && document.getElementById('file-name').textContent === " + js_text(name),
             "the take in the editor");
  p.click("editor", "#zoom-add");
  p.wait_for("editor", "document.querySelectorAll('#zoomlane .zblock').length === 1", "the zoom segment");
  screenshot(app, "e2e-editor.png");
  p.click("editor", "#export-btn");
  p.wait_for("main", "document.getElementById('video-card').classList.contains('done')", "the export", kExport);
  EXPECT_FALSE(p.shown("editor"));
  const std::string edited = p.eval("main", "return document.getElementById('card-done-tick').title;").get<std::string>();
  EXPECT_EQ(fs::path(edited).filename().string(), fs::path(take).stem().string() + " (editado).mp4");
  ASSERT_TRUE(fs::exists(edited));
  expect_playable(edited);

  // Inside the zoom (0 to 2 s, full from 0.45 s to 1.55 s) the squares are larger than at
  // the same instant of the take; after it they are as large as there.
  const auto inside_take = frame_at(take, 1.0, tmp.path() / "take-1.png");
  const auto inside_edit = frame_at(edited, 1.0, tmp.path() / "edit-1.png");
  const auto after_take = frame_at(take, 2.6, tmp.path() / "take-after.png");
  const auto after_edit = frame_at(edited, 2.6, tmp.path() / "edit-after.png");
  const double original = mean_run(inside_take);
  std::printf("squares at 1 s: %.1f px in the take, %.1f in the export; at 2.6 s: %.1f and %.1f\n", original,
              mean_run(inside_edit), mean_run(after_take), mean_run(after_edit));
  EXPECT_NEAR(original, kSquare, kSquare * 0.3) << "the take shows the squares as they are";
  EXPECT_GT(mean_run(inside_edit), original * 1.6) << "magnified inside the zoom";
  EXPECT_NEAR(mean_run(after_edit), mean_run(after_take), mean_run(after_take) * 0.25) << "as recorded after it";
}

TEST_F(RecordE2E, TheRecordShortcutStartsARecordingAndStopsIt) {
  AppProcess app(tmp.path() / "run", {}, {{"HOME", home.string()}});
  app.wait_ready("main");
  Person p(app);
  start_ready(p);
  // Folders hold the names of the takes of the next five minutes: the take gets the next
  // free name beside them, and they stay as they are.
  const fs::path out = main_state(p, "page.state.outDir");
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 300; ++t) {
    char name[64];
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(name, sizeof name, "OndaraRec %Y-%m-%d %H%M%S.mp4", &local);
    fs::create_directories(out / name);
  }

  // The shortcut opens the chooser wherever the keyboard is; "Tela cheia" starts.
  p.keys("ctrl+alt+r");
  p.click("chooser", "#full");
  p.wait_shown("rec-timer");
  const std::string take = main_state(p, "page.state.recPath");
  const std::string suffix = " (2).mp4";
  ASSERT_TRUE(take.ends_with(suffix)) << take;
  EXPECT_TRUE(fs::is_directory(take.substr(0, take.size() - suffix.size()) + ".mp4"));
  p.wait_for("rec-timer", std::string(kTimerSeconds) + " >= 2", "two seconds on the timer");
  wait_recorded(segment_of(take, 0), 1.5);
  p.keys("ctrl+alt+r");
  p.wait_for("main", "document.getElementById('status').textContent.startsWith('Salvo: ')", "the saved take", kExport);
  EXPECT_TRUE(p.shown("main"));
  EXPECT_FALSE(p.shown("rec-timer"));
  EXPECT_EQ(main_state(p, "page.state.recording"), "false");
  ASSERT_TRUE(fs::exists(take));
  expect_playable(take);
}

}  // namespace
