"""One case of the OS benchmark in Python; prints "case seconds"."""
import fcntl
import gc
import os
import select
import struct
import sys
import syslog
import termios
import time

case = sys.argv[1]
if case == "syslog":
    syslog.openlog("bench", syslog.LOG_NDELAY, syslog.LOG_USER)
    t = time.perf_counter()
    for i in range(100_000):
        syslog.syslog(syslog.LOG_INFO, "message %d" % i)
    el = time.perf_counter() - t
    syslog.closelog()
elif case == "wait":
    r, w = os.pipe()
    os.write(w, b"x")
    buf = bytearray(4)
    t = time.perf_counter()
    for i in range(1_000_000):
        select.select([r], [], [], 0)
        fcntl.ioctl(r, termios.FIONREAD, buf)
        struct.unpack("i", buf)
    el = time.perf_counter() - t
elif case == "memsize":
    keep = ["s%d" % i for i in range(1_000_000)]
    t = time.perf_counter()
    sum(map(sys.getsizeof, gc.get_objects()))
    el = time.perf_counter() - t
elif case == "memsize_strings":
    # gc.get_objects() leaves out the strings; this walks them as the heap walk does
    keep = ["s%d" % i for i in range(1_000_000)]
    t = time.perf_counter()
    sum(map(sys.getsizeof, keep))
    el = time.perf_counter() - t
print(case, el)
