#!/usr/bin/python3
"""lalrdrive against PLY: the same LR tables (PLY's, converted), the same token lists; on valid
input the reductions and the results must agree, for the pull and the push form alike.

usage: oracle_test.py ZOLT"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ply_tables  # noqa: E402


def main():
    zolt = sys.argv[1]
    parser, zexpr = ply_tables.build()
    rng = random.Random(20261226)
    cases = [ply_tables.random_program(rng, rng.randint(1, 6)) for _ in range(150)]
    expected = [ply_tables.ply_parse(parser, toks) for toks in cases]

    script = ['require "lalrdrive"', ply_tables.zolt_parser_class(parser, zexpr), '''
class Calc
  attr_accessor :log
  def initialize(toks)
    @toks = toks
    @i = 0
    @log = []
  end
  def next_token
    t = @toks[@i]
    @i += 1
    t
  end
  def each_token
    @toks.each { |t| yield t }
    yield nil
  end
  def on_error(t, v, vs)
    raise "unexpected error at #{t}"
  end
  def pull
    _lalrix_do_parse_c(TABLES, false)
  end
  def push
    _lalrix_yyparse_c(self, :each_token, TABLES, false)
  end
end
CASES = [''']
    script.append(',\n'.join(ply_tables.zolt_tokens(t) for t in cases))
    script.append(''']
CASES.each do |toks|
  [:pull, :push].each do |form|
    c = Calc.new(toks)
    r = c.send(form)
    puts "#{form} #{r.inspect} #{c.log.join(",")}"
  end
end
''')
    with tempfile.NamedTemporaryFile('w', suffix='.zt', delete=False) as f:
        f.write('\n'.join(script))
        path = f.name
    try:
        out = subprocess.run([zolt, path], capture_output=True, text=True, timeout=250)
    finally:
        os.unlink(path)
    if out.returncode != 0:
        print(out.stdout[-2000:], out.stderr[-3000:])
        return 1
    lines = out.stdout.splitlines()
    failures = 0
    k = 0
    for (result, log) in expected:
        for form in ('pull', 'push'):
            want = '%s [%s] %s' % (form, ', '.join(str(x) for x in result), ','.join(map(str, log)))
            got = lines[k] if k < len(lines) else '<missing>'
            k += 1
            if got != want:
                failures += 1
                if failures < 5:
                    print('mismatch:\n  want %s\n  got  %s' % (want, got))
    print('%d cases, %d mismatches' % (len(expected) * 2, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
