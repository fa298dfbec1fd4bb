#!/usr/bin/python3
"""Kanaconv MIME speed against Python, in one run (medians of paired runs):
  decoding header lines full of encoded words   vs email.header decode_header + make_header
  encoding Japanese text into encoded words     vs email.header.Header(text, 'iso-2022-jp').encode()
  decoding a whole Base64 body to UTF-8         vs base64.b64decode + the iso2022_jp codec

Usage: bench/kanaconv/mime.py [BUILD_DIR] [MB_DECODE] [MB_ENCODE]   (defaults: build, 20, 10)
"""
import base64
import email.header
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
MB_DEC = float(sys.argv[2]) if len(sys.argv) > 2 else 20
MB_ENC = float(sys.argv[3]) if len(sys.argv) > 3 else 10
ZOLT = os.path.join(BUILD, "zolt")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "convert.zt")
RUNS = 3
rnd = random.Random(2026)
kana = [chr(u) for u in range(0x3041, 0x3094)]
kanji = [bytes([a, b]).decode("euc_jp") for a in range(0xB0, 0xCF) for b in range(0xA1, 0xFF)]


def japanese(n):
    return "".join(rnd.choice(kana if rnd.random() < 0.5 else kanji) for _ in range(n))


def zolt_time(opts, path):
    r = subprocess.run([ZOLT, SCRIPT, opts, path, "1"], capture_output=True, text=True, check=True)
    return float(r.stdout.split("\n")[0])


def main():
    with tempfile.TemporaryDirectory() as d:
        # header lines of encoded words
        lines, n = [], 0
        while n < MB_DEC * 1e6:
            words = [email.header.Header(japanese(rnd.randint(4, 12)), "iso-2022-jp").encode()
                     for _ in range(3)]
            line = "Subject: " + " ".join(words)
            lines.append(line)
            n += len(line) + 1
        headers = ("\n".join(lines) + "\n").encode()
        text = []
        n = 0
        while n < MB_ENC * 1e6:
            t = japanese(rnd.randint(10, 30))
            text.append(t)
            n += len(t.encode("utf-8")) + 1
        plain = "\n".join(text) + "\n"
        body = base64.encodebytes((plain * 3).encode("iso2022_jp"))
        files = {}
        for name, data in [("headers", headers), ("plain", plain.encode()), ("body", body)]:
            files[name] = os.path.join(d, name)
            with open(files[name], "wb") as f:
                f.write(data)
        print("%-34s %9s %9s %7s" % ("MB/s (input)", "kanaconv", "python", "ratio"))
        cases = [
            ("decode encoded words", "-w", "headers", len(headers),
             lambda: [str(email.header.make_header(email.header.decode_header(l))) for l in lines]),
            ("encode into encoded words", "-W -jM", "plain", len(plain.encode()),
             lambda: [email.header.Header(t, "iso-2022-jp").encode() for t in text]),
            ("Base64 body to UTF-8", "-mB -J -w", "body", len(body),
             lambda: base64.b64decode(body).decode("iso2022_jp").encode("utf-8")),
        ]
        for name, opts, fname, size, py in cases:
            ks, ps = [], []
            for _ in range(RUNS):
                ks.append(size / 1e6 / zolt_time(opts, files[fname]))
                t0 = time.perf_counter()
                py()
                ps.append(size / 1e6 / (time.perf_counter() - t0))
            k, p = statistics.median(ks), statistics.median(ps)
            print("%-34s %9.1f %9.1f %7.2f" % (name, k, p, k / p))


main()
