#!/usr/bin/python3
"""zlib benchmark: Zlib::Deflate/Inflate and GzipReader#each_line against Python 3's zlib
and gzip modules on the same bytes. Paired runs, repeated; medians; ratio = python / zolt
(above 1: zolt is faster). Each side runs every operation in a fresh process (bench.zt,
bench.py), so neither reuses memory an earlier run already touched.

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
py_script = os.path.join(root, "bench", "zlib", "bench.py")
size = mb << 20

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

def run_py(op, path, level=6):
    out = subprocess.run([sys.executable, py_script, op, path, str(level)], check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), out[1]

def bench(label, zargs, pyargs):
    zs, ps = [], []
    for _ in range(runs):
        t, zres = run_zolt(*zargs)
        zs.append(t)
        t, pres = run_py(*pyargs)
        ps.append(t)
    z, p = statistics.median(zs), statistics.median(ps)
    print(f"{label:38s} zolt {z:8.3f}s  python {p:8.3f}s  ratio {p / z:5.2f}   {zres[0]} / {pres}",
          flush=True)

print(f"{mb} MB per input, {runs} paired runs, medians; ratio = python/zolt")
for kind in ("text", "noise"):
    for lv in levels if "deflate" in only else []:
        bench(f"deflate {kind} level {lv}", ("deflate", paths[kind], lv),
              ("deflate", paths[kind], lv))
        bench(f"deflate {kind} level {lv} 1MiB pieces", ("deflate_stream", paths[kind], lv),
              ("deflate_stream", paths[kind], lv))
    if "inflate" not in only:
        continue
    bench(f"inflate {kind}", ("inflate", paths[kind + ".z"]), ("inflate", paths[kind + ".z"]))
    bench(f"inflate {kind} 1MiB pieces", ("inflate_stream", paths[kind + ".z"]),
          ("inflate_stream", paths[kind + ".z"]))
if "lines" in only:
    bench("GzipReader#each_line vs gzip.open rb", ("gzip_lines", paths["text.gz"]),
          ("gzip_lines", paths["text.gz"]))
    bench("GzipReader#each_line vs gzip.open rt", ("gzip_lines", paths["text.gz"]),
          ("gzip_lines_text", paths["text.gz"]))
if "deflate" in only:
    t, res = run_zolt("deflate_file", paths["text"], 6)
    print(f"deflate from a file in 1MiB pieces with a block: {t:.3f}s, {' '.join(res)} (input {mb} MB)")
subprocess.run(["rm", "-rf", tmp])
