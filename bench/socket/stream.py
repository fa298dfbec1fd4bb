# Python's side of stream.zt, with sendall/recv.
import socket, sys, threading, time
mib = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
trips = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
srv = socket.socket(); srv.bind(("127.0.0.1", 0)); srv.listen(1)
c = socket.create_connection(srv.getsockname()); s, _ = srv.accept()
chunk = b"x" * 65536
total = mib * 1024 * 1024
t = time.time()
def writer():
    sent = 0
    while sent < total:
        c.sendall(chunk); sent += len(chunk)
w = threading.Thread(target=writer); w.start()
got = 0
while got < total:
    got += len(s.recv(65536))
w.join()
print("tcp_stream", time.time() - t)
def round_trips(a, b, n):
    msg = b"m" * 64
    t = time.time()
    for _ in range(n):
        a.sendall(msg); m = b.recv(64); b.sendall(m); a.recv(64)
    return time.time() - t
for x in (c, s): x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
print("tcp_roundtrip", round_trips(c, s, trips))
a, b = socket.socketpair()
print("unix_roundtrip", round_trips(a, b, trips))
