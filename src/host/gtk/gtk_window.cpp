#include "host/gtk/gtk_window.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/bridge.h"
#include "host/gtk/gtk_backend.h"
#include "host/page_scheme.h"

namespace host::gtk {

namespace {

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const {
    if (s) webkit_user_script_unref(s);
  }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

// Whether the machine has a GPU render node. Without one, WebKit's compositor renders
// with software GL and redraws the whole window for every frame, which for a page that
// animates (the level bars) costs most of a core.
bool has_render_node() {
  static const bool found = [] {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
  }();
  return found;
}

}  // namespace

GObjectPtr<GdkPixbuf> pixbuf_of(const core::Image& img) {
  GBytesPtr bytes(g_bytes_new(img.rgba.data(), img.rgba.size()));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(img.width),
                                                         int(img.height), int(img.width) * 4));
}

namespace {

// The window's outer rectangle in logical pixels: the frame with its decorations once
// mapped, else the position and size GTK holds for it.
GdkRectangle outer_rect(GtkWidget* window) {
  GdkRectangle r{};
  GdkWindow* g = gtk_widget_get_window(window);
  if (g && gtk_widget_get_mapped(window)) {
    gdk_window_get_frame_extents(g, &r);
    return r;
  }
  gtk_window_get_position(GTK_WINDOW(window), &r.x, &r.y);
  gtk_window_get_size(GTK_WINDOW(window), &r.width, &r.height);
  return r;
}

}  // namespace

GtkHostWindow::GtkHostWindow(GtkBackend& backend, const JanelaConfig& c, const std::string& page_script,
                             const std::string& default_title, WebKitWebView* related)
    : backend_(backend), label_(c.label), resizable_(c.resizable), on_top_(c.always_on_top) {
  window_.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* w = gtk_window();
  gtk_window_set_title(w, (c.title.empty() ? default_title : c.title).c_str());
  // The role carries the label, so that tools and tests can tell the windows apart.
  gtk_window_set_role(w, c.label.c_str());
  gtk_window_set_decorated(w, c.decorations);
  gtk_window_set_deletable(w, c.closable);
  gtk_window_set_keep_above(w, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, c.skip_taskbar);
  gtk_window_set_accept_focus(w, c.focusable);
  gtk_window_set_focus_on_map(w, c.focus);
  // A window of a fixed size is held to it by size hints, not by GTK's non-resizable
  // mode: that one sizes the window to its web view's natural size, which never
  // shrinks, so a border or overlay put over a smaller area would keep its larger size.
  gtk_window_set_resizable(w, TRUE);
  if (c.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);

  content_.reset(webkit_user_content_manager_new());
  UserScriptPtr script(webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_.get(), script.get());
  g_signal_connect(content_.get(), "script-message-received::ondara", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), "ondara");

  // One web process for all the windows: the hidden ones then cost little.
  view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                 "user-content-manager", content_.get(), nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context(),
                                                 "user-content-manager", content_.get(), nullptr));
  WebKitSettings* s = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  // An opaque window paints just what changed without the compositor; the see-through
  // ones need it for their alpha, so they keep it.
  if (!c.transparent && !has_render_node())
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_.get());
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_.get(), rgba);
    gtk_widget_set_app_paintable(window_.get(), TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else {
    // The window too, so that nothing white shows before the page's first frame.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%06x", unsigned(c.background & 0xFFFFFF));
    GdkRGBA bg{double((c.background >> 16) & 0xFF) / 255.0, double((c.background >> 8) & 0xFF) / 255.0,
               double(c.background & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &bg);
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    std::string rule = std::string("window { background-color: ") + hex + "; }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_.get()), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (c.resizable) {
    gtk_window_set_default_size(w, int(c.width), int(c.height));
    if (c.min_width || c.min_height)
      gtk_widget_set_size_request(GTK_WIDGET(view_), int(c.min_width.value_or(1)), int(c.min_height.value_or(1)));
  } else {
    hold_size(int(c.width), int(c.height));
  }
  if (c.x && c.y && !c.center) gtk_window_move(w, int(*c.x), int(*c.y));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_ended), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_.get(), "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_.get(), "map-event", G_CALLBACK(on_map), this);

  // An X window exists from the start (unmapped), so its handle can be looked up.
  gtk_widget_realize(window_.get());
}

