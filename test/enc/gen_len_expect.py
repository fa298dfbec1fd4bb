#!/usr/bin/env python3
"""Writes the expected character lengths of every multibyte encoding, for the native test of
the records' length operations.

The expectations come from each encoding's published byte structure (the list of byte-set
sequences below), and are cross-checked against Python's codecs where Python has the
encoding: every byte sequence that the codec decodes strictly to exactly one character must
be a complete character of the same length by the structure.

For each prefix whose result is "more bytes needed", a line gives the results of all 256
one-byte extensions:  <prefix hex> <256 result letters>
  '1'..'4' a complete character of that length, 'x' invalid, 'a'/'b'/'c' 1/2/3 more needed.
Deep levels are sampled (every Nth prefix) to keep the files small.

Usage: gen_len_expect.py OUTPUT_DIR
"""
import codecs
import os
import sys


def R(*pairs):
    s = set()
    for p in pairs:
        a, b = p if isinstance(p, tuple) else (p, p)
        s.update(range(a, b + 1))
    return frozenset(s)


ANY = R((0x00, 0xFF))
ASCII = R((0x00, 0x7F))

STRUCTURES = {
    "EUC-JP": [[ASCII], [R(0x8E), R((0xA1, 0xFE))], [R((0xA1, 0xFE))] * 2,
               [R(0x8F), R((0xA1, 0xFE)), R((0xA1, 0xFE))]],
    "Shift_JIS": [[ASCII], [R((0xA1, 0xDF))],
                  [R((0x81, 0x9F), (0xE0, 0xFC)), R((0x40, 0x7E), (0x80, 0xFC))]],
    "Big5": [[ASCII], [R((0xA1, 0xFE)), R((0x40, 0x7E), (0xA1, 0xFE))]],
    "Big5-HKSCS": [[ASCII], [R((0x87, 0xFE)), R((0x40, 0x7E), (0xA1, 0xFE))]],
    "GBK": [[R((0x00, 0x80))], [R((0x81, 0xFE)), R((0x40, 0x7E), (0x80, 0xFE))]],
    "CP949": [[R((0x00, 0x80))], [R((0x81, 0xFE)), R((0x41, 0x5A), (0x61, 0x7A), (0x81, 0xFE))]],
    "EUC-KR": [[ASCII], [R((0xA1, 0xFE))] * 2],
    "EUC-TW": [[ASCII], [R((0xA1, 0xFE))] * 2,
               [R(0x8E), R((0xA1, 0xB0)), R((0xA1, 0xFE)), R((0xA1, 0xFE))]],
    "GB18030": [[ASCII], [R((0x81, 0xFE)), R((0x40, 0x7E), (0x80, 0xFE))],
                [R((0x81, 0xFE)), R((0x30, 0x39)), R((0x81, 0xFE)), R((0x30, 0x39))]],
    "Emacs-Mule": [[ASCII], [R((0x81, 0x8F)), R((0xA0, 0xFF))],
                   [R((0x90, 0x99)), R((0xA0, 0xFF)), R((0xA0, 0xFF))],
                   [R((0x9A, 0x9B)), R((0xE0, 0xEF)), R((0xA0, 0xFF))],
                   [R(0x9C), R((0xF0, 0xF4)), R((0xA0, 0xFF)), R((0xA0, 0xFF))],
                   [R(0x9D), R((0xF5, 0xFE)), R((0xA0, 0xFF)), R((0xA0, 0xFF))]],
    "UTF-16BE": [[ANY - R((0xD8, 0xDF)), ANY], [R((0xD8, 0xDB)), ANY, R((0xDC, 0xDF)), ANY]],
    "UTF-16LE": [[ANY, ANY - R((0xD8, 0xDF))], [ANY, R((0xD8, 0xDB)), ANY, R((0xDC, 0xDF))]],
    "UTF-32BE": [[ANY] * 4],
}
STRUCTURES["Windows-31J"] = STRUCTURES["Shift_JIS"]
STRUCTURES["Big5-UAO"] = STRUCTURES["Big5-HKSCS"]
STRUCTURES["UTF-32LE"] = STRUCTURES["UTF-32BE"]

# Python codec of each encoding, and the bytes the codec accepts although the encoding's
# published structure has no such character.
CODECS = {
    "EUC-JP": ("euc_jp", set()), "Shift_JIS": ("shift_jis", set()),
    "Windows-31J": ("cp932", {b"\x80", b"\xa0", b"\xfd", b"\xfe", b"\xff"}),
    "Big5": ("big5", set()), "Big5-HKSCS": ("big5hkscs", set()), "GBK": ("gbk", set()),
    "CP949": ("cp949", set()), "EUC-KR": ("euc_kr", set()), "GB18030": ("gb18030", set()),
    "UTF-16BE": ("utf-16-be", set()), "UTF-16LE": ("utf-16-le", set()),
    "UTF-32BE": ("utf-32-be", set()), "UTF-32LE": ("utf-32-le", set()),
}

MAX_ROWS_PER_LEVEL = 1500


def result(structure, s):
    n = len(s)
    complete, need = False, None
    for alt in structure:
        if len(alt) < n or any(s[i] not in alt[i] for i in range(n)):
            continue
        if len(alt) == n:
            complete = True
        else:
            k = len(alt) - n
            need = k if need is None else min(need, k)
    if complete:
        return n
    if need is not None:
        return -1 - need
    return -1


def letter(r):
    if r > 0:
        return str(r)
    if r == -1:
        return "x"
    return "abc"[-2 - r]


def check_codec(enc, structure):
    if enc not in CODECS:
        return None
    name, accepted = CODECS[enc]
    dec = codecs.getincrementaldecoder(name)
    bad, checked = [], 0
    max_len = max(len(a) for a in structure)
    # every one- and two-byte string; longer ones from prefixes the structure leaves open
    frontier = [b""]
    for depth in range(1, max_len + 1):
        nxt = []
        for pre in frontier:
            for b in range(256):
                s = pre + bytes([b])
                try:
                    text = dec().decode(s, final=True)
                except UnicodeDecodeError:
                    text = None
                r = result(structure, s)
                if text is not None and len(text) >= 1 and depth == len(s):
                    checked += 1
                    ok = r == len(s) or (len(text) > 1 and r > 0)
                    if not ok and s not in accepted:
                        bad.append(s)
                if r < -1:
                    nxt.append(s)
        if len(nxt) > 2000:
            nxt = nxt[:: len(nxt) // 2000 + 1]
        frontier = nxt
    if bad:
        sys.exit(f"{enc}: codec {name} decodes {len(bad)} sequences the structure rejects, "
                 f"e.g. {bad[0].hex()}")
    return checked


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    summary = []
    for enc, structure in sorted(STRUCTURES.items()):
        checked = check_codec(enc, structure)
        lines = []
        frontier = [b""]
        while frontier:
            if len(frontier) > MAX_ROWS_PER_LEVEL:
                step = len(frontier) // MAX_ROWS_PER_LEVEL + 1
                frontier = frontier[::step]
            nxt = []
            for pre in frontier:
                row = []
                for b in range(256):
                    s = pre + bytes([b])
                    r = result(structure, s)
                    row.append(letter(r))
                    if r < -1:
                        nxt.append(s)
                lines.append(f"{pre.hex() or '-'} {''.join(row)}")
            frontier = nxt
        with open(os.path.join(out, enc + ".txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        summary.append(f"{enc} {'-' if checked is None else checked}")
    # how many characters each codec cross-checked ("-": Python has no codec for it)
    with open(os.path.join(out, "codec_checked.txt"), "w") as f:
        f.write("\n".join(summary) + "\n")


main()
