// System-wide shortcuts on X11: key grabs on the root window, seen through a GDK
// event filter on the UI thread.
#pragma once

#include <gdk/gdk.h>

#include <vector>

#include "core/result.h"
#include "host/backend.h"

namespace host::gtk {

class X11Shortcuts {
 public:
  explicit X11Shortcuts(BackendEvents& events);
  ~X11Shortcuts();
  core::Result<void> grab(const Accelerator& a);
  void ungrab(const Accelerator& a);

 private:
  struct Key {
    Accelerator accelerator;
    unsigned keycode;
    unsigned modifiers;
  };
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  BackendEvents& events_;
  std::vector<Key> keys_;
  std::vector<Key> down_;  // pressed shortcuts whose key is not released yet
};

}  // namespace host::gtk
