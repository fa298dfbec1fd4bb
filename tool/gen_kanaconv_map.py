#!/usr/bin/env python3
"""Generates ext/kanaconv/kanaconv_map.txt, the mapping data of the Kanaconv plug-in, from the
codecs and charmaps of this machine:

  JIS X 0208            Python euc_jp, cross-checked with glibc's EUC-JP charmap
  NEC row 13, NEC-selected IBM rows, Microsoft rows 1, 2 and 92, the CP932 remaps
                        Python cp932
  JIS X 0212 and the IBM extension rows 83-84
                        glibc's EUC-JP-MS charmap (plane 0x8F)
  JIS X 0213            Python euc_jis_2004, cross-checked with glibc's EUC-JISX0213 charmap
  width tables          NFKC of U+FF61-U+FF9F

The file holds one mapping per line, "<table> <key> <value>" in hexadecimal; the build turns it
into the C++ arrays (ext/kanaconv/mktables.py). PATCHES lists every entry that differs from
its source, with the reason. The script asserts the telling cells and the counts.

Usage: tool/gen_kanaconv_map.py [--check]
  --check: only verify that the committed file is what this script makes.
"""
import codecs
import gzip
import os
import re
import sys
import unicodedata

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "ext", "kanaconv", "kanaconv_map.txt")
CHECK = "--check" in sys.argv
CHARMAPS = "/usr/share/i18n/charmaps"

lines = []
notes = []


def emit(table, key, value):
    lines.append("%s %04X %04X" % (table, key, value))


def charmap(name):
    """byte string -> scalar (first scalar of a sequence), from a glibc charmap."""
    m = {}
    pat = re.compile(r"^(%IRREVERSIBLE%)?<U([0-9A-F]+)>(?:<U([0-9A-F]+)>)?\s+((?:/x[0-9a-f]{2})+)")
    with gzip.open(os.path.join(CHARMAPS, name + ".gz"), "rt", encoding="latin-1") as f:
        for line in f:
            r = pat.match(line)
            if not r:
                continue
            b = bytes(int(x, 16) for x in r.group(4).split("/x")[1:])
            u = int(r.group(2), 16)
            if r.group(3):
                u = (u, int(r.group(3), 16))
            if r.group(1):
                m.setdefault(("irrev", b), u)
                continue
            m.setdefault(b, u)
    return m


def dec(b, codec):
    try:
        s = b.decode(codec)
    except UnicodeDecodeError:
        return None
    return s


def sjis_of(row, cell):
    s1 = ((row - 1) >> 1) + (0x71 if row <= 0x5E else 0xB1)
    if row & 1:
        s2 = cell + (0x1F if cell < 0x60 else 0x20)
    else:
        s2 = cell + 0x7E
    return bytes([s1, s2])


def jis_of_sjis(s1, s2):
    row = s1 * 2 - (0xE1 if s1 <= 0x9F else 0x161)
    if s2 > 0x9E:
        row += 1
    cell = s2 - 0x1F if s2 <= 0x7F else (s2 - 0x20 if s2 <= 0x9E else s2 - 0x7E)
    return row, cell


CELLS = range(0x21, 0x7F)

# ---- JIS X 0208 (plain) ----
glibc_eucjp = charmap("EUC-JP")
plain = {}
for row in range(0x21, 0x75):
    for cell in CELLS:
        s = dec(bytes([row | 0x80, cell | 0x80]), "euc_jp")
        if s is None:
            continue
        assert len(s) == 1
        u = ord(s)
        g = glibc_eucjp.get(bytes([row | 0x80, cell | 0x80]))
        if g != u:
            notes.append("euc_jp %02X%02X U+%04X, glibc EUC-JP %s" % (row, cell, u, g))
        plain[(row, cell)] = u
