#!/usr/bin/python3
"""Runs bench.zt and bench.py in turn on a pty (80x24, drained by a thread), five paired
rounds, and prints the medians and the ratios Python time / zolt time (above 1: zolt ahead)."""
import fcntl, os, statistics, struct, subprocess, sys, termios, threading

here = os.path.dirname(os.path.abspath(__file__))
zolt = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../build/zolt")
args = sys.argv[2:] or ["1000000", "1000"]


def run(cmd):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    def drain():
        try:
            while os.read(master, 65536):
                pass
        except OSError:
            pass
    t = threading.Thread(target=drain, daemon=True)
    t.start()
    p = subprocess.run(cmd + args, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                       env=dict(os.environ, TERM="xterm"), timeout=600)
    os.close(slave)
    t.join(5)
    os.close(master)
    line = [l for l in p.stderr.decode().splitlines() if l.startswith("RESULT")][0]
    return [float(x) for x in line.split()[1:]]


rows = {"zolt": [], "python": []}
for _ in range(5):
    rows["zolt"].append(run([zolt, os.path.join(here, "bench.zt")]))
    rows["python"].append(run(["/usr/bin/python3", os.path.join(here, "bench.py")]))
for i, name in enumerate(["setpos+addstr x%s" % args[0], "full redraws x%s" % args[1]]):
    z = statistics.median(r[i] for r in rows["zolt"])
    p = statistics.median(r[i] for r in rows["python"])
    print("%-24s zolt %.3fs  python %.3fs  ratio %.2f" % (name, z, p, p / z))
