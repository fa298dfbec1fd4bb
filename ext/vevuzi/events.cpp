// Event vocabulary and dispatch: the interned on_ names, the two event tables, tokens to
// scanner events, value conversion, the error and warning callbacks, and the parser's nodes.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "vevuzi_internal.h"

namespace vevuzi {

// Turns what the parser and lexer find into calls of on_ methods on the script's parser object.
// init_eventids1 and init_eventids2 must both run first: they fill this array, parser events
// before scanner events, and the second also builds the token index. The dispatch functions pack
// their arguments into an array and go through call, which strips internal nodes and looks up the
// method here. Warnings and compile errors skip the array and call their method by name. The node
// functions at the end build and read the wrappers that carry an identifier together with its
// symbol.
zt_ident event_ids[EV_COUNT];

namespace {

// The name has no "on_" prefix. The arity is published through PARSER_EVENT_TABLE; call does not
// compare it with the number of arguments it sends.
struct ParserEvent {
  const char *name;
  int arity;
};
// The event list is a macro that applies VV_PE to each entry, and #name turns the entry into a
// string. Array position is the event number, so the order must match the Event enumerators.
const ParserEvent parser_events[] = {
#define VV_PE(name, n) {#name, n},
    VEVUZI_PARSER_EVENTS(VV_PE)
#undef VV_PE
};
const char *const scanner_events[] = {
#define VV_SE(name) #name,
    VEVUZI_SCANNER_EVENTS(VV_SE)
#undef VV_SE
};
constexpr int kParserEvents = sizeof parser_events / sizeof parser_events[0];
constexpr int kScannerEvents = sizeof scanner_events / sizeof scanner_events[0];
// With 131 parser and 48 scanner events, the scanner ids occupy slots 131 to 178 of event_ids.
// Adding an event means changing the number here as well.
static_assert(kParserEvents == 131, "parser events");
static_assert(kScannerEvents == 48, "scanner events");

struct TokenEvent {
  int32_t token;
  Event event;
};
// Many tokens share one event: keywords become EV_kw, most operators EV_op, and '{', tLBRACE and
// tLBRACE_ARG all become EV_lbrace. Row order does not matter as long as a token is listed once;
// with two rows, the later would win when the index is built.
const TokenEvent token_to_eventid[] = {
    {' ', EV_words_sep},
    {'!', EV_op}, {'%', EV_op}, {'&', EV_op}, {'*', EV_op}, {'+', EV_op}, {'-', EV_op},
    {'/', EV_op}, {'<', EV_op}, {'=', EV_op}, {'>', EV_op}, {'?', EV_op}, {'^', EV_op},
    {'~', EV_op}, {':', EV_op}, {'|', EV_op},
    {',', EV_comma}, {'.', EV_period}, {';', EV_semicolon}, {'`', EV_backtick}, {'\n', EV_nl},
    {keyword_alias, EV_kw}, {keyword_and, EV_kw}, {keyword_begin, EV_kw}, {keyword_break, EV_kw},
    {keyword_case, EV_kw}, {keyword_class, EV_kw}, {keyword_def, EV_kw},
    {keyword_defined, EV_kw}, {keyword_do, EV_kw}, {keyword_do_block, EV_kw},
    {keyword_do_cond, EV_kw}, {keyword_else, EV_kw}, {keyword_elsif, EV_kw},
    {keyword_end, EV_kw}, {keyword_ensure, EV_kw}, {keyword_false, EV_kw}, {keyword_for, EV_kw},
    {keyword_if, EV_kw}, {modifier_if, EV_kw}, {keyword_in, EV_kw}, {keyword_module, EV_kw},
    {keyword_next, EV_kw}, {keyword_nil, EV_kw}, {keyword_not, EV_kw}, {keyword_or, EV_kw},
    {keyword_redo, EV_kw}, {keyword_rescue, EV_kw}, {modifier_rescue, EV_kw},
    {keyword_retry, EV_kw}, {keyword_return, EV_kw}, {keyword_self, EV_kw},
    {keyword_super, EV_kw}, {keyword_then, EV_kw}, {keyword_true, EV_kw},
    {keyword_undef, EV_kw}, {keyword_unless, EV_kw}, {modifier_unless, EV_kw},
    {keyword_until, EV_kw}, {modifier_until, EV_kw}, {keyword_when, EV_kw},
    {keyword_while, EV_kw}, {modifier_while, EV_kw}, {keyword_yield, EV_kw},
    {keyword__FILE__, EV_kw}, {keyword__LINE__, EV_kw}, {keyword__ENCODING__, EV_kw},
    {keyword_BEGIN, EV_kw}, {keyword_END, EV_kw}, {keyword_do_LAMBDA, EV_kw},
    {tAMPER, EV_op}, {tANDOP, EV_op}, {tAREF, EV_op}, {tASET, EV_op}, {tASSOC, EV_op},
    {tCMP, EV_op}, {tCOLON2, EV_op}, {tCOLON3, EV_op}, {tDOT2, EV_op}, {tDOT3, EV_op},
    {tEQ, EV_op}, {tEQQ, EV_op}, {tGEQ, EV_op}, {tLEQ, EV_op}, {tLSHFT, EV_op}, {tMATCH, EV_op},
    {tNEQ, EV_op}, {tNMATCH, EV_op}, {tOP_ASGN, EV_op}, {tOROP, EV_op}, {tPOW, EV_op},
    {tRSHFT, EV_op}, {tSTAR, EV_op}, {tDSTAR, EV_op}, {tUMINUS, EV_op}, {tUMINUS_NUM, EV_op},
    {tUPLUS, EV_op},
    {tXSTRING_BEG, EV_backtick}, {tBACK_REF, EV_backref}, {tNTH_REF, EV_backref},
    {tCHAR, EV_CHAR}, {tCONSTANT, EV_const}, {tCVAR, EV_cvar}, {tFID, EV_ident},
    {tIDENTIFIER, EV_ident}, {tFLOAT, EV_float}, {tGVAR, EV_gvar}, {tINTEGER, EV_int},
    {tIVAR, EV_ivar}, {tLABEL, EV_label}, {tLBRACE, EV_lbrace}, {tLBRACE_ARG, EV_lbrace},
    {'{', EV_lbrace}, {'}', EV_rbrace}, {tLBRACK, EV_lbracket}, {'[', EV_lbracket},
    {']', EV_rbracket}, {tLPAREN, EV_lparen}, {tLPAREN_ARG, EV_lparen}, {'(', EV_lparen},
    {')', EV_rparen}, {tRPAREN, EV_rparen}, {tQWORDS_BEG, EV_qwords_beg},
    {tQSYMBOLS_BEG, EV_qsymbols_beg}, {tSYMBOLS_BEG, EV_symbols_beg},
    {tWORDS_BEG, EV_words_beg}, {tREGEXP_BEG, EV_regexp_beg}, {tREGEXP_END, EV_regexp_end},
    {tSTRING_BEG, EV_tstring_beg}, {tSTRING_CONTENT, EV_tstring_content},
    {tSTRING_END, EV_tstring_end}, {tSTRING_DBEG, EV_embexpr_beg},
    {tSTRING_DEND, EV_embexpr_end}, {tSTRING_DVAR, EV_embvar}, {tSYMBEG, EV_symbeg},
    {tLAMBDA, EV_tlambda}, {tLAMBEG, EV_tlambeg},
    {tIGNORED_NL, EV_ignored_nl}, {tCOMMENT, EV_comment}, {tEMBDOC_BEG, EV_embdoc_beg},
    {tEMBDOC, EV_embdoc}, {tEMBDOC_END, EV_embdoc_end}, {tSP, EV_sp},
    {tHEREDOC_BEG, EV_heredoc_beg}, {tHEREDOC_END, EV_heredoc_end}, {k__END__, EV___end__},
};
static_assert(sizeof token_to_eventid / sizeof token_to_eventid[0] == 146, "token events");

// Direct index of the table above: token number -> event + 1 (0 when absent).
uint8_t token_event_index[k__END__ + 1];

struct KeywordName {
  int tok;
  const char *name;
};
// Several tokens may share a spelling: the modifier forms map to the plain word, and three
// different tokens give "do". The row with token 0 ends the search in keyword_id_to_str and must
// stay last.
const KeywordName keyword_to_name[] = {
    {keyword_class, "class"}, {keyword_module, "module"}, {keyword_def, "def"},
    {keyword_undef, "undef"}, {keyword_begin, "begin"}, {keyword_rescue, "rescue"},
    {keyword_ensure, "ensure"}, {keyword_end, "end"}, {keyword_if, "if"},
    {keyword_unless, "unless"}, {keyword_then, "then"}, {keyword_elsif, "elsif"},
    {keyword_else, "else"}, {keyword_case, "case"}, {keyword_when, "when"},
    {keyword_while, "while"}, {keyword_until, "until"}, {keyword_for, "for"},
    {keyword_break, "break"}, {keyword_next, "next"}, {keyword_redo, "redo"},
    {keyword_retry, "retry"}, {keyword_in, "in"}, {keyword_do, "do"}, {keyword_do_cond, "do"},
    {keyword_do_block, "do"}, {keyword_return, "return"}, {keyword_yield, "yield"},
    {keyword_super, "super"}, {keyword_self, "self"}, {keyword_nil, "nil"},
    {keyword_true, "true"}, {keyword_false, "false"}, {keyword_and, "and"}, {keyword_or, "or"},
    {keyword_not, "not"}, {modifier_if, "if"}, {modifier_unless, "unless"},
    {modifier_while, "while"}, {modifier_until, "until"}, {modifier_rescue, "rescue"},
    {keyword_alias, "alias"}, {keyword_defined, "defined?"}, {keyword_BEGIN, "BEGIN"},
    {keyword_END, "END"}, {keyword__LINE__, "__LINE__"}, {keyword__FILE__, "__FILE__"},
    {keyword__ENCODING__, "__ENCODING__"}, {0, nullptr}};

zt_ident id_compile_error, id_warn, id_warning;

}  // namespace

// Fills the first kParserEvents slots. The length is passed to zt_intern2, so buf needs no
// terminating NUL: a five-letter name is interned as 8 bytes. With 64 bytes in buf, a name may
// have at most 61.
void init_eventids1() {
  char buf[64];
  for (int i = 0; i < kParserEvents; i++) {
    size_t n = strlen(parser_events[i].name);
    memcpy(buf, "on_", 3);
    memcpy(buf + 3, parser_events[i].name, n);
    event_ids[i] = zt_intern2(buf, (long)(n + 3));
  }
}

// Continues in event_ids where init_eventids1 stops, which is why the index is offset by
// kParserEvents.
void init_eventids2() {
  char buf[64];
  for (int i = 0; i < kScannerEvents; i++) {
    size_t n = strlen(scanner_events[i]);
    memcpy(buf, "on_", 3);
    memcpy(buf + 3, scanner_events[i], n);
    event_ids[kParserEvents + i] = zt_intern2(buf, (long)(n + 3));
  }
  // The + 1 leaves 0 free to mean "no entry". The largest stored value is 179, which fits in a
  // uint8_t. A token number above k__END__ would fall outside the index, so k__END__ must stay the
  // highest token in the table.
  for (const TokenEvent &te : token_to_eventid) token_event_index[te.token] = (uint8_t)(te.event + 1);
  id_compile_error = zt_intern("compile_error");
  id_warn = zt_intern("warn");
  id_warning = zt_intern("warning");
}

// Publishes the event names, without prefix, with their arities as a constant of klass. The
// constant is defined before the hash is filled, so the hash is reachable while the keys are being
// created.
void init_eventids1_table(zt_value klass) {
  zt_value h = zt_hash_new();
  zt_define_const(klass, "PARSER_EVENT_TABLE", h);
  for (const ParserEvent &e : parser_events)
    zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern2(e.name, (long)strlen(e.name))), ZT_INT2FIX(e.arity));
}

