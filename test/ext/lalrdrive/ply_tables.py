"""A desk-calculator grammar built with PLY, and its tables converted to the Lalrix table array.

Used by the lalrdrive oracle test and benchmark: PLY's own parser and lalrdrive run the same
tables, so on valid input their reductions and results must agree."""
import os
import sys
import tempfile

import ply.yacc as yacc

tokens = ('NUMBER', 'PLUS', 'MINUS', 'TIMES', 'DIVIDE', 'LPAREN', 'RPAREN', 'SEMI')

LOG = []
ERRLOG = yacc.NullLogger()


# Productions in order (PLY numbers them from 1): text, Zolt action over val, Python action.
DEFS = [
    ('stmts : stmts stmt', 'val[0] << val[1]', 'p[1].append(p[2]) or p[1]'),
    ('stmts : stmt', '[val[0]]', '[p[1]]'),
    ('stmt : expr SEMI', 'val[0]', 'p[1]'),
    ('stmt : error SEMI', ':error', '"error"'),
    ('expr : expr PLUS term', 'val[0] + val[2]', 'p[1] + p[3]'),
    ('expr : expr MINUS term', 'val[0] - val[2]', 'p[1] - p[3]'),
    ('expr : term', 'val[0]', 'p[1]'),
    ('term : term TIMES factor', 'val[0] * val[2]', 'p[1] * p[3]'),
    ('term : term DIVIDE factor', '(val[2] == 0 ? 0 : val[0] / val[2])', '(0 if p[3] == 0 else p[1] // p[3])'),
    ('term : factor', 'val[0]', 'p[1]'),
    ('factor : NUMBER', 'val[0]', 'p[1]'),
    ('factor : LPAREN expr RPAREN', 'val[1]', 'p[2]'),
    ('factor : MINUS factor', '-val[1]', '-p[2]'),
]


def build(log=True):
    """PLY's parser and the Zolt actions by rule number; log=False leaves out the rule log."""
    ns = {'tokens': tokens, 'start': 'stmts', '__file__': __file__, 'LOG': LOG,
          '__name__': 'calcgrammar'}
    src = []
    for k, (doc, zexpr, pyexpr) in enumerate(DEFS):
        src.append('def p_rule%02d(p):\n    "%s"\n    %sp[0] = %s\n'
                   % (k, doc, 'LOG.append(%d)\n    ' % (k + 1) if log else '', pyexpr))
    exec(compile('\n'.join(src), __file__, 'exec'), ns)
    ns['p_error'] = lambda p: None
    outdir = tempfile.mkdtemp(prefix='lalrdrive-ply-')
    mod = type(os)('calcgrammar')
    mod.__dict__.update(ns)
    sys.modules['calcgrammar'] = mod
    parser = yacc.yacc(module=mod, write_tables=False, debug=False, outputdir=outdir,
                       errorlog=ERRLOG)
    zexpr = {}
    for prod in parser.productions[1:]:
        k = int(prod.func[len('p_rule'):])
        assert prod.number == k + 1
        zexpr[prod.number] = DEFS[k][1]
    return parser, zexpr


def floor_div_py(a, b):
    """Integer division rounding towards minus infinity (the interpreter's Integer#/)."""
    return a // b


