#!/usr/bin/python3
"""Vevuzi against Python: scanning and parsing the project's script corpus (repeated to about
5 MB) with a Vevuzi subclass whose handlers return their first argument, against Python 3's
tokenize.generate_tokens plus ast.parse over about 5 MB of the standard library's .py files.
Paired runs, medians; prints bytes/s of both, the ratio, and Vevuzi's events/s.

usage: parse_bench.py ZOLT [RUNS]"""
import ast
import glob
import io
import os
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
import tokenize

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
TARGET = 5_000_000

SCRIPT = r'''
require "vevuzi"
class Bench < Vevuzi
  PARSER_EVENT_TABLE.each_key { |ev| define_method("on_#{ev}") { |*a| a[0] } }
  SCANNER_EVENT_TABLE.each_key { |ev| define_method("on_#{ev}") { |t| $events += 1; t } }
  def on_parse_error(m) $errors += 1 end
  def compile_error(m) $errors += 1 end
  def warn(*a) end
  def warning(*a) end
end
$events = 0
$errors = 0
files = File.read(ARGV[0]).split("\n")
srcs = files.map { |f| File.read(f) }
# a source whose coding comment names no encoding stops at once: left out
srcs = srcs.select { |s| begin; Bench.new(s).parse; true; rescue ArgumentError; false; end }
$events = 0
$errors = 0
total = 0
t0 = Time.now
while total < %d
  srcs.each { |s| Bench.new(s).parse; total += s.bytesize }
end
t = Time.now - t0
puts "#{total} #{t} #{$events} #{$errors}"
'''


def python_corpus():
    lib = sysconfig.get_paths()['stdlib']
    out, size = [], 0
    for f in sorted(glob.glob(os.path.join(lib, '*.py'))):
        try:
            s = open(f, encoding='utf-8').read()
            ast.parse(s)
        except Exception:
            continue
        out.append(s)
        size += len(s.encode())
        if size >= TARGET:
            break
    return out, size


def run_python(srcs):
    t0 = time.perf_counter()
    for s in srcs:
        for _ in tokenize.generate_tokens(io.TextIOWrapper(io.BytesIO(s.encode()), encoding="utf-8").readline):
            pass
        ast.parse(s)
    return time.perf_counter() - t0


def main():
    zolt = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    files = [os.path.abspath(os.path.join(ROOT, f)) for f in subprocess.run(
        ['git', '-C', ROOT, 'ls-files', '*.zt'], capture_output=True, text=True, check=True).stdout.split()]
    pysrcs, pysize = python_corpus()
    zt, py = [], []
    with tempfile.TemporaryDirectory() as d:
        lst = os.path.join(d, 'files.txt')
        open(lst, 'w').write('\n'.join(files))
        script = os.path.join(d, 'bench.zt')
        open(script, 'w').write(SCRIPT % TARGET)
        for _ in range(runs):
            out = subprocess.run([zolt, script, lst], capture_output=True, text=True)
            if out.returncode:
                sys.exit(out.stderr[-2000:])
            total, t, events, errors = out.stdout.split()
            zt.append((int(total), float(t), int(events)))
            py.append(run_python(pysrcs))
    zbytes = zt[0][0]
    zt_t = statistics.median(t for _, t, _ in zt)
    py_t = statistics.median(py)
    zrate, prate = zbytes / zt_t, pysize / py_t
    print('Vevuzi (script handlers): %d bytes in %.2f s, %.2f MB/s, %.0f events/s'
          % (zbytes, zt_t, zrate / 1e6, zt[0][2] / zt_t))
    print('Python tokenize + ast.parse: %d bytes in %.2f s, %.2f MB/s' % (pysize, py_t, prate / 1e6))
    print('ratio (Vevuzi bytes/s / Python bytes/s): %.2f' % (zrate / prate))


if __name__ == '__main__':
    main()
