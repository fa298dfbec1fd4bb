"""Answers the engine test's cases with Python's decimal module, one line per case.

Each input line is an operation and its operands in E or plain text:
  eform X            X parsed by Decimal, printed in the engine's E form
  fform X            the same in the engine's F form
  add A B / sub A B / mul A B      exact results, E form
  divcheck A B C R U  "ok" when A = C*B + R, R has A's sign (or is 0) and |R| < |B|*10^U
  quant X POS MODE   X rounded at POS decimals under MODE (1..7), E form
  first X KEEP MODE  X cut to KEEP words of the 10^9 grid, rounded by the first digit of the
                     first dropped word only (the engine's rule for results that overflow)
"""
import sys
from decimal import Decimal, Context, localcontext, ROUND_UP, ROUND_DOWN, ROUND_HALF_UP, \
    ROUND_HALF_DOWN, ROUND_CEILING, ROUND_FLOOR, ROUND_HALF_EVEN, MAX_EMAX, MIN_EMIN, MAX_PREC

MODES = [None, ROUND_UP, ROUND_DOWN, ROUND_HALF_UP, ROUND_HALF_DOWN, ROUND_CEILING, ROUND_FLOOR,
         ROUND_HALF_EVEN]
EXACT = Context(prec=MAX_PREC, Emax=MAX_EMAX, Emin=MIN_EMIN)


def eform(d):
    if d.is_nan():
        return "NaN"
    if d.is_infinite():
        return "-Infinity" if d < 0 else "Infinity"
    sign, digits, exp = d.as_tuple()
    if not any(digits):
        return "-0.0" if sign else "0.0"
    s = "".join(map(str, digits)).lstrip("0")
    e10 = len(s) + exp
    return ("-" if sign else "") + "0." + s.rstrip("0") + "E" + str(e10)


def fform(d):
    if d.is_zero() or not d.is_finite():
        return eform(d)
    t = format(d, "f")
    if "." not in t:
        t += ".0"
    t = t.rstrip("0")
    return t + "0" if t.endswith(".") else t


def word_grid_round(d, keep, mode):
    """Cuts d to `keep` base-10^9 words from its first word and rounds by one digit."""
    sign, digits, exp = d.as_tuple()
    s = "".join(map(str, digits)).lstrip("0")
    e10 = len(s) + exp                      # digits before the point
    wexp = -((-e10) // 9)                   # words before the point (ceil)
    lead = wexp * 9 - e10                   # leading zeros of the first word
    s = "0" * lead + s
    kept, rest = s[:keep * 9], s[keep * 9:]
    first = int(rest[0]) if rest else 0
    prev_odd = int(kept[-1]) % 2 == 1 if kept else False
    neg = sign == 1
    up = {1: first != 0, 2: False, 3: first >= 5, 4: first >= 6,
          5: first != 0 and not neg, 6: first != 0 and neg,
          7: first > 5 or (first == 5 and prev_odd)}[mode]
    v = int(kept) + (1 if up else 0)
    shift = wexp * 9 - len(kept)
    return Decimal((1 if neg else 0, tuple(map(int, str(v))), shift))


def main():
    out = []
    for line in open(sys.argv[1]):
        f = line.split()
        op = f[0]
        if op == "eform":
            out.append(eform(Decimal(f[1])))
        elif op == "fform":
            out.append(fform(Decimal(f[1])))
        elif op in ("add", "sub", "mul"):
            a, b = Decimal(f[1]), Decimal(f[2])
            r = {"add": EXACT.add, "sub": EXACT.subtract, "mul": EXACT.multiply}[op](a, b)
            out.append(eform(r))
        elif op == "divcheck":
            a, b, c, r = (Decimal(x) for x in f[1:5])
            unit = Decimal(1).scaleb(int(f[5]))
            ok = EXACT.add(EXACT.multiply(c, b), r) == a
            ok = ok and (r == 0 or (r < 0) == (a < 0))
            ok = ok and abs(r) < EXACT.multiply(abs(b), unit)
            out.append("ok" if ok else "bad")
        elif op == "quant":
            x, pos, mode = Decimal(f[1]), int(f[2]), MODES[int(f[3])]
            with localcontext(EXACT):
                out.append(eform(x.quantize(Decimal(1).scaleb(-pos), rounding=mode)))
        elif op == "first":
            out.append(eform(word_grid_round(Decimal(f[1]), int(f[2]), int(f[3]))))
        else:
            out.append("?")
    print("\n".join(out))


main()
