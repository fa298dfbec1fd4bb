#!/usr/bin/python3
"""Console modes from a child on a pty that this driver makes (the child's controlling
terminal). At each "@CHK" the child waits for one byte while the driver reads the slave's
modes and size with Python's termios and fcntl; the scripts print their own findings."""
import fcntl
import os
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

ZOLT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/zolt")
TMP = tempfile.mkdtemp(prefix="zolt-console-")
failures = []

PRE = 'require "io/console"\ndef chk; STDOUT.write("@CHK\\n"); STDOUT.flush; STDIN.sysread(1); end\n'


def check(cond, what, detail=""):
    print(("ok: " if cond else "FAIL: ") + what)
    if not cond:
        failures.append("%s\n%s" % (what, detail))


def run(body, feed=b"\n", timeout=20):
    """Runs the script on a fresh pty; answers (snapshots at each @CHK, output, status)."""
    path = os.path.join(TMP, "s.zt")
    with open(path, "w") as f:
        f.write(PRE + body)
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))

    def become_tty():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    # read before the child starts: on a loaded machine it may change the modes before we run again
    initial = termios.tcgetattr(slave)
    p = subprocess.Popen([ZOLT, path], stdin=slave, stdout=slave, stderr=slave,
                         preexec_fn=become_tty, close_fds=True)
    snaps, out, end = [], b"", time.time() + timeout
    while time.time() < end:
        r, _, _ = select.select([master], [], [], 0.1)
        if r:
            try:
                data = os.read(master, 4096)
            except OSError:  # EIO: the child has gone
                break
            out += data
            while out.count(b"@CHK") > len(snaps):
                snaps.append((termios.tcgetattr(slave),
                              struct.unpack("HHHH", fcntl.ioctl(slave, termios.TIOCGWINSZ, b"\0" * 8))))
                os.write(master, feed)
        elif p.poll() is not None:
            break
    try:
        status = p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
        status = p.wait()
    os.close(master)
    os.close(slave)
    return initial, snaps, out.decode(errors="replace"), status


IFLAG, OFLAG, CFLAG, LFLAG, CC = 0, 1, 2, 3, 6
RAW_I = termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP | termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON
LOCAL = termios.ECHO | termios.ECHOE | termios.ECHOK | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN
ECHOS = termios.ECHO | termios.ECHOE | termios.ECHOK | termios.ECHONL


def flags_table():
    # (setter, check on the attributes after it)
    rows = [
        ("STDIN.raw!", lambda a: a[IFLAG] & RAW_I == 0 and a[OFLAG] & termios.OPOST == 0
         and a[CFLAG] & termios.CSIZE == termios.CS8 and a[CFLAG] & termios.PARENB == 0 and a[LFLAG] & LOCAL == 0),
        ("STDIN.raw!; STDIN.cooked!", lambda a: a[IFLAG] & (termios.BRKINT | termios.ISTRIP | termios.ICRNL | termios.IXON)
         == (termios.BRKINT | termios.ISTRIP | termios.ICRNL | termios.IXON) and a[OFLAG] & termios.OPOST and a[LFLAG] & LOCAL == LOCAL),
        ("STDIN.echo = false", lambda a: a[LFLAG] & ECHOS == 0 and a[LFLAG] & termios.ICANON),
        ("STDIN.echo = nil; STDIN.echo = 1", lambda a: a[LFLAG] & ECHOS == ECHOS),
    ]
    for setter, test in rows:
        init, snaps, out, st = run(setter + "\nchk\n")
        check(st == 0 and snaps and test(snaps[0][0]), "mode flags after " + setter, out)