// Counterpart of init_eventids1_table; each scanner event is listed with arity 1.
void init_eventids2_table(zt_value klass) {
  zt_value h = zt_hash_new();
  zt_define_const(klass, "SCANNER_EVENT_TABLE", h);
  for (const char *name : scanner_events)
    zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern2(name, (long)strlen(name))), ZT_INT2FIX(1));
}

// The index is consulted first, so '[' gives EV_lbracket, while an unlisted single character such
// as '@' falls through to EV_CHAR. A negative number, or one of 256 and up without a table entry,
// raises.
zt_ident token2eventid(int tok) {
  if (tok >= 0 && tok <= k__END__ && token_event_index[tok])
    return event_ids[token_event_index[tok] - 1];
  if (tok >= 0 && tok < 256) return event_ids[EV_CHAR];
  zt_raise(zt_eRuntimeError, "[Vevuzi FATAL] unknown token %d", tok);
}

// ---- values ----

zt_value get_value(zt_value v) {
  // Decides what a handler gets to see: an undefined value becomes nil, an ordinary value passes
  // unchanged, an identifier wrapper yields its symbol, and any other node becomes nil.
  if (v == ZT_VALUE_UNDEF) return ZT_VALUE_NIL;
  if (!node_p(v)) return v;
  if (node_kind(v) == NODE_ID_WRAPPER) return node_operand(v, 2);
  return ZT_VALUE_NIL;
}

