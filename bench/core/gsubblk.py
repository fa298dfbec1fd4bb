# re.sub with a function called for every match: 5 MB of mixed text, each ASCII-letter run upcased.
import re
from mixed_text import mixed_text
text = mixed_text(5_000_000)
n = 0
def up(m):
    global n
    n += 1
    return m.group(0).upper()
r = re.sub(r"[a-z]+", up, text)
print(n)
print(len(r.encode()))
print(r[:60])
