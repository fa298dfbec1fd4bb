"""One Python codec over byte sequences and code points. stdin: a line of byte sequences (hex),
then a line of code points (hex). Prints "D BYTES CPS" for every sequence the codec decodes and
"E CP BYTES" for every code point it encodes; what it refuses is left out.

Usage: codec_oracle.py CODEC"""
import codecs
import sys

codec = sys.argv[1]
seqs, cands = (sys.stdin.readline().split() for _ in range(2))
out = []
for h in seqs:
    try:
        out.append(f"D {h} " + "+".join(f"{ord(c):04X}" for c in bytes.fromhex(h).decode(codec)))
    except UnicodeDecodeError:
        pass

# one pass over all code points finds the refused ones (the handler sees whole runs of them)
refused = set()


def collect(e):
    refused.update(range(e.start, e.end))
    return ("", e.end)


codecs.register_error("oracle-collect", collect)
cps = [int(c, 16) for c in cands]
"".join(map(chr, cps)).encode(codec, "oracle-collect")
for i, c in enumerate(cps):
    if i not in refused:
        out.append(f"E {c:04X} {chr(c).encode(codec).hex().upper()}")
print("\n".join(out))
