#!/usr/bin/env bash
# Foreign calls against ctypes: 10^6 calls of int f(int) through DL::CFunc#call and
# Zadedi::Function#call, a qsort of 100,000 ints with a script comparator (a DL callback slot,
# a Zadedi::Closure, a ctypes CFUNCTYPE), five paired runs, medians, ratios (above 1: zolt is
# faster); and the native dispatch alone in nanoseconds per call.
# Usage: bench/ffi/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/ffi
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc -O2 -shared -fPIC -o "$tmp/libbench.so" "$here/bench_lib.c"
c++ -std=c++20 -O2 -I "$root/include" -I "$root/ext/dl" -o "$tmp/dispatch" "$here/dispatch.cpp" \
  -L "$build" -lzolt -Wl,-rpath,"$build"

declare -A z p
for _ in 1 2 3 4 5; do
  out=$(ZOLT_LIBPATH=$build/lib "$build/zolt" "$here/bench.zt" "$tmp/libbench.so")
  for k in dl_call zadedi_call dl_qsort zadedi_qsort dl_qsort_unpack1 zadedi_qsort_deref dl_qsort_trivial; do z[$k]+="$(awk -v k=$k '$1 == k { print $2 }' <<<"$out") "; done
  out=$("$py" "$here/bench.py" "$tmp/libbench.so")
  for k in call qsort; do p[$k]+="$(awk -v k=$k '$1 == k { print $2 }' <<<"$out") "; done
done
median() { printf '%s\n' $1 | sort -n | sed -n 3p; }
row() {  # name zolt-key python-key
  local zt pt
  zt=$(median "${z[$2]}") pt=$(median "${p[$3]}")
  printf '%-28s %8ss %8ss %6sx\n' "$1" "$zt" "$pt" "$(awk -v a="$pt" -v b="$zt" 'BEGIN { printf "%.2f", a / b }')"
}
printf '%-28s %9s %9s %7s\n' "" zolt ctypes ratio
row "10^6 calls, DL::CFunc" dl_call call
row "10^6 calls, Zadedi::Function" zadedi_call call
row "qsort 100000, DL slot" dl_qsort qsort
row "qsort 100000, Zadedi::Closure" zadedi_qsort qsort
row "qsort, DL slot, unpack1" dl_qsort_unpack1 qsort
row "qsort, Closure, a[0, 4]" zadedi_qsort_deref qsort
row "qsort, comparator a <=> b (DL)" dl_qsort_trivial qsort
"$tmp/dispatch" "$tmp/libbench.so" | awk '$1 == "dispatch_ns" { printf "native dispatch alone: %s ns per call\n", $2 }'
