# Writes a seed of mixed text that a codec can hold, as UTF-8 (hex on stdout).
# Usage: python3 seed.py CODEC
import random
import sys

codec = sys.argv[1]
rng = random.Random(20261227)
ranges = {"shift_jis": [(0x3041, 0x3093), (0x30A1, 0x30F6), (0x4E00, 0x9FA0)],
          "euc_jp": [(0x3041, 0x3093), (0x30A1, 0x30F6), (0x4E00, 0x9FA0)],
          "gb18030": [(0x4E00, 0x9FA5), (0x00C0, 0x024F), (0x0400, 0x04FF), (0x10000, 0x10FFF)],
          "big5": [(0x4E00, 0x9FA5), (0x3105, 0x3129)],
          "cp1252": [(0x00A0, 0x00FF), (0x20AC, 0x20AC), (0x2018, 0x201E)]}
out = bytearray()
while len(out) < 4096:
    if rng.random() < 0.3:
        ch = chr(rng.randrange(0x20, 0x7F))
    else:
        lo, hi = rng.choice(ranges[codec])
        ch = chr(rng.randrange(lo, hi + 1))
    try:
        ch.encode(codec)
    except UnicodeEncodeError:
        continue
    out += ch.encode("utf-8")
print(bytes(out).hex())
