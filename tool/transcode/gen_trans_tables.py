#!/usr/bin/env python3
"""Generates a transcoder plug-in's byte-lookup trees (byte array, word array, root offsets)
as C++ from a tree description.

Usage: tool/transcode/gen_trans_tables.py NAME DESCRIPTION OUTPUT.h

Description format (one item a line, '#' starts a comment):
  tree ID               start the tree ID; its root offset becomes kTree_ID
  label ID SEQ          kLabel_ID: offset of the node reached after SEQ in the current tree
  utf8 ACTION           every well-formed UTF-8 sequence ends in ACTION
  cps LO-HI ACTION      the UTF-8 sequence of every code point LO-HI (hex) ends in ACTION
  map FILE DIR          every line of mapping file FILE ("bytes code-points [flags]", hex; a
                        code point list is joined by '+') as a leaf of the current tree:
                        DIR decode (bytes -> UTF-8 of the code points) or encode (reverse),
                        bytes '-' (the code points have no bytes: UNDEF when encoding),
                        or gb18030-decode/gb18030-encode (runs through INFO_CALL_SIO);
                        an output equal to its input is PASS;
                        flag 'd' keeps a line to decoding, 'e' to encoding
  SEQ ACTION            every byte sequence that SEQ describes ends in ACTION
SEQ is a run of byte ranges separated by blanks: 'A1' or 'A1-FE'. ACTION is PASS, INVALID,
UNDEF, EMPTY, CALL_SI, CALL_SO, 'OUT hex' (OUT1-OUT3, or a counted string from four bytes),
'OUT4 hex' (a four-byte UTF-8 sequence), 'GB4 hex', 'SIO n' (CALL_SIO with operand n) or
'STRING hex'. A later line overrides an earlier one on the sequences they share; bytes no line
names are INVALID.
"""
import os
import sys

CODES = {"PASS": 0x01, "INVALID": 0x07, "UNDEF": 0x09, "EMPTY": 0x0A, "CALL_SI": 0x0D,
         "CALL_SO": 0x0F}
INVALID = 0x07
UTF8 = ["00-7F", "C2-DF 80-BF", "E0 A0-BF 80-BF", "E1-EC 80-BF 80-BF", "ED 80-9F 80-BF",
        "EE-EF 80-BF 80-BF", "F0 90-BF 80-BF 80-BF", "F1-F3 80-BF 80-BF 80-BF",
        "F4 80-8F 80-BF 80-BF"]
ACTIONS = set(CODES) | {"OUT", "OUT4", "GB4", "SIO", "STRING"}


class Node:
    __slots__ = ("kids", "shared")

    def __init__(self, kids=None):
        self.kids = kids if kids is not None else [INVALID] * 256
        self.shared = False


def clone(node):
    n = Node(list(node.kids))
    for k in n.kids:
        if isinstance(k, Node):
            k.shared = True
    return n


class Strings:
    def __init__(self):
        self.pool = {}

    def word(self, data):
        if not 4 <= len(data) <= 259:
            raise ValueError(f"string of {len(data)} bytes")
        return ("STR", bytes(data))


def action_word(tokens, strings):
    op = tokens[0]
    if op in CODES:
        return CODES[op]
    if op == "SIO":
        return int(tokens[1], 0) << 8 | 0x13
    data = bytes.fromhex("".join(tokens[1:]))
    if op == "OUT":
        if len(data) == 1:
            return data[0] << 8 | 0x02
        if len(data) == 2:
            return data[0] << 8 | data[1] << 16 | 0x03
        if len(data) == 3:
            return data[0] << 8 | data[1] << 16 | data[2] << 24 | 0x05
        return strings.word(data)
    if op == "STRING":
        return strings.word(data)
    if op == "OUT4":
        if len(data) != 4 or data[0] & 0xF8 != 0xF0:
            raise ValueError("OUT4 takes a four-byte UTF-8 sequence")
        return (data[0] & 7) << 5 | data[1] << 8 | data[2] << 16 | data[3] << 24 | 0x06
    if op == "GB4":
        b = data
        if len(b) != 4 or b[1] & 0xF0 != 0x30 or b[3] & 0xF0 != 0x30:
            raise ValueError("GB4 takes a GB18030 four-byte sequence")
        return b[0] << 8 | b[2] << 16 | (b[1] & 0xF) << 24 | (b[3] & 0xF) << 28 | 0x12
    raise ValueError(f"unknown action {op}")


