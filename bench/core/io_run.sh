#!/usr/bin/env bash
# IO benchmarks under zolt and Python 3: a 100 MB file read line by line, copied line by
# line, and 100,000 pipe round trips between two threads. Prints times and ratios.
# Usage: bench/core/io_run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/core
py=${PY:-/usr/bin/python3}  # not the python3 on PATH: a version-manager shim adds its start-up
work=$(mktemp -d /tmp/zolt-iobench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$py" - "$work/in.txt" <<'PY'
import sys, random
random.seed(1)
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]
with open(sys.argv[1], "w") as f:
    size = 0
    while size < 100 * 1024 * 1024:
        line = " ".join(random.choice(words) for _ in range(random.randint(3, 20))) + "\n"
        f.write(line)
        size += len(line)
PY
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null || { echo "io_run.sh: failed: $*" >&2; return 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}
row() {
  local name=$1 z=$2 p=$3
  printf '%-10s %9ss %9ss %7sx\n' "$name" "$z" "$p" "$(awk -v z="$z" -v p="$p" 'BEGIN { printf "%.2f", (p > 0 ? z / p : 0) }')"
}
printf '%-10s %10s %10s %8s\n' bench zolt python3 ratio
row lines "$(seconds "$build/zolt" "$here/io_lines.zt" "$work/in.txt")" "$(seconds "$py" "$here/io_lines.py" "$work/in.txt")"
row write "$(seconds "$build/zolt" "$here/io_write.zt" "$work/in.txt" "$work/out.txt")" "$(seconds "$py" "$here/io_write.py" "$work/in.txt" "$work/out.txt")"
cmp -s "$work/in.txt" "$work/out.txt" || { echo "io_run.sh: copy differs" >&2; exit 1; }
row pingpong "$(seconds "$build/zolt" "$here/io_pingpong.zt" 100000)" "$(seconds "$py" "$here/io_pingpong.py" 100000)"
