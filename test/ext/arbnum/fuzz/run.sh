#!/usr/bin/env bash
# Builds the arbnum libFuzzer target with clang 14 (ASan, UBSan) and runs it.
# Usage: test/ext/arbnum/fuzz/run.sh [BUILD_DIR] [SECONDS]   (default: build, 60)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)
build=${1:-$root/build}
secs=${2:-60}
here=$root/test/ext/arbnum/fuzz
out=$build/fuzz
mkdir -p "$out/corpus"
src=$root/ext/arbnum
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" -I"$root/include" "$here/fuzz_arbnum.cpp" \
  "$src"/{record,text,arith,mul,round,derived,arbnum,value,ops,format,bigmath}.cpp \
  -L"$build" -lzolt -lgmp -Wl,-rpath,"$build" -o "$out/fuzz_arbnum"
for seed in "1.5" "-0.000123E-45" "1_000_000" "Infinity" "NaN" "27:0.15E1" "9:0.123456789123456789123E1" \
            "3F" "+10F" " 99999999999F" "1e99999999999999999999"; do
  printf '\x05\x07%s' "$seed" > "$out/corpus/$(printf '%s' "$seed" | md5sum | cut -c1-8)"
done
ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0 \
  "$out/fuzz_arbnum" -max_total_time="$secs" -max_len=256 "$out/corpus"
