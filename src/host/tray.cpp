/*
 * Holds the menu model that several threads may change. Each change is made under the mutex, which
 * is released before the listeners are told; they then read the new state through items(), which
 * returns a copy.
 */
#include "host/tray.h"

#include <algorithm>

namespace host {

std::vector<MenuItem> Menu::items() const {
  std::lock_guard<std::mutex> l(mu_);
  return items_;
}

bool Menu::contains(const std::string& id) const {
  std::lock_guard<std::mutex> l(mu_);
  return std::any_of(items_.begin(), items_.end(), [&](const MenuItem& i) { return !i.separator && i.id == id; });
}

void Menu::append(MenuItem item) {
  {
    std::lock_guard<std::mutex> l(mu_);
    items_.push_back(std::move(item));
  }
  // Called after the lock's scope ends: changed() takes the same non-recursive mutex and would
  // deadlock inside it.
  changed();
}

void Menu::insert(size_t position, MenuItem item) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Clamped under the lock, against the size that the insertion sees: position 10 in a menu of 3
    // becomes 3.
    position = std::min(position, items_.size());
    items_.insert(items_.begin() + std::ptrdiff_t(position), std::move(item));
  }
  changed();
}

bool Menu::set_text(const std::string& id, std::string text) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const MenuItem& i) { return !i.separator && i.id == id; });
    // An unknown id changes nothing, so no listener is called.
    if (it == items_.end()) return false;
    it->text = std::move(text);
  }
  changed();
  return true;
}

bool Menu::set_enabled(const std::string& id, bool enabled) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const MenuItem& i) { return !i.separator && i.id == id; });
    if (it == items_.end()) return false;
    it->enabled = enabled;
  }
  changed();
  return true;
}

void Menu::on_change(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(mu_);
  listeners_.push_back(std::move(fn));
}

void Menu::changed() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The listeners run from a copy without the lock, so one may call items() or even on_change()
    // itself.
    fns = listeners_;
  }
  for (auto& f : fns) f();
}

}  // namespace host
