"""Arbnum against Python's decimal and fractions modules, with random operands.

Usage: oracle_test.py ZOLT. Builds a table of cases, lets one zolt run compute them all, and
checks each answer with an independent computation here. Prints "N passed, N failed".
"""
import math
import os
import random
import subprocess
import sys
import tempfile
from decimal import Decimal, Context, localcontext, ROUND_UP, ROUND_DOWN, ROUND_HALF_UP, \
    ROUND_HALF_DOWN, ROUND_CEILING, ROUND_FLOOR, ROUND_HALF_EVEN, MAX_EMAX, MIN_EMIN, MAX_PREC
from fractions import Fraction

MODES = {1: ROUND_UP, 2: ROUND_DOWN, 3: ROUND_HALF_UP, 4: ROUND_HALF_DOWN, 5: ROUND_CEILING,
         6: ROUND_FLOOR, 7: ROUND_HALF_EVEN}
EXACT = Context(prec=MAX_PREC, Emax=MAX_EMAX, Emin=MIN_EMIN)

DRIVER = r'''
require "arbnum"
File.open(ARGV[0]).each_line do |line|
  f = line.split(" ")
  op = f[0]
  Arbnum.mode(Arbnum::ROUND_MODE, f[4].to_i) if f[4]
  a = Arbnum(f[1]) if f[1]
  b = Arbnum(f[2]) if f[2] && op != "pow" && op != "exp" && op != "log"
  n = f[3].to_i
  out = case op
        when "add" then a.add(b, n).to_s
        when "sub" then a.sub(b, n).to_s
        when "mult" then a.mult(b, n).to_s
        when "div" then a.div(b, n).to_s
        when "divmod" then q, m = a.divmod(b); "#{q.to_s} #{m.to_s}"
        when "remainder" then a.remainder(b).to_s
        when "to_r" then r = a.to_r; "#{r.numerator} #{r.denominator}"
        when "to_f" then a.to_f.to_s
        when "to_i" then a.to_i.to_s
        when "pow" then (a ** f[2].to_i).to_s
        when "sqrt" then r = a.sqrt(n); "#{r.to_s} #{r.precs[1]}"
        when "exp" then BigMath.exp(a, n).to_s
        when "log" then BigMath.log(a, n).to_s
        when "e" then BigMath.exp(Arbnum("1"), n).to_s
        end
  puts out
end
'''


def rnd_number(rng, digits, exp_range):
    d = "".join(rng.choice("0123456789") for _ in range(digits)).lstrip("0") or "1"
    e = rng.randint(-exp_range, exp_range)
    return ("-" if rng.random() < 0.5 else "") + "0." + d + "E" + str(e)


def dec(s):
    return Decimal(s)


def parse_out(s):
    return Decimal(s) if s not in ("NaN",) else Decimal("NaN")