def block_modes():
    body = """
STDIN.raw(min: 3) { chk }
chk
STDIN.raw(time: 0.5) { chk }
STDIN.raw(min: -1, time: 2) { chk }
STDIN.raw(min: 300) { chk }
STDIN.raw({}) { chk }
STDIN.noecho { chk }
r = (STDIN.cooked { |io| io.equal?(STDIN) ? :same : :other } rescue $!)
begin
  STDIN.raw { raise IndexError, "from block" }
rescue IndexError => e
  msg = e.message
end
chk
begin; STDIN.raw; rescue Exception => e; missing = e.class; end
chk
STDOUT.write("RES #{r} #{msg} #{missing}\\n")
"""
    init, snaps, out, st = run(body)
    check(st == 0 and len(snaps) == 9, "block modes ran", out)
    if len(snaps) < 9:
        return
    cc = lambda i: (snaps[i][0][CC][termios.VMIN], snaps[i][0][CC][termios.VTIME])
    v = lambda b: b if isinstance(b, int) else ord(b)
    init_mt = (v(init[CC][termios.VMIN]), v(init[CC][termios.VTIME]))
    got = [tuple(v(x) for x in cc(i)) for i in (0, 2, 3, 4, 5)]
    check(got == [(3, 0), (1, 5), (init_mt[0], 20), (300 & 0xff, 0), init_mt], "VMIN and VTIME from the options", repr(got))
    check(snaps[0][0][LFLAG] & termios.ICANON == 0, "raw clears ICANON in the block")
    check(snaps[1][0] == init, "raw's modes restored after the block")
    check(snaps[6][0][LFLAG] & ECHOS == 0 and snaps[6][0][LFLAG] & termios.ICANON, "noecho in its block")
    check(snaps[7][0] == init, "modes restored after a raising block")
    check(snaps[8][0] == init, "modes restored after raw without a block")
    check("RES same from block LocalJumpError" in out, "block results and errors", out)


def winsize_and_console():
    body = """
a = STDOUT.winsize
STDOUT.winsize = [24, 80, nil, 600]
chk
b = STDOUT.winsize
c1 = IO.console
c2 = IO.console
f = File.console
link = c1.winsize.inspect
c1.close
c3 = IO.console
STDOUT.write("RES #{a.inspect} #{b.inspect} #{c1.equal?(c2)} #{c1.equal?(f)} #{c3.equal?(c1)} #{c3.path} #{link}\\n")
"""
    init, snaps, out, st = run(body)
    check(snaps and snaps[0][1] == (24, 80, 0, 600), "winsize= read back through TIOCGWINSZ", repr(snaps[:1]))
    check("RES [30, 100] [24, 80] true true false /dev/tty" in out, "winsize, IO.console caching and reopening", out)
    # the console reports the size set through the pty's slave: it is that terminal
    check(out.rstrip().endswith("/dev/tty [24, 80]"), "IO.console is the controlling terminal", out)


def getch_and_flush():
    body = """
k = STDIN.getch
k2 = STDIN.getch(min: 1)
STDOUT.write("@FLUSH\\n"); STDOUT.flush
sleep 0.5
STDIN.iflush
chk
STDOUT.ioflush
STDOUT.oflush
STDOUT.write("RES #{k.inspect} #{k2.inspect}\\n")
"""
    path_out = run_interactive(body)
    check('RES "k" "j"' in path_out, "getch reads one key in raw mode", path_out)


def run_interactive(body):
    # getch and iflush need keys at the right moment: feed "k", "j", then junk before the flush
    path = os.path.join(TMP, "g.zt")
    with open(path, "w") as f:
        f.write(PRE + body)
    master, slave = os.openpty()

    def become_tty():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    p = subprocess.Popen([ZOLT, path], stdin=slave, stdout=slave, stderr=slave,
                         preexec_fn=become_tty, close_fds=True)
    time.sleep(0.5)
    os.write(master, b"k")
    time.sleep(0.3)
    os.write(master, b"j")
    out, end, flushed, answered = b"", time.time() + 20, False, False
    while time.time() < end:
        r, _, _ = select.select([master], [], [], 0.1)
        if r:
            try:
                out += os.read(master, 4096)
            except OSError:
                break
            if b"@FLUSH" in out and not flushed:
                os.write(master, b"junk")
                flushed = True
            if b"@CHK" in out and not answered:
                answered = True
                os.write(master, b"\n")
        elif p.poll() is not None:
            break
    p.wait(timeout=5)
    os.close(master)
    os.close(slave)
    return out.decode(errors="replace")


def no_terminal():
    r = subprocess.run([ZOLT, "-e", 'require "io/console"; p IO.console'], capture_output=True,
                       text=True, stdin=subprocess.DEVNULL, start_new_session=True, timeout=20)
    check(r.stdout.strip() == "nil", "IO.console without a controlling terminal", r.stdout + r.stderr)


for step in (flags_table, block_modes, winsize_and_console, getch_and_flush, no_terminal):
    try:
        step()
    except Exception as e:
        check(False, step.__name__, repr(e))
subprocess.run(["rm", "-rf", TMP])
print("%d failed" % len(failures))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
