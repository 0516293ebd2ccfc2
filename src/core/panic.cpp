/*
 * Turns the exception in flight into a text and, for one that reaches guarded_main or
 * std::terminate, prints it and exits with status 101.
 */
#include "core/panic.h"

#include <cstdio>
#include <cstdlib>

namespace core {

void panic(const std::string& message) { throw Panic(message); }

std::string current_exception_text() {
  try {
    // Rethrows the exception in flight to sort it by type; with none in flight, a bare throw calls
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* s) {
    return s ? s : "unknown failure";
  } catch (const std::string& s) {
    return s;
  } catch (...) {
    return "unknown failure";
  }
}

void die_with_panic(const std::string& message) {
  std::string line = message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers and need not flush stdio, hence the fflush before
  // it.
  std::_Exit(101);
}

void install_panic_handler() {
  std::set_terminate([] {
    std::string msg = "terminated";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (...) {
        msg = "panicked: " + current_exception_text();
      }
    }
    die_with_panic(msg);
  });
}

int guarded_main(const std::function<int()>& body) {
  install_panic_handler();
  try {
    return body();
  } catch (...) {
    die_with_panic("panicked: " + current_exception_text());
  }
}

}  // namespace core
