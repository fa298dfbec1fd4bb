#!/usr/bin/env bash
# Sockets against Python 3's socket module on the same work: seconds (median of three
# paired runs) and the ratio python/zolt (above 1: zolt is faster).
# Usage: bench/socket/run.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/socket
export ZOLT_LIBPATH=$build/lib
declare -A z p
for i in 1 2 3; do
  while read -r k v; do z[$k]+="$v "; done < <("$build/zolt" "$here/resolve.zt"; "$build/zolt" "$here/stream.zt")
  while read -r k v; do p[$k]+="$v "; done < <(/usr/bin/python3 "$here/resolve.py"; /usr/bin/python3 "$here/stream.py")
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | sed -n 2p; }
printf '%-16s %10s %10s %8s\n' bench "zolt s" "python s" ratio
for k in tcp_inspect getaddrinfo tcp_stream tcp_roundtrip unix_roundtrip; do
  zm=$(median "${z[$k]}"); pm=$(median "${p[$k]}")
  awk -v k="$k" -v a="$zm" -v b="$pm" 'BEGIN { printf "%-16s %10.3f %10.3f %7.2fx\n", k, a, b, b / a }'
done
