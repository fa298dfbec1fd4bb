# Reads a whole file (run.sh passes a 100 MB one) in binary mode.
import sys
with open(sys.argv[1], "rb") as f:
    s = f.read()
print(len(s))
print(s[len(s) // 2])
