# 100,000 round trips over two pipes between two threads.
import os, sys, threading
n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
a_r, a_w = os.pipe()
b_r, b_w = os.pipe()
ar = os.fdopen(a_r, "rb"); aw = os.fdopen(a_w, "wb", buffering=0)
br = os.fdopen(b_r, "rb"); bw = os.fdopen(b_w, "wb", buffering=0)
def pong():
    for line in ar:
        bw.write(line)
    bw.close()
t = threading.Thread(target=pong); t.start()
for _ in range(n):
    aw.write(b"ping\n")
    br.readline()
aw.close(); t.join()
print(n)
