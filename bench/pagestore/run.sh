#!/usr/bin/env bash
# Pagestore against /usr/bin/python3's dbm.gnu on 10^6 inserts and 10^6 random lookups of
# "key%08d" keys with 100-byte values, plus a full each_pair over Pagestore; prints
# seconds, operations per second and the ratio (above 1: Pagestore is faster).
# Usage: bench/pagestore/run.sh [BUILD_DIR] [N]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
n=${2:-1000000}
here=$root/bench/pagestore
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export ZOLT_LIBPATH=$build/lib
p=$(/usr/bin/python3 "$here/kv.py" "$tmp" "$n")
printf '%-10s %-10s %10s %12s %10s %12s %7s\n' class op zolt "ops/s" dbm.gnu "ops/s" ratio
for kind in pagestore gdbm dbm; do
  z=$("$build/zolt" "$here/kv.zt" "$tmp" "$n" "$kind")
  for op in store fetch each_pair; do
    zs=$(awk -v o="$op" '$1 == o { print $2 }' <<<"$z")
    ps=$(awk -v o="$op" '$1 == o { print $2 }' <<<"$p")
    awk -v k="$kind" -v o="$op" -v z="$zs" -v p="${ps:-0}" -v n="$n" 'BEGIN {
      if (p > 0) printf "%-10s %-10s %9.3fs %12.0f %9.3fs %12.0f %6.2fx\n", k, o, z, n / z, p, n / p, p / z
      else printf "%-10s %-10s %9.3fs %12.0f\n", k, o, z, n / z }'
  done
done
# the engine alone: stores, then fetches of random keys with no page cached
c++ -O2 -std=c++20 -I"$root/ext/pagestore" "$here/engine_bench.cpp" "$root/ext/pagestore/engine.cpp" \
  "$root/ext/pagestore/page.cpp" -o "$tmp/engine_bench"
"$tmp/engine_bench" "$tmp/engine" "$n"
