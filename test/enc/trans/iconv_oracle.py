"""Converts byte strings with glibc's iconv (through ctypes), one hex input per line on stdin:
prints the output in hex, or '-' when iconv refuses the input.

Usage: iconv_oracle.py FROM TO"""
import ctypes
import sys

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_char_p),
                                           ctypes.POINTER(ctypes.c_size_t)] * 2
cd = libc.iconv_open(sys.argv[2].encode(), sys.argv[1].encode())
if cd in (None, ctypes.c_void_p(-1).value):
    sys.exit("iconv_open failed")
out = []
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    inbuf = ctypes.c_char_p(data)
    inleft = ctypes.c_size_t(len(data))
    outraw = ctypes.create_string_buffer(64)
    outbuf = ctypes.c_char_p(ctypes.addressof(outraw))
    outleft = ctypes.c_size_t(64)
    libc.iconv(ctypes.c_void_p(cd), None, None, None, None)
    r = libc.iconv(ctypes.c_void_p(cd), ctypes.byref(inbuf), ctypes.byref(inleft),
                   ctypes.byref(outbuf), ctypes.byref(outleft))
    # a stateful converter may hold a character until flushed
    libc.iconv(ctypes.c_void_p(cd), None, None, ctypes.byref(outbuf), ctypes.byref(outleft))
    if r == ctypes.c_size_t(-1).value or inleft.value:
        out.append("-")
    else:
        out.append(outraw.raw[:64 - outleft.value].hex().upper())
print("\n".join(out))
