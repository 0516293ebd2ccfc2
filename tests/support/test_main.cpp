/*
 * Runs the GoogleTest cases with the panic handler installed before them.
 */
#include <gtest/gtest.h>

#include "core/panic.h"

int main(int argc, char** argv) {
  core::install_panic_handler();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
