#!/usr/bin/python3
"""Kanaconv conversion speed on a 50 MB Japanese text against Python's codecs
(data.decode(a).encode(b)) and glibc iconv, in one run: medians of paired runs.

Usage: bench/kanaconv/run.py [BUILD_DIR] [MB]   (defaults: build, 50)
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
MB = int(sys.argv[2]) if len(sys.argv) > 2 else 50
ZOLT = os.path.join(BUILD, "zolt")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "convert.zt")
RUNS = 3


def corpus(size):
    rnd = random.Random(2026)
    kana = [chr(u) for u in range(0x3041, 0x3094)] + [chr(u) for u in range(0x30A1, 0x30F5)]
    level1 = [bytes([a, b]).decode("euc_jp") for a in range(0xB0, 0xD0) for b in range(0xA1, 0xFF)
              if not (a == 0xCF and b > 0xD3)]
    level2 = [bytes([a, b]).decode("euc_jp") for a in range(0xD0, 0xF4) for b in range(0xA1, 0xFF)]
    lines, n = [], 0
    while n < size:
        kind = rnd.random()
        if kind < 0.2:
            line = "".join(rnd.choice("abcdefghijklmnopqrstuvwxyz0123456789 ,.") for _ in range(rnd.randint(20, 70)))
        else:
            pools = [kana, kana, level1, level2]
            line = "".join(rnd.choice(rnd.choice(pools)) for _ in range(rnd.randint(10, 40)))
        lines.append(line)
        n += len(line.encode("euc_jp")) + 1
    return "\n".join(lines) + "\n"


PAIRS = [  # (name, input codec, kanaconv input option, output codec, output option, iconv from, to)
    ("EUC-JP -> Shift_JIS", "euc_jp", "-E", "shift_jis", "-s", "EUC-JP", "SHIFT_JIS"),
    ("EUC-JP -> UTF-8", "euc_jp", "-E", "utf_8", "-w", "EUC-JP", "UTF-8"),
    ("UTF-8 -> EUC-JP", "utf_8", "-W", "euc_jp", "-e", "UTF-8", "EUC-JP"),
    ("EUC-JP -> ISO-2022-JP", "euc_jp", "-E", "iso2022_jp", "-j", "EUC-JP", "ISO-2022-JP"),
    ("ISO-2022-JP -> UTF-8", "iso2022_jp", "-J", "utf_8", "-w", "ISO-2022-JP", "UTF-8"),
]


def zolt_times(opts, path):
    r = subprocess.run([ZOLT, SCRIPT, opts, path, "1"], capture_output=True, text=True, check=True)
    lines = r.stdout.split("\n")
    return float(lines[0]), int(lines[1].split()[1])


def main():
    text = corpus(MB * 1000 * 1000)
    with tempfile.TemporaryDirectory() as d:
        files = {}
        for codec in ["euc_jp", "utf_8", "iso2022_jp"]:
            files[codec] = os.path.join(d, codec)
            with open(files[codec], "wb") as f:
                f.write(text.encode(codec))
        print("%-24s %8s %8s %8s %8s | %7s %7s %7s" % ("pair (MB/s)", "named", "detected", "python",
                                                      "iconv", "n/py", "d/n", "n/iconv"))
        for name, ic, iopt, oc, oopt, ifrom, ito in PAIRS:
            data = open(files[ic], "rb").read()
            mb = len(data) / 1e6
            named, detected, py, iconv = [], [], [], []
            for _ in range(RUNS):
                t, _size = zolt_times("%s %s" % (iopt, oopt), files[ic])
                named.append(mb / t)
                t, _size = zolt_times(oopt, files[ic])
                detected.append(mb / t)
                t0 = time.perf_counter()
                data.decode(ic).encode(oc)
                py.append(mb / (time.perf_counter() - t0))
                t0 = time.perf_counter()
                with open(files[ic], "rb") as f:
                    subprocess.run(["iconv", "-f", ifrom, "-t", ito], stdin=f, stdout=subprocess.DEVNULL, check=True)
                iconv.append(mb / (time.perf_counter() - t0))
            n, dt, p, i = (statistics.median(x) for x in (named, detected, py, iconv))
            print("%-24s %8.1f %8.1f %8.1f %8.1f | %7.2f %7.2f %7.2f" % (name, n, dt, p, i, n / p, dt / n, n / i))


main()
