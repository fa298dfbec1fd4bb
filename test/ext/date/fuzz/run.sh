#!/usr/bin/env bash
# Builds the calendar fuzz harness with clang (libFuzzer, ASan, UBSan) against a clang
# sanitizer build of the core and the plug-in, then runs a bounded session.
# Usage: run.sh [SECONDS] [WORK_DIR] [SANITIZER_BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
secs=${1:-60}
work=${2:-$(mktemp -d)}
build=${3:-$root/build-date-asan}
if [[ ! -f $build/CMakeCache.txt ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DZOLT_SANITIZE=ON >/dev/null
fi
cmake --build "$build" --target zolt >/dev/null
mkdir -p "$work/corpus" "$work/lib"
# the plug-in itself carries the coverage instrumentation, so the fuzzer sees inside it
clang++ -std=c++20 -O1 -g -fPIC -shared -fsanitize=fuzzer-no-link,address,undefined \
  -fno-sanitize-recover=undefined -ffp-contract=off -fvisibility=hidden \
  -I "$root/include" "$root"/ext/date/*.cpp -L "$build" -lzolt -o "$work/lib/kalendo.so"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/include" "$here/fuzz_date.cpp" "$work/lib/kalendo.so" -L "$build" -lzolt \
  -Wl,-rpath,"$build":"$work/lib" \
  -o "$work/fuzz_date"
# seeds: one per mode (the first byte picks the target)
seed() { printf '%b' "$2" >"$work/corpus/$1"; }
seed zone '\x00Eastern Daylight Time'
seed zone2 '\x00+05:30:15'
seed marshal '\x01\x04\x08U:\x0dDateTime[\x0bi\x00i\x03\x97e%i\x03\x02(\x01i\x00i\x02`Tf\x0c2299161'
seed parse '\x02Sat Aug 28 02:55:50 +09:00 1999'
seed parse2 '\x0220010203T040506.25 [+9:JST] 100 BC 3rd'
seed iso '\x032001-W05-6T04:05:06,5+07:00'
seed rfc3339 '\x041985-04-12T23:20:50.52Z'
seed xml '\x05--05-31Z'
seed rfc2822 '\x06Sat, 3 Feb 01 04:05:06 +0700'
seed http '\x07Sunday, 06-Nov-94 08:49:37 GMT'
seed jis '\x08H13.02.03T04:05:06+07:00'
seed strptime '\x092001-02-03T04:05:06+09:00\xff%FT%T%z'
seed strptime2 '\x0912:30 pm 1500\xff%I:%M %p %Q %c %+ %::z'
seed strftime '\x0a%-10A %^#b %_20N %10:::z %c %+ %s %Q'
seed other '\x0b3rd Feb 2001 04:05'
export ZOLT_LIBPATH="$work/lib:$build/lib"
# leaks are checked; the core's start-up keeps a few method entries it replaces (not per input)
printf 'leak:zolt_init\n' >"$work/lsan.supp"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions="$work/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$work/fuzz_date" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=4096 "$work/corpus"
