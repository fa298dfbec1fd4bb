# Iteration over items(): ten passes over a 500k-entry dict of integers.
h = {}
for i in range(500_000):
    h[i] = i * 2
t = 0
for _ in range(10):
    for k, v in h.items():
        t += k ^ v
print(t)
