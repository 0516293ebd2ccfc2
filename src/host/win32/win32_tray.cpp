/*
 * Shows one notification-area icon, turns the shell's callback messages into tray events and opens
 * the popup menu. A menu choice comes back to the host window as a WM_COMMAND, which on_command
 * maps to an item id through a list that only grows, so a number keeps its meaning while the menu
 * model changes. The tooltip may be set from any thread and has a mutex; the shell calls that
 * follow from it are posted to the UI thread.
 */
#include "host/win32/win32_tray.h"

#include <shellapi.h>

#include <algorithm>

#include "core/win32/wide.h"
#include "host/win32/win32_backend.h"

namespace host::win32 {

using core::win32::to_wide;

Win32Tray::Win32Tray(Win32Backend& backend, const TrayConfig& c, UINT number)
    : backend_(backend),
      id_(c.id),
      number_(number),
      menu_(c.menu),
      menu_on_left_click_(c.menu_on_left_click),
      icon_(icon_from_image(c.icon)),
      tooltip_(c.tooltip) {
  // The items there from the start keep the numbers of their first places.
  if (menu_)
    for (const MenuItem& it : menu_->items()) commands_.push_back(it.separator ? std::string() : it.id);
}

UINT Win32Tray::command_for(const std::string& item_id) {
  auto at = std::find(commands_.begin(), commands_.end(), item_id);
  if (at == commands_.end()) {
    // A tray has 256 numbers; one more would run into the next tray's block. New ids go at the
    // end, so numbers already given do not shift.
    if (commands_.size() >= kMenuStride) return 0;
    at = commands_.insert(commands_.end(), item_id);
  }
  return kMenuCommandBase + number_ * kMenuStride + UINT(at - commands_.begin());
}

Win32Tray::~Win32Tray() { remove(); }

void Win32Tray::remove() {
  // Lets run_loop and the destructor both call this; the second call does nothing.
  if (!added_) return;
  // The shell knows the icon by its window and number, so deleting it needs no flags.
  NOTIFYICONDATAW d = data(0);
  Shell_NotifyIconW(NIM_DELETE, &d);
  added_ = false;
}

NOTIFYICONDATAW Win32Tray::data(UINT flags) const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = backend_.host_window();
  d.uID = number_;
  d.uFlags = flags;
  d.uCallbackMessage = kTrayCallback;
  d.hIcon = icon_.get();
  std::wstring tip = to_wide(tooltip());
  // szTip has a fixed size, so a longer text is cut to leave one place for the closing zero, which
  // the zeroed struct already holds.
  tip.resize(std::min<size_t>(tip.size(), std::size(d.szTip) - 1));
  std::copy(tip.begin(), tip.end(), d.szTip);
  return d;
}

core::Result<void> Win32Tray::add() {
  if (!icon_) return core::Err("the tray icon has no image");
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  if (!Shell_NotifyIconW(NIM_ADD, &d)) return core::Err("the tray icon cannot be added");
  added_ = true;
  return {};
}

void Win32Tray::re_add() {
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  // If the shell refuses, added_ turns false and `remove` has nothing to delete.
  added_ = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
}

void Win32Tray::set_tooltip(std::string text) {
  {
    std::lock_guard<std::mutex> l(mu_);
    tooltip_ = std::move(text);
  }
  // The text is read when the task runs, not now, so after two quick changes both updates may show
  // the later one.
  backend_.post([this] {
    NOTIFYICONDATAW d = data(NIF_TIP);
    Shell_NotifyIconW(NIM_MODIFY, &d);
  });
}

std::string Win32Tray::tooltip() const {
  std::lock_guard<std::mutex> l(mu_);
  return tooltip_;
}

void Win32Tray::on_callback(LPARAM lp) {
  TrayEvent ev;
  switch (LOWORD(lp)) {
    case WM_LBUTTONDOWN: ev = {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down}; break;
    case WM_LBUTTONUP: ev = {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up}; break;
    case WM_RBUTTONDOWN: ev = {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Down}; break;
    case WM_RBUTTONUP: ev = {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up}; break;
    case WM_MBUTTONDOWN: ev = {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Down}; break;
    case WM_MBUTTONUP: ev = {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up}; break;
    case WM_LBUTTONDBLCLK: ev = {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Down}; break;
    case WM_MOUSEMOVE: ev = {TrayEvent::Kind::Move, MouseButton::Left, ButtonState::Up}; break;
    default: return;
  }
  // Sent before the menu opens, because show_menu returns only when the menu has closed.
  backend_.events().tray_icon(id_, ev);
  bool up = ev.kind == TrayEvent::Kind::Click && ev.state == ButtonState::Up;
  if (up && (ev.button == MouseButton::Right || (menu_on_left_click_ && ev.button == MouseButton::Left))) show_menu();
}

UniqueMenu Win32Tray::build_menu() {
  if (!menu_) return nullptr;
  UniqueMenu m(CreatePopupMenu());
  if (!m) return nullptr;
  for (const MenuItem& it : menu_->items()) {
    if (it.separator) {
      AppendMenuW(m.get(), MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT command = command_for(it.id);
    // An item for which no number is left does not appear in the menu.
    if (!command) continue;
    std::wstring text = to_wide(it.text);
    AppendMenuW(m.get(), MF_STRING | (it.enabled ? 0 : MF_GRAYED), command, text.c_str());
  }
  return m;
}

void Win32Tray::show_menu() {
  UniqueMenu m = build_menu();
  if (!m) return;
  // The menu closes when the user clicks elsewhere only if our window is in front.
  HWND owner = backend_.host_window();
  SetForegroundWindow(owner);
  POINT p{};
  GetCursorPos(&p);
  TrackPopupMenu(m.get(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, p.x, p.y, 0, owner, nullptr);
  // The customary empty message after TrackPopupMenu: without it the next menu may vanish as soon
  // as it opens.
  PostMessageW(owner, WM_NULL, 0, 0);
}

bool Win32Tray::on_command(UINT command) {
  UINT first = kMenuCommandBase + number_ * kMenuStride;
  // Tray 1 accepts 0x4100 to 0x41FF. From here on the answer is true even when nothing is done, as
  // the number belongs to no other tray.
  if (command < first || command >= first + kMenuStride || !menu_) return false;
  size_t number = command - first;
  if (number >= commands_.size() || commands_[number].empty()) return true;
  // The model may have changed since the menu opened: the item must still be there,
  // and enabled.
  const std::string& id = commands_[number];
  for (const MenuItem& it : menu_->items())
    if (!it.separator && it.id == id) {
      if (it.enabled) backend_.events().tray_menu(id_, id);
      break;
    }
  return true;
}

}  // namespace host::win32
