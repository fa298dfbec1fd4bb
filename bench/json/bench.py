# Times json.loads and json.dumps of FILE once each; prints "parse SECONDS" and
# "generate SECONDS". Usage: python3 bench.py FILE
import json
import sys
import time

text = open(sys.argv[1], encoding="utf-8").read()
t0 = time.perf_counter()
value = json.loads(text)
t1 = time.perf_counter()
out = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
t2 = time.perf_counter()
print(f"parse {t1 - t0:.3f}")
print(f"generate {t2 - t1:.3f}")
print(f"size {len(out.encode())}")