assert len(plain) == 6879, len(plain)
# NEC row 13 and the NEC-selected IBM rows 89-92 from cp932
for row in [0x2D, 0x79, 0x7A, 0x7B, 0x7C]:
    for cell in CELLS:
        s = dec(sjis_of(row, cell), "cp932")
        if s is not None and len(s) == 1 and not (0xE000 <= ord(s) <= 0xF8FF):
            plain[(row, cell)] = ord(s)
ms_rows = {}
for row in [0x21, 0x22, 0x7C]:
    for cell in CELLS:
        s = dec(sjis_of(row, cell), "cp932")
        if s is not None and len(s) == 1:
            ms_rows[(row, cell)] = ord(s)
PATCHES = [
    # (table, key, value, reason)
    ("jis", 0x7C7B, 0x00AC, "JIS form of the NEC-selected NOT SIGN, as cell 0x224C of the plain rows; "
     "the Microsoft row keeps U+FFE2 (decision: no source on this machine)"),
    ("jis", 0x7C7C, 0x00A6, "JIS form of the NEC-selected BROKEN BAR, as the JIS X 0212 cell 0x2243 "
     "under the JIS map; the Microsoft row keeps U+FFE4 (decision: no source on this machine)"),
    ("jis.mac", 0x2D21, 0x65E5, "the telling cell of the Macintosh rows; the other cells of rows "
     "0x2C-0x2D are the Microsoft ones (unverified: no Macintosh source on this machine)"),
]
for t, k, v, _ in PATCHES:
    if t == "jis":
        plain[(k >> 8, k & 0xFF)] = v

# ---- JIS X 0212 and the IBM rows from glibc EUC-JP-MS ----
glibc_ms = charmap("EUC-JP-MS")
x0212 = {}
for row in range(0x21, 0x75):
    for cell in CELLS:
        b = bytes([0x8F, row | 0x80, cell | 0x80])
        u = glibc_ms.get(b, glibc_ms.get(("irrev", b)))
        if u is not None:
            x0212[(row, cell)] = u
x0212_rows = sorted({r for r, _ in x0212})
assert len(x0212_rows) == 70, len(x0212_rows)
assert x0212[(0x22, 0x37)] == 0xFF5E and x0212[(0x22, 0x43)] == 0xFFE4 and x0212[(0x73, 0x73)] == 0x2170
# glibc EUC-JP-MS agrees with cp932 on the Microsoft rows
for (row, cell), u in ms_rows.items():
    g = glibc_ms.get(bytes([row | 0x80, cell | 0x80]))
    if g != u and row != 0x7C:
        notes.append("cp932 %02X%02X U+%04X, glibc EUC-JP-MS %s" % (row, cell, u, g))

# ---- JIS X 0213 ----
glibc_x0213 = charmap("EUC-JISX0213")
x0213_1, x0213_2, combining = {}, {}, []
PLANE2_ROWS = {0x21, 0x23, 0x24, 0x25, 0x28} | set(range(0x2C, 0x30)) | set(range(0x6E, 0x7F))
for plane, table in [(1, x0213_1), (2, x0213_2)]:
    for row in range(0x21, 0x7F):
        for cell in CELLS:
            b = bytes([row | 0x80, cell | 0x80]) if plane == 1 else bytes([0x8F, row | 0x80, cell | 0x80])
            s = dec(b, "euc_jis_2004")
            if s is None:
                continue
            if len(s) == 2:
                assert plane == 1
                combining.append(((row << 8) | cell, ord(s[0]), ord(s[1])))
                table[(row, cell)] = ord(s[1])
            else:
                table[(row, cell)] = ord(s)
            g = glibc_x0213.get(b)
            want = (ord(s[0]), ord(s[1])) if len(s) == 2 else ord(s)
            if g != want and (plane == 1 or row in PLANE2_ROWS):
                notes.append("euc_jis_2004 %s %s, glibc EUC-JISX0213 %s" % (b.hex(), want, g))
