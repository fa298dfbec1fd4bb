# Character count of 100 MB of text by Python's codec. Usage: python3 scan.py CODEC FILE
import sys
import time

data = open(sys.argv[2], "rb").read()
t = time.perf_counter()
n = len(data.decode(sys.argv[1]))
print(f"{time.perf_counter() - t:.3f} {n}")
