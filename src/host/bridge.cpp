/*
 * Writes the scripts the native side evaluates in a page and reads the messages a page posts back.
 * parse_page_message checks a message and yields its id, which settle_script later puts in the
 * reply so the page can match the two. Events go out through event_script_json, with no id. The
 * functions keep no state between calls.
 */
#include "host/bridge.h"

namespace host {

std::string bridge_script(const BridgeConfig& config) {
  core::json::Json c = core::json::Json::object();
  c["label"] = config.label;
  c["fileBase"] = config.file_base;
  c["globalObject"] = config.global_object;
  c["platform"] = config.platform;
  // The newline before the closing brace keeps a line comment at the end of the bridge source from
  // swallowing it.
  return "(function (config) {\n" + std::string(bridge_js()) + "\n})(" + core::json::dump(c) + ");\n";
}

// The listener runs in the capture phase, ahead of handlers on the link itself. preventDefault
// comes after every test, so a click that fails one keeps its normal effect.
std::string_view opener_script() {
  return R"JS((function () {
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var newWindow = a.target === '_blank' || e.ctrlKey || e.shiftKey;
    if (!newWindow) return;
    var url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    if (window.__ONDARA__) window.__ONDARA__.opener.openUrl(url.href).catch(function () {});
  }, true);
})();
)JS";
}

using core::Err;
using core::json::Json;

core::Result<PageMessage> parse_page_message(std::string_view text) {
  auto parsed = core::json::parse_payload(text);
  if (!parsed) return Err("malformed message: " + parsed.error());
  const Json& m = *parsed;
  if (!m.is_object()) return Err("malformed message: not an object");
  auto id = m.find("id");
  auto cmd = m.find("cmd");
  // A negative, fractional or quoted id is refused, since a reply could not be matched to it as a
  // uint64_t.
  if (id == m.end() || !id->is_number_unsigned()) return Err("malformed message: no id");
  if (cmd == m.end() || !cmd->is_string()) return Err("malformed message: no command");
  PageMessage out;
  out.id = id->get<uint64_t>();
  out.cmd = cmd->get<std::string>();
  // When a message carries both bytes and args, bytes wins and args is not looked at.
  auto bytes = m.find("bytes");
  if (bytes != m.end()) {
    if (!bytes->is_array()) return Err("malformed message: bytes");
    std::vector<uint8_t> body;
    body.reserve(bytes->size());
    for (const auto& b : *bytes) {
      // The range is tested before the narrowing cast: 255 passes, while 256 would otherwise wrap
      // to 0.
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return Err("malformed message: bytes");
      body.push_back(uint8_t(b.get<uint64_t>()));
    }
    out.payload = std::move(body);
    return out;
  }
  auto args = m.find("args");
  out.payload = args == m.end() ? Json::object() : *args;
  return out;
}

// For id 7, success and null, the call written is settle(7,true,null). The leading test makes the
// script do nothing in a page without the bridge.
std::string settle_script(uint64_t id, bool ok, const Json& value) {
  return "window.__ONDARA_IPC__&&window.__ONDARA_IPC__.settle(" + std::to_string(id) + "," + (ok ? "true" : "false") +
         "," + core::json::dump(value) + ");";
}

std::string event_script(std::string_view event, const Json& payload) {
  return event_script_json(event, core::json::dump(payload));
}

// The payload is pasted in unchecked, so it must be one complete JSON value; the name is quoted
// here by dump.
std::string event_script_json(std::string_view event, std::string_view payload_json) {
  return "window.__ONDARA_IPC__&&window.__ONDARA_IPC__.event(" + core::json::dump(Json(std::string(event))) + "," +
         std::string(payload_json) + ");";
}

// The test is per byte, so a non-ASCII letter is refused and the limit of 128 counts bytes.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace host
