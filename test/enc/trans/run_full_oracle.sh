#!/usr/bin/env bash
# The whole-pair oracle over every scalar value (the test suite runs it on a sample): every
# character of every table pair against Python's codecs, glibc's iconv, ICU and Perl, walked
# over the tables, then through the core's converter (ZOLT_TRANS_STRIDE=N: every N-th input
# only); each pair's agreement figures.
# Usage: test/enc/trans/run_full_oracle.sh [BUILD_DIR]  (about ten minutes)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build=${1:-${ZOLT_BUILD_DIR:-$root/build}}
[[ $build = /* ]] || build=$PWD/$build
cmake --build "$build" --target enc_trans_whole_pairs_test enc_trans_whole_pairs_engine_test \
  >/dev/null
report=$(mktemp)
trap 'rm -f "$report"' EXIT
cd "$root"
ZOLT_TRANS_FULL=1 ZOLT_TRANS_REPORT="$report" ZOLT_LIBPATH="$build/lib" \
  "$build/test/enc/trans/enc_trans_whole_pairs_test"
echo "tables: pair oracle, characters agreeing/compared (decode, encode); every difference is"
echo "listed with its reason in test/enc/trans/expected-diffs/"
column -t "$report"
: > "$report"
ZOLT_TRANS_FULL=1 ZOLT_TRANS_STRIDE=${ZOLT_TRANS_STRIDE:-1} ZOLT_TRANS_REPORT="$report" \
  ZOLT_LIBPATH="$build/lib" "$build/test/enc/trans/enc_trans_whole_pairs_engine_test"
echo "through the converter:"
column -t "$report"
