# split() (whitespace runs, as zolt's split(" ")) and ",".join over 50 MB of mixed words.
words = ["héllo", "wörld", "ça", "va", "straße", "naïve", "tea", "coffee", "日本語", "text"]
line = ""
i = 0
while len(line.encode()) < 1000:
    line += words[i % len(words)] + " "
    i += 1
line += "\n"
text = line * (50_000_000 // len(line.encode()))
f = text.split()
j = ",".join(f)
print(len(f))
print(len(j))
print(f[12_345])
