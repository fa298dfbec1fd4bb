# The same work as gsub.zt with Python's re.sub.
import re
from mixed_text import mixed_text
text = mixed_text(10_000_000)
a = re.sub(r"w(ö)rld", r"W\1RLD", text)
b = re.sub(r"[aeiou]", "*", text)
c = re.sub(r"ç|ß", lambda m: "c" if m.group(0) == "ç" else "ss", text)
print(" ".join(str(len(s.encode())) for s in (text, a, b, c)))
