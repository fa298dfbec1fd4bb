"""Runs a command with a private logger socket at /dev/log and prints what reaches it.

Run inside `unshare -m` after a tmpfs is mounted over /dev, so the machine's logger and
console are never touched. Output, one line per datagram: PRI TAB IDENT TAB hex(MESSAGE),
with the timestamp and pid removed; then "STDERR" TAB hex(the command's stderr) and
"STATUS" TAB the exit status.
"""
import os
import re
import socket
import stat
import subprocess
import sys
import threading

os.mknod("/dev/null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind("/dev/log")
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)

# the socket's queue is short: read while the command runs, or its sends block
datagrams = []
sock.settimeout(0.3)
done = threading.Event()


def reader():
    while True:
        try:
            datagrams.append(sock.recv(1 << 16))
        except socket.timeout:
            if done.is_set():
                return


t = threading.Thread(target=reader)
t.start()
proc = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE, timeout=120)
done.set()
t.join()
line = re.compile(rb"^<(\d+)>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d (.*?)(?:\[\d+\])?: (.*)$", re.S)
for data in datagrams:
    m = line.match(data)
    if not m:
        print("RAW\t" + data.hex())
        continue
    print("%s\t%s\t%s" % (m.group(1).decode(), m.group(2).decode(errors="replace"), m.group(3).hex()))
print("STDOUT\t" + proc.stdout.hex())
print("STDERR\t" + proc.stderr.hex())
print("STATUS\t%d" % proc.returncode)
