// A program that starts a take and is then killed in the middle of it, as a crash would
// end the real one: it prints the capture ffmpeg's process id and waits to be ended.
// Its further arguments: "smooth" records the drawn-cursor kind of take, "audio" both
// sound sources, and "stop" makes it stop the take when a line comes on its input, so
// that it can be killed while the take is being finished.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/json.h"
#include "janelas/monitors.h"
#include "recording/rec_state.h"
#include "support/invoke_harness.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  bool smooth = false, audio = false, stop = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "smooth") smooth = true;
    else if (a == "audio") audio = true;
    else if (a == "stop") stop = true;
    else return 2;
  }
  testsupport::InvokeHarness h;
  h.app().states().manage(std::make_shared<recording::RecState>());
  auto monitors = janelas::list_monitors_dxgi();
  if (monitors.empty()) return 3;
  const auto m = monitors[0].geom;
  core::json::Json args{{"path", argv[1]},
                        {"fps", 30},
                        {"monitor", {{"adapter", m.adapter}, {"output", m.output}, {"x", m.x}, {"y", m.y}, {"w", m.w}, {"h", m.h}}},
                        {"smooth", smooth},
                        // A small region: an encoder kept busy by the machine's other work
                        // must not fall behind what the test measures.
                        {"region", smooth ? core::json::Json{{"x", 0}, {"y", 0}, {"w", 320}, {"h", 240}} : core::json::Json()},
                        {"janela", nullptr},
                        {"audioMic", audio},
                        {"audioSystem", audio}};
  auto a = h.call("start_recording", core::json::dump(args));
  if (!a || !a->ok) {
    std::fprintf(stderr, "start failed: %s\n", a ? a->error().c_str() : "no answer");
    return 4;
  }
  uint32_t pid = 0;
  {
    auto g = h.app().state<recording::RecState>().lock();
    if (**g && (**g)->ffmpeg_child) pid = (**g)->ffmpeg_child->pid();
  }
  std::printf("%u\n", pid);
  std::fflush(stdout);
  if (stop) {
    for (int c = std::getchar(); c != EOF && c != '\n';) c = std::getchar();
    (void)h.call("stop_recording", "{}");
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