GtkHostWindow::~GtkHostWindow() {
  if (focus_check_) g_source_remove(focus_check_);
  if (show_fallback_) g_source_remove(show_fallback_);
  if (window_) g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (view_ && window_) g_signal_handlers_disconnect_by_data(view_, this);
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

void GtkHostWindow::load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

void GtkHostWindow::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkHostWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!webext_ready_) return eval(event_script_json(event, payload_json));
  GVariant* params = g_variant_new("(ss)", event.c_str(), payload_json.c_str());
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new("ondara-event", params), nullptr, nullptr,
                                       nullptr);
}

gboolean GtkHostWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (std::strcmp(webkit_user_message_get_name(message), "ondara-webext-ready") != 0) return FALSE;
  static_cast<GtkHostWindow*>(self)->webext_ready_ = true;
  return TRUE;
}

void GtkHostWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  guarded("host::gtk::message", [&] {
    auto* w = static_cast<GtkHostWindow*>(self);
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(v)) return;
    GCharPtr text(jsc_value_to_string(v));
    // The sender is this web view: its label and the address it shows, not the message's word.
    const gchar* uri = webkit_web_view_get_uri(w->view_);
    w->backend_.events().page_message(w->label_, uri ? uri : "", text.get());
  });
}

gboolean GtkHostWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                         gpointer) {
  return guarded("host::gtk::policy", [&]() -> gboolean {
    if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const gchar* uri = webkit_uri_request_get_uri(req);
      // Our pages stay on the page origin; anything else is refused here (links for the
      // outside world go through the opener).
      if (!uri || (!is_page_origin(uri) && std::strcmp(uri, "about:blank") != 0)) {
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
    }
    return FALSE;
  });
}

GtkWidget* GtkHostWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkHostWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  guarded("host::gtk::load", [&] {
    auto* w = static_cast<GtkHostWindow*>(self);
    if (event == WEBKIT_LOAD_STARTED) w->backend_.events().page_loading(w->label_);
    if (event == WEBKIT_LOAD_FINISHED) {
      w->reloading_after_crash_ = false;
      w->page_ready();
    }
  });
}

void GtkHostWindow::on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  guarded("host::gtk::load", [&] {
    auto* w = static_cast<GtkHostWindow*>(self);
    w->webext_ready_ = false;  // the new process's extension says so again
    // The windows share one web process: when it crashes, every page is loaded anew rather
    // than left blank. Not when we ended it ourselves, and only once until that load has
    // finished, so that a page that takes its process down while loading is not loaded
    // without end. A load (unlike a reload) starts the new process of a related view in
    // its first view's, so that the pages share one process again.
    const gchar* uri = webkit_web_view_get_uri(view);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->reloading_after_crash_ || !uri || !*uri) return;
    w->reloading_after_crash_ = true;
    w->load(std::string(uri));
  });
}

gboolean GtkHostWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
  return guarded("host::gtk::load", [&]() -> gboolean {
    static_cast<GtkHostWindow*>(self)->page_ready();
    return FALSE;
  });
}

void GtkHostWindow::page_ready() {
  page_ready_ = true;
  if (show_pending_) map_now();
  backend_.page_loaded(label_);
}

gboolean GtkHostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return guarded("host::gtk::close", [&]() -> gboolean {
    auto* w = static_cast<GtkHostWindow*>(self);
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::CloseRequested;
    w->backend_.events().window_event(w->label_, ev);
    return ev.prevent_close ? TRUE : FALSE;
  });
}

void GtkHostWindow::on_destroy(GtkWidget*, gpointer self) {
  guarded("host::gtk::destroy", [&] {
    auto* w = static_cast<GtkHostWindow*>(self);
    w->release();
    w->view_ = nullptr;
    w->backend_.window_destroyed(w->label_);
  });
}

void GtkHostWindow::report_focus(bool focused) {
  if (focused == focus_reported_) return;
  focus_reported_ = focused;
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Focused;
  ev.focused = focused;
  backend_.events().window_event(label_, ev);
}

gboolean GtkHostWindow::on_focus(GtkWidget*, GdkEventFocus* e, gpointer self) {
  return guarded("host::gtk::focus", [&]() -> gboolean {
    auto* w = static_cast<GtkHostWindow*>(self);
    if (e->in) {
      if (w->focus_check_) g_source_remove(w->focus_check_);
      w->focus_check_ = 0;
      w->report_focus(true);
    } else if (!w->focus_check_) {
      w->focus_check_ = g_timeout_add(150, on_focus_settled, w);
    }
    return FALSE;
  });
}

