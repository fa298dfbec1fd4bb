#!/usr/bin/env python3
"""Regexp matching in the subject's own encoding against Python's re on the text decoded
with the matching codec.

For each encoding: random texts of ASCII mixed with characters of the encoding, matched with
a table of patterns (., classes, ranges of multi-byte characters, (?i), anchors,
alternation, captures, lookbehind, \\b). zolt prints every match of String#scan with the
byte spans of all groups and the result of a gsub; Python runs finditer and sub on the
decoded text, spans turned into byte offsets through the codec.

Where the two languages' classes differ by definition, the characters concerned are kept out
of the random alphabets, and DIFFERENCES below pins each difference down instead (each row
is checked to behave as stated):
- \\d is an ASCII digit here (as for UTF-8 strings); Python's \\d is any decimal digit, so a
  fullwidth digit is \\d in Python only.
- \\s is ASCII white space here; Python's \\s also takes U+3000 IDEOGRAPHIC SPACE and the
  other Unicode spaces.
- \\p{Word} (no Python counterpart) takes Unicode letters, marks, numbers and connector
  punctuation; \\w takes letters, numbers and "_" in both.
- ^ and $ match at every line here; the oracle runs with re.MULTILINE.
- A range in a pattern of the encoding takes the characters whose codes (their bytes, as the
  encoding orders them) lie between its ends; Python's ranges go by Unicode order, so the
  oracle spells each range out as the class of those characters.

usage: regexp_enc_oracle_test.py path/to/zolt
"""
import os
import random
import subprocess
import sys
import tempfile
import unicodedata
import re

ENCODINGS = [
    ("EUC-JP", "euc_jp"), ("Shift_JIS", "shift_jis"), ("Windows-31J", "cp932"), ("GBK", "gbk"),
    ("Big5", "big5"), ("EUC-KR", "euc_kr"), ("GB18030", "gb18030"), ("ISO-8859-1", "latin_1"),
    ("ISO-8859-5", "iso8859_5"), ("ISO-8859-7", "iso8859_7"), ("Windows-1251", "cp1251"),
    ("Windows-1252", "cp1252"), ("KOI8-R", "koi8_r"),
]

BLOCKS = [(0x3041, 0x3093), (0x30A1, 0x30F6), (0x4E00, 0x4E7F), (0x5B57, 0x5B8F), (0xAC00, 0xAC3F),
          (0x0391, 0x03C9), (0x0410, 0x044F), (0x00C0, 0x00FF), (0xFF21, 0xFF3A), (0xFF41, 0xFF5A)]
PUNCT = "、。「」・【】§¶«»—…"
ASCII = "abcxyzABCXYZ019_ .,!-\n"

# (encoding, pattern, text, what zolt matches, what Python matches), as match lists
DIFFERENCES = [
    ("EUC-JP", r"\d", "１2", ["2"], ["１", "2"]),
    ("Shift_JIS", r"\s", "a\u3000b c", [" "], ["\u3000", " "]),
]


def alphabet(codec, r):
    chars = []
    for lo, hi in BLOCKS:
        for c in map(chr, range(lo, hi + 1)):
            if unicodedata.category(c)[0] != "L" or c in "×÷":
                continue
            try:
                if c.encode(codec).decode(codec) == c:
                    chars.append(c)
            except UnicodeError:
                pass
    for c in PUNCT:
        try:
            if c.encode(codec).decode(codec) == c:
                chars.append(c)
        except UnicodeError:
            pass
    return chars


ZOLT_SCRIPT = r'''
def hex(s)
  s.unpack("H*")[0]
end

def unhex(h)
  [h].pack("H*")
end
enc = nil
pats = []
texts = []
STDIN.each_line do |line|
  kind, arg = line.chomp.split("\t", 2)
  case kind
  when "enc" then enc = Encoding.find(arg)
  when "chars"
    # the transcoder's view of the alphabet: characters it decodes as the codec does
    arg.split(",").each { |h| puts "char #{h} #{hex(unhex(h).force_encoding(enc).encode("UTF-8"))}" }
  when "pat" then pats << Regexp.new(unhex(arg).force_encoding("UTF-8").encode(enc))
  when "text" then texts << unhex(arg).force_encoding(enc)
  when "run"
    texts.each_with_index do |t, ti|
      pats.each_with_index do |re, pi|
        spans = []
        t.scan(re) do
          m = $~
          spans << (0...m.size).map { |i| m.begin(i) ? "#{t[0, m.begin(i)].bytesize},#{t[0, m.end(i)].bytesize}" : "-" }.join(" ")
        end
        g = t.gsub(re, "<\\0>")
        puts "m #{ti} #{pi} #{spans.join("|")} #{hex(g)}"
      end
    end
    texts = []
    pats = []
  end
end
'''


def py_spans(pat, text, codec):
    out = []
    for m in re.finditer(pat, text, re.M):
        sp = []
        for i in range(len(m.groups()) + 1):
            b, e = m.span(i)
            sp.append("-" if b < 0 else f"{len(text[:b].encode(codec))},{len(text[:e].encode(codec))}")
        out.append(" ".join(sp))
    g = re.sub(pat, lambda m: "<" + m.group(0) + ">", text, flags=re.M).encode(codec).hex()
    return "|".join(out) + " " + g


