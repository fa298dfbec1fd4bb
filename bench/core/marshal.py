# pickle dumps and loads of 200k nested records.
import pickle
recs = []
for i in range(200_000):
    recs.append({"id": i, "name": "user%d" % i, "tags": ["a", "b", i % 10], "score": i * 0.5, "ok": i % 2 == 0})
s = pickle.dumps(recs)
back = pickle.loads(s)
t = 0
for r in back:
    t += r["id"] + r["tags"][2] + (1 if r["ok"] else 0)
print(len(back))
print(t)
print(back[12_345]["name"])
print(back[199_999]["score"])
