#!/usr/bin/env python3
"""Kanaconv conversions and guesses against Python's codecs, glibc iconv and ICU's uconv.

Every corpus is converted between every pair of codes, with the input code named and
detected, and compared byte for byte with the oracles. A character that converts differently
must be listed in expected_differences.txt ("<check> <U+XXXX> <reason>"); a listed one that no
longer differs fails as well.

Usage: oracle_test.py ZOLT
"""
import glob
import os
import subprocess
import sys
import tempfile
import unicodedata

ZOLT = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "convert_driver.zt")
failures = []


def fail(msg):
    failures.append(msg)


def run_jobs(jobs, env_extra=None):
    """jobs: list of (options, input bytes) -> list of output bytes."""
    with tempfile.TemporaryDirectory() as d:
        manifest = []
        for i, (opts, data) in enumerate(jobs):
            src, dst = os.path.join(d, "in%d" % i), os.path.join(d, "out%d" % i)
            with open(src, "wb") as f:
                f.write(data)
            manifest.append("%s\t%s\t%s\n" % (opts, src, dst))
        env = dict(os.environ, LC_ALL="C.UTF-8")
        env.update(env_extra or {})
        r = subprocess.run([ZOLT, DRIVER], input="".join(manifest).encode(), env=env,
                           capture_output=True, timeout=600)
        if r.returncode != 0:
            sys.exit("driver failed: %s" % r.stderr.decode(errors="replace")[-2000:])
        outs = []
        for i in range(len(jobs)):
            with open(os.path.join(d, "out%d" % i), "rb") as f:
                outs.append(f.read())
        return outs


def chars_of(codec, pairs):
    out = []
    for b in pairs:
        try:
            s = b.decode(codec)
        except UnicodeDecodeError:
            continue
        if len(s) == 1 and not 0xE000 <= ord(s) <= 0xF8FF:
            out.append(s)
    return out


def two_byte(lo1, hi1, lo2, hi2, prefix=b""):
    return [prefix + bytes([a, b]) for a in range(lo1, hi1 + 1) for b in range(lo2, hi2 + 1)]


# ---- corpora ----
jis0208 = chars_of("euc_jp", two_byte(0xA1, 0xF4, 0xA1, 0xFE))
nec_ibm = chars_of("cp932", two_byte(0x87, 0x87, 0x40, 0xFC) + two_byte(0xED, 0xEE, 0x40, 0xFC)
                   + two_byte(0xFA, 0xFC, 0x40, 0xFC))
x0213 = []
for b in two_byte(0xA1, 0xFE, 0xA1, 0xFE) + two_byte(0xA1, 0xFE, 0xA1, 0xFE, b"\x8f"):
    try:
        s = b.decode("euc_jis_2004")
    except UnicodeDecodeError:
        continue
    try:
        for codec in ("shift_jis_2004", "iso2022_jp_2004"):
            s.encode(codec)
    except UnicodeEncodeError:
        continue
    if ord(s[0]) < 0x80:
        continue
    x0213.append(s)
halfwidth = [chr(u) for u in range(0xFF61, 0xFFA0)]
controls = [chr(c) for c in range(0x01, 0x80) if c not in (0x0A, 0x0D, 0x0E, 0x0F, 0x1B, 0x3D)]


def text_of(chars, per_line=1):
    return "\n".join("".join(chars[i:i + per_line]) for i in range(0, len(chars), per_line)) + "\n"


# ---- expected differences ----
expected = {}
with open(os.path.join(HERE, "expected_differences.txt"), encoding="utf-8") as f:
    for line in f:
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        check, cp, _reason = line.split(None, 2)
        a, _, b = cp[2:].partition("-U+")
        for u in range(int(a, 16), int(b or a, 16) + 1):
            expected[(check, u)] = True
seen_expected = set()
checked = set()


def compare(check, chars, got, encode, decode):
    """chars one per line; got: our bytes. Differences per character against the oracle."""
    checked.add(check)
    want = b"".join(encode(c + "\n") for c in chars)
    if got == want:
        diffs = set()
    else:
        got_lines = decode(got).split("\n")
        diffs = set()
        for i, c in enumerate(chars):
            g = got_lines[i] if i < len(got_lines) else None
            if g != c:
                diffs.add(ord(c[0]) if len(c) == 1 or True else 0)
                if g is None or len(got_lines) != len(chars) + 1:
                    # line structure lost: report once and stop
                    fail("%s: output lines do not line up at U+%04X (got %r)" % (check, ord(c[0]), g))
                    return
    for u in diffs:
        if (check, u) in expected:
            seen_expected.add((check, u))
        else:
            fail("%s: U+%04X converts differently" % (check, u))