def parse_seq(tokens):
    seq = []
    for t in tokens:
        a, _, b = t.partition("-")
        lo, hi = int(a, 16), int(b or a, 16)
        if not 0 <= lo <= hi <= 255:
            raise ValueError(f"bad byte range {t}")
        seq.append((lo, hi))
    return seq


def insert(node, seq, word):
    lo, hi = seq[0]
    if len(seq) == 1:
        for b in range(lo, hi + 1):
            if isinstance(node.kids[b], Node):
                raise ValueError("a leaf over a node")
            node.kids[b] = word
        return
    fresh = None
    for b in range(lo, hi + 1):
        kid = node.kids[b]
        if isinstance(kid, Node):
            if kid.shared:
                kid = node.kids[b] = clone(kid)
            insert(kid, seq[1:], word)
        elif kid == INVALID:
            if fresh is None:
                fresh = Node()
                insert(fresh, seq[1:], word)
                fresh.shared = hi > lo
            node.kids[b] = fresh
        else:
            raise ValueError("a node over a leaf")


def walk(node, seq):
    for lo, hi in seq:
        if lo != hi or not isinstance(node.kids[lo], Node):
            raise ValueError("a label names a single path to a node")
        node = node.kids[lo]
    return node


def utf8(cps):
    return "".join(chr(c) for c in cps).encode("utf-8")


def map_lines(path):
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            src = None if line[0] == "-" else bytes.fromhex(line[0])
            cps = [int(c, 16) for c in line[1].split("+")]
            yield src, cps, line[2] if len(line) > 2 else ""


def gb18030_entry(tree, src, u, encode, strings):
    """A GB18030 mapping: a four-byte code of a run (U+0800-U+FFFF, operand = its linear index
    - u + 179890, which carries the four-byte mark) through INFO_CALL_SIO; others explicit."""
    op = None
    if len(src) == 4 and 0x800 <= u <= 0xFFFF:
        linear = (((src[0] - 0x81) * 10 + src[1] - 0x30) * 126 + src[2] - 0x81) * 10 + src[3] - 0x30
        op = linear - u + 179890
        if not (op & 0x20000) or op >= 0x40000:
            op = None
    if op is not None:
        word = op << 8 | 0x13
    elif encode:
        word = action_word(["GB4" if len(src) == 4 else "OUT", src.hex()], strings)
    else:
        word = action_word(["OUT", utf8([u]).hex()], strings)
    key = utf8([u]) if encode else src
    insert(tree, [(b, b) for b in key], word)


def parse(path):
    strings = Strings()
    trees, labels, order = {}, {}, []
    cur = None
    base = os.path.dirname(path)
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            tokens = line.split("#", 1)[0].split()
            if not tokens:
                continue
            try:
                if tokens[0] == "tree":
                    cur = trees[tokens[1]] = Node()
                    order.append(tokens[1])
                elif tokens[0] == "label":
                    labels[tokens[1]] = (cur, parse_seq(tokens[2:]))
                elif tokens[0] == "utf8":
                    word = action_word(tokens[1:], strings)
                    for seq in UTF8:
                        insert(cur, parse_seq(seq.split()), word)
                elif tokens[0] == "cps":
                    word = action_word(tokens[2:], strings)
                    lo, _, hi = tokens[1].partition("-")
                    for c in range(int(lo, 16), int(hi or lo, 16) + 1):
                        if not 0xD800 <= c <= 0xDFFF:
                            insert(cur, [(b, b) for b in utf8([c])], word)
                elif tokens[0] == "map" and tokens[2].startswith("gb18030-"):
                    for src, cps, flags in map_lines(os.path.join(base, tokens[1])):
                        gb18030_entry(cur, src, cps[0], tokens[2] == "gb18030-encode", strings)
                elif tokens[0] == "map":
                    for src, cps, flags in map_lines(os.path.join(base, tokens[1])):
                        if src is None:
                            if tokens[2] == "encode":
                                insert(cur, [(b, b) for b in utf8(cps)], CODES["UNDEF"])
                            continue
                        if tokens[2] == "decode" and "e" not in flags:
                            key, out = src, utf8(cps)
                        elif tokens[2] == "encode" and "d" not in flags:
                            key, out = utf8(cps), src
                        else:
                            continue
                        word = CODES["PASS"] if key == out else action_word(["OUT", out.hex()],
                                                                            strings)
                        insert(cur, [(b, b) for b in key], word)
                else:
                    i = next(i for i, t in enumerate(tokens) if t in ACTIONS)
                    insert(cur, parse_seq(tokens[:i]), action_word(tokens[i:], strings))
            except (ValueError, StopIteration, KeyError, IndexError) as e:
                sys.exit(f"{path}:{n}: {e}")
    return trees, order, labels


