# Allocation: 10 million short strings created and dropped.
i = 0
a = "ab"
while i < 10_000_000:
    s = a + "c"  # a variable operand, so the concatenation is not folded at compile time
    i += 1
print(s)