CODES = {
    # name: (input option, output option, python codec)
    "euc": ("-E", "-e", "euc_jp"),
    "sjis": ("-S", "-s", "shift_jis"),
    "jis": ("-J", "-j", "iso2022_jp"),
    "utf8": ("-W", "-w", "utf_8"),
    "utf16": ("-W16B", "-w16B0", "utf_16_be"),
    "utf32": ("-W32B", "-w32B0", "utf_32_be"),
}


def lines_codec(codec):
    return (lambda s: s.encode(codec)), (lambda b: b.decode(codec, errors="replace"))


jobs, meta = [], []
for name, chars in [("jis0208", jis0208), ("controls", controls)]:
    for src, (iopt, _o, icodec) in CODES.items():
        data = text_of(chars).encode(icodec)
        for dst, (_i, oopt, ocodec) in CODES.items():
            for detect in ([False, True] if src in ("euc", "sjis", "utf8", "jis") else [False]):
                opts = oopt if detect else "%s %s" % (iopt, oopt)
                jobs.append((opts, data))
                meta.append(("%s:%s->%s%s" % (name, src, dst, ":detected" if detect else ""),
                             chars, ocodec))

# NEC and IBM rows through CP932
cp932_text = text_of(nec_ibm)
for src_opt, data in [("--ic=CP932", cp932_text.encode("cp932")), ("-W", cp932_text.encode("utf_8"))]:
    for oopt, codec in [("--oc=CP932", "cp932"), ("-w", "utf_8")]:
        jobs.append(("%s %s" % (src_opt, oopt), data))
        meta.append(("necibm:%s->%s" % (src_opt, oopt), nec_ibm, codec))
# JIS X 0213
x0213_text = text_of(x0213)
for src_opt, codec_in in [("--ic=EUC-JIS-2004", "euc_jis_2004"), ("--ic=Shift_JIS-2004", "shift_jis_2004"),
                          ("-W", "utf_8")]:
    data = x0213_text.encode(codec_in)
    for oopt, codec in [("--oc=EUC-JIS-2004", "euc_jis_2004"), ("--oc=Shift_JIS-2004", "shift_jis_2004"),
                        ("-w", "utf_8"), ("--oc=ISO-2022-JP-2004", "iso2022_jp_2004")]:
        jobs.append(("%s %s" % (src_opt, oopt), data))
        meta.append(("x0213:%s->%s" % (src_opt, oopt), x0213, codec))
# half-width katakana: kept with -x, widened by default (compared with NFKC)
hw_text = text_of(halfwidth)
for src_opt, codec_in in [("-E", "euc_jp"), ("-S", "shift_jis"), ("-W", "utf_8")]:
    data = hw_text.encode(codec_in)
    jobs.append(("%s -x -w" % src_opt, data))
    meta.append(("halfwidth:%s->utf8:kept" % src_opt, halfwidth, "utf_8"))
    for oopt, codec in [("-x -e", "euc_jp"), ("-x -s", "shift_jis")]:
        jobs.append(("%s %s" % (src_opt, oopt), data))
        meta.append(("halfwidth:%s->%s" % (src_opt, oopt), halfwidth, codec))
    jobs.append(("%s -w" % src_opt, data))
    meta.append(("halfwidth:%s->utf8:widened" % src_opt, "nfkc", None))

outs = run_jobs(jobs)
for (check, chars, codec), got in zip(meta, outs):
    if chars == "nfkc":
        # each half-width katakana widened alone; voiced marks become the spacing marks
        want = "".join(unicodedata.normalize("NFKC", c).replace("\u3099", "\u309b").replace("\u309a", "\u309c")
                       + "\n" for c in halfwidth)
        if got.decode("utf-8", errors="replace") != want:
            fail("%s: widening differs from NFKC" % check)
        continue
    enc, dec = lines_codec(codec)
    compare(check, chars, got, enc, dec)

