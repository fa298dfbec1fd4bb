#!/usr/bin/env python3
"""Writes the transcoders' mapping data, enc/trans/data/<plug-in>/<table>.txt, from the sources
on this machine (Python's codecs, glibc's iconv, ICU's uconv, Perl's Encode, Tcl's tables),
with the patches of
enc/trans/data/patches.txt applied. One mapping a line: "bytes code-points [flags]" in hex,
code points joined by '+'; flag 'd': decoding only (another byte sequence is the encoding of
these code points), 'e': encoding only.

Usage: tool/transcode/gen_trans_data.py [--check]
  --check: only verify that the committed files are what the sources and patches give.
"""
import ctypes
import os
import subprocess
import sys
import unicodedata

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DATA = os.path.join(ROOT, "enc", "trans", "data")
CHECK = "--check" in sys.argv

# octetwise pages: name -> (source, codec or iconv name)
OCTETWISE = {
    "US-ASCII": ("ascii", None), "ASCII-8BIT": ("ascii", None),
    **{f"ISO-8859-{n}": ("python", f"iso8859_{n}")
       for n in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16)},
    "WINDOWS-874": ("python", "cp874"),
    **{f"WINDOWS-{n}": ("python", f"cp{n}") for n in range(1250, 1258)},
    **{f"IBM{n}": ("python", f"cp{n}")
       for n in (437, 775, 737, 852, 855, 857, 860, 861, 862, 863, 865, 866, 869)},
    "MACCROATIAN": ("python", "mac_croatian"), "MACCYRILLIC": ("python", "mac_cyrillic"),
    "MACGREEK": ("python", "mac_greek"), "MACICELAND": ("python", "mac_iceland"),
    "MACROMAN": ("python", "mac_roman"), "MACROMANIA": ("python", "mac_romanian"),
    "MACTURKISH": ("python", "mac_turkish"), "MACUKRAINE": ("iconv", "MAC-UK"),
    "KOI8-U": ("python", "koi8_u"), "KOI8-R": ("python", "koi8_r"),
    "TIS-620": ("python", "tis_620"),
    "CP850": ("python", "cp850"), "CP852": ("python", "cp852"), "CP855": ("python", "cp855"),
}