// Reads the raw id from a wrapper made by yylval_id. The result 0 means that v carries no id.
zt_ident get_id(zt_value v) {
  if (node_p(v) && node_kind(v) == NODE_ID_WRAPPER) return (zt_ident)node_operand(v, 1);
  return 0;
}

// Linear search, returning null when the token has no row; ident_sym relies on that null to go on
// to its other cases.
const char *keyword_id_to_str(int tok) {
  for (const KeywordName *k = keyword_to_name; k->tok; k++)
    if (k->tok == tok) return k->name;
  return nullptr;
}

// Accepts either a token number or an interned id. The token cases come first, because a token
// number is not an id that zt_id2name could name.
zt_value ident_sym(zt_ident id) {
  if (id <= 256) {
    // Symbols of single characters are cached by byte, with 0 meaning not yet made: 43 gives the
    // symbol for "+", and the next call returns it from the array.
    static zt_value one_char[256];
    unsigned char c = (unsigned char)(id & 0xff);
    if (!one_char[c]) one_char[c] = ZT_ID_TO_SYM(zt_intern2(reinterpret_cast<const char *>(&c), 1));
    return one_char[c];
  }
  if (const char *name = keyword_id_to_str((int)id)) return ZT_ID_TO_SYM(zt_intern(name));
  if (id == tANDOP) return ZT_ID_TO_SYM(zt_intern("&&"));
  if (id == tOROP) return ZT_ID_TO_SYM(zt_intern("||"));
  const char *name = zt_id2name(id);
  if (!name) zt_bug("cannot convert ID to string: %ld", (long)id);
  return ZT_ID_TO_SYM(id);
}