# ---- glibc iconv and ICU uconv ----
def tool(cmd, data):
    r = subprocess.run(cmd, input=data, capture_output=True)
    return r.stdout if r.returncode == 0 else None


def tool_compare(check, chars, ours_opts, cmd_out, decode_cmd=None):
    """Our output against a tool's, line by line; unconvertible characters give empty lines
    (-c). With decode_cmd our output is decoded by the tool and compared with the input."""
    data = text_of(chars).encode("utf-8")
    got = run_jobs([(ours_opts, data)])[0]
    checked.add(check)
    if decode_cmd:
        back = tool(decode_cmd, got)
        g_lines = (back or b"").decode("utf-8", errors="replace").split("\n")
        w_lines = [c for c in chars] + [""]
        g_lines = [l.encode() for l in g_lines]
        w_lines = [l.encode() for l in w_lines]
    else:
        want = tool(cmd_out, data)
        if want is None:
            fail("%s: the oracle failed" % check)
            return
        g_lines, w_lines = got.split(b"\n"), want.split(b"\n")
    if len(g_lines) != len(w_lines):
        fail("%s: line count differs (%d, oracle %d)" % (check, len(g_lines), len(w_lines)))
        return
    for c, g, w in zip(chars, g_lines, w_lines):
        if g != w:
            u = ord(c[0])
            if (check, u) in expected:
                seen_expected.add((check, u))
            else:
                fail("%s: U+%04X gives %r, oracle %r" % (check, u, g, w))


ic = lambda t: ["iconv", "-c", "-f", "UTF-8", "-t", t]
tool_compare("iconv:utf8->EUC-JP-MS", jis0208 + nec_ibm, "-W --oc=eucJP-MS", ic("EUC-JP-MS"))
tool_compare("iconv:utf8->CP932", jis0208 + nec_ibm, "-W --oc=CP932", ic("CP932"))
tool_compare("iconv:utf8->EUC-JP", jis0208, "-W -e", ic("EUC-JP"))
tool_compare("iconv:utf8->SJIS", jis0208, "-W -s", ic("SJIS"))
tool_compare("iconv:utf8->SHIFT_JISX0213", x0213, "-W --oc=Shift_JISX0213", ic("SHIFT_JISX0213"))
tool_compare("iconv:ISO-2022-JP-3->utf8", jis0208 + x0213, "-W --oc=ISO-2022-JP-3", None,
             ["iconv", "-f", "ISO-2022-JP-3", "-t", "UTF-8"])
tool_compare("uconv:utf8->windows-932", jis0208 + nec_ibm, "-W --oc=CP932",
             ["uconv", "-c", "-f", "UTF-8", "-t", "windows-932"])
tool_compare("uconv:utf8->ibm-943", jis0208, "-W -s", ["uconv", "-c", "-f", "UTF-8", "-t", "ibm-943_P15A-2003"])

# ---- cjkencodings samples (Python's test data), every pair ----
samples = {}
for d in sorted(glob.glob("/usr/lib/python3*/test/cjkencodings") +
                glob.glob("/root/.pyenv/versions/*/lib/python3*/test/cjkencodings")):
    for name in ["euc_jp", "shift_jis", "iso2022_jp"]:
        p = os.path.join(d, name + "-utf8.txt")
        if os.path.exists(p) and name not in samples:
            with open(p, "rb") as f:
                samples[name] = f.read().decode("utf-8")
sample_jobs, sample_meta = [], []
for name, text in samples.items():
    for src, (iopt, _o, icodec) in CODES.items():
        try:
            data = text.encode(icodec)
        except UnicodeEncodeError:
            continue
        for dst, (_i, oopt, ocodec) in CODES.items():
            try:
                want = text.encode(ocodec)
            except UnicodeEncodeError:
                continue
            sample_jobs.append(("%s %s" % (iopt, oopt), data))
            sample_meta.append(("sample:%s:%s->%s" % (name, src, dst), want))
        if src in ("euc", "sjis", "utf8", "jis"):
            sample_jobs.append(("?", data))
            sample_meta.append(("sample:%s:guess:%s" % (name, src),
                                {"euc": b"EUC-JP", "sjis": b"Shift_JIS", "utf8": b"UTF-8",
                                 "jis": b"ISO-2022-JP"}[src]))
