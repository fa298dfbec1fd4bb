# Sort of 1M strings (decimal forms of pseudo-random integers).
a = []
x = 12345
for i in range(1_000_000):
    x = (x * 1103515245 + 12345) % 2147483648
    a.append(str(x))
s = sorted(a)
print(s[0])
print(s[500_000])
print(s[-1])
