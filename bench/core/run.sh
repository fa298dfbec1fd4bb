#!/usr/bin/env bash
# Paired, repeated runs of each benchmark under zolt and Python 3: every round runs the
# zolt script and its Python twin back to back (the order alternates from round to round),
# checks that both print the same non-empty checksum, and the table gives the medians of
# the wall times, of the per-pair wall-time ratios (with their range) and of peak RSS, and the
# median of the per-pair CPU-time (user + system) ratios, steadier on a loaded machine.
# With BASE set to a second build tree, each round also runs that build, and the table
# adds its median and the before/after ratio.
# Usage: [PAIRS=5] [QUICK=1] [PY=/usr/bin/python3] [BASE=DIR] bench/core/run.sh [BUILD_DIR] [NAME...]
# (default build tree: build; default names: every row below; QUICK=1 runs one pair per row)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
shift $(($# > 0 ? 1 : 0))
here=$root/bench/core
pairs=${PAIRS:-5}
[[ ${QUICK:-} = 1 ]] && pairs=1
py=${PY:-/usr/bin/python3}  # not the python3 on PATH: a version-manager shim adds its start-up
base=${BASE:-}
names=("$@")
((${#names[@]})) || names=(
  fib fib32 point alloc bigmul fact
  blocks mapsel times hasheach sort_block sortby
  gsub gsubblk splitjoin
  jsonbuild hashstr sortstr marshal
  io_lines binread
)
((pairs >= 1)) || { echo "run.sh: PAIRS must be at least 1" >&2; exit 2; }
[[ -x $build/zolt ]] || { echo "run.sh: no $build/zolt" >&2; exit 2; }
for name in "${names[@]}"; do
  [[ -f $here/$name.zt && -f $here/$name.py ]] || { echo "run.sh: no row $name" >&2; exit 2; }
done

work=$(mktemp -d /tmp/zolt-bench-core.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Input files, made once on first use.
lines_file() {  # 200 MB of text lines of 3 to 20 words
  [[ -f $work/lines.txt ]] || "$py" - "$work/lines.txt" <<'PY'
import random, sys
random.seed(1)
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]
chunk = "".join(" ".join(random.choice(words) for _ in range(random.randint(3, 20))) + "\n"
                for _ in range(16000))
with open(sys.argv[1], "w") as f:
    size = 0
    while size < 200_000_000:
        f.write(chunk)
        size += len(chunk)
PY
  echo "$work/lines.txt"
}
binary_file() {  # 100 MB of pseudo-random bytes
  [[ -f $work/data.bin ]] || "$py" -c '
import random, sys
random.seed(2)
block = random.randbytes(1 << 20)
with open(sys.argv[1], "wb") as f:
    for i in range(100):
        f.write(bytes([i]) + block[1:])
' "$work/data.bin"
  echo "$work/data.bin"
}
args=()
set_args() {
  case $1 in
    io_lines) args=("$(lines_file)") ;;
    binread) args=("$(binary_file)") ;;
    *) args=() ;;
  esac
}

# run TAG CMD...: runs CMD, its stdout to TAG.out; sets secs (wall), cpu (user + system) and rss (KB)
secs=0 cpu=0 rss=0
run() {
  local tag=$1 t0 t1
  shift
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M %U %S' -o "$tag.rss" "$@" >"$tag.out" || { echo "run.sh: failed: $*" >&2; exit 1; }
  t1=$(date +%s.%N)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  read -r rss cpu < <(tail -n 1 "$tag.rss" | awk '{ printf "%d %.3f\n", $1, $2 + $3 }')
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
mb() { awk -v k="$1" 'BEGIN { print k / 1024 }'; }

if [[ -n $base ]]; then
  printf '%-11s %9s %9s %8s %9s %8s %11s %8s %9s %9s\n' bench before zolt before/z python3 zolt/py range \
    "cpu z/py" "zolt RSS" "py RSS"
else
  printf '%-11s %9s %9s %8s %11s %8s %9s %9s\n' bench zolt python3 zolt/py range "cpu z/py" "zolt RSS" "py RSS"
fi
for name in "${names[@]}"; do
  set_args "$name"
  : >"$work/z" ; : >"$work/p" ; : >"$work/b" ; : >"$work/ratio" ; : >"$work/cpu" ; : >"$work/gain"
  for ((i = 0; i < pairs; i++)); do
    if ((i % 2 == 0)); then
      run "$work/zo" "$build/zolt" "$here/$name.zt" "${args[@]}"; zt=$secs zc=$cpu zr=$rss
      run "$work/po" "$py" "$here/$name.py" "${args[@]}"; pt=$secs pc=$cpu pr=$rss
    else
      run "$work/po" "$py" "$here/$name.py" "${args[@]}"; pt=$secs pc=$cpu pr=$rss
      run "$work/zo" "$build/zolt" "$here/$name.zt" "${args[@]}"; zt=$secs zc=$cpu zr=$rss
    fi
    [[ -s $work/zo.out ]] || { echo "run.sh: $name: zolt printed nothing" >&2; exit 1; }
    cmp -s "$work/zo.out" "$work/po.out" || { echo "run.sh: $name: zolt and python3 print different results" >&2; exit 1; }
    echo "$zt $zr" >>"$work/z"
    echo "$pt $pr" >>"$work/p"
    awk -v z="$zt" -v p="$pt" 'BEGIN { printf "%.4f\n", z / p }' >>"$work/ratio"
    awk -v z="$zc" -v p="$pc" 'BEGIN { printf "%.4f\n", (p > 0 ? z / p : 0) }' >>"$work/cpu"
    if [[ -n $base ]]; then
      run "$work/bo" "$base/zolt" "$here/$name.zt" "${args[@]}"; bt=$secs br=$rss
      cmp -s "$work/bo.out" "$work/po.out" || { echo "run.sh: $name: the BASE build prints a different result" >&2; exit 1; }
      echo "$bt $br" >>"$work/b"
      awk -v z="$zt" -v b="$bt" 'BEGIN { printf "%.4f\n", b / z }' >>"$work/gain"
    fi
  done
  z=$(cut -d' ' -f1 "$work/z" | median) zm=$(cut -d' ' -f2 "$work/z" | median)
  p=$(cut -d' ' -f1 "$work/p" | median) pm=$(cut -d' ' -f2 "$work/p" | median)
  r=$(median <"$work/ratio") c=$(median <"$work/cpu")
  range=$(sort -g "$work/ratio" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }')
  if [[ -n $base ]]; then
    b=$(cut -d' ' -f1 "$work/b" | median) g=$(median <"$work/gain")
    printf '%-11s %8.2fs %8.2fs %7.2fx %8.2fs %7.2fx %11s %7.2fx %6.0f MB %6.0f MB\n' "$name" "$b" "$z" "$g" "$p" \
      "$r" "$range" "$c" "$(mb "$zm")" "$(mb "$pm")"
  else
    printf '%-11s %8.2fs %8.2fs %7.2fx %11s %7.2fx %6.0f MB %6.0f MB\n' "$name" "$z" "$p" "$r" "$range" "$c" \
      "$(mb "$zm")" "$(mb "$pm")"
  fi
done
echo "($pairs pairs per row; zolt/py and cpu z/py are medians of the per-pair ratios, range their spread; python: $py)"
