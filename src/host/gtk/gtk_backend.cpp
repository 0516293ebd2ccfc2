#include "host/gtk/gtk_backend.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/panic.h"
#include "host/gtk/file_server_soup.h"
#include "host/gtk/gtk_tray.h"
#include "host/gtk/gtk_window.h"
#include "host/gtk/shortcuts_x11.h"
#include "host/page_scheme.h"

namespace host::gtk {

namespace {

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  guarded("host::gtk::ui", [&] { static_cast<Posted*>(data)->fn(); });
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

struct SoupHeadersFree {
  void operator()(SoupMessageHeaders* h) const {
    if (h) soup_message_headers_unref(h);
  }
};

// The web processes' memory limit, for WebKit's memory pressure handler.
constexpr guint kWebMemoryLimitMb = 768;

}  // namespace

core::Result<std::unique_ptr<Backend>> make_backend() {
  // With a sound output of its own per video, WebKit's player holds at 0:00 after Play
  // for as long as the video sat loaded before it; through WebKit's one shared mixer it
  // plays at once. Set before GTK starts its threads, and only when the user has not
  // chosen. The web processes inherit it.
  setenv("WEBKIT_GST_ENABLE_AUDIO_MIXER", "1", 0);
  // Each of the web process's media players decodes on a thread per core, and glibc's
  // malloc gives threads that meet in an arena further arenas (up to eight per core), each
  // keeping what was freed in it: a session of takes played and edited left the web process
  // some 60 of them, and it grew by 2-5 MB a round for an hour. Two arenas serve the players
  // as well and reuse what the last take freed. (The program's own allocator was set up
  // before this; its ffmpeg children inherit the setting, which costs an encode nothing.)
  setenv("MALLOC_ARENA_MAX", "2", 0);
  // Absolute window placement, key grabs and window handles are X11's.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return core::Err("cannot open the X11 display");
  return std::unique_ptr<Backend>(new GtkBackend());
}

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  if (first_load_timer_) g_source_remove(first_load_timer_);
  windows_.clear();
  std::lock_guard<std::mutex> l(trays_mu_);
  trays_.clear();
}

void GtkBackend::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, free_posted);
}

void GtkBackend::quit(int code) {
  exit_code_ = code;
  post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

core::Result<void> GtkBackend::start(const AppContext& context, BackendEvents& events) {
  context_ = &context;
  events_ = &events;
  // One persistent profile for every page: they share one origin and its storage.
  const std::string& id = context.identity.identifier;
  GCharPtr data(g_build_filename(g_get_user_data_dir(), id.c_str(), "webdata", nullptr));
  GCharPtr cache(g_build_filename(g_get_user_cache_dir(), id.c_str(), "webcache", nullptr));
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.get(), "base-cache-directory", cache.get(), nullptr));
  // WebKit releases its caches, collects garbage and trims malloc only under memory
  // pressure, which by default means a share of the machine's memory: a program used for an
  // hour let its web process grow past 1 GB. What WebKit weighs is the process's anonymous
  // memory, not its RSS (which adds some 230 MB of libraries once a video has played), so
  // the 340 MB that a 1 GB limit gave came late in an hour of use, or not at all: ours
  // starts releasing at 253 MB of it and releases all it can at 384 MB (never ending the
  // process).
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  web_context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                                     "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  data_manager_ = std::move(manager);
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_web_extensions_directory(web_context_.get(), ONDARA_WEBEXT_DIR);
  std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), on_page_request, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());

  auto server = LoopbackFileServer::start(std::string(kPageOrigin));
  if (!server) return core::Err(server.error());
  file_server_ = std::move(*server);
  shortcuts_ = std::make_unique<X11Shortcuts>(events);
  return {};
}

void GtkBackend::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  guarded("host::gtk::page", [&] {
    auto* b = static_cast<GtkBackend*>(self);
    HttpResponse r = serve_page(*b->context_->assets, webkit_uri_scheme_request_get_uri(request));
    GBytesPtr body(g_bytes_new(r.body.data(), r.body.size()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
    GObjectPtr<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), gint64(r.body.size())));
    webkit_uri_scheme_response_set_status(resp.get(), guint(r.status), r.reason.c_str());
    webkit_uri_scheme_response_set_content_type(resp.get(), r.content_type.c_str());
    std::unique_ptr<SoupMessageHeaders, SoupHeadersFree> headers(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers.get(), k.c_str(), v.c_str());
    // The response takes its own reference to the headers.
    webkit_uri_scheme_response_set_http_headers(resp.get(), soup_message_headers_ref(headers.get()));
    webkit_uri_scheme_request_finish_with_response(request, resp.get());
  });
}

core::Result<void> GtkBackend::create_window(const JanelaConfig& config, const std::string& page_script) {
  if (windows_.count(config.label)) return core::Err("a window labelled " + config.label + " already exists");
  WebKitWebView* related = order_.empty() ? nullptr : windows_.at(order_.front())->view();
  auto w = std::make_unique<GtkHostWindow>(*this, config, page_script, context_->identity.product_name, related);
  if (!w->native_handle()) return core::Err("the window " + config.label + " has no X11 window");
  GtkHostWindow* raw = w.get();
  windows_.emplace(config.label, std::move(w));
  order_.push_back(config.label);
  if (!related || first_loaded_) {
    raw->load(page_url(config.url));
    return {};
  }
  waiting_loads_.emplace_back(config.label, page_url(config.url));
  if (!first_load_timer_)
    first_load_timer_ = g_timeout_add(kFirstLoadWaitMs, [](gpointer self) -> gboolean {
      return guarded("host::gtk::load", [&]() -> gboolean {
        auto* b = static_cast<GtkBackend*>(self);
        b->first_load_timer_ = 0;
        b->load_waiting();
        return G_SOURCE_REMOVE;
      });
    }, this);
  return {};
}

