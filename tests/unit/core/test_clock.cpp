/*
 * Reads the shared clock, then swaps in a fake that the test moves by hand.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "support/fake_clock.h"

TEST(Clock, InstantsAreMonotonicAndAFakeCanBeInstalled) {
  auto a = core::clock().now();
  auto b = core::clock().now();
  EXPECT_LE(a, b);
  // An earlier instant measured from a later one gives 0, not a wrapped unsigned value.
  EXPECT_EQ(a.millis_since(b + std::chrono::seconds(1)), 0u);

  auto fake = std::make_shared<testsupport::FakeClock>();
  core::set_clock(fake);
  auto t0 = core::clock().now();
  core::clock().sleep_for(std::chrono::milliseconds(250));
  fake->advance(std::chrono::microseconds(1500));
  // 250 ms slept plus 1.5 ms advanced is 251.5, cut to whole milliseconds.
  EXPECT_EQ(core::clock().now().millis_since(t0), 251u);
  core::set_clock(nullptr);
  EXPECT_NE(&core::clock(), fake.get());
}
