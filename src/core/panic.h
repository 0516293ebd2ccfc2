// Panics: an exception that escapes a thread's or a task's body. Every such body is run
// through `catch_panic`, which turns the exception into a text for whoever joins or
// awaits it; one that reaches `main` ends the process with status 101 and one line on
// standard error.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace core {

// Thrown by `panic()`; any other exception counts as a panic too.
class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void panic(const std::string& message);

// The message of the exception in flight (call inside a catch block).
std::string current_exception_text();

// Writes "{context}: {message}" (or just the message) as one line to standard error and
// ends the process with status 101.
[[noreturn]] void die_with_panic(const std::string& message);

// Makes std::terminate (an exception escaping an unwrapped thread) end the process with
// status 101 and one line on standard error.
void install_panic_handler();

// Runs `body`; a panic that reaches here ends the process with status 101.
int guarded_main(const std::function<int()>& body);

// Runs a C callback's body (a GTK signal, a window procedure, a COM handler): a failure
// that reaches the C frames ends the process as a panic instead of unwinding through them.
template <class F>
auto guarded(const char* where, F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    die_with_panic(std::string("panicked in ") + where + ": " + current_exception_text());
  }
}

}  // namespace core
