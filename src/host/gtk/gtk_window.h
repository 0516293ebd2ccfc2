// One window of the table: a GtkWindow holding one WebKitWebView with its own content
// manager, so that every message names the web view it came from.
#pragma once

#include <optional>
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
  // A view made `related` to another runs in that one's web process.
  GtkHostWindow(GtkBackend& backend, const JanelaConfig& config, const std::string& page_script,
                const std::string& default_title, WebKitWebView* related);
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
  // As a user message to the web process's extension once it has said it is there (no
  // script to compile, no reply); until then, and without it, by evaluating a script.
  void deliver_event(const std::string& event, const std::string& payload_json);
  bool events_by_message() const { return webext_ready_; }
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }
  // The window is being destroyed by GTK: forget the widget without destroying it twice.
  void release() { (void)window_.release(); }
  bool on_top() const { return on_top_; }
  // Puts the window above the others, as a window manager does for a window kept on top.
  void raise();

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  void page_ready();
  // Maps the window; first waits (at most kSizeWaitMs) until the X window has the size
  // asked for while hidden, unless `sized` says that wait is over.
  void map_now(bool sized = false);
  bool has_wanted_size() const;
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  void take_focus();
  // Holds a window of a fixed size at w × h (logical pixels).
  void hold_size(int w, int h);
  static gboolean on_focus_settled(gpointer self);
  void report_focus(bool focused);

  GtkBackend& backend_;
  std::string label_;
  bool resizable_ = true;
  bool on_top_ = false;
  // The focus was asked for before the X window was viewable: taken once it is mapped.
  bool focus_on_map_ = false;
  // What the page was last told about the focus, and the pending check of a loss: X
  // reports a short loss and regain when the focus moves from the pointer's window to
  // an explicit focus, and the page hears only the settled state.
  bool focus_reported_ = false;
  guint focus_check_ = 0;
  // A show asked for before the page had loaded, done once it has (or after the limit).
  static constexpr guint kShowFallbackMs = 4000;
  static constexpr guint kSizeWaitMs = 500;
  bool awaiting_size_ = false;
  bool page_ready_ = false;
  bool webext_ready_ = false;
  bool reloading_after_crash_ = false;
  bool show_pending_ = false;
  guint show_fallback_ = 0;
  ToplevelPtr window_;
  WebKitWebView* view_ = nullptr;  // owned by window_
  GObjectPtr<WebKitUserContentManager> content_;
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN;
  // The place and size asked for since the last show, in logical pixels, put on the X
  // window itself before it is mapped: a window manager maps it with the size it has then.
  std::optional<std::pair<int, int>> want_pos_, want_size_;
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press_;
};

}  // namespace host::gtk
