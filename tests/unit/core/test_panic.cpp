/*
 * Checks, in child processes that die on purpose, that an uncaught exception or a direct panic
 * ends with status 101 and its text on standard error.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/panic.h"

TEST(PanicDeathTest, AnUncaughtFailureEndsWithStatus101AndOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(core::guarded_main([]() -> int { throw std::runtime_error("sem ícone para a bandeja"); }),
              ::testing::ExitedWithCode(101), "sem ícone para a bandeja");
  // An exception leaving a std::thread never reaches guarded_main, so the installed handler has to
  // deal with it.
  EXPECT_EXIT(
      {
        core::install_panic_handler();
        std::thread([] { throw std::runtime_error("thread failure"); }).join();
      },
      ::testing::ExitedWithCode(101), "thread failure");
  // The line break comes out as a space, which keeps the report on one line.
  EXPECT_EXIT(core::die_with_panic("two\nlines"), ::testing::ExitedWithCode(101), "two lines");
}

TEST(Panic, TextOfTheFailureInFlight) {
  try {
    core::panic("unable to create thread with 8MiB stack");
  } catch (...) {
    EXPECT_EQ(core::current_exception_text(), "unable to create thread with 8MiB stack");
  }
}
