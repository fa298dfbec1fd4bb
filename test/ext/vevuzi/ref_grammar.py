#!/usr/bin/python3
"""Makes the reference parser's grammar from ext/vevuzi/vevuzi.y: the same rules, each (and each
mid-rule action) logging its rule number, so bison's own parser can judge the vevuzi driver.

usage: ref_grammar.py VEVUZI.y OUT.y"""
import re
import sys

src = open(sys.argv[1], encoding='utf-8').read()
head, rules, tail = src.split('\n%%', 2)
rules = rules.replace('{}', '{ ref_log(yyn); }')
rules = re.sub(r'(/\* rule \d+ \*/)', r'{ ref_log(yyn); } \1', rules)
# the rules whose action ends error recovery
rules = re.sub(r'\{ ref_log\(yyn\); \}( /\* rule (524|614|617) \*/)', r'{ ref_log(yyn); yyerrok; }\1',
               rules)
prologue = '''%code requires {
typedef long long ref_value;
}
%code provides {
int ref_lex(void);
void ref_error(const char *msg);
void ref_log(int rule);
}
%define api.prefix {ref_}
%define api.value.type {ref_value}
%define parse.error verbose
%define parse.trace
'''
open(sys.argv[2], 'w', encoding='utf-8').write(prologue + head + '\n%%' + rules + '\n%%' + tail)