gboolean GtkHostWindow::on_focus_settled(gpointer self) {
  return guarded("host::gtk::focus", [&]() -> gboolean {
    auto* w = static_cast<GtkHostWindow*>(self);
    w->focus_check_ = 0;
    if (!w->window_ || !gtk_window_is_active(w->gtk_window())) w->report_focus(false);
    return G_SOURCE_REMOVE;
  });
}

gboolean GtkHostWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  return guarded("host::gtk::configure", [&]() -> gboolean {
    auto* w = static_cast<GtkHostWindow*>(self);
    if (w->awaiting_size_ && w->has_wanted_size()) w->map_now(true);
    auto [x, y] = w->outer_position();
    if (x != w->last_x_ || y != w->last_y_) {
      w->last_x_ = x;
      w->last_y_ = y;
      WindowEvent ev;
      ev.kind = WindowEvent::Kind::Moved;
      ev.x = x;
      ev.y = y;
      w->backend_.events().window_event(w->label_, ev);
    }
    return FALSE;
  });
}

gboolean GtkHostWindow::on_button_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkHostWindow*>(self);
  w->last_press_ = {e->button, gint(e->x_root), gint(e->y_root), e->time};
  return FALSE;
}

gboolean GtkHostWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  return guarded("host::gtk::map", [&]() -> gboolean {
    auto* w = static_cast<GtkHostWindow*>(self);
    if (w->focus_on_map_) {
      w->focus_on_map_ = false;
      w->take_focus();
    }
    w->backend_.keep_on_top_above();
    return FALSE;
  });
}

void GtkHostWindow::raise() {
  if (GdkWindow* g = window_ ? gtk_widget_get_window(window_.get()) : nullptr) gdk_window_raise(g);
}

void GtkHostWindow::take_focus() {
  gtk_window_present_with_time(gtk_window(), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  // Without a window manager a raised window would bury the ones kept on top.
  backend_.keep_on_top_above();
  if (on_top_) raise();
}

core::Result<void> GtkHostWindow::show() {
  if (!window_) return core::Err("window is gone");
  // A window appears with its page: until the page has loaded it would show only its
  // background. (An unmapped view does not paint, so its load's end is the last sign
  // before its first frame.) A page that never ends loading is shown after a while.
  if (!page_ready_) {
    show_pending_ = true;
    if (!show_fallback_)
      show_fallback_ = g_timeout_add(kShowFallbackMs, [](gpointer self) -> gboolean {
        return guarded("host::gtk::show", [&]() -> gboolean {
          auto* w = static_cast<GtkHostWindow*>(self);
          w->show_fallback_ = 0;
          if (w->show_pending_) w->map_now();
          return G_SOURCE_REMOVE;
        });
      }, this);
    return {};
  }
  map_now();
  return {};
}

void GtkHostWindow::map_now(bool sized) {
  show_pending_ = false;
  awaiting_size_ = false;
  if (show_fallback_) g_source_remove(show_fallback_);
  show_fallback_ = 0;
  // A hidden window's new size reaches its X window only through the window manager,
  // a round trip later; mapped before that, its page would paint one frame at the old
  // size. So the size goes first, and the map waits for the window to have it.
  GdkWindow* g = gtk_widget_get_window(window_.get());
  if (g && !sized && !gtk_widget_get_mapped(window_.get())) {
    if (want_pos_ && want_size_)
      gdk_window_move_resize(g, want_pos_->first, want_pos_->second, want_size_->first, want_size_->second);
    else if (want_size_)
      gdk_window_resize(g, want_size_->first, want_size_->second);
    else if (want_pos_)
      gdk_window_move(g, want_pos_->first, want_pos_->second);
    if (want_size_ && !has_wanted_size()) {
      show_pending_ = true;
      awaiting_size_ = true;
      show_fallback_ = g_timeout_add(kSizeWaitMs, [](gpointer self) -> gboolean {
        return guarded("host::gtk::show", [&]() -> gboolean {
          auto* w = static_cast<GtkHostWindow*>(self);
          w->show_fallback_ = 0;
          if (w->show_pending_) w->map_now(true);
          return G_SOURCE_REMOVE;
        });
      }, this);
      return;
    }
  }
  // Where the user moves it while shown is where it stays for the next show.
  want_pos_.reset();
  want_size_.reset();
  gtk_widget_show(window_.get());
  // Showing an already mapped window raises nothing: a window kept on top is put back up.
  if (on_top_) raise();
}

bool GtkHostWindow::has_wanted_size() const {
  GdkWindow* g = gtk_widget_get_window(window_.get());
  return !want_size_ || (g && gdk_window_get_width(g) == want_size_->first && gdk_window_get_height(g) == want_size_->second);
}

core::Result<void> GtkHostWindow::hide() {
  if (!window_) return core::Err("window is gone");
  focus_on_map_ = false;
  show_pending_ = false;
  awaiting_size_ = false;
  gtk_widget_hide(window_.get());
  return {};
}

core::Result<void> GtkHostWindow::unminimize() {
  if (!window_) return core::Err("window is gone");
  gtk_window_deiconify(gtk_window());
  return {};
}

core::Result<void> GtkHostWindow::set_focus() {
  if (!window_) return core::Err("window is gone");
  // X gives the input focus only to a viewable window; a window shown a moment ago is
  // mapped by the server later, so the focus waits for its map.
  if (!gtk_widget_get_mapped(window_.get())) {
    focus_on_map_ = true;
    if (!gtk_widget_get_visible(window_.get())) return show();
    return {};
  }
  take_focus();
  return {};
}

bool GtkHostWindow::is_visible() const {
  return window_ && (show_pending_ || gtk_widget_get_visible(window_.get()));
}

core::Result<void> GtkHostWindow::set_icon(const core::Image& icon) {
  if (!window_) return core::Err("window is gone");
  if (icon.width == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4) return core::Err("bad icon");
  auto p = pixbuf_of(icon);
  gtk_window_set_icon(gtk_window(), p.get());
  return {};
}

double GtkHostWindow::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_.get()) : 1.0; }