// ---- dispatch ----

static inline zt_value call(parser_record *p, Event e, int n, zt_value *argv) {
  // Unwraps in place, which is fine because the dispatch functions pass arrays of their own. What
  // the handler returns becomes the result of the dispatch.
  for (int i = 0; i < n; i++) argv[i] = get_value(argv[i]);
  return zt_funcall2(p->vevuzi_object, event_ids[e], n, argv);
}

zt_value dispatch0(parser_record *p, Event e) { return call(p, e, 0, nullptr); }
zt_value dispatch1(parser_record *p, Event e, zt_value a) {
  zt_value v[] = {a};
  return call(p, e, 1, v);
}
zt_value dispatch2(parser_record *p, Event e, zt_value a, zt_value b) {
  zt_value v[] = {a, b};
  return call(p, e, 2, v);
}
zt_value dispatch3(parser_record *p, Event e, zt_value a, zt_value b, zt_value c) {
  zt_value v[] = {a, b, c};
  return call(p, e, 3, v);
}
zt_value dispatch4(parser_record *p, Event e, zt_value a, zt_value b, zt_value c, zt_value d) {
  zt_value v[] = {a, b, c, d};
  return call(p, e, 4, v);
}
zt_value dispatch5(parser_record *p, Event e, zt_value a, zt_value b, zt_value c, zt_value d,
                   zt_value f) {
  zt_value v[] = {a, b, c, d, f};
  return call(p, e, 5, v);
}
zt_value dispatch7(parser_record *p, Event e, zt_value a, zt_value b, zt_value c, zt_value d,
                   zt_value f, zt_value g, zt_value h) {
  zt_value v[] = {a, b, c, d, f, g, h};
  return call(p, e, 7, v);
}

