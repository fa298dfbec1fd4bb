# The same work as gsub.zt with Python's re.sub.
import re

words = ["héllo", "wörld", "ça", "va", "straße", "naïve", "tea", "coffee", "日本語", "text"]
line = ""
i = 0
while len(line.encode()) < 1000:
    line += words[i % len(words)] + " "
    i += 1
line += "\n"
text = line * (10_000_000 // len(line.encode()))
a = re.sub(r"w(ö)rld", r"W\1RLD", text)
b = re.sub(r"[aeiou]", "*", text)
c = re.sub(r"ç|ß", lambda m: "c" if m.group(0) == "ç" else "ss", text)
print(" ".join(str(len(s.encode())) for s in (text, a, b, c)))
