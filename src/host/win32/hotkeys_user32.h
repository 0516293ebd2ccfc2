// System-wide shortcuts through RegisterHotKey on the message-only window. The system
// reports only the press; the release is seen by watching the shortcut's key on a
// short timer until it is up.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "core/result.h"
#include "host/backend.h"

namespace host::win32 {

// The virtual-key code of a canonical key name ("R", "F9", "Space"), or none.
std::optional<UINT> virtual_key(const std::string& key);
// MOD_* flags of an accelerator.
UINT hotkey_modifiers(const Accelerator& a);

class HotKeys {
 public:
  HotKeys(HWND window, BackendEvents& events) : window_(window), events_(events) {}
  ~HotKeys();
  core::Result<void> grab(const Accelerator& a);
  void ungrab(const Accelerator& a);
  // WM_HOTKEY and WM_TIMER of the window; false when the message is not ours.
  bool on_hotkey(WPARAM id);
  bool on_timer(WPARAM id);

 private:
  struct Key {
    Accelerator accelerator;
    int id;
    UINT vk;
    bool down = false;
  };
  HWND window_;
  BackendEvents& events_;
  std::vector<Key> keys_;
  int next_id_ = 1;
};

}  // namespace host::win32
