// The command road: every page call without a plugin prefix arrives here by name, its
// JSON arguments are bound to typed parameters, and the command runs either at once on
// the calling (event-loop) thread or as a task on the runtime. Every invocation that is
// handled is answered exactly once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/invoke.h"

namespace shell {

// True when the name is one of ours (the call is then answered, now or later); false
// for any other name, which the framework rejects with `command_not_found_text`.
bool dispatch_command(host::Invocation inv);

std::string command_not_found_text(std::string_view name);

// The names in the table, in table order.
std::vector<std::string> command_names();

}  // namespace shell