void GtkBackend::page_loaded(const std::string& label) {
  if (!order_.empty() && label == order_.front()) load_waiting();
}

void GtkBackend::load_waiting() {
  if (first_load_timer_) g_source_remove(first_load_timer_);
  first_load_timer_ = 0;
  first_loaded_ = true;
  for (const auto& [l, uri] : std::exchange(waiting_loads_, {}))
    if (auto it = windows_.find(l); it != windows_.end()) it->second->load(uri);
}

Window* GtkBackend::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkBackend::window_destroyed(const std::string& label) {
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Destroyed;
  events_->window_event(label, ev);
  bool first = !order_.empty() && order_.front() == label;
  order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
  if (first) load_waiting();
  // The object may be in the middle of its own signal: free it once GTK is done.
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::shared_ptr<GtkHostWindow> gone(std::move(it->second));
  windows_.erase(it);
  post([gone] {});
}

std::vector<std::string> GtkBackend::labels() const { return order_; }

void GtkBackend::keep_on_top_above() {
  for (const auto& label : order_) {
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second->on_top() && it->second->is_visible()) it->second->raise();
  }
}

void GtkBackend::eval(const std::string& label, const std::string& script) {
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second->eval(script);
}

void GtkBackend::deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) {
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second->deliver_event(event, payload_json);
}

void GtkBackend::call_async(const std::string& label, const std::string& body,
                            std::function<void(bool, std::string)> done) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return done(false, "\"no such window\"");
  struct Call {
    std::function<void(bool, std::string)> done;
  };
  // The body's value travels as JSON text; a rejection as its text.
  std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                        "})()) ?? 'null'; } catch (e) { throw new Error(typeof e === 'string' ? e : String(e && "
                        "e.message || e)); }";
  webkit_web_view_call_async_javascript_function(
      it->second->view(), wrapped.c_str(), gssize(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        guarded("host::gtk::call", [&] {
          GError* err = nullptr;
          GObjectPtr<JSCValue> v(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err));
          if (err) {
            GErrorPtr e(err);
            call->done(false, error_text(e.get()));
            return;
          }
          GCharPtr text(jsc_value_to_string(v.get()));
          call->done(true, text.get());
        });
      },
      new Call{std::move(done)});
}

core::Result<void> GtkBackend::create_tray(const TrayConfig& config) {
  std::lock_guard<std::mutex> l(trays_mu_);
  if (trays_.count(config.id)) return core::Err("a tray icon with id " + config.id + " already exists");
  if (config.icon.width == 0 || config.icon.height == 0) return core::Err("the tray icon has no image");
  trays_.emplace(config.id, std::make_unique<GtkTray>(*this, config));
  return {};
}

Tray* GtkBackend::tray(std::string_view id) {
  std::lock_guard<std::mutex> l(trays_mu_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

bool GtkBackend::activate_tray_item(const std::string& tray_id, const std::string& item_id) {
  GtkTray* t = nullptr;
  {
    std::lock_guard<std::mutex> l(trays_mu_);
    auto it = trays_.find(tray_id);
    if (it != trays_.end()) t = it->second.get();
  }
  return t && t->activate(item_id);
}

core::Result<void> GtkBackend::grab_shortcut(const Accelerator& accelerator) { return shortcuts_->grab(accelerator); }

void GtkBackend::ungrab_shortcut(const Accelerator& accelerator) { shortcuts_->ungrab(accelerator); }

core::Result<void> GtkBackend::open_url(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    GErrorPtr e(err);
    return core::Err(error_text(e.get()));
  }
  return {};
}

std::string GtkBackend::local_file_base() const { return file_server_ ? file_server_->address().base_url() : ""; }

App::IconSizes GtkBackend::icon_sizes() const {
  App::IconSizes s;
  gint w = 0, h = 0;
  if (gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &w, &h)) s.small = w;
  if (gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &w, &h)) s.large = w;
  return s;
}

int GtkBackend::run_loop() {
  running_ = true;
  gtk_main();
  running_ = false;
  close_web_views();
  return exit_code_;
}

void GtkBackend::close_web_views() {
  // The pages' storage is written out by the network process once their views are
  // gone. Closing the views, then waiting (at most a few seconds) for one answer of
  // that process about the same storage, keeps a setting made just before "Sair".
  if (first_load_timer_) g_source_remove(first_load_timer_);
  first_load_timer_ = 0;
  waiting_loads_.clear();
  windows_.clear();
  order_.clear();
  if (data_manager_) {
    struct Wait {
      bool answered = false;
      bool timed_out = false;
    } wait;
    webkit_website_data_manager_fetch(
        data_manager_.get(), WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer w) {
          struct DataListFree {
            void operator()(GList* l) const {
              g_list_free_full(l, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            }
          };
          std::unique_ptr<GList, DataListFree> data(
              webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, nullptr));
          static_cast<Wait*>(w)->answered = true;
        },
        &wait);
    guint timer = g_timeout_add_seconds(
        5,
        [](gpointer w) -> gboolean {
          static_cast<Wait*>(w)->timed_out = true;
          return G_SOURCE_REMOVE;
        },
        &wait);
    while (!wait.answered && !wait.timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!wait.timed_out) g_source_remove(timer);
  }
  web_context_.reset();
  data_manager_.reset();
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace host::gtk

namespace host {

core::Result<std::unique_ptr<Backend>> make_desktop_backend() { return gtk::make_backend(); }

}  // namespace host
