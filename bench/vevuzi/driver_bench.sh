#!/bin/sh
# The Vevuzi driver and actions over token streams recorded from the project's scripts (with the
# scanner's values, native no-op handlers) against bison's parser of the same grammar: paired
# repetitions, medians, the time ratio. VEVUZI_BENCH_ROUNDS sets the rounds per repetition.
# usage: bench/vevuzi/driver_bench.sh [BUILD_DIR]   (the native test target must be built)
b=${1:-build}
cd "$(dirname "$0")/../.." || exit 1
ZOLT_LIBPATH=$b/lib exec "$b/test/ext/vevuzi/ext_vevuzi_grammar_test" \
  --gtest_also_run_disabled_tests --gtest_filter='*DriverSpeed*'
