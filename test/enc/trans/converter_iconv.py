"""Converts texts with glibc's iconv (through ctypes), one job a line on stdin:

    FROM TO CHANGE HEX

CHANGE is '-' (none) or universal, crlf, cr (newlines replaced) or nfkc (the text normalised,
lone sound marks kept spacing): the text then goes FROM -> UTF-8, is changed, and goes
UTF-8 -> TO. HEX '-' is the empty text. Prints one line per job:

    ok OUT            the whole output, the state flushed at the end
    EILSEQ AT OUT     iconv refused the input at byte AT; OUT is what it wrote before
    EINVAL AT OUT     the input ends inside a character that starts at byte AT

OUT is hex, '-' when empty. Each job gets a converter of its own (marks are written once)."""
import ctypes
import errno
import sys
import unicodedata

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv_close.argtypes = [ctypes.c_void_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_char_p),
                                           ctypes.POINTER(ctypes.c_size_t)] * 2
FAILED = ctypes.c_size_t(-1).value


def convert(src, dst, data):
    cd = libc.iconv_open(dst.encode(), src.encode())
    if cd in (None, ctypes.c_void_p(-1).value):
        sys.exit(f"iconv_open {src} -> {dst} failed")
    try:
        size = 8 * len(data) + 64
        outraw = ctypes.create_string_buffer(size)
        outbuf = ctypes.c_char_p(ctypes.addressof(outraw))
        outleft = ctypes.c_size_t(size)
        inraw = ctypes.create_string_buffer(data, len(data))
        inbuf = ctypes.c_char_p(ctypes.addressof(inraw))
        inleft = ctypes.c_size_t(len(data))
        r = libc.iconv(cd, ctypes.byref(inbuf), ctypes.byref(inleft),
                       ctypes.byref(outbuf), ctypes.byref(outleft))
        if r == FAILED:
            err = ctypes.get_errno()
            name = {errno.EILSEQ: "EILSEQ", errno.EINVAL: "EINVAL"}.get(err, f"errno{err}")
            return name, len(data) - inleft.value, outraw.raw[:size - outleft.value]
        libc.iconv(cd, None, None, ctypes.byref(outbuf), ctypes.byref(outleft))
        return "ok", None, outraw.raw[:size - outleft.value]
    finally:
        libc.iconv_close(cd)


CHANGES = {"universal": lambda s: s.replace("\r\n", "\n").replace("\r", "\n"),
           "crlf": lambda s: s.replace("\n", "\r\n"),
           "cr": lambda s: s.replace("\n", "\r"),
           # a sound mark left alone stays a spacing one (NFKC makes it combining)
           "nfkc": lambda s: unicodedata.normalize("NFKC", s).replace("\u3099", "\u309b")
                                                            .replace("\u309a", "\u309c")}

out = []
for line in sys.stdin.read().splitlines():
    src, dst, change, hexdata = line.split()
    data = b"" if hexdata == "-" else bytes.fromhex(hexdata)
    if change == "-":
        status, at, result = convert(src, dst, data)
    else:
        status, at, text = convert(src, "UTF-8", data)
        if status == "ok":
            text = CHANGES[change](text.decode("utf-8")).encode("utf-8")
            status, at, result = convert("UTF-8", dst, text)
        else:
            result = b""
    hexout = result.hex().upper() or "-"
    out.append(f"ok {hexout}" if status == "ok" else f"{status} {at} {hexout}")
print("\n".join(out))
