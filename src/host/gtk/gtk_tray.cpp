// GtkStatusIcon is deprecated in GTK 3 but is the one GTK way to a tray icon that
// reports left clicks on X11 (indicator menus never do), so its warnings are off here.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "host/gtk/gtk_tray.h"

#include "host/gtk/gtk_backend.h"
#include "host/gtk/gtk_window.h"

namespace host::gtk {

GtkTray::GtkTray(GtkBackend& backend, const TrayConfig& c)
    : backend_(backend), id_(c.id), menu_(c.menu), menu_on_left_click_(c.menu_on_left_click), tooltip_(c.tooltip) {
  auto pix = pixbuf_of(c.icon);
  icon_.reset(gtk_status_icon_new_from_pixbuf(pix.get()));
  gtk_status_icon_set_tooltip_text(icon_.get(), c.tooltip.c_str());
  gtk_status_icon_set_title(icon_.get(), c.tooltip.c_str());
  gtk_status_icon_set_visible(icon_.get(), TRUE);
  GtkWidget* m = gtk_menu_new();
  gtk_menu_.reset(GTK_WIDGET(g_object_ref_sink(m)));
  // Press and release share one handler, which tells them apart by the event's type.
  g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(on_popup), this);
  rebuild();
  if (menu_) {
    // Changes come from any thread (the updater's task); the widgets change on ours.
    menu_->on_change([this] { backend_.post([this] { rebuild(); }); });
  }
}

GtkTray::~GtkTray() {
  // The handlers hold a raw pointer to this tray, so they are cut off before it goes, in case
  // something else still holds a reference to the icon.
  if (icon_) g_signal_handlers_disconnect_by_data(icon_.get(), this);
}

// The stored text changes at once under the lock, while the icon gets its own copy through a
// posted task; tooltip() can therefore return the new text before the icon shows it.
void GtkTray::set_tooltip(std::string text) {
  {
    std::lock_guard<std::mutex> l(mu_);
    tooltip_ = text;
  }
  backend_.post([this, text] { gtk_status_icon_set_tooltip_text(icon_.get(), text.c_str()); });
}

std::string GtkTray::tooltip() const {
  std::lock_guard<std::mutex> l(mu_);
  return tooltip_;
}

// Replaces the whole menu instead of comparing old and new items; without a menu model the GTK
// menu is left empty.
void GtkTray::rebuild() {
  GtkMenuShell* shell = GTK_MENU_SHELL(gtk_menu_.get());
  // GTK returns a new list here, so destroying a child, which takes it out of the menu, does not
  // disturb the walk.
  GListPtr children(gtk_container_get_children(GTK_CONTAINER(shell)));
  for (GList* c = children.get(); c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  if (!menu_) return;
  for (const auto& item : menu_->items()) {
    GtkWidget* w = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    if (!item.separator) {
      gtk_widget_set_sensitive(w, item.enabled);
      // The widget owns this copy of the id and frees it with itself, so on_item and activate()
      // need no access to the model. Separators carry no id.
      g_object_set_data_full(G_OBJECT(w), "ondara-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(w, "activate", G_CALLBACK(on_item), this);
    }
    gtk_widget_show(w);
    gtk_menu_shell_append(shell, w);
  }
}

// Emits the item's "activate" signal, so the call runs through on_item. An unknown id or a
// disabled item gives false.
bool GtkTray::activate(const std::string& item_id) {
  bool found = false;
  GListPtr children(gtk_container_get_children(GTK_CONTAINER(gtk_menu_.get())));
  for (GList* c = children.get(); c; c = c->next) {
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(c->data), "ondara-id"));
    if (id && item_id == id && gtk_widget_get_sensitive(GTK_WIDGET(c->data))) {
      gtk_menu_item_activate(GTK_MENU_ITEM(c->data));
      found = true;
      break;
    }
  }
  return found;
}

gboolean GtkTray::on_button(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
  return guarded("host::gtk::tray", [&]() -> gboolean {
    auto* t = static_cast<GtkTray*>(self);
    TrayEvent ev;
    // The second press of a double click also arrives as GDK_2BUTTON_PRESS, reported as
    // DoubleClick with state Down; its release is a plain Click with state Up.
    ev.kind = e->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::DoubleClick : TrayEvent::Kind::Click;
    // Any button other than 1 and 3 counts as Middle, so button 8 does too.
    ev.button = e->button == 1 ? MouseButton::Left : e->button == 3 ? MouseButton::Right : MouseButton::Middle;
    ev.state = e->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
    t->backend_.events().tray_icon(t->id_, ev);
    // Only the release opens the menu; the press comes through here as well.
    if (t->menu_on_left_click_ && ev.button == MouseButton::Left && ev.state == ButtonState::Up)
      gtk_menu_popup_at_pointer(GTK_MENU(t->gtk_menu_.get()), reinterpret_cast<GdkEvent*>(e));
    // FALSE lets GTK's own handling continue, which emits "popup-menu" for a right press.
    return FALSE;
  });
}

void GtkTray::on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
  guarded("host::gtk::tray-menu", [&] {
    auto* t = static_cast<GtkTray*>(self);
    // With no event given, GTK falls back to the one it is currently handling.
    gtk_menu_popup_at_pointer(GTK_MENU(t->gtk_menu_.get()), nullptr);
  });
}

void GtkTray::on_item(GtkMenuItem* item, gpointer self) {
  guarded("host::gtk::tray-item", [&] {
    auto* t = static_cast<GtkTray*>(self);
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "ondara-id"));
    if (id) t->backend_.events().tray_menu(t->id_, id);
  });
}

}  // namespace host::gtk
