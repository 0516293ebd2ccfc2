// A client that repaints a whole X screen 120 times a second, with a colour and a
// moving bar that differ from frame to frame, on a thread of its own until stopped.
// Apart from the recording benchmark so that Xlib's macros stay out of its headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

class ScreenAnimator {
 public:
  ScreenAnimator(std::string display, uint32_t w, uint32_t h) : display_(std::move(display)), w_(w), h_(h) {}
  ~ScreenAnimator() { stop(); }
  void start();
  void stop();

 private:
  std::string display_;
  uint32_t w_, h_;
  std::atomic<bool> run_{false};
  std::thread t_;
};

}  // namespace bench
