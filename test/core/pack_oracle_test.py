#!/usr/bin/env python3
"""Array#pack and String#unpack against Python's struct, base64/binascii, uu and quopri.

Usage: pack_oracle_test.py ZOLT. Builds a table of cases, runs one generated script under
zolt and compares every line it prints with what Python computes.
"""
import base64
import binascii
import os
import quopri
import random
import struct
import subprocess
import sys
import tempfile

rng = random.Random(20261221)

# pack directive -> (struct format, bits, signed)
INTS = {
    "c": ("b", 8, True), "C": ("B", 8, False),
    "s": ("=h", 16, True), "S": ("=H", 16, False),
    "s>": (">h", 16, True), "S<": ("<H", 16, False), "s!": ("@h", 16, True),
    "i": ("=i", 32, True), "I": ("=I", 32, False), "i_": ("@i", 32, True),
    "l": ("=i", 32, True), "L": ("=I", 32, False),
    "l!": ("@l", 64, True), "L_": ("@L", 64, False), "l!>": (">q", 64, True),
    "q": ("=q", 64, True), "Q": ("=Q", 64, False), "q<": ("<q", 64, True), "Q>": (">Q", 64, False),
    "j": ("@n", 64, True), "J": ("@N", 64, False), "J>": (">Q", 64, False),
    "n": (">H", 16, False), "N": (">I", 32, False), "v": ("<H", 16, False), "V": ("<I", 32, False),
}
FLOATS = {"d": "=d", "D": "=d", "f": "=f", "F": "=f", "e": "<f", "E": "<d", "g": ">f", "G": ">d"}


def wrap(v, bits, signed):
    v %= 1 << bits
    if signed and v >= 1 << (bits - 1):
        v -= 1 << bits
    return v


def zt_str(b):
    return '"' + "".join("\\x%02x" % c for c in b) + '"'


def zt_float(x):
    if x != x:
        return "(0.0/0.0)"
    if x in (float("inf"), float("-inf")):
        return "(1.0/0)" if x > 0 else "(-1.0/0)"
    return repr(x)


def fmt_g(x):  # the language prints infinities as Inf and -Inf
    return {"inf": "Inf", "-inf": "-Inf", "nan": "NaN"}.get("%.17g" % x, "%.17g" % x)


def zt_inspect(v):
    if v is None:
        return "nil"
    if isinstance(v, list):
        return "[" + ", ".join(map(zt_inspect, v)) + "]"
    if isinstance(v, str):
        return '"' + v + '"'
    return repr(v)


def interesting_ints(bits):
    vals = [0, 1, -1, 127, 128, 255, 256, 32767, 32768, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1,
            2**32, 2**62 - 1, 2**62, 2**63 - 1, 2**63, 2**64 - 1, 2**64 + 5, -2**63, -2**70 - 3, 10**30]
    vals += [rng.randrange(-2**bits, 2**bits) for _ in range(6)]
    return vals


pack_cases = []    # (template, zt values, expected bytes)
unpack_cases = []  # (template, bytes, expected printed line)

for d, (fmt, bits, signed) in INTS.items():
    vals = interesting_ints(bits)
    exp = b"".join(struct.pack(fmt, wrap(v, bits, signed)) for v in vals)
    pack_cases.append((d + "*", "[" + ", ".join(map(str, vals)) + "]", exp))
    back = [wrap(v, bits, signed) for v in vals]
    unpack_cases.append((d + "*", exp, zt_inspect(back)))
    # counts, and items beyond the data come back as nil
    unpack_cases.append((d + "3", exp[: struct.calcsize(fmt) * 2], zt_inspect(back[:2] + [None])))

floats = [0.0, -0.0, 1.5, -2.25, 0.1, 1e300, -1e-300, 5e-324, 2.2250738585072014e-308,
          3.4028234663852886e+38, 1.401298464324817e-45, 1.1754943508222875e-38, 16777217.0,
          float("inf"), float("-inf"), 123456789.123456789]
