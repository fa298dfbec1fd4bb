#!/usr/bin/python3
"""Readline typed on a pty: one table of keystroke cases goes into a zolt script and into
Python's input() with its readline module (the same libreadline); the lines read and the
history must agree. Then a coloured prompt in tmux, and completion errors."""
import os
import pty
import select
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "curses"))
from termharness import Pane

ZOLT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/zolt")
PY = "/usr/bin/python3"
TMP = tempfile.mkdtemp(prefix="zolt-readline-")
failures = []

WORDS = ["apple", "apricot", "banana", "Cherry", "chestnut", "grüße", "grün", "öl"]

ZOLT_SCRIPT = r'''
require "readline"
words = ARGV[1].split(",")
fold = ARGV[2] == "fold"
Readline.completion_append_character = nil
Readline.completion_case_fold = true if fold
Readline.completion_proc = proc do |s|
  fold ? words.select { |w| w.downcase.start_with?(s.downcase) } : words.select { |w| w.start_with?(s) }
end
Readline.vi_editing_mode if ARGV[3] == "vi"
out = []
n = ARGV[4].to_i
# history as Python's input() keeps it: a line equal to the last entry is not added again
h = Readline::HISTORY
n.times do
  l = Readline.readline("> ")
  h.push(l) if l && (h.length == 0 || h[-1] != l)
  out << l.inspect
end
File.write(ARGV[0], (out + [Readline::HISTORY.to_a.inspect]).join("\n") + "\n")
'''

PY_SCRIPT = r'''
import readline, sys
words = sys.argv[2].split(",")
fold = sys.argv[3] == "fold"
readline.parse_and_bind("tab: complete")
if fold:
    readline.parse_and_bind("set completion-ignore-case on")
if sys.argv[4] == "vi":
    readline.parse_and_bind("set editing-mode vi")
def complete(text, state):
    m = [w for w in words if (w.lower().startswith(text.lower()) if fold else w.startswith(text))]
    return m[state] if state < len(m) else None
readline.set_completer(complete)
out = []
for _ in range(int(sys.argv[5])):
    out.append('"%s"' % input("> ").replace("\\", "\\\\").replace('"', '\\"'))
hist = [readline.get_history_item(i + 1) for i in range(readline.get_current_history_length())]
open(sys.argv[1], "w").write("\n".join(out + ["[" + ", ".join('"%s"' % h for h in hist) + "]"]) + "\n")
'''

ESC, C = "\x1b", lambda ch: chr(ord(ch) & 0x1f)
UP, DOWN = "\x1b[A", "\x1b[B"

# (name, mode, fold, keystroke lines)
CASES = [
    ("emacs editing keys", "emacs", "", ["hello world" + C("a") + "X" + C("e") + "!", "abc def" + ESC + "b" + C("k"),
                                          "one two" + C("w") + "2", "xy" + C("b") + C("b") + C("d")]),
    ("history up and down", "emacs", "", ["first", "second", UP + UP + "!", UP + UP + DOWN]),
    ("incremental search", "emacs", "", ["alpha", "beta", "gamma", C("r") + "lph" + C("j")]),
    ("tab completion", "emacs", "", ["ap\t", "apr\t", "ban\t", "x\t", "ch\t"]),
    ("case folding", "emacs", "fold", ["Ch\t", "CHE\t", "APP\t"]),
    ("UTF-8 matches", "emacs", "", ["gr\t", "grü\t", "ö\t"]),
    ("vi mode", "vi", "", ["hello" + ESC + "0ix" + "\r" if False else "hello" + ESC + "0iX", "abc" + ESC + "dd" + "ione"]),
]


def run(cmd, lines):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(cmd[0], cmd)
    buf = b""
    end = time.time() + 30

    def pump(t):
        nonlocal buf
        stop = time.time() + t
        while time.time() < stop:
            r, _, _ = select.select([fd], [], [], 0.02)
            if r:
                try:
                    buf += os.read(fd, 4096)
                except OSError:
                    return False
        return True

    pump(0.5)
    for line in lines:
        for ch in line:
            os.write(fd, ch.encode())
            if ch in ("\x1b", "\t"):
                pump(0.15)
        pump(0.1)
        os.write(fd, b"\r")
        pump(0.2)
    while time.time() < end:
        try:
            wpid, status = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            break
        if wpid:
            break
        pump(0.1)
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    os.close(fd)
    return buf


