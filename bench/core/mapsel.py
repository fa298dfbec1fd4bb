# map / filter / reduce with lambdas over 5M integers (each step builds its list, as in zolt).
import functools
a = list(range(1, 5_000_001))
b = list(filter(lambda v: v % 2 == 0, list(map(lambda v: v * 3, a))))
print(functools.reduce(lambda s, v: s + v, b, 0))
