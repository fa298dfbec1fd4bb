#!/usr/bin/env bash
# TLS on loopback, the plug-in's client against its server and Python ssl's client against
# Python ssl's server: full TLS 1.3 and resumed TLS 1.2 handshakes per second and a bulk
# transfer. Usage: bench/openssl/ssl_run.sh [BUILD_DIR]  (RUNS=n pairs, default 1;
# FULL, RESUMED, BYTES; default 300, 1000, 1 GiB)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/openssl
runs=${RUNS:-1}
full=${FULL:-300}
resumed=${RESUMED:-1000}
bytes=${BYTES:-1073741824}
tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/k.pem" -subj /CN=localhost -days 2 \
  -out "$tmp/c.pem" 2>/dev/null
one() {  # one <command prefix...>: a server process, then the client against it
  : > "$tmp/port"
  timeout 600 "$@" server "$tmp/c.pem" "$tmp/k.pem" > "$tmp/port" &
  local srv=$!
  pids+=("$srv")
  for _ in $(seq 200); do [[ -s $tmp/port ]] && break; sleep 0.05; done
  timeout 600 "$@" client "$(head -n 1 "$tmp/port")" "$full" "$resumed" "$bytes"
  wait "$srv" || true
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for _ in $(seq "$runs"); do
  one "$build/zolt" "$here/ssl_tls.zt" >> "$tmp/zolt"
  one /usr/bin/python3 "$here/ssl_tls.py" >> "$tmp/py"
done
printf '%-22s %10s %10s %8s   (medians of %d)\n' measure zolt python zolt/py "$runs"
names=("TLS 1.3 full (/s)" "TLS 1.2 resumed (/s)" "transfer (MiB/s)")
for col in 1 2 3; do
  z=$(awk -v c=$col '{ print $c }' "$tmp/zolt" | median)
  p=$(awk -v c=$col '{ print $c }' "$tmp/py" | median)
  printf '%-22s %10s %10s %8.2f\n' "${names[$((col - 1))]}" "$z" "$p" "$(awk -v z="$z" -v p="$p" 'BEGIN { print z / p }')"
done