def check(cond, what, detail=""):
    print(("ok: " if cond else "FAIL: ") + what)
    if not cond:
        failures.append("%s\n%s" % (what, detail))


def keystroke_table():
    zs = os.path.join(TMP, "r.zt")
    ps = os.path.join(TMP, "r.py")
    open(zs, "w").write(ZOLT_SCRIPT)
    open(ps, "w").write(PY_SCRIPT)
    words = ",".join(WORDS)
    for name, mode, fold, lines in CASES:
        zo, po = os.path.join(TMP, "z.out"), os.path.join(TMP, "p.out")
        for f in (zo, po):
            if os.path.exists(f):
                os.remove(f)
        n = str(len(lines))
        zbuf = run([ZOLT, zs, zo, words, fold, mode, n], lines)
        pbuf = run([PY, ps, po, words, fold, mode, n], lines)
        z = open(zo).read() if os.path.exists(zo) else "(none)\n" + zbuf.decode(errors="replace")
        p = open(po).read() if os.path.exists(po) else "(none)\n" + pbuf.decode(errors="replace")
        check(z == p, "keystrokes: " + name, "zolt:\n%s\npython:\n%s" % (z, p))


APPEND = r'''
require "readline"
modes = `stty -g`
Readline.completion_proc = proc { |s| ["abc", "abd"].select { |w| w.start_with?(s) } }
Readline.completion_append_character = "!"
a = Readline.readline("> ")
Readline.completion_proc = proc { |s| ["unique"] }
b = Readline.readline("> ")
Readline.completion_proc = proc { |s| raise KeyError, "from proc" }
begin
  Readline.readline("> ")
rescue KeyError => e
  c = e.message
end
Readline.readline("> ")  # the rest of the abandoned line
Readline.completion_proc = proc { |s| ["ok\0bad"] }
begin
  Readline.readline("> ")
rescue ArgumentError => e
  d = e.class
end
Readline.readline("> ")
Readline.completion_proc = proc { |s| ["\xFF".force_encoding("ASCII-8BIT")] }
begin
  Readline.readline("> ")
rescue EncodingError => e
  d2 = :encoding
end
Readline.readline("> ")
Readline.completion_proc = proc { |s| [12] }
e2 = Readline.readline("> ")
Readline.completion_proc = proc { |s| ["keep", "kept"] }
f = Readline.readline("> ")
Readline.completion_proc = nil
g = Readline.readline("> ")
File.write(ARGV[0], [a, b, c, d, d2, e2, f, g].inspect + "\n" + (modes == `stty -g`).inspect)
'''


def append_and_errors():
    zs = os.path.join(TMP, "a.zt")
    open(zs, "w").write(APPEND)
    out = os.path.join(TMP, "a.out")
    # abc/abd: common prefix, no append; unique: append "!"; the raising proc ends that line
    run([ZOLT, zs, out], ["a\t", "u\t", "x\t", "y\t", "z\t", "1\t", "ke\t", "next"])
    got = open(out).read() if os.path.exists(out) else "(none)"
    first = got.split("\n")[0]
    check(got.split("\n")[1:2] == ["true"], "terminal modes restored after raising procs", got)
    check(first == '["ab", "unique!", "from proc", ArgumentError, :encoding, "12!", "ke", "next"]',
          "append character, raising procs and odd answers", got)


def coloured_prompt():
    script = os.path.join(TMP, "c.zt")
    open(script, "w").write('require "readline"\nReadline.readline("\\e[1;31mred\\e[0m> ")\n')
    with Pane("%s %s" % (ZOLT, script)) as pane:
        pane.wait_for("red>")
        pane.literal("typed")
        pane.wait_for("typed")
        x, y = pane.cursor()
        pane.keys("Enter")
    check(x == len("red> ") + len("typed"), "a coloured prompt puts the cursor at its visible width", repr((x, y)))


for step in (keystroke_table, append_and_errors, coloured_prompt):
    try:
        step()
    except Exception as e:
        check(False, step.__name__, repr(e))
os.system("rm -rf " + TMP)
print("%d failed" % len(failures))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
