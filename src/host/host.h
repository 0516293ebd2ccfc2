// The framework: an application built from the context's window records, with plugins,
// managed state, one invoke handler, a setup hook and window-event listeners, on a
// desktop back end. Start-up order: back end, plugins, windows (hidden, table order),
// setup, event loop. Any failure up to and including setup is a panic.
//
// Threads: the main thread runs start-up and then the event loop (the UI thread); the
// page messages, inline commands, setup, tray and window handlers all run on it. Task
// commands answer from the runtime's workers; their answers and every `emit` are queued
// and delivered to the pages on the UI thread (the back end's `post`), never waited for.
// The GTK back end adds the loopback file server's worker threads, which touch no GTK
// object.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/backend.h"
#include "host/context.h"
#include "host/bridge.h"
#include "host/events.h"
#include "host/invoke.h"

namespace host {

struct Plugin {
  std::string name;
  std::string page_script;              // run in every page after the bridge
  std::function<void(App&)> on_start;   // once, after the windows exist, before setup
};

using InvokeHandler = std::function<bool(Invocation)>;
using SetupHook = std::function<core::Result<void>(App&)>;
using WindowEventListener = std::function<void(App&, Window&, WindowEvent&)>;

struct HostHooks {
  std::vector<Plugin> plugins;
  InvokeHandler invoke;
  SetupHook setup;
  std::vector<WindowEventListener> window_listeners;
  std::vector<std::function<void(StateRegistry&)>> states;
};

class Host final : public App, private BackendEvents {
 public:
  Host(AppContext context, std::unique_ptr<Backend> backend, HostHooks hooks);
  ~Host() override;

  // Back end, plugins, windows, setup. Panics on failure.
  void start();
  // The event loop, until an exit request; gives its code.
  int run_loop();

  // App
  void emit(std::string_view event, const Json& payload) override;
  std::optional<uint64_t> native_window(std::string_view label) const override;
  void exit(int code) override;
  Window* window(std::string_view label) override;
  core::Result<void> create_tray(TrayConfig config) override;
  Tray* tray(std::string_view id) override;
  IconSizes icon_sizes() const override;
  std::optional<core::Image> default_window_icon() const override { return context_.default_window_icon; }

  // Any thread: an event for one window's page only.
  void emit_to(const std::string& label, std::string event, Json payload);
  const AppContext& context() const { return context_; }
  Backend& backend() { return *backend_; }
  std::vector<std::string> window_labels() const;

 private:
  // BackendEvents
  void page_message(const std::string& label, const std::string& page_uri, const std::string& text) override;
  void page_loading(const std::string& label) override;
  void window_event(const std::string& label, WindowEvent& event) override;
  void tray_menu(const std::string& tray_id, const std::string& item_id) override;
  void tray_icon(const std::string& tray_id, const TrayEvent& event) override;
  void shortcut(const Accelerator& accelerator, bool pressed) override;

  std::string page_script_for(const JanelaConfig& config) const;
  Responder responder_for(const std::string& label, uint64_t id);
  // Framework commands (framework_commands.cpp). UI thread.
  void framework_command(const Sender& sender, const std::string& command, const Json& args, Responder responder);
  bool window_command(const Sender& sender, const std::string& op, const Json& args, Responder& r);
  bool shortcut_command(const Sender& sender, const std::string& op, const Json& args, Responder& r);

  AppContext context_;
  std::unique_ptr<Backend> backend_;
  HostHooks hooks_;
  std::unique_ptr<EventHub> events_;
  std::vector<std::string> labels_;
  // UI thread only:
  std::map<std::string, uint64_t> generation_;  // label -> page load count
  std::map<std::string, TrayConfig> trays_;      // id -> handlers
  struct Grab {
    Accelerator accelerator;
    std::string owner;  // label of the registering page
    std::string text;   // as the page wrote it
  };
  std::vector<Grab> grabs_;
};

class Builder {
 public:
  Builder& plugin(Plugin p);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    hooks_.states.push_back([state](StateRegistry& r) { r.manage<T>(state); });
    return *this;
  }
  // Several states registered by one routine (shared with hosts built another way).
  Builder& manage_with(std::function<void(StateRegistry&)> add) {
    hooks_.states.push_back(std::move(add));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler h);
  Builder& setup(SetupHook h);
  Builder& on_window_event(WindowEventListener l);

  // Builds and runs the application; gives the exit code. A start-up failure is a panic.
  int run(AppContext context, std::unique_ptr<Backend> backend);
  HostHooks take_hooks() { return std::move(hooks_); }

 private:
  HostHooks hooks_;
};

}  // namespace host
