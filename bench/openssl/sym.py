# The Python counterparts of sym.zt: prints "<seconds> <check>".
import hashlib, sys, time
work = sys.argv[1]
chunk = b"0123456789abcdef" * 65536
t0 = time.monotonic()
if work == "sha256":
    d = hashlib.sha256()
    for _ in range(1024):
        d.update(chunk)
    check = d.hexdigest()
elif work == "pbkdf2":
    for _ in range(10):
        key = hashlib.pbkdf2_hmac("sha256", b"password", b"salt", 100000, 32)
    check = key.hex()
elif work == "modexp":
    m = int("f" * 511 + "1", 16)
    b = int("1234567" * 80)
    e = int("a5" * 255 + "b3", 16)
    for _ in range(200):
        r = pow(b, e, m)
    check = r.bit_length()
print("%.4f %s" % (time.monotonic() - t0, check))
