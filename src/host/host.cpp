/*
 * Connects a back end, the registered hooks and the pages. Text from a page enters through
 * page_message, is sorted into framework commands and the application's own, and is answered
 * through a Responder that posts to the UI thread. Events go the other way through events_, which
 * start creates once the back end is running. A load count per label keeps a late answer away from
 * a newer page, and page_loading also drops the shortcuts the earlier page held. Builder collects
 * the hooks and gives them up in run.
 */
#include "host/host.h"

#include <algorithm>

#include "core/panic.h"
#include "host/bridge.h"
#include "host/page_scheme.h"

namespace host {

Host::Host(AppContext context, std::unique_ptr<Backend> backend, HostHooks hooks)
    : context_(std::move(context)), backend_(std::move(backend)), hooks_(std::move(hooks)) {}

Host::~Host() = default;

void Host::start() {
  // States are registered before the back end starts, so they are in place before a page or hook
  // can ask for them.
  for (auto& s : hooks_.states) s(states());
  if (auto r = backend_->start(context_, *this); !r) core::panic("error while running the application: " + r.error());
  events_ = std::make_unique<EventHub>([this](std::function<void()> fn) { backend_->post(std::move(fn)); },
                                       [this](const std::string& label, const std::string& event,
                                              const std::string& payload_json) {
                                         backend_->deliver_event(label, event, payload_json);
                                       });
  for (const auto& w : context_.windows) {
    // A record that is not created here adds no label, and labels_ is what page_message checks
    // before it accepts an application command.
    if (!w.create) continue;
    if (auto r = backend_->create_window(w, page_script_for(w)); !r) core::panic("Failed to setup app: " + r.error());
    labels_.push_back(w.label);
  }
  for (auto& p : hooks_.plugins)
    if (p.on_start) p.on_start(*this);
  if (hooks_.setup) {
    if (auto r = hooks_.setup(*this); !r) core::panic("Failed to setup app: " + r.error());
  }
}

int Host::run_loop() { return backend_->run_loop(); }

std::string Host::page_script_for(const JanelaConfig& config) const {
  BridgeConfig b;
  b.label = config.label;
  b.file_base = backend_->local_file_base();
  b.global_object = context_.global_script_object;
  std::string script = bridge_script(b);
  // The newline ends a line comment left open by the script before, and the semicolon keeps two
  // scripts from joining into one expression.
  for (const auto& p : hooks_.plugins)
    if (!p.page_script.empty()) script += "\n;" + p.page_script;
  return script;
}

std::vector<std::string> Host::window_labels() const { return labels_; }

Responder Host::responder_for(const std::string& label, uint64_t id) {
  // A label with no recorded load yet gets an entry with count 0 here, so the lookup at answer
  // time finds it.
  uint64_t gen = generation_[label];
  // Answers may come from any thread; the reply goes to the page on the UI thread, and
  // only to the page load that asked.
  return Responder([this, label, id, gen](bool ok, const Json& value) {
    // Everything is captured by value because the caller's data may be gone when this runs. The
    // count is compared here, on the UI thread: a call made at load 3 and answered after a reload
    // has made it 4 is dropped.
    backend_->post([this, label, id, gen, ok, value] {
      auto it = generation_.find(label);
      if (it == generation_.end() || it->second != gen) return;
      backend_->eval(label, settle_script(id, ok, value));
    });
  });
}

void Host::page_message(const std::string& label, const std::string& page_uri, const std::string& text) {
  auto msg = parse_page_message(text);
  if (!msg) return;  // without an id there is nobody to answer
  Responder responder = responder_for(label, msg->id);
  Sender sender{label, label, is_page_origin(page_uri)};

  if (is_framework_command(msg->cmd)) {
    if (!framework_command_allowed(context_.acl, msg->cmd, sender)) {
      responder.reject(not_allowed_text(msg->cmd));
      return;
    }
    const Json* args = std::get_if<Json>(&msg->payload);
    static const Json empty = Json::object();
    // A byte payload, or JSON that is not an object, reaches framework commands as an empty
    // object, so they can look up arguments without checking the type first.
    framework_command(sender, msg->cmd, args && args->is_object() ? *args : empty, responder);
    return;
  }
  // Our own commands answer only to our own pages in our own windows.
  if (!own_command_allowed(sender, labels_)) {
    responder.reject(not_allowed_text(msg->cmd));
    return;
  }
  // The command name is copied, not moved, since the rejection below still needs it. The responder
  // copy shares its answered flag with the local one, so that rejection does nothing if the
  // handler has already answered.
  Invocation inv{msg->cmd, std::move(msg->payload), responder, this};
  bool handled = hooks_.invoke && hooks_.invoke(std::move(inv));
  if (!handled) responder.reject("Command " + msg->cmd + " not found");
}

void Host::page_loading(const std::string& label) {
  // Raising the count first makes unanswered calls of the previous load stale.
  ++generation_[label];
  if (events_) events_->forget_page(label);
  grabs_.erase(std::remove_if(grabs_.begin(), grabs_.end(),
                              [&](const Grab& g) {
                                if (g.owner != label) return false;
                                // The release happens inside the predicate, which remove_if
                                // applies exactly once to each element, so each grab is released
                                // once.
                                backend_->ungrab_shortcut(g.accelerator);
                                return true;
                              }),
               grabs_.end());
}

void Host::window_event(const std::string& label, WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::CloseRequested:
      emit_to(label, "ondara://close-requested", nullptr);
      break;
    case WindowEvent::Kind::Focused:
      emit_to(label, "ondara://focus-changed", event.focused);
      break;
    case WindowEvent::Kind::Moved:
      emit_to(label, "ondara://moved", Json{{"x", event.x}, {"y", event.y}});
      break;
    case WindowEvent::Kind::Destroyed:
      labels_.erase(std::remove(labels_.begin(), labels_.end(), label), labels_.end());
      // With the entry gone, answers still on their way find no count and are dropped. Listeners
      // are not told of this event, as the return skips them.
      generation_.erase(label);
      if (events_) events_->forget_page(label);
      return;
  }
  // Listeners run after the page's event has been queued and receive the event itself, not a copy,
  // so one listener's changes are seen by the next.
  Window* w = backend_->window(label);
  if (!w) return;
  for (auto& l : hooks_.window_listeners) l(*this, *w, event);
}

