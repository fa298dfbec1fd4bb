# Hashes 1 GiB fed in 1 MiB updates. Usage: python3 hash.py md5|sha256|rmd160
import hashlib
import sys

names = {"md5": "md5", "sha256": "sha256", "rmd160": "ripemd160"}
chunk = b"0123456789abcdef" * 65536
d = hashlib.new(names[sys.argv[1]])
for _ in range(1024):
    d.update(chunk)
print(d.hexdigest())
