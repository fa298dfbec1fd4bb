#!/usr/bin/env bash
# A perf profile of the zolt side of benchmark rows: the top symbols by self time with their
# callers, and the collector's and the allocator's inclusive shares (profile_report.py).
# Usage: [TOP=5] [FREQ=500] bench/core/profile.sh [BUILD_DIR] NAME...
# (default build tree: build; the rows' input files are made as in run.sh)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
shift $(($# > 0 ? 1 : 0))
here=$root/bench/core
top=${TOP:-5}
freq=${FREQ:-500}
py=${PY:-/usr/bin/python3}
(($#)) || { echo "usage: bench/core/profile.sh [BUILD_DIR] NAME..." >&2; exit 2; }
command -v perf >/dev/null || { echo "profile.sh: perf is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/zolt-bench-prof.XXXXXX)
trap 'rm -rf "$work"' EXIT

input() {
  case $1 in
    io_lines)
      "$py" -c '
import random, sys
random.seed(1)
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]
chunk = "".join(" ".join(random.choice(words) for _ in range(random.randint(3, 20))) + "\n"
                for _ in range(16000))
with open(sys.argv[1], "w") as f:
    for _ in range(200_000_000 // len(chunk) + 1):
        f.write(chunk)
' "$work/in"
      echo "$work/in" ;;
    binread)
      head -c 100000000 /dev/urandom >"$work/in"
      echo "$work/in" ;;
  esac
}

for name in "$@"; do
  [[ -f $here/$name.zt ]] || { echo "profile.sh: no row $name" >&2; exit 2; }
  mapfile -t args < <(input "$name")
  perf record -q -F "$freq" --call-graph dwarf,32768 -o "$work/perf.data" -- "$build/zolt" "$here/$name.zt" "${args[@]}" \
    >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  echo "== $name"
  perf script -i "$work/perf.data" -F ip,sym --no-inline 2>/dev/null >"$work/script"
  "$py" "$here/profile_report.py" "$top" <"$work/script"
  rm -f "$work/in"
done