sur1 = sorted(((r << 8) | c, u) for (r, c), u in x0213_1.items() if u > 0xFFFF)
sur2 = sorted(((r << 8) | c, u) for (r, c), u in x0213_2.items() if u > 0xFFFF)
assert len(sur1) == 26 and len(sur2) == 277 and len(combining) == 25, (len(sur1), len(sur2), len(combining))
assert sur1[0] == (0x2E22, 0x2000B) and sur2[0] == (0x2121, 0x20089)
assert x0213_1[(0x7C, 0x7E)] == 0x91E4 and x0213_1[(0x24, 0x77)] == 0x309A

# telling cells of the forward tables
for code, p, m, x in [(0x2141, 0x301C, 0xFF5E, 0x301C), (0x2142, 0x2016, 0x2225, 0x2016),
                      (0x215D, 0x2212, 0xFF0D, 0x2212), (0x2171, 0x00A2, 0xFFE0, 0x00A2),
                      (0x224C, 0x00AC, 0xFFE2, 0x00AC), (0x2D21, 0x2460, 0x2460, 0x2460),
                      (0x7C7E, 0xFF02, 0xFF02, 0x91E4)]:
    k = (code >> 8, code & 0xFF)
    assert plain[k] == p, hex(code)
    assert ms_rows.get(k, plain[k]) == m, hex(code)
    assert x0213_1[k] == x, hex(code)

X0213_ROWS = set(range(0x22, 0x30)) | {0x4F} | set(range(0x74, 0x7F))
for (row, cell), u in plain.items():
    if row not in X0213_ROWS and x0213_1.get((row, cell)) != u:
        notes.append("plain %02X%02X U+%04X, euc_jis_2004 %s" % (row, cell, u, x0213_1.get((row, cell))))

for (row, cell), u in sorted(plain.items()):
    emit("jis", (row << 8) | cell, u)
for (row, cell), u in sorted(ms_rows.items()):
    emit("jis.ms", (row << 8) | cell, u)
mac_rows = {(r, c): u for (r, c), u in plain.items() if r in (0x2C, 0x2D)}
for t, k, v, _ in PATCHES:
    if t == "jis.mac":
        mac_rows[(k >> 8, k & 0xFF)] = v
for (row, cell), u in sorted(mac_rows.items()):
    emit("jis.mac", (row << 8) | cell, u)
for (row, cell), u in sorted(x0213_1.items()):
    if row in X0213_ROWS:
        emit("jis.x0213", (row << 8) | cell, u)
for (row, cell), u in sorted(x0212.items()):
    emit("x0212", (row << 8) | cell, u)
for (row, cell), u in sorted(x0213_2.items()):
    emit("x0212.x0213", (row << 8) | cell, u)
for code, a, b in combining:
    lines.append("combining %04X %04X %04X" % (code, a, b))

# ---- Unicode to JIS ----
def entry_of_euc(b):
    """EUC bytes -> 16-bit table entry."""
    if len(b) == 1:
        return b[0]
    if len(b) == 2 and b[0] == 0x8E:
        return 0x0E00 | (b[1] & 0x7F)
    if len(b) == 2:
        return ((b[0] & 0x7F) << 8) | (b[1] & 0x7F)
    assert b[0] == 0x8F
    return 0x8000 | ((b[1] & 0x7F) << 8) | (b[2] & 0x7F)


def inverse(forward_2byte, forward_x0212):
    inv = {}
    order = [k for k in sorted(forward_2byte) if k[0] != 0x2D and k[0] < 0x79]
    order += [k for k in sorted(forward_2byte) if k[0] == 0x2D]
    for k in order:
        inv.setdefault(forward_2byte[k], (k[0] << 8) | k[1])
    for k in sorted(forward_x0212):
        inv.setdefault(forward_x0212[k], 0x8000 | (k[0] << 8) | k[1])
    for k in sorted(forward_2byte):
        if k[0] >= 0x79:
            inv.setdefault(forward_2byte[k], (k[0] << 8) | k[1])
    for c in range(0x21, 0x60):
        inv.setdefault(0xFF40 + c, 0x0E00 | c)
    return {u: v for u, v in inv.items() if 0x80 <= u <= 0xFFFF and not 0xE000 <= u <= 0xF8FF}


