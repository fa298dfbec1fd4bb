"""An independent model of the Pagestore file format, for the engine's tests.

  format_model.py pairs NAME   lists every pair of NAME.dir/NAME.pag as "KEYHEX VALUEHEX",
                               then "ok", or "bad: ..." lines for each page that breaks a rule
                               or a key that lies in a page its hash does not lead to
  format_model.py hash HEX     the hash of the bytes
"""
import os
import struct
import sys

PAGE, BLOCK = 1024, 4096


def key_hash(data):
    h = 0
    for c in data:
        h = (c + 65587 * h) & 0xFFFFFFFFFFFFFFFF
    return h


def page_pairs(page):
    """The pairs of one page, or None when it breaks a rule of the format."""
    (n,) = struct.unpack_from("<h", page, 0)
    if n < 0 or n % 2 or n > 510:
        return None
    offs = [struct.unpack_from("<h", page, 2 * i)[0] for i in range(1, n + 1)]
    bound, pairs = PAGE, []
    for i in range(0, n, 2):
        k, v = offs[i], offs[i + 1]
        if k > bound or v > bound or v > k or v < 0:
            return None
        pairs.append((page[k:bound], page[v:k]))
        bound = v
    if n and offs[-1] < 2 + 2 * n:
        return None
    return pairs


def dir_bit(dirdata, b):
    byte = b // 8
    return byte < len(dirdata) and (dirdata[byte] >> (b % 8)) & 1


def page_of(dirdata, h):
    b = d = 0
    while dir_bit(dirdata, b):
        b = 2 * b + 2 if (h >> d) & 1 else 2 * b + 1
        d += 1
    return h & ((1 << d) - 1)


def data_pages(path):
    """(number, page) for the pages that hold data; holes read as empty pages, skipped."""
    fd = os.open(path, os.O_RDONLY)
    size = os.fstat(fd).st_size
    pos = 0
    try:
        while pos < size:
            try:
                pos = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, pos, os.SEEK_HOLE)
            first = pos // PAGE
            os.lseek(fd, first * PAGE, os.SEEK_SET)
            for p in range(first, (end + PAGE - 1) // PAGE):
                yield p, os.read(fd, PAGE).ljust(PAGE, b"\0")
            pos = max(end, ((end + PAGE - 1) // PAGE) * PAGE)
    finally:
        os.close(fd)


def main():
    if sys.argv[1] == "hash":
        print(key_hash(bytes.fromhex(sys.argv[2])))
        return
    name = sys.argv[2]
    dirdata = open(name + ".dir", "rb").read()
    bad = []
    for p, page in data_pages(name + ".pag"):
        pairs = page_pairs(page)
        if pairs is None:
            bad.append(f"bad: page {p} breaks the format")
            continue
        for k, v in pairs:
            print(k.hex() or "-", v.hex() or "-")
            if page_of(dirdata, key_hash(k)) != p:
                bad.append(f"bad: key {k.hex()} on page {p}, its hash leads to {page_of(dirdata, key_hash(k))}")
    print("\n".join(bad) if bad else "ok")


main()
