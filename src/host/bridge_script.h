// The script every page runs first: the bridge (bridge.js) with this window's settings.
#pragma once

#include <string>
#include <string_view>

namespace host {

struct BridgeConfig {
  std::string label;
  std::string file_base;  // where local-file addresses start
  bool global_object = true;
};

std::string bridge_script(const BridgeConfig& config);

// The link opener's page script: a click on an http, https, mailto or tel link that
// would open a new window (target "_blank", or Ctrl or Shift held; not with Meta or
// Alt) goes to the system's handler instead.
std::string_view opener_script();

// bridge.js, compiled in.
std::string_view bridge_js();

}  // namespace host
