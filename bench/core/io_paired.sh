#!/usr/bin/env bash
# Paired runs of the each_line and write rows: two zolt builds (before and after a change)
# and Python 3, interleaved round by round; prints the median of each and the ratios.
# Usage: bench/core/io_paired.sh BASE_BUILD_DIR NEW_BUILD_DIR [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
base=$1 new=$2 rounds=${3:-7}
here=$root/bench/core
py=${PY:-/usr/bin/python3}
work=$(mktemp -d /tmp/zolt-iopaired.XXXXXX)
trap 'rm -rf "$work"' EXIT
$py - "$work/in.txt" <<'PY'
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
  "$@" >/dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
for bench in lines write; do
  : >"$work/base" ; : >"$work/new" ; : >"$work/py"
  for ((i = 0; i < rounds; i++)); do
    if [[ $bench = lines ]]; then
      seconds "$base/zolt" "$here/io_lines.zt" "$work/in.txt" >>"$work/base"
      seconds "$new/zolt" "$here/io_lines.zt" "$work/in.txt" >>"$work/new"
      seconds $py "$here/io_lines.py" "$work/in.txt" >>"$work/py"
    else
      seconds "$base/zolt" "$here/io_write.zt" "$work/in.txt" "$work/out.txt" >>"$work/base"
      seconds "$new/zolt" "$here/io_write.zt" "$work/in.txt" "$work/out.txt" >>"$work/new"
      seconds $py "$here/io_write.py" "$work/in.txt" "$work/out.txt" >>"$work/py"
    fi
  done
  b=$(median <"$work/base") n=$(median <"$work/new") p=$(median <"$work/py")
  awk -v name=$bench -v b=$b -v n=$n -v p=$p \
    'BEGIN { printf "%-6s before %.3fs  after %.3fs (%+.1f%%)  python3 %.3fs  after/python3 %.2fx\n", name, b, n, (n / b - 1) * 100, p, n / p }'
done