def layout(trees, order, labels):
    """Shares equal subtrees and lays out the two arrays. Returns (bytes, words, roots, labels)."""
    ids = {}        # node key -> index
    keys = []       # index -> key
    memo = {}       # id(Node) -> index

    def intern(node):
        if id(node) in memo:
            return memo[id(node)]
        key = tuple(("N", intern(k)) if isinstance(k, Node) else k for k in node.kids)
        if key not in ids:
            ids[key] = len(keys)
            keys.append(key)
        memo[id(node)] = ids[key]
        return ids[key]

    roots = {name: intern(trees[name]) for name in order}
    label_ids = {name: intern(walk(node, seq)) for name, (node, seq) in labels.items()}

    byte_array = bytearray()
    blocks, strings = {}, {}
    info_lists = {}
    node_words = 2 * len(keys)
    words = [0] * node_words
    pending = []    # (word index, node index) to patch with node offsets
    for i, key in enumerate(keys):
        valid = [b for b in range(256) if key[b] != INVALID]
        lo, hi = (valid[0], valid[-1]) if valid else (0, 0)
        entries, index = [], []
        for b in range(lo, hi + 1):
            if key[b] not in entries:
                entries.append(key[b])
            index.append(entries.index(key[b]))
        if len(entries) > 256:
            raise ValueError("too many infos in a node")
        block = bytes([lo, hi] + index)
        if block not in blocks:
            blocks[block] = len(byte_array)
            byte_array += block
        ekey = tuple(entries)
        if ekey not in info_lists:
            info_lists[ekey] = len(words)
            for e in entries:
                if isinstance(e, tuple) and e[0] == "N":
                    pending.append((len(words), e[1]))
                    words.append(0)
                elif isinstance(e, tuple) and e[0] == "STR":
                    data = e[1]
                    if data not in strings:
                        strings[data] = len(byte_array)
                        byte_array += bytes([len(data) - 4]) + data
                    words.append(strings[data] << 6 | 0x11)
                else:
                    words.append(e)
        words[2 * i] = blocks[block]
        words[2 * i + 1] = 4 * info_lists[ekey]
    for w, node in pending:
        words[w] = 8 * node
    if len(byte_array) >= 1 << 26:
        raise ValueError("byte array too large")
    return (bytes(byte_array), words, {n: 8 * r for n, r in roots.items()},
            {n: 8 * r for n, r in label_ids.items()})


def emit(name, byte_array, words, roots, labels):
    o = [f"// Generated by tool/transcode/gen_trans_tables.py from {name}.trees; do not edit.",
         "#include <cstdint>", "", "namespace {", ""]
    o.append(f"constexpr unsigned char {name}_byte_array[{len(byte_array) or 1}] = {{")
    data = byte_array or b"\0"
    for i in range(0, len(data), 16):
        o.append("  " + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
    o.append("};")
    o.append(f"constexpr uint32_t {name}_word_array[{len(words)}] = {{")
    for i in range(0, len(words), 8):
        o.append("  " + ", ".join(f"0x{w:08x}u" for w in words[i:i + 8]) + ",")
    o.append("};")
    for n, off in roots.items():
        o.append(f"constexpr uint32_t kTree_{n} = {off};")
    for n, off in labels.items():
        o.append(f"constexpr uint32_t kLabel_{n} = {off};")
    o += ["", "}  // namespace", ""]
    return "\n".join(o)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    name, desc, out = sys.argv[1:]
    trees, order, labels = parse(desc)
    try:
        text = emit(name, *layout(trees, order, labels))
    except ValueError as e:
        sys.exit(f"{desc}: {e}")
    old = open(out).read() if os.path.exists(out) else None
    if old != text:
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        with open(out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
