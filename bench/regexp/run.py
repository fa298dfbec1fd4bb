#!/usr/bin/python3
"""Regexp word scans and gsub over MB of Japanese text in EUC-JP, Shift_JIS and UTF-8,
against Python 3 decoding the same bytes and running re on the text. Paired runs, medians;
ratio = python / zolt (above 1: zolt ahead). The decode is part of Python's cost, as a
match on a string in its own encoding is part of zolt's.

The UTF-8 rows scan \w+ instead of \p{Word}+, so that --base may name an older build.

Usage: run.py [ZOLT] [--mb N] [--runs K] [--base ZOLT2]   (defaults: build/zolt, 50, 3)
--base also runs the UTF-8 rows with another zolt (such as a build of an earlier commit)
and prints its ratio to ZOLT.
"""
import os, random, re, statistics, subprocess, sys, tempfile, time

args = sys.argv[1:]
def opt(name, default):
    if name in args:
        i = args.index(name); v = args[i + 1]; del args[i:i + 2]; return v
    return default
mb = int(opt("--mb", "50")); runs = int(opt("--runs", "3")); base = opt("--base", None)
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
zolt = args[0] if args else os.path.join(root, "build", "zolt")
script = os.path.join(root, "bench", "regexp", "bench.zt")

r = random.Random(7)
kana = [chr(c) for c in range(0x3041, 0x3094)] + [chr(c) for c in range(0x30A1, 0x30F7)]
kanji = "日本語文字列検索置換正規表現東京大阪京都名古屋札幌福岡漢字仮名時間今年月曜火水木金土"
words = []
for _ in range(4000):
    k = r.random()
    if k < 0.45:
        words.append("".join(r.choice(kana) for _ in range(r.randint(1, 6))))
    elif k < 0.75:
        words.append("".join(r.choice(kanji) for _ in range(r.randint(1, 4))))
    else:
        words.append("".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(r.randint(2, 9))))
pieces, total = [], 0
while total < mb << 20:
    p = r.choice(words) + r.choice(["、", "。", " ", " ", "「", "」", "\n", "・"])
    pieces.append(p); total += len(p.encode("euc_jp"))
text = "".join(pieces)
tmp = tempfile.mkdtemp(prefix="regexp-bench-")
files = {}
for name, codec in (("EUC-JP", "euc_jp"), ("Shift_JIS", "shift_jis"), ("UTF-8", "utf-8")):
    files[name] = (os.path.join(tmp, name), codec)
    with open(files[name][0], "wb") as f:
        f.write(text.encode(codec))

def zt(binary, name):
    # UTF-8 rows scan \w+ (a word in UTF-8 already before \p{Word} was known)
    pat = ["\\w+"] if name == "UTF-8" else []
    out = subprocess.run([binary, script, files[name][0], name] + pat, check=True, capture_output=True,
                         text=True).stdout.split()
    return {"scan": (float(out[1]), int(out[2])), "gsub": (float(out[4]), int(out[5]))}

def py(name):
    path, codec = files[name]
    with open(path, "rb") as f:
        data = f.read()
    t0 = time.perf_counter()
    n = len(re.findall(r"\w+", data.decode(codec)))
    t1 = time.perf_counter()
    out = re.sub(r"\w+", r"<\g<0>>", data.decode(codec)).encode(codec)
    t2 = time.perf_counter()
    return {"scan": (t1 - t0, n), "gsub": (t2 - t1, len(out))}

print(f"{mb} MB of EUC-JP text (same text in each encoding), {runs} paired runs, medians")
for name in files:
    zs, ps, bs = {"scan": [], "gsub": []}, {"scan": [], "gsub": []}, {"scan": [], "gsub": []}
    zn = pn = None
    for _ in range(runs):
        z = zt(zolt, name); p = py(name)
        b = zt(base, name) if base and name == "UTF-8" else None
        for k in zs:
            zs[k].append(z[k][0]); ps[k].append(p[k][0])
            if b: bs[k].append(b[k][0])
        zn = {k: z[k][1] for k in z}; pn = {k: p[k][1] for k in p}
    for k in ("scan", "gsub"):
        zm, pm = statistics.median(zs[k]), statistics.median(ps[k])
        line = (f"{name:9s} {k}  zolt {zm:7.3f}s  python {pm:7.3f}s  ratio {pm / zm:5.2f}"
                f"  ({'words' if k == 'scan' else 'bytes'} {zn[k]}/{pn[k]})")
        if bs[k]:
            bm = statistics.median(bs[k])
            line += f"  base {bm:7.3f}s (base/zolt {bm / zm:5.2f})"
        print(line, flush=True)
for name in files:
    os.remove(files[name][0])
os.rmdir(tmp)
