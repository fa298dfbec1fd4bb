#!/usr/bin/env bash
# UTF-8 -> Shift_JIS, EUC-JP, GB18030, Big5, Windows-1252 and back on 100 MB of text: zolt's
# String#encode (the core's converter over the transcoder tables) against Python 3's codecs and
# glibc's iconv, in paired runs; the median of five of each, in MB/s, and the ratios.
# Usage: bench/trans/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/trans
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
runs=5

seconds() {  # wall time of a command, in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-12s %-5s %9s %9s %9s %10s %10s\n' encoding dir zolt python iconv zolt/py zolt/iconv
for spec in Shift_JIS:shift_jis EUC-JP:euc_jp GB18030:gb18030 Big5:big5 Windows-1252:cp1252; do
  enc=${spec%%:*} codec=${spec##*:}
  seed=$($py "$here/seed.py" "$codec")
  $py -c "import sys; s = bytes.fromhex(sys.argv[1]); open(sys.argv[2], 'wb').write(s * (100_000_000 // len(s)))" \
    "$seed" "$tmp/utf8.txt"
  iconv -f UTF-8 -t "$enc" "$tmp/utf8.txt" > "$tmp/enc.txt"
  mb=$(awk -v n="$(stat -c %s "$tmp/utf8.txt")" 'BEGIN { print n / 1e6 }')
  : > "$tmp/z"; : > "$tmp/p"; : > "$tmp/it"; : > "$tmp/ib"
  for _ in $(seq $runs); do
    "$build/zolt" "$here/conv.zt" "$enc" "$seed" >> "$tmp/z"
    $py "$here/conv.py" "$codec" "$seed" >> "$tmp/p"
    seconds iconv -f UTF-8 -t "$enc" "$tmp/utf8.txt" >> "$tmp/it"; echo >> "$tmp/it"
    seconds iconv -f "$enc" -t UTF-8 "$tmp/enc.txt" >> "$tmp/ib"; echo >> "$tmp/ib"
  done
  for d in 1 2; do
    z=$(cut -d' ' -f$d "$tmp/z" | median)
    p=$(cut -d' ' -f$d "$tmp/p" | median)
    if [[ $d = 1 ]]; then i=$(median < "$tmp/it"); dir=to; else i=$(median < "$tmp/ib"); dir=back; fi
    awk -v e="$enc" -v d="$dir" -v m="$mb" -v z="$z" -v p="$p" -v i="$i" 'BEGIN {
      printf "%-12s %-5s %8.0f %9.0f %9.0f %9.2fx %9.2fx\n", e, d, m / z, m / p, m / i, p / z, i / z }'
  done
done
echo "MB/s of the UTF-8 text's size; ratios above 1: zolt is faster"