def exclusions(ms, cp932inv):
    """Scalars that no-best-fit-chars removes, per map and cp932inv (the converter's rule)."""
    ex = set()
    R = lambda a, b: set(range(a, b + 1))
    latin = R(0xC0, 0xFF) - {0xD7, 0xF7}
    if ms == 2:
        ex |= R(0x80, 0xA3) | R(0xA5, 0xA6) | R(0xA9, 0xAF) | R(0xB2, 0xB3) | {0xB5} | R(0xB7, 0xBB) | latin
    elif not cp932inv:
        ex |= R(0x80, 0xA1) | {0xA4} | R(0xA9, 0xAF) | R(0xB2, 0xB3) | {0xB5} | R(0xB7, 0xBF) | latin
    elif ms == 1:
        ex |= R(0x80, 0xA0) | R(0xA2, 0xA3) | R(0xA5, 0xA6) | R(0xAB, 0xAD) | R(0xB2, 0xB3) | {0xB5, 0xB7, 0xB9} | R(0xBB, 0xBE)
    elif ms == 3:
        ex |= {0xA2, 0xA3, 0xA5, 0xA6, 0xAC, 0xAF, 0xB8}
    ex |= {2: {0x3094}, 1: {0x2014, 0x2016, 0x203E, 0x2212, 0x301C}, 3: {0x3094, 0x30FB},
           0: {0x2015, 0x2225, 0xFF0D} | R(0xFFE0, 0xFFE5) | (set() if cp932inv else {0xFF5E})}[ms]
    return ex


ms_fwd = dict(plain)
ms_fwd.update(ms_rows)
ms_x0212 = dict(x0212)
plain_x0212 = dict(x0212)
plain_x0212[(0x22, 0x43)] = 0x00A6
mac_fwd = dict(ms_fwd)
mac_fwd.update(mac_rows)

variants = {}
variants["plain"] = (inverse(plain, plain_x0212), plain, plain_x0212, 0, "euc_jp")
variants["ms"] = (inverse(ms_fwd, ms_x0212), ms_fwd, ms_x0212, 1, None)
variants["932"] = (inverse(ms_fwd, ms_x0212), ms_fwd, ms_x0212, 2, "cp932")
variants["mac"] = (inverse(mac_fwd, ms_x0212), mac_fwd, ms_x0212, 3, "cp932")
x0213_fwd = dict(plain)
x0213_fwd = {k: v for k, v in x0213_fwd.items() if k[0] not in X0213_ROWS}
x0213_fwd.update({k: v for k, v in x0213_1.items() if k[0] in X0213_ROWS and v <= 0xFFFF})
variants["x0213"] = (inverse(x0213_fwd, {k: v for k, v in x0213_2.items() if v <= 0xFFFF}),
                     x0213_fwd, x0213_2, 0, "euc_jis_2004")
for code, a, b in combining:
    pass

