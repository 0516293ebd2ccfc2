// A host without windows: events go to a callback on a thread of their own, in order.
// The test driver and the unit tests run commands through it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/thread.h"
#include "host/app.h"

namespace host {

class HeadlessApp : public App {
 public:
  using EventFn = std::function<void(const std::string& event, const Json& payload)>;
  using ExitFn = std::function<void(int code)>;

  HeadlessApp(EventFn on_event, ExitFn on_exit);
  ~HeadlessApp() override;

  void emit(std::string_view event, const Json& payload) override;
  std::optional<uint64_t> native_window(std::string_view label) const override;
  void exit(int code) override;

  // Waits until every event emitted so far has been delivered.
  void drain();

 private:
  void run();

  EventFn on_event_;
  ExitFn on_exit_;
  std::mutex mu_;  // guards queue_, busy_, stop_
  std::condition_variable cv_;
  std::deque<std::pair<std::string, Json>> queue_;
  bool busy_ = false;
  bool stop_ = false;
  core::Thread thread_;  // host::headless: delivers queue_
};

}  // namespace host
