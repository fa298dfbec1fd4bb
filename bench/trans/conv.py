# The same conversions with Python's codecs, UTF-8 bytes to the codec's bytes and back.
# Usage: python3 conv.py CODEC SEED_HEX   prints "seconds_to seconds_back bytes"
import sys
import time

codec, seed = sys.argv[1], bytes.fromhex(sys.argv[2])
data = seed * (100_000_000 // len(seed))
t0 = time.perf_counter()
out = data.decode("utf-8").encode(codec)
t1 = time.perf_counter()
back = out.decode(codec).encode("utf-8")
t2 = time.perf_counter()
assert back == data
print(f"{t1 - t0} {t2 - t1} {len(data)}")
