# A JSON-like object graph: 1M small dicts with string keys, each holding a small list; then walked.
rows = []
for i in range(1_000_000):
    rows.append({"id": i, "name": "item", "vals": [i, i + 1, 2.5], "ok": True})
t = 0
for r in rows:
    t += r["id"] + r["vals"][1]
print(len(rows))
print(t)
