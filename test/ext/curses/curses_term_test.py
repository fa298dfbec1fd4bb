#!/usr/bin/python3
"""Curses in a real terminal (tmux): each scenario is drawn once by a zolt script and once
by the same calls through Python's curses (the same ncursesw); text, attributes and cursor
must be identical. Then keys, mouse, line input, threads and the terminal's restoration."""
import os
import subprocess
import sys
import tempfile
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from termharness import Pane

ZOLT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/zolt")
PY = "/usr/bin/python3"
TMP = tempfile.mkdtemp(prefix="zolt-curses-")
failures = []

ZOLT_PRE = 'require "curses"\ns = Curses.init_screen\nCurses.noecho\n'
ZOLT_POST = 's.setpos(23, 0)\ns.addstr("END")\ns.refresh\ns.getch\nCurses.close_screen\n'
PY_PRE = "import curses\ns = curses.initscr()\ncurses.noecho()\n"
PY_POST = 's.move(23, 0)\ns.addstr("END")\ns.refresh()\ns.getch()\ncurses.endwin()\n'

# (name, zolt body, python body)
SCENARIOS = [
    ("windows and boxes", """
w = Curses::Window.new(6, 20, 2, 3)
w.box("|", "-")
w.setpos(1, 1); w.addstr("inside")
w.refresh
v = Curses::Window.new(5, 12, 10, 40)
v.box("|", "-", "+")
v.addstr("corner")
v.refresh
sub = v.subwin(2, 6, 11, 42)
sub.addstr("sub")
sub.refresh
""", """
w = curses.newwin(6, 20, 2, 3)
w.border(ord("|"), ord("|"), ord("-"), ord("-"))
w.move(1, 1); w.addstr("inside")
w.refresh()
v = curses.newwin(5, 12, 10, 40)
v.border(ord("|"), ord("|"), ord("-"), ord("-"))
cy, cx = v.getyx()
for y, x in [(0, 0), (4, 0), (4, 11), (0, 11)]:
    v.move(y, x)
    try: v.addch(ord("+"))
    except curses.error: pass
v.move(cy, cx)
v.addstr("corner")
v.refresh()
sub = v.subwin(2, 6, 11, 42)
sub.addstr("sub")
sub.refresh()
"""),
    ("editing lines and characters", """
s.setpos(1, 0); s.addstr("abcdef")
s.setpos(1, 2); s.insch("X")
s.setpos(1, 5); s.delch
s.setpos(2, 0); s.addstr("line two")
s.setpos(3, 0); s.addstr("line three")
s.setpos(2, 0); s.insertln
s.setpos(4, 0); s.deleteln
s.setpos(6, 0); s.addch("Q"); s.addch(65 | Curses::A_BOLD)
s.setpos(7, 0); s.addstr(s.inch.chr)
s.refresh
""", """
s.move(1, 0); s.addstr("abcdef")
s.move(1, 2); s.insch(ord("X"))
s.move(1, 5); s.delch()
s.move(2, 0); s.addstr("line two")
s.move(3, 0); s.addstr("line three")
s.move(2, 0); s.insertln()
s.move(4, 0); s.deleteln()
s.move(6, 0); s.addch(ord("Q")); s.addch(65)
s.move(7, 0); s.addstr(chr(s.inch() & 0xff))
s.refresh()
"""),
    ("scrolling regions", """
w = Curses::Window.new(8, 30, 1, 1)
w.scrollok(true)
w.setscrreg(1, 6)
7.times { |i| w.setpos(i, 0); w.addstr("row #{i}") }
w.scrl(2)
w.scroll
w.refresh
""", """
w = curses.newwin(8, 30, 1, 1)
w.scrollok(True)
w.setscrreg(1, 6)
for i in range(7):
    w.move(i, 0); w.addstr("row %d" % i)
w.scroll(2)
w.scroll()
w.refresh()
"""),
    ("attributes and colours", """
Curses.start_color
Curses.init_pair(1, Curses::COLOR_RED, Curses::COLOR_BLACK)
Curses.init_pair(2, Curses::COLOR_YELLOW, Curses::COLOR_BLUE)
s.setpos(1, 0)
s.attron(Curses::A_BOLD) { s.addstr("bold") }
s.addstr(" plain ")
s.attron(Curses.color_pair(1) | Curses::A_UNDERLINE) { s.addstr("red") }
s.attrset(Curses.color_pair(2)); s.addstr("pair2"); s.attrset(0)
s.setpos(2, 0); s.standout; s.addstr("standout"); s.standend
s.setpos(3, 0); Curses.attron(Curses::A_REVERSE); Curses.addstr("rev"); Curses.attroff(Curses::A_REVERSE)
w = Curses::Window.new(3, 10, 5, 5)
w.bkgd("*")
w.addstr("bg")
w.refresh
s.refresh
""", """
curses.start_color()
curses.init_pair(1, curses.COLOR_RED, curses.COLOR_BLACK)
curses.init_pair(2, curses.COLOR_YELLOW, curses.COLOR_BLUE)
s.move(1, 0)
s.attron(curses.A_BOLD); s.addstr("bold"); s.attroff(curses.A_BOLD)
s.addstr(" plain ")
a = curses.color_pair(1) | curses.A_UNDERLINE
s.attron(a); s.addstr("red"); s.attroff(a)
s.attrset(curses.color_pair(2)); s.addstr("pair2"); s.attrset(0)
s.move(2, 0); s.standout(); s.addstr("standout"); s.standend()
s.move(3, 0); s.attron(curses.A_REVERSE); s.addstr("rev"); s.attroff(curses.A_REVERSE)
w = curses.newwin(3, 10, 5, 5)
w.bkgd(ord("*"))
w.addstr("bg")
w.refresh()
s.refresh()
"""),
    ("UTF-8 text and pads", """
s.setpos(1, 0); s.addstr("grüße ☃ café")
s.refresh
pad = Curses::Pad.new(20, 40)
10.times { |i| pad.setpos(i, 0); pad.addstr("pad line #{i}") }
pad.refresh(3, 0, 5, 5, 9, 30)
sp = pad.subpad(2, 10, 0, 0)
""", """
s.move(1, 0); s.addstr("grüße ☃ café")
s.refresh()
pad = curses.newpad(20, 40)
for i in range(10):
    pad.move(i, 0); pad.addstr("pad line %d" % i)
pad.refresh(3, 0, 5, 5, 9, 30)
sp = pad.subpad(2, 10, 0, 0)
"""),
    ("resize", """
w = Curses::Window.new(4, 10, 2, 2)
w.box("|", "-")
w.resize(6, 20)
w.box("|", "-")
w.setpos(2, 2); w.addstr("grown")
w.refresh
""", """
w = curses.newwin(4, 10, 2, 2)
w.border(ord("|"), ord("|"), ord("-"), ord("-"))
w.resize(6, 20)
w.border(ord("|"), ord("|"), ord("-"), ord("-"))
w.move(2, 2); w.addstr("grown")
w.refresh()
"""),
]


