// Whether the program holds work that a restart would cut short (an update's installer
// ends the program first). Each subsystem marks its own work with a BusyFlag; whoever
// must wait for the program to be idle asks `program_busy()` without knowing whose
// work it is.
#pragma once

#include <atomic>

namespace core {

// One subsystem's "work under way" mark. It joins the program-wide question when it is
// made and leaves it when it ends; flags are meant to live as long as the process.
class BusyFlag {
 public:
  BusyFlag();
  ~BusyFlag();
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  bool load() const { return on_.load(); }
  void store(bool on) { on_.store(on); }
  bool exchange(bool on) { return on_.exchange(on); }
  BusyFlag& operator=(bool on) {
    store(on);
    return *this;
  }

 private:
  std::atomic<bool> on_{false};
};

// True while any subsystem's flag is set. Safe from any thread.
bool program_busy();

}  // namespace core
