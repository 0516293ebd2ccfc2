// The framework's own commands that the pages use: events, windows, the file dialog,
// global shortcuts, the application's version and the link opener. A command that the
// allow list lets through but that no module here has answers "Command {} not found".
#include <algorithm>

#include "core/package_kind.h"
#include "host/acl.h"
#include "host/bridge.h"
#include "host/host.h"

namespace host {

namespace {

using core::json::Json;

// A value of the wrong type counts as missing, so callers handle both with one test.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number_arg(const Json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Callers pass the operation without its module, so a missing opener address reads as invalid args
// for open_url, not for the full command name.
std::string bad_args(const std::string& command, const char* key, const char* why) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + why;
}

// Settles a call whose native operation has no value to return: null on success, else the error
// text.
void settle(Responder& r, const core::Result<void>& result) {
  if (result)
    r.resolve(nullptr);
  else
    r.reject(result.error());
}

// Reads the page's options leniently: a field that is absent or of the wrong type keeps its
// default, so the dialog still opens.
DialogOptions dialog_options(const Json& o) {
  DialogOptions d;
  if (!o.is_object()) return d;
  if (auto t = text_arg(o, "title")) d.title = *t;
  if (auto p = text_arg(o, "defaultPath")) d.default_path = *p;
  if (auto it = o.find("directory"); it != o.end() && it->is_boolean()) d.directory = it->get<bool>();
  if (auto it = o.find("multiple"); it != o.end() && it->is_boolean()) d.multiple = it->get<bool>();
  if (auto it = o.find("filters"); it != o.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      std::vector<std::string> exts;
      if (auto e = f.find("extensions"); e != f.end() && e->is_array())
        for (const auto& x : *e)
          if (x.is_string()) exts.push_back(x.get<std::string>());
      // A filter without a name is kept with an empty one; entries that are not objects were
      // skipped above.
      d.filters.emplace_back(text_arg(f, "name").value_or(""), std::move(exts));
    }
  }
  return d;
}

// Accepts one string or an array and drops entries that are not strings. The result may be empty,
// in which case the shortcut command succeeds without doing anything.
std::vector<std::string> shortcut_list(const Json& args) {
  std::vector<std::string> out;
  auto it = args.find("shortcuts");
  if (it == args.end()) return out;
  if (it->is_string()) out.push_back(it->get<std::string>());
  if (it->is_array())
    for (const auto& s : *it)
      if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

}  // namespace

