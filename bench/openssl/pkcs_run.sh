#!/usr/bin/env bash
# PKCS#7, PKCS#12 and OCSP: the plug-in against the same library calls in C (pkcs_raw.c) in
# paired runs, medians compared; Python's cryptography beside them where it does the same
# work (pkcs.py). Usage: bench/openssl/pkcs_run.sh [BUILD_DIR]   (RUNS=n pairs, default 5)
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
printf 'extendedKeyUsage=emailProtection\n' > "$tmp/leaf.ext"
openssl x509 -req -in "$tmp/leaf.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -set_serial 2 -days 30 \
  -extfile "$tmp/leaf.ext" -out "$tmp/leaf.pem" 2>/dev/null
openssl pkcs12 -export -in "$tmp/leaf.pem" -inkey "$tmp/leaf.key" -certfile "$tmp/ca.pem" \
  -passout pass:secret -out "$tmp/leaf.p12"
cc -O2 -o "$tmp/pkcs_raw" "$here/pkcs_raw.c" -lcrypto
args=("$tmp/ca.pem" "$tmp/ca.key" "$tmp/leaf.pem" "$tmp/leaf.key" "$tmp/leaf.p12")
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for _ in $(seq "$runs"); do
  ZOLT_LIBPATH="$build/lib" "$build/zolt" "$here/pkcs.zt" "${args[@]}" >> "$tmp/zolt"
  "$tmp/pkcs_raw" "${args[@]}" >> "$tmp/c"
  /usr/bin/python3 "$here/pkcs.py" "$tmp/leaf.pem" "$tmp/leaf.key" "$tmp/leaf.p12" >> "$tmp/py"
done
printf '%-22s %9s %9s %9s %9s %8s   (medians of %d; ratio = C time / zolt time)\n' workload zolt C ratio python py/zolt "$runs"
col=0
for name in "PKCS7 sign 1KiB x300" "PKCS7 verify x1000" "PKCS12 parse x100" "OCSP round x200"; do
  col=$((col + 1))
  z=$(awk -v c=$col '{ print $c }' "$tmp/zolt" | median)
  c=$(awk -v c=$col '{ print $c }' "$tmp/c" | median)
  pycol=$([[ $col == 1 ]] && echo 1 || { [[ $col == 3 ]] && echo 2 || echo 0; })
  if [[ $pycol != 0 ]]; then
    p=$(awk -v c=$pycol '{ print $c }' "$tmp/py" | median)
    pr=$(awk -v z="$z" -v p="$p" 'BEGIN { printf "%.2f", p / z }')
    p="${p}s"
  else
    p=-
    pr=-
  fi
  printf '%-22s %8ss %8ss %9.3f %9s %8s\n' "$name" "$z" "$c" "$(awk -v z="$z" -v c="$c" 'BEGIN { print c / z }')" "$p" "$pr"
done
