#include "host/gtk/shortcuts_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

#include "host/gtk/gtk_objects.h"

namespace host::gtk {

namespace {

Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

std::string keysym_name(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, char(key[0] - 'A' + 'a'));
  if (key.size() == 1) return key;
  if (key[0] == 'F' && key.size() <= 3) return key;
  static const std::pair<const char*, const char*> names[] = {
      {"Space", "space"}, {"Enter", "Return"},     {"Tab", "Tab"},       {"Escape", "Escape"},
      {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Insert", "Insert"}, {"Home", "Home"},
      {"End", "End"},     {"PageUp", "Prior"},     {"PageDown", "Next"}, {"Up", "Up"},
      {"Down", "Down"},   {"Left", "Left"},        {"Right", "Right"},   {"Plus", "plus"},
      {"Minus", "minus"}, {"Comma", "comma"},      {"Period", "period"},
  };
  for (const auto& [from, to] : names)
    if (key == from) return to;
  return key;
}

unsigned modifiers_of(const Accelerator& a) {
  unsigned m = 0;
  if (a.ctrl) m |= ControlMask;
  if (a.alt) m |= Mod1Mask;
  if (a.shift) m |= ShiftMask;
  if (a.super) m |= Mod4Mask;
  return m;
}

// A grab holds only for the exact modifier state, so the lock keys (Caps Lock, Num
// Lock) get a grab of their own in every combination.
constexpr unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

X11Shortcuts::X11Shortcuts(BackendEvents& events) : events_(events) {
  gdk_window_add_filter(nullptr, filter, this);
}

X11Shortcuts::~X11Shortcuts() {
  gdk_window_remove_filter(nullptr, filter, this);
  for (const auto& k : keys_) ungrab(k.accelerator);
}

core::Result<void> X11Shortcuts::grab(const Accelerator& a) {
  KeySym sym = XStringToKeysym(keysym_name(a.key).c_str());
  if (sym == NoSymbol) return core::Err("no key for shortcut " + a.canonical());
  KeyCode code = XKeysymToKeycode(display(), sym);
  if (code == 0) return core::Err("no key for shortcut " + a.canonical());
  unsigned mods = modifiers_of(a);
  ::Window root = DefaultRootWindow(display());
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  for (unsigned lock : kLocks) XGrabKey(display(), code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display(), False);
  if (gdk_x11_display_error_trap_pop(gd) != 0) {
    gdk_x11_display_error_trap_push(gd);
    for (unsigned lock : kLocks) XUngrabKey(display(), code, mods | lock, root);
    gdk_x11_display_error_trap_pop_ignored(gd);
    return core::Err("the shortcut " + a.canonical() + " is taken by another program");
  }
  keys_.push_back({a, code, mods});
  return {};
}

void X11Shortcuts::ungrab(const Accelerator& a) {
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.accelerator == a; });
  if (it == keys_.end()) return;
  ::Window root = DefaultRootWindow(display());
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  for (unsigned lock : kLocks) XUngrabKey(display(), it->keycode, it->modifiers | lock, root);
  gdk_x11_display_error_trap_pop_ignored(gd);
  down_.erase(std::remove_if(down_.begin(), down_.end(), [&](const Key& k) { return k.accelerator == a; }),
              down_.end());
  keys_.erase(it);
}

GdkFilterReturn X11Shortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  return guarded("host::gtk::shortcut", [&]() -> GdkFilterReturn {
    auto* s = static_cast<X11Shortcuts*>(self);
    auto* xe = static_cast<XEvent*>(xevent);
    if (xe->type != KeyPress && xe->type != KeyRelease) return GDK_FILTER_CONTINUE;
    unsigned state = xe->xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
    if (xe->type == KeyRelease) {
      // The modifiers are often let go before the key: the release belongs to the
      // shortcut that its press started, whatever the state is by then.
      auto it = std::find_if(s->down_.begin(), s->down_.end(), [&](const Key& k) { return k.keycode == xe->xkey.keycode; });
      if (it == s->down_.end()) return GDK_FILTER_CONTINUE;
      Accelerator a = it->accelerator;
      s->down_.erase(it);
      s->events_.shortcut(a, false);
      return GDK_FILTER_REMOVE;
    }
    // A key held down repeats as further presses (GDK asks for detectable repeat, so
    // without releases between them): one press of the keys is one "Pressed", or a held
    // zoom key would toggle its mark on and off until let go.
    if (std::any_of(s->down_.begin(), s->down_.end(), [&](const Key& d) { return d.keycode == xe->xkey.keycode; }))
      return GDK_FILTER_REMOVE;
    for (const auto& k : s->keys_) {
      if (k.keycode == xe->xkey.keycode && k.modifiers == state) {
        s->down_.push_back(k);
        s->events_.shortcut(k.accelerator, true);
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  });
}

}  // namespace host::gtk
