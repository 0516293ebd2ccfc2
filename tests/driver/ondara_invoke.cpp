// Reads JSON lines on standard input, each {"cmd":NAME,"args":{...}} (or {"bytes":"..."}
// in place of args, or {"sleep_ms":N}), sends each through the dispatcher in this one
// process, and prints one JSON line per answer, {"ok":VALUE} or {"err":"TEXT"}, with
// every event emitted meanwhile as {"event":NAME,"payload":...}. It waits for each
// answer before reading on and exits when its input ends, finishing a take still running
// as the program's "Sair" does.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/panic.h"
#include "host/headless.h"
#include "recording/finish.h"
#include "recording/capture_start.h"
#include "shell/app_run.h"
#include "shell/dispatch.h"

namespace {

using core::json::Json;

std::mutex g_out_mu;  // one line at a time on stdout

void print_line(const Json& j) {
  std::lock_guard<std::mutex> l(g_out_mu);
  std::string s = core::json::dump(j);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Json error_line(const std::string& text) {
  Json j = Json::object();
  j["err"] = text;
  return j;
}

int run() {
  host::HeadlessApp app(
      [](const std::string& name, const Json& payload) {
        Json j = Json::object();
        j["event"] = name;
        j["payload"] = payload;
        print_line(j);
      },
      [](int code) {
        std::fflush(stdout);
        std::_Exit(code);
      });
  shell::manage_program_states(app.states());
  recording::warm_capture_probes();  // as the program does at its start

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto req = core::json::parse_payload(line);
    if (!req || !req->is_object()) {
      print_line(error_line("driver: not a JSON object: " + (req ? line : req.error())));
      continue;
    }
    if (auto it = req->find("sleep_ms"); it != req->end() && it->is_number_unsigned()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(it->get<uint64_t>()));
      continue;
    }
    auto cmd = req->find("cmd");
    if (cmd == req->end() || !cmd->is_string()) {
      print_line(error_line("driver: missing \"cmd\""));
      continue;
    }
    host::Payload payload = Json::object();
    if (auto a = req->find("args"); a != req->end()) payload = *a;
    if (auto b = req->find("bytes"); b != req->end() && b->is_string()) {
      std::string s = b->get<std::string>();
      payload = std::vector<uint8_t>(s.begin(), s.end());
    }

    std::mutex mu;
    std::condition_variable cv;
    std::optional<Json> answer;
    host::Invocation inv{cmd->get<std::string>(), std::move(payload),
                         host::Responder([&](bool ok, const Json& v) {
                           Json j = Json::object();
                           j[ok ? "ok" : "err"] = v;
                           std::lock_guard<std::mutex> l(mu);
                           answer = std::move(j);
                           cv.notify_all();
                         }),
                         &app};
    std::string name = inv.name;
    if (!shell::dispatch_command(std::move(inv))) {
      app.drain();
      print_line(error_line(shell::command_not_found_text(name)));
      continue;
    }
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return answer.has_value(); });
    Json out = std::move(*answer);
    l.unlock();
    app.drain();  // events emitted before the answer come out before it
    print_line(out);
  }
  recording::finish_before_quit(app);
  app.drain();
  return 0;
}

}  // namespace

int main() { return core::guarded_main(run); }
