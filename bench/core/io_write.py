# Copies a file line by line: for line in f, then write.
import sys
with open(sys.argv[2], "wb") as out, open(sys.argv[1], "rb") as f:
    for line in f:
        out.write(line)
