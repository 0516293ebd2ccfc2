/*
 * Turns a command name and JSON text into a dispatched invocation and blocks the calling test
 * until its responder fires. Each invocation gets its own slot, shared by the responder and the
 * waiter, while events the host emits gather separately in a list under its own mutex.
 */
#include "support/invoke_harness.h"

#include <gtest/gtest.h>

#include <chrono>

#include "shell/dispatch.h"

namespace testsupport {

InvokeHarness::InvokeHarness()
    : app_(
          [this](const std::string& n, const core::json::Json& p) {
            std::lock_guard<std::mutex> l(ev_mu_);
            events_.emplace_back(n, p);
          },
          nullptr) {}

host::Invocation InvokeHarness::make(std::string name, host::Payload payload) {
  slot_ = std::make_shared<Slot>();
  // The responder holds its own reference, so an answer that comes after the wait gave up, or
  // after a later make() replaced slot_, still lands in live memory.
  auto slot = slot_;
  return host::Invocation{std::move(name), std::move(payload), host::Responder([slot](bool ok, const core::json::Json& v) {
                            std::lock_guard<std::mutex> l(slot->mu);
                            slot->answer.ok = ok;
                            slot->answer.value = v;
                            slot->answer.count++;
                            slot->cv.notify_all();
                          }),
                          &app_};
}

std::optional<Answer> InvokeHarness::call_payload(const std::string& name, host::Payload payload) {
  auto inv = make(name, std::move(payload));
  auto slot = slot_;
  if (!shell::dispatch_command(std::move(inv))) return std::nullopt;
  std::unique_lock<std::mutex> l(slot->mu);
  // The predicate also covers an answer given before the wait began. On timeout the copy returned
  // has count 0 and ok false, unlike the nullopt of an unhandled name.
  slot->cv.wait_for(l, std::chrono::seconds(60), [&] { return slot->answer.count > 0; });
  return slot->answer;
}

std::optional<Answer> InvokeHarness::call(const std::string& name, const std::string& args_json) {
  auto j = core::json::parse_payload(args_json);
  // Text that does not parse, such as {oops, is passed on as a JSON string holding it.
  return call_payload(name, host::Payload(j ? *j : core::json::Json(args_json)));
}

std::vector<std::pair<std::string, core::json::Json>> InvokeHarness::events() {
  // Drained before locking, because the event callback takes ev_mu_ itself.
  app_.drain();
  std::lock_guard<std::mutex> l(ev_mu_);
  return events_;
}

core::json::Json call_ok(const std::string& name, const std::string& args_json) {
  InvokeHarness h;
  auto a = h.call(name, args_json);
  EXPECT_TRUE(a && a->ok) << name << " " << args_json << ": " << (a ? a->value.dump() : "not handled");
  return a && a->ok ? a->value : core::json::Json();
}

std::string call_err(const std::string& name, const std::string& args_json) {
  InvokeHarness h;
  auto a = h.call(name, args_json);
  EXPECT_TRUE(a && !a->ok) << name << " " << args_json;
  return a && !a->ok ? a->error() : std::string();
}

}  // namespace testsupport
