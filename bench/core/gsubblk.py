# re.sub with a function called for every match: 5 MB of mixed text, each ASCII-letter run upcased.
import re
words = ["héllo", "wörld", "ça", "va", "straße", "naïve", "tea", "coffee", "日本語", "text"]
line = ""
i = 0
while len(line.encode()) < 1000:
    line += words[i % len(words)] + " "
    i += 1
line += "\n"
text = line * (5_000_000 // len(line.encode()))
n = 0
def up(m):
    global n
    n += 1
    return m.group(0).upper()
r = re.sub(r"[a-z]+", up, text)
print(n)
print(len(r.encode()))
print(r[:60])