// Routes a command by module, then by operation. A branch that handles it settles the responder,
// or hands it on, and returns; whatever falls through reaches the rejection at the end, so a new
// branch must return once it has answered.
void Host::framework_command(const Sender& sender, const std::string& command, const Json& args,
                             Responder responder) {
  // The command must begin with the seven characters of "plugin:". In "plugin:window|show" the bar
  // is at 13, so the module is the 6 characters from 7, "window", and the operation is "show".
  // Without a bar both are empty and no branch matches.
  std::string module = command.substr(7, command.find('|') == std::string::npos ? 0 : command.find('|') - 7);
  std::string op = command.find('|') == std::string::npos ? "" : command.substr(command.find('|') + 1);

  if (module == "event") {
    auto event = text_arg(args, "event");
    // Checked before the operation, so even an unknown event operation is refused for a bad name
    // first.
    if (!event || !valid_event_name(*event)) return responder.reject(bad_args(op, "event", "not an event name"));
    if (op == "listen") {
      // Listeners are kept under the sender's own window label, so a page cannot subscribe on
      // behalf of another.
      events_->listen(sender.window, *event);
      return responder.resolve(nullptr);
    }
    if (op == "unlisten") {
      events_->unlisten(sender.window, *event);
      return responder.resolve(nullptr);
    }
    if (op == "emit" || op == "emit_to") {
      // The framework's own notifications cannot be forged by a page.
      if (event->rfind(kFrameworkEventPrefix, 0) == 0)
        return responder.reject(bad_args(op, "event", "reserved event name"));
      // An event sent without a payload reaches its listeners with null.
      Json payload = args.contains("payload") ? args.at("payload") : Json(nullptr);
      if (op == "emit") {
        events_->emit(*event, std::move(payload));
      } else {
        auto target = text_arg(args, "target");
        if (!target) return responder.reject(bad_args(op, "target", "missing window label"));
        events_->emit(*event, std::move(payload), *target);
      }
      return responder.resolve(nullptr);
    }
  } else if (module == "window") {
    if (window_command(sender, op, args, responder)) return;
  } else if (module == "dialog" && op == "open") {
    Json opts = args.contains("options") ? args.at("options") : Json::object();
    // The reply waits for the dialog: the callback holds its own copy of the responder, because
    // this call returns before the user has chosen.
    backend_->open_dialog(sender.window, dialog_options(opts), [responder](Json chosen) mutable {
      responder.resolve(chosen);
    });
    return;
  } else if (module == "global-shortcut") {
    // As with window_command, false means the operation is unknown and nothing has been answered
    // yet.
    if (shortcut_command(sender, op, args, responder)) return;
  } else if (module == "app") {
    if (op == "version") return responder.resolve(context_.identity.version);
    if (op == "name") return responder.resolve(context_.identity.product_name);
    if (op == "identifier") return responder.resolve(context_.identity.identifier);
    if (op == "bundle_type") return responder.resolve(std::string(core::kPackageKind));
  } else if (module == "opener" && op == "open_url") {
    auto url = text_arg(args, "url");
    if (!url) return responder.reject(bad_args(op, "url", "missing"));
    const auto scope = context_.acl.global_scopes.find("opener");
    // Starts as refused, so an allow list without an opener scope opens nothing.
    bool allowed = false;
    if (scope != context_.acl.global_scopes.end()) {
      auto matches = [&](const Json& v) {
        return v.is_object() && v.contains("url") && v.at("url").is_string() &&
               glob_match(v.at("url").get<std::string>(), *url);
      };
      const auto& [allow, deny] = scope->second;
      // The address needs at least one matching allow pattern and no matching deny pattern; a deny
      // wins over any number of allows. Entries without a text url match neither way.
      allowed = std::any_of(allow.begin(), allow.end(), matches) && std::none_of(deny.begin(), deny.end(), matches);
    }
    if (!allowed) return responder.reject("Not allowed to open url " + *url);
    return settle(responder, backend_->open_url(*url));
  }
  responder.reject("Command " + command + " not found");
}

