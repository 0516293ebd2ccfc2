// The spine of the process: the application assembled from the framework's builder
// (plugins, managed state, the command dispatcher, setup and window events), the
// compiled-in context built on a thread of its own, then the event loop.
#pragma once

#include <functional>

#include "host/host.h"

namespace shell {

// Adds to the application before it is built (the integration tests' control plugin).
using Extension = std::function<void(host::Builder&)>;

// Registers the states the commands look up (recording, updater), each new. The program
// and the command driver both start from it, so a command finds in one what it finds in
// the other.
void manage_program_states(host::StateRegistry& states);

// Returns when the event loop has ended, with its exit code (0 after "Sair"). A
// start-up failure ends the process with status 101 and one line on standard error.
int run(const Extension& extend = {});

}  // namespace shell
