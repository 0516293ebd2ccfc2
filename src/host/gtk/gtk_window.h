// One window of the table: a GtkWindow holding one WebKitWebView with its own content
// manager, so that every message names the web view it came from.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "host/context.h"
#include "host/gtk/gtk_objects.h"
#include "host/window.h"

namespace host::gtk {

class GtkBackend;

// An RGBA image as a pixbuf (copied).
GObjectPtr<GdkPixbuf> pixbuf_of(const core::Image& img);

class GtkHostWindow final : public Window {
 public:
  GtkHostWindow(GtkBackend& backend, const JanelaConfig& config, const std::string& page_script,
                const std::string& default_title);
  ~GtkHostWindow() override;

  const std::string& label() const override { return label_; }
  core::Result<void> show() override;
  core::Result<void> hide() override;
  core::Result<void> unminimize() override;
  core::Result<void> set_focus() override;
  bool is_visible() const override;
  core::Result<void> set_icon(const core::Image& icon) override;
  core::Result<void> set_position(double x, double y, bool physical) override;
  core::Result<void> set_size(double width, double height, bool physical) override;
  std::pair<int, int> outer_size() const override;
  std::pair<int, int> outer_position() const override;
  double scale_factor() const override;
  core::Result<void> set_ignore_cursor_events(bool ignore) override;
  core::Result<void> set_always_on_top(bool on_top) override;
  core::Result<void> start_dragging() override;
  std::optional<uint64_t> native_handle() const override;

  void load(const std::string& uri);
  void eval(const std::string& script);
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }
  // The window is being destroyed by GTK: forget the widget without destroying it twice.
  void release() { (void)window_.release(); }

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer self);

  GtkBackend& backend_;
  std::string label_;
  bool resizable_ = true;
  ToplevelPtr window_;
  WebKitWebView* view_ = nullptr;  // owned by window_
  GObjectPtr<WebKitUserContentManager> content_;
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN;
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press_;
};

}  // namespace host::gtk
