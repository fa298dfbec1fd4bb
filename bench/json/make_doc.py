# Writes a deterministic JSON document of about SIZE MB: objects, strings with escapes and
# non-ASCII text, integers, floats and nested arrays. Usage: python3 make_doc.py FILE [SIZE]
import json
import random
import sys

rng = random.Random(50)
words = ["alpha", "beta", "gam\u00e9ma", "del\"ta", "eps\\ilon", "zeta\n", "\u65e5\u672c", "tab\there",
         "\U0001F600", "plain", "x" * 20]


def record(i):
    return {
        "id": i,
        "name": " ".join(rng.choice(words) for _ in range(3)),
        "score": rng.random() * 1000,
        "count": rng.randint(-10**9, 10**9),
        "tags": [rng.choice(words) for _ in range(4)],
        "matrix": [[rng.randint(0, 999) for _ in range(3)] for _ in range(2)],
        "ok": rng.random() < 0.5,
        "none": None,
        "nested": {"a": rng.random(), "b": [i, str(i)], "c": {"d": "e\u00e9"}},
    }


target = float(sys.argv[2] if len(sys.argv) > 2 else 50) * 1e6
doc, size, i = [], 0, 0
while size < target:
    r = record(i)
    doc.append(r)
    size += len(json.dumps(r, ensure_ascii=False, separators=(",", ":")).encode()) + 1
    i += 1
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, separators=(",", ":"))
