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
z=$("$build/zolt" "$here/kv.zt" "$tmp" "$n")
p=$(/usr/bin/python3 "$here/kv.py" "$tmp" "$n")
printf '%-10s %10s %12s %10s %12s %7s\n' op pagestore "ops/s" dbm.gnu "ops/s" ratio
for op in store fetch each_pair; do
  zs=$(awk -v o="$op" '$1 == o { print $2 }' <<<"$z")
  ps=$(awk -v o="$op" '$1 == o { print $2 }' <<<"$p")
  awk -v o="$op" -v z="$zs" -v p="${ps:-0}" -v n="$n" 'BEGIN {
    printf "%-10s %9.3fs %12.0f %9.3fs %12.0f %6.2fx\n", o, z, n / z, p, (p > 0 ? n / p : 0), (p > 0 ? p / z : 0) }'
done