// The text is tagged with the parser's encoding at the time of the call, so a message created
// after set_encode carries the new encoding.
static zt_value enc_str(parser_record *p, const char *s) {
  return zt_enc_str_new(s, (long)strlen(s), p->encoding);
}

// Sends one finished string, unlike the warning functions with a value, which pass format and
// value separately. va_end comes before the call, since the script method may raise and not return
// here.
void compile_error(parser_record *p, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  zt_value msg = zt_vsprintf(fmt, ap);
  va_end(ap);
  zt_funcall(p->vevuzi_object, zt_intern("compile_error"), 1, msg);
}

void warn0(parser_record *p, const char *msg) {
  zt_funcall(p->vevuzi_object, zt_intern("warn"), 1, enc_str(p, msg));
}
// The format is not expanded here: the script method receives it and the number as two arguments
// and can format them itself.
void warnI(parser_record *p, const char *fmt, int n) {
  zt_funcall(p->vevuzi_object, zt_intern("warn"), 2, enc_str(p, fmt), ZT_INT2FIX(n));
}
void warnS(parser_record *p, const char *fmt, const char *s) {
  // A statement of its own fixes the order in which the two strings are created; as arguments of
  // one call their order would be unspecified.
  zt_value f = enc_str(p, fmt);
  zt_funcall(p->vevuzi_object, zt_intern("warn"), 2, f, enc_str(p, s));
}
void warning0(parser_record *p, const char *msg) {
  zt_funcall(p->vevuzi_object, zt_intern("warning"), 1, enc_str(p, msg));
}
void warningS(parser_record *p, const char *fmt, const char *s) {
  zt_value f = enc_str(p, fmt);
  zt_funcall(p->vevuzi_object, zt_intern("warning"), 2, f, enc_str(p, s));
}

// Unlike compile_error, this goes through the event table. The handler's result is dropped and 0
// is returned whatever it was.
int parser_yyerror(parser_record *p, const char *msg) {
  dispatch1(p, EV_parse_error, enc_str(p, msg));
  return 0;
}

// Operand 1 is the raw id and operand 2 its symbol. get_id and get_value read them by these
// positions, so all three must change together.
zt_value yylval_id(zt_ident id) {
  return node_new(NODE_ID_WRAPPER, (zt_value)id, ZT_ID_TO_SYM(id), 0);
}

// ---- nodes ----

zt_value node_new(int kind, zt_value a, zt_value b, zt_value c) {
  return zt_node_newnode(kind, a, b, c);
}
// Immediate values have no object header, so they must be ruled out before the type is read. Call
// this before node_kind or node_operand on a value that may not be a node.
bool node_p(zt_value v) { return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_NODE; }
int node_kind(zt_value v) { return zt_nd_kind(v); }
// Operands count from 1, and any index other than 1 or 2 selects the third.
zt_value node_operand(zt_value v, int i) {
  return i == 1 ? zt_nd_1st(v) : i == 2 ? zt_nd_2nd(v) : zt_nd_3rd(v);
}
void node_set_operand(zt_value v, int i, zt_value x) {
  if (i == 1) zt_nd_set_1st(v, x);
  else if (i == 2) zt_nd_set_2nd(v, x);
  else zt_nd_set_3rd(v, x);
}
int node_line(zt_value v) { return zt_nd_line(v); }
void node_set_line(zt_value v, int line) { zt_nd_set_line(v, line); }

}  // namespace vevuzi
