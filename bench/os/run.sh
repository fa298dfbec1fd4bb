#!/usr/bin/env bash
# OS services beside Python 3: 100,000 messages to a private /dev/log (Syslog against syslog),
# 10^6 wait(0) + nread on a ready pipe (against select.select + FIONREAD), and memsize_of_all
# over a heap of 10^6 strings (against sum(map(sys.getsizeof, gc.get_objects()))).
# memsize_strings is the same walk against Python summing getsizeof over the 10^6 strings
# themselves, which gc.get_objects() leaves out.
# Seconds, median of five paired runs, and the ratio python/zolt (above 1: zolt is faster).
# Usage: bench/os/run.sh [BUILD_DIR]     (needs root for the mount namespace of the syslog case)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/os
export ZOLT_LIBPATH=$build/lib
logger() { unshare -m sh -c 'mount -t tmpfs tmpfs /dev && exec "$@"' sh /usr/bin/python3 "$here/sink.py" "$@"; }

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

printf '%-8s %10s %10s %8s\n' case "zolt s" "python s" ratio
for c in syslog wait memsize memsize_strings; do
  zs=() ps=()
  for i in 1 2 3 4 5; do
    if [[ $c = syslog ]]; then
      zs+=("$(logger "$build/zolt" "$here/os.zt" $c 2>/dev/null | cut -d' ' -f2)")
      ps+=("$(logger /usr/bin/python3 "$here/os_python.py" $c 2>/dev/null | cut -d' ' -f2)")
    else
      zs+=("$("$build/zolt" "$here/os.zt" $c | cut -d' ' -f2)")
      ps+=("$(/usr/bin/python3 "$here/os_python.py" $c | cut -d' ' -f2)")
    fi
  done
  z=$(printf '%s\n' "${zs[@]}" | median)
  p=$(printf '%s\n' "${ps[@]}" | median)
  awk -v c=$c -v z="$z" -v p="$p" 'BEGIN { printf "%-8s %10.4f %10.4f %7.2fx\n", c, z, p, (z > 0 ? p / z : 0) }'
done
