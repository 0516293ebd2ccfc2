// The page bridge: the script every page runs first (bridge.js with its window's
// settings) and the message format between a page and the native side.
//   page -> native   {"id": N, "cmd": "name", "args": {...}}   (or "bytes": [0..255, ...]
//                    for a raw body instead of "args")
//   native -> page   __ONDARA_IPC__.settle(N, ok, value)  settles the call with that id
//                    __ONDARA_IPC__.event(name, payload)  delivers an event
// Ids are the page's own; a reply to an id the page no longer waits for is ignored there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "host/invoke.h"

namespace host {

struct BridgeConfig {
  std::string label;
  std::string file_base;  // where local-file addresses start
  bool global_object = true;
  // The system the pages run on ("windows" or "linux"), for the few texts that name it.
  std::string platform = ONDARA_PLATFORM;
};

std::string bridge_script(const BridgeConfig& config);

// The link opener's page script: a click on an http, https, mailto or tel link that
// would open a new window (target "_blank", or Ctrl or Shift held; not with Meta or
// Alt) goes to the system's handler instead.
std::string_view opener_script();

// bridge.js, compiled in.
std::string_view bridge_js();

struct PageMessage {
  uint64_t id = 0;
  std::string cmd;
  Payload payload;
};

// A message that is not in this form is refused (and, lacking a usable id, dropped).
core::Result<PageMessage> parse_page_message(std::string_view text);

// Scripts to evaluate in a page. JSON text is valid script, so values go in as they are.
std::string settle_script(uint64_t id, bool ok, const core::json::Json& value);
std::string event_script(std::string_view event, const core::json::Json& payload);
// The same, from the payload already written as JSON.
std::string event_script_json(std::string_view event, std::string_view payload_json);

// Event names a page may use: letters, digits and "-/:_", at most 128 characters.
// Names beginning "ondara://" are the framework's own and only it sends them.
bool valid_event_name(std::string_view name);
inline constexpr std::string_view kFrameworkEventPrefix = "ondara://";

}  // namespace host
