// The tray icon on X11: a status icon in the system tray (XEmbed), its menu rebuilt
// from the shared menu model whenever that changes.
#pragma once

#include <mutex>
#include <string>

#include "host/gtk/gtk_objects.h"
#include "host/tray.h"

namespace host::gtk {

class GtkBackend;

class GtkTray final : public Tray {
 public:
  GtkTray(GtkBackend& backend, const TrayConfig& config);
  ~GtkTray() override;

  const std::string& id() const override { return id_; }
  void set_tooltip(std::string text) override;
  std::string tooltip() const override;

  // UI thread: the menu item's widget, activated as a click would (tests).
  bool activate(const std::string& item_id);

 private:
  void rebuild();  // UI thread
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer self);
  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self);
  static void on_item(GtkMenuItem* item, gpointer self);

  GtkBackend& backend_;
  std::string id_;
  std::shared_ptr<Menu> menu_;
  bool menu_on_left_click_;
  GObjectPtr<GtkStatusIcon> icon_;
  GObjectPtr<GtkWidget> gtk_menu_;  // referenced and sunk: ours until the tray goes
  mutable std::mutex mu_;           // guards tooltip_
  std::string tooltip_;
};

}  // namespace host::gtk
