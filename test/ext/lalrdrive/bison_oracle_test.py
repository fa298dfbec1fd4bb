#!/usr/bin/python3
"""lalrdrive against bison: a small grammar with an error rule, bison's LALR tables converted to
the Lalrix table array, bison's own C parser and lalrdrive over the same random token lists;
on valid input the reductions and the results must agree.

usage: bison_oracle_test.py ZOLT"""
import os
import random
import re
import subprocess
import sys
import tempfile

GRAMMAR = r'''
%{
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static int *toks; static int ntok, pos;
static int yylex(void) { return pos < ntok ? toks[pos++] : 0; }
static void yyerror(const char *m) { (void)m; }
#define LOG(n) printf("%d,", n)
%}
%define api.value.type {long}
%token NUM PLUS MINUS TIMES LP RP SEMI
%%
list : item { LOG(1); } | list item { LOG(2); } ;
item : expr SEMI { LOG(3); } | error SEMI { LOG(4); } ;
expr : expr PLUS term { LOG(5); } | expr MINUS term { LOG(6); } | term { LOG(7); } ;
term : term TIMES fact { LOG(8); } | fact { LOG(9); } ;
fact : NUM { LOG(10); } | LP expr RP { LOG(11); } | MINUS fact { LOG(12); } ;
%%
int main(int argc, char **argv) {
  for (int c = 1; c < argc; c++) {
    char *s = argv[c]; ntok = 0; pos = 0;
    toks = malloc(sizeof(int) * (strlen(s) + 1));
    for (char *t = strtok(s, " "); t; t = strtok(0, " ")) toks[ntok++] = atoi(t);
    int r = yyparse();
    printf(" %d\n", r);
    free(toks);
  }
  return 0;
}
'''
NAMES = ['NUM', 'PLUS', 'MINUS', 'TIMES', 'LP', 'RP', 'SEMI']


def arrays(src):
    out = {}
    for name in ['yytranslate', 'yypact', 'yydefact', 'yytable', 'yycheck', 'yypgoto', 'yydefgoto',
                 'yyr1', 'yyr2']:
        m = re.search(r'static const \w+ %s\[\] =\s*\{(.*?)\};' % name, src, re.S)
        out[name] = [int(v) for v in m.group(1).replace('\n', ' ').split(',') if v.strip()]
    for name in ['YYFINAL', 'YYLAST', 'YYNTOKENS', 'YYNSTATES', 'YYNRULES', 'YYPACT_NINF', 'YYTABLE_NINF']:
        out[name] = int(re.search(r'#define %s\s+\(?(-?\d+)\)?' % name, src).group(1))
    return out


def lalrix(t):
    """Bison's packed tables as the unpacked Lalrix array (Zolt source)."""
    ns, nt, last = t['YYNSTATES'], t['YYNTOKENS'], t['YYLAST']
    nn = len(t['yypgoto'])
    shift_limit, reduce_limit = ns, t['YYNRULES'] + 1
    actions, checks, defaults, bases = [], [], [], []
    for s in range(ns):
        d = t['yydefact'][s]
        defaults.append(str(-d if d else -reduce_limit))
        n = t['yypact'][s]
        if n == t['YYPACT_NINF']:
            bases.append('nil')
            continue
        bases.append(str(len(actions)))
        row, chk = ['nil'] * nt, ['nil'] * nt
        for x in range(nt):
            i = n + x
            if 0 <= i <= last and t['yycheck'][i] == x:
                a = t['yytable'][i]
                if a == 0 or a == t['YYTABLE_NINF']:
                    a = -reduce_limit
                elif a == t['YYFINAL']:
                    a = shift_limit
                row[x], chk[x] = str(a), str(s)
        actions += row
        checks += chk
    gotos, gchecks, gdefaults, gbases = [], [], [], []
    for k in range(nn):
        gbases.append(str(len(gotos)))
        gdefaults.append(str(t['yydefgoto'][k]))
        row, chk = ['nil'] * ns, ['nil'] * ns
        for s in range(ns):
            i = t['yypgoto'][k] + s
            if 0 <= i <= last and t['yycheck'][i] == s:
                row[s], chk[s] = str(t['yytable'][i]), str(k)
        gotos += row
        gchecks += chk
    rules = ['0', '0', ':_reduce_none']
    for r in range(1, t['YYNRULES'] + 1):
        rules += [str(t['yyr2'][r]), str(t['yyr1'][r]), ':_reduce_%d' % r]
    tn = ', '.join(':%s => %d' % (name, t['yytranslate'][258 + i]) for i, name in enumerate(NAMES))
    arr = lambda xs: '[' + ', '.join(xs) + ']'
    return '[' + ', '.join([arr(actions), arr(checks), arr(defaults), arr(bases), arr(gotos),
                            arr(gchecks), arr(gdefaults), arr(gbases), str(nt), arr(rules),
                            '{' + tn + ', false => 0}', str(shift_limit), str(reduce_limit)]) + ']'


