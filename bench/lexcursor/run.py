#!/usr/bin/python3
"""StringScanner tokeniser over MB of program-like text against Python's re.Scanner and a
finditer loop with the same token classes. Paired runs, medians; ratio = python / zolt.

Usage: run.py [ZOLT] [--mb N] [--runs K] [--binary]   (defaults: build/zolt, 50, 3)
--binary scans the (ASCII) text as ASCII-8BIT: the scanner's own cost without the regexp
engine's UTF-8 handling of the subject.
"""
import os, random, re, statistics, subprocess, sys, tempfile, time

args = sys.argv[1:]
def opt(name, default):
    if name in args:
        i = args.index(name); v = args[i + 1]; del args[i:i + 2]; return v
    return default
mb = int(opt("--mb", "50")); runs = int(opt("--runs", "3"))
binary = "--binary" in args
if binary:
    args.remove("--binary")
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
zolt = args[0] if args else os.path.join(root, "build", "zolt")
script = os.path.join(root, "bench", "lexcursor", "bench.zt")
r = random.Random(3)
idents = ["".join(r.choice("abcdefghijklmnop_") for _ in range(r.randint(1, 9))) for _ in range(3000)]
pieces, total = [], 0
while total < mb << 20:
    k = r.random()
    p = (r.choice(idents) if k < 0.5 else str(r.randint(0, 99999)) if k < 0.7
         else '"' + r.choice(idents) + '"' if k < 0.75 else r.choice("+-*/=(){};,."))
    p += " " if r.random() < 0.7 else ("\n" if r.random() < 0.3 else "")
    pieces.append(p); total += len(p)
text = "".join(pieces)
path = os.path.join(tempfile.mkdtemp(prefix="lexcursor-bench-"), "src")
with open(path, "w") as f:
    f.write(text)

TOKEN = r'[A-Za-z_]\w*|\d+(?:\.\d+)?|"[^"]*"|[^\w\s]'
def py_scanner():
    sc = re.Scanner([(r"\s+", None), (r"[A-Za-z_]\w*", 1), (r"\d+(?:\.\d+)?", 1),
                     (r'"[^"]*"', 1), (r"[^\w\s]", 1)])
    toks, rest = sc.scan(text)
    return len(toks)
def py_finditer():
    n = 0
    for _ in re.finditer(TOKEN, text):
        n += 1
    return n
def zt():
    o = subprocess.run([zolt, script, path] + (["binary"] if binary else []), check=True, capture_output=True, text=True).stdout.split()
    return float(o[0]), int(o[1])
print(f"{mb} MB, {runs} paired runs, medians{', scanned as ASCII-8BIT' if binary else ''}")
for label, fn in (("vs re.Scanner", py_scanner), ("vs finditer loop", py_finditer)):
    zs, ps = [], []
    for _ in range(runs):
        t, zn = zt(); zs.append(t)
        t0 = time.perf_counter(); pn = fn(); ps.append(time.perf_counter() - t0)
    z, p = statistics.median(zs), statistics.median(ps)
    print(f"tokeniser {label:18s} zolt {z:7.3f}s  python {p:7.3f}s  ratio {p / z:5.2f}  tokens {zn}/{pn}", flush=True)
os.remove(path)
