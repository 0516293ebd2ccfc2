/*
 * Checks where an exception that ends a thread's body goes. join() returns it as text headed by
 * the thread's name, join_or_panic() throws that text in the caller as core::Panic, and a thread
 * started with end_process takes the whole process down instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/thread.h"

TEST(Thread, TheBodysPanicGoesToWhoeverJoinsUnderTheThreadsName) {
  auto ran = std::make_shared<bool>(false);
  core::Thread clean = core::Thread::start("core::clean", [ran] { *ran = true; });
  // nullopt means that the body ended without an exception.
  EXPECT_EQ(clean.join(), std::nullopt);
  EXPECT_TRUE(*ran);
  EXPECT_FALSE(clean.joinable());
  EXPECT_EQ(clean.join(), std::nullopt);  // a second join has nothing to wait for

  core::Thread failing = core::Thread::start("export::part", [] { throw std::runtime_error("sem memória"); });
  EXPECT_EQ(failing.join(), "export::part: sem memória");

  // Move-only bodies are taken as they are.
  auto owned = std::make_unique<int>(7);
  auto seen = std::make_shared<int>(0);
  core::Thread moved = core::Thread::start("core::moved", [owned = std::move(owned), seen] { *seen = *owned; });
  EXPECT_EQ(moved.join(), std::nullopt);
  EXPECT_EQ(*seen, 7);
}

TEST(Thread, JoinOrPanicCarriesThePanicIntoTheCaller) {
  core::Thread failing = core::Thread::start("process::limit", [] { core::panic("pipe gone"); });
  try {
    failing.join_or_panic();
    ADD_FAILURE() << "no panic came through";
  } catch (const core::Panic& p) {
    EXPECT_STREQ(p.what(), "process::limit: pipe gone");
  }
  core::Thread clean = core::Thread::start("core::clean", [] {});
  EXPECT_NO_THROW(clean.join_or_panic());
  // A default-constructed Thread has no body to wait for, so joining it must return quietly.
  core::Thread never_started;
  EXPECT_NO_THROW(never_started.join_or_panic());
}

TEST(ThreadDeathTest, APanicNobodyJoinsEndsTheProcessWithStatus101) {
  // This style runs the test binary afresh for the child instead of carrying on from a bare fork,
  // which matters in a process where other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        core::Thread::start("runtime::worker", [] { throw std::runtime_error("fila corrompida"); },
                            core::Thread::OnPanic::end_process)
            .join_or_panic();
      },
      ::testing::ExitedWithCode(101), "panicked in runtime::worker: fila corrompida");
}
