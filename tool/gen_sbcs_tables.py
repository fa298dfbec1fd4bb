#!/usr/bin/env python3
"""Generates the single-byte encoding plug-ins enc/<name>/<name>.cpp: class, lower-case and
case-fold tables of each code page, derived from Python's codec for the page (the published
mapping to Unicode), the Unicode Character Database (general category, White_Space, simple
lower-case mapping; Debian unicode-data) and each page's list of exceptions.

Usage: tool/gen_sbcs_tables.py [--check] [UCD_DIR]
  --check: only verify that the committed files are up to date.
"""
import os
import sys
import unicodedata

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
args = [a for a in sys.argv[1:] if not a.startswith("--")]
CHECK = "--check" in sys.argv
UCD = args[0] if args else "/usr/share/unicode"

NEWLINE, ALPHA, BLANK, CNTRL, DIGIT, GRAPH, LOWER, PRINT, PUNCT, SPACE, UPPER, XDIGIT, WORD, \
    ALNUM, ASCII = range(15)
CLASS = {"newline": NEWLINE, "alpha": ALPHA, "blank": BLANK, "control": CNTRL, "digit": DIGIT,
         "graph": GRAPH, "lower": LOWER, "print": PRINT, "punct": PUNCT, "space": SPACE,
         "upper": UPPER, "word": WORD, "alnum": ALNUM}


