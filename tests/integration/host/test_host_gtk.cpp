// The program against the real WebKitGTK under Xvfb: start-up, the page bridge, events,
// permissions, the tray's quit and a failing setup.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <cstdio>

#include "support/x_session.h"
#include "support/pulse_session.h"
#include "app_process.h"
#include "core/files.h"
#include "core/image.h"
#include "core/process.h"
#include "support/desktop_program.h"
#include "support/temp_tree.h"

using core::json::Json;
using itest::AppProcess;
using itest::Reply;

namespace {

// A short H.264 test picture for the players.
bool make_test_video(const std::filesystem::path& video, const std::string& size, const std::string& seconds) {
  core::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=30", "-t", seconds,
            "-c:v",      "libx264", "-pix_fmt", "yuv420p", video.string()};
  auto made = core::run_capture(o);
  return made && made->status.success();
}

const std::vector<std::string> kLabels = {"main",          "overlay", "rec-border", "rec-timer",
                                          "region-picker", "chooser", "editor"};

std::set<std::string> visible_windows_now(AppProcess& app) {
  auto r = app.request(Json{{"op", "windows"}});
  std::set<std::string> out;
  for (const auto& w : r.value)
    if (w.at("visible").get<bool>()) out.insert(w.at("label").get<std::string>());
  return out;
}

// The visible windows once they have settled on `expected` (a close request or a show
// reaches the window on the next turn of its event loop), else as they are.
std::set<std::string> visible_windows(AppProcess& app, const std::set<std::string>& expected = {"main"}) {
  auto now = visible_windows_now(app);
  for (int i = 0; i < 100 && now != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = visible_windows_now(app);
  }
  return now;
}

// The rejection text of a call, or "resolved: {value}".
std::string call_outcome(AppProcess& app, const std::string& label, const std::string& call) {
  auto r = app.eval(label, "try { return 'resolved: ' + JSON.stringify(await " + call +
                               "); } catch (e) { return e; }");
  EXPECT_TRUE(r.ok) << r.value;
  return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
}

struct HttpAnswer {
  int status = 0;
  std::string content_range;
  std::string body;
};

// One GET to the loopback server of an "http://127.0.0.1:{port}/…" address.
HttpAnswer http_get(const std::string& url, const std::string& range) {
  HttpAnswer a;
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return a;
  size_t slash = url.find('/', prefix.size());
  int port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return a;
  }
  std::string req = "GET " + url.substr(slash) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!range.empty()) req += "Range: " + range + "\r\n";
  req += "Connection: close\r\n\r\n";
  (void)!write(fd, req.data(), req.size());
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(fd);
  size_t head_end = got.find("\r\n\r\n");
  if (head_end == std::string::npos || got.size() < 12) return a;
  a.status = std::stoi(got.substr(9, 3));
  std::string head = got.substr(0, head_end);
  if (size_t cr = head.find("Content-Range: "); cr != std::string::npos)
    a.content_range = head.substr(cr + 15, head.find("\r\n", cr) - cr - 15);
  a.body = got.substr(head_end + 4);
  return a;
}

// The web processes in the program's process group.
std::set<int> web_processes(uint32_t group) {
  std::set<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    // The command name is cut to 15 characters.
    if (pgrp == long(group) && line.compare(open + 1, close - open - 1, "WebKitWebProces") == 0)
      out.insert(std::stoi(line));
  }
  return out;
}

class HostGtk : public ::testing::Test {
 protected:
  testsupport::TempTree tmp;
};

}  // namespace

TEST_F(HostGtk, StartsWithSevenHiddenWindowsAndShowsMainOnly) {
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  auto r = app.request(Json{{"op", "windows"}});
  std::vector<std::string> labels;
  std::set<uint64_t> xids;
  for (const auto& w : r.value) {
    labels.push_back(w.at("label").get<std::string>());
    xids.insert(w.at("xid").get<uint64_t>());
  }
  EXPECT_EQ(labels, kLabels);
  EXPECT_EQ(xids.size(), 7u);  // seven real X windows
  EXPECT_EQ(xids.count(0), 0u);
  EXPECT_EQ(visible_windows(app), std::set<std::string>{"main"});
  // Every page loaded from the compiled-in files, with the bridge before its scripts.
  for (const auto& l : kLabels) app.wait_ready(l);
  auto v = app.eval("main", "await new Promise((r) => setTimeout(r, 0));"
                            "for (let i = 0; i < 200 && !document.getElementById('app-version').textContent; i++)"
                            "  await new Promise((r) => setTimeout(r, 25));"
                            "return document.getElementById('app-version').textContent;");
  EXPECT_EQ(v.value, "v" ONDARA_VERSION);
  auto tray = app.request(Json{{"op", "tray-info"}});
  EXPECT_TRUE(tray.ok);
  EXPECT_EQ(tray.value, "OndaraRec");
}

// The seven pages live in one web process. When it crashes, every page is loaded anew
// (in one new process again), where it would otherwise stay blank.
TEST_F(HostGtk, ThePagesShareOneWebProcessAndComeBackAfterItCrashes) {
  AppProcess app(tmp.path() / "run", {});
  for (const auto& l : kLabels) app.wait_ready(l);
  const auto before = web_processes(app.pid());
  ASSERT_EQ(before.size(), 1u);
  for (const auto& l : kLabels) ASSERT_TRUE(app.eval(l, "window.__antesDaQueda = true; return null;").ok) << l;
  ASSERT_EQ(kill(*before.begin(), SIGKILL), 0);
  for (const auto& l : kLabels) {
    app.wait_ready(l);
    EXPECT_EQ(app.eval(l, "return window.__antesDaQueda === undefined;").value, Json(true)) << l;
  }
  const auto after = web_processes(app.pid());
  EXPECT_EQ(after.size(), 1u);
  EXPECT_NE(after, before);
  EXPECT_EQ(visible_windows(app), std::set<std::string>{"main"});
}

// The other pages wait for the main one's load to end, but not for ever.
TEST_F(HostGtk, TheOtherPagesLoadWhenTheMainPageNeverEndsLoading) {
  AppProcess app(tmp.path() / "run", {"--main-load-unseen"});
  for (const auto& l : kLabels)
    if (l != "main") app.wait_ready(l);
}

