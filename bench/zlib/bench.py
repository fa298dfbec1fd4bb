#!/usr/bin/python3
"""Python's side of one timed operation of the zlib benchmark, in a fresh process as the
zolt side runs (so both pay for first touching their memory); prints "seconds result".

Usage: bench.py OP FILE [LEVEL]   (the operations of bench.zt)
"""
import gzip
import sys
import time
import zlib

op, path = sys.argv[1], sys.argv[2]
level = int(sys.argv[3]) if len(sys.argv) > 3 else 6
PIECE = 1 << 20
data = None if op == "gzip_lines" else open(path, "rb").read()


def stream(obj, data):
    run = obj.compress if hasattr(obj, "compress") else obj.decompress
    n = 0
    for i in range(0, len(data), PIECE):
        n += len(run(data[i:i + PIECE]))
    return n + len(obj.flush())


def lines(mode):
    n = 0
    with gzip.open(path, mode) as f:
        for _ in f:
            n += 1
    return n


ops = {
    "deflate": lambda: len(zlib.compress(data, level)),
    "deflate_stream": lambda: stream(zlib.compressobj(level), data),
    "inflate": lambda: len(zlib.decompress(data)),
    "inflate_stream": lambda: stream(zlib.decompressobj(), data),
    "gzip_lines": lambda: lines("rb"),
    "gzip_lines_text": lambda: lines("rt"),
}
t0 = time.perf_counter()
result = ops[op]()
print("%.3f %s" % (time.perf_counter() - t0, result))
