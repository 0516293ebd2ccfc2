// Who may call what. Framework commands ("plugin:{module}|{command}") pass the allow
// list; the program's own commands may come only from a page of the page origin shown
// in one of the configured windows. The sender is always what the framework knows of
// the web view that posted the message, never anything the message says.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace host {

struct Grant {
  std::vector<std::string> windows;   // shell-style patterns for the sending window's label
  std::vector<std::string> webviews;  // patterns for the sending web view's label
  bool local = true;                  // local pages only (no remote grant exists here)
  std::optional<std::string> remote_url;
  std::optional<uint32_t> scope;
};

struct AllowList {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  // module -> (allow, deny) values, e.g. the opener's URL patterns
  std::map<std::string, std::pair<std::vector<core::json::Json>, std::vector<core::json::Json>>> global_scopes;
  bool own_manifest = false;
};

struct Sender {
  std::string window;   // label of the window whose web view posted the message
  std::string webview;  // the web view's label (the same as its window's here)
  bool local = false;   // the page was served by our page scheme
};

// '*' any run, '?' one character, '[...]' a class; everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// A framework command: allowed when a grant of its full name matches the sender and no
// denial does.
bool framework_command_allowed(const AllowList& acl, std::string_view command, const Sender& sender);

// One of our own commands: a local page in one of our windows.
bool own_command_allowed(const Sender& sender, const std::vector<std::string>& window_labels);

inline bool is_framework_command(std::string_view name) { return name.rfind("plugin:", 0) == 0; }

std::string not_allowed_text(std::string_view command);  // "Command {} not allowed by ACL"

}  // namespace host
