#!/usr/bin/env bash
# Builds the Pagestore engine's libFuzzer harness with clang 14 (ASan, UBSan) and runs it.
# Usage: test/ext/pagestore/fuzz/run.sh [OUT_DIR] [SECONDS]   (default: build/fuzz, 60)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)
out=${1:-$root/build/fuzz}
secs=${2:-60}
here=$root/test/ext/pagestore/fuzz
src=$root/ext/pagestore
mkdir -p "$out/pagestore-corpus"
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" "$here/fuzz_pagestore.cpp" "$src/engine.cpp" "$src/page.cpp" -o "$out/fuzz_pagestore"
# a seed: an empty directory, one page holding "ab" => "xyz", then a walk
printf '\x00\x01\x00\x02\x00\xfe\x03\xfb\x03' > "$out/pagestore-corpus/seed"
head -c 1015 /dev/zero >> "$out/pagestore-corpus/seed"
printf 'ab\x03\x00\x00\x02abxyz' >> "$out/pagestore-corpus/seed"
"$out/fuzz_pagestore" -max_total_time="$secs" -max_len=8192 "$out/pagestore-corpus"
