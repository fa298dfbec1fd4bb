#!/usr/bin/env bash
# The calendar plug-in against Python's datetime (dateutil for free-form parsing and month
# steps, pickle for Marshal): ns per operation net of each language's empty loop, the median of
# three paired runs, and the ratio python/zolt (above 1: zolt is faster).
# Usage: bench/date/run.sh [BUILD_DIR] [N]   (default: build, 200000)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
n=${2:-200000}
here=$root/bench/date
export ZOLT_LIBPATH=$build/lib

runs_z=() runs_p=()
for i in 1 2 3; do
  runs_z+=("$("$build/zolt" "$here/date.zt" "$n")")
  runs_p+=("$(/usr/bin/python3 "$here/date.py" "$n")")
done
median() {  # three "op ns" listings -> "op median"
  paste -d' ' <(echo "$1") <(echo "$2" | cut -d' ' -f2) <(echo "$3" | cut -d' ' -f2) |
    awk '{ x=$2; y=$3; z=$4; m = (x<y) ? ((y<z) ? y : ((x<z) ? z : x)) : ((x<z) ? x : ((y<z) ? z : y)); print $1, m }'
}
z=$(median "${runs_z[@]}")
p=$(median "${runs_p[@]}")
printf '%-14s %12s %12s %8s\n' op "zolt ns" "python ns" ratio
paste -d' ' <(echo "$z") <(echo "$p" | cut -d' ' -f2) |
  awk '{ printf "%-14s %12.1f %12.1f %7.2fx\n", $1, $2, $3, ($2 > 0 ? $3 / $2 : 0) }'
