# split() (whitespace runs, as zolt's split(" ")) and ",".join over 50 MB of mixed words.
from mixed_text import mixed_text
text = mixed_text(50_000_000)
f = text.split()
j = ",".join(f)
print(len(f))
print(len(j))
print(f[12_345])
