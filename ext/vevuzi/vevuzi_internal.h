// Shared declarations of the vevuzi plug-in: the parser record, tokens, lexer states, nodes,
// scopes and the dispatch layer.
#ifndef VEVUZI_INTERNAL_H
#define VEVUZI_INTERNAL_H

#include <stddef.h>

#include "zolt/parser.h"
#include "zolt/zolt.h"

namespace vevuzi {

// Gives the plug-in's sources one view of the parser record and of the calls that work on it.
// parser_record carries the state: the driver takes tokens through yylex, reductions go out
// through the dispatch functions, and open scopes hang on local_scope. Its leading part has the
// layout of the core's record, so common() can hand it to core functions. The two event lists are
// the single source of the Event values, which also size the event_ids table.
struct scope_frame;
struct vtable;
struct parser_record;

// Tokens the scanner returns (characters stand for themselves).
enum Token {
  // Numbering starts at 258, above the byte values, and runs without gaps to tLAST_TOKEN at 352.
  // The scanner-only group starts at a fixed 353, so a token added here has to move that number
  // too; otherwise two names would silently share a value.
  keyword_class = 258, keyword_module, keyword_def, keyword_undef, keyword_begin, keyword_rescue,
  keyword_ensure, keyword_end, keyword_if, keyword_unless, keyword_then, keyword_elsif,
  keyword_else, keyword_case, keyword_when, keyword_while, keyword_until, keyword_for,
  keyword_break, keyword_next, keyword_redo, keyword_retry, keyword_in, keyword_do,
  keyword_do_cond, keyword_do_block, keyword_do_LAMBDA, keyword_return, keyword_yield,
  keyword_super, keyword_self, keyword_nil, keyword_true, keyword_false, keyword_and, keyword_or,
  keyword_not, modifier_if, modifier_unless, modifier_while, modifier_until, modifier_rescue,
  keyword_alias, keyword_defined, keyword_BEGIN, keyword_END, keyword__LINE__, keyword__FILE__,
  keyword__ENCODING__, tIDENTIFIER, tFID, tGVAR, tIVAR, tCONSTANT, tCVAR, tLABEL, tINTEGER,
  tFLOAT, tSTRING_CONTENT, tCHAR, tNTH_REF, tBACK_REF, tREGEXP_END, tANDOP, tOROP, tCOLON2,
  tCOLON3, tOP_ASGN, tASSOC, tLPAREN, tLPAREN_ARG, tRPAREN, tLBRACK, tLBRACE, tLBRACE_ARG,
  tSTAR, tDSTAR, tAMPER, tLAMBDA, tSYMBEG, tSTRING_BEG, tXSTRING_BEG, tREGEXP_BEG, tWORDS_BEG,
  tQWORDS_BEG, tSYMBOLS_BEG, tQSYMBOLS_BEG, tSTRING_DBEG, tSTRING_DEND, tSTRING_DVAR,
  tSTRING_END, tLAMBEG, tLOWEST, tUMINUS_NUM, tLAST_TOKEN,
  // scanner-only tokens: reported, never returned
  tIGNORED_NL = 353, tCOMMENT, tEMBDOC_BEG, tEMBDOC, tEMBDOC_END, tSP, tHEREDOC_BEG,
  tHEREDOC_END, k__END__
};
// These run from 128 to 145, above ASCII and below the first Token value, so one int can carry an
// ASCII character, an operator or a Token. 133 is skipped: tPOW is 132 and tCMP is set to 134.
enum OpToken {
  tDOT2 = 128, tDOT3, tUPLUS, tUMINUS, tPOW, tCMP = 134, tLSHFT, tRSHFT, tLEQ, tGEQ, tEQ, tEQQ,
  tNEQ, tMATCH, tNMATCH, tAREF, tASET
};

// Each state has a bit of its own, so several can be tested with one mask: EXPR_ARG | EXPR_CMDARG
// is 0x030 and matches either. A further state needs a free bit, the next being 0x800.
enum LexState {
  EXPR_BEG = 0x001, EXPR_END = 0x002, EXPR_ENDARG = 0x004, EXPR_ENDFN = 0x008, EXPR_ARG = 0x010,
  EXPR_CMDARG = 0x020, EXPR_MID = 0x040, EXPR_FNAME = 0x080, EXPR_DOT = 0x100,
  EXPR_CLASS = 0x200, EXPR_VALUE = 0x400
};

// Node kinds the parser makes.
enum NodeKind { NODE_ID_WRAPPER = 21, NODE_HEREDOC = 40, NODE_STRTERM = 41, NODE_ARGS_AUX = 100 };

// The test seam: a token source standing in for the scanner.
typedef int (*token_source_fn)(void *ctx, zt_value *lval, parser_record *p);

// New fields belong after yydebug. One inserted higher up would shift those behind it away from
// the core's layout and stop the build at the VV_SAME_FIELD checks.
struct parser_record {
  // the leading fields, laid out as the core's parser record
  int32_t event_mode;
  // Keeps the blocks from parser_malloc alive for as long as it is marked; parser_initialize drops
  // it by storing 0.
  zt_value alloc_chain;
  zt_value *lval;
  zt_value eof_flag;
  zt_value string_term;
  int32_t lexer_state;
  uint64_t condition_stack;
  uint64_t command_arg_stack;
  int32_t class_depth;
  int32_t paren_depth;
  int32_t lambda_paren_depth;
  int32_t in_singleton;
  int32_t in_method;
  int32_t brace_depth;
  int32_t eval_mode;
  uint64_t current_method;
  int32_t in_defined;
  // Owned by the record and released with zolt_xfree, both on reset and on destruction.
  // token_capacity is the size parser_memsize counts for it.
  char *token_buffer;
  int32_t token_length;
  int32_t token_capacity;
  int32_t token_line;
  zt_value source_input;
  zt_value current_line;
  zt_value pending_line;
  char *line_start;
  char *lex_p;
  char *line_end;
  int32_t heredoc_end_line;
  int32_t command_start;
  zt_value deferred_list;
  // Reset by vevuzi_initialize itself, not by parser_initialize, so code that resets the record in
  // another way has to rewind the source separately.
  int64_t input_offset;
  // Chosen in vevuzi_initialize: a File is read with zt_io_gets, while any other source is first
  // converted to a String and read by lex_get_str.
  zt_value (*line_reader)(parser_record *, zt_value);
  // Innermost frame, or null when no scope is open. local_pop and free_scopes accept null; the
  // lookups and declarations read through it unchecked and need an open scope.
  scope_frame *local_scope;
  int32_t end_seen;
  int32_t lines_read;
  int32_t shebang_seen;
  // Borrowed from the string in source_file_value, so it must not be freed, and the two have to be
  // set together.
  char *source_file_name;
  int32_t source_line;
  zt_encoding_def *encoding;
  int32_t yydebug;
  // Vevuzi's own fields
  zt_value source_file_value;
  // The column is this pointer minus line_start, so both have to point into the same line.
  char *tokp;
  zt_value delayed_token;
  int32_t delayed_line;
  int32_t delayed_column;
  // The script object that wraps this record, set once at allocation.
  zt_value vevuzi_object;
  // Nil after initialize; vevuzi_parse returns whatever the run has left here.
  zt_value parse_result;
  zt_value parsing_thread;
  int32_t toplevel;
  // implementation: the test seam
  token_source_fn token_source;
  // Stays the property of the caller: the mark and free functions of the record do not touch it.
  void *token_source_ctx;
};

// The leading fields are the core's parser record (zt_parser_common), field for field.
#define VV_SAME_FIELD(f) \
  static_assert(offsetof(parser_record, f) == offsetof(zt_parser_common, f), "layout of " #f);
// A misplaced field fails at compile time with its name in the message. Only offsets are compared,
// so the types have to be kept equal by hand.
VV_SAME_FIELD(event_mode) VV_SAME_FIELD(alloc_chain) VV_SAME_FIELD(lval) VV_SAME_FIELD(eof_flag)
VV_SAME_FIELD(string_term) VV_SAME_FIELD(lexer_state) VV_SAME_FIELD(condition_stack)
VV_SAME_FIELD(command_arg_stack) VV_SAME_FIELD(class_depth) VV_SAME_FIELD(paren_depth)
VV_SAME_FIELD(lambda_paren_depth) VV_SAME_FIELD(in_singleton) VV_SAME_FIELD(in_method)
VV_SAME_FIELD(brace_depth) VV_SAME_FIELD(eval_mode) VV_SAME_FIELD(current_method)
VV_SAME_FIELD(in_defined) VV_SAME_FIELD(token_buffer) VV_SAME_FIELD(token_length)
VV_SAME_FIELD(token_capacity) VV_SAME_FIELD(token_line) VV_SAME_FIELD(source_input)
VV_SAME_FIELD(current_line) VV_SAME_FIELD(pending_line) VV_SAME_FIELD(line_start)
VV_SAME_FIELD(lex_p) VV_SAME_FIELD(line_end) VV_SAME_FIELD(heredoc_end_line)
VV_SAME_FIELD(command_start) VV_SAME_FIELD(deferred_list) VV_SAME_FIELD(input_offset)
VV_SAME_FIELD(line_reader) VV_SAME_FIELD(local_scope) VV_SAME_FIELD(end_seen)
VV_SAME_FIELD(lines_read) VV_SAME_FIELD(shebang_seen) VV_SAME_FIELD(source_file_name)
VV_SAME_FIELD(source_line) VV_SAME_FIELD(encoding) VV_SAME_FIELD(yydebug)
#undef VV_SAME_FIELD

inline zt_parser_common *common(parser_record *p) { return reinterpret_cast<zt_parser_common *>(p); }

// ---- nodes (the core's parse-tree nodes) ----
zt_value node_new(int kind, zt_value a, zt_value b, zt_value c);
bool node_p(zt_value v);
int node_kind(zt_value v);
zt_value node_operand(zt_value v, int i); // i = 1..3
void node_set_operand(zt_value v, int i, zt_value x);
int node_line(zt_value v);
void node_set_line(zt_value v, int line);

// ---- memory tied to the record (scanned conservatively, freed with it) ----
inline void *parser_malloc(parser_record *p, size_t size) { return zt_parser_malloc(common(p), size); }
inline void parser_free(parser_record *p, void *ptr) { zt_parser_free(common(p), ptr); }

// ---- event identifiers and tables ----
void init_eventids1();
void init_eventids2();
void init_eventids1_table(zt_value klass);
void init_eventids2_table(zt_value klass);
// Takes an int rather than a Token because characters stand for themselves and have no enumerator.
zt_ident token2eventid(int tok);
// X receives the event name and its number of arguments, which tells which dispatch function suits
// it: assign_error has 1 and goes through dispatch1, opassign has 3 and goes through dispatch3.
#define VEVUZI_PARSER_EVENTS(X)                                                                     \
  X(BEGIN, 1) X(END, 1) X(alias, 2) X(alias_error, 1) X(aref, 2) X(aref_field, 2)                  \
  X(arg_ambiguous, 0) X(arg_paren, 1) X(args_add, 2) X(args_add_block, 2) X(args_add_star, 2)      \
  X(args_new, 0) X(array, 1) X(assign, 2) X(assign_error, 1) X(assoc_new, 2) X(assoc_splat, 1)     \
  X(assoclist_from_args, 1) X(bare_assoc_hash, 1) X(begin, 1) X(binary, 3) X(block_var, 2)         \
  X(block_var_add_block, 2) X(block_var_add_star, 2) X(blockarg, 1) X(bodystmt, 4)                 \
  X(brace_block, 2) X(break, 1) X(call, 3) X(case, 2) X(class, 3) X(class_name_error, 1)           \
  X(command, 2) X(command_call, 4) X(const_path_field, 2) X(const_path_ref, 2) X(const_ref, 1)     \
  X(def, 3) X(defined, 1) X(defs, 5) X(do_block, 2) X(dot2, 2) X(dot3, 2) X(dyna_symbol, 1)        \
  X(else, 1) X(elsif, 3) X(ensure, 1) X(excessed_comma, 1) X(fcall, 1) X(field, 3) X(for, 3)       \
  X(hash, 1) X(if, 3) X(if_mod, 2) X(ifop, 3) X(lambda, 2) X(magic_comment, 2) X(massign, 2)       \
  X(method_add_arg, 2) X(method_add_block, 2) X(mlhs_add, 2) X(mlhs_add_star, 2) X(mlhs_new, 0)    \
  X(mlhs_paren, 1) X(module, 2) X(mrhs_add, 2) X(mrhs_add_star, 2) X(mrhs_new, 0)                  \
  X(mrhs_new_from_args, 1) X(next, 1) X(opassign, 3) X(operator_ambiguous, 2) X(param_error, 1)    \
  X(params, 7) X(paren, 1) X(parse_error, 1) X(program, 1) X(qsymbols_add, 2) X(qsymbols_new, 0)   \
  X(qwords_add, 2) X(qwords_new, 0) X(redo, 0) X(regexp_add, 2) X(regexp_literal, 2)               \
  X(regexp_new, 0) X(rescue, 4) X(rescue_mod, 2) X(rest_param, 1) X(retry, 0) X(return, 1)         \
  X(return0, 0) X(sclass, 2) X(stmts_add, 2) X(stmts_new, 0) X(string_add, 2)                      \
  X(string_concat, 2) X(string_content, 0) X(string_dvar, 1) X(string_embexpr, 1)                  \
  X(string_literal, 1) X(super, 1) X(symbol, 1) X(symbol_literal, 1) X(symbols_add, 2)             \
  X(symbols_new, 0) X(top_const_field, 1) X(top_const_ref, 1) X(unary, 2) X(undef, 1)              \
  X(unless, 3) X(unless_mod, 2) X(until, 2) X(until_mod, 2) X(var_alias, 2) X(var_field, 1)        \
  X(var_ref, 1) X(vcall, 1) X(void_stmt, 0) X(when, 3) X(while, 2) X(while_mod, 2)                 \
  X(word_add, 2) X(word_new, 0) X(words_add, 2) X(words_new, 0) X(xstring_add, 2)                  \
  X(xstring_literal, 1) X(xstring_new, 0) X(yield, 1) X(yield0, 0) X(zsuper, 0)
// Names carry no argument count here. A name must not repeat one from the parser list, since both
// lists become enumerators of the same enum and a duplicate would not compile.
#define VEVUZI_SCANNER_EVENTS(X)                                                                    \
  X(CHAR) X(__end__) X(backref) X(backtick) X(comma) X(comment) X(const) X(cvar) X(embdoc)         \
  X(embdoc_beg) X(embdoc_end) X(embexpr_beg) X(embexpr_end) X(embvar) X(float) X(gvar)             \
  X(heredoc_beg) X(heredoc_end) X(ident) X(ignored_nl) X(int) X(ivar) X(kw) X(label) X(lbrace)     \
  X(lbracket) X(lparen) X(nl) X(op) X(period) X(qsymbols_beg) X(qwords_beg) X(rbrace)              \
  X(rbracket) X(regexp_beg) X(regexp_end) X(rparen) X(semicolon) X(sp) X(symbeg) X(symbols_beg)    \
  X(tlambda) X(tlambeg) X(tstring_beg) X(tstring_content) X(tstring_end) X(words_beg) X(words_sep)

// Parser events come first, with EV_BEGIN as 0 and EV_END as 1, and scanner events follow.
// EV_COUNT is last and so equals the number of events. The EV_ prefix is what allows C++ keywords
// such as if, class and int as event names.
enum Event {
#define VV_PE(name, n) EV_##name,
#define VV_SE(name) EV_##name,
  VEVUZI_PARSER_EVENTS(VV_PE) VEVUZI_SCANNER_EVENTS(VV_SE) EV_COUNT
#undef VV_PE
#undef VV_SE
};
// Indexed by Event, so reordering the lists moves the slots along with the enumerators.
extern zt_ident event_ids[EV_COUNT];

// ---- dispatch (values: ordinary, ZT_VALUE_UNDEF, or wrapper nodes) ----
zt_value get_value(zt_value v);
// A result of 0 stands for no identifier; assignable then skips its checks and passes the value
// on.
zt_ident get_id(zt_value v);
zt_value ident_sym(zt_ident id);
const char *keyword_id_to_str(int tok);
// The digit in each dispatch name is the number of event arguments. The compiler does not compare
// it with the count in VEVUZI_PARSER_EVENTS, so a changed count means changing the callers too.
zt_value dispatch0(parser_record *p, Event e);
zt_value dispatch1(parser_record *p, Event e, zt_value a);
zt_value dispatch2(parser_record *p, Event e, zt_value a, zt_value b);
zt_value dispatch3(parser_record *p, Event e, zt_value a, zt_value b, zt_value c);
zt_value dispatch4(parser_record *p, Event e, zt_value a, zt_value b, zt_value c, zt_value d);
zt_value dispatch5(parser_record *p, Event e, zt_value a, zt_value b, zt_value c, zt_value d,
                   zt_value f);
// There is no variant for six because no event in the list takes six arguments; params is the one
// with seven.
zt_value dispatch7(parser_record *p, Event e, zt_value a, zt_value b, zt_value c, zt_value d,
                   zt_value f, zt_value g, zt_value h);
// The two numbers count parameters from 1: fmt is the second and its values start at the third. A
// parameter inserted before them changes both.
void compile_error(parser_record *p, const char *fmt, ...) ZT_PRINTF(2, 3);
void warn0(parser_record *p, const char *msg);
// fmt has to consume exactly one int here, and one string in warnS and warningS. These
// declarations carry no ZT_PRINTF, so it gives no check of the format.
void warnI(parser_record *p, const char *fmt, int n);
void warnS(parser_record *p, const char *fmt, const char *s);
void warning0(parser_record *p, const char *msg);
void warningS(parser_record *p, const char *fmt, const char *s);
int parser_yyerror(parser_record *p, const char *msg);
zt_value yylval_id(zt_ident id);

// ---- scopes and local variables ----
void local_push(parser_record *p, int inherit);
// free_scopes passes false for warn, since an abandoned parse may have stopped before a variable's
// first use.
void local_pop(parser_record *p, bool warn = true);
vtable *dyna_push(parser_record *p);
// mark has to come from a dyna_push whose level is still open. With any other pointer the loop
// would never match and would close every scope on the stack.
void dyna_pop(parser_record *p, vtable *mark, bool warn = true);
int dyna_in_block(parser_record *p);
// This and local_var return an index starting at zero, so the first name gives 0; unlike the
// lookups below, the result is no truth value.
int arg_var(parser_record *p, zt_ident id);
int local_var(parser_record *p, zt_ident id);
// Not a pure query: like dvar_defined, lvar_defined, id_is_var and assignable it can set a read
// mark, so one extra call may silence an unused-variable warning.
int local_id(parser_record *p, zt_ident id);
int dvar_defined(parser_record *p, zt_ident id, int get);
int dvar_curr(parser_record *p, zt_ident id);
int lvar_defined(parser_record *p, zt_ident id);
int id_is_var(parser_record *p, zt_ident id);
zt_value assignable(parser_record *p, zt_value v);
zt_ident shadowing_lvar(parser_record *p, zt_ident id);
zt_ident formal_argument(parser_record *p, zt_ident id);
void new_bv(parser_record *p, zt_ident id);
zt_ident internal_id(parser_record *p);
zt_value new_op_assign(parser_record *p, zt_value lhs, zt_value op, zt_value rhs);
zt_value new_attr_op_assign(parser_record *p, zt_value recv, zt_value call_op, zt_value attr,
                            zt_value op, zt_value rhs);
void free_scopes(parser_record *p);
size_t scopes_memsize(const parser_record *p);

// ---- source input and the scanner ----
int parser_nextc(parser_record *p);
void parser_pushback(parser_record *p, int c);
int scan_token(parser_record *p);

// ---- the grammar driver ----
int yylex(zt_value *lval, parser_record *p);
// C linkage gives this a plain symbol name although it is declared inside the namespace.
extern "C" ZT_API int vevuzi_yyparse(parser_record *p);
// One global for the whole process, so a hook set here is shared by all parser records.
extern void (*reduce_hook)(int rule); // test seam: called with every reduced rule

}  // namespace vevuzi

#endif