for d, fmt in FLOATS.items():
    single = fmt.endswith("f")
    vals = [x for x in floats if not (single and x == x and abs(x) != float("inf") and abs(x) > 3.5e38)]
    exp = b"".join(struct.pack(fmt, x) for x in vals)
    pack_cases.append((d + "*", "[" + ", ".join(map(zt_float, vals)) + "]", exp))
    back = [struct.unpack(fmt, struct.pack(fmt, x))[0] for x in vals]
    unpack_cases.append((d + "*", exp, " ".join(fmt_g(x) for x in back)))
# integers are accepted by the float directives
pack_cases.append(("dG", "[3, 2**70]", struct.pack("=d", 3.0) + struct.pack(">d", float(2**70))))

# mixed templates, spaces, comments, x X @ and strings
pack_cases += [
    ("n N v V", "[1, 2, 3, 4]", struct.pack(">H", 1) + struct.pack(">I", 2) + struct.pack("<HI", 3, 4)),
    ("C2x3C", "[1, 2, 3]", struct.pack("BB3xB", 1, 2, 3)),
    ("s # a comment\n L", "[-2, 7]", struct.pack("=hI", -2, 7)),
    ("a5a2a*", '["ab", "xyz", "rest"]', struct.pack("5s2s", b"ab", b"xyz") + b"rest"),
    ("A5Z5Z*", '["ab", "cd", "ef"]', b"ab   " + struct.pack("5s", b"cd") + b"ef\0"),
    ("a", "[nil]", b"\0"),  # nil packs as an empty string
    ("C3X2C", "[1, 2, 3, 9]", bytes([1, 9])),
    ("C@4C@1C", "[1, 2, 3]", bytes([1, 3])),
    ("C@3", "[1]", bytes([1, 0, 0])),
    ("x*C", "[5]", bytes([5])),
]

# bit and hex strings against Python's integer formatting
for n in (1, 7, 8, 9, 16, 23):
    bits = "".join(rng.choice("01") for _ in range(n))
    padded = bits + "0" * (-n % 8)
    be = int(padded, 2).to_bytes(len(padded) // 8, "big")
    le = bytes(int(padded[i:i + 8][::-1], 2) for i in range(0, len(padded), 8))
    pack_cases.append(("B*", '["%s"]' % bits, be))
    pack_cases.append(("b*", '["%s"]' % bits, le))
    unpack_cases.append(("B%d" % n, be, zt_inspect([bits])))
    unpack_cases.append(("b%d" % n, le, zt_inspect([bits])))
for n in (1, 2, 5, 8):
    hx = "".join(rng.choice("0123456789abcdef") for _ in range(n))
    padded = hx + "0" * (n % 2)
    be = binascii.unhexlify(padded)
    le = bytes(int(padded[i + 1] + padded[i], 16) for i in range(0, len(padded), 2))
    pack_cases.append(("H*", '["%s"]' % hx.upper(), be))
    pack_cases.append(("h*", '["%s"]' % hx, le))
    unpack_cases.append(("H%d" % n, be, zt_inspect([hx])))
    unpack_cases.append(("h%d" % n, le, zt_inspect([hx])))
pack_cases.append(("B12", '["1"]', bytes([0x80, 0])))  # the count is in bits
pack_cases.append(("H6", '["a"]', bytes([0xa0, 0, 0])))

# UTF-8 and BER
cps = [0, 0x41, 0x7f, 0x80, 0x7ff, 0x800, 0xffff, 0x10000, 0x10ffff]
pack_cases.append(("U*", "[" + ", ".join(map(str, cps)) + "]",
                   b"".join(chr(c).encode("utf-8", "surrogatepass") for c in cps)))
unpack_cases.append(("U*", "".join(map(chr, cps)).encode(), zt_inspect(cps)))


def ber(n):
    out = [n & 0x7f]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7f))
        n >>= 7
    return bytes(reversed(out))


bers = [0, 1, 127, 128, 16383, 16384, 2**32, 2**64 + 1, 3**50]
pack_cases.append(("w*", "[" + ", ".join(map(str, bers)) + "]", b"".join(map(ber, bers))))
unpack_cases.append(("w*", b"".join(map(ber, bers)), zt_inspect(bers)))