// The first frame a person sees of a window is its page's, at its size: never a blank
// white window that its page paints over later.
TEST_F(HostGtk, AWindowFirstShowsItsPage) {
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  Json frame;
  for (int i = 0; i < 400 && frame.is_null(); ++i) {
    frame = app.request(Json{{"op", "first-frame"}, {"label", "main"}}).value;
    if (frame.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(frame.is_null()) << "the main window was never drawn";
  EXPECT_EQ(frame.at("w"), 880);
  EXPECT_EQ(frame.at("h"), 560);
  EXPECT_LT(frame.at("white").get<double>(), 0.02) << frame.dump();
  for (int k = 0; k < 3; ++k) EXPECT_LT(frame.at("centre")[k].get<int>(), 60) << frame.dump();
}

TEST_F(HostGtk, StartedInTheTrayShowsNoWindow) {
  AppProcess app(tmp.path() / "run", {"--bandeja"});
  app.wait_ready("main");
  EXPECT_TRUE(visible_windows(app, {}).empty());
  EXPECT_TRUE(app.request(Json{{"op", "tray-info"}}).ok);
  // "Mostrar janela" brings it back.
  EXPECT_TRUE(app.request(Json{{"op", "tray"}, {"item", "show"}}).ok);
  EXPECT_EQ(visible_windows(app), std::set<std::string>{"main"});
}

TEST_F(HostGtk, InvokeReachesTheDispatcherWithItsExactAnswers) {
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  app.wait_ready("chooser");
  const std::string inv = "window.__ONDARA__.core.invoke";
  struct Case {
    const char* label;
    std::string call;
    std::string outcome;
  };
  const Case cases[] = {
      {"main", inv + "('dir_gravavel', {dir: '   '})", "Nenhuma pasta escolhida."},
      {"main", inv + "('dir_gravavel', {})",
       "invalid args `dir` for command `dir_gravavel`: command dir_gravavel missing required key dir"},
      {"main", inv + "('free_space_gb', {dir: 5})",
       "invalid args `dir` for command `free_space_gb`: invalid type: integer `5`, expected a string"},
      {"main", inv + "('dir_gravavel', {dir: " + Json(tmp.path().string()).dump() + "})", "resolved: null"},
      {"main", inv + "('exclude_from_capture', {label: 'rec-border'})", "resolved: null"},
      {"main", inv + "('exclude_from_capture', {label: 'nenhuma'})", "resolved: null"},
      {"chooser", inv + "('Dir_gravavel', {})", "Command Dir_gravavel not found"},
      {"chooser", inv + "('dir_gravavel ', {dir: '/'})", "Command dir_gravavel  not found"},
      {"main", "window.__ONDARA__.app.getVersion()", "resolved: \"" ONDARA_VERSION "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(call_outcome(app, c.label, c.call), c.outcome) << c.call;
  auto gb = app.eval("main", "return await " + inv + "('free_space_gb', {dir: '/'});");
  EXPECT_TRUE(gb.ok && gb.value.is_number()) << gb.value;
}

TEST_F(HostGtk, FrameworkCommandsOutsideTheListAreRefused) {
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("editor");
  const std::string inv = "window.__ONDARA__.core.invoke";
  for (const char* cmd : {"plugin:window|close", "plugin:window|destroy", "plugin:window|set_title",
                          "plugin:nada|coisa", "plugin:updater|check"})
    EXPECT_EQ(call_outcome(app, "editor", inv + "('" + cmd + "', {})"),
              std::string("Command ") + cmd + " not allowed by ACL");
  // Allowed, but no module here has it.
  EXPECT_EQ(call_outcome(app, "editor", inv + "('plugin:menu|new', {})"), "Command plugin:menu|new not found");
  EXPECT_EQ(call_outcome(app, "editor", inv + "('plugin:window|is_visible', {label: 'main'})"), "resolved: true");
  // The framework's own notifications cannot be sent by a page.
  auto forged = call_outcome(app, "editor", "window.__ONDARA__.event.emit('ondara://close-requested', null)");
  EXPECT_NE(forged.find("reserved event name"), std::string::npos) << forged;
}

TEST_F(HostGtk, EventsFromAWorkerThreadAndFromPagesReachTheListeningPages) {
  AppProcess app(tmp.path() / "run", {});
  const std::string record =
      "window.__got = []; await window.__ONDARA__.event.listen('itest-ping', (e) => window.__got.push(e.payload));"
      "return true;";
  for (const char* l : {"main", "editor", "chooser"}) {
    app.wait_ready(l);
    ASSERT_TRUE(app.eval(l, record).ok) << l;
  }
  const std::string wait_two =
      "for (let i = 0; i < 400 && window.__got.length < 2; i++) await new Promise((r) => setTimeout(r, 25));"
      "return window.__got;";
  ASSERT_TRUE(app.request(Json{{"op", "emit-from-thread"}, {"event", "itest-ping"}, {"payload", {{"n", 1}}}}).ok);
  // A page's own event, broadcast to every page that listens.
  ASSERT_TRUE(app.eval("chooser", "await window.__ONDARA__.event.emit('itest-ping', {n: 2}); return true;").ok);
  for (const char* l : {"main", "editor", "chooser"}) {
    auto got = app.eval(l, wait_two);
    EXPECT_EQ(got.value, Json::parse(R"([{"n":1},{"n":2}])")) << l;
  }
  // A removed listener hears nothing more.
  ASSERT_TRUE(app.eval("editor",
                       "const off = await window.__ONDARA__.event.listen('itest-pong', () => window.__pong = 1);"
                       "off(); window.__pong = 0; return true;")
                  .ok);
  ASSERT_TRUE(app.eval("main", "await window.__ONDARA__.event.emit('itest-pong', null); return true;").ok);
  ASSERT_TRUE(app.eval("main",
                       "window.__seen = 0; await window.__ONDARA__.event.listen('itest-pong', () => window.__seen++);"
                       "await window.__ONDARA__.event.emit('itest-pong', null);"
                       "for (let i = 0; i < 400 && !window.__seen; i++) await new Promise((r) => setTimeout(r, 25));"
                       "return true;")
                  .ok);
  EXPECT_EQ(app.eval("editor", "return window.__pong;").value, 0);
}

TEST_F(HostGtk, EventsGoThroughTheWebProcessExtensionWithTheirPayloadsIntact) {
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  // The extension tells each page's window that it is there; from then on an event costs
  // no script and no reply.
  auto by_message = [&] {
    for (const auto& w : app.request(Json{{"op", "windows"}}).value)
      if (w.value("label", "") == "main") return w.value("events_by_message", false);
    return false;
  };
  for (int i = 0; i < 200 && !by_message(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(by_message());
  ASSERT_TRUE(app.eval("main",
                       "window.__got = []; await window.__ONDARA__.event.listen('itest-ping', (e) => window.__got.push(e.payload));"
                       "return true;")
                  .ok);
  const Json payloads = Json::parse(R"([
    [0.30000001192092896, 1e-7],
    {"texto": "ação — \"aspas\" </script> \u2028", "n": -0, "aninhado": [null, true, {"x": 1}]},
    null,
    "só texto"
  ])");
  for (const auto& p : payloads)
    ASSERT_TRUE(app.request(Json{{"op", "emit-from-thread"}, {"event", "itest-ping"}, {"payload", p}}).ok);
  auto got = app.eval("main",
                      "for (let i = 0; i < 400 && window.__got.length < 4; i++) await new Promise((r) => setTimeout(r, 25));"
                      "return window.__got;");
  EXPECT_EQ(got.value, payloads);
}

TEST_F(HostGtk, PagesShareOneOriginAndStayOnIt) {
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  app.wait_ready("editor");
  ASSERT_TRUE(app.eval("main", "localStorage.setItem('ondararec.itest', 'partilhado'); return true;").ok);
  // Storage reaches the other page's process shortly after the write.
  EXPECT_EQ(app.eval("editor",
                     "for (let i = 0; i < 400 && localStorage.getItem('ondararec.itest') === null; i++)"
                     "  await new Promise((r) => setTimeout(r, 25));"
                     "return localStorage.getItem('ondararec.itest');")
                .value,
            "partilhado");
  EXPECT_EQ(app.eval("editor", "return location.origin;").value, "ondara://localhost");
  // Leaving the origin and opening windows are refused.
  ASSERT_TRUE(app.eval("editor", "location.href = 'https://example.com/'; return true;").ok);
  ASSERT_TRUE(app.eval("editor", "return window.open('ondara://localhost/index.html') === null;").value == true);
  app.wait_ready("editor");
  EXPECT_EQ(app.eval("editor", "return location.href;").value, "ondara://localhost/editor.html");
}

TEST_F(HostGtk, CloseRequestsHideTheWindowsAndTheyComeBack) {
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  app.wait_ready("editor");
  ASSERT_EQ(call_outcome(app, "main", "window.__ONDARA__.core.invoke('plugin:window|show', {label: 'editor'})"),
            "resolved: null");
  EXPECT_EQ(visible_windows(app, {"editor", "main"}), (std::set<std::string>{"editor", "main"}));
  ASSERT_TRUE(app.request(Json{{"op", "close"}, {"label", "editor"}}).ok);
  ASSERT_TRUE(app.request(Json{{"op", "close"}, {"label", "main"}}).ok);
  EXPECT_TRUE(visible_windows(app, {}).empty());
  auto r = app.request(Json{{"op", "windows"}});
  EXPECT_EQ(r.value.size(), 7u);  // none destroyed
  // The editor page lives on and can be shown again.
  EXPECT_EQ(app.eval("editor", "return 1 + 1;").value, 2);
  ASSERT_TRUE(app.request(Json{{"op", "tray"}, {"item", "show"}}).ok);
  EXPECT_EQ(visible_windows(app), std::set<std::string>{"main"});
}

TEST_F(HostGtk, AVideoPlaysAndSeeksThroughItsLocalFileAddress) {
  auto video = tmp.path() / "OndaraRec 2026-01-01 101010.mp4";
  ASSERT_TRUE(make_test_video(video, "320x240", "6"));
  std::ofstream(tmp.path() / "segredo.txt") << "x";

  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  auto r = app.eval("main",
                    "const v = document.createElement('video'); v.muted = true; document.body.appendChild(v);"
                    "v.src = window.__ONDARA__.core.convertFileSrc(" + Json(video.string()).dump() + ");"
                    "await new Promise((ok, no) => { v.onloadedmetadata = ok; v.onerror = () => no('erro ' + "
                    "(v.error && v.error.code)); });"
                    "await v.play(); v.pause();"
                    "v.currentTime = 4.5;"
                    "await new Promise((ok) => { v.onseeked = ok; });"
                    "return [Math.round(v.duration), Math.round(v.currentTime * 10) / 10];");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, Json::parse("[6, 4.5]"));
  // Only video files, and never by a path that climbs out. (Asked from here: the pages
  // themselves may not fetch from the local-file server, only play from it.)
  auto get = [&](const std::filesystem::path& path, const std::string& range = "") {
    auto u = app.eval("main", "return window.__ONDARA__.core.convertFileSrc(" + Json(path.string()).dump() + ");");
    return http_get(u.value.get<std::string>(), range);
  };
  EXPECT_EQ(get(video).status, 200);
  EXPECT_EQ(get(tmp.path() / "segredo.txt").status, 403);
  // (A ".." the HTTP layer itself refuses as a bad request, before any check of ours.)
  const int climbing = get(tmp.path() / "run" / ".." / video.filename()).status;
  EXPECT_TRUE(climbing == 403 || climbing == 400) << climbing;
  EXPECT_EQ(get(tmp.path() / "nada.mp4").status, 404);
  // One byte range, through the real server.
  auto part = get(video, "bytes=10-19");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.content_range.substr(0, part.content_range.find('/')), "bytes 10-19");
  EXPECT_EQ(part.body.size(), 10u);
}

namespace {

// The glibc malloc heaps besides the main one in a process: each is an anonymous mapping
// of at most 64 MB at an address aligned to 64 MB (readable and writable up to where the
// heap has grown, reserved beyond it). An arena has one or more of them.
int malloc_heaps(int pid) {
  constexpr unsigned long kHeapMax = 64ul << 20;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int heaps = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream in(line);
    std::string range, perms, offset, device, inode, path;
    in >> range >> perms >> offset >> device >> inode >> path;
    const unsigned long start = std::stoul(range, nullptr, 16);
    const unsigned long end = std::stoul(range.substr(range.find('-') + 1), nullptr, 16);
    if (inode == "0" && path.empty() && perms == "rw-p" && start % kHeapMax == 0 && end - start <= kHeapMax) ++heaps;
  }
  return heaps;
}

}  // namespace

// Each media player decodes on a thread per core, and glibc's malloc would give those
// threads arenas of their own (up to eight per core), each keeping what was freed in it:
// the web process grew with every take played. Three videos played one after the other
// leave it a few heaps (29 when the arenas were not capped).
TEST_F(HostGtk, VideosPlayedLeaveTheWebProcessFewMallocArenas) {
  auto video = tmp.path() / "OndaraRec 2026-01-01 121212.mp4";
  ASSERT_TRUE(make_test_video(video, "640x360", "4"));

  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  const auto web = web_processes(app.pid());
  ASSERT_EQ(web.size(), 1u);
  for (int i = 0; i < 3; ++i) {
    auto r = app.eval("main",
                      "const v = document.createElement('video'); v.muted = true; document.body.appendChild(v);"
                      "v.src = window.__ONDARA__.core.convertFileSrc(" + Json(video.string()).dump() + ");"
                      "await new Promise((ok, no) => { v.onloadedmetadata = ok; v.onerror = () => no('erro'); });"
                      "await v.play(); await new Promise((ok) => setTimeout(ok, 1500)); v.pause();"
                      "const played = v.currentTime > 0;"
                      "v.removeAttribute('src'); v.load(); v.remove(); return played;");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, Json(true));
  }
  EXPECT_LE(malloc_heaps(*web.begin()), 4);
}

namespace {

void click_at(int x, int y);  // below

// The colour at the middle of `selector`'s box in the window's painted page.
std::array<int, 3> painted_colour(AppProcess& app, const std::string& label, const std::string& selector,
                                  const std::filesystem::path& shot) {
  auto box = app.eval(label, "const r = document.querySelector('" + selector +
                                 "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  // A clean build has no screenshot folder until some test makes one.
  std::filesystem::create_directories(shot.parent_path());
  // A web view that has not painted since it was shown has no snapshot yet; a slow build
  // (the sanitizers') takes a while longer to get there.
  auto snap = app.request(Json{{"op", "snapshot"}, {"label", label}, {"path", shot.string()}});
  for (int i = 0; i < 50 && !snap.ok; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    snap = app.request(Json{{"op", "snapshot"}, {"label", label}, {"path", shot.string()}});
  }
  if (!box.ok || !snap.ok) {
    ADD_FAILURE() << "no picture of " << label << ": " << (box.ok ? snap.value.dump() : box.value.dump());
    return {-1, -1, -1};
  }
  auto bytes = core::read_file(shot);
  auto img = core::decode_png(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  if (!img) return {-1, -1, -1};
  const uint8_t* p = img->px(uint32_t(box.value[0].get<double>()), uint32_t(box.value[1].get<double>()));
  return {p[0], p[1], p[2]};
}

bool is_red(const std::array<int, 3>& c) { return c[0] > 180 && c[1] < 80 && c[2] < 80; }
bool is_blue(const std::array<int, 3>& c) { return c[2] > 180 && c[0] < 80 && c[1] < 80; }

}  // namespace

// The takes' players as a person uses them, with a sound server to play into: in the
// main window a take picked from the list, then left a while, plays from its player's own
// Play button at once, and so does the editor's; there the picture follows a click on the
// timeline.
TEST_F(HostGtk, TheTakePlayersPlayAndFollowASeek) {
  testsupport::PulseSession pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  // Made like a take (H.264 without look-ahead, AAC sound, its index at the front): red
  // for 3 s, then blue, grainy as a real picture is.
  auto video = tmp.path() / "OndaraRec 2026-01-01 111111.mp4";
  core::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=320x240:r=30:d=3", "-f", "lavfi",
            "-i", "color=c=blue:s=320x240:r=30:d=3", "-f", "lavfi", "-i", "sine=f=440:d=6", "-filter_complex",
            "[0][1]concat=n=2:v=1,noise=alls=12:allf=t[v]", "-map", "[v]", "-map", "2:a", "-c:v", "libx264",
            "-tune", "zerolatency", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
            "-movflags", "+faststart", video.string()};
  auto made = core::run_capture(o);
  ASSERT_TRUE(made && made->status.success());

  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  app.wait_ready("editor");
  const std::string modules = R"JS(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const html = await (await fetch('/index.html')).text();
    const main = await (await fetch(html.match(/\/assets\/main-[^'"]+\.js/)[0])).text();
    const takes = await import(main.match(/\/assets\/takes-[^'"]+\.js/)[0]);
    const page = await import(main.match(/\/assets\/page-state-[^'"]+\.js/)[0]);
  )JS";
  // Where ELEMENT's box lies on the screen: [left, top, right, bottom].
  const std::string on_screen =
      "const box = async (e) => { const r = e.getBoundingClientRect();"
      "  const p = await window.__ONDARA__.window.getCurrentWindow().outerPosition(); const k = devicePixelRatio;"
      "  return [p.x + r.left * k, p.y + r.top * k, p.x + r.right * k, p.y + r.bottom * k].map(Math.round); };";

  // Main window: the take's row picked from the list, then the player's own Play button.
  auto player = app.eval("main", modules + on_screen +
                                     // Once the start-up has settled its own folder.
                                     "for (let i = 0; i < 400 && !page.state.outDir; i++) await sleep(25);"
                                     "page.state.outDir = " + Json(tmp.path().string()).dump() + ";"
                                     "let row = null;"
                                     "for (let i = 0; i < 100 && !row; i++) {"
                                     "  await takes.refreshTakes(); row = document.querySelector('#takes-list .take-item');"
                                     "}"
                                     "row.click();"
                                     "const v = document.getElementById('trim-player');"
                                     "for (let i = 0; i < 400 && v.readyState < 1; i++) await sleep(25);"
                                     "v.scrollIntoView({block: 'center'}); await sleep(300);"
                                     "return {ready: v.readyState, box: await box(v)};");
  ASSERT_TRUE(player.ok) << player.value;
  ASSERT_GE(player.value.at("ready").get<int>(), 1) << "the take's player never loaded its video";
  const Json& pb = player.value.at("box");
  // The editor gets the take as the main page hands it over, and loads it.
  const Json session = {{"path", video.string()}, {"name", video.filename().string()}, {"inMs", nullptr},
                        {"outMs", nullptr}, {"zooms", Json::array()}, {"holos", Json::array()},
                        {"startOffsetMs", 0}, {"monitorW", 0}, {"monitorH", 0}, {"samples", Json::array()}};
  ASSERT_TRUE(app.eval("main", "await window.__ONDARA__.event.emit('editor-open', " + session.dump() +
                                   "); return true;").ok);
  // A person looks before pressing Play. WebKitGTK's player with sound once held still
  // after Play for as long as it had sat loaded, so a Play that moves within half of
  // that is one that plays at once, however busy the machine.
  constexpr int kSatMs = 16000;
  std::this_thread::sleep_for(std::chrono::milliseconds(kSatMs));
  const auto moves_past = [&](double t) {
    return "const until = Date.now() + " + std::to_string(kSatMs / 2) + ";"
           "while ((v.seeking || v.currentTime < " + std::to_string(t) + ") && Date.now() < until)"
           "  await new Promise((r) => setTimeout(r, 25));";
  };
  // Before the first play the controls show one big Play button, in the player's middle.
  pulse.start_listening("ondara_sys");
  click_at((pb[0].get<int>() + pb[2].get<int>()) / 2, (pb[1].get<int>() + pb[3].get<int>()) / 2);
  auto played = app.eval("main", "const v = document.getElementById('trim-player');" + moves_past(1) +
                                     "const got = [v.paused, v.currentTime]; v.pause(); return got;");
  ASSERT_TRUE(played.ok) << played.value;
  EXPECT_EQ(played.value.at(0), false) << "the Play button did not play";
  EXPECT_GE(played.value.at(1).get<double>(), 1.0) << "the first Play did not move at once";
  // The take's sine peaks at 1/8; a player that moves by going silent has not played.
  EXPECT_GT(pulse.heard_peak(), 0.06f) << "the first Play was not heard";

  // Editor: shown as the main page shows it, played from its own Play button; once paused,
  // each click on the timeline shows the picture at its time.
  ASSERT_TRUE(app.eval("main", "await new window.__ONDARA__.window.Window('editor').show(); return true;").ok);
  auto lane = app.eval("editor", on_screen +
                                     "const v = document.getElementById('player');"
                                     "for (let i = 0; i < 400 && !(v.duration > 0); i++)"
                                     "  await new Promise((r) => setTimeout(r, 25));"
                                     "return [...await box(document.getElementById('track')),"
                                     "        ...await box(document.getElementById('play-btn'))];");
  ASSERT_TRUE(lane.ok) << lane.value;
  click_at((lane.value[4].get<int>() + lane.value[6].get<int>()) / 2,
           (lane.value[5].get<int>() + lane.value[7].get<int>()) / 2);
  const std::string in_editor = "const v = document.getElementById('player');";
  auto edited = app.eval("editor", in_editor + moves_past(1) + "return v.currentTime;");
  ASSERT_TRUE(edited.ok) << edited.value;
  EXPECT_GE(edited.value.get<double>(), 1.0) << "the editor's Play did not move at once";
  const int left = lane.value[0].get<int>(), right = lane.value[2].get<int>();
  const int mid_y = (lane.value[1].get<int>() + lane.value[3].get<int>()) / 2;
  const auto seek_shot = std::filesystem::path(ONDARA_ITEST_SHOTS) / "editor-seek.png";
  // While it plays, a click on the timeline takes the picture there, and it plays on
  // from there (the held player showed the picture but stood still).
  click_at(left + int(4.5 / 6.0 * (right - left)), mid_y);
  auto moved_on = app.eval("editor", in_editor + moves_past(4.8) + "return v.currentTime;");
  ASSERT_TRUE(moved_on.ok) << moved_on.value;
  EXPECT_GE(moved_on.value.get<double>(), 4.8) << "the editor did not play on from a click on its timeline";
  auto playing_at = painted_colour(app, "editor", "#player", seek_shot);
  EXPECT_TRUE(is_blue(playing_at)) << playing_at[0] << "," << playing_at[1] << "," << playing_at[2];
  ASSERT_TRUE(app.eval("editor", in_editor + "v.pause(); return true;").ok);
  for (double at : {4.5, 1.0, 5.0}) {
    click_at(left + int(at / 6.0 * (right - left)), mid_y);
    auto seeked = app.eval("editor", in_editor +
                           "for (let i = 0; i < 400 && (v.seeking || Math.abs(v.currentTime - " + std::to_string(at) +
                               ") > 0.3); i++) await new Promise((r) => setTimeout(r, 25));"
                           "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                           "return v.currentTime;");
    ASSERT_TRUE(seeked.ok) << seeked.value;
    EXPECT_NEAR(seeked.value.get<double>(), at, 0.3);
    auto colour = painted_colour(app, "editor", "#player", seek_shot);
    EXPECT_TRUE(at < 3 ? is_red(colour) : is_blue(colour))
        << "at " << at << ": " << colour[0] << "," << colour[1] << "," << colour[2];
  }
}

// A take played in the main window right after it was recorded, as a person does it:
// the microphone metered and recorded, the take saved, "Exportar depois" on the Cursor
// sheet, a look at the stage, then the player's own Play button. What it plays must be
// heard, take after take: WebKitGTK's shared sound mixer, once it has served a take,
// played the next one silently when its player had sat loaded a few seconds before Play.
TEST_F(HostGtk, AFreshTakeIsHeardWhenPlayedRightAfterItsRecording) {
  testsupport::PulseSession pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  AppProcess app(tmp.path() / "run", {}, {{"HOME", (tmp.path() / "home").string()}});
  app.wait_ready("main");
  const std::string modules = R"JS(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const html = await (await fetch('/index.html')).text();
    const main = await (await fetch(html.match(/\/assets\/main-[^'"]+\.js/)[0])).text();
    const page = await import(main.match(/\/assets\/page-state-[^'"]+\.js/)[0]);
    const flow = await import(main.match(/\/assets\/record-flow-[^'"]+\.js/)[0]);
  )JS";
  const std::string out = (tmp.path() / "takes").string();
  std::filesystem::create_directories(out);
  pulse.play_tone("ondara_mic", 0.4, 300);
  auto metering = app.eval("main", modules +
                                       "for (let i = 0; i < 400 && !page.state.outDir; i++) await sleep(25);"
                                       "page.state.outDir = " + Json(out).dump() + ";"
                                       "document.querySelector(\"#audio-mode [data-audio='mic']\").click();"
                                       "await sleep(1500); return true;");
  ASSERT_TRUE(metering.ok) << metering.value;
  const std::string on_screen =
      "const box = async (e) => { const r = e.getBoundingClientRect();"
      "  const p = await window.__ONDARA__.window.getCurrentWindow().outerPosition(); const k = devicePixelRatio;"
      "  return [p.x + r.left * k, p.y + r.top * k, p.x + r.right * k, p.y + r.bottom * k].map(Math.round); };";
  for (int take = 1; take <= 2; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    auto started = app.eval("main", modules +
                                        "flow.beginRecording(null, null);"
                                        "for (let i = 0; i < 1200 && !page.state.recording; i++) await sleep(25);"
                                        "return page.state.recording;");
    ASSERT_TRUE(started.ok && started.value == Json(true)) << started.value << app.stderr_text();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    auto saved = app.eval("main", modules +
                                      "flow.endRecording();"
                                      "const st = document.getElementById('status');"
                                      "for (let i = 0; i < 2400 && !st.textContent.startsWith('Salvo: '); i++) await sleep(25);"
                                      "const sheet = document.getElementById('view-cursor');"
                                      "for (let i = 0; i < 400 && !sheet.classList.contains('open'); i++) await sleep(25);"
                                      "await sleep(600);"
                                      "sheet.querySelector('[data-sheet-close]').click();"
                                      "return st.textContent;");
    ASSERT_TRUE(saved.ok) << saved.value;
    ASSERT_TRUE(saved.value.get<std::string>().starts_with("Salvo")) << saved.value << app.stderr_text();
    auto player = app.eval("main", on_screen +
                                       "const v = document.getElementById('trim-player');"
                                       "for (let i = 0; i < 400 && v.readyState < 1; i++) await new Promise((r) => setTimeout(r, 25));"
                                       "v.scrollIntoView({block: 'center'}); await new Promise((r) => setTimeout(r, 300));"
                                       "return {ready: v.readyState, box: await box(v)};");
    ASSERT_TRUE(player.ok) << player.value;
    ASSERT_GE(player.value.at("ready").get<int>(), 1) << "the fresh take's player never loaded its video";
    const Json& pb = player.value.at("box");
    // A person looks at the stage before pressing Play: ten seconds or more silenced
    // the second take in every run, two seconds never did.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    pulse.start_listening("ondara_sys");
    // The microphone's tone goes on, into its own sink: the speaker hears only the player.
    click_at((pb[0].get<int>() + pb[2].get<int>()) / 2, (pb[1].get<int>() + pb[3].get<int>()) / 2);
    // The whole take, however long a loaded machine takes to play it: there its sound may
    // begin a second or two into the take (the capture of sound starts late when the sound
    // server is starved), and the first seconds alone could be silence.
    auto played = app.eval("main", "const v = document.getElementById('trim-player');"
                                   "const until = Date.now() + 45000;"
                                   "let playing = false;"
                                   "while (!v.ended && Date.now() < until) {"
                                   "  playing = playing || !v.paused;"
                                   "  await new Promise((r) => setTimeout(r, 25)); }"
                                   "return [playing, v.currentTime, v.duration, v.paused];");
    ASSERT_TRUE(played.ok) << played.value;
    EXPECT_EQ(played.value.at(0), true) << "the Play button did not play";
    EXPECT_GE(played.value.at(1).get<double>(), played.value.at(2).get<double>() - 0.1) << played.value;
    const float heard = pulse.heard_peak();
    std::printf("peak heard while fresh take %d played: %.3f\n", take, heard);
    EXPECT_GT(heard, 0.1f) << "the fresh take was not heard";
  }
}

TEST_F(HostGtk, SairEndsWithStatusZero) {
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  ASSERT_TRUE(app.request(Json{{"op", "tray"}, {"item", "quit"}}).ok);
  auto s = app.wait_exit();
  EXPECT_EQ(s.code, 0) << app.stderr_text();
}

TEST_F(HostGtk, AFailingSetupEndsWithStatus101AndItsMessage) {
  AppProcess app(tmp.path() / "run", {"--fail-setup"});
  auto s = app.wait_exit();
  EXPECT_EQ(s.code, 101);
  std::string err = app.stderr_text();
  EXPECT_NE(err.find("Failed to setup app: falha forçada\n"), std::string::npos) << err;
}

TEST_F(HostGtk, Screenshot) {
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  // Painted once the page has run its script.
  app.eval("main", "await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 300))); return true;");
  auto shot = std::filesystem::path(ONDARA_ITEST_SHOTS) / "main-window.png";
  std::filesystem::create_directories(shot.parent_path());
  auto r = app.request(Json{{"op", "screenshot"}, {"path", shot.string()}});
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST_F(HostGtk, AGlobalShortcutReachesThePageThatRegisteredIt) {
  AppProcess app(tmp.path() / "run", {"--bandeja"});
  app.wait_ready("main");
  app.wait_ready("editor");
  auto reg = app.eval("main",
                      "window.__keys = [];"
                      "window.__two = new Promise((done) => { window.__gotTwo = done; });"
                      "await window.__ONDARA__.globalShortcut.register('CommandOrControl+Alt+K', (e) => {"
                      "  window.__keys.push(e.shortcut + ' ' + e.state);"
                      "  if (window.__keys.length === 2) window.__gotTwo();"
                      "});"
                      "return true;");
  ASSERT_TRUE(reg.ok) << reg.value;
  // A second owner of the same keys is refused.
  EXPECT_NE(call_outcome(app, "editor", "window.__ONDARA__.globalShortcut.register('Ctrl+Alt+K', () => {})")
                .find("already registered"),
            std::string::npos);
  // The key goes to the root window's grab, not to any focused window of ours. It is held
  // past the keyboard's repeat delay: one press is one "Pressed", however long it lasts.
  core::SpawnOptions key;
  key.program = "xdotool";
  key.args = {"keydown", "ctrl+alt+k", "sleep", "1.5", "keyup", "k", "sleep", "0.2", "keyup", "ctrl+alt"};
  auto pressed = core::run_capture(key);
  ASSERT_TRUE(pressed && pressed->status.success());
  // (A hidden page's timers are slowed down: wait for the handler, not for a clock.)
  auto got = app.eval("main", "await window.__two; await new Promise((r) => setTimeout(r, 300)); return window.__keys;");
  EXPECT_EQ(got.value, Json::parse(R"(["CommandOrControl+Alt+K Pressed","CommandOrControl+Alt+K Released"])"));
  // Unregistered, the keys are free again: another page may take them.
  ASSERT_TRUE(app.eval("main", "await window.__ONDARA__.globalShortcut.unregister('CommandOrControl+Alt+K');"
                               "return true;")
                  .ok);
  EXPECT_EQ(call_outcome(app, "editor", "window.__ONDARA__.globalShortcut.register('Ctrl+Alt+K', () => {})"),
            "resolved: undefined");
}

TEST_F(HostGtk, ThePageApiModulesAndTheWindowOperations) {
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  app.wait_ready("rec-timer");
  // The modules the pages import, found by their hashed names in the built pages.
  auto mods = app.eval("main",
                       "const html = await (await fetch('/index.html')).text();"
                       "const main = await (await fetch(html.match(/\\/assets\\/main-[^'\"]+\\.js/)[0])).text();"
                       "const setup = await (await fetch(main.match(/\\/assets\\/setup-[^'\"]+\\.js/)[0])).text();"
                       "const w = await import(setup.match(/\\/assets\\/window-[^'\"]+\\.js/)[0]);"
                       "const ev = await import(main.match(/\\/assets\\/event-[^'\"]+\\.js/)[0]);"
                       "const all = (await w.getAllWindows()).map((x) => x.label);"
                       "const editor = await w.Window.getByLabel('editor');"
                       "const none = await w.Window.getByLabel('nada');"
                       "const refused = await ev.invoke('dir_gravavel', {dir: ' '}).catch((e) => e);"
                       "const foreign = await editor.onMoved(() => {}).catch((e) => 'refused');"
                       "return [w.getCurrentWindow().label, all.length, editor.label, none, refused, foreign];");
  ASSERT_TRUE(mods.ok) << mods.value;
  EXPECT_EQ(mods.value, Json::parse(R"(["main", 7, "editor", null, "Nenhuma pasta escolhida.", "refused"])"));

  ASSERT_TRUE(app.eval("rec-timer",
                       "window.__moves = [];"
                       "window.__moved = new Promise((done) => { window.__movedTo = done; });"
                       "await window.__ONDARA__.window.getCurrentWindow().onMoved((e) => {"
                       "  window.__moves.push([e.payload.x, e.payload.y]);"
                       "  if (e.payload.x === 300 && e.payload.y === 200) window.__movedTo();"
                       "});"
                       "return true;")
                  .ok);
  auto placed = app.eval(
      "main",
      "const W = window.__ONDARA__.window; const t = new W.Window('rec-timer');"
      "await t.show(); await t.setAlwaysOnTop(true); await t.setIgnoreCursorEvents(true);"
      "await t.setPosition(new W.PhysicalPosition(300, 200)); await t.setSize(new W.PhysicalSize(200, 60));"
      "let p, s;"
      "for (let i = 0; i < 200; i++) {"
      "  p = await t.outerPosition(); s = await t.outerSize();"
      "  if (p.x === 300 && p.y === 200 && s.width === 200 && s.height === 60) break;"
      "  await new Promise((r) => setTimeout(r, 25));"
      "}"
      "return [p.x, p.y, s.width, s.height, await t.scaleFactor(), await t.isVisible()];");
  ASSERT_TRUE(placed.ok) << placed.value;
  EXPECT_EQ(placed.value, Json::parse("[300, 200, 200, 60, 1, true]"));
  auto moved = app.eval("rec-timer", "await window.__moved; return window.__moves.at(-1);");
  EXPECT_EQ(moved.value, Json::parse("[300, 200]"));
  EXPECT_EQ(call_outcome(app, "main", "new window.__ONDARA__.window.Window('rec-timer').hide()"), "resolved: null");
  EXPECT_EQ(visible_windows(app), std::set<std::string>{"main"});
}

TEST_F(HostGtk, TheFileDialogAnswersThePathOrNull) {
  auto chosen = tmp.path() / "gravacoes";
  std::filesystem::create_directories(chosen);
  AppProcess app(tmp.path() / "run", {});
  app.wait_ready("main");
  auto ask = [&](const Json& choose) {
    app.eval("main",
             "window.__answer = window.__ONDARA__.dialog.open({directory: true, title: 'Pasta das gravações'});"
             "return true;");
    // The dialog is open while the page waits; the test answers it as a person would.
    Reply shown;
    for (int i = 0; i < 200; ++i) {
      shown = app.request(Json{{"op", "dialog"}, {"choose", choose}});
      if (shown.ok) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(shown.value, "Pasta das gravações");
    return app.eval("main", "return await window.__answer;").value;
  };
  EXPECT_EQ(ask(nullptr), Json(nullptr));
  EXPECT_EQ(ask(chosen.string()), Json(chosen.string()));
}

TEST_F(HostGtk, TheSettingsOfThePagesOutliveTheProgram) {
  {
    AppProcess app(tmp.path() / "run", {});
    app.wait_ready("main");
    ASSERT_TRUE(app.eval("main", "localStorage.setItem('ondararec.pasta', '/videos'); return true;").ok);
    ASSERT_TRUE(app.request(Json{{"op", "tray"}, {"item", "quit"}}).ok);
    EXPECT_EQ(app.wait_exit().code, 0);
  }
  AppProcess again(tmp.path() / "run", {});
  again.wait_ready("editor");
  EXPECT_EQ(again.eval("editor", "return localStorage.getItem('ondararec.pasta');").value, "/videos")
      << again.stderr_text();
}

namespace {

// Moves the X pointer to (x, y) on the screen and clicks the left button there.
void click_at(int x, int y) {
  core::SpawnOptions o;
  o.program = "xdotool";
  o.args = {"mousemove", std::to_string(x), std::to_string(y), "click", "1"};
  auto r = core::run_capture(o);
  ASSERT_TRUE(r && r->status.success());
}

void press_key(const std::string& key) {
  core::SpawnOptions o;
  o.program = "xdotool";
  o.args = {"key", key};
  auto r = core::run_capture(o);
  ASSERT_TRUE(r && r->status.success());
}

// JS: waits (at most 20 s) until EXPR is true; gives its final value.
std::string wait_for(const std::string& expr) {
  // By the clock, not by a count of timer rounds: a page that is not in front may have
  // its timers slowed to one a second, which would outlast the answer's own wait.
  return "const until = Date.now() + 20000;"
         "while (!(" + expr + ") && Date.now() < until) await new Promise((r) => setTimeout(r, 25));"
         "return " + expr + ";";
}

// JS for the main page: places window LABEL at (x, y) sized w x h in physical pixels,
// shows it and gives [x, y, w, h] as the window reads back once it is there.
std::string place(const std::string& label, int x, int y, int w, int h, const std::string& more = "") {
  const std::string want = "[" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                           std::to_string(h) + "]";
  return "const W = window.__ONDARA__.window; const t = new W.Window('" + label + "');"
         "await t.setPosition(new W.PhysicalPosition(" + std::to_string(x) + ", " + std::to_string(y) + "));"
         "await t.setSize(new W.PhysicalSize(" + std::to_string(w) + ", " + std::to_string(h) + "));"
         "await t.show();" + more +
         "let got;"
         "for (let i = 0; i < 200; i++) {"
         "  const p = await t.outerPosition(), s = await t.outerSize();"
         "  got = [p.x, p.y, s.width, s.height];"
         "  if (JSON.stringify(got) === '" + want + "') break;"
         "  await new Promise((r) => setTimeout(r, 25));"
         "}"
         "return got;";
}

}  // namespace

TEST_F(HostGtk, AuxiliaryWindowsCoverTheirAreaTakeTheFocusStayOnTopAndLetClicksThrough) {
  AppProcess app(tmp.path() / "run", {});
  for (const char* l : {"main", "chooser", "rec-border", "rec-timer"}) app.wait_ready(l);
  const std::string log_input =
      "window.__focus = []; window.__keys = []; window.__clicks = 0;"
      "document.addEventListener('keydown', (e) => window.__keys.push(e.key));"
      "document.addEventListener('mousedown', () => window.__clicks++);"
      "if (window.__ONDARA__.window.getCurrentWindow().label === 'chooser')"
      "  await window.__ONDARA__.window.getCurrentWindow().onFocusChanged((e) => window.__focus.push(e.payload));"
      "return true;";
  for (const char* l : {"main", "chooser", "rec-border"}) ASSERT_TRUE(app.eval(l, log_input).ok) << l;

  // The chooser over a monitor-sized area, focused at once after its first show: the
  // keys go to its page.
  auto chooser = app.eval("main", place("chooser", 100, 50, 640, 360, "await t.setFocus();"));
  EXPECT_EQ(chooser.value, Json::parse("[100, 50, 640, 360]"));
  EXPECT_EQ(app.eval("chooser", wait_for("window.__focus.includes(true)")).value, true);
  press_key("j");
  EXPECT_EQ(app.eval("chooser", wait_for("window.__keys.length > 0")).value, true);
  EXPECT_EQ(app.eval("chooser", "return window.__keys;").value, Json::parse(R"(["j"])"));
  // The pointer lies inside it: taking the focus from the pointer's window to the
  // window itself is no loss the page hears of.
  EXPECT_EQ(app.eval("chooser", "return window.__focus;").value, Json::parse("[true]"));
  // Focusing another window takes the focus away from it, as a click elsewhere would.
  ASSERT_TRUE(app.eval("main", "await new window.__ONDARA__.window.Window('main').setFocus(); return true;").ok);
  EXPECT_EQ(app.eval("chooser", wait_for("window.__focus.at(-1) === false")).value, true);
  ASSERT_TRUE(app.eval("main", "await new window.__ONDARA__.window.Window('chooser').hide(); return true;").ok);

  // The border over the main window lets the clicks through to it ...
  auto main_at = app.eval("main", "const p = await window.__ONDARA__.window.getCurrentWindow().outerPosition();"
                                  "return [p.x, p.y];");
  ASSERT_TRUE(main_at.ok) << main_at.value;
  const int mx = main_at.value[0].get<int>(), my = main_at.value[1].get<int>();
  auto border = app.eval("main", place("rec-border", mx + 100, my + 80, 400, 300,
                                       "await t.setIgnoreCursorEvents(true);"));
  EXPECT_EQ(border.value, Json::array({mx + 100, my + 80, 400, 300}));
  click_at(mx + 300, my + 230);
  EXPECT_EQ(app.eval("main", wait_for("window.__clicks === 1")).value, true);
  EXPECT_EQ(app.eval("rec-border", "return window.__clicks;").value, 0);
  // ... and, taking clicks again, stays above the main window even when that one is
  // brought forward and focused.
  ASSERT_TRUE(app.eval("main", "await new window.__ONDARA__.window.Window('rec-border').setIgnoreCursorEvents(false);"
                               "await new window.__ONDARA__.window.Window('main').setFocus(); return true;")
                  .ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  click_at(mx + 300, my + 230);
  EXPECT_EQ(app.eval("rec-border", wait_for("window.__clicks === 1")).value, true);
  EXPECT_EQ(app.eval("main", "return window.__clicks;").value, 1);

  // A window moved while hidden appears where it was put, also after a hide. (The overlay,
  // whose page never sizes or moves its own window as the timer's does to fit its text.)
  EXPECT_EQ(app.eval("main", place("overlay", 900, 40, 200, 60)).value, Json::parse("[900, 40, 200, 60]"));
  ASSERT_TRUE(app.eval("main", "await new window.__ONDARA__.window.Window('overlay').hide(); return true;").ok);
  EXPECT_EQ(app.eval("main", place("overlay", 500, 600, 180, 60)).value, Json::parse("[500, 600, 180, 60]"));
}

// Every window the program opens, saved into the build folder's screenshots for a
// reviewer: the pages as their web views paint them, the transparent windows as they
// lie over the screen.
TEST_F(HostGtk, ScreenshotsOfEveryWindow) {
  AppProcess app(tmp.path() / "run", {});
  for (const auto& l : kLabels) app.wait_ready(l);
  const auto dir = std::filesystem::path(ONDARA_ITEST_SHOTS);
  std::filesystem::create_directories(dir);
  const std::string settle = "await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 400)));";
  auto save = [&](const std::string& label, const std::string& name, bool whole_screen) {
    ASSERT_TRUE(app.eval(label, settle + "return true;").ok) << name;
    const auto path = dir / (name + ".png");
    auto r = whole_screen ? app.request(Json{{"op", "screenshot"}, {"path", path.string()}})
                          : app.request(Json{{"op", "snapshot"}, {"label", label}, {"path", path.string()}});
    EXPECT_TRUE(r.ok) << name << ": " << r.value;
    EXPECT_TRUE(std::filesystem::exists(path)) << name;
  };
  save("main", "window-main", false);
  for (const char* sheet : {"cursor", "atalhos"}) {
    ASSERT_TRUE(app.eval("main", std::string("document.querySelector('[data-sheet=\"") + sheet + "\"]').click();" +
                                     wait_for(std::string("document.getElementById('view-") + sheet +
                                              "').getAttribute('aria-hidden') === 'false'"))
                    .ok);
    save("main", std::string("window-main-") + sheet, false);
    ASSERT_TRUE(app.eval("main", "document.querySelector('#view-" + std::string(sheet) +
                                     " [data-sheet-close]').click(); return true;")
                    .ok);
  }
  const struct {
    const char* label;
    int x, y, w, h;
  } aux[] = {{"chooser", 0, 0, 1280, 800},   {"region-picker", 0, 0, 1280, 800}, {"rec-timer", 40, 40, 168, 52},
             {"rec-border", 100, 80, 640, 400}, {"overlay", 900, 40, 200, 60}};
  for (const auto& a : aux) {
    EXPECT_EQ(app.eval("main", place(a.label, a.x, a.y, a.w, a.h)).value, Json::array({a.x, a.y, a.w, a.h})) << a.label;
    save(a.label, std::string("window-") + a.label, true);
    ASSERT_TRUE(app.eval("main", std::string("await new window.__ONDARA__.window.Window('") + a.label +
                                     "').hide(); return true;")
                    .ok);
  }
  // The timer of a window take, with the window's title beside its buttons.
  EXPECT_EQ(app.eval("main", place("rec-timer", 40, 40, 168, 52)).value, Json::parse("[40, 40, 168, 52]"));
  ASSERT_TRUE(app.eval("main", "const ev = window.__ONDARA__.event; await ev.emit('rec-start');"
                               "await ev.emit('rec-alvo', 'Planilha de orçamento — Calc'); return true;")
                  .ok);
  ASSERT_EQ(app.eval("rec-timer", wait_for("document.getElementById('tag').textContent !== '' && innerWidth >= "
                                           "Math.ceil(document.getElementById('pill').getBoundingClientRect().width) + 12"))
                .value,
            true);
  save("rec-timer", "window-rec-timer-titulo", true);
  ASSERT_TRUE(app.eval("main", "await window.__ONDARA__.event.emit('rec-stop');"
                               "await new window.__ONDARA__.window.Window('rec-timer').hide(); return true;")
                  .ok);
  ASSERT_TRUE(app.eval("main", "await new window.__ONDARA__.window.Window('editor').show(); return true;").ok);
  save("editor", "window-editor", false);
}

namespace {

// A window manager on the test's display for as long as it lives: it maps the windows
// itself, with the geometry they have when they ask, as on a desktop.
class WindowManager : public testsupport::DesktopProgram {
 public:
  WindowManager()
      : DesktopProgram("openbox", {"--sm-disable"}, [] {
          core::SpawnOptions q;
          q.program = "xprop";
          q.args = {"-root", "_NET_SUPPORTING_WM_CHECK"};
          auto r = core::run_capture(q);
          return r && r->status.success() && r->out.find("window id") != std::string::npos;
        }) {}
};

}  // namespace

// The record button's chooser as a person meets it on a desktop with a window manager:
// its first frame on the screen already covers the whole monitor, and its keys work on
// the cards.
TEST_F(HostGtk, TheChooserFirstShowsOverItsMonitorAndAnswersItsKeys) {
  WindowManager wm;
  ASSERT_EQ(wm.error(), "");
  AppProcess app(tmp.path() / "run", {});
  for (const char* l : {"main", "chooser"}) app.wait_ready(l);
  // The record button reads the monitors first.
  ASSERT_EQ(app.eval("main", wait_for("!document.getElementById('record-btn').disabled")).value, true);
  ASSERT_TRUE(app.eval("main", "document.getElementById('record-btn').click(); return true;").ok);
  Json mapped, frame;
  for (int i = 0; i < 400 && frame.is_null(); ++i) {
    frame = app.request(Json{{"op", "first-frame"}, {"label", "chooser"}}).value;
    if (frame.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(frame.is_null()) << "the chooser was never drawn";
  EXPECT_EQ(Json::array({frame.at("x"), frame.at("y"), frame.at("w"), frame.at("h")}),
            Json::parse("[0, 0, 1280, 800]"))
      << frame.dump();
  // Mapped at that size: not first shown at its old size until its page caught up.
  mapped = app.request(Json{{"op", "first-map"}, {"label", "chooser"}}).value;
  EXPECT_EQ(mapped, Json::parse(R"({"w": 1280, "h": 800})"));

  // The key of "Janela", pressed as soon as the cards show, opens the window picker.
  ASSERT_EQ(app.eval("chooser", wait_for("document.hasFocus()")).value, true);
  press_key("j");
  EXPECT_EQ(app.eval("chooser", wait_for("!document.getElementById('picker').classList.contains('hidden')")).value,
            true);
  EXPECT_EQ(app.eval("chooser", "return document.activeElement.id;").value, "busca");

  // An answer by key hides the window while its key is down; the first key of the next
  // showing still reaches the page.
  const std::string picker_open = "!document.getElementById('picker').classList.contains('hidden')";
  press_key("Escape");  // back to the cards
  ASSERT_EQ(app.eval("chooser", wait_for("!(" + picker_open + ")")).value, true);
  struct Answer {
    const char* key;
    std::set<std::string> then_visible;
  };
  for (const Answer& a : {Answer{"Escape", {"main"}}, Answer{"r", {"region-picker"}}}) {
    press_key(a.key);
    ASSERT_EQ(visible_windows(app, a.then_visible), a.then_visible) << a.key;
    if (a.then_visible.count("region-picker")) {
      // Its key goes where the focus is: to the picker once the window manager gave it.
      ASSERT_EQ(app.eval("region-picker", wait_for("document.hasFocus()")).value, true);
      press_key("Escape");  // the region picker's own cancel
      ASSERT_EQ(visible_windows(app), std::set<std::string>{"main"});
    }
    ASSERT_TRUE(app.eval("main", "document.getElementById('record-btn').click(); return true;").ok);
    ASSERT_EQ(app.eval("chooser", wait_for("document.hasFocus()")).value, true) << a.key;
    press_key("j");
    EXPECT_EQ(app.eval("chooser", wait_for(picker_open)).value, true) << "j after " << a.key;
    press_key("Escape");  // back to the cards
    ASSERT_EQ(app.eval("chooser", wait_for("!(" + picker_open + ")")).value, true);
  }
}

// The chooser's window list at its first showing, as at every later one: the page as
// large as the monitor, every card inside it, and the thumbnails in.
TEST_F(HostGtk, TheChoosersFirstWindowListIsDrawnWholeWithItsThumbnails) {
  WindowManager wm;
  ASSERT_EQ(wm.error(), "");
  testsupport::XTestClient x;
  const char* colours[] = {"d04040", "40d040", "4040d0", "d0d040", "40d0d0"};
  for (int i = 0; i < 5; ++i)
    x.open(60 + 90 * i, 60 + 40 * i, 420, 300, colours[i], "Cartao", "Janela de teste " + std::to_string(i + 1));
  AppProcess app(tmp.path() / "run", {});
  for (const char* l : {"main", "chooser"}) app.wait_ready(l);
  ASSERT_EQ(app.eval("main", wait_for("!document.getElementById('record-btn').disabled")).value, true);
  ASSERT_TRUE(app.eval("main", "document.getElementById('record-btn').click(); return true;").ok);
  ASSERT_EQ(app.eval("chooser", wait_for("document.hasFocus()")).value, true);
  press_key("j");
  ASSERT_EQ(app.eval("chooser", wait_for("document.querySelectorAll('.jan img.foto').length >= 5")).value, true);
  auto look = app.eval("chooser",
                       "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                       "const cards = [...document.querySelectorAll('.jan')].map((c) => c.getBoundingClientRect());"
                       "return [innerWidth, innerHeight, cards.length,"
                       "  cards.every((r) => r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight)];");
  ASSERT_TRUE(look.ok) << look.value;
  EXPECT_EQ(look.value, Json::parse("[1280, 800, 5, true]"));
  ASSERT_TRUE(app.eval("chooser", "await new Promise((r) => setTimeout(r, 400)); return true;").ok);
  const auto shot = std::filesystem::path(ONDARA_ITEST_SHOTS) / "window-chooser-janelas.png";
  std::filesystem::create_directories(shot.parent_path());
  EXPECT_TRUE(app.request(Json{{"op", "screenshot"}, {"path", shot.string()}}).ok);
}

// The Atalhos sheet waiting for keys, on a real X server: the record shortcut's own keys
// reach the sheet, which refuses them, instead of opening the chooser; afterwards the
// shortcut works again.
TEST_F(HostGtk, TheShortcutSheetSeesTheKeysOfAGlobalShortcut) {
  WindowManager wm;
  ASSERT_EQ(wm.error(), "");
  AppProcess app(tmp.path() / "run", {});
  for (const char* l : {"main", "chooser"}) app.wait_ready(l);
  ASSERT_EQ(app.eval("main", wait_for("!document.body.classList.contains('iniciando')")).value, true);
  ASSERT_TRUE(app.eval("main", "await window.__ONDARA__.window.getCurrentWindow().setFocus();"
                               "document.querySelector('[data-sheet=\"atalhos\"]').click();"
                               "document.getElementById('hk-zoom').click(); return true;")
                  .ok);
  ASSERT_EQ(app.eval("main", wait_for("document.hasFocus()")).value, true);
  // Let go: another page may take the keys meanwhile (and gives them back).
  const std::string takes_keys =
      "const g = window.__ONDARA__.globalShortcut;"
      "for (let i = 0; i < 400; i++) {"
      "  try { await g.register('Ctrl+Alt+R', () => {}); await g.unregister('Ctrl+Alt+R'); return true; }"
      "  catch { await new Promise((r) => setTimeout(r, 25)); }"
      "}"
      "return false;";
  EXPECT_EQ(app.eval("editor", takes_keys).value, true);
  press_key("ctrl+alt+r");
  EXPECT_EQ(app.eval("main", wait_for("document.getElementById('status').textContent.includes('já está em uso')")).value,
            true);
  EXPECT_EQ(app.eval("main", "return document.getElementById('status').textContent;").value,
            "Ctrl+Alt+R já está em uso pelo atalho de gravar.");
  EXPECT_EQ(visible_windows(app), std::set<std::string>{"main"});
  // Given back (a moment later): the same keys open the chooser.
  std::set<std::string> shown;
  for (int i = 0; i < 20 && shown.count("chooser") == 0; ++i) {
    press_key("ctrl+alt+r");
    shown = visible_windows(app, {"main", "chooser"});
  }
  EXPECT_EQ(shown, (std::set<std::string>{"main", "chooser"}));
}