def program(rng):
    toks = []

    def fact(d):
        r = rng.random()
        if d > 4 or r < 0.6:
            toks.append('NUM')
        elif r < 0.8:
            toks.append('LP'); expr(d + 1); toks.append('RP')
        else:
            toks.append('MINUS'); fact(d + 1)

    def term(d):
        fact(d)
        while rng.random() < 0.3:
            toks.append('TIMES'); fact(d)

    def expr(d):
        term(d)
        while rng.random() < 0.4:
            toks.append(rng.choice(['PLUS', 'MINUS'])); term(d)

    for _ in range(rng.randint(1, 4)):
        expr(0)
        toks.append('SEMI')
    return toks


def main():
    zolt = sys.argv[1]
    rng = random.Random(5)
    cases = [program(rng) for _ in range(200)]
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, 'g.y'), 'w').write(GRAMMAR)
        subprocess.run(['bison', '-o', os.path.join(d, 'g.c'), os.path.join(d, 'g.y')], check=True)
        subprocess.run(['cc', '-w', '-o', os.path.join(d, 'g'), os.path.join(d, 'g.c')], check=True)
        tables = arrays(open(os.path.join(d, 'g.c')).read())
        code = {name: 258 + i for i, name in enumerate(NAMES)}
        ref = subprocess.run([os.path.join(d, 'g')] + [' '.join(str(code[x]) for x in c) for c in cases],
                             capture_output=True, text=True, check=True).stdout.splitlines()
        reduce_methods = '\n'.join('  def _reduce_%d(val, vs, result) @log << %d; val[0] end' % (r, r - 1)
                                   for r in range(2, tables['YYNRULES'] + 1))
        script = '''require "lalrdrive"
class P < Lalrix::Parser
  TABLES = %s
%s
  def initialize(t) @t = t; @i = 0; @log = [] end
  attr_reader :log
  def next_token; x = @t[@i]; @i += 1; x; end
  def each_token; @t.each { |x| yield x }; yield nil; end
  def on_error(*a) raise "error" end
end
CASES = [%s]
CASES.each do |c|
  [:pull, :push].each do |form|
    p = P.new(c.map { |s| [s, 1] })
    form == :pull ? p.send(:_lalrix_do_parse_c, P::TABLES, false) : p.send(:_lalrix_yyparse_c, p, :each_token, P::TABLES, false)
    puts p.log.map { |n| "#{n}," }.join + " 0"
  end
end
''' % (lalrix(tables), reduce_methods, ', '.join('[' + ', '.join(':' + x for x in c) + ']' for c in cases))
        path = os.path.join(d, 'p.zt')
        open(path, 'w').write(script)
        out = subprocess.run([zolt, path], capture_output=True, text=True)
        if out.returncode:
            print(out.stderr[-3000:])
            return 1
    mine = out.stdout.splitlines()
    bad = 0
    for i, want in enumerate(ref):
        for form in (0, 1):
            got = mine[2 * i + form] if 2 * i + form < len(mine) else '<missing>'
            if got != want:
                bad += 1
                if bad < 4:
                    print('mismatch:\n  bison %s\n  mine  %s' % (want, got))
    print('%d cases, %d mismatches' % (2 * len(ref), bad))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