class Iconv:
    """glibc's iconv through ctypes."""

    def __init__(self, src, dst):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.libc.iconv_open.restype = ctypes.c_void_p
        self.libc.iconv.argtypes = [ctypes.c_void_p] + [
            ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)] * 2
        self.cd = self.libc.iconv_open(dst.encode(), src.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            sys.exit(f"iconv has no {src} -> {dst}")

    def __call__(self, data):
        inbuf, inleft = ctypes.c_char_p(data), ctypes.c_size_t(len(data))
        raw = ctypes.create_string_buffer(64)
        outbuf, outleft = ctypes.c_char_p(ctypes.addressof(raw)), ctypes.c_size_t(64)
        self.libc.iconv(ctypes.c_void_p(self.cd), None, None, None, None)
        r = self.libc.iconv(ctypes.c_void_p(self.cd), ctypes.byref(inbuf), ctypes.byref(inleft),
                            ctypes.byref(outbuf), ctypes.byref(outleft))
        if r == ctypes.c_size_t(-1).value or inleft.value:
            return None
        # a stateful converter may hold a character until flushed
        self.libc.iconv(ctypes.c_void_p(self.cd), None, None, ctypes.byref(outbuf),
                        ctypes.byref(outleft))
        return raw.raw[:64 - outleft.value]


def read_patches():
    """patches.txt: "plug-in table bytes code-points|undef|enc:<iconv> reason..." lines."""
    patches = {}
    with open(os.path.join(DATA, "patches.txt"), encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 4)
            if len(parts) < 5:
                sys.exit(f"patches.txt:{n}: a patch needs its reason")
            plugin, table, bytes_, target, _reason = parts
            patches.setdefault((plugin, table), []).append((n, bytes_, target))
    return patches


def single_byte(name, source, codec):
    """{byte: code point} of a page; bytes without a character are left out."""
    if source == "ascii":
        return {b: b for b in range(0x80)}
    if source == "iconv":
        conv = Iconv(codec, "UTF-32BE")
        out = {}
        for b in range(256):
            r = conv(bytes([b]))
            if r:
                out[b] = int.from_bytes(r, "big")
        return out
    out = {}
    for b in range(256):
        try:
            out[b] = ord(bytes([b]).decode(codec))
        except UnicodeDecodeError:
            pass
    return out


def octetwise(patches):
    files = {}
    for name, (source, codec) in OCTETWISE.items():
        table = {bytes([b]): [c] for b, c in single_byte(name, source, codec).items()}
        flags = {}
        # private-use targets (the Apple logo) are no character of the page
        for k in [k for k, v in table.items() if 0xE000 <= v[0] <= 0xF8FF]:
            del table[k]
        for n, bytes_, target in patches.get(("octetwise", name), []):
            for key in expand(bytes_):
                if target == "undef":
                    if key not in table:
                        sys.exit(f"patches.txt:{n}: {name} {key.hex()} is undefined already")
                    del table[key]
                elif target.startswith("enc:"):
                    # encoding only: the bytes another implementation gives for these code points
                    conv = Iconv("UTF-8", target[4:])
                    for cp in range(int(bytes_.split("-")[0], 16),
                                    int(bytes_.split("-")[-1], 16) + 1):
                        out = conv(chr(cp).encode())
                        if out:
                            table[out] = [cp]
                            flags[out] = "e"
                    break
                else:
                    table[key] = [int(c, 16) for c in target.split("+")]
        files[f"octetwise/{name}.txt"] = render(
            f"{name}: {describe(source, codec)}, patched as patches.txt says", table, flags)
    return files


def expand(spec):
    """'DB' or '80-9F' as the single-byte keys it names (a code-point range for 'enc:')."""
    a, _, b = spec.partition("-")
    lo, hi = int(a, 16), int(b or a, 16)
    return [bytes([x]) for x in range(lo, min(hi, 0xFF) + 1)] if hi <= 0xFF else [b""]


def describe(source, codec):
    return {"ascii": "ASCII", "python": f"Python's {codec} codec",
            "iconv": f"glibc iconv {codec}"}[source]


def render(title, table, flags, rank=lambda k: (0, len(k), k)):
    # where several byte sequences decode to the same code points, the best ranked (else the
    # first) encodes them
    best = {}
    for key in sorted(table, key=lambda k: (len(k), k)):
        cps = tuple(table[key])
        if flags.get(key) != "e" and (cps not in best or rank(key) < rank(best[cps])):
            best[cps] = key
    lines = [f"# {title}"]
    for key in sorted(table, key=lambda k: (len(k), k)):
        cps = tuple(table[key])
        flag = flags.get(key, "")
        if not flag and best[cps] != key:
            flag = "d"
        lines.append(f"{key.hex().upper()} {'+'.join(f'{c:04X}' for c in cps)}"
                     + (f" {flag}" if flag else ""))
    return "\n".join(lines) + "\n"


def sjis_sequences():
    """Every character of the Shift_JIS structure: ASCII, half-width katakana, lead x trail."""
    seqs = [bytes([b]) for b in range(0x80)] + [bytes([b]) for b in range(0xA1, 0xE0)]
    for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            seqs.append(bytes([lead, trail]))
    return seqs


def decode_all(codec, seqs):
    table = {}
    for b in seqs:
        try:
            table[b] = [ord(c) for c in b.decode(codec)]
        except UnicodeDecodeError:
            pass
    return table


def apply_patches(plugin, name, table, patches):
    for n, bytes_, target in patches.get((plugin, name), []):
        key = bytes.fromhex(bytes_)
        if target == "undef":
            if key not in table:
                sys.exit(f"patches.txt:{n}: {name} {bytes_} is undefined already")
            del table[key]
        else:
            table[key] = [int(c, 16) for c in target.split("+")]


def cp932_rank(key):
    """Which of several codes of a character Windows-31J writes: the JIS X 0208 code, else NEC
    row 13, else the IBM extension; never the NEC-selected copy (leads 0xED-0xEE)."""
    lead = key[0] if len(key) == 2 else 0
    return (3 if lead in (0xED, 0xEE) else 2 if lead >= 0xFA else 1 if lead == 0x87 else 0,
            len(key), key)


def sjis_table(name, codec, patches):
    table = decode_all(codec, sjis_sequences())
    apply_patches("kanatab_b", name, table, patches)
    return table


def kanatab_b(patches):
    files = {}
    for name, codec in (("SHIFT_JIS", "shift_jis"), ("WINDOWS-31J", "cp932")):
        table = sjis_table(name, codec, patches)
        files[f"kanatab_b/{name}.txt"] = render(
            f"{name}: Python's {codec} codec, patched as patches.txt says", table, {},
            rank=cp932_rank)
    return files


def euc_sequences(plane2=True):
    """Every character of the EUC-JP structure: ASCII, 0x8E katakana, two bytes, 0x8F plane."""
    seqs = [bytes([b]) for b in range(0x80)] + [bytes([0x8E, b]) for b in range(0xA1, 0xFF)]
    seqs += [bytes([r, c]) for r in range(0xA1, 0xFF) for c in range(0xA1, 0xFF)]
    if plane2:
        seqs += [bytes([0x8F, r, c]) for r in range(0xA1, 0xFF) for c in range(0xA1, 0xFF)]
    return seqs


def sjis2euc(s):
    """The JIS row/cell arithmetic from a Shift_JIS double-byte code (leads 0x81-0xEF)."""
    s1, s2 = s
    d = s2 + 0x60 if s2 >= 0x80 else s2 + 0x61
    e = 2 * (s1 if s1 < 0xE0 else s1 - 0x40)
    return bytes([e - 0x61, d]) if d < 0xFF else bytes([e - 0x60, d - 94])


def euc_rank(key):
    """Which of several codes of a character CP51932 writes: the JIS X 0208 code, else NEC
    row 13, else the NEC-selected rows."""
    lead = key[0] if len(key) == 2 and key[0] != 0x8E else 0
    return (3 if lead >= 0xF9 else 1 if lead == 0xAD else 0, len(key), key)


def kanatab_a(patches):
    files = {}
    euc_jp = decode_all("euc_jp", euc_sequences())
    glibc = Iconv("EUC-JP-MS", "UTF-32BE")
    ms = {}
    for b in euc_sequences():
        r = glibc(b)
        if r:
            ms[b] = [int.from_bytes(r[i:i + 4], "big") for i in range(0, len(r), 4)]
    cp932 = decode_all("cp932", [b for b in sjis_sequences() if len(b) == 2 and b[0] <= 0xEF])
    cp51932 = {bytes([b]): [b] for b in range(0x80)}
    cp51932.update({bytes([0x8E, b]): [0xFF61 + b - 0xA1] for b in range(0xA1, 0xE0)})
    cp51932.update({sjis2euc(k): v for k, v in cp932.items()})
    jis2004 = {k: v for k, v in decode_all("euc_jis_2004", euc_sequences(False)).items()
               if len(v) == 1}
    for name, table, source, rank in (
            ("EUC-JP", euc_jp, "Python's euc_jp codec", None),
            ("EUCJP-MS", ms, "glibc iconv EUC-JP-MS", None),
            ("CP51932", cp51932, "Python's cp932 codec through the JIS row/cell arithmetic",
             euc_rank),
            ("EUC-JP-2004", jis2004,
             "Python's euc_jis_2004 codec without the 0x8F plane and the cells of two code points",
             None)):
        apply_patches("kanatab_a", name, table, patches)
        files[f"kanatab_a/{name}.txt"] = render(f"{name}: {source}, patched as patches.txt says",
                                                table, {}, **({"rank": rank} if rank else {}))
    return files


def double_byte(leads, trails, singles=range(0x80)):
    seqs = [bytes([b]) for b in singles]
    return seqs + [bytes([a, b]) for a in leads for b in trails]


def iconv_all(name, seqs):
    conv = Iconv(name, "UTF-32BE")
    table = {}
    for b in seqs:
        r = conv(b)
        if r:
            table[b] = [int.from_bytes(r[i:i + 4], "big") for i in range(0, len(r), 4)]
    return table


def tcl_double_byte(name):
    """A Tcl double-byte encoding file (GL codes) as an EUC table."""
    path = f"/usr/share/tcltk/tcl8.6/encoding/{name}.enc"
    with open(path, encoding="ascii") as f:
        lines = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    table, i = {}, 2  # after the type and the header line
    while i < len(lines):
        high = int(lines[i], 16)
        row = "".join(lines[i + 1:i + 17])
        for low in range(256):
            cp = int(row[4 * low:4 * low + 4], 16)
            if cp and high >= 0x21 and 0x21 <= low <= 0x7E:
                table[bytes([high | 0x80, low | 0x80])] = [cp]
        i += 17
    table.update({bytes([b]): [b] for b in range(0x80)})
    return table


EUC = range(0xA1, 0xFF)


def chinese_korean(patches):
    files = {}
    for plugin, name, table, source in (
            ("chinese", "GB2312", decode_all("gb2312", double_byte(EUC, EUC)),
             "Python's gb2312 codec"),
            ("chinese", "GB12345", tcl_double_byte("gb12345"), "Tcl's gb12345 table"),
            ("korean", "EUC-KR", iconv_all("EUC-KR", double_byte(EUC, EUC)),
             "glibc iconv EUC-KR"),
            ("korean", "CP949", decode_all("cp949", double_byte(
                range(0x81, 0xFF), [*range(0x41, 0x5B), *range(0x61, 0x7B), *range(0x81, 0xFF)],
                range(0x81))), "Python's cp949 codec"),
            ("gbk", "GBK", iconv_all("CP936", double_byte(
                range(0x81, 0xFF), [*range(0x40, 0x7F), *range(0x80, 0xFF)], range(0x81))),
             "glibc iconv CP936")):
        for k in [k for k, v in table.items() if any(0xE000 <= c <= 0xF8FF for c in v)]:
            del table[k]  # no user-defined area
        apply_patches(plugin, name, table, patches)
        files[f"{plugin}/{name}.txt"] = render(f"{name}: {source}, patched as patches.txt says",
                                               table, {})
    return files


def gb18030_linear(n):
    """The four-byte GB18030 sequence n places after 81 30 81 30."""
    b3, n = n % 10, n // 10
    b2, n = n % 126, n // 126
    return bytes([0x81 + n // 10, 0x30 + n % 10, 0x81 + b2, 0x30 + b3])


def gb18030(patches):
    """ICU's gb18030 (the 2005 mapping) over the two-byte codes and the four-byte codes of the
    Basic Multilingual Plane (the supplementary planes are one run, left to a function)."""
    seqs = [bytes([a, b]) for a in range(0x81, 0xFF)
            for b in [*range(0x40, 0x7F), *range(0x80, 0xFF)]]
    seqs += [gb18030_linear(n) for n in range(39420)]
    out = subprocess.run(["uconv", "-f", "gb18030", "-t", "UTF-32BE"], input=b"".join(seqs),
                         capture_output=True, check=True).stdout
    if len(out) != 4 * len(seqs):
        sys.exit("uconv: not one character per GB18030 code")
    table = {b: [int.from_bytes(out[4 * i:4 * i + 4], "big")] for i, b in enumerate(seqs)}
    apply_patches("gb18030", "GB18030", table, patches)
    return {"gb18030/GB18030.txt": render(
        "GB18030: ICU's gb18030 converter, patched as patches.txt says", table, {})}


BIG5_TRAILS = [*range(0x40, 0x7F), *range(0xA1, 0xFF)]


def big5_sequences(leads):
    return double_byte(leads, BIG5_TRAILS, ())


def perl_decode(encoding, seqs):
    """Perl Encode's decoding of each sequence."""
    script = ("use Encode; while (<STDIN>) { chomp; my $b = pack('H*', $_); my $c = $b;"
              " my $u = decode('%s', $c, Encode::FB_QUIET); print((length($c) ? '-' :"
              " join('+', map { sprintf '%%04X', ord } split //, $u)), \"\\n\") }" % encoding)
    out = subprocess.run(["perl", "-e", script], input="\n".join(b.hex() for b in seqs) + "\n",
                         capture_output=True, text=True, check=True).stdout.split("\n")
    return {b: [int(c, 16) for c in o.split("+")] for b, o in zip(seqs, out)
            if o not in ("-", "")}


def uconv_decode(converter, seqs):
    """ICU's decoding of each (double-byte) sequence, one a line."""
    out = subprocess.run(["uconv", "--from-callback", "substitute", "-f", converter, "-t",
                          "UTF-32BE"],
                         input=b"\n".join(seqs) + b"\n", capture_output=True, check=True).stdout
    cps = [int.from_bytes(out[i:i + 4], "big") for i in range(0, len(out), 4)]
    lines, cur = [], []
    for c in cps:
        if c == 0x0A:
            lines.append(cur)
            cur = []
        else:
            cur.append(c)
    if len(lines) != len(seqs):
        sys.exit(f"uconv {converter}: not one line per sequence")
    return {b: l for b, l in zip(seqs, lines) if len(b) == 1 or l not in ([0x1A], [0xFFFD])}


def big5(patches):
    files = {}
    ascii_ = {bytes([b]): [b] for b in range(0x80)}
    eten = perl_decode("big5-eten", big5_sequences(range(0xA1, 0xFF)))
    cp950 = uconv_decode("windows-950", big5_sequences(range(0x81, 0xFF)))
    hkscs = iconv_all("BIG5-HKSCS", big5_sequences(range(0x87, 0xFF)))
    cp951 = dict(cp950)
    cp951.update(hkscs)
    icu = lambda cps: uconv_encode("windows-950", cps)
    glibc = Iconv("UTF-32BE", "BIG5-HKSCS")
    hk = lambda cps: glibc(b"".join(c.to_bytes(4, "big") for c in cps))
    for name, table, source, writers in (
            ("BIG5", eten, "Perl Encode's big5-eten", ()),
            ("CP950", cp950, "ICU's windows-950 converter", (icu,)),
            ("BIG5-HKSCS", hkscs, "glibc iconv BIG5-HKSCS", ()),
            ("CP951", cp951, "ICU's windows-950 converter with glibc's BIG5-HKSCS over it",
             (icu, hk))):
        table.update(ascii_)
        apply_patches("big5", name, table, patches)
        flags = {k: "d" for k, v in table.items() if len(v) > 1}  # sequences decode only
        files[f"big5/{name}.txt"] = render(f"{name}: {source}, patched as patches.txt says",
                                           table, flags, rank=written_first(table, writers))
    return files


def uconv_encode(converter, cps):
    """The bytes ICU writes for the code points, or None."""
    r = subprocess.run(["uconv", "--to-callback", "stop", "-f", "UTF-32BE", "-t", converter],
                       input=b"".join(c.to_bytes(4, "big") for c in cps), capture_output=True)
    return r.stdout if r.returncode == 0 and r.stdout else None


def written_first(table, writers):
    """A rank that puts first, of several codes of a character, the one the first of the
    sources' encoders (writers) writes that the table decodes to the character."""
    count = {}
    for v in table.values():
        count[tuple(v)] = count.get(tuple(v), 0) + 1
    chosen = {}
    for cps in (c for c, n in count.items() if n > 1):
        for w in writers:
            out = w(list(cps))
            if out and table.get(out) == list(cps):
                chosen[cps] = out
                break
    return lambda k: (chosen.get(tuple(table[k]), k) != k, len(k), k)


def assigned_in_2_1():
    """Code points Unicode 2.1 assigned (Perl's unicore inversion list)."""
    with open("/usr/share/perl/5.36/unicore/lib/In/2_1.pl", encoding="ascii") as f:
        text = f.read().split("<<'END';\n", 1)[1].split("\nEND", 1)[0].split("\n")
    bounds = [int(x) for x in text[1:] if x.strip()]
    out = set()
    for i in range(0, len(bounds), 2):
        out.update(range(bounds[i], bounds[i + 1] if i + 1 < len(bounds) else 0x110000))
    return out


def hfs_decomposition(c, old, ucd):
    """The decomposition of c: Unicode 3.2's canonical one applied fully, for characters of
    Unicode 2.1 outside the excluded ranges, the Greek tonos as U+030D, U+0345 before the
    other Greek marks; None when c keeps its form."""
    if (0x2000 <= c <= 0x2FFF or 0xF900 <= c <= 0xFAFF or 0x2F800 <= c <= 0x2FAFF
            or 0xAC00 <= c <= 0xD7A3 or c not in old):
        return None
    d = [ord(x) for x in ucd.normalize("NFD", chr(c))]
    if d == [c] or any(x not in old for x in d):
        return None
    if 0x370 <= c <= 0x3FF:
        d = [0x30D if x == 0x301 else x for x in d]
    if 0x345 in d[1:]:
        d = [d[0], 0x345] + [x for x in d[1:] if x != 0x345]
    return d


def utf8_mac(patches):
    old, ucd = assigned_in_2_1(), unicodedata.ucd_3_2_0
    decomp = {}
    for c in range(0x110000):
        d = hfs_decomposition(c, old, ucd)
        if d:
            decomp[c] = d
    for n, bytes_, target in patches.get(("utf8_mac", "DECOMPOSE"), []):
        c = int(bytes_, 16)
        if target == "undef":
            if c not in decomp:
                sys.exit(f"patches.txt:{n}: U+{bytes_} has no decomposition already")
            del decomp[c]
    files = {}
    enc = lambda d: "".join(chr(x) for x in d).encode()
    files["utf8_mac/DECOMPOSE.txt"] = render(
        "UTF-8 -> UTF8-MAC: decomposed bytes and the character (Unicode 3.2 canonical"
        " decompositions of Unicode 2.1 characters, patched as patches.txt says)",
        {enc(d): [c] for c, d in decomp.items()}, {})
    for k, name in ((2, "PAIRS"), (3, "TRIPLES")):
        table = {}
        for c, d in sorted(decomp.items()):
            if len(d) == k and c <= 0xFFFF:
                # of several characters with one decomposition, the one NFC gives composes
                key = enc(d)
                if key not in table or unicodedata.normalize("NFC", chr(c)) == chr(c):
                    table[key] = [c]
        files[f"utf8_mac/{name}.txt"] = render(
            f"UTF8-MAC -> UTF-8: the {k}-character decompositions to compose", table, {})
    return files


EMOJI_SOURCES = "/usr/share/unicode/EmojiSources.txt"

# Each carrier's emoji in Shift_JIS as linear runs to its private-use code points: (first code,
# first code point, count), counting Shift_JIS codes without trail 0x7F. DoCoMo's are the
# user-defined area's own layout; SoftBank's six groups end where EmojiSources.txt's last
# code of the group lies (the last group at U+E53E, the top of SoftBank's range); KDDI's runs
# are those its EmojiSources.txt codes fall into.
CARRIER_RUNS = {
    "DOCOMO": [(0xF89F, 0xE63E, 94), (0xF940, 0xE69C, 188)],
    "KDDI": [(0xF340, 0xE5CD, 19), (0xF353, 0xEA80, 123), (0xF3CF, 0xEB0E, 123),
             (0xF640, 0xE468, 333), (0xF7D3, 0xEAFC, 18), (0xF7E5, 0xE5B5, 24)],
    "SOFTBANK": [(0xF941, 0xE001, 90), (0xF741, 0xE101, 90), (0xF7A1, 0xE201, 83),
                 (0xF9A1, 0xE301, 77), (0xFB41, 0xE401, 76), (0xFBA1, 0xE501, 62)],
}
CARRIERS = ("DOCOMO", "KDDI", "SOFTBANK")


def carrier_codes(carrier):
    """{Shift_JIS code (bytes): private-use code point} of a carrier's emoji."""
    out = {}
    for first, cp, count in CARRIER_RUNS[carrier]:
        code = first
        for i in range(count):
            while not (0x40 <= code & 0xFF <= 0xFC) or code & 0xFF == 0x7F:
                code += 1
            out[code.to_bytes(2, "big")] = cp + i
            code += 1
    return out


def emoji_sources():
    """EmojiSources.txt rows: (code points, {carrier: Shift_JIS code or None})."""
    rows = []
    with open(EMOJI_SOURCES, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split(";")
            rows.append(([int(c, 16) for c in fields[0].split()],
                         {c: bytes.fromhex(v) if v else None
                          for c, v in zip(CARRIERS, fields[1:4])}))
    return rows


def carriers(patches):
    """The carriers' Shift_JIS forms (Windows-31J with the carrier's emoji; a user-defined code
    whose code point is one of the emoji's loses it) and their UTF-8 forms' emoji against
    Unicode and each other, from EmojiSources.txt."""
    files = {}
    cp932 = sjis_table("WINDOWS-31J", "cp932", patches)
    rows = emoji_sources()
    codes = {c: carrier_codes(c) for c in CARRIERS}
    for cps, row in rows:
        for c in CARRIERS:
            if row[c] and row[c] not in codes[c]:
                sys.exit(f"{EMOJI_SOURCES}: {c} {row[c].hex()} lies outside the carrier's runs")
    for plugin, c in (("pictab_b", "DOCOMO"), ("pictab_c", "KDDI"), ("pictab_d", "SOFTBANK")):
        emoji = set(codes[c].values())
        table = {k: v for k, v in cp932.items() if k in codes[c] or v[0] not in emoji}
        table.update({k: [v] for k, v in codes[c].items()})
        files[f"{plugin}/SJIS-{c}.txt"] = render(
            f"SJIS-{c}: Python's cp932 codec with the carrier's emoji by rule (see "
            "tool/transcode/gen_trans_data.py), patched as patches.txt says", table, {}, rank=cp932_rank)
    enc = lambda cp: chr(cp).encode().hex().upper()
    cpl = lambda cps: "+".join(f"{x:04X}" for x in cps)
    for c in CARRIERS:
        lines = [f"# UTF8-{c}: the carrier's emoji and the Unicode characters of"
                 " EmojiSources.txt; '-': no emoji of the carrier stands for them"]
        for cps, row in sorted(rows, key=lambda r: r[0]):
            if row[c]:
                lines.append(f"{enc(codes[c][row[c]])} {cpl(cps)}" + (" d" if len(cps) > 1 else ""))
            elif len(cps) == 1:
                lines.append(f"- {cpl(cps)}")
        files[f"emoji/{c}.txt"] = "\n".join(lines) + "\n"
    for a, b in (("DOCOMO", "KDDI"), ("DOCOMO", "SOFTBANK"), ("KDDI", "SOFTBANK")):
        lines = [f"# UTF8-{a} and UTF8-{b}: the emoji of one row of EmojiSources.txt"]
        pairs = sorted((codes[a][row[a]], codes[b][row[b]]) for _, row in rows if row[a] and row[b])
        lines += [f"{enc(x)} {y:04X}" for x, y in pairs]
        files[f"emoji/{a}-{b}.txt"] = "\n".join(lines) + "\n"
    return files


def stateless_kddi(patches):
    """stateless-ISO-2022-JP-KDDI: JIS X 0208 as EUC-JP's two-byte codes behind the lead 0x92
    (0x90, the 1978 set, decodes the same); the single bytes but ESC, SO and SI."""
    euc = decode_all("euc_jp", euc_sequences(False))
    apply_patches("kanatab_a", "EUC-JP", euc, patches)
    table = {}
    for k, v in euc.items():
        if len(k) == 1 and k[0] not in (0x0E, 0x0F, 0x1B):
            table[k] = v
        elif len(k) == 2 and k[0] != 0x8E:
            table[b"\x92" + k] = v
            table[b"\x90" + k] = v
    return {"pictab_a/STATELESS-ISO-2022-JP-KDDI.txt": render(
        "stateless-ISO-2022-JP-KDDI: JIS X 0208 from Python's euc_jp codec, patched as"
        " patches.txt says for EUC-JP", table, {}, rank=lambda k: (k[:1] == b"\x90", len(k), k))}


def main():
    patches = read_patches()
    files = octetwise(patches)
    files.update(chinese_korean(patches))
    files.update(kanatab_a(patches))
    files.update(kanatab_b(patches))
    files.update(gb18030(patches))
    files.update(big5(patches))
    files.update(utf8_mac(patches))
    files.update(carriers(patches))
    files.update(stateless_kddi(patches))
    stale = []
    for rel, text in files.items():
        path = os.path.join(DATA, rel)
        old = open(path, encoding="ascii").read() if os.path.exists(path) else None
        if old == text:
            continue
        if CHECK:
            stale.append(rel)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="ascii") as f:
            f.write(text)
    if stale:
        sys.exit("not what the sources give: " + ", ".join(stale))


if __name__ == "__main__":
    main()
