# Reads a file line by line with `for line in f` and counts lines and bytes.
import sys
lines = 0
nbytes = 0
with open(sys.argv[1], "rb") as f:
    for line in f:
        lines += 1
        nbytes += len(line)
print(lines, nbytes)
