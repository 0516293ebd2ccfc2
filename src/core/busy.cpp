#include "core/busy.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace core {

namespace {

struct Flags {
  std::mutex mu;  // guards list
  std::vector<const BusyFlag*> list;
};

// Made by the first flag, so it outlives every flag made after it.
Flags& flags() {
  static Flags f;
  return f;
}

}  // namespace

BusyFlag::BusyFlag() {
  auto& f = flags();
  std::lock_guard<std::mutex> l(f.mu);
  f.list.push_back(this);
}

BusyFlag::~BusyFlag() {
  auto& f = flags();
  std::lock_guard<std::mutex> l(f.mu);
  std::erase(f.list, this);
}

bool program_busy() {
  auto& f = flags();
  std::lock_guard<std::mutex> l(f.mu);
  return std::any_of(f.list.begin(), f.list.end(), [](const BusyFlag* b) { return b->load(); });
}

}  // namespace core
