#!/usr/bin/env python3
"""Checks the JSON plug-ins against Python's json module.

Random documents (nested objects and arrays, strings with escapes, control bytes, DEL and
non-ASCII text, integers of every size, floats, true/false/null) are written by Python; zolt
parses them and generates them again in three layouts. Generation must be byte-identical to
json.dumps for documents without floats (compact with ensure_ascii False, ASCII-only with
ensure_ascii True except DEL, which is written raw, and indent=2 when no container is empty);
every text zolt writes must json.loads to the document, floats to the same double, -0.0
included. UTF-16/32 sources made with Python's encode parse to the same value.

Usage: oracle_test.py [PATH_TO_ZOLT]. Ends with "N passed, N failed"; exits 1 on failure.
"""
import json
import math
import os
import random
import subprocess
import sys
import tempfile

ZOLT = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("ZOLT", "build/zolt")
rng = random.Random(2610)

ALPHABET = ["a", "Z", "0", " ", "/", "\"", "\\", "\n", "\t", "\b", "\f", "\r", "\x00", "\x1f",
            "\x7f", "\u00e9", "\u0800", "\u2028", "\uffff", "\U0001F600", "\U0010FFFF", "<"]


def rand_string():
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 12)))


def rand_int():
    return rng.choice([0, -1, 1, rng.randint(-1000, 1000), rng.randint(-2**62, 2**62 - 1),
                       2**62, -2**62 - 1, rng.randint(-10**40, 10**40)])


def rand_float():
    return rng.choice([0.0, -0.0, 0.1, 1e20, 1e-7, 2.5, 1e308, 5e-324, 123456.789e3,
                       rng.uniform(-1e6, 1e6), rng.random() * 10 ** rng.randint(-300, 300),
                       struct_double()])


def struct_double():
    import struct
    while True:
        d = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        if math.isfinite(d):
            return d


def rand_value(depth, floats, nonempty):
    kinds = ["str", "int", "const"] + (["float"] if floats else [])
    if depth < 4:
        kinds += ["list", "dict"] * 2
    kind = rng.choice(kinds)
    if kind == "str":
        return rand_string()
    if kind == "int":
        return rand_int()
    if kind == "float":
        return rand_float()
    if kind == "const":
        return rng.choice([True, False, None])
    n = rng.randint(1 if nonempty else 0, 5)
    if kind == "list":
        return [rand_value(depth + 1, floats, nonempty) for _ in range(n)]
    return {rand_string() + str(i): rand_value(depth + 1, floats, nonempty) for i in range(n)}


def rand_doc(floats, nonempty):
    v = rand_value(0, floats, nonempty)
    return v if isinstance(v, (list, dict)) else [v]


SCRIPT = r'''
require "json"
pretty = JSON::Ext::Generator::State.new(indent: "  ", space: " ", object_nl: "\n", array_nl: "\n")
File.open(ARGV[1], "wb") do |out|
  File.open(ARGV[0], "rb") { |f| f.read }.split("\n").each do |line|
    enc, hex = line.split(" ")
    text = [hex].pack("H*")
    text.force_encoding(enc)
    v = JSON.parse(text)
    [JSON.generate(v), JSON.generate(v, ascii_only: true), pretty.generate(v)].each do |s|
      out.write(s.unpack("H*")[0] + "\n")
    end
  end
end
'''


def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return type(a) is type(b) and a == b and math.copysign(1, a) == math.copysign(1, b)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return type(a) is type(b) and a == b


def main():
    passed = failed = 0
    cases = []  # (document, has floats, nonempty, source encoding)
    for i in range(300):
        floats = i % 3 == 0
        nonempty = i % 2 == 0
        cases.append((rand_doc(floats, nonempty), floats, nonempty, "UTF-8"))
    # binary sources sniffed as UTF-16/32, converted with String#encode
    wide = ["utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"]
    for enc in wide:
        for _ in range(5):
            cases.append((rand_doc(False, False), False, False, enc))
    with tempfile.TemporaryDirectory() as tmp:
        src, dst, script = (os.path.join(tmp, n) for n in ("in.txt", "out.txt", "o.zt"))
        with open(script, "w") as f:
            f.write(SCRIPT)
        with open(src, "w") as f:
            for doc, _, _, enc in cases:
                text = json.dumps(doc, ensure_ascii=rng.random() < 0.3)
                if enc == "UTF-8":
                    f.write("UTF-8 " + text.encode("utf-8", "surrogatepass").hex() + "\n")
                else:
                    f.write("BINARY " + text.encode(enc).hex() + "\n")
        run = subprocess.run([ZOLT, script, src, dst], capture_output=True, text=True)
        if run.returncode != 0:
            print("zolt failed:", run.stderr)
            print("0 passed, 1 failed")
            return 1
        with open(dst) as f:
            outs = [bytes.fromhex(line.strip()) for line in f]
    for n, (doc, floats, nonempty, enc) in enumerate(cases):
        compact, ascii_text, pretty = outs[3 * n:3 * n + 3]
        problems = []
        for name, out in (("compact", compact), ("ascii", ascii_text), ("pretty", pretty)):
            try:
                back = json.loads(out.decode("utf-8"))
            except ValueError as e:
                problems.append(f"{name}: not JSON ({e})")
                continue
            if not same(back, doc):
                problems.append(f"{name}: loads differs")
        if not floats:
            want = json.dumps(doc, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
            if compact != want:
                problems.append(f"compact differs: {compact[:80]!r} vs {want[:80]!r}")
            want = json.dumps(doc, separators=(",", ":"), ensure_ascii=True)
            want = want.replace("\\u007f", "\x7f").encode("ascii")
            if ascii_text != want:
                problems.append(f"ascii differs: {ascii_text[:80]!r} vs {want[:80]!r}")
            if nonempty:
                want = json.dumps(doc, indent=2, ensure_ascii=False).encode("utf-8")
                if pretty != want:
                    problems.append(f"pretty differs: {pretty[:80]!r} vs {want[:80]!r}")
        if problems:
            failed += 1
            print(f"case {n} ({enc}): " + "; ".join(problems))
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
