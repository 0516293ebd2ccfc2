// The tray icon and its menu. The menu is a shared model: the shell builds it, the
// updater later inserts, renames and enables items in it (from any thread), and the
// back end redraws the native menu on the UI thread whenever it changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/image.h"

namespace host {

class App;

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;

  static MenuItem item(std::string id, std::string text, bool enabled = true) {
    return {std::move(id), std::move(text), enabled, false};
  }
  static MenuItem separator_item() { return {"", "", true, true}; }
};

// Thread-safe. Listeners are called after each change, on the changing thread.
class Menu {
 public:
  explicit Menu(std::vector<MenuItem> items) : items_(std::move(items)) {}

  std::vector<MenuItem> items() const;
  bool contains(const std::string& id) const;
  void append(MenuItem item);
  void insert(size_t position, MenuItem item);  // past the end: appended
  bool set_text(const std::string& id, std::string text);
  bool set_enabled(const std::string& id, bool enabled);
  void on_change(std::function<void()> fn);

 private:
  void changed();
  mutable std::mutex mu_;  // guards items_ and listeners_
  std::vector<MenuItem> items_;
  std::vector<std::function<void()>> listeners_;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayConfig {
  std::string id;
  core::Image icon;
  std::string tooltip;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = true;
  // Run on the UI thread.
  std::function<void(App&, const std::string& item_id)> on_menu;
  std::function<void(App&, const TrayEvent&)> on_icon;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  // Safe from any thread.
  virtual void set_tooltip(std::string text) = 0;
  virtual std::string tooltip() const = 0;
};

}  // namespace host
