/*
 * Sets and clears flags in turn to check that the program counts as busy until the last set one is
 * cleared or destroyed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/busy.h"

TEST(BusyFlag, TheProgramIsBusyWhileAnyFlagIsSet) {
  core::BusyFlag exporting;
  core::BusyFlag starting;
  EXPECT_FALSE(core::program_busy());
  starting = true;
  EXPECT_TRUE(core::program_busy());
  // exchange returns the old value, false because exporting was never set.
  EXPECT_FALSE(exporting.exchange(false));
  EXPECT_TRUE(core::program_busy()) << "the other flag still holds";
  starting.store(false);
  EXPECT_FALSE(core::program_busy());

  // A flag that ends while set no longer counts.
  auto brief = std::make_unique<core::BusyFlag>();
  brief->store(true);
  EXPECT_TRUE(core::program_busy());
  brief.reset();
  EXPECT_FALSE(core::program_busy());
}
