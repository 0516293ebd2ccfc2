// Every C callback edge of the Win32 back end (window procedures, COM handlers, the
// hook and the timers) runs its body through `guarded`: an exception there is a panic
// of the program, reported and ended at once, never unwound through system frames.
#pragma once

#include <string>

#include "core/panic.h"

namespace host::win32 {

template <class F>
auto guarded(const char* where, F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    core::die_with_panic(std::string("panicked in ") + where + ": " + core::current_exception_text());
  }
}

}  // namespace host::win32
