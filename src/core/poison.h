// A lock that remembers a panic: when an exception unwinds through a scope that holds
// the guard, the lock becomes poisoned and every later `lock()` reports it, so callers
// can answer "poisoned lock: another task failed inside" instead of using torn state.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace core {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), uncaught_(o.uncaught_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* o)
        : owner_(o), lock_(o->mu_), uncaught_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  // The result of lock(): the guard, and whether the lock was already poisoned. A
  // poisoned lock still hands out its guard (for the few callers that recover).
  struct LockResult {
    std::optional<Guard> guard;
    bool poisoned = false;
    explicit operator bool() const { return !poisoned; }
    Guard& operator*() { return *guard; }
    Guard* operator->() { return &*guard; }
  };

  Poisonable() = default;
  explicit Poisonable(T v) : value_(std::move(v)) {}

  LockResult lock() {
    LockResult r;
    r.guard.emplace(Guard(this));
    r.poisoned = poisoned_;
    return r;
  }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> l(mu_);
    return poisoned_;
  }

 private:
  mutable std::mutex mu_;
  bool poisoned_ = false;  // guarded by mu_
  T value_;                // guarded by mu_
};

}  // namespace core
