# The ctypes side of bench.zt, in processor seconds: "call" makes 10^6 calls of f (argtypes and
# restype set), "qsort" sorts 100,000 ints with a CFUNCTYPE comparator. Prints "ITEM SECONDS".
# Usage: python3 bench.py BENCH_LIB ITEM
import ctypes
import sys
import time

N = 1_000_000
item = sys.argv[2]
if item == "call":
    f = ctypes.CDLL(sys.argv[1]).f
    f.argtypes = [ctypes.c_int]
    f.restype = ctypes.c_int
    t = time.process_time()
    for i in range(N):
        f(i)
    print(f"call {time.process_time() - t:.3f}")
elif item == "qsort":
    seed = 7
    values = []
    for _ in range(100_000):
        seed = (seed * 1103515245 + 12345) % 2**31
        values.append(seed - 2**30)
    arr = (ctypes.c_int32 * len(values))(*values)
    CMP = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32))

    def compare(a, b):
        return (a[0] > b[0]) - (a[0] < b[0])

    cmp = CMP(compare)
    libc = ctypes.CDLL("libc.so.6")
    libc.qsort.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t, CMP]
    t = time.process_time()
    libc.qsort(arr, len(values), 4, cmp)
    print(f"qsort {time.process_time() - t:.3f}")
    assert list(arr) == sorted(values)
else:
    raise SystemExit(f"unknown item {item!r}")
