# Python's cryptography package beside bench/openssl/pkcs.zt where it does the same work:
# PKCS#7 sign of 1 KiB x300 and PKCS#12 parse x100 (it has no PKCS#7 or OCSP verification).
# Prints "<sign s> <p12 s>". Usage: python3 pkcs.py LEAF_PEM LEAF_KEY P12
import sys
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs7, pkcs12

leaf = x509.load_pem_x509_certificate(open(sys.argv[1], "rb").read())
key = serialization.load_pem_private_key(open(sys.argv[2], "rb").read(), None)
p12 = open(sys.argv[3], "rb").read()
data = b"x" * 1024
t0 = time.monotonic()
for _ in range(300):
    pkcs7.PKCS7SignatureBuilder().set_data(data).add_signer(leaf, key, hashes.SHA256()).sign(
        serialization.Encoding.DER, [])
sign = time.monotonic() - t0
t0 = time.monotonic()
for _ in range(100):
    pkcs12.load_key_and_certificates(p12, b"secret")
parse = time.monotonic() - t0
print("%.4f %.4f" % (sign, parse))
