# Python cryptography's reader over the same certificate, 10,000 times from PEM and DER
# (it has no store verification): prints "<pem seconds> <der seconds>".
import sys, time
from cryptography import x509
pem = open(sys.argv[1], "rb").read()
cert = x509.load_pem_x509_certificate(pem)
from cryptography.hazmat.primitives import serialization
der = cert.public_bytes(serialization.Encoding.DER)
out = []
for load, data in ((x509.load_pem_x509_certificate, pem), (x509.load_der_x509_certificate, der)):
    t0 = time.monotonic()
    for _ in range(10000):
        load(data).serial_number
    out.append(time.monotonic() - t0)
print("%.4f %.4f" % tuple(out))
