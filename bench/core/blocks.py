# map / filter / reduce with lambdas over 2M integers, and a counted loop calling a lambda.
import functools
a = list(range(1, 2_000_001))
b = [v for v in map(lambda v: v * 3, a) if (lambda v: v % 2 == 0)(v)]
t = 0
def step(k):
    global t
    t += k & 7
for k in range(1_000_000):
    step(k)
print(functools.reduce(lambda s, v: s + v, b, 0) + t)