def lalrix_tables(parser):
    """The 13-entry Lalrix array for PLY's LR tables, as Zolt source text."""
    prods = parser.productions
    terms = ['$end', 'error'] + list(tokens)
    nonterms = []
    for p in prods[1:]:
        if p.name not in nonterms:
            nonterms.append(p.name)
    tnum = {t: i for i, t in enumerate(terms)}
    nt0 = len(terms)
    ntnum = {n: nt0 + i for i, n in enumerate(nonterms)}
    nstates = len(parser.action)
    shift_limit = nstates
    reduce_limit = len(prods)
    ntok = len(terms)
    actions, checks, defaults, bases = [], [], [], []
    for s in range(nstates):
        acts = parser.action[s]
        if s in parser.defaulted_states:
            bases.append('nil')
            defaults.append(str(parser.defaulted_states[s]))
            continue
        bases.append(str(len(actions)))
        defaults.append(str(-reduce_limit))
        row = ['nil'] * ntok
        chk = ['nil'] * ntok
        for t, a in acts.items():
            a = shift_limit if a == 0 else a
            row[tnum[t]] = str(a)
            chk[tnum[t]] = str(s)
        actions += row
        checks += chk
    gotos, gchecks, gdefaults, gbases = [], [], [], []
    for k, n in enumerate(nonterms):
        gbases.append(str(len(gotos)))
        gdefaults.append('0')
        row = ['nil'] * nstates
        chk = ['nil'] * nstates
        for s in range(nstates):
            g = parser.goto.get(s, {}).get(n)
            if g is not None:
                row[s] = str(g)
                chk[s] = str(k)
        gotos += row
        gchecks += chk
    rules = ['1', str(ntnum[prods[1].name]), ':_reduce_none']
    for p in prods[1:]:
        rules += [str(p.len), str(ntnum[p.name]), ':_reduce_%d' % p.number]
    tn = ', '.join([':%s => %d' % (t, tnum[t]) for t in tokens] + ['false => 0'])
    arr = lambda xs: '[' + ', '.join(xs) + ']'
    parts = [arr(actions), arr(checks), arr(defaults), arr(bases), arr(gotos), arr(gchecks),
             arr(gdefaults), arr(gbases), str(nt0), arr(rules), '{' + tn + '}', str(shift_limit),
             str(reduce_limit)]
    return '[\n  ' + ',\n  '.join(parts) + '\n]'


class ListLexer:
    def __init__(self, toks):
        self.toks = toks
        self.i = 0

    def token(self):
        if self.i >= len(self.toks):
            return None
        typ, val = self.toks[self.i]
        self.i += 1
        tok = yacc.YaccSymbol()
        tok.type = typ
        tok.value = val
        tok.lineno = 0
        tok.lexpos = self.i
        return tok

    def input(self, _):
        pass


def ply_parse(parser, toks):
    LOG.clear()
    result = parser.parse(lexer=ListLexer(toks))
    return result, list(LOG)


def random_program(rng, nstmts):
    toks = []

    def factor(d):
        r = rng.random()
        if d > 4 or r < 0.55:
            toks.append(('NUMBER', rng.randint(0, 99)))
        elif r < 0.8:
            toks.append(('LPAREN', '('))
            expr(d + 1)
            toks.append(('RPAREN', ')'))
        else:
            toks.append(('MINUS', '-'))
            factor(d + 1)

    def term(d):
        factor(d)
        while rng.random() < 0.35:
            toks.append(rng.choice([('TIMES', '*'), ('DIVIDE', '/')]))
            factor(d)

    def expr(d):
        term(d)
        while rng.random() < 0.4:
            toks.append(rng.choice([('PLUS', '+'), ('MINUS', '-')]))
            term(d)

    for _ in range(nstmts):
        expr(0)
        toks.append(('SEMI', ';'))
    return toks


def zolt_tokens(toks):
    out = []
    for t, v in toks:
        out.append('[:%s, %s]' % (t, v if isinstance(v, int) else '"%s"' % v))
    return '[' + ', '.join(out) + ']'


def zolt_parser_class(parser, zexpr, name='Calc', log=True):
    lines = ['class %s < Lalrix::Parser' % name, '  TABLES = ' + lalrix_tables(parser).replace('\n', '\n  ')]
    for num in sorted(zexpr):
        body = ('@log << %d; ' % num if log else '') + zexpr[num]
        lines.append('  def _reduce_%d(val, vstack, result)\n    %s\n  end' % (num, body))
    lines.append('end')
    return '\n'.join(lines)


if __name__ == '__main__':
    # Writes the calculator parser class used by the script tests (calc_parser.zt).
    p, z = build()
    print('# Generated by ply_tables.py from PLY\'s tables of its desk-calculator grammar.')
    print(zolt_parser_class(p, z, name='CalcParser'))
