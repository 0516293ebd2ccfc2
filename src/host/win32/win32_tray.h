// A notification-area icon (Shell_NotifyIconW) with its menu. The icon reports to the
// back end's message-only window; the menu is drawn from the shared model each time it
// opens, so the updater's changes show without further work. Its items are numbered by
// their ids, never by their places.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "host/backend.h"
#include "host/win32/icon_gdi.h"

namespace host::win32 {

class Win32Backend;

struct MenuDestroy {
  void operator()(HMENU m) const {
    if (m) DestroyMenu(m);
  }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroy>;

class Win32Tray final : public Tray {
 public:
  Win32Tray(Win32Backend& backend, const TrayConfig& config, UINT number);
  ~Win32Tray() override;

  core::Result<void> add();
  // The shell restarted (Explorer): the icon is gone and comes back.
  void re_add();
  // Takes the icon out of the notification area (the process is ending).
  void remove();

  const std::string& id() const override { return id_; }
  void set_tooltip(std::string text) override;
  std::string tooltip() const override;

  UINT number() const { return number_; }
  // The icon's callback message (its lParam); UI thread.
  void on_callback(LPARAM lp);
  // A WM_COMMAND of one of this tray's menu items; false when it is not one.
  bool on_command(UINT command);
  // The popup menu as it would open now, from the model; null without a model. Items
  // that came after the tray was made get their numbers here. UI thread.
  UniqueMenu build_menu();

 private:
  NOTIFYICONDATAW data(UINT flags) const;
  void show_menu();
  // The menu command of an item: fixed by the item's id for the tray's life, so that a
  // click means the item it was made on even when the menu changed while it was open.
  // 0 when no number is left.
  UINT command_for(const std::string& item_id);

  Win32Backend& backend_;
  std::string id_;
  UINT number_;
  std::shared_ptr<Menu> menu_;
  bool menu_on_left_click_;
  OwnedIcon icon_;
  mutable std::mutex mu_;  // guards tooltip_
  std::string tooltip_;
  bool added_ = false;
  std::vector<std::string> commands_;  // item ids by command number (UI thread)
};

}  // namespace host::win32
