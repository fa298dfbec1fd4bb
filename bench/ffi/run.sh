#!/usr/bin/env bash
# Foreign calls against ctypes: 10^6 calls of int f(int) through DL::CFunc#call and
# Zadedi::Function#call, a qsort of 100,000 ints with a script comparator (a DL callback slot,
# a Zadedi::Closure, a ctypes CFUNCTYPE); and the native dispatch alone in nanoseconds per call.
# Each item runs in its own process right beside its ctypes counterpart, seven such pairs;
# processor seconds, medians, and the median of the pairs' ratios ctypes/zolt (above 1: zolt
# is faster), which follows a machine whose speed drifts better than the ratio of medians.
# Usage: bench/ffi/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/ffi
py=/usr/bin/python3
runs=7
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc -O2 -shared -fPIC -o "$tmp/libbench.so" "$here/bench_lib.c"
c++ -std=c++20 -O2 -I "$root/include" -I "$root/ext/dl" -o "$tmp/dispatch" "$here/dispatch.cpp" \
  -L "$build" -lzolt -Wl,-rpath,"$build"

zolt_item() { ZOLT_LIBPATH=$build/lib "$build/zolt" "$here/bench.zt" "$tmp/libbench.so" "$1" | awk -v k="$1" '$1 == k { print $2 }'; }
ctypes_item() { "$py" "$here/bench.py" "$tmp/libbench.so" "$1" | awk -v k="$1" '$1 == k { print $2 }'; }
median() { printf '%s\n' $1 | sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }

printf '%-32s %9s %9s %7s\n' "" zolt ctypes ratio
row() {  # label zolt-item ctypes-item
  local zs="" ps="" rs="" zt pt z p
  for _ in $(seq $runs); do
    z=$(zolt_item "$2") p=$(ctypes_item "$3")
    zs+="$z " ps+="$p " rs+="$(awk -v a="$p" -v b="$z" 'BEGIN { printf "%.3f", a / b }') "
  done
  zt=$(median "$zs") pt=$(median "$ps")
  printf '%-32s %8ss %8ss %6.2fx\n' "$1" "$zt" "$pt" "$(median "$rs")"
}
row "10^6 calls, DL::CFunc" dl_call call
row "10^6 calls, Zadedi::Function" zadedi_call call
row "qsort 100000, DL slot" dl_qsort qsort
row "qsort 100000, Zadedi::Closure" zadedi_qsort qsort
row "qsort, DL slot, unpack1" dl_qsort_unpack1 qsort
row "qsort, Closure, a[0, 4]" zadedi_qsort_deref qsort
row "qsort, comparator a <=> b (DL)" dl_qsort_trivial qsort
"$tmp/dispatch" "$tmp/libbench.so" | awk '$1 == "dispatch_ns" { printf "native dispatch alone: %s ns per call\n", $2 }'
