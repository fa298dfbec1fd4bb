#!/usr/bin/env bash
# Paired, repeated runs of each benchmark under zolt and Python 3: every round runs the
# zolt script and its Python twin back to back, checks that both print the same checksum,
# and the table gives the medians of the times, of the per-pair ratios and of peak RSS.
# With BASE set to a second build tree, each round also runs that build, and the table
# adds its median and the before/after ratio.
# Usage: [PAIRS=5] [PY=/usr/bin/python3] [BASE=DIR] bench/core/run.sh [BUILD_DIR] [NAME...]
# (default build tree: build; default names: every row below)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
shift $(($# > 0 ? 1 : 0))
here=$root/bench/core
pairs=${PAIRS:-5}
py=${PY:-/usr/bin/python3}  # not the python3 on PATH: a version-manager shim adds its start-up
base=${BASE:-}
names=("$@")
((${#names[@]})) || names=(fib alloc bigmul gsub sort_block blocks)
((pairs >= 1)) || { echo "run.sh: PAIRS must be at least 1" >&2; exit 2; }

work=$(mktemp -d /tmp/zolt-bench-core.XXXXXX)
trap 'rm -rf "$work"' EXIT

# run OUT CMD...: runs CMD, its stdout to OUT.out; prints "seconds peak_rss_kb"
run() {
  local out=$1 t0 t1 rss
  shift
  t0=$(date +%s.%N)
  /usr/bin/time -f %M -o "$out.rss" "$@" >"$out.out" || { echo "run.sh: failed: $*" >&2; return 1; }
  t1=$(date +%s.%N)
  rss=$(tail -n 1 "$out.rss")
  awk -v a="$t0" -v b="$t1" -v r="$rss" 'BEGIN { printf "%.3f %d\n", b - a, r }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

if [[ -n $base ]]; then
  printf '%-11s %9s %9s %8s %9s %9s %10s %10s\n' bench before zolt before/z python3 zolt/py "zolt RSS" "py RSS"
else
  printf '%-11s %9s %9s %8s %10s %10s\n' bench zolt python3 zolt/py "zolt RSS" "py RSS"
fi
for name in "${names[@]}"; do
  : >"$work/z" ; : >"$work/p" ; : >"$work/b" ; : >"$work/ratio" ; : >"$work/gain"
  for ((i = 0; i < pairs; i++)); do
    read -r zt zr < <(run "$work/zo" "$build/zolt" "$here/$name.zt")
    read -r pt pr < <(run "$work/po" "$py" "$here/$name.py")
    cmp -s "$work/zo.out" "$work/po.out" || { echo "run.sh: $name: zolt and python3 print different results" >&2; exit 1; }
    echo "$zt $zr" >>"$work/z"
    echo "$pt $pr" >>"$work/p"
    awk -v z="$zt" -v p="$pt" 'BEGIN { printf "%.4f\n", z / p }' >>"$work/ratio"
    if [[ -n $base ]]; then
      read -r bt br < <(run "$work/bo" "$base/zolt" "$here/$name.zt")
      echo "$bt $br" >>"$work/b"
      awk -v z="$zt" -v b="$bt" 'BEGIN { printf "%.4f\n", b / z }' >>"$work/gain"
    fi
  done
  z=$(cut -d' ' -f1 "$work/z" | median) zm=$(cut -d' ' -f2 "$work/z" | median)
  p=$(cut -d' ' -f1 "$work/p" | median) pm=$(cut -d' ' -f2 "$work/p" | median)
  r=$(median <"$work/ratio")
  if [[ -n $base ]]; then
    b=$(cut -d' ' -f1 "$work/b" | median) g=$(median <"$work/gain")
    printf '%-11s %8.2fs %8.2fs %7.2fx %8.2fs %8.2fx %7.0f MB %7.0f MB\n' "$name" "$b" "$z" "$g" "$p" "$r" \
      "$(awk -v k="$zm" 'BEGIN { print k / 1024 }')" "$(awk -v k="$pm" 'BEGIN { print k / 1024 }')"
  else
    printf '%-11s %8.2fs %8.2fs %7.2fx %7.0f MB %7.0f MB\n' "$name" "$z" "$p" "$r" \
      "$(awk -v k="$zm" 'BEGIN { print k / 1024 }')" "$(awk -v k="$pm" 'BEGIN { print k / 1024 }')"
  fi
done
echo "($pairs pairs per row; zolt/py is the median of the per-pair ratios; python: $py)"
