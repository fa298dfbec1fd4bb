#!/usr/bin/env bash
# Certificate reading and verification: the plug-in against the same library calls in C
# (x509_raw.c) in paired runs, medians compared; Python cryptography's reader beside them.
# Usage: bench/openssl/x509_run.sh [BUILD_DIR]   (RUNS=n pairs, default 5)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/openssl
runs=${RUNS:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/ca.key" -subj /CN=bench-ca -days 30 \
  -out "$tmp/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$tmp/leaf.key" -subj /CN=bench-leaf -out "$tmp/leaf.csr" 2>/dev/null
openssl x509 -req -in "$tmp/leaf.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -set_serial 2 -days 30 \
  -out "$tmp/leaf.pem" 2>/dev/null
cc -O2 -o "$tmp/x509_raw" "$here/x509_raw.c" -lcrypto
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for _ in $(seq "$runs"); do
  "$build/zolt" "$here/x509.zt" "$tmp/ca.pem" "$tmp/leaf.pem" >> "$tmp/zolt"
  "$tmp/x509_raw" "$tmp/ca.pem" "$tmp/leaf.pem" >> "$tmp/c"
  /usr/bin/python3 "$here/x509.py" "$tmp/leaf.pem" >> "$tmp/py"
done
printf '%-5s %10s %10s %7s %12s %8s   (10,000 reads+verifies, medians of %d)\n' form zolt C ratio py-read-only py/zolt "$runs"
for col in 1 2; do
  form=$([[ $col == 1 ]] && echo PEM || echo DER)
  z=$(awk -v c=$col '{ print $c }' "$tmp/zolt" | median)
  c=$(awk -v c=$col '{ print $c }' "$tmp/c" | median)
  p=$(awk -v c=$col '{ print $c }' "$tmp/py" | median)
  printf '%-5s %9ss %9ss %7.2f %11ss %8.2f\n' "$form" "$z" "$c" "$(awk -v z="$z" -v c="$c" 'BEGIN { print c / z }')" \
    "$p" "$(awk -v z="$z" -v p="$p" 'BEGIN { print p / z }')"
done
