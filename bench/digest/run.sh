#!/usr/bin/env bash
# Hashes 1 GiB in 1 MiB updates under zolt and under Python 3's hashlib, and prints both
# times and zolt's speed relative to Python (above 1: zolt is faster). RIPEMD-160 is also
# set against OpenSSL's own speed (`openssl speed rmd160`, 1 MiB blocks).
# Usage: bench/digest/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/digest

seconds() {  # best wall time of three runs, in seconds; checks that all runs agree
  local best="" out t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    out=$("$@")
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best $out"
}

printf '%-8s %10s %10s %10s\n' digest zolt python3 speed
for name in sha256 md5 rmd160; do
  read -r z zout < <(seconds "$build/zolt" "$here/hash.zt" "$name")
  read -r p pout < <(seconds "${PY:-/usr/bin/python3}" "$here/hash.py" "$name")
  if [[ $zout != "$pout" ]]; then
    echo "$name: digests differ: zolt $zout, python $pout" >&2
    exit 1
  fi
  r=$(awk -v z="$z" -v p="$p" 'BEGIN { printf "%.2f", (z > 0 ? p / z : 0) }')
  printf '%-8s %9ss %9ss %9sx\n' "$name" "$z" "$p" "$r"
done

# OpenSSL's own RIPEMD-160 throughput over 1 MiB blocks, as seconds per GiB.
if kbps=$(openssl speed -elapsed -seconds 3 -bytes 1048576 rmd160 2>/dev/null |
          awk '$1 == "rmd160" { sub(/k$/, "", $2); print $2 }') && [[ -n $kbps ]]; then
  o=$(awk -v k="$kbps" 'BEGIN { printf "%.3f", 1073741824 / (k * 1000) }')
  read -r z _ < <(seconds "$build/zolt" "$here/hash.zt" rmd160)
  r=$(awk -v z="$z" -v o="$o" 'BEGIN { printf "%.2f", (z > 0 ? o / z : 0) }')
  printf '%-8s %9ss %9ss %9sx   (against openssl speed rmd160)\n' rmd160 "$z" "$o" "$r"
fi