# base64, uuencode and quoted-printable
blobs = [b"", b"a", b"ab", b"abc", bytes(range(256)), os.urandom(100), b"x" * 45, b"y" * 46]
for blob in blobs:
    zb = zt_str(blob)
    lines45 = b"".join(binascii.b2a_base64(blob[i:i + 45]) for i in range(0, len(blob), 45))
    pack_cases.append(("m", "[%s]" % zb, lines45))
    pack_cases.append(("m0", "[%s]" % zb, base64.b64encode(blob)))
    lines30 = b"".join(binascii.b2a_base64(blob[i:i + 30]) for i in range(0, len(blob), 30))
    pack_cases.append(("m30", "[%s]" % zb, lines30))
    uu = b"".join(binascii.b2a_uu(blob[i:i + 45], backtick=True) for i in range(0, len(blob), 45))
    pack_cases.append(("u", "[%s]" % zb, uu))
    unpack_cases.append(("m", base64.encodebytes(blob), blob.hex()))
    unpack_cases.append(("m0", base64.b64encode(blob), blob.hex()))
    uu_plain = b"".join(binascii.b2a_uu(blob[i:i + 45]) for i in range(0, len(blob), 45))
    unpack_cases.append(("u", uu_plain, blob.hex()))
    unpack_cases.append(("M", quopri.encodestring(blob), blob.hex()))

texts = [b"plain text", b"caf\xc3\xa9 = 5\n", b"trailing space \nnext\ttab\t\n", b"x" * 100 + b"\n",
         bytes(range(256))]


def main():
    zolt = sys.argv[1]
    lines = []
    lines.append("def hx(s)\n  s.unpack('H*')[0]\nend\n")
    for tmpl, vals, _ in pack_cases:
        lines.append("puts hx(%s.pack(%s))\n" % (vals, zt_str(tmpl.encode())))
    for tmpl, data, _ in unpack_cases:
        if tmpl[0] in "dDfFeEgG":
            lines.append("puts %s.unpack(%s).map { |x| format('%%.17g', x) }.join(' ')\n"
                         % (zt_str(data), zt_str(tmpl.encode())))
        elif tmpl[0] in "mMu":
            lines.append("puts hx(%s.unpack(%s)[0])\n" % (zt_str(data), zt_str(tmpl.encode())))
        else:
            lines.append("p %s.unpack(%s)\n" % (zt_str(data), zt_str(tmpl.encode())))
    for t in texts:
        lines.append("puts hx([%s].pack('M'))\n" % zt_str(t))
    with tempfile.NamedTemporaryFile("w", suffix=".zt", delete=False) as f:
        f.write("".join(lines))
        path = f.name
    try:
        r = subprocess.run([zolt, path], capture_output=True, text=True, timeout=120)
    finally:
        os.unlink(path)
    if r.returncode != 0:
        print(r.stderr)
        return 1
    got = r.stdout.split("\n")
    want = [e.hex() for _, _, e in pack_cases] + [e for _, _, e in unpack_cases]
    labels = ["pack %r of %s" % (t, v[:60]) for t, v, _ in pack_cases] + \
             ["unpack %r of %s" % (t, d[:24].hex()) for t, d, _ in unpack_cases]
    bad = 0
    for i, (w, label) in enumerate(zip(want, labels)):
        g = got[i] if i < len(got) else "<missing>"
        if g != w:
            bad += 1
            print("MISMATCH %s\n  zolt:   %s\n  python: %s" % (label, g[:300], w[:300]))
    # quoted-printable: an independent decoder must give the text back
    for k, t in enumerate(texts):
        i = len(want) + k
        g = bytes.fromhex(got[i]) if i < len(got) else b""
        if quopri.decodestring(g) != t:
            bad += 1
            print("MISMATCH pack('M') of %r: quopri decodes %r" % (t, quopri.decodestring(g)))
    n = len(want) + len(texts)
    print("%d cases, %d mismatches" % (n, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
