#!/usr/bin/env bash
# The events of a 20 MB YAML document through Vizur::Parser (a native no-op handler and a
# script handler of empty methods) against libyaml's own parse loop in C and PyYAML's
# CLoader event loop: three paired runs, medians, ratios.
# Usage: bench/vizur/run.sh [BUILD_DIR] [SIZE_MB]   (default: build, 20)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
size=${2:-20}
here=$root/bench/vizur
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$py" "$here/make_doc.py" "$tmp/doc.yml" "$size"
cc -O2 -o "$tmp/events" "$here/events.c" -lyaml
c++ -std=c++20 -O2 -fPIC -shared -fvisibility=hidden -I "$root/include" -o "$tmp/noop_handler.so" \
  "$here/noop_handler.cpp" -L "$build" -lzolt -Wl,-rpath,"$build"

cs=() ns=() ss=() ps=()
for _ in 1 2 3; do
  out=$("$tmp/events" "$tmp/doc.yml"); cs+=("$(awk '$1 == "seconds" { print $2 }' <<<"$out")")
  cev=$(awk '$1 == "events" { print $2 }' <<<"$out")
  out=$(ZOLT_LIBPATH=$build/lib "$build/zolt" -I "$tmp" "$here/bench.zt" "$tmp/doc.yml")
  ns+=("$(awk '$1 == "native" { print $2 }' <<<"$out")")
  ss+=("$(awk '$1 == "script" { print $2 }' <<<"$out")")
  zev=$(awk '$1 == "events" { print $2 }' <<<"$out")
  out=$("$py" "$here/bench.py" "$tmp/doc.yml"); ps+=("$(awk '$1 == "seconds" { print $2 }' <<<"$out")")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
c=$(median "${cs[@]}") n=$(median "${ns[@]}") s=$(median "${ss[@]}") p=$(median "${ps[@]}")
echo "document: $(stat -c %s "$tmp/doc.yml") bytes, events: libyaml $cev, zolt $zev"
printf 'libyaml C loop           %8ss\n' "$c"
printf 'zolt, native handler     %8ss  %5sx the C loop\n' "$n" "$(awk -v a="$n" -v b="$c" 'BEGIN { printf "%.2f", a / b }')"
printf 'PyYAML CLoader events    %8ss\n' "$p"
printf 'zolt, script handler     %8ss  %5sx faster than PyYAML\n' "$s" "$(awk -v a="$p" -v b="$s" 'BEGIN { printf "%.2f", a / b }')"