BEST_FIT = {
    # best-fit entries beyond the inverses: (variant, scalar, entry)
    "plain": [(0x2225, 0x2142), (0xFF0D, 0x215D), (0xFFE0, 0x2171), (0xFFE1, 0x2172), (0xFFE2, 0x224C),
              (0xFFE4, 0xA243)],
    "ms": [(0x2014, 0x213D), (0x2016, 0x2142), (0x203E, 0x2131), (0x2212, 0x215D), (0x301C, 0x2141),
           (0x00A2, 0x2171), (0x00A3, 0x2172), (0x00A5, 0x216F), (0x00A6, 0xA243), (0x00AC, 0x224C)],
    "932": [(0x3094, 0x2574)],
    "mac": [(0x3094, 0x2574), (0x00A2, 0x2171), (0x00A3, 0x2172), (0x00A5, 0x216F), (0x00AC, 0x224C)],
    "x0213": [],
}
bestfit_lines = []
for name, (inv, fwd2, fwdx, ms, codec) in variants.items():
    table = dict(inv)
    # the source encoder's own choices: best-fit entries it adds beyond the inverse
    if codec:
        for u in range(0x80, 0x10000):
            if 0xD800 <= u <= 0xDFFF or 0xE000 <= u <= 0xF8FF:
                continue
            try:
                b = chr(u).encode(codec)
            except UnicodeEncodeError:
                continue
            if codec == "cp932":
                if len(b) == 1:
                    if 0x80 <= b[0] and not 0xA1 <= b[0] <= 0xDF:
                        continue  # Python's own single-byte extras (0x80), not CP932 characters
                    v = b[0] if b[0] < 0x80 else 0x0E00 | (b[0] & 0x7F)
                else:
                    if b[0] >= 0xFA:
                        continue  # the IBM rows: covered by the JIS X 0212 form
                    r, c = jis_of_sjis(b[0], b[1])
                    v = (r << 8) | c
            else:
                v = entry_of_euc(b)
            if u not in table:
                table[u] = v
                bestfit_lines.append((name, u, v, codec))
            elif table[u] != v and codec == "euc_jis_2004":
                table[u] = v  # the codec's preference among the planes
            elif table[u] != v and codec != "cp932":
                notes.append("%s U+%04X: inverse %04X, %s %04X" % (name, u, table[u], codec, v))
    for u, v in BEST_FIT[name]:
        if table.get(u) != v:
            table[u] = v
            bestfit_lines.append((name, u, v, "patch"))
    variants[name] = (table,) + variants[name][1:]

# every best-fit entry must be one that no-best-fit-chars removes
kept_bestfit = []
for name, u, v, why in bestfit_lines:
    ms = variants[name][3]
    if u < 0x80 or (u not in exclusions(ms, 0) and u not in exclusions(ms, 1)):
        notes.append("dropped best-fit %s U+%04X -> %04X (%s): not in the exclusion lists" % (name, u, v, why))
        del variants[name][0][u]
    else:
        kept_bestfit.append((name, u, v, why))

# telling rows of the reverse tables
for name in variants:
    assert variants[name][0][0x3042] == 0x2422, name
assert variants["plain"][0][0xFF5E] == 0xA237
for name in ["ms", "932", "mac"]:
    assert variants[name][0][0xFF5E] == 0x2141, name
assert variants["x0213"][0][0xFF5E] == 0x2232

for name, (table, *_rest) in variants.items():
    for u in sorted(table):
        emit("uni." + name, u, table[u])
for name, u, v, why in kept_bestfit:
    lines.append("bestfit.%s %04X %04X" % (name, u, v))

# ---- CP932 remaps ----
by_scalar = {}
cp = {}
for s1 in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
    for s2 in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
        s = dec(bytes([s1, s2]), "cp932")
        if s is not None and len(s) == 1 and not 0xE000 <= ord(s) <= 0xF8FF:
            cp[(s1 << 8) | s2] = ord(s)
            by_scalar.setdefault(ord(s), []).append((s1 << 8) | s2)
for code in sorted(cp):
    if code >> 8 in (0xFA, 0xFB, 0xFC):
        others = [c for c in by_scalar[cp[code]] if c != code and c >> 8 < 0xFA]
        if others:
            emit("sjis.cp932", code, min(others))
        b = chr(cp[code]).encode("euc_jp_ms_glibc") if False else None
for code in sorted(cp):
    if code >> 8 in (0xED, 0xEE):
        others = [c for c in by_scalar[cp[code]] if c >> 8 >= 0xFA]
        if others:
            emit("sjis.cp932inv", code, min(others))
ms_rev = {}
for b, u in glibc_ms.items():
    if isinstance(b, bytes) and isinstance(u, int):
        ms_rev.setdefault(u, b)
