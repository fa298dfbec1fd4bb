#!/usr/bin/env bash
# Key operations of the openssl plug-in against `openssl speed`, in paired runs (a zolt run
# beside a speed run) whose medians are compared; a ratio of 1 means library speed.
# Usage: bench/openssl/pkey_run.sh [BUILD_DIR]   (RUNS=n sets the number of pairs, default 5)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-5}
ops="rsa2048-sign rsa2048-verify dsa2048-sign dsa2048-verify ecdsap256-sign ecdsap256-verify ecdhp256"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# `openssl speed dsa2048` signs with a 2048-bit p and a 160-bit q: the same shape here.
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 \
  -pkeyopt dsa_paramgen_q_bits:160 -out "$tmp/param.pem" 2>/dev/null
openssl genpkey -paramfile "$tmp/param.pem" -out "$tmp/dsa.pem" 2>/dev/null
# Keys made beforehand, so both sides start their first operation together.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/rsa.pem" 2>/dev/null

lib() {  # operation name, speed table -> ops/s
  case $1 in
    rsa2048-sign) awk '$1 == "rsa" && $2 == "2048" { print $6 }' <<< "$2" ;;
    rsa2048-verify) awk '$1 == "rsa" && $2 == "2048" { print $7 }' <<< "$2" ;;
    dsa2048-sign) awk '$1 == "dsa" && $2 == "2048" { print $6 }' <<< "$2" ;;
    dsa2048-verify) awk '$1 == "dsa" && $2 == "2048" { print $7 }' <<< "$2" ;;
    ecdsap256-sign) awk '$3 == "ecdsa" && $4 == "(nistp256)" { print $7 }' <<< "$2" ;;
    ecdsap256-verify) awk '$3 == "ecdsa" && $4 == "(nistp256)" { print $8 }' <<< "$2" ;;
    ecdhp256) awk '$3 == "ecdh" && $4 == "(nistp256)" { print $6 }' <<< "$2" ;;
  esac
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# The two sides of a pair run side by side, one operation per second in the same order, so
# a busy machine slows both alike.
for _ in $(seq "$runs"); do
  "$build/zolt" "$root/bench/openssl/pkey.zt" "$tmp/dsa.pem" "$tmp/rsa.pem" >> "$tmp/zolt" &
  zolt_pid=$!
  speed=$(openssl speed -seconds 1 rsa2048 dsa2048 ecdsap256 ecdhp256 2>/dev/null)
  wait "$zolt_pid"
  for name in $ops; do echo "$name $(lib "$name" "$speed")" >> "$tmp/lib"; done
done
printf '%-18s %12s %12s %7s   (medians of %d paired runs)\n' operation zolt/s openssl/s ratio "$runs"
for name in $ops; do
  z=$(awk -v n="$name" '$1 == n { print $2 }' "$tmp/zolt" | median)
  o=$(awk -v n="$name" '$1 == n { print $2 }' "$tmp/lib" | median)
  printf '%-18s %12s %12s %7.2f\n' "$name" "$z" "$o" "$(awk -v z="$z" -v o="$o" 'BEGIN { print z / o }')"
done