core::Result<void> GtkHostWindow::set_position(double x, double y, bool physical) {
  if (!window_) return core::Err("window is gone");
  double f = physical ? scale_factor() : 1.0;
  gtk_window_move(gtk_window(), int(x / f), int(y / f));
  want_pos_ = {int(x / f), int(y / f)};
  return {};
}

core::Result<void> GtkHostWindow::set_size(double width, double height, bool physical) {
  if (!window_) return core::Err("window is gone");
  double f = physical ? scale_factor() : 1.0;
  int w = std::max(1, int(width / f)), h = std::max(1, int(height / f));
  if (!resizable_) hold_size(w, h);
  else gtk_window_resize(gtk_window(), w, h);
  want_size_ = {w, h};
  return {};
}

void GtkHostWindow::hold_size(int w, int h) {
  GdkGeometry g{};
  g.min_width = g.max_width = w;
  g.min_height = g.max_height = h;
  gtk_window_set_geometry_hints(gtk_window(), nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(gtk_window(), w, h);
  gtk_window_resize(gtk_window(), w, h);
}

std::pair<int, int> GtkHostWindow::outer_size() const {
  if (!window_) return {0, 0};
  double f = scale_factor();
  GdkRectangle r = outer_rect(window_.get());
  return {int(r.width * f), int(r.height * f)};
}

std::pair<int, int> GtkHostWindow::outer_position() const {
  if (!window_) return {0, 0};
  double f = scale_factor();
  GdkRectangle r = outer_rect(window_.get());
  return {int(r.x * f), int(r.y * f)};
}

core::Result<void> GtkHostWindow::set_ignore_cursor_events(bool ignore) {
  GdkWindow* g = window_ ? gtk_widget_get_window(window_.get()) : nullptr;
  if (!g) return core::Err("window has no surface");
  if (ignore) {
    CairoRegionPtr none(cairo_region_create());
    gdk_window_input_shape_combine_region(g, none.get(), 0, 0);
  } else {
    gdk_window_input_shape_combine_region(g, nullptr, 0, 0);
  }
  return {};
}

core::Result<void> GtkHostWindow::set_always_on_top(bool on_top) {
  if (!window_) return core::Err("window is gone");
  on_top_ = on_top;
  gtk_window_set_keep_above(gtk_window(), on_top);
  if (on_top) raise();
  return {};
}

core::Result<void> GtkHostWindow::start_dragging() {
  if (!window_) return core::Err("window is gone");
  if (last_press_.button == 0) return core::Err("no mouse button is down");
  gtk_window_begin_move_drag(gtk_window(), int(last_press_.button), last_press_.x_root, last_press_.y_root,
                             last_press_.time);
  return {};
}

std::optional<uint64_t> GtkHostWindow::native_handle() const {
  GdkWindow* g = window_ ? gtk_widget_get_window(window_.get()) : nullptr;
  if (!g || !GDK_IS_X11_WINDOW(g)) return std::nullopt;
  return uint64_t(GDK_WINDOW_XID(g));
}

}  // namespace host::gtk