void Host::tray_menu(const std::string& tray_id, const std::string& item_id) {
  auto it = trays_.find(tray_id);
  if (it != trays_.end() && it->second.on_menu) it->second.on_menu(*this, item_id);
}

void Host::tray_icon(const std::string& tray_id, const TrayEvent& event) {
  auto it = trays_.find(tray_id);
  if (it != trays_.end() && it->second.on_icon) it->second.on_icon(*this, event);
}

void Host::shortcut(const Accelerator& accelerator, bool pressed) {
  // Several pages may hold the same accelerator; each owner gets an event carrying the text it
  // registered with.
  for (const auto& g : grabs_)
    if (g.accelerator == accelerator)
      emit_to(g.owner, "ondara://global-shortcut",
              Json{{"shortcut", g.text}, {"state", pressed ? "Pressed" : "Released"}});
}

void Host::emit(std::string_view event, const Json& payload) {
  // Before start has made the hub, events are dropped, not kept for later.
  if (events_) events_->emit(std::string(event), payload);
}

void Host::emit_to(const std::string& label, std::string event, Json payload) {
  if (events_) events_->emit(std::move(event), std::move(payload), label);
}

std::optional<uint64_t> Host::native_window(std::string_view label) const {
  Window* w = backend_->window(label);
  if (!w) return std::nullopt;
  return w->native_handle();
}

void Host::exit(int code) { backend_->quit(code); }

Window* Host::window(std::string_view label) { return backend_->window(label); }

core::Result<void> Host::create_tray(TrayConfig config) {
  auto r = backend_->create_tray(config);
  // Handlers are stored only after the back end accepts the tray, so a failure leaves earlier
  // handlers for that id unchanged.
  if (!r) return r;
  std::string id = config.id;
  trays_[id] = std::move(config);
  return {};
}

Tray* Host::tray(std::string_view id) { return backend_->tray(id); }

App::IconSizes Host::icon_sizes() const { return backend_->icon_sizes(); }

Builder& Builder::plugin(Plugin p) {
  hooks_.plugins.push_back(std::move(p));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler h) {
  hooks_.invoke = std::move(h);
  return *this;
}
Builder& Builder::setup(SetupHook h) {
  hooks_.setup = std::move(h);
  return *this;
}
Builder& Builder::on_window_event(WindowEventListener l) {
  hooks_.window_listeners.push_back(std::move(l));
  return *this;
}

// The hooks are moved out, so a Builder serves for one run.
int Builder::run(AppContext context, std::unique_ptr<Backend> backend) {
  // The application lives until the process ends: tasks that still answer pages after
  // the loop has stopped must never find it gone.
  auto* host = new Host(std::move(context), std::move(backend), std::move(hooks_));
  host->start();
  return host->run_loop();
}

}  // namespace host
