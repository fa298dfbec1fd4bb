"""Binds a private /dev/log (inside `unshare -m` over a tmpfs /dev), drains it while the
command runs, and prints the command's output and the number of datagrams received."""
import os
import socket
import stat
import subprocess
import sys
import threading

os.mknod("/dev/null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind("/dev/log")
sock.settimeout(0.3)
count = 0
done = threading.Event()


def drain():
    global count
    while True:
        try:
            sock.recv(1 << 16)
            count += 1
        except socket.timeout:
            if done.is_set():
                return


t = threading.Thread(target=drain)
t.start()
out = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE).stdout
done.set()
t.join()
sys.stdout.write(out.decode())
print("datagrams", count, file=sys.stderr)
