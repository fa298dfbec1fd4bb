# The same through pty.fork with os.read and os.write.
import os, pty, select, sys, time
total = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000_000
chunk = b"z" * 65536
pid, fd = pty.fork()
if pid == 0:
    os.execv("/bin/sh", ["sh", "-c", "stty raw -echo; echo READY; exec cat"])
ready = b""
while b"READY" not in ready or not ready.endswith(b"\n"):
    ready += os.read(fd, 100)
os.set_blocking(fd, False)
t0 = time.monotonic()
sent = got = 0
while got < total:
    want_w = [fd] if sent < total else []
    r, w, _ = select.select([fd], want_w, [])
    if w:
        try:
            sent += os.write(fd, chunk[: min(len(chunk), total - sent)])
        except BlockingIOError:
            pass
    if r:
        try:
            got += len(os.read(fd, 65536))
        except BlockingIOError:
            pass
t1 = time.monotonic()
os.kill(pid, 15)
os.waitpid(pid, 0)
sys.stderr.write("RESULT %f\n" % (t1 - t0))
