# The same calls through Python's curses.
import curses, sys, time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
s = curses.initscr()
t0 = time.monotonic()
i = 0
while i < n:
    s.move(i % 24, i % 70)
    s.addstr("xy")
    i += 1
t1 = time.monotonic()
f = 0
while f < frames:
    s.attrset(curses.A_BOLD if f % 2 else curses.A_REVERSE)
    row = 0
    while row < 24:
        s.move(row, 0)
        s.addstr("a" * 79 if f % 2 else "b" * 79)
        row += 1
    s.refresh()
    f += 1
t2 = time.monotonic()
curses.endwin()
sys.stderr.write("RESULT %f %f\n" % (t1 - t0, t2 - t1))
