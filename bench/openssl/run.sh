#!/usr/bin/env bash
# Symmetric crypto of the openssl plug-in against `openssl speed` (1 MiB blocks) and Python 3.
# Each figure is the median of five paired runs; a ratio above 1 means zolt is faster.
# Usage: bench/openssl/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
here=$root/bench/openssl
runs=5

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

zolt_time() { "$build/zolt" "$here/sym.zt" "$1" | awk '{ print $1 }'; }
py_time() { /usr/bin/python3 "$here/sym.py" "$1" | awk '{ print $1 }'; }

# seconds per GiB from `openssl speed`, its k-bytes-per-second column for 1 MiB blocks
speed_time() {
  openssl speed -elapsed -seconds 2 -bytes 1048576 "$@" 2>/dev/null |
    awk -v pat="$last" 'index($0, pat) == 1 { v = $NF; sub(/k$/, "", v); printf "%.4f\n", 1073741824 / (v * 1000) }'
}

printf '%-12s %10s %10s %8s\n' work zolt other ratio
for pair in "aes-128-cbc:-evp aes-128-cbc" "aes-256-gcm:-evp aes-256-gcm" "hmac-sha256:-hmac sha256"; do
  work=${pair%%:*}
  args=${pair#*:}
  z=() o=()
  for _ in $(seq $runs); do
    z+=("$(zolt_time "$work")")
    last=$(echo "$args" | awk '{ print ($1 == "-hmac") ? "hmac(" $2 ")" : toupper($2) }')
    # shellcheck disable=SC2086
    o+=("$(speed_time $args)")
  done
  zm=$(printf '%s\n' "${z[@]}" | median)
  om=$(printf '%s\n' "${o[@]}" | median)
  printf '%-12s %9ss %9ss %7.2fx  (openssl speed)\n' "$work" "$zm" "$om" \
    "$(awk -v z="$zm" -v o="$om" 'BEGIN { print o / z }')"
done
for work in sha256 pbkdf2 modexp; do
  z=() p=()
  for _ in $(seq $runs); do
    z+=("$(zolt_time "$work")")
    p+=("$(py_time "$work")")
  done
  zm=$(printf '%s\n' "${z[@]}" | median)
  pm=$(printf '%s\n' "${p[@]}" | median)
  printf '%-12s %9ss %9ss %7.2fx  (python3)\n' "$work" "$zm" "$pm" \
    "$(awk -v z="$zm" -v p="$pm" 'BEGIN { print p / z }')"
done