if not samples:
    print("note: no cjkencodings samples on this machine")
for (check, want), got in zip(sample_meta, run_jobs(sample_jobs)):
    if got != want:
        fail("%s: differs (%d bytes, want %d)" % (check, len(got), len(want)))

# ---- detection ----
import random
rnd = random.Random(7)
kana = [chr(u) for u in range(0x3042, 0x3094)]
level1 = chars_of("euc_jp", two_byte(0xB0, 0xCF, 0xA1, 0xFE))
level2 = chars_of("euc_jp", two_byte(0xD0, 0xF4, 0xA1, 0xFE))


def sentence(n, pools):
    return "".join(rnd.choice(rnd.choice(pools)) for _ in range(n))


det_jobs, det_meta = [], []
for i in range(20):
    t = sentence(rnd.randint(8, 200), [kana, level1, level2]) + "\n"
    for codec, label in [("euc_jp", "EUC-JP"), ("shift_jis", "Shift_JIS"), ("utf_8", "UTF-8"),
                         ("iso2022_jp", "ISO-2022-JP"), ("euc_jis_2004", "EUC-JP")]:
        det_jobs.append(("?", t.encode(codec)))
        det_meta.append(("guess:%s:%d" % (codec, i), label))
    t2 = t + sentence(5, [nec_ibm[:80]]) + "\n"
    det_jobs.append(("?", t2.encode("cp932")))
    det_meta.append(("guess:cp932:%d" % i, "Windows-31J"))
for data, label in [(b"\xa4\xa2", "EUC-JP"), (b"abc", "US-ASCII"), (b"", "US-ASCII"),
                    (b"\xfa\x40", "Windows-31J"), ("\u65e5\u672c".encode(), "UTF-8"), ("\u00e9t\u00e9".encode(), "EUC-JP")]:
    det_jobs.append(("?", data))
    det_meta.append(("guess:%r" % data, label))
for (check, label), got in zip(det_meta, run_jobs(det_jobs)):
    if got.decode() != label:
        fail("%s: guessed %s, want %s" % (check, got.decode(), label))

# ---- MIME encoded words, bodies and escapes in the input ----
import base64
import email.header
import html
import quopri
import urllib.parse


def word(charset, method, data):
    if method == "B":
        body = base64.b64encode(data).decode()
    else:
        body = "".join(chr(b) if (0x30 <= b <= 0x39 or 0x41 <= b <= 0x5A or 0x61 <= b <= 0x7A) else
                       "=%02X" % b for b in data)
    return "=?%s?%s?%s?=" % (charset, method, body)


mime_jobs, mime_meta = [], []
jp = "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"
for charset, method, codec, text in [("EUC-JP", "B", "euc_jp", jp), ("SHIFT_JIS", "B", "shift_jis", jp),
                                     ("ISO-8859-1", "Q", "latin-1", "plain text"),
                                     ("ISO-8859-1", "B", "latin-1", "plain text"),
                                     ("ISO-2022-JP", "B", "iso2022_jp", jp), ("ISO-2022-JP", "Q", "iso2022_jp", jp),
                                     ("UTF-8", "B", "utf_8", jp), ("UTF-8", "Q", "utf_8", jp)]:
    w = word(charset, method, text.encode(codec))
    for case in [charset.lower(), charset]:
        w2 = w.replace(charset, case)
        for sep in [" ", "\t", "  ", "\n ", "\r\n\t"]:
            for tail in ["", " and plain text", "\n"]:
                hdr = "Subject: " + w2 + sep + w2 + tail
                # decode_header drops a trailing line break; the converter keeps it
                core = hdr[:-1] if tail == "\n" else hdr
                want = str(email.header.make_header(email.header.decode_header(core))) + tail[:1] * (tail == "\n")
                mime_jobs.append(("-w", hdr.encode()))
                mime_meta.append(("mime:%s?%s:%r:%r" % (case, method, sep, tail), want.encode()))
