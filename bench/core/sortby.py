# sorted with a key function over 1M pseudo-random integers (the key is one-to-one, so no ties).
import functools
a = []
x = 12345
for i in range(1_000_000):
    x = (x * 1103515245 + 12345) % 2147483648
    a.append(x)
s = sorted(a, key=lambda v: v ^ 1431655765)
print(functools.reduce(lambda acc, vk: (acc + vk[1] * (vk[0] % 7)) % 1_000_000_007, enumerate(s), 0))