def ucd_lines(name):
    with open(os.path.join(UCD, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [x.strip() for x in line.split(";")]


simple_lower = {}
for f in ucd_lines("UnicodeData.txt"):
    if f[13]:
        simple_lower[int(f[0], 16)] = int(f[13], 16)
white_space = set()
for f in ucd_lines("PropList.txt"):
    if f[1] == "White_Space":
        a, _, b = f[0].partition("..")
        white_space.update(range(int(a, 16), int(b or a, 16) + 1))


def ascii_bits(c):
    ch = chr(c)
    upper, lower, digit = "A" <= ch <= "Z", "a" <= ch <= "z", "0" <= ch <= "9"
    alpha = upper or lower
    graph = 0x20 < c < 0x7F
    bits = {NEWLINE: c == 0x0A, ALPHA: alpha, BLANK: ch in " \t", CNTRL: c < 0x20 or c == 0x7F,
            DIGIT: digit, GRAPH: graph, LOWER: lower, PRINT: graph or ch == " ",
            PUNCT: graph and not (alpha or digit), SPACE: ch in " \t\n\v\f\r", UPPER: upper,
            XDIGIT: ch in "0123456789ABCDEFabcdef", WORD: alpha or digit or ch == "_",
            ALNUM: alpha or digit, ASCII: True}
    return {k for k, v in bits.items() if v}


def unicode_bits(u):
    gc = unicodedata.category(chr(u))
    ws = u in white_space
    alpha = gc[0] == "L" or gc == "Nl"
    graph = not (ws or gc in ("Cc", "Cn", "Cs"))
    bits = {ALPHA: alpha, BLANK: gc == "Zs", CNTRL: gc == "Cc", DIGIT: gc == "Nd", SPACE: ws,
            GRAPH: graph, LOWER: gc == "Ll" or u in (0xAA, 0xBA), PRINT: graph or gc == "Zs",
            PUNCT: gc[0] == "P", UPPER: gc in ("Lu", "Lt"),
            WORD: alpha or gc[0] in "MN" or gc == "Pc", ALNUM: alpha or gc == "Nd"}
    return {k for k, v in bits.items() if v}


# encoding, plug-in, codec, table prefix, pairs, sharp-s, pair order (True: capital first)
PAGES = [
    ("ISO-8859-1", "iso_8859_1", "iso8859_1", "ISO_8859_1", 30, 1, True),
    ("ISO-8859-2", "iso_8859_2", "iso8859_2", "ISO_8859_2", 40, 1, True),
    ("ISO-8859-3", "iso_8859_3", "iso8859_3", "ISO_8859_3", 35, 1, True),
    ("ISO-8859-4", "iso_8859_4", "iso8859_4", "ISO_8859_4", 39, 1, True),
    ("ISO-8859-5", "iso_8859_5", "iso8859_5", "ISO_8859_5", 46, 0, True),
    ("ISO-8859-7", "iso_8859_7", "iso8859_7", "ISO_8859_7", 34, 0, True),
    ("ISO-8859-9", "iso_8859_9", "iso8859_9", "ISO_8859_9", 30, 1, True),
    ("ISO-8859-11", "iso_8859_11", "iso8859_11", "ISO_8859_11", None, 0, True),
    ("ISO-8859-14", "iso_8859_14", "iso8859_14", "ISO_8859_14", 44, 1, True),
    ("ISO-8859-15", "iso_8859_15", "iso8859_15", "ISO_8859_15", 34, 1, True),
    ("ISO-8859-16", "iso_8859_16", "iso8859_16", "ISO_8859_16", 41, 1, True),
    ("KOI8-R", "koi8_r", "koi8_r", "KOI8_R", 33, 0, False),
    ("KOI8-U", "koi8_u", "koi8_u", "KOI8_U", 37, 0, False),
    ("Windows-1251", "windows_1251", "cp1251", "CP1251", 33, 0, False),
]

LATIN = ["85 -space", "A7 -punct", "AD +punct", "B6 -punct"]
# class exceptions: "BYTE(S) +class -class ..." ("none" clears every class)
CLASS_EXCEPTIONS = {
    "ISO-8859-1": LATIN,
    "ISO-8859-2": ["85 -space", "A7 -punct", "AD +punct", "B7 -alpha -word -alnum"],
    "ISO-8859-3": ["85 -space", "A7 -punct", "AD +punct", "BD +punct"],
    "ISO-8859-4": ["85 -space", "A7 -punct", "AD +punct", "B7 -alpha -word -alnum"],
    "ISO-8859-5": ["85 -space", "AD +punct", "FD -punct"],
    "ISO-8859-7": ["85 -space", "A4,A5 -graph -print", "A7 -punct", "AA none", "AD +punct"],
    "ISO-8859-9": LATIN,
    "ISO-8859-11": ["85 -space", "D1,D4-DA,E7-EE +alpha +alnum", "DF +alpha +word +alnum",
                    "EF,FA,FB +alpha +word +alnum -punct", "F0-F9 +alpha -digit"],
    "ISO-8859-14": LATIN,
    "ISO-8859-15": LATIN,
    "ISO-8859-16": LATIN,
    "Windows-1251": ["09 +print", "88,99,B9 -graph -print", "98 +control", "A0 -blank",
                     "A4,A6,A9,AC,AD,AE,B0,B1,B5 +punct"],
}
# lower-case table exceptions (byte -> lower byte). ISO-8859-9: 0xDD lower-cases to 0xFD,
# in agreement with the pair its case-fold map adds.
LOWER_EXCEPTIONS = {"ISO-8859-3": {0xA9: 0xB9}, "ISO-8859-9": {0xDD: 0xFD}}
MAP_ADDS = {"ISO-8859-3": [(0xA9, 0xB9)], "ISO-8859-7": [(0xD2, 0xF2)],
            "ISO-8859-9": [(0xDD, 0xFD)]}
MAP_LACKS = {"ISO-8859-4": [(0xBD, 0xBF)]}
# Windows-1251's map keeps only the basic Russian alphabet and Yo.
MAP_ONLY = {"Windows-1251": [(0xE0 + i, 0xC0 + i) for i in range(32)] + [(0xB8, 0xA8)]}


def byte_list(spec):
    out = []
    for part in spec.split(","):
        a, _, b = part.partition("-")
        out.extend(range(int(a, 16), int(b or a, 16) + 1))
    return out


def derive(enc, codec):
    chars = []
    for b in range(256):
        try:
            chars.append(ord(bytes([b]).decode(codec)))
        except UnicodeDecodeError:
            chars.append(None)
    ctype = []
    for b in range(256):
        if b < 0x80:
            ctype.append(ascii_bits(b))
        else:
            ctype.append(unicode_bits(chars[b]) if chars[b] is not None else set())
    for exc in CLASS_EXCEPTIONS.get(enc, []):
        where, *changes = exc.split()
        for b in byte_list(where):
            for ch in changes:
                if ch == "none":
                    ctype[b] = set()
                elif ch[0] == "+":
                    ctype[b].add(CLASS[ch[1:]])
                else:
                    ctype[b].discard(CLASS[ch[1:]])
    back = {u: b for b, u in enumerate(chars) if u is not None}
    lower = list(range(256))
    pairs = []  # (capital, small) among bytes from 0x80
    for b in range(0x80, 256):
        u = chars[b]
        if u is None or u not in simple_lower:
            continue
        lb = back.get(simple_lower[u])
        if lb is not None and lb >= 0x80 and lb != b:
            lower[b] = lb
            pairs.append((b, lb))
    for b in range(0x41, 0x5B):
        lower[b] = b + 0x20
    for b, lb in LOWER_EXCEPTIONS.get(enc, {}).items():
        lower[b] = lb
    pairs += MAP_ADDS.get(enc, [])
    pairs = [p for p in pairs if p not in MAP_LACKS.get(enc, [])]
    return ctype, lower, pairs


def rows(vals, fmt, per=8):
    return "\n".join("  " + " ".join(fmt.format(v) + "," for v in vals[i:i + per])
                     for i in range(0, len(vals), per))


def generate(enc, plugin, codec, prefix, count, sharp_s, capital_first):
    ctype, lower, pairs = derive(enc, codec)
    if enc in MAP_ONLY:
        pairs = MAP_ONLY[enc]
    elif not capital_first:
        pairs = [(s, c) for c, s in pairs]
    pairs.sort()
    has_case = count is not None
    if has_case and len(pairs) != count:
        sys.exit(f"{enc}: {len(pairs)} case-fold pairs, expected {count}")
    latin1 = enc == "ISO-8859-1"
    if latin1:
        core = [b + 0x20 if 0x41 <= b <= 0x5A or (0xC0 <= b <= 0xDE and b != 0xD7) else b
                for b in range(256)]
        if lower != core:
            sys.exit("ISO-8859-1: lower-case table differs from the core's")
    words = [sum(1 << k for k in bits) for bits in ctype]
    o = []
    o.append(f"// {enc}: generated by tool/gen_sbcs_tables.py from Python's {codec} codec, the")
    o.append("// Unicode Character Database and the page's exception list; do not edit.")
    o.append('#include "../common/single_byte.h"')
    o.append("")
    o.append("namespace {")
    o.append("")
    o.append("// clang-format off")
    o.append(f"constexpr uint16_t Enc{prefix}_CtypeTable[256] = {{")
    o.append(rows(words, "0x{:04x}"))
    o.append("};")
    lower_name = "nullptr"
    if has_case and not latin1:
        lower_name = f"Enc{prefix}_ToLowerCaseTable"
        o.append("")
        o.append(f"constexpr zt_uchar {lower_name}[256] = {{")
        o.append(rows(lower, "0x{:02x}"))
        o.append("};")
    elif latin1:
        lower_name = "OnigEncISO_8859_1_ToLowerCaseTable"
    if has_case:
        o.append("")
        o.append(f"constexpr zt_case_fold_pair CaseFoldMap[{len(pairs)}] = {{")
        o.append(rows([f"{{0x{a:02x}, 0x{b:02x}}}" for a, b in pairs], "{}", 6))
        o.append("};")
    o.append("// clang-format on")
    o.append("")
    if has_case:
        o.append(f"constexpr sbcs::Tables kTables = {{Enc{prefix}_CtypeTable, {lower_name}, "
                 f"CaseFoldMap, {len(pairs)}, {sharp_s}}};")
    else:
        o.append(f"constexpr sbcs::Tables kTables = {{Enc{prefix}_CtypeTable, nullptr, nullptr, "
                 "0, 0};")
    extra = ", sbcs::latin1_case_fold_codes" if latin1 else ""
    o.append(f'zt_encoding_def encoding = sbcs::record<kTables>("{enc}"{extra});')
    o.append("")
    o.append("}  // namespace")
    o.append("")
    o.append(f'extern "C" ZT_API void Init_{plugin}(void) {{ zt_enc_register(encoding.name, '
             "&encoding); }")
    src = "\n".join(o) + "\n"
    cml = (f"zolt_plugin(TARGET enc_{plugin} FEATURE enc/{plugin} SOURCES {plugin}.cpp)\n")
    return {f"enc/{plugin}/{plugin}.cpp": src, f"enc/{plugin}/CMakeLists.txt": cml}


stale = []
for page in PAGES:
    for rel, text in generate(*page).items():
        path = os.path.join(ROOT, rel)
        old = open(path).read() if os.path.exists(path) else None
        if old == text:
            continue
        if CHECK:
            stale.append(rel)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
if stale:
    sys.exit("out of date: " + ", ".join(stale))