def write(name, text):
    path = os.path.join(TMP, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def check(cond, what, detail=""):
    if not cond:
        failures.append("%s\n%s" % (what, detail))
        print("FAIL:", what)
    else:
        print("ok:", what)


def draw(command):
    with Pane(command) as pane:
        pane.wait_for("END")
        attrs = pane.settle()
        cur = pane.cursor()
        pane.keys("q")
        pane.wait_for("__EXIT")
        final = pane.screen()
        return attrs, cur, final


def run_scenarios():
    for i, (name, zt, py) in enumerate(SCENARIOS):
        zpath = write("s%d.zt" % i, ZOLT_PRE + textwrap.dedent(zt) + ZOLT_POST)
        ppath = write("s%d.py" % i, PY_PRE + textwrap.dedent(py) + PY_POST)
        z = draw("%s %s" % (ZOLT, zpath))
        p = draw("%s %s" % (PY, ppath))
        check(z[0] == p[0], "screen: " + name, "zolt:\n%s\npython:\n%s" % (z[0], p[0]))
        check(z[1] == p[1], "cursor: " + name, "%r vs %r" % (z[1], p[1]))
        check("__EXIT 0" in z[2], "exit status: " + name, z[2])


KEYS_ZT = r'''
require "curses"
s = Curses.init_screen
Curses.noecho
Curses.cbreak
s.keypad(true)
out = []
4.times { k = s.getch; out << k.inspect }
s.nodelay = true
out << s.getch.inspect
s.nodelay = false
Curses.mousemask(Curses::ALL_MOUSE_EVENTS)
m = s.getch
ev = Curses.getmouse
out << (m == Curses::KEY_MOUSE).inspect
out << [ev.x, ev.y, ev.bstate == Curses::BUTTON1_CLICKED].inspect
out << Curses.getmouse.inspect
out << Curses.ungetmouse(ev).inspect
out << (s.getch == Curses::KEY_MOUSE).inspect
out << Curses.getmouse.x.inspect
begin; Curses.ungetmouse("x"); rescue TypeError; out << "TypeError"; end
begin; Curses.init_pair(70000, 1, 1); rescue RangeError; out << "RangeError"; end
begin; Curses.color_content(-40000); rescue RangeError; out << "RangeError"; end
line = s.getstr
out << line.size.inspect
Curses.close_screen
puts "KEYS " + out.join(" ")
'''


def run_keys():
    path = write("keys.zt", KEYS_ZT)
    with Pane("%s %s" % (ZOLT, path)) as pane:
        import time
        time.sleep(0.3)
        pane.wait_for("")
        for k in (["a"], ["Enter"], ["F5"], ["Up"]):
            pane.keys(*k)
            time.sleep(0.05)
        time.sleep(0.3)
        pane.literal("\x1b[<0;10;5M")
        pane.literal("\x1b[<0;10;5m")
        time.sleep(0.3)
        pane.literal("y" * 5000)
        pane.keys("Enter")
        out = pane.wait_for("__EXIT", timeout=30)
    line = [l for l in out.replace("\n", "").split("KEYS ")[-1:]][0]
    expected = '"a" 10 269 259 nil true [9, 4, true] nil true true 9 TypeError RangeError RangeError 1023'
    check(line.startswith(expected), "keys, mouse and getstr", out)
    check("__EXIT 0" in out, "keys exit", out)


THREAD_ZT = r'''
require "curses"
s = Curses.init_screen
Curses.noecho
count = 0
t = Thread.new { 200000.times { count += 1 }; :done }
k = s.getch
r = t.value
Curses.close_screen
puts "THREAD #{k} #{count} #{r}"
'''


def run_thread():
    path = write("thread.zt", THREAD_ZT)
    with Pane("%s %s" % (ZOLT, path)) as pane:
        import time
        # the second thread finishes while the main one waits for the key
        deadline = time.time() + 20
        time.sleep(1.0)
        pane.keys("z")
        out = pane.wait_for("__EXIT", timeout=30)
    check("THREAD z 200000 done" in out, "a second thread runs during getch", out)


RESTORE_ZT = r'''
require "curses"
w = Curses.init_screen
Curses.raw
Curses.noecho
w.addstr("drawn")
w.refresh
%s
'''


def run_restore():
    import time
    for label, tail in [("normal exit", ""), ("uncaught exception", 'raise "boom"'),
                        ("stdscr wrapper collected", "w = nil; GC.start; Curses.stdscr.addstr('x'); Curses.refresh")]:
        path = write("restore.zt", RESTORE_ZT % tail)
        with Pane("stty -a > %s/before; %s %s; stty -a > %s/after" % (TMP, ZOLT, path, TMP)) as pane:
            pane.wait_for("__EXIT", timeout=20)
        before = open(os.path.join(TMP, "before")).read()
        after = open(os.path.join(TMP, "after")).read()
        check(before == after, "terminal modes restored: " + label, before + "\n---\n" + after)


STDSCR_CLOSE_ZT = r'''
require "curses"
w = Curses.stdscr
w.close
begin; w.close; rescue RuntimeError => e; msg = e.message; end
Curses.setpos(0, 0); Curses.addstr("still alive"); Curses.refresh
Curses.close_screen
puts "CLOSED #{msg}"
'''


CLOSE_DURING_READ_ZT = r'''
require "curses"
Curses.init_screen
Curses.noecho
w = Curses::Window.new(5, 20, 1, 1)
w.addstr("waiting")
w.refresh
t = Thread.new { w.getch }
sleep 0.5
w.close
begin; w.refresh; rescue RuntimeError => e; msg = e.message; end
Curses.setpos(10, 0); Curses.addstr("CLOSED"); Curses.refresh
k = t.value
Curses.close_screen
puts "READ #{k} #{msg}"
'''


def run_close_during_read():
    path = write("closeread.zt", CLOSE_DURING_READ_ZT)
    with Pane("%s %s" % (ZOLT, path)) as pane:
        pane.wait_for("CLOSED")
        pane.keys("k")
        out = pane.wait_for("__EXIT", timeout=20)
    check("READ k already closed window" in out and "__EXIT 0" in out,
          "a window closed while another thread reads from it", out)


def run_stdscr_close():
    path = write("close.zt", STDSCR_CLOSE_ZT)
    with Pane("%s %s" % (ZOLT, path)) as pane:
        out = pane.wait_for("__EXIT", timeout=20)
    check("CLOSED already closed window" in out and "__EXIT 0" in out,
          "closing the standard screen's wrapper leaves the library's screen", out)


def run_no_terminal():
    r = subprocess.run([ZOLT, "-e", 'require "curses"; begin; Curses.init_screen; rescue RuntimeError => e; puts e.message; end'],
                       capture_output=True, text=True, env=dict(os.environ, TERM="no-such-term"),
                       stdin=subprocess.DEVNULL, timeout=30)
    check(r.stdout.strip().endswith("can't initialize curses"), "a terminal that cannot start", r.stdout + r.stderr)


def run_demo():
    demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../examples/curses_demo.zt")
    demo = os.path.abspath(demo)
    with Pane("%s %s" % (ZOLT, demo)) as pane:
        pane.wait_for("press keys")
        pane.keys("h", "i")
        s = pane.wait_for("key: i")
        pane.keys("q")
        out = pane.wait_for("__EXIT", timeout=20)
    check("__EXIT 0" in out, "examples/curses_demo.zt draws a window and echoes keys", s + out)


def run_constants():
    names = subprocess.run([ZOLT, "-e", 'require "curses"; (Curses.constants - [:VERSION, :Key, :MouseEvent, :Window, :Pad]).sort.each { |c| puts "#{c} #{Curses.const_get(c)}" }'],
                           capture_output=True, text=True, timeout=30).stdout.split("\n")
    import curses
    bad = []
    count = 0
    for line in names:
        if not line:
            continue
        name, value = line.split(" ")
        if name.startswith("KEY_CTRL_"):
            ok = int(value) == ord(name[-1]) - 64
        elif name.startswith("KEY_F") and name[5:].isdigit():
            ok = int(value) == curses.KEY_F0 + int(name[5:])
        else:
            ok = hasattr(curses, name) and getattr(curses, name) == int(value)
        count += 1
        if not ok:
            bad.append(line)
    check(not bad and count == 19 + 8 + 25 + 92 + 64 + 26, "constants against Python's curses (%d)" % count, "\n".join(bad))
    # keyname of every code 0..511, in a pane since keyname needs the screen
    path = write("keyname.zt", 'require "curses"\nCurses.init_screen\nnames = (0..511).map { |c| Curses.keyname(c).inspect }\nCurses.close_screen\nFile.write(ARGV[0], names.join("\\n"))\n')
    ppath = write("keyname.py", 'import curses, sys\ncurses.initscr()\nout = []\nfor c in range(512):\n    try: n = curses.keyname(c).decode()\n    except ValueError: n = None\n    out.append("nil" if not n else \'"%s"\' % n.replace("\\\\", "\\\\\\\\").replace(\'"\', \'\\\\"\'))\ncurses.endwin()\nopen(sys.argv[1], "w").write("\\n".join(out))\n')
    for cmd in ("%s %s %s/kz" % (ZOLT, path, TMP), "%s %s %s/kp" % (PY, ppath, TMP)):
        with Pane(cmd) as pane:
            pane.wait_for("__EXIT", timeout=20)
    kz = open(os.path.join(TMP, "kz")).read().split("\n")
    kp = open(os.path.join(TMP, "kp")).read().split("\n")
    diff = [(i, a, b) for i, (a, b) in enumerate(zip(kz, kp)) if a != b]
    check(len(kz) == 512 and not diff, "keyname 0..511 against Python's curses", repr(diff[:10]))


for step in (run_constants, run_scenarios, run_keys, run_thread, run_restore, run_stdscr_close, run_close_during_read,
             run_no_terminal, run_demo):
    try:
        step()
    except Exception as e:  # a broken step is a failure, the others still run
        check(False, step.__name__, repr(e))

subprocess.run(["rm", "-rf", TMP])
print("%d failed" % len(failures))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
