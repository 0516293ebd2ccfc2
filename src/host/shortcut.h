// System-wide shortcuts as the pages write them ("CommandOrControl+Alt+R",
// "Ctrl+Shift+F9"): modifiers and one key, read case-insensitively.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace host {

struct Accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // Canonical key name: "A".."Z", "0".."9", "F1".."F24", or one of "Space", "Enter",
  // "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
  // "PageDown", "Up", "Down", "Left", "Right", "Plus", "Minus", "Comma", "Period".
  std::string key;

  // "Ctrl+Alt+R": the same shortcut always gives the same text.
  std::string canonical() const;
  bool operator==(const Accelerator& o) const = default;
};

core::Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace host
