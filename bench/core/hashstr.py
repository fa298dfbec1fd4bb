# 1M string-key dict inserts, then 1M lookups.
h = {}
for i in range(1_000_000):
    h["key%d" % i] = i
t = 0
for i in range(1_000_000):
    t += h["key%d" % i]
print(len(h))
print(t)
