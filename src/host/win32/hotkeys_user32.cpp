/*
 * Turns the system's hot key message into a pair of press and release events. grab registers a key
 * under a new id; on_hotkey reports the press and starts a timer, and on_timer polls the key until
 * it is up, then reports the release. The down flag in keys_ ties the two together. Registration
 * and messages belong to the window's thread, so the calls must be made there.
 */
#include "host/win32/hotkeys_user32.h"

#include <algorithm>
#include <array>

#include "core/os_error.h"

namespace host::win32 {

namespace {
constexpr UINT kReleasePollMs = 30;
// Hot key ids double as timer ids; these stay clear of other timers of the window.
constexpr int kTimerBase = 0x7000;
}  // namespace

std::optional<UINT> virtual_key(const std::string& k) {
  // The virtual-key codes of letters and digits equal their ASCII values, so "R" is its own code.
  if (k.size() == 1 && ((k[0] >= 'A' && k[0] <= 'Z') || (k[0] >= '0' && k[0] <= '9'))) return UINT(k[0]);
  if (k.size() >= 2 && k[0] == 'F') {
    int n = std::atoi(k.c_str() + 1);
    // The function keys have consecutive codes: "F9" is VK_F1 + 8.
    if (n >= 1 && n <= 24) return UINT(VK_F1 + n - 1);
  }
  static const std::array<std::pair<const char*, UINT>, 19> names = {{
      {"Space", VK_SPACE},   {"Enter", VK_RETURN},      {"Tab", VK_TAB},           {"Escape", VK_ESCAPE},
      {"Backspace", VK_BACK}, {"Delete", VK_DELETE},    {"Insert", VK_INSERT},     {"Home", VK_HOME},
      {"End", VK_END},       {"PageUp", VK_PRIOR},      {"PageDown", VK_NEXT},     {"Up", VK_UP},
      {"Down", VK_DOWN},     {"Left", VK_LEFT},         {"Right", VK_RIGHT},       {"Plus", VK_OEM_PLUS},
      {"Minus", VK_OEM_MINUS}, {"Comma", VK_OEM_COMMA}, {"Period", VK_OEM_PERIOD},
  }};
  for (const auto& [name, vk] : names)
    if (k == name) return vk;
  return std::nullopt;
}

UINT hotkey_modifiers(const Accelerator& a) {
  return (a.ctrl ? MOD_CONTROL : 0) | (a.alt ? MOD_ALT : 0) | (a.shift ? MOD_SHIFT : 0) | (a.super ? MOD_WIN : 0);
}

HotKeys::~HotKeys() {
  for (const auto& k : keys_) {
    UnregisterHotKey(window_, k.id);
    KillTimer(window_, UINT_PTR(kTimerBase + k.id));
  }
}

core::Result<void> HotKeys::grab(const Accelerator& a) {
  auto vk = virtual_key(a.key);
  if (!vk) return core::Err("unsupported key: " + a.key);
  // Ids are not reused, so a timer message still queued for an ungrabbed key cannot match a later
  // one.
  int id = next_id_++;
  // No repeats while the key is held: one press, one release.
  if (!RegisterHotKey(window_, id, hotkey_modifiers(a) | MOD_NOREPEAT, *vk))
    return core::Err("the shortcut " + a.canonical() + " cannot be registered: " +
                     core::os_error_text(int(GetLastError())));
  keys_.push_back({a, id, *vk});
  return {};
}

void HotKeys::ungrab(const Accelerator& a) {
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.accelerator == a; });
  if (it == keys_.end()) return;
  UnregisterHotKey(window_, it->id);
  // Ungrabbing a held key also ends the watch on it, and no release event follows.
  KillTimer(window_, UINT_PTR(kTimerBase + it->id));
  keys_.erase(it);
}

bool HotKeys::on_hotkey(WPARAM id) {
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return WPARAM(k.id) == id; });
  if (it == keys_.end()) return false;
  // A press that arrives before the release was noticed is consumed without a second event.
  if (it->down) return true;
  it->down = true;
  SetTimer(window_, UINT_PTR(kTimerBase + it->id), kReleasePollMs, nullptr);
  Accelerator a = it->accelerator;  // the handler may ungrab it
  events_.shortcut(a, true);
  return true;
}

bool HotKeys::on_timer(WPARAM timer) {
  // Ids start at 1, so this window's key timers lie above the base: id 3 uses 0x7003.
  if (timer <= WPARAM(kTimerBase)) return false;
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return WPARAM(kTimerBase + k.id) == timer; });
  if (it == keys_.end()) return false;
  // The high bit means the key is down now. Only the main key is watched; letting go of a modifier
  // alone does not end the shortcut.
  if (GetAsyncKeyState(int(it->vk)) & 0x8000) return true;
  KillTimer(window_, timer);
  // Cleared before the event goes out, because the handler may change keys_ and leave the iterator
  // invalid; the accelerator is copied for the same reason.
  it->down = false;
  Accelerator a = it->accelerator;
  events_.shortcut(a, false);
  return true;
}

}  // namespace host::win32