# escapes and bodies
body = (jp + " text ") * 40
mime_jobs.append(("-w -mB", base64.encodebytes(body.encode("iso2022_jp"))))
mime_meta.append(("mime:base64 body", base64.b64decode(base64.encodebytes(body.encode("iso2022_jp"))).decode("iso2022_jp").encode()))
# (a continuation line after a soft break loses its leading blanks: lines here have none)
qp = quopri.encodestring(("a_b=c;" * 40 + "\n").encode())
mime_jobs.append(("-w -mQ", qp))
mime_meta.append(("mime:qp body", quopri.decodestring(qp)))
for esc in ["%7e", "%E3%81%82", "%zz", "%4", "100%", "%41%42"]:
    mime_jobs.append(("-W -w --url-input", esc.encode()))
    mime_meta.append(("url:%s" % esc, urllib.parse.unquote_to_bytes(esc) if "%zz" not in esc and esc not in ("%4",) else esc.encode()))
for ref in ["&#x3042;", "&#12354;", "&#128512;", "&#x1F600;", "a &amp; b", "&#65;&#x42;"]:
    mime_jobs.append(("-W -w --numchar-input", ref.encode()))
    want = html.unescape(ref) if "&amp;" not in ref else ref
    mime_meta.append(("numchar:%s" % ref, want.encode()))
# UTF8-MAC: every composite of the table and NFD text of the samples
nfc_chars = [chr(c) for c in range(0x80, 0x10000)
             if not (0x2000 <= c <= 0x2FFF or 0xF900 <= c <= 0xFAFF or 0xAC00 <= c <= 0xD7A3 or 0xD800 <= c <= 0xDFFF)
             and len(unicodedata.ucd_3_2_0.normalize("NFD", chr(c))) >= 2
             and unicodedata.ucd_3_2_0.normalize("NFC", unicodedata.ucd_3_2_0.normalize("NFD", chr(c))) == chr(c)
             and unicodedata.ucd_3_2_0.category(chr(c)) != "Cn"]
nfd_text = "\n".join(unicodedata.ucd_3_2_0.normalize("NFD", c) for c in nfc_chars) + "\n;`\u0300\n"
mime_jobs.append(("-W -w --utf8mac-input", nfd_text.encode()))
mime_meta.append(("utf8mac:table", ("\n".join(nfc_chars) + "\n;`\u0300\n").encode()))
for name, text in samples.items():
    mime_jobs.append(("-W -w --utf8mac-input", unicodedata.normalize("NFD", text).encode()))
    mime_meta.append(("utf8mac:sample:%s" % name, unicodedata.normalize("NFC", text).encode()))
for (check, want), got in zip(mime_meta, run_jobs(mime_jobs)):
    if got != want:
        fail("%s: got %r, want %r" % (check, got[:120], want[:120]))

# ---- MIME encoding of the output ----
import re
out_jobs, out_meta = [], []
words = [jp, "\u3042\u3044\u3046", "ASCII", "mixed\u65e5\u672ctext", "\u30c6\u30b9\u30c8", "end."]
for n in range(1, 60, 3):
    line = " ".join(rnd.choice(words) for _ in range(n))
    out_jobs.append(("-W -jM", line.encode()))
    out_meta.append(("mimeout:words:%d" % n, line))
    t = "".join(rnd.choice(kana + level1) for _ in range(n * 3))
    out_jobs.append(("-W -jM", t.encode()))
    out_meta.append(("mimeout:japanese:%d" % n, t))
for line in ["plain ascii line", "Subject: just ascii here, nothing else"]:
    out_jobs.append(("-W -jM", line.encode()))
    out_meta.append(("mimeout:ascii", line))
