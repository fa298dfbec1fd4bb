# Big integers: multiply two 100,000-digit numbers and print the product.
import sys
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)
a = 7 ** 118_000 + 12_345
b = 3 ** 209_600 + 67_890
c = a * b
s = str(c)
print(len(s))
print(s[:20])
