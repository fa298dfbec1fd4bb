#!/usr/bin/python3
"""lalrdrive against PLY: a desk calculator (PLY's tables, converted) parses about 1,000,000
tokens, with reduction methods in Zolt on lalrdrive and Python functions in PLY's own parser.
lalrdrive runs both token forms in one process: pulled from a script next_token (as PLY calls
its lexer's token()) and pushed by Array#each. Paired runs, medians; prints tokens/s and the
ratios.

usage: calc_bench.py ZOLT [RUNS]"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'test',
                                'ext', 'lalrdrive'))
import ply_tables  # noqa: E402

TOKENS = 1_000_000


def main():
    zolt = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    parser, zexpr = ply_tables.build(log=False)
    rng = random.Random(7)
    toks = []
    while len(toks) < TOKENS:
        toks += ply_tables.random_program(rng, 50)
    n = len(toks)
    kinds = sorted({t for t, _ in toks})
    with tempfile.TemporaryDirectory() as d:
        data = os.path.join(d, 'tokens.txt')
        with open(data, 'w') as f:
            f.write('\n'.join('%d %s' % (kinds.index(t), v if isinstance(v, int) else 0) for t, v in toks))
        script = os.path.join(d, 'bench.zt')
        with open(script, 'w') as f:
            f.write('require "lalrdrive"\n' + ply_tables.zolt_parser_class(parser, zexpr, name='CalcParser', log=False) + '''
class CalcParser
  def initialize(toks); @toks = toks; @i = 0; end
  def next_token; t = @toks[@i]; @i += 1; t; end
  def on_error(*a); raise "error"; end
  def run; _lalrix_do_parse_c(TABLES, false); end
  def run_pushed; _lalrix_yyparse_c(@toks, :each, TABLES, false); end
end
KINDS = %s
toks = File.read(ARGV[0]).split("\\n").map { |l| k, v = l.split(" "); [KINDS[k.to_i], v.to_i] }
GC.start
t0 = Time.now
r = CalcParser.new(toks).run
t1 = Time.now
toks << [false, "$"]
GC.start
t2 = Time.now
r2 = CalcParser.new(toks).run_pushed
t3 = Time.now
raise "results differ" unless r == r2
puts "#{r.size} #{t1 - t0} #{t3 - t2}"
''' % ('[' + ', '.join(':' + k for k in kinds) + ']'))
        zt_times, push_times, py_times = [], [], []
        for _ in range(runs):
            out = subprocess.run([zolt, script, data], capture_output=True, text=True)
            if out.returncode:
                sys.exit(out.stderr[-2000:])
            zt_times.append(float(out.stdout.split()[1]))
            push_times.append(float(out.stdout.split()[2]))
            t0 = time.perf_counter()
            result, _ = ply_tables.ply_parse(parser, toks)
            py_times.append(time.perf_counter() - t0)
    zt, push, py = (statistics.median(zt_times), statistics.median(push_times),
                    statistics.median(py_times))
    print('tokens %d, runs %d' % (n, runs))
    print('lalrdrive, pulled from next_token: %.3f s, %.0f tokens/s' % (zt, n / zt))
    print('lalrdrive, pushed by Array#each:   %.3f s, %.0f tokens/s' % (push, n / push))
    print('PLY (Python functions):            %.3f s, %.0f tokens/s' % (py, n / py))
    print('ratio (PLY time / lalrdrive time): pulled %.2f, pushed %.2f' % (py / zt, py / push))


if __name__ == '__main__':
    main()
