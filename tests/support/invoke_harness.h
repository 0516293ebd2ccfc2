// Runs invocations through the dispatcher (or a bound handler) with a headless host and
// waits for the one answer.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "host/headless.h"
#include "host/invoke.h"

namespace testsupport {

struct Answer {
  bool ok = false;
  core::json::Json value;  // the result, or the error text as a JSON string
  int count = 0;           // how many answers the page got
  std::string error() const { return ok ? std::string() : value.get<std::string>(); }
};

class InvokeHarness {
 public:
  InvokeHarness();

  // Builds an invocation whose answers are recorded.
  host::Invocation make(std::string name, host::Payload payload);
  // Dispatches and waits (at most 60 s) for the answer; none when the name is unknown.
  std::optional<Answer> call(const std::string& name, const std::string& args_json);
  std::optional<Answer> call_payload(const std::string& name, host::Payload payload);

  host::HeadlessApp& app() { return app_; }
  std::vector<std::pair<std::string, core::json::Json>> events();

 private:
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    Answer answer;
  };
  std::shared_ptr<Slot> slot_;
  std::mutex ev_mu_;
  std::vector<std::pair<std::string, core::json::Json>> events_;
  host::HeadlessApp app_;
};

// One command through a fresh harness, expected to succeed: its value (null on failure,
// which is reported as a test failure).
core::json::Json call_ok(const std::string& name, const std::string& args_json);
// One command through a fresh harness, expected to fail: its error text.
std::string call_err(const std::string& name, const std::string& args_json);

}  // namespace testsupport
