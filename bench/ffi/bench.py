# The same with ctypes: 10^6 calls of f (argtypes and restype set) and a qsort of 100,000 ints
# with a CFUNCTYPE comparator. Usage: python3 bench.py BENCH_LIB
import ctypes
import sys
import time

N = 1_000_000
lib = ctypes.CDLL(sys.argv[1])
f = lib.f
f.argtypes = [ctypes.c_int]
f.restype = ctypes.c_int
t = time.perf_counter()
for i in range(N):
    f(i)
print(f"call {time.perf_counter() - t:.3f}")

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
t = time.perf_counter()
libc.qsort(arr, len(values), 4, cmp)
print(f"qsort {time.perf_counter() - t:.3f}")
assert list(arr) == sorted(values)
