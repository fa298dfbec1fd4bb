#!/usr/bin/python3
"""MemStream benchmark over MB of lines: a gets loop, a write of every line into an empty
MemStream and each_line, against io.BytesIO readline / write loops, iterating a BytesIO and
an in-memory text stream, and the core's own String#each_line. Paired runs, medians; ratio =
other / zolt (above 1: zolt is faster).

Usage: run.py [ZOLT] [--mb N] [--runs K]   (defaults: build/zolt, 100, 3)
"""
import io, os, random, statistics, subprocess, sys, tempfile, time

args = sys.argv[1:]
def opt(name, default):
    if name in args:
        i = args.index(name); v = args[i + 1]; del args[i:i + 2]; return v
    return default
mb = int(opt("--mb", "100")); runs = int(opt("--runs", "3"))
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
zolt = args[0] if args else os.path.join(root, "build", "zolt")
script = os.path.join(root, "bench", "memstream", "bench.zt")
r = random.Random(7)
words = ["".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(r.randint(1, 12))) for _ in range(20000)]
out, total = [], 0
while total < mb << 20:
    line = " ".join(r.choices(words, k=r.randint(2, 12))) + "\n"
    out.append(line); total += len(line)
data = "".join(out).encode()
path = os.path.join(tempfile.mkdtemp(prefix="memstream-bench-"), "lines")
with open(path, "wb") as f:
    f.write(data)
lines = data.splitlines(keepends=True)

def zt(op):
    o = subprocess.run([zolt, script, op, path], check=True, capture_output=True, text=True).stdout.split()
    return float(o[0])

def py_readline():
    b = io.BytesIO(data); n = 0
    while b.readline(): n += 1
def py_write():
    b = io.BytesIO()
    for l in lines: b.write(l)
def py_iter_bytes():
    for _ in io.BytesIO(data): pass
def py_iter_text():
    for _ in io.TextIOWrapper(io.BytesIO(data), encoding="utf-8"): pass

def timed(fn):
    t0 = time.perf_counter(); fn(); return time.perf_counter() - t0

print(f"{mb} MB, {len(lines)} lines, {runs} paired runs, medians")
for label, op, other, fn in [("gets loop vs BytesIO.readline", "gets", "python", py_readline),
                             ("write loop vs BytesIO.write", "write", "python", py_write),
                             ("each_line vs iterating BytesIO", "each_line", "python", py_iter_bytes),
                             ("each_line vs iterating a text stream", "each_line", "python", py_iter_text)]:
    zs, ps = [], []
    for _ in range(runs):
        zs.append(zt(op)); ps.append(timed(fn))
    z, p = statistics.median(zs), statistics.median(ps)
    print(f"{label:34s} zolt {z:7.3f}s  {other} {p:7.3f}s  ratio {p / z:5.2f}", flush=True)
zs, ss = [], []
for _ in range(runs):
    zs.append(zt("each_line")); ss.append(zt("string_each_line"))
z, s = statistics.median(zs), statistics.median(ss)
print(f"{'each_line vs String#each_line':34s} zolt {z:7.3f}s  core   {s:7.3f}s  gap {100 * (z / s - 1):+.0f}%")
os.remove(path)
