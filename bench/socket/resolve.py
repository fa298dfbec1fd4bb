# Python's side of resolve.zt: getaddrinfo plus a numeric getnameinfo for the text.
import socket, sys, time
n1 = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
n2 = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
flags = socket.NI_NUMERICHOST | socket.NI_NUMERICSERV
t = time.time()
for i in range(n1):
    ai = socket.getaddrinfo("127.0.0.1", 1000 + (i % 50000), 0, socket.SOCK_STREAM, socket.IPPROTO_TCP)[0]
    "%s:%s TCP" % socket.getnameinfo(ai[4], flags)
print("tcp_inspect", time.time() - t)
t = time.time()
for i in range(n2):
    socket.getaddrinfo("localhost", 80)
print("getaddrinfo", time.time() - t)
