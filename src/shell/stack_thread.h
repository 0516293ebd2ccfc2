// A thread with a stack of a given size (std::thread cannot ask for one), started and
// joined at once: the start-up thread that builds the application context.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

#include "core/result.h"

namespace shell {

// Runs `body` on a new thread named `name` with exactly `stack_bytes` of stack and waits
// for it. Err holds the system's text when the thread cannot start; a failure inside
// `body` comes back in `failure`.
core::Result<void> run_on_stack_thread(const char* name, size_t stack_bytes, const std::function<void()>& body,
                                       std::exception_ptr& failure);

}  // namespace shell
