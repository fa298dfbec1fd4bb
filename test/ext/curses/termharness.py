"""Terminal harness shared by the curses and readline drivers: a private tmux server per
Pane (its own socket), an 80x24 pane with TERM=xterm, keys in, screen and cursor out.
Every wait is bounded; the server is killed on close, also after a failure."""
import os
import subprocess
import time
import uuid

TMUX = "tmux"


class Pane:
    def __init__(self, command, width=80, height=24, env=None):
        self.sock = "zolt-term-%d-%s" % (os.getpid(), uuid.uuid4().hex[:8])
        full_env = dict(os.environ)
        full_env.update(env or {})
        full_env["TERM"] = "xterm"
        self._env = full_env
        # the pane keeps its last screen after the command ends, for checks
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height), "-s", "t",
                  "sh", "-c", "TERM=xterm; export TERM; " + command + "; echo __EXIT $?; sleep 60")
        self.tmux("set-option", "-t", "t", "remain-on-exit", "on")

    def tmux(self, *args, check=True):
        r = subprocess.run([TMUX, "-f", "/dev/null", "-L", self.sock, *args],
                           capture_output=True, text=True, env=self._env, timeout=20)
        if check and r.returncode != 0:
            raise RuntimeError("tmux %s: %s" % (args[0], r.stderr.strip()))
        return r.stdout

    def keys(self, *names):
        self.tmux("send-keys", "-t", "t", *names)

    def literal(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def screen(self, attrs=False):
        args = ["capture-pane", "-t", "t", "-p"]
        if attrs:
            args.append("-e")
        return self.tmux(*args)

    def cursor(self):
        out = self.tmux("display", "-p", "-t", "t", "#{cursor_x},#{cursor_y}").strip()
        x, y = out.split(",")
        return int(x), int(y)

    def wait_for(self, text, timeout=15.0):
        """Polls until text is on the screen; answers the screen or raises."""
        end = time.time() + timeout
        while True:
            s = self.screen()
            if text in s:
                return s
            if time.time() > end:
                raise TimeoutError("no %r on screen:\n%s" % (text, s))
            time.sleep(0.05)

    def settle(self, timeout=3.0):
        """Waits until the screen stops changing for a short while."""
        end = time.time() + timeout
        last = self.screen(True)
        quiet = time.time()
        while time.time() < end:
            time.sleep(0.05)
            s = self.screen(True)
            if s != last:
                last, quiet = s, time.time()
            elif time.time() - quiet > 0.3:
                break
        return last

    def close(self):
        self.tmux("kill-server", check=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
