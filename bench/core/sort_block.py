# Blocks per element: 300k integers sorted by a comparison function, then summed with a fold.
import functools
a = []
x = 12345
for i in range(300_000):
    x = (x * 1103515245 + 12345) % 2147483648
    a.append(x)
s = sorted(a, key=functools.cmp_to_key(lambda p, q: (p > q) - (p < q)))
print(functools.reduce(lambda acc, vk: (acc + vk[1] * (vk[0] % 7)) % 1_000_000_007, enumerate(s), 0))
