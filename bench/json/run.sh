#!/usr/bin/env bash
# JSON.parse and JSON.generate of a 50 MB document against Python 3's json.loads and
# json.dumps: three paired runs, medians, and the ratios (above 1: zolt is faster).
# Usage: bench/json/run.sh [BUILD_DIR] [SIZE_MB]   (default: build, 50)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
size=${2:-50}
here=$root/bench/json
py=/usr/bin/python3
doc=$(mktemp --suffix=.json)
trap 'rm -f "$doc"' EXIT
"$py" "$here/make_doc.py" "$doc" "$size"

zp=() zg=() pp=() pg=()
for _ in 1 2 3; do
  out=$(ZOLT_LIBPATH=$build/lib "$build/zolt" "$here/bench.zt" "$doc")
  zp+=("$(awk '$1 == "parse" { print $2 }' <<<"$out")")
  zg+=("$(awk '$1 == "generate" { print $2 }' <<<"$out")")
  zsize=$(awk '$1 == "size" { print $2 }' <<<"$out")
  out=$("$py" "$here/bench.py" "$doc")
  pp+=("$(awk '$1 == "parse" { print $2 }' <<<"$out")")
  pg+=("$(awk '$1 == "generate" { print $2 }' <<<"$out")")
  psize=$(awk '$1 == "size" { print $2 }' <<<"$out")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
echo "document: $(stat -c %s "$doc") bytes; generated: zolt $zsize, python $psize bytes"
printf '%-10s %10s %10s %8s\n' "" zolt python3 ratio
for op in parse generate; do
  if [[ $op == parse ]]; then z=$(median "${zp[@]}"); p=$(median "${pp[@]}"); else z=$(median "${zg[@]}"); p=$(median "${pg[@]}"); fi
  r=$(awk -v z="$z" -v p="$p" 'BEGIN { printf "%.2f", (z > 0 ? p / z : 0) }')
  printf '%-10s %9ss %9ss %7sx\n' "$op" "$z" "$p" "$r"
done
