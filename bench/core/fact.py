# Big integers: factorial(20000) by *=, then str.
import sys
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)
f = 1
for i in range(2, 20_001):
    f *= i
s = str(f)
print(len(s))
print(s[:20])
print(s.count("7"))
