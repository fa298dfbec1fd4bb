#!/usr/bin/env bash
# Arbnum against Python's decimal on the same operands at 20, 1,000 and 100,000 digits:
# ns per operation (median of three runs each, net of the loop) and the ratio python/zolt
# (above 1: Arbnum is faster).
# Usage: bench/arbnum/run.sh [BUILD_DIR] [SIZES...]   (default: build, 20 1000 100000)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
shift || true
sizes=("${@:-20 1000 100000}")
here=$root/bench/arbnum
export ZOLT_LIBPATH=$build/lib

median3() {  # runs "$@" three times; prints "op median" per line
  local runs=()
  for i in 1 2 3; do runs+=("$("$@")"); done
  paste -d' ' <(echo "${runs[0]}") <(echo "${runs[1]}" | cut -d' ' -f2) <(echo "${runs[2]}" | cut -d' ' -f2) |
    awk '{ x=$2; y=$3; z=$4; m = (x<y) ? ((y<z) ? y : ((x<z) ? z : x)) : ((x<z) ? x : ((y<z) ? z : y)); print $1, m }'
}

printf '%-8s %-6s %14s %14s %8s\n' digits op "zolt ns" "python ns" ratio
for n in ${sizes[@]}; do
  z=$(median3 "$build/zolt" "$here/ops.zt" "$n")
  p=$(median3 /usr/bin/python3 "$here/ops_python.py" "$n")
  join <(echo "$z" | sort) <(echo "$p" | sort) | sort -k1,1 |
    awk -v n="$n" '{ printf "%-8s %-6s %14.1f %14.1f %7.2fx\n", n, $1, $2, $3, ($2 > 0 ? $3 / $2 : 0) }'
done
