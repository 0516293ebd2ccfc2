// Memory after use: the program driven through its pages for a fixed time in a loop of
// what a person does (record the screen with the microphone, play the take, open it in the
// editor with a zoom, export it, delete it, then leave the record screen idle with its live
// preview), under a private Xvfb and PulseAudio. Prints the memory of the program and of its
// web processes after the start has settled, after each round and at the end.
//   session_bench [minutes, 15 unless given]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "../tests/integration/host/app_process.h"
#include "../tests/support/pulse_session.h"
#include "core/json.h"
#include "proc_figures.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using core::json::Json;

const char* const kModules = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (f, ms) => { const end = Date.now() + ms; while (!f() && Date.now() < end) await sleep(50); return f(); };
  // A promise that may never settle (a play() whose playback does not start) is waited for a while only.
  const within = (p, ms) => Promise.race([p, sleep(ms)]);
  const html = await (await fetch('/index.html')).text();
  const main = await (await fetch(html.match(/\/assets\/main-[^'"]+\.js/)[0])).text();
  const page = await import(main.match(/\/assets\/page-state-[^'"]+\.js/)[0]);
  const flow = await import(main.match(/\/assets\/record-flow-[^'"]+\.js/)[0]);
  const $ = (id) => document.getElementById(id);
)JS";

// When the driver hears nothing back: whether the program's main loop and each page still
// answer, what the players are doing, and every thread's stack of the program and its web
// processes (the program is killed once the benchmark ends, so this is the only look).
void look_at_silence(itest::AppProcess& app, const std::string& label, const std::string& what) {
  std::printf("no answer to \"%s\" in %s; looking at the program\n", what.c_str(), label.c_str());
  const auto ask = [&](const std::string& title, const std::function<itest::Reply()>& f) {
    try {
      auto r = f();
      std::printf("  %s: %s %s\n", title.c_str(), r.ok ? "ok" : "failed", core::json::dump(r.value).substr(0, 600).c_str());
    } catch (const std::exception& e) {
      std::printf("  %s: %s\n", title.c_str(), e.what());
    }
    std::fflush(stdout);
  };
  const int pid = int(app.pid());
  const auto tree = bench::process_tree(pid);
  const std::string file = (fs::current_path() / ("build/bench/session-stacks-" + std::to_string(pid) + ".txt")).string();
  for (int p : tree) {
    const std::string cmd = "gdb -p " + std::to_string(p) + " -batch -nx -ex 'info threads' -ex 'thread apply all bt 30' >> " +
                            file + " 2>&1";
    std::system(("echo '=== process " + std::to_string(p) + "' >> " + file).c_str());
    std::system(cmd.c_str());
  }
  std::printf("  stacks of %zu processes in %s\n", tree.size(), file.c_str());
  ask("main loop", [&] { return app.request(Json{{"op", "windows"}}); });
  const std::string media =
      "const m = (v) => v && ({rs: v.readyState, ns: v.networkState, paused: v.paused, t: v.currentTime,"
      " d: v.duration, err: v.error && v.error.code, src: (v.currentSrc || '').slice(-60)});";
  ask("main page", [&] {
    return app.eval("main", media + "const $ = (id) => document.getElementById(id);"
                    "return {status: $('status').textContent, player: m($('trim-player')),"
                    " card: $('video-card').className};");
  });
  ask("editor page", [&] { return app.eval("editor", media + "return {player: m(document.getElementById('player'))};"); });
}

// The page's answer; when none comes, a look at the program before the step fails.
itest::Reply eval_step(itest::AppProcess& app, const std::string& label, const std::string& what,
                       const std::string& script) {
  try {
    return app.eval(label, script);
  } catch (const std::exception& e) {
    if (std::string(e.what()) == "no answer from the program") look_at_silence(app, label, what);
    throw std::runtime_error(what + ": " + e.what());
  }
}

void must(itest::AppProcess& app, const std::string& label, const std::string& what, const std::string& body) {
  const itest::Reply r = eval_step(app, label, what, std::string(kModules) + body);
  if (!r.ok || r.value != Json(true)) {
    // The end of the program's log: what went wrong comes last.
    const std::string log = app.stderr_text();
    throw std::runtime_error(what + ": " + core::json::dump(r.value) + "\n" + log.substr(log.size() - std::min<size_t>(log.size(), 3000)));
  }
}

// Until EXPR is true in the page, asked every half second: one answer may take no longer
// than the driver waits for it, and a loaded machine exports slowly.
void wait_until(itest::AppProcess& app, const std::string& label, const std::string& what, const std::string& expr,
                std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    const itest::Reply r =
        eval_step(app, label, what, "const $ = (id) => document.getElementById(id); return !!(" + expr + ");");
    if (r.ok && r.value == Json(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  throw std::runtime_error("waited in vain for " + what);
}

void print_memory(int pid, const std::string& when) {
  long program = 0, web = 0, other = 0;
  for (const auto& p : bench::memory_by_process(bench::process_tree(pid))) {
    if (p.pid == pid) program += p.rss_kb;
    else if (p.name.starts_with("WebKitWebProces")) web += p.rss_kb;
    else other += p.rss_kb;
  }
  const auto m = bench::memory_of(bench::process_tree(pid));
  std::printf("%-18s RSS program %4ld MB, web %4ld MB, other %4ld MB; all %4ld MB (PSS %4ld MB)\n", when.c_str(),
              program / 1024, web / 1024, other / 1024, m.rss_kb / 1024, m.pss_kb / 1024);
  std::fflush(stdout);
}

// One round of use.
void round_of_use(itest::AppProcess& app) {
  must(app, "main", "record",
       "flow.beginRecording(null, null);"
       "if (!await until(() => page.state.recording, 40000)) return 'not recording';"
       "await sleep(4000); flow.endRecording(); return true;");
  wait_until(app, "main", "the saved take", "$('status').textContent.startsWith('Salvo')", std::chrono::seconds(300));
  must(app, "main", "sheet",
       "const sheet = $('view-cursor');"
       "await until(() => sheet.classList.contains('open'), 5000); await sleep(700);"
       "if (sheet.classList.contains('open')) sheet.querySelector('[data-sheet-close]').click();"
       "return true;");
  must(app, "main", "play",
       "const v = $('trim-player'); await until(() => v.readyState >= 1, 20000);"
       "await within(v.play().catch(() => {}), 15000); await sleep(2500); v.pause(); return true;");
  must(app, "main", "edit", "$('trim-edit').click(); return true;");
  must(app, "editor", "edit",
       "const $e = (id) => document.getElementById(id);"
       "await until(() => $e('player').duration > 0, 30000);"
       "await within($e('player').play().catch(() => {}), 15000); await sleep(1500); $e('player').pause();"
       "$e('zoom-add').click(); await sleep(300);"
       "if (!document.querySelector('#zoomlane .zblock')) return 'no zoom';"
       "$e('export-btn').click(); return true;");
  wait_until(app, "main", "the export", "$('video-card').classList.contains('done')", std::chrono::seconds(600));
  must(app, "main", "delete",
       "await sleep(500);"
       "$('video-delete').click(); await sleep(300);"
       "$('modal-acao').click();"
       "if (!await until(() => $('video-card').classList.contains('hidden'), 20000)) return 'not deleted';"
       "await sleep(6000);"  // the record screen at rest, its live preview refreshed every second
       "return true;");
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 15;
  testsupport::TempTree tmp;
  testsupport::PulseSession pulse;
  if (!pulse.ok()) {
    std::fprintf(stderr, "%s\n", pulse.error().c_str());
    return 1;
  }
  pulse.play_tone("ondara_mic", 0.3, minutes * 60 + 600);
  const fs::path home = tmp.path() / "run";
  const fs::path out = tmp.path() / "takes";
  fs::create_directories(out);
  itest::AppProcess app(home, {}, {{"HOME", (home / "home").string()}});
  app.wait_ready("main");
  app.wait_ready("editor");
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const int pid = int(app.pid());
  must(app, "main", "setup",
       "await until(() => page.state.outDir, 20000);"
       "page.state.outDir = " + Json(out.string()).dump() + ";"
       "document.querySelector(\"#audio-mode [data-audio='mic']\").click(); await sleep(500); return true;");
  print_memory(pid, "settled");
  const auto start = Clock::now();
  int rounds = 0;
  try {
    while (Clock::now() - start < std::chrono::minutes(minutes)) {
      round_of_use(app);
      ++rounds;
      char when[40];
      std::snprintf(when, sizeof when, "round %d %.1fm", rounds,
                    std::chrono::duration<double>(Clock::now() - start).count() / 60);
      print_memory(pid, when);
    }
  } catch (const std::exception& e) {
    std::printf("stopped after %d rounds: %s\n", rounds, e.what());
  }
  const double mins = std::chrono::duration<double>(Clock::now() - start).count() / 60;
  std::printf("\n%d rounds in %.1f minutes\n", rounds, mins);
  print_memory(pid, "end");
  return 0;
}