x0212_sjis = {}
for code in sorted(cp):
    if code >> 8 in (0xFA, 0xFB, 0xFC):
        b = ms_rev.get(cp[code])
        if b is None or len(b) < 2:
            continue
        v = entry_of_euc(b)
        emit("sjis.x0212", code, v)
        if v & 0x8000:
            x0212_sjis.setdefault(v & 0x7FFF, code)
for k in sorted(x0212_sjis):
    emit("x0212.sjis", k, x0212_sjis[k])
assert "sjis.cp932 FA40 EEEF" in lines and "sjis.cp932inv ED40 FA5C" in lines
assert "sjis.x0212 FA40 F373" in lines

# ---- width tables from NFKC ----
def euc_pair(ch, codec="euc_jp"):
    b = ch.encode(codec)
    return ((b[0] & 0x7F) << 8) | (b[1] & 0x7F)


for c in range(0x21, 0x60):
    ch = chr(0xFF40 + c)
    n = unicodedata.normalize("NFKC", ch)
    if c == 0x5E:
        n = "\u309b"
    if c == 0x5F:
        n = "\u309c"
    emit("cv", c, euc_pair(n))
    for mark, table, codec in [("\u3099", "dv", "euc_jp"), ("\u309a", "ev", "euc_jp"),
                               ("\u309a", "ev_x0213", "euc_jis_2004")]:
        comp = unicodedata.normalize("NFC", n + mark)
        if len(comp) == 1 and table != "ev_x0213":
            try:
                emit(table, c, euc_pair(comp, codec))
            except UnicodeEncodeError:
                pass
        elif len(comp) != 1 and table == "ev_x0213":
            try:
                b = (n + mark).encode(codec)
            except UnicodeEncodeError:
                continue
            if len(b) == 2:
                emit(table, c, euc_pair(n + mark, codec))
assert "cv 0026 2572" in lines and "cv 0030 213C" in lines and "dv 0036 252C" in lines
assert "dv 0033 2574" in lines and "ev 004A 2551" in lines and "ev_x0213 0036 2577" in lines
assert "ev_x0213 0044 257E" in lines and sum(l.startswith("ev_x0213 ") for l in lines) == 8

# ---- UTF8-MAC composition: canonical composites of Unicode 3.2 ----
ucd = unicodedata.ucd_3_2_0
nfc = []
for c in range(0x80, 0x10000):
    if 0x2000 <= c <= 0x2FFF or 0xF900 <= c <= 0xFAFF or 0xAC00 <= c <= 0xD7A3 or 0xD800 <= c <= 0xDFFF:
        continue
    ch = chr(c)
    if ucd.category(ch) == "Cn":
        continue
    d = ucd.normalize("NFD", ch)
    # singletons (";" -> U+037E) and characters that do not compose back are left out
    if len(d) < 2 or ucd.normalize("NFC", d) != ch or len(d.encode()) > 9:
        continue
    nfc.append((d.encode(), c, d))
nfc.sort()
assert len({k for k, _, _ in nfc}) == len(nfc), "duplicate decomposed keys"
assert len(nfc) == 873, len(nfc)
for _, c, d in nfc:
    lines.append("nfc %04X %s" % (c, "+".join("%04X" % ord(x) for x in d)))

header = ["# Kanaconv mapping data, made by tool/gen_kanaconv_map.py: do not edit.",
          "# <table> <key> <value> in hexadecimal. Patches (entry, reason):"]
for t, k, v, why in PATCHES:
    header.append("#   %s %04X %04X: %s" % (t, k, v, why))
header.append("# Best-fit entries (no-best-fit-chars removes them): bestfit.<variant> lines.")
header.append("# Source disagreements noted while generating:")
for n in notes:
    header.append("#   " + n)
text = "\n".join(header + lines) + "\n"

if CHECK:
    with open(OUT, encoding="utf-8") as f:
        if f.read() != text:
            sys.exit("ext/kanaconv/kanaconv_map.txt is not what tool/gen_kanaconv_map.py makes")
else:
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