def patterns(chars, r, codec):
    """Pairs of the pattern and Python's spelling of it."""
    letters = sorted(c for c in chars if unicodedata.category(c)[0] == "L")
    code = lambda c: int.from_bytes(c.encode(codec), "big")
    a, b = sorted((letters[len(letters) // 4], letters[3 * len(letters) // 4]), key=code)
    # the range in the encoding's code order, over every character a text may hold
    members = sorted(c for c in set(chars) | set(ASCII) if code(a) <= code(c) <= code(b))
    rng = "".join(re.escape(c) for c in members)
    x, y = r.sample(letters, 2)
    cased = [c for c in letters if c.lower() != c.upper()]
    pats = [".", "..", r"\w+", r"\W+", r"[^\w\s]", (f"[{a}-{b}]+", f"[{rng}]+"),
            (f"[^{a}-{b}a-z ]+", f"[^{rng}a-z ]+"), r"^\w", r"\w$",
            r"(\w)(\W)", f"{x}|{y}|x", f"(?<={x}).", f"(?<!{x})\\w", r"\b\w", r"\w\b", f"({x}+)({y})?",
            (f"(.)(?=[{a}-{b}])", f"(.)(?=[{rng}])"), r"[a-z]+|[^a-z\s]+", f"{x}.*?{y}", r"(\w+) (\w+)"]
    if cased:
        u = r.choice(cased)
        pats += [f"(?i){u.upper()}", f"(?i)[{u.lower()}a-c]+", f"(?i){u.lower()}\\w"]
    return [p if isinstance(p, tuple) else (p, p) for p in pats]


def run_zolt(zolt, script, data):
    p = subprocess.run([zolt, script], input=data.encode(), capture_output=True, timeout=600)
    if p.returncode != 0:
        sys.exit("zolt failed:\n" + p.stderr.decode(errors="replace"))
    return p.stdout.decode().splitlines()


def main():
    zolt = sys.argv[1]
    r = random.Random(20261227)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "m.zt")
        with open(script, "w") as f:
            f.write(ZOLT_SCRIPT)
        for name, codec in ENCODINGS:
            chars = alphabet(codec, r)
            # keep the characters that zolt's transcoder decodes as the codec does
            lines = run_zolt(zolt, script, f"enc\t{name}\nchars\t" + ",".join(c.encode(codec).hex() for c in chars) + "\n")
            agreed = {bytes.fromhex(l.split()[1]).decode(codec) for l in lines
                      if bytes.fromhex(l.split()[2]).decode("utf-8") == bytes.fromhex(l.split()[1]).decode(codec)}
            dropped = len(chars) - len(agreed)
            chars = [c for c in chars if c in agreed]
            pairs = patterns(chars, r, codec)
            pats = [p for p, _ in pairs]
            texts = []
            for _ in range(25):
                n = r.randint(0, 40)
                texts.append("".join(r.choice(chars) if r.random() < 0.5 else r.choice(ASCII) for _ in range(n)))
            data = [f"enc\t{name}"] + [f"pat\t{p.encode('utf-8').hex()}" for p in pats]
            data += [f"text\t{t.encode(codec).hex()}" for t in texts] + ["run"]
            got = run_zolt(zolt, script, "\n".join(data) + "\n")
            ok = 0
            for line in got:
                _, ti, pi, rest = line.split(" ", 3)
                want = py_spans(pairs[int(pi)][1], texts[int(ti)], codec)
                if rest.strip() != want.strip():
                    failures += 1
                    if failures <= 10:
                        print(f"FAIL {name} /{pats[int(pi)]}/ on {texts[int(ti)]!r}:\n  zolt   {rest}\n  python {want}")
                else:
                    ok += 1
            if len(got) != len(texts) * len(pats):
                failures += 1
                print(f"FAIL {name}: {len(got)} results for {len(texts) * len(pats)} cases")
            print(f"{name}: {ok} of {len(texts) * len(pats)} cases agree ({len(chars)} characters, "
                  f"{dropped} left out where the transcoder and the codec differ)")
        # the reasoned differences behave as stated
        for name, pat, text, zolt_wants, py_wants in DIFFERENCES:
            codec = dict(ENCODINGS)[name]
            got = run_zolt(zolt, script, f"enc\t{name}\npat\t{pat.encode().hex()}\ntext\t{text.encode(codec).hex()}\nrun\n")
            spans = got[0].split(" ", 3)[3].rsplit(" ", 1)[0]
            raw = text.encode(codec)
            zm = [raw[int(s.split()[0].split(",")[0]):int(s.split()[0].split(",")[1])].decode(codec)
                  for s in spans.split("|") if s]
            pm = re.findall(pat, text)
            if zm != zolt_wants or pm != py_wants:
                failures += 1
                print(f"FAIL difference {name} /{pat}/ on {text!r}: zolt {zm} (stated {zolt_wants}), "
                      f"python {pm} (stated {py_wants})")
    if failures:
        sys.exit(f"{failures} failures")
    print("all agree")


if __name__ == "__main__":
    main()
