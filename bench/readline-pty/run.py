#!/usr/bin/python3
"""bench/readline-pty: bytes through cat on a spawned pty (PTY.spawn against pty.fork), and
lines typed into a pty read by Readline.readline against input() with readline. Paired runs,
medians, ratio = python time / zolt time (1 or more: zolt at or ahead).
Usage: run.py ZOLT [megabytes=100] [lines=100000] [rounds=3]"""
import os, statistics, subprocess, sys, threading

here = os.path.dirname(os.path.abspath(__file__))
zolt = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../build/zolt")
mb = int(sys.argv[2]) if len(sys.argv) > 2 else 100
lines = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3


def result(stderr):
    return float([l for l in stderr.decode().splitlines() if l.startswith("RESULT")][0].split()[1])


def cat_run(cmd):
    p = subprocess.run(cmd + [str(mb * 1000000)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=900)
    return result(p.stderr)


def lines_run(cmd):
    master, slave = os.openpty()
    p = subprocess.Popen(cmd + [str(lines)], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                         env=dict(os.environ, TERM="xterm"))
    os.close(slave)
    buf = b""
    while b"READY" not in buf:
        buf += os.read(master, 4096)
    data = b"a line of typed text %d\r"
    def drain():
        try:
            while os.read(master, 65536):
                pass
        except OSError:
            pass
    t = threading.Thread(target=drain, daemon=True)
    t.start()
    for i in range(lines):
        os.write(master, data % i)
    err = p.stderr.read()
    p.wait(timeout=900)
    os.close(master)
    return result(err)


for name, fn, zc, pc in [
    ("%d MB through cat" % mb, cat_run, [zolt, os.path.join(here, "cat_pty.zt")], ["/usr/bin/python3", os.path.join(here, "cat_pty.py")]),
    ("%d lines read" % lines, lines_run, [zolt, os.path.join(here, "lines.zt")], ["/usr/bin/python3", os.path.join(here, "lines.py")]),
]:
    z, p = [], []
    for _ in range(rounds):
        z.append(fn(zc))
        p.append(fn(pc))
    zm, pm = statistics.median(z), statistics.median(p)
    print("%-22s zolt %.3fs  python %.3fs  ratio %.2f" % (name, zm, pm, pm / zm))
