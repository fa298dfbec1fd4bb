"""The kv.zt workload through dbm.gnu (GDBM), for comparison. Usage: kv.py DIR [N]"""
import dbm.gnu
import random
import sys
import time

d, n = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
value = b"v" * 100
db = dbm.gnu.open(d + "/py.gdbm", "nf")
t = time.perf_counter()
for i in range(n):
    db[b"key%08d" % i] = value
print(f"store {time.perf_counter() - t:.3f}")
random.seed(1)
keys = [b"key%08d" % random.randrange(n) for _ in range(n)]
t = time.perf_counter()
for k in keys:
    db[k]
print(f"fetch {time.perf_counter() - t:.3f}")
keys = None
# every pair, key and value, in the library's order
t = time.perf_counter()
c = 0
k = db.firstkey()
while k is not None:
    db[k]
    c += 1
    k = db.nextkey(k)
print(f"each_pair {time.perf_counter() - t:.3f}")
assert c == n, c
db.close()
