# Writes a deterministic YAML document of about SIZE MB (block and flow collections, plain
# and quoted scalars, anchors and aliases). Usage: python3 make_doc.py FILE [SIZE]
import random
import sys

rng = random.Random(20)
target = float(sys.argv[2] if len(sys.argv) > 2 else 20) * 1e6
words = ["alpha", "beta", "gamma", "d\u00e9lta", "eps ilon", "zeta"]
size = 0
with open(sys.argv[1], "w", encoding="utf-8") as f:
    i = 0
    while size < target:
        rec = (f"- id: {i}\n"
               f"  name: {rng.choice(words)} {rng.choice(words)}\n"
               f"  quoted: \"{rng.choice(words)}\\t{i}\"\n"
               f"  tags: [{rng.choice(words)}, {rng.choice(words)}, {rng.randint(0, 999)}]\n"
               f"  point: &p{i} {{x: {rng.random():.6f}, y: {rng.random():.6f}}}\n"
               f"  again: *p{i}\n"
               f"  list:\n    - {rng.randint(0, 10**6)}\n    - 'single'\n")
        f.write(rec)
        size += len(rec.encode())
        i += 1