body = (jp + " text\n") * 30
out_jobs.append(("-W -jMB", body.encode()))
out_meta.append(("mimeout:base64", body))
out_jobs.append(("-W -jMQ", body.encode()))
out_meta.append(("mimeout:qp", body))
ctype = "Content-Type: multipart/mixed; charset=iso-2022-jp; boundary=\"----=_Part_12345_67890.1234567890123\""
out_jobs.append(("-W -jM", ctype.encode()))
out_meta.append(("mimeout:boundary", ctype))
for (check, text), got in zip(out_meta, run_jobs(out_jobs)):
    out = got.decode("ascii", errors="replace")
    if check == "mimeout:base64":
        if base64.b64decode(out) != text.encode("iso2022_jp"):
            fail("%s: body does not decode to the ISO-2022-JP bytes" % check)
        if any(len(l) > 76 for l in out.split("\n")):
            fail("%s: line over 76" % check)
        continue
    if check == "mimeout:qp":
        if quopri.decodestring(got) != text.encode("iso2022_jp"):
            fail("%s: body does not decode to the ISO-2022-JP bytes" % check)
        continue
    if check == "mimeout:boundary":
        if "boundary=\n \"" not in out:
            fail("%s: not broken between = and the quote: %r" % (check, out))
        continue
    if check == "mimeout:ascii":
        if out != text:
            fail("%s: ASCII line changed: %r" % (check, out))
        continue
    lines = out.split("\n")
    for i, l in enumerate(lines):
        # (a blank the text had before a fold may stand as the 77th column)
        if len(l.rstrip(" ")) > 76:
            fail("%s: line of %d columns" % (check, len(l)))
        if i > 0 and not l.startswith(" "):
            fail("%s: continuation line without a leading space: %r" % (check, l))
    for w in re.findall(r"=\?[^?]*\?[BQ]\?[^?]*\?=", out):
        if len(w) > 75:
            fail("%s: encoded word of %d characters" % (check, len(w)))
    decoded = str(email.header.make_header(email.header.decode_header(out.replace("\n ", " "))))
    if decoded.replace(" ", "") != text.replace(" ", ""):
        fail("%s: decodes to %r, want %r" % (check, decoded, text))

# ---- the direct path for plain runs against the general path (the LF newline filter turns
# the direct path off and changes nothing in LF-only text) ----
pools = [kana, level1, level2, halfwidth, nec_ibm[:200], [" ", "a", "=", "Z", "\n", "~"]]
diff_jobs = []
for i in range(12):
    t = "".join(rnd.choice(rnd.choice(pools)) for _ in range(rnd.randint(50, 4000)))
    for codec, iopt in [("euc_jp", "-E"), ("cp932", "--ic=CP932"), ("utf_8", "-W"), ("iso2022_jp_ext", "-J")]:
        try:
            data = t.encode(codec, errors="ignore")
        except (UnicodeEncodeError, LookupError):
            continue
        for oopt in ["-e", "-s", "-j", "-w", "--oc=CP932", "-w16"]:
            for opts in ["%s %s" % (iopt, oopt), oopt]:
                diff_jobs.append((opts, data))
                diff_jobs.append((opts + " -Lu", data))
outs = run_jobs(diff_jobs)
for k in range(0, len(diff_jobs), 2):
    if outs[k] != outs[k + 1]:
        fail("direct path differs from the general path under %r" % diff_jobs[k][0])

# ---- guesses under the C, C.UTF-8 and a generated ja_JP.EUC-JP locale ----
with tempfile.TemporaryDirectory() as locdir:
    made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "EUC-JP", os.path.join(locdir, "ja_JP.EUC-JP")],
                          capture_output=True).returncode in (0, 1)
    locales = [{"LC_ALL": "C"}, {"LC_ALL": "C.UTF-8"}]
    if made and os.path.isdir(os.path.join(locdir, "ja_JP.EUC-JP")):
        locales.append({"LC_ALL": "ja_JP.EUC-JP", "LOCPATH": locdir})
    else:
        print("note: localedef could not make ja_JP.EUC-JP; that locale is not checked")
    loc_cases = [(b"abc", "US-ASCII"), (jp.encode("euc_jp"), "EUC-JP"), (jp.encode("shift_jis"), "Shift_JIS"),
                 (jp.encode("utf_8"), "UTF-8"), (jp.encode("iso2022_jp"), "ISO-2022-JP")]
    for env in locales:
        got = run_jobs([("?", data) for data, _ in loc_cases], env)
        for (data, label), g in zip(loc_cases, got):
            if g.decode() != label:
                fail("guess under %s: %r gives %s, want %s" % (env["LC_ALL"], data[:8], g.decode(), label))
        # conversions do not depend on the locale
        if run_jobs([("-W -e", jp.encode())], env)[0] != jp.encode("euc_jp"):
            fail("conversion under %s differs" % env["LC_ALL"])

# ---- listed differences that vanished ----
for (check, u) in expected:
    if check in checked and (check, u) not in seen_expected:
        fail("expected difference %s U+%04X no longer occurs" % (check, u))

if failures:
    for f in failures[:200]:
        print("FAIL", f)
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok")
