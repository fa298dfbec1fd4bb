# The idiomatic counted loop: 10M iterations updating a local.
t = 0
for k in range(10_000_000):
    t += k & 7
print(t)
