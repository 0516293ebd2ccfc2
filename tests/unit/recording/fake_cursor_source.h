// A scripted cursor: the test sets the position and the window's client area, and
// presses buttons through the sink that the tracker handed over.
#pragma once

#include <mutex>

#include "recording/cursor_source.h"

namespace testsupport {

class FakeCursorSource : public recording::CursorSource {
 public:
  std::optional<recording::ScreenPoint> physical_cursor_pos() override {
    std::lock_guard<std::mutex> l(mu_);
    return pos_;
  }
  std::optional<recording::ClientArea> client_area(uint64_t) override {
    std::lock_guard<std::mutex> l(mu_);
    return area_;
  }
  void start_button_thread(std::function<void(recording::ButtonMessage)> sink) override {
    std::lock_guard<std::mutex> l(mu_);
    sink_ = std::move(sink);
  }

  void move(int32_t x, int32_t y) {
    std::lock_guard<std::mutex> l(mu_);
    pos_ = recording::ScreenPoint{x, y};
  }
  void lose_cursor() {
    std::lock_guard<std::mutex> l(mu_);
    pos_.reset();
  }
  void set_client_area(std::optional<recording::ClientArea> a) {
    std::lock_guard<std::mutex> l(mu_);
    area_ = a;
  }
  // Delivers a button message as the hook thread would; false when no tracker asked
  // for button events yet.
  bool press(recording::ButtonMessage m) {
    std::function<void(recording::ButtonMessage)> sink;
    {
      std::lock_guard<std::mutex> l(mu_);
      sink = sink_;
    }
    if (!sink) return false;
    sink(m);
    return true;
  }

 private:
  std::mutex mu_;  // guards everything below
  std::optional<recording::ScreenPoint> pos_;
  std::optional<recording::ClientArea> area_;
  std::function<void(recording::ButtonMessage)> sink_;
};

}  // namespace testsupport
