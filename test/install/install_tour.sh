#!/usr/bin/env bash
# Stages `cmake --install` under DESTDIR with prefix /opt/zolt, so the tree is run from a place
# it was not installed for, then checks the layout and runs examples/tour.zt with the installed
# zolt alone: no ZOLT_LIBPATH, no LD_LIBRARY_PATH, a working directory outside the source and
# build trees. Its output must be the build tree's, and what it maps must come from the stage.
# Usage: install_tour.sh BUILD_DIR SOURCE_DIR PLUGIN_DIR FEATURE,FEATURE,...
set -euo pipefail
build=$1 source=$2 plugindir=$3
IFS=, read -r -a features <<<"$4"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

DESTDIR=$tmp/stage cmake --install "$build" --prefix /opt/zolt >"$tmp/install.log" \
  || { cat "$tmp/install.log"; fail "cmake --install failed"; }
p=$tmp/stage/opt/zolt

# layout
for f in bin/zolt lib/libzolt.so include/zolt/zolt.h include/zolt/value.h; do
  [[ -f $p/$f ]] || fail "missing $f"
done
for h in "$source"/include/zolt/*.h; do
  cmp -s "$h" "$p/include/zolt/${h##*/}" || fail "header ${h##*/} not installed as is"
done
for feature in "${features[@]}"; do
  [[ -f $p/$plugindir/$feature.so ]] || fail "missing plug-in $plugindir/$feature.so"
done
(cd "$source/core/lib" && find . -name '*.zt') | while read -r script; do
  [[ -f $p/$plugindir/$script ]] || fail "missing script library $plugindir/${script#./}"
done
runpath=$(readelf -d "$p/bin/zolt" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ $runpath == '$ORIGIN/../lib' ]] || fail "zolt's RUNPATH is '$runpath'"
# each plug-in's RUNPATH leads from its own directory to the installed libzolt
for feature in "${features[@]}"; do
  so=$p/$plugindir/$feature.so
  rp=$(readelf -d "$so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  dir=${rp/\$ORIGIN/$(dirname "$so")}
  [[ -f $dir/libzolt.so && $(realpath "$dir/libzolt.so") == "$(realpath "$p/lib/libzolt.so")" ]] \
    || fail "$feature.so's RUNPATH '$rp' does not lead to lib/libzolt.so"
done

# the tour, from a directory of its own: the build tree's zolt gives the expected output
mkdir -p "$tmp/work/examples"
cp "$source/examples/tour.zt" "$tmp/work/examples/"
cd "$tmp/work"
"$build/zolt" examples/tour.zt >"$tmp/expected" 2>&1 || fail "the build tree's zolt fails the tour"
installed=(env -u ZOLT_LIBPATH -u LD_LIBRARY_PATH -u ZOLT_GC_STRESS "$p/bin/zolt")
status=0
"${installed[@]}" examples/tour.zt >"$tmp/actual" 2>&1 || status=$?
if ((status != 0)) || ! cmp -s "$tmp/expected" "$tmp/actual"; then
  diff "$tmp/expected" "$tmp/actual" >&2 || true
  fail "the installed zolt's tour differs (status $status)"
fi
grep -q "not built" "$tmp/actual" && fail "the installed tour misses a plug-in"

# nothing of the build or source tree is searched or mapped
"${installed[@]}" -e 'require "zlib"; require "openssl"; require "kalendo"; require "json"
  "\xA4\xA2".force_encoding("EUC-JP").length
  puts $LOAD_PATH; puts File.read("/proc/self/maps")' >"$tmp/maps" 2>&1 || fail "$(cat "$tmp/maps")"
stage=$(realpath "$tmp/stage")
if grep -F -e "$source" -e "$(realpath "$build")" "$tmp/maps" >&2; then
  fail "the installed zolt reaches into the build or source tree"
fi
grep -E '/(libzolt|zlib|openssl|euc_jp)\.so$' "$tmp/maps" | grep -v -F "$stage/opt/zolt/" >&2 \
  && fail "a library is mapped from outside the installed tree"
for lib in lib/libzolt.so "$plugindir/zlib.so" "$plugindir/openssl.so" "$plugindir/enc/euc_jp.so"; do
  grep -q -F "$stage/opt/zolt/$lib" "$tmp/maps" || fail "$lib is not mapped from the installed tree"
done
echo "installed and ran the tour from a staged prefix"
