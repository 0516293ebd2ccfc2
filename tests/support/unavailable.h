// What a test does when the machine lacks what it needs (an X server, a sound server,
// ffmpeg): it skips on a developer's machine, and fails where CI is set, so a run that
// could not test a thing never reads as one that tested it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testsupport {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string_view(ci) != "0" && std::string_view(ci) != "false";
}

}  // namespace testsupport

// Usable in SetUp and in a test body; ends the function either way.
#define ONDARA_UNAVAILABLE(why)                                        \
  do {                                                                 \
    if (::testsupport::in_ci()) {                                      \
      GTEST_FAIL() << "CI is set, so this cannot be skipped: " << why; \
    } else {                                                           \
      GTEST_SKIP() << why;                                             \
    }                                                                  \
  } while (0)
