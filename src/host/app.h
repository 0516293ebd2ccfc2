// The application handle as commands see it: events to the pages, windows by label,
// managed state by type, exit. The desktop back ends (GTK, Win32) and the headless host
// of the tests implement it.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/image.h"
#include "core/json.h"
#include "core/result.h"
#include "host/tray.h"
#include "host/window.h"

namespace host {

using core::json::Json;

// Managed state: one value per type, registered once before the application runs and
// looked up by type afterwards. A missing state is a panic.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> l(mu_);
    states_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  T& state() const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) missing(typeid(T).name());
    return *std::any_cast<const std::shared_ptr<T>&>(it->second);
  }
  template <class T>
  bool has() const {
    std::lock_guard<std::mutex> l(mu_);
    return states_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  [[noreturn]] static void missing(const char* name);
  mutable std::mutex mu_;  // guards states_
  std::unordered_map<std::type_index, std::any> states_;
};

class App {
 public:
  virtual ~App() = default;

  // Broadcasts an event to every page that listens. Safe from any thread; queued to the
  // UI thread, never blocks the caller.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // The native handle of the window with that label (HWND value on Windows, X window id
  // on Linux), or none when no such window exists or it has no handle yet.
  virtual std::optional<uint64_t> native_window(std::string_view label) const = 0;

  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;

  // The window with that label, or null. UI thread only, like the window itself.
  virtual Window* window(std::string_view label) {
    (void)label;
    return nullptr;
  }

  // Builds a tray icon (UI thread). A host without a desktop has none.
  virtual core::Result<void> create_tray(TrayConfig config) {
    (void)config;
    return core::Err("no tray on this host");
  }
  // The tray icon with that id, or null. Safe from any thread.
  virtual Tray* tray(std::string_view id) {
    (void)id;
    return nullptr;
  }

  // The system's small and large icon widths in pixels (0 when it does not say).
  struct IconSizes {
    int small = 16;
    int large = 32;
  };
  virtual IconSizes icon_sizes() const { return {}; }

  // The context's default window icon, when it has one.
  virtual std::optional<core::Image> default_window_icon() const { return std::nullopt; }

  StateRegistry& states() { return states_; }
  template <class T>
  T& state() const {
    return states_.state<T>();
  }

 private:
  StateRegistry states_;
};

}  // namespace host
