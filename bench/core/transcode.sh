#!/usr/bin/env bash
# Paired runs of transcode.zt and transcode.py (three rounds, alternating); prints each
# conversion's median MB/s and the ratio zolt/python (above 1: zolt is faster).
# Usage: bench/core/transcode.sh [BUILD_DIR] [MB]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
mb=${2:-100}
here=$root/bench/core
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for round in 1 2 3; do
  "$build/zolt" "$here/transcode.zt" "$mb" >>"$out/zolt"
  /usr/bin/python3 "$here/transcode.py" "$mb" >>"$out/python"
done
median() { grep "^$1 " "$2" | awk '{ print $2 }' | sort -n | sed -n 2p; }
printf '%-18s %10s %10s %8s\n' conversion zolt python ratio
for name in $(awk '{ print $1 }' "$out/zolt" | awk '!seen[$0]++'); do
  z=$(median "$name" "$out/zolt")
  p=$(median "$name" "$out/python")
  printf '%-18s %8s/s %8s/s %7.2fx\n' "$name" "${z}MB" "${p}MB" "$(awk -v z="$z" -v p="$p" 'BEGIN { print z / p }')"
done
