// Main of every native test: starts the core the way the launcher does, then runs the tests.
// Tests run in frames below main's, so the collector's stack scan covers their locals.
#include <gtest/gtest.h>

#include "zolt/zolt.h"

int main(int argc, char **argv) {
  volatile zt_value stack_base = 0;
  zolt_sysinit(&argc, &argv);
  zolt_init_stack(&stack_base);
  zolt_init();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
