"""Times Python's decimal on the operands of ops.zt: prints "op ns_per_op" lines.

Usage: ops_python.py DIGITS. The contexts follow what Arbnum computes: + and * exact, div to n
digits, sqrt to the digits Arbnum's result carries, ** 7 exact.
"""
import sys
import time
from decimal import Decimal, Context, MAX_EMAX, MIN_EMIN, MAX_PREC

n = int(sys.argv[1])


def operand(n, seed):
    digits = ""
    x = seed
    while len(digits) < n:
        x = (x * 1103515245 + 12345) % 2147483648
        digits += str(x % 1000000).rjust(6, "0")
    return "0." + digits[:n] + "E3"


a = Decimal(operand(n, 7))
b = Decimal(operand(n, 11))
reps = 200_000 if n <= 20 else 2_000 if n <= 1000 else 3
exact = Context(prec=MAX_PREC, Emax=MAX_EMAX, Emin=MIN_EMIN)
div_ctx = Context(prec=n, Emax=MAX_EMAX, Emin=MIN_EMIN)
# Arbnum's sqrt(n) fills a record of max(len * 10, n + 17) digits
words = (n + 8) // 9 + 1
sq_digits = max(words * 10, n + 17)
sqrt_ctx = Context(prec=((sq_digits + 8) // 9 + 1) * 9, Emax=MAX_EMAX, Emin=MIN_EMIN)


def timed(reps, fn):
    t = time.perf_counter()
    for _ in range(reps):
        fn()
    return time.perf_counter() - t


empty = timed(reps, lambda: None)


def report(name, r, fn):
    t = timed(r, fn)
    print(f"{name} {(t - empty * r / reps) * 1e9 / r:.1f}")


report("add", reps, lambda: exact.add(a, b))
report("mul", reps, lambda: exact.multiply(a, b))
report("div", reps, lambda: div_ctx.divide(a, b))
report("sqrt", 1 if n >= 100_000 else reps, lambda: sqrt_ctx.sqrt(a))
report("pow7", 1 if n >= 100_000 else max(reps // 10, 1), lambda: exact.power(a, 7))
