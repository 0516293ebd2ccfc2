// The GTK 3 + WebKitGTK 4.1 back end, on X11 (absolute window placement needs it).
// Every GTK object is touched on the UI thread only; other threads reach it through
// `post`, an idle callback.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/gtk/gtk_objects.h"
#include "host/local_files.h"

namespace host::gtk {

class GtkHostWindow;
class GtkTray;
class LoopbackFileServer;
class X11Shortcuts;

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  void post(std::function<void()> fn) override;
  void quit(int code) override;
  core::Result<void> start(const AppContext& context, BackendEvents& events) override;
  core::Result<void> create_window(const JanelaConfig& config, const std::string& page_script) override;
  Window* window(std::string_view label) override;
  void eval(const std::string& label, const std::string& script) override;
  void deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) override;
  core::Result<void> create_tray(const TrayConfig& config) override;
  Tray* tray(std::string_view id) override;
  void open_dialog(const std::string& parent_label, const DialogOptions& options,
                   std::function<void(core::json::Json)> done) override;
  core::Result<void> grab_shortcut(const Accelerator& accelerator) override;
  void ungrab_shortcut(const Accelerator& accelerator) override;
  core::Result<void> open_url(const std::string& url) override;
  std::string local_file_base() const override;
  App::IconSizes icon_sizes() const override;
  int run_loop() override;

  // For the integration tests' control channel (UI thread).
  // Evaluates `body` as an async function in a page; `done` gets (ok, JSON text).
  void call_async(const std::string& label, const std::string& body, std::function<void(bool, std::string)> done);
  // Activates a tray menu item through its GTK widget, as a click would.
  bool activate_tray_item(const std::string& tray_id, const std::string& item_id);
  std::vector<std::string> labels() const;

  // Used by the windows.
  BackendEvents& events() { return *events_; }
  WebKitWebContext* web_context() { return web_context_.get(); }
  void window_destroyed(const std::string& label);
  // A window's page has loaded (or failed to): the first one's ends the wait of the others.
  void page_loaded(const std::string& label);
  // Raises every visible window kept on top above the others (a window manager keeps
  // them there by itself; without one, X stacks by the last raise).
  void keep_on_top_above();

 private:
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  void close_web_views();

  BackendEvents* events_ = nullptr;
  const AppContext* context_ = nullptr;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<LoopbackFileServer> file_server_;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::map<std::string, std::unique_ptr<GtkHostWindow>, std::less<>> windows_;  // UI thread
  std::vector<std::string> order_;                                              // creation order
  // The pages of the later windows load once the first window's page has loaded or
  // failed to, or once it is gone, or after kFirstLoadWaitMs, whichever comes first:
  // they share its web process, and the window a person waits for comes first.
  static constexpr guint kFirstLoadWaitMs = 5000;
  void load_waiting();
  bool first_loaded_ = false;
  guint first_load_timer_ = 0;
  std::vector<std::pair<std::string, std::string>> waiting_loads_;  // label, address
  mutable std::mutex trays_mu_;  // guards trays_ (looked up from any thread)
  std::map<std::string, std::unique_ptr<GtkTray>, std::less<>> trays_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> running_{false};
};

}  // namespace host::gtk
