/*
 * Runs real work through Runtime::get() and checks how it ends: values, errors and exceptions all
 * leave a task through join() as a Result. The lock tests use the same tasks to let an exception
 * unwind through a held guard, which must mark the lock for later users.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/poison.h"
#include "core/runtime.h"

using core::Runtime;

TEST(Runtime, TasksAndBlockingWorkAnswerTheirValues) {
  auto t = Runtime::get().spawn([] {
    // The task waits for pool work from inside itself. Its own Result<int> comes back from join()
    // unnested, so *r is 20 + 1 = 21.
    auto inner = core::block_on_pool([] { return 20; });
    return core::Result<int>(*inner + 1);
  });
  auto r = t.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 21);
  auto v = Runtime::get().spawn_blocking([] {}).join();
  EXPECT_TRUE(v.ok());
  auto e = Runtime::get().spawn([] { return core::Result<int>(core::Err("Nenhuma gravação em andamento.")); }).join();
  EXPECT_EQ(e.error(), "Nenhuma gravação em andamento.");
}

TEST(Runtime, APanicReachesWhoeverAwaitsAsText) {
  auto r = Runtime::get().spawn([]() -> int { throw std::runtime_error("boom"); }).join();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("panicked"), std::string::npos);
  EXPECT_NE(r.error().find("boom"), std::string::npos);
}

TEST(Runtime, ManyBlockingJobsRunSideBySideAndDroppedHandlesStillRun) {
  // More simultaneous waits than cores: the blocking pool grows instead of deadlocking.
  std::atomic<int> waiting{0};
  std::atomic<bool> release{false};
  std::vector<core::TaskHandle<void>> hs;
  for (int i = 0; i < 40; ++i)
    hs.push_back(Runtime::get().spawn_blocking([&] {
      // No job leaves before all 40 are counted, so a pool that stopped short of 40 threads would
      // hang here rather than fail an expectation.
      waiting++;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
  while (waiting < 40) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release = true;
  for (auto& h : hs) EXPECT_TRUE(h.join().ok());

  // Shared by value because the task has no handle left to join: it may still write the flag after
  // the wait below has run out.
  auto done = std::make_shared<std::atomic<bool>>(false);
  { (void)Runtime::get().spawn([done] { *done = true; }); }
  for (int i = 0; i < 5000 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(*done);
}

TEST(Poisonable, APanicWhileHeldPoisonsTheLock) {
  core::Poisonable<int> p(1);
  {
    auto g = p.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  EXPECT_FALSE(p.is_poisoned());
  auto r = Runtime::get().spawn([&]() -> int {
    auto g = p.lock();
    **g = 3;
    throw std::runtime_error("inside");
  }).join();
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(p.is_poisoned());
  // Locking a poisoned value still yields a guard; it tests false but can be dereferenced.
  auto g = p.lock();
  EXPECT_FALSE(g);
  EXPECT_EQ(**g, 3);  // the torn value is still reachable for those who recover
  EXPECT_STREQ(core::kPoisonedLockText, "poisoned lock: another task failed inside");
}

TEST(Poisonable, ACaughtExceptionInsideTheScopeDoesNotPoison) {
  core::Poisonable<int> p(0);
  {
    auto g = p.lock();
    // The exception is caught before g is destroyed, so the guard ends by normal scope exit.
    try {
      throw std::runtime_error("handled");
    } catch (...) {
    }
  }
  EXPECT_FALSE(p.is_poisoned());
}
