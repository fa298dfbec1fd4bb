#!/usr/bin/env python3
"""zlib benchmark: Zlib::Deflate/Inflate and GzipReader#each_line against Python 3's zlib
and gzip modules on the same bytes. Paired runs, repeated; medians; ratio = python / zolt
(above 1: zolt is faster).

Usage: run.py [ZOLT] [--mb N] [--runs K] [--levels 1,6,9] [--only deflate,inflate,lines]
       (defaults: build/zolt, 100, 3, every level, every operation)
"""
import gzip
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

args = sys.argv[1:]
def opt(name, default):
    if name in args:
        i = args.index(name)
        v = args[i + 1]
        del args[i:i + 2]
        return v
    return default
mb = int(opt("--mb", "100"))
runs = int(opt("--runs", "3"))
levels = [int(x) for x in opt("--levels", "1,6,9").split(",")]
only = set(opt("--only", "deflate,inflate,lines").split(","))
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
zolt = args[0] if args else os.path.join(root, "build", "zolt")
script = os.path.join(root, "bench", "zlib", "bench.zt")
size = mb << 20
PIECE = 1 << 20

tmp = tempfile.mkdtemp(prefix="zlib-bench-")
r = random.Random(42)
words = ["".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(r.randint(1, 12)))
         for _ in range(20000)]
lines = []
total = 0
while total < size:
    line = " ".join(r.choices(words, k=r.randint(2, 12))) + "\n"
    lines.append(line)
    total += len(line)
text = "".join(lines).encode()[:size]
noise = os.urandom(size)
paths = {}
for name, data in (("text", text), ("noise", noise)):
    paths[name] = os.path.join(tmp, name)
    with open(paths[name], "wb") as f:
        f.write(data)
    paths[name + ".z"] = paths[name] + ".z"
    with open(paths[name + ".z"], "wb") as f:
        f.write(zlib.compress(data, 6))
paths["text.gz"] = os.path.join(tmp, "text.gz")
with open(paths["text.gz"], "wb") as f:
    f.write(gzip.compress(text, 6))

def run_zolt(op, path, level=6):
    out = subprocess.run([zolt, script, op, path, str(level)], check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), out[1:]

def py_time(fn):
    t0 = time.perf_counter()
    res = fn()
    return time.perf_counter() - t0, res

def py_stream(obj, data):
    n = 0
    for i in range(0, len(data), PIECE):
        n += len(obj.compress(data[i:i + PIECE]) if hasattr(obj, "compress")
                 else obj.decompress(data[i:i + PIECE]))
    return n + len(obj.flush())

def py_lines(mode):
    n = 0
    with gzip.open(paths["text.gz"], mode) as f:
        for _ in f:
            n += 1
    return n

def bench(label, zargs, pyfn):
    zs, ps = [], []
    for _ in range(runs):
        t, zres = run_zolt(*zargs)
        zs.append(t)
        t, pres = py_time(pyfn)
        ps.append(t)
    z, p = statistics.median(zs), statistics.median(ps)
    print(f"{label:34s} zolt {z:8.3f}s  python {p:8.3f}s  ratio {p / z:5.2f}   {zres[0]} / {pres}",
          flush=True)

print(f"{mb} MB per input, {runs} paired runs, medians; ratio = python/zolt")
for kind in ("text", "noise"):
    with open(paths[kind], "rb") as f:
        data = f.read()
    with open(paths[kind + ".z"], "rb") as f:
        comp = f.read()
    for lv in levels if "deflate" in only else []:
        bench(f"deflate {kind} level {lv}", ("deflate", paths[kind], lv),
              lambda: len(zlib.compress(data, lv)))
        bench(f"deflate {kind} level {lv} 1MiB pieces", ("deflate_stream", paths[kind], lv),
              lambda: py_stream(zlib.compressobj(lv), data))
    if "inflate" not in only:
        continue
    bench(f"inflate {kind}", ("inflate", paths[kind + ".z"]), lambda: len(zlib.decompress(comp)))
    bench(f"inflate {kind} 1MiB pieces", ("inflate_stream", paths[kind + ".z"]),
          lambda: py_stream(zlib.decompressobj(), comp))
if "lines" in only:
    bench("GzipReader#each_line vs gzip.open rb", ("gzip_lines", paths["text.gz"]), lambda: py_lines("rb"))
    bench("GzipReader#each_line vs gzip.open rt", ("gzip_lines", paths["text.gz"]), lambda: py_lines("rt"))
if "deflate" in only:
    t, res = run_zolt("deflate_file", paths["text"], 6)
    print(f"deflate from a file in 1MiB pieces with a block: {t:.3f}s, {' '.join(res)} (input {mb} MB)")
subprocess.run(["rm", "-rf", tmp])
