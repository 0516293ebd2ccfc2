// An answer that ffmpeg gives once per process (which encoder works, which options it
// knows). The first get() asks and every later one reads the answer; answered() reads it
// only when it is already there, so a start that must answer at once never waits on a
// question still being asked on another thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace recording {

template <class T>
class AskedOnce {
 public:
  explicit AskedOnce(std::function<T()> ask) : ask_(std::move(ask)) {}
  AskedOnce(const AskedOnce&) = delete;
  AskedOnce& operator=(const AskedOnce&) = delete;

  // Asks on the first call; a caller that comes while another asks waits for that answer.
  const T& get() {
    std::call_once(once_, [this] {
      value_.emplace(ask_());
      ready_.store(true, std::memory_order_release);
    });
    return *value_;
  }
  // The answer when it has been given; none while it is being asked or before.
  const T* answered() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::function<T()> ask_;
  std::once_flag once_;
  std::optional<T> value_;  // written once, under once_, before ready_
  std::atomic<bool> ready_{false};
};

}  // namespace recording
