// The primitives a desktop back end provides (GTK + WebKitGTK in host/gtk/, Win32 +
// WebView2 in host/win32/). Everything above them (bridge, envelope, events, permissions, schemes,
// framework commands) is portable and lives in host.cpp and its neighbours.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/app.h"
#include "host/bridge.h"
#include "host/context.h"
#include "host/shortcut.h"
#include "host/tray.h"
#include "host/window.h"

namespace host {

struct DialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::string default_path;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

// What the back end reports to the portable host. All on the UI thread.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // A message posted by the page of `label`; `page_uri` is the address the web view
  // itself shows (never taken from the message).
  virtual void page_message(const std::string& label, const std::string& page_uri, const std::string& text) = 0;
  // The page of `label` starts loading anew: its listeners and pending calls are gone.
  virtual void page_loading(const std::string& label) = 0;
  virtual void window_event(const std::string& label, WindowEvent& event) = 0;
  virtual void tray_menu(const std::string& tray_id, const std::string& item_id) = 0;
  virtual void tray_icon(const std::string& tray_id, const TrayEvent& event) = 0;
  virtual void shortcut(const Accelerator& accelerator, bool pressed) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Safe from any thread: runs `fn` on the UI thread soon, in posting order.
  virtual void post(std::function<void()> fn) = 0;
  // Safe from any thread: ends `run_loop` with `code`.
  virtual void quit(int code) = 0;

  // The rest on the UI thread.
  // The event loop, the web profile, the schemes and the local-file server.
  virtual core::Result<void> start(const AppContext& context, BackendEvents& events) = 0;
  // A window with its web view, hidden, loading `config.url` from the page origin, with
  // `page_script` run in its page before the page's own scripts.
  virtual core::Result<void> create_window(const JanelaConfig& config, const std::string& page_script) = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual void eval(const std::string& label, const std::string& script) = 0;
  // An event for a page, its payload as JSON text: by evaluating the script that delivers
  // it, unless the backend has a cheaper way.
  virtual void deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) {
    eval(label, event_script_json(event, payload_json));
  }
  virtual core::Result<void> create_tray(const TrayConfig& config) = 0;
  virtual Tray* tray(std::string_view id) = 0;
  // `done` receives null (cancelled), a path, or a list of paths.
  virtual void open_dialog(const std::string& parent_label, const DialogOptions& options,
                           std::function<void(core::json::Json)> done) = 0;
  virtual core::Result<void> grab_shortcut(const Accelerator& accelerator) = 0;
  virtual void ungrab_shortcut(const Accelerator& accelerator) = 0;
  virtual core::Result<void> open_url(const std::string& url) = 0;
  // Where the pages' local-file addresses start ("http://127.0.0.1:{port}/{token}/").
  virtual std::string local_file_base() const = 0;
  virtual App::IconSizes icon_sizes() const = 0;
  // Runs the event loop until `quit`; gives its code.
  virtual int run_loop() = 0;
};

// The back end of this platform (host/gtk/ on Linux).
core::Result<std::unique_ptr<Backend>> make_desktop_backend();

}  // namespace host
