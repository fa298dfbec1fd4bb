#!/usr/bin/env bash
# Pagestore, GDBM and DBM against /usr/bin/python3's dbm.gnu on 10^6 inserts, 10^6 random
# lookups and one full walk over every pair, of "key%08d" keys with 100-byte values. Each
# round runs dbm.gnu and the three classes one after the other on fresh files; the table
# gives the median seconds, operations per second and the median of the rounds' ratios
# (above 1: the class is faster). Then the engine alone.
# Usage: bench/pagestore/run.sh [BUILD_DIR] [N] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
n=${2:-1000000}
rounds=${3:-3}
here=$root/bench/pagestore
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export ZOLT_LIBPATH=$build/lib
results=$tmp/results  # lines: round kind op seconds
for ((r = 1; r <= rounds; r++)); do
  for kind in python pagestore gdbm dbm; do
    rm -rf "$tmp/db" && mkdir "$tmp/db"
    if [[ $kind == python ]]; then
      out=$(/usr/bin/python3 "$here/kv.py" "$tmp/db" "$n")
    else
      out=$("$build/zolt" "$here/kv.zt" "$tmp/db" "$n" "$kind")
    fi
    awk -v r="$r" -v k="$kind" '{ print r, k, $1, $2 }' <<<"$out" >>"$results"
  done
done
rm -rf "$tmp/db"
printf '%-10s %-10s %10s %12s %10s %12s %7s\n' class op zolt "ops/s" dbm.gnu "ops/s" ratio
awk -v n="$n" '
  function median(list,    m, i, j, t, a) {
    m = split(list, a, " ")
    for (i = 2; i <= m; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
  }
  { s[$2 " " $3] = s[$2 " " $3] " " $4; v[$1 " " $2 " " $3] = $4; rounds[$1] = 1 }
  END {
    split("pagestore gdbm dbm", kinds, " ")
    split("store fetch each_pair", ops, " ")
    for (i = 1; i <= 3; i++) for (j = 1; j <= 3; j++) {
      k = kinds[i]; o = ops[j]; rs = ""
      for (r in rounds) rs = rs " " v[r " python " o] / v[r " " k " " o]
      z = median(s[k " " o]); p = median(s["python " o])
      printf "%-10s %-10s %9.3fs %12.0f %9.3fs %12.0f %6.2fx\n", k, o, z, n / z, p, n / p, median(rs)
    }
  }' "$results"
# the engine alone: stores, then fetches of random keys with no page cached
c++ -O2 -std=c++20 -I"$root/ext/pagestore" "$here/engine_bench.cpp" "$root/ext/pagestore/engine.cpp" \
  "$root/ext/pagestore/page.cpp" -o "$tmp/engine_bench"
for ((r = 1; r <= rounds; r++)); do
  rm -f "$tmp/engine.dir" "$tmp/engine.pag"
  "$tmp/engine_bench" "$tmp/engine" "$n"
done
