# The same TLS measurements with Python's ssl module (see ssl_tls.zt for the protocol).
import socket, ssl, sys, time

CHUNK = 65536

if sys.argv[1] == "server":
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    print(srv.getsockname()[1], flush=True)
    block = b"z" * CHUNK
    while True:
        raw, _ = srv.accept()
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s = ctx.wrap_socket(raw, server_side=True)
        f = s.makefile("rb")
        cmd = f.readline()
        if not cmd or cmd.startswith(b"x"):
            break
        if cmd.startswith(b"t"):
            left = int(cmd.split()[1])
            while left > 0:
                n = min(left, CHUNK)
                left -= s.send(block[:n])
        else:
            s.send(b"k")
        f.close()
        try:
            s.unwrap()
        except (ssl.SSLError, OSError):
            pass
        raw.close()
    sys.exit(0)

port, nfull, nres, nbytes = (int(a) for a in sys.argv[2:6])
c13 = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
c13.check_hostname = False
c13.verify_mode = ssl.CERT_NONE
c12 = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
c12.check_hostname = False
c12.verify_mode = ssl.CERT_NONE
c12.maximum_version = ssl.TLSVersion.TLSv1_2

def conn(ctx, sess=None):
    raw = socket.create_connection(("127.0.0.1", port))
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return ctx.wrap_socket(raw, session=sess)

def quick(ctx, sess=None):
    s = conn(ctx, sess)
    s.send(b"q\n")
    s.recv(1)
    reused = s.session_reused
    out = s.session
    s.close()
    return reused, out

t0 = time.monotonic()
for _ in range(nfull):
    quick(c13)
full = nfull / (time.monotonic() - t0)
_, sess = quick(c12)
t0 = time.monotonic()
for _ in range(nres):
    reused, _ = quick(c12, sess)
    assert reused
resumed = nres / (time.monotonic() - t0)
s = conn(c13)
t0 = time.monotonic()
s.send(b"t %d\n" % nbytes)
got = 0
buf = bytearray(CHUNK)
while got < nbytes:
    got += s.recv_into(buf)
mib = nbytes / 1048576.0 / (time.monotonic() - t0)
s.close()
s = conn(c13)
s.send(b"x\n")
s.close()
print("%.1f %.1f %.1f" % (full, resumed, mib))