def main():
    zolt = sys.argv[1]
    # the checks below subtract and compare long values: work with room to spare
    localcontext().__enter__()
    from decimal import getcontext
    getcontext().prec = 5000
    getcontext().Emax = MAX_EMAX
    getcontext().Emin = MIN_EMIN
    rng = random.Random(2026_12_26)
    cases = []  # (line, check function)

    def case(line, check):
        cases.append((line, check))

    # add/sub/mult/div to n digits against a context of n digits in the same mode
    for i in range(250):
        a = rnd_number(rng, rng.randint(1, 60), 30)
        b = rnd_number(rng, rng.randint(1, 60), 30)
        n = rng.randint(1, 50)
        mode = rng.randint(1, 7)
        ctx = Context(prec=n, rounding=MODES[mode], Emax=MAX_EMAX, Emin=MIN_EMIN)
        for op, fn in (("add", ctx.add), ("sub", ctx.subtract), ("mult", ctx.multiply)):
            want = fn(dec(a), dec(b))
            case(f"{op} {a} {b} {n} {mode}", lambda out, w=want: Decimal(out) == w)
        # the division rounds by its quotient to n+18 digits: avoid exact ties past that
        q = Context(prec=n + 60, Emax=MAX_EMAX, Emin=MIN_EMIN).divide(dec(a), dec(b))
        with localcontext(Context(prec=n + 40, Emax=MAX_EMAX, Emin=MIN_EMIN)):
            near = q.quantize(Decimal(1).scaleb(q.adjusted() - n + 1), rounding=ROUND_DOWN)
            tail = (abs(q) - abs(near)) / Decimal(1).scaleb(q.adjusted() - n + 1)
        if not (abs(tail - Decimal("0.5")) < Decimal("1E-15") or tail < Decimal("1E-15")):
            want = ctx.divide(dec(a), dec(b))
            case(f"div {a} {b} {n} {mode}", lambda out, w=want: Decimal(out) == w)

    # floor divmod against Fraction, the truncated remainder against Decimal's %
    for i in range(150):
        a = rnd_number(rng, rng.randint(1, 30), 8)
        b = rnd_number(rng, rng.randint(1, 20), 8)
        fa, fb = Fraction(dec(a)), Fraction(dec(b))
        q = fa // fb
        m = fa - q * fb

        def chk(out, q=q, m=m):
            qs, ms = out.split()
            return Fraction(Decimal(qs)) == q and Fraction(Decimal(ms)) == m
        case(f"divmod {a} {b} 0", chk)
        want = EXACT.remainder(dec(a), dec(b))
        case(f"remainder {a} {b} 0", lambda out, w=want: Decimal(out) == w)

    # conversions
    for i in range(150):
        a = rnd_number(rng, rng.randint(1, 40), 25)
        fa = Fraction(dec(a))
        case(f"to_r {a}", lambda out, w=fa: Fraction(int(out.split()[0]), int(out.split()[1])) == w)
        case(f"to_i {a}", lambda out, w=int(dec(a)): int(out) == w)
        case(f"to_f {a}", lambda out, w=float(dec(a)): float(out) == w)

    # integer powers, exact
    for i in range(60):
        a = rnd_number(rng, rng.randint(1, 12), 3)
        k = rng.randint(-6, 12)
        want = Fraction(dec(a)) ** k
        if k >= 0:
            case(f"pow {a} {k} 0", lambda out, w=want: Fraction(Decimal(out)) == w)
        else:
            # a negative power is one division: compare to the digits it keeps
            case(f"pow {a} {k} 0",
                 lambda out, w=want: abs(Fraction(Decimal(out)) - w) <= abs(w) * Fraction(1, 10**15))

    # square roots to the capacity less a word
    for i in range(60):
        a = rnd_number(rng, rng.randint(1, 40), 20).lstrip("-")
        n = rng.randint(1, 60)

        def chk(out, a=a, n=n):
            r, cap = out.split()
            digits = int(cap) - 9
            with localcontext(Context(prec=digits + 20)):
                exact = dec(a).sqrt()
            return abs(Decimal(r) - exact) <= exact * Decimal(1).scaleb(-(digits - 1))
        case(f"sqrt {a} {a} {n}", chk)

    # exp: n digits, last one +-1; log: the first n digits
    for i in range(40):
        a = rnd_number(rng, rng.randint(1, 15), 1)
        if abs(dec(a)) > 30:
            continue
        n = rng.randint(5, 60)
        with localcontext(Context(prec=n, Emax=MAX_EMAX, Emin=MIN_EMIN)) as c:
            want = c.exp(dec(a))

        def chk_exp(out, w=want, n=n):
            return abs(Decimal(out) - w) <= Decimal(1).scaleb(w.adjusted() - n + 1)
        case(f"exp {a} x {n}", chk_exp)
        b = a.lstrip("-")
        with localcontext(Context(prec=n + 10)) as c:
            want = c.ln(dec(b))

        def chk_log(out, w=want, n=n):
            return abs(Decimal(out) - w) <= abs(w) * Decimal(1).scaleb(-n + 1)
        case(f"log {b} x {n}", chk_log)

    # references computed from integers: e = sum 1/k!, ln 2 = 2 atanh(1/3), sqrt 2 by isqrt
    for n in (20, 100, 300):
        scale = 10 ** (n + 10)
        e = sum(scale // math.factorial(k) for k in range(n + 20))
        e_dec = Decimal(e).scaleb(-(n + 10))
        case(f"e 1 1 {n} 3", lambda out, w=e_dec, n=n: abs(Decimal(out) - w) <= Decimal(1).scaleb(-n + 2))

        def atanh_inv(x, scale):
            total, k, p = 0, 1, scale // x
            while p:
                total += p // k
                p //= x * x
                k += 2
            return total
        ln2 = Decimal(2 * atanh_inv(3, scale)).scaleb(-(n + 10))
        case(f"log 2 x {n} 3", lambda out, w=ln2, n=n: abs(Decimal(out) - w) <= Decimal(1).scaleb(-n + 1))
        ln10 = Decimal(3 * 2 * atanh_inv(3, scale) + 2 * atanh_inv(9, scale)).scaleb(-(n + 10))
        case(f"log 10 x {n} 3", lambda out, w=ln10, n=n: abs(Decimal(out) - w) <= Decimal(1).scaleb(-n + 2))
        r2 = Decimal(math.isqrt(2 * 10 ** (2 * n))).scaleb(-n)
        case(f"sqrt 2 2 {n} 3",
             lambda out, w=r2, n=n: abs(Decimal(out.split()[0]) - w) <= Decimal(1).scaleb(-n + 1))

    with tempfile.TemporaryDirectory() as tmp:
        inp = os.path.join(tmp, "cases.txt")
        drv = os.path.join(tmp, "driver.zt")
        with open(inp, "w") as f:
            f.write("\n".join(line for line, _ in cases) + "\n")
        with open(drv, "w") as f:
            f.write(DRIVER)
        res = subprocess.run([zolt, drv, inp], capture_output=True, text=True, timeout=240)
    outs = res.stdout.split("\n")
    passed = failed = 0
    for i, (line, check) in enumerate(cases):
        out = outs[i] if i < len(outs) else ""
        try:
            ok = check(out)
        except Exception as exc:  # a malformed answer is a failure
            ok = False
            out += f" ({exc})"
        if ok:
            passed += 1
        else:
            failed += 1
            if failed <= 20:
                print(f"FAIL {line} -> {out}")
    if res.returncode != 0:
        print(res.stderr[-2000:])
        failed += 1
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


main()