// Returns true once the responder has been settled, with success or error, and false for an
// unknown operation, leaving the answer to framework_command.
bool Host::window_command(const Sender& sender, const std::string& op, const Json& args, Responder& r) {
  // Answered first because it concerns no single window and needs no label.
  if (op == "get_all_windows") {
    r.resolve(Json(labels_));
    return true;
  }
  // Without a label the command acts on the sender's own window.
  std::string label = text_arg(args, "label").value_or(sender.window);
  Window* w = backend_->window(label);
  static const std::vector<std::string> known = {
      "show",        "hide",       "unminimize",    "set_focus",       "is_visible",
      "set_position", "set_size",  "outer_size",    "outer_position",  "scale_factor",
      "set_ignore_cursor_events", "set_always_on_top", "start_dragging"};
  // Tested before the window, so an unknown operation is reported as not found even when the label
  // is wrong too. A new operation must be added to this list as well as to the chain below.
  if (std::find(known.begin(), known.end(), op) == known.end()) return false;
  if (!w) {
    r.reject("window not found: " + label);
    return true;
  }
  // Gives false and leaves v alone when the value is missing or not a boolean, so 0 or "true" is
  // rejected.
  auto flag = [&](bool& v) {
    auto it = args.find("value");
    if (it == args.end() || !it->is_boolean()) return false;
    v = it->get<bool>();
    return true;
  };
  if (op == "show") settle(r, w->show());
  else if (op == "hide") settle(r, w->hide());
  else if (op == "unminimize") settle(r, w->unminimize());
  else if (op == "set_focus") settle(r, w->set_focus());
  else if (op == "is_visible") r.resolve(w->is_visible());
  else if (op == "scale_factor") r.resolve(w->scale_factor());
  else if (op == "start_dragging") settle(r, w->start_dragging());
  else if (op == "outer_size") {
    auto [width, height] = w->outer_size();
    r.resolve(Json{{"width", width}, {"height", height}});
  } else if (op == "outer_position") {
    auto [x, y] = w->outer_position();
    r.resolve(Json{{"x", x}, {"y", y}});
  } else if (op == "set_position" || op == "set_size") {
    // Position and size share one path that differs only in the keys read and the setter called.
    const char* a = op == "set_position" ? "x" : "width";
    const char* b = op == "set_position" ? "y" : "height";
    auto value = args.find("value");
    std::optional<double> va, vb;
    bool physical = false;
    if (value != args.end() && value->is_object()) {
      va = number_arg(*value, a);
      vb = number_arg(*value, b);
      // Only the exact text "Physical" selects physical pixels. A value with type "Physical", x 10
      // and y 20 calls set_position(10, 20, true); without the type the last argument is false.
      physical = text_arg(*value, "type").value_or("Logical") == "Physical";
    }
    if (!va || !vb) {
      r.reject(bad_args(op, "value", op == "set_position" ? "expected a position" : "expected a size"));
      return true;
    }
    settle(r, op == "set_position" ? w->set_position(*va, *vb, physical) : w->set_size(*va, *vb, physical));
  } else {
    // What is left here is set_always_on_top and set_ignore_cursor_events. An operation listed as
    // known but given no branch of its own would end up as the latter.
    bool v = false;
    if (!flag(v)) {
      r.reject(bad_args(op, "value", "expected a boolean"));
      return true;
    }
    settle(r, op == "set_always_on_top" ? w->set_always_on_top(v) : w->set_ignore_cursor_events(v));
  }
  return true;
}

bool Host::shortcut_command(const Sender& sender, const std::string& op, const Json& args, Responder& r) {
  if (op != "register" && op != "unregister") return false;
  // Every text is parsed before anything is grabbed or released, so one malformed shortcut rejects
  // the call with grabs_ unchanged.
  std::vector<std::pair<std::string, Accelerator>> parsed;
  for (const auto& text : shortcut_list(args)) {
    auto a = parse_accelerator(text);
    if (!a) {
      r.reject(a.error());
      return true;
    }
    parsed.emplace_back(text, *a);
  }
  for (const auto& [text, acc] : parsed) {
    // The init capture is needed because C++17 does not let a lambda capture a structured binding
    // directly.
    auto same = [&wanted = acc](const Grab& g) { return g.accelerator == wanted; };
    if (op == "register") {
      // Looks through the grabs of all windows, so a shortcut held by one window cannot be
      // registered by another. Accelerators are compared, not their texts.
      if (std::any_of(grabs_.begin(), grabs_.end(), same)) {
        r.reject("shortcut already registered: " + text);
        return true;
      }
      if (auto g = backend_->grab_shortcut(acc); !g) {
        r.reject(g.error());
        return true;
      }
      // Recorded only after the back end has accepted the grab, so a refused shortcut leaves no
      // entry behind.
      grabs_.push_back({acc, sender.window, text});
    } else {
      auto it = std::find_if(grabs_.begin(), grabs_.end(), same);
      // Unregistering a shortcut that is not held is no error; the rest of the list is still
      // processed.
      if (it == grabs_.end()) continue;
      backend_->ungrab_shortcut(acc);
      grabs_.erase(it);
    }
  }
  r.resolve(nullptr);
  return true;
}

}  // namespace host
