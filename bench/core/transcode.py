# The conversions of transcode.zt with Python's codecs (decode, then encode), MB/s as the
# median of five runs. Usage: python3 bench/core/transcode.py [MB]
import sys
import time

mb = int(sys.argv[1]) if len(sys.argv) > 1 else 100
unit = "The quick brown fox, 日本語のテキスト、かなカナ。 jumps over the lazy dog 0123456789.\n"
text = unit * (mb * 1_000_000 // len(unit.encode()))
utf8 = text.encode("utf-8")
euc = text.encode("euc_jp")
ascii_text = ("plain ASCII text only, " * 40 + "\n") * (mb * 1_000_000 // 961)
cases = [
    ("utf8-utf16le", utf8, "utf-8", "utf-16-le"),
    ("utf16le-utf8", text.encode("utf-16-le"), "utf-16-le", "utf-8"),
    ("eucjp-iso2022jp", euc, "euc_jp", "iso2022_jp"),
    ("eucjp-sjis", euc, "euc_jp", "shift_jis"),
    ("sjis-eucjp", text.encode("shift_jis"), "shift_jis", "euc_jp"),
    ("ascii-utf8-eucjp", ascii_text.encode(), "utf-8", "euc_jp"),
]
for name, src, frm, to in cases:
    times = []
    for _ in range(5):
        t = time.perf_counter()
        src.decode(frm).encode(to)
        times.append(time.perf_counter() - t)
    times.sort()
    print("%s %.1f" % (name, len(src) / 1e6 / times[2]))
