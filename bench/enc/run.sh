#!/usr/bin/env bash
# String#length and valid_encoding? over 100 MB of EUC-JP, Shift_JIS and GB18030 text,
# against Python 3's len(data.decode(codec)) and glibc iconv converting to UTF-32.
# zolt's time for an operation is its run minus a run that only builds the string.
# Usage: bench/enc/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/enc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

best() {  # best wall time of three runs, in seconds
  local b="" t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" > /dev/null
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [[ -z $b ]] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}

printf '%-10s %9s %9s %9s %9s %12s %12s\n' encoding length valid python iconv py/length iconv/length
for spec in EUC-JP:euc_jp Shift_JIS:shift_jis GB18030:gb18030; do
  enc=${spec%%:*} codec=${spec##*:}
  seed=$("${PY:-/usr/bin/python3}" "$here/seed.py" "$codec" "$tmp/$codec.txt")
  n_zolt=$("$build/zolt" "$here/scan.zt" "$enc" "$seed" length)
  n_py=$("${PY:-/usr/bin/python3}" "$here/scan.py" "$codec" "$tmp/$codec.txt" | awk '{print $2}')
  if [[ $n_zolt != "$n_py" ]]; then
    echo "$enc: character counts differ: zolt $n_zolt, python $n_py" >&2
    exit 1
  fi
  base=$(best "$build/zolt" "$here/scan.zt" "$enc" "$seed" build)
  len=$(best "$build/zolt" "$here/scan.zt" "$enc" "$seed" length)
  val=$(best "$build/zolt" "$here/scan.zt" "$enc" "$seed" valid)
  py=$(for _ in 1 2 3; do "${PY:-/usr/bin/python3}" "$here/scan.py" "$codec" "$tmp/$codec.txt"; done | sort -n | head -1 | awk '{print $1}')
  ic=$(best iconv -f "$enc" -t UTF-32 "$tmp/$codec.txt")
  awk -v e="$enc" -v b="$base" -v l="$len" -v v="$val" -v p="$py" -v i="$ic" 'BEGIN {
    l -= b; v -= b; if (l < 0.001) l = 0.001; if (v < 0.001) v = 0.001
    printf "%-10s %8.3fs %8.3fs %8.3fs %8.3fs %11.2fx %11.2fx\n", e, l, v, p, i, p / l, i / l }'
done
