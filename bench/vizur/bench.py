# PyYAML's CLoader event loop over FILE; prints the count and the seconds. Usage: python3 bench.py FILE
import sys
import time

import yaml

data = open(sys.argv[1], "rb").read()
t0 = time.perf_counter()
n = 0
for _ in yaml.parse(data, Loader=yaml.CLoader):
    n += 1
t1 = time.perf_counter()
print(f"events {n}")
print(f"seconds {t1 - t0:.3f}")
