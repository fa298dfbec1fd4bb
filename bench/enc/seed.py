# Writes a seed of mixed text in an encoding (hex on stdout) and, with a path, 100 MB of it.
# Usage: python3 seed.py euc_jp|shift_jis|gb18030 [PATH]
import random
import sys

codec = sys.argv[1]
rng = random.Random(20261221)
ranges = {"euc_jp": [(0x3041, 0x3093), (0x30A1, 0x30F6), (0x4E00, 0x9FA0), (0xFF71, 0xFF9D)],
          "shift_jis": [(0x3041, 0x3093), (0x30A1, 0x30F6), (0x4E00, 0x9FA0), (0xFF71, 0xFF9D)],
          "gb18030": [(0x4E00, 0x9FA5), (0x00C0, 0x024F), (0x0400, 0x04FF), (0x10000, 0x10FFF)]}
out = bytearray()
while len(out) < 4096:
    if rng.random() < 0.3:
        ch = chr(rng.randrange(0x20, 0x7F))
    else:
        lo, hi = rng.choice(ranges[codec])
        ch = chr(rng.randrange(lo, hi + 1))
    try:
        out += ch.encode(codec)
    except UnicodeEncodeError:
        pass
seed = bytes(out)
if len(sys.argv) > 2:
    n = 100_000_000 // len(seed)
    with open(sys.argv[2], "wb") as f:
        f.write(seed * n)
print(seed.hex())
