# The mixed ASCII and non-ASCII text of the string rows: lines of about 1000 bytes, size bytes in all.
def mixed_text(size):
    words = ["héllo", "wörld", "ça", "va", "straße", "naïve", "tea", "coffee", "日本語", "text"]
    line = ""
    i = 0
    while len(line.encode()) < 1000:
        line += words[i % len(words)] + " "
        i += 1
    line += "\n"
    return line * (size // len(line.encode()))
