#!/usr/bin/env bash
# Builds the Kanaconv fuzz harness with clang 14 (libFuzzer, ASan, UBSan) and runs a bounded
# session (a fixed seed unless FUZZ_SEED says otherwise). Usage: run.sh [SECONDS] [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
secs=${1:-30}
work=${2:-$(mktemp -d)}
mkdir -p "$work/corpus"
python3=/usr/bin/python3
$python3 "$root/ext/kanaconv/mktables.py" "$root/ext/kanaconv/kanaconv_map.txt" "$work/kanaconv_tables.inc"
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/include" -I "$root/ext/kanaconv" -I "$work" \
  "$here/fuzz_kanaconv.cpp" "$root/ext/kanaconv/engine.cpp" "$root/ext/kanaconv/encodings.cpp" \
  -o "$work/fuzz_kanaconv"
# seeds: a little of every code
printf '\x00\xa4\xa2\xa4\xa4abc\x8e\xb1\x8f\xb0\xa1' >"$work/corpus/euc"
printf '\x21\x82\xa0\xfa\x40\xb1\xde\xf0\x40' >"$work/corpus/sjis"
printf '\x42\xe3\x81\x82\xf0\x9f\x98\x80\xef\xbb\xbf' >"$work/corpus/utf8"
printf '\x63\x1b$B$"\x1b(B\x1b(I1\x1b$(Q$w\x1b.A\x1bNA\x0e1\x0f' >"$work/corpus/jis"
printf '\x84\xff\xfeA\x00\x3d\xd8\x00\xde' >"$work/corpus/utf16"
printf '\x21=?UTF-8?B?44GC?= =?iso-2022-jp?Q?=1B$B$9=1B(B?=\n =?x?b?QUJD?=' >"$work/corpus/mime"
printf '\x05&#x3042;:41%%7e\xe3\x81\x8b\xe3\x82\x99=41=\nGyRC' >"$work/corpus/escapes"
"$work/fuzz_kanaconv" -artifact_prefix="$work/" -seed="${FUZZ_SEED:-1}" -max_total_time="$secs" -max_len=4096 -timeout=10 "$work/corpus"
