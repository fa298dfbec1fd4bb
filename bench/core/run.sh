#!/usr/bin/env bash
# Runs each benchmark under zolt and under Python 3 and prints both times and their ratio.
# Usage: bench/core/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/core

seconds() {  # runs a command, prints its wall time in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null || { echo "run.sh: failed: $*" >&2; return 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}

printf '%-8s %10s %10s %8s\n' bench zolt python3 ratio
for name in fib alloc bigmul gsub; do
  z=$(seconds "$build/zolt" "$here/$name.zt")
  p=$(seconds python3 "$here/$name.py")
  r=$(awk -v z="$z" -v p="$p" 'BEGIN { printf "%.2f", (p > 0 ? z / p : 0) }')
  printf '%-8s %9ss %9ss %7sx\n' "$name" "$z" "$p" "$r"
done
