"""Tables through Python's codecs and glibc's iconv. stdin: a line of candidate code points, a
line of byte sequences (hex), then "TABLE CODEC ICONV" lines (CODEC or ICONV '-' where that
oracle lacks the table). Prints, per table and oracle, "ORACLE decode TABLE BYTES CPS" for every
sequence and "ORACLE encode TABLE CP BYTES" for every candidate; '-' where the oracle has no
mapping."""
import ctypes
import sys

libc = ctypes.CDLL("libc.so.6")
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_char_p),
                                           ctypes.POINTER(ctypes.c_size_t)] * 2


def iconv(name_from, name_to):
    cd = libc.iconv_open(name_to.encode(), name_from.encode())
    if cd in (None, ctypes.c_void_p(-1).value):
        return None

    def conv(data):
        inbuf, inleft = ctypes.c_char_p(data), ctypes.c_size_t(len(data))
        raw = ctypes.create_string_buffer(64)
        outbuf, outleft = ctypes.c_char_p(ctypes.addressof(raw)), ctypes.c_size_t(64)
        libc.iconv(ctypes.c_void_p(cd), None, None, None, None)
        r = libc.iconv(ctypes.c_void_p(cd), ctypes.byref(inbuf), ctypes.byref(inleft),
                       ctypes.byref(outbuf), ctypes.byref(outleft))
        if r == ctypes.c_size_t(-1).value or inleft.value:
            return None
        # a stateful converter may hold a character until flushed
        libc.iconv(ctypes.c_void_p(cd), None, None, ctypes.byref(outbuf), ctypes.byref(outleft))
        return raw.raw[:64 - outleft.value]
    return conv


lines = sys.stdin.read().split("\n")
cands = [int(c, 16) for c in lines[0].split()]
seqs = [bytes.fromhex(b) for b in lines[1].split()]
out = []
for line in lines[2:]:
    if not line.strip():
        continue
    page, codec, glibc = line.split()
    oracles = []
    if codec != "-":
        def pdec(b, codec=codec):
            try:
                return "+".join(f"{ord(c):04X}" for c in b.decode(codec))
            except UnicodeDecodeError:
                return "-"

        def penc(c, codec=codec):
            try:
                return chr(c).encode(codec).hex().upper()
            except UnicodeEncodeError:
                return "-"
        oracles.append(("python", pdec, penc))
    if glibc != "-":
        d, e = iconv(glibc, "UTF-32BE"), iconv("UTF-32BE", glibc)
        if d and e:
            def idec(b, d=d):
                r = d(b)
                return "+".join(f"{int.from_bytes(r[i:i + 4], 'big'):04X}"
                                for i in range(0, len(r), 4)) if r else "-"

            def ienc(c, e=e):
                r = e(c.to_bytes(4, "big"))
                return r.hex().upper() if r else "-"
            oracles.append(("glibc", idec, ienc))
    for name, dec, enc in oracles:
        for b in seqs:
            out.append(f"{name} decode {page} {b.hex().upper()} {dec(b)}")
        for c in cands:
            out.append(f"{name} encode {page} {c:04X} {enc(c)}")
print("\n".join(out))
