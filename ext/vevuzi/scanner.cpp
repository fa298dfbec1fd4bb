// The token scanner: lexer states, white space and comments, operators and brackets, numbers,
// names and keywords, literals (strings, symbols, regexps, word lists, here-documents) with
// their escapes and interpolation starts, and the scanner events of every token's text.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "vevuzi_internal.h"

namespace vevuzi {

// These three are defined outside the unnamed namespace. The '#' case of parser_yylex calls them
// with lex_p just past the '#', so the text they get starts after it and ends at line_end.
bool comment_at_top(parser_record *p);
bool parser_magic_comment(parser_record *p, const char *str, long len);
void set_file_encoding(parser_record *p, const char *str, const char *send);

namespace {

// ---- keywords ----

struct Keyword {
  const char *name;
  // id[0] is returned where the word starts an expression and id[1] where it follows one. The two
  // differ for if, unless, while, until and rescue, and parser_yylex takes that difference as the
  // mark of a modifier form.
  int id[2];
  // The lexer state that follows the word. The modifier form overrides it with EXPR_BEG, and after
  // a name state such as EXPR_FNAME the table's state is still the one set.
  int state;
};

// Searched from the top by reserved_word. The names are distinct, so their order does not affect
// the result.
const Keyword keywords[] = {
    {"__ENCODING__", {keyword__ENCODING__, keyword__ENCODING__}, EXPR_END},
    {"__LINE__", {keyword__LINE__, keyword__LINE__}, EXPR_END},
    {"__FILE__", {keyword__FILE__, keyword__FILE__}, EXPR_END},
    {"BEGIN", {keyword_BEGIN, keyword_BEGIN}, EXPR_END},
    {"END", {keyword_END, keyword_END}, EXPR_END},
    {"alias", {keyword_alias, keyword_alias}, EXPR_FNAME},
    {"and", {keyword_and, keyword_and}, EXPR_VALUE},
    {"begin", {keyword_begin, keyword_begin}, EXPR_BEG},
    {"break", {keyword_break, keyword_break}, EXPR_MID},
    {"case", {keyword_case, keyword_case}, EXPR_VALUE},
    {"class", {keyword_class, keyword_class}, EXPR_CLASS},
    {"def", {keyword_def, keyword_def}, EXPR_FNAME},
    {"defined?", {keyword_defined, keyword_defined}, EXPR_ARG},
    {"do", {keyword_do, keyword_do}, EXPR_BEG},
    {"else", {keyword_else, keyword_else}, EXPR_BEG},
    {"elsif", {keyword_elsif, keyword_elsif}, EXPR_VALUE},
    {"end", {keyword_end, keyword_end}, EXPR_END},
    {"ensure", {keyword_ensure, keyword_ensure}, EXPR_BEG},
    {"false", {keyword_false, keyword_false}, EXPR_END},
    {"for", {keyword_for, keyword_for}, EXPR_VALUE},
    {"if", {keyword_if, modifier_if}, EXPR_VALUE},
    {"in", {keyword_in, keyword_in}, EXPR_VALUE},
    {"module", {keyword_module, keyword_module}, EXPR_VALUE},
    {"next", {keyword_next, keyword_next}, EXPR_MID},
    {"nil", {keyword_nil, keyword_nil}, EXPR_END},
    {"not", {keyword_not, keyword_not}, EXPR_ARG},
    {"or", {keyword_or, keyword_or}, EXPR_VALUE},
    {"redo", {keyword_redo, keyword_redo}, EXPR_END},
    {"rescue", {keyword_rescue, modifier_rescue}, EXPR_MID},
    {"retry", {keyword_retry, keyword_retry}, EXPR_END},
    {"return", {keyword_return, keyword_return}, EXPR_MID},
    {"self", {keyword_self, keyword_self}, EXPR_END},
    {"super", {keyword_super, keyword_super}, EXPR_ARG},
    {"then", {keyword_then, keyword_then}, EXPR_BEG},
    {"true", {keyword_true, keyword_true}, EXPR_END},
    {"undef", {keyword_undef, keyword_undef}, EXPR_FNAME},
    {"unless", {keyword_unless, modifier_unless}, EXPR_VALUE},
    {"until", {keyword_until, modifier_until}, EXPR_VALUE},
    {"when", {keyword_when, keyword_when}, EXPR_VALUE},
    {"while", {keyword_while, modifier_while}, EXPR_VALUE},
    {"yield", {keyword_yield, keyword_yield}, EXPR_ARG},
};

// The length is compared before the bytes, so s needs no NUL and a prefix does not match: "do"
// with length 2 skips "do"-like longer names. The pointer returned is into the static table, and
// nullptr means an ordinary name.
const Keyword *reserved_word(const char *s, long len) {
  for (const Keyword &k : keywords)
    if ((long)strlen(k.name) == len && memcmp(k.name, s, (size_t)len) == 0) return &k;
  return nullptr;
}

// One-character global names after "$".
bool is_global_name_punct(int c) {
  // Zero has to be refused before strchr, which would otherwise find the string's own terminating
  // NUL and report a match. End of input, -1, is refused by the same test.
  if (c <= 0x20 || c > 0x7e) return false;
  return strchr("~*$?!@/\\;,.=:<>\"&`'+", c) != nullptr;
}

// Regexp option letters: i x m (options), n e s u (encodings; n is ASCII-8BIT).
bool char_to_option_kcode(int c, int *option, int *kcode) {
  *kcode = -1;
  // The option letters leave *kcode at -1, and regx_options tells the two kinds apart by testing
  // it for kc >= 0. Capital letters reach the default and count as unknown.
  switch (c) {
    case 'i': *option = 1; return true;
    case 'x': *option = 2; return true;
    case 'm': *option = 4; return true;
    case 'n': *kcode = zt_ascii8bit_encindex(); *option = 32; return true;
    case 'e': *kcode = zt_enc_find_index("EUC-JP"); *option = 16; return true;
    case 's': *kcode = zt_enc_find_index("Windows-31J"); *option = 16; return true;
    case 'u': *kcode = zt_utf8_encindex(); *option = 16; return true;
    default: return false;
  }
}

// ---- string-function flags ----
enum {
  // ESCAPE keeps backslashes in the token, EXPAND turns on interpolation and escapes, QWORDS
  // splits at white space, and INDENT lets a here-document's closing label be indented. The flags
  // are stored in the term node, or as the first byte of a here-document's label.
  STR_FUNC_ESCAPE = 0x01, STR_FUNC_EXPAND = 0x02, STR_FUNC_REGEXP = 0x04, STR_FUNC_QWORDS = 0x08,
  STR_FUNC_SYMBOL = 0x10, STR_FUNC_INDENT = 0x20
};
// str_dquote and str_xquote have the same value, so code that must tell a command string from a
// double-quoted one goes by the begin token returned, not by the flags.
enum {
  str_squote = 0, str_dquote = STR_FUNC_EXPAND, str_xquote = STR_FUNC_EXPAND,
  str_regexp = STR_FUNC_REGEXP | STR_FUNC_ESCAPE | STR_FUNC_EXPAND, str_sword = STR_FUNC_QWORDS,
  str_dword = STR_FUNC_QWORDS | STR_FUNC_EXPAND, str_ssym = STR_FUNC_SYMBOL,
  str_dsym = STR_FUNC_SYMBOL | STR_FUNC_EXPAND
};
// read_escape and tokadd_escape carry these while they go through nested prefixes. A prefix whose
// flag is already set is refused, so \M-\M-a is a syntax error.
enum { ESCAPE_CONTROL = 1, ESCAPE_META = 2 };

// lexer_state is a bit set, so a test with several bits joined asks whether one of them is set. A
// comparison with == elsewhere is stricter and means exactly that state.
inline bool IS_lex_state(parser_record *p, int mask) { return (p->lexer_state & mask) != 0; }
inline bool IS_ARG(parser_record *p) { return IS_lex_state(p, EXPR_ARG | EXPR_CMDARG); }
inline bool IS_END(parser_record *p) { return IS_lex_state(p, EXPR_END | EXPR_ENDARG | EXPR_ENDFN); }
// EXPR_MID and EXPR_CLASS are included, so after "return" a "*" or "-" is taken as a prefix, just
// as at the start of an expression.
inline bool IS_BEG(parser_record *p) {
  return IS_lex_state(p, EXPR_BEG | EXPR_MID | EXPR_VALUE | EXPR_CLASS);
}
inline bool IS_AFTER_OPERATOR(parser_record *p) { return IS_lex_state(p, EXPR_FNAME | EXPR_DOT); }

// Bit 0 is the innermost level. The stack is 64 levels deep, and pushing beyond that drops the
// outermost bits.
inline void bitstack_push(uint64_t &s, int b) { s = (s << 1) | (uint64_t)(b & 1); }
// This is not a plain pop: a set top bit is merged into the level below. For example 101 in binary
// becomes 10 | 1 = 11, while 100 becomes 10.
inline void bitstack_lexpop(uint64_t &s) { s = (s >> 1) | (s & 1); }

inline int nextc(parser_record *p) { return parser_nextc(p); }
inline void pushback(parser_record *p, int c) { parser_pushback(p, c); }
// The look-ahead stops at line_end and does not load the next line. It compares a plain char with
// an int, so it suits ASCII values of c, which is what the callers pass.
inline bool peek(parser_record *p, int c) { return p->lex_p < p->line_end && *p->lex_p == c; }

// OR-ing 0x20 folds capitals onto small letters, so one range test covers both cases. End of
// input, -1, stays -1 and fails both tests.
bool ascii_alnum(int c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Bytes from 0x80 up are refused here and handled by is_identchar instead. The source encoding's
// own test is used when it has one, with the ASCII test as the fallback.
bool enc_alnum(parser_record *p, int c) {
  if (c < 0 || c >= 0x80) return false;
  zt_encoding_def *e = p->encoding;
  return e->is_code_ctype ? e->is_code_ctype((zt_codepoint)c, 13, e) != 0 : ascii_alnum(c);
}
bool enc_space(parser_record *p, int c) {
  if (c < 0 || c >= 0x80) return false;
  zt_encoding_def *e = p->encoding;
  return e->is_code_ctype ? e->is_code_ctype((zt_codepoint)c, 9, e) != 0 : zt_isspace(c);
}
// Every byte from 0x80 up counts as part of a name, so multibyte names need no table of letters.
// tokadd_mbchar then checks that the bytes form a real character.
bool is_identchar(parser_record *p, int c) {
  return c != -1 && (enc_alnum(p, c) || c == '_' || c >= 0x80);
}
bool is_identchar_at(parser_record *p, const char *ptr) {
  return ptr < p->line_end && is_identchar(p, (unsigned char)*ptr);
}

// ---- token buffer ----

constexpr int32_t kTokInit = 60;
// token_length and token_capacity are 32-bit signed fields, so a larger capacity could not be
// stored in them.
constexpr int64_t kTokMax = 0x7fffffff;

// Starts a new token and drops the old text. A buffer that grew past 4096 bytes is cut back to 60,
// so one huge literal does not hold its memory for the rest of the parse. The pointer returned
// goes stale as soon as a later append makes the buffer grow.
char *newtok(parser_record *p) {
  p->token_length = 0;
  p->token_line = p->source_line;
  if (!p->token_buffer) {
    p->token_buffer = static_cast<char *>(zolt_xmalloc(kTokInit));
    p->token_capacity = kTokInit;
  } else if (p->token_capacity > 4096) {
    p->token_buffer = static_cast<char *>(zolt_xrealloc(p->token_buffer, kTokInit));
    p->token_capacity = kTokInit;
  }
  return p->token_buffer;
}

// Doubles until the capacity is strictly greater than need, which keeps one byte free for tokfix's
// NUL. With capacity 60 and need 130 it goes to 120 and then 240. The sums are in 64 bits, so the
// doubling cannot overflow before the limit is tested.
void tokgrow(parser_record *p, int64_t need) {
  int64_t cap = p->token_capacity;
  do {
    cap *= 2;
  } while (cap <= need);
  // Tested before the buffer and capacity are touched. Starting from 60, the largest capacity that
  // passes is 60 * 2^25 = 2013265920, and the next doubling raises.
  if (cap > kTokMax) zt_raise(zt_eNoMemError, "token too long");
  p->token_buffer = static_cast<char *>(zolt_xrealloc(p->token_buffer, (size_t)cap));
  p->token_capacity = (int32_t)cap;
}

// Writes first and grows afterwards. That relies on token_length being below token_capacity on
// entry, and the growth restores the same condition for the next call and for tokfix.
void tokadd(parser_record *p, int c) {
  p->token_buffer[p->token_length++] = (char)c;
  if (p->token_length >= p->token_capacity) tokgrow(p, p->token_length);
}

// Reserves n bytes, counts them as used and returns the first, for the caller to fill before
// appending more, since growth may move the buffer. With 58 bytes used, capacity 60 and n = 4, the
// capacity becomes 120, the length 62, and the result points at byte 58.
char *tokspace(parser_record *p, int n) {
  int64_t len = (int64_t)p->token_length + n;
  if (len >= p->token_capacity) tokgrow(p, len);
  p->token_length = (int32_t)len;
  return p->token_buffer + p->token_length - n;
}

// The NUL is not counted in token_length, so the token can still be extended afterwards. The
// identifier code does so when it joins a "=" to a name, and then calls tokfix again.
void tokfix(parser_record *p) { p->token_buffer[p->token_length] = '\0'; }

// ---- scanner events ----

bool has_scan_event(parser_record *p) {
  // The bytes from tokp up to lex_p are those read but not yet reported. Equal pointers mean that
  // there is nothing to report; a lex_p before tokp means the bookkeeping is broken, and raises.
  if (p->lex_p < p->tokp) zt_raise(zt_eRuntimeError, "lex_p < tokp");
  return p->lex_p > p->tokp;
}

// When the slot already holds a node, the handler's result goes into its second operand and the
// node stays, so an identifier put there by set_yylval_id is not lost. Otherwise the result
// replaces the slot's value.
void store_value(parser_record *p, zt_value v) {
  if (node_p(*p->lval)) node_set_operand(*p->lval, 2, v);
  else *p->lval = v;
}

// Passes the unread-out text to the handler for the token's event. tokp moves up only after the
// call, so the handler still sees the token's start, and the same text is not reported twice.
zt_value scan_event_val(parser_record *p, int t) {
  zt_value str = zt_enc_str_new(p->tokp, (long)(p->lex_p - p->tokp), p->encoding);
  zt_value r = zt_funcall(p->vevuzi_object, token2eventid(t), 1, str);
  p->tokp = p->lex_p;
  return r;
}

void dispatch_scan_event(parser_record *p, int t) {
  if (!has_scan_event(p)) return;
  store_value(p, scan_event_val(p, t));
}

// Drops the handler's result and leaves *p->lval alone. The closing line of a here-document uses
// this, so that the value stored for its content survives.
void dispatch_ignored_scan_event(parser_record *p, int t) {
  if (!has_scan_event(p)) return;
  scan_event_val(p, t);
}

// Reports text that was gathered from earlier lines. The position fields are switched to the
// token's own start for the time of the call and put back afterwards, so the scan goes on where it
// was.
void dispatch_delayed_token(parser_record *p, int t) {
  int saved_line = p->source_line;
  char *saved_tokp = p->tokp;
  p->source_line = p->delayed_line;
  // line_start may belong to a later line by now. The pointer is made so that tokp - line_start
  // gives the saved column, not so that the token's text can be read through it.
  p->tokp = p->line_start + p->delayed_column;
  zt_value r = zt_funcall(p->vevuzi_object, token2eventid(t), 1, p->delayed_token);
  store_value(p, r);
  // Nil means that nothing is delayed. Without this reset scan_token would find the token still
  // pending and report it again.
  p->delayed_token = ZT_VALUE_NIL;
  p->source_line = saved_line;
  p->tokp = saved_tokp;
}

// Joins the string text of earlier lines with what was read from the current line and reports both
// as one tSTRING_CONTENT. With nothing delayed it does nothing, and scan_token reports the current
// line's text when the token is returned.
void flush_string_content(parser_record *p, zt_encoding_def *enc) {
  if (p->delayed_token == ZT_VALUE_NIL) return;
  if (p->lex_p > p->tokp)
    zt_enc_str_buf_cat(p->delayed_token, p->tokp, (long)(p->lex_p - p->tokp), enc);
  dispatch_delayed_token(p, tSTRING_CONTENT);
  // dispatch_delayed_token has put the old tokp back, but the text after it has just been sent as
  // part of the delayed token. Moving tokp up keeps scan_token from sending it a second time.
  p->tokp = p->lex_p;
}

void set_yylval_id(parser_record *p, zt_ident id) { *p->lval = yylval_id(id); }
void set_yylval_name(parser_record *p, const char *s, long len) {
  set_yylval_id(p, zt_intern3(s, len, p->encoding));
}

// ---- string terms ----

zt_value new_strterm(parser_record *p, int func, int term, int paren) {
  // The closing character sits in the low 16 bits and the opening bracket above them: for "%(" the
  // closer ')' is 0x29 and the opener '(' is 0x28, packed as 0x280029. Operand 3 starts at 0 and
  // holds the nesting depth; the line is kept for errors about an unterminated literal.
  zt_value n = node_new(NODE_STRTERM, (zt_value)(int64_t)func,
                        (zt_value)(int64_t)((term & 0xffff) | (paren << 16)), 0);
  node_set_line(n, p->source_line);
  return n;
}
int term_func(zt_value t) { return (int)(int64_t)node_operand(t, 1); }
// The low 16 bits are sign-extended, so the result compares properly with the ints that nextc
// returns.
int term_term(zt_value t) { return (int)(int16_t)((int64_t)node_operand(t, 2) & 0xffff); }
int term_paren(zt_value t) { return (int)(((int64_t)node_operand(t, 2) >> 16) & 0xff); }

// ---- multibyte characters and escapes ----

int tokadd_mbchar(parser_record *p, int c) {
  // The first byte, c, has already been read, so the character starts at lex_p - 1. The search
  // stops at line_end, so a character cannot run into the next line. On success the remaining
  // bytes are consumed too, and the return value is the first byte; -1 means the error has been
  // reported.
  int len = zt_enc_precise_mbclen(p->lex_p - 1, p->line_end, p->encoding);
  if (len <= 0) {
    compile_error(p, "invalid multibyte char (%s)", p->encoding->name);
    return -1;
  }
  tokadd(p, c);
  for (int i = 1; i < len; i++) tokadd(p, (unsigned char)*p->lex_p++);
  return c;
}

// Unicode escapes (code points up to 0x10FFFF) are written by the UTF-8 scheme itself: a
// surrogate such as \ud800 gives its three bytes, an invalid string, where the encoding's own
// coder would refuse it with an exception out of the parse.
void tokaddmbc(parser_record *p, int cp, zt_encoding_def *enc) {
  if (enc == zt_utf8_encoding() && cp >= 0 && cp <= 0x10ffff) {
    unsigned u = (unsigned)cp;
    if (u < 0x80) {
      tokadd(p, (int)u);
    } else if (u < 0x800) {
      char *b = tokspace(p, 2);
      b[0] = (char)(0xc0 | (u >> 6));
      b[1] = (char)(0x80 | (u & 0x3f));
    } else if (u < 0x10000) {
      char *b = tokspace(p, 3);
      // The top four bits go in the first byte and six in each of the next two. U+20AC gives 0xe0
      // | 2 = 0xe2, then 0x80 | 2 = 0x82, then 0x80 | 0x2c = 0xac.
      b[0] = (char)(0xe0 | (u >> 12));
      b[1] = (char)(0x80 | ((u >> 6) & 0x3f));
      b[2] = (char)(0x80 | (u & 0x3f));
    } else {
      char *b = tokspace(p, 4);
      b[0] = (char)(0xf0 | (u >> 18));
      b[1] = (char)(0x80 | ((u >> 12) & 0x3f));
      b[2] = (char)(0x80 | ((u >> 6) & 0x3f));
      b[3] = (char)(0x80 | (u & 0x3f));
    }
    return;
  }
  // The length is asked for first, so that tokspace reserves the room that code_to_mbc is about to
  // fill.
  int len = zt_enc_codelen(cp, enc);
  enc->code_to_mbc((zt_codepoint)cp, (zt_uchar *)tokspace(p, len), enc);
}

// Takes one or two hex digits, fewer if the line ends. The value 0 is also what \x00 gives, so
// callers must test *numlen to see a failure. On success lex_p is past the digits, and
// tokadd_escape finds them again at lex_p - *numlen.
int tok_hex(parser_record *p, size_t *numlen) {
  int c = (int)zolt_scan_hex(p->lex_p, (size_t)(p->line_end - p->lex_p) < 2 ? (size_t)(p->line_end - p->lex_p) : 2, numlen);
  if (!*numlen) {
    parser_yyerror(p, "invalid hex escape");
    return 0;
  }
  p->lex_p += *numlen;
  return c;
}

// Leaves lex_p at the first digit, so that tokadd_utf8 can still copy the digits as written before
// it steps over them.
size_t scan_hex_n(parser_record *p, size_t max, int *val) {
  size_t avail = (size_t)(p->line_end - p->lex_p), n;
  *val = (int)zolt_scan_hex(p->lex_p, avail < max ? avail : max, &n);
  return n;
}

int tokadd_utf8(parser_record *p, zt_encoding_def **encp, bool string_literal, bool symbol_literal,
                bool regexp_literal) {
  (void)symbol_literal;
  int codepoint = 0;
  size_t numlen;
  if (regexp_literal) {
    tokadd(p, '\\');
    tokadd(p, 'u');
  }
  if (peek(p, '{')) {
    do {
      if (regexp_literal) tokadd(p, *p->lex_p);
      nextc(p);
      numlen = scan_hex_n(p, 6, &codepoint);
      if (numlen == 0) {
        parser_yyerror(p, "invalid Unicode escape");
        return 0;
      }
      // Six hex digits can reach 0xffffff, so the limit has to be tested here. The form with four
      // digits stops at 0xffff and needs no such test.
      if (codepoint > 0x10ffff) {
        parser_yyerror(p, "invalid Unicode codepoint (too large)");
        return 0;
      }
      if (regexp_literal) {
        memcpy(tokspace(p, (int)numlen), p->lex_p, numlen);
      } else if (codepoint >= 0x80) {
        *encp = zt_utf8_encoding();
        if (string_literal) tokaddmbc(p, codepoint, *encp);
      } else if (string_literal) {
        tokadd(p, codepoint);
      }
      p->lex_p += numlen;
    } while (string_literal && (peek(p, ' ') || peek(p, '\t')));
    if (!peek(p, '}')) {
      parser_yyerror(p, "unterminated Unicode escape");
      return 0;
    }
    if (regexp_literal) tokadd(p, '}');
    nextc(p);
  } else {
    // Without braces exactly four digits are required. A fifth one is not part of the escape and
    // stays as ordinary text.
    numlen = scan_hex_n(p, 4, &codepoint);
    if (numlen < 4) {
      parser_yyerror(p, "invalid Unicode escape");
      return 0;
    }
    if (regexp_literal) {
      memcpy(tokspace(p, 4), p->lex_p, 4);
    } else if (codepoint >= 0x80) {
      *encp = zt_utf8_encoding();
      if (string_literal) tokaddmbc(p, codepoint, *encp);
    } else if (string_literal) {
      tokadd(p, codepoint);
    }
    p->lex_p += 4;
  }
  return codepoint;
}

int read_escape(parser_record *p, int flags, zt_encoding_def **encp) {
  // Entered just after the backslash, and returns the value of the escape. The prefixes call it
  // again for a nested escape and then change the bits: for \M-\C-a the inner call gives 0x61 &
  // 0x9f = 0x01 and the outer one 0x01 | 0x80 = 0x81. An error is reported here and gives 0, the
  // same value as \0.
  int c;
  size_t numlen;
  switch (c = nextc(p)) {
    case '\\': return c;
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\13';
    case 'a': return '\007';
    case 'e': return 033;
    case 'b': return '\010';
    case 's': return ' ';
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      // The first digit goes back so that the number is scanned as a whole. Up to three digits are
      // taken, so \101 gives 65 and a fourth digit stays in the text.
      pushback(p, c);
      size_t avail = (size_t)(p->line_end - p->lex_p);
      c = (int)zolt_scan_oct(p->lex_p, avail < 3 ? avail : 3, &numlen);
      p->lex_p += numlen;
      return c;
    }
    case 'x':
      c = tok_hex(p, &numlen);
      if (numlen == 0) return 0;
      return c;
    case 'M':
      if (flags & ESCAPE_META) goto eof;
      if ((c = nextc(p)) != '-') {
        pushback(p, c);
        goto eof;
      }
      if ((c = nextc(p)) == '\\') {
        if (peek(p, 'u')) goto eof;
        return read_escape(p, flags | ESCAPE_META, encp) | 0x80;
      } else if (c == -1 || c >= 0x80) {
        goto eof;
      } else {
        return ((c & 0xff) | 0x80);
      }
    case 'C':
      if ((c = nextc(p)) != '-') {
        pushback(p, c);
        goto eof;
      }
      [[fallthrough]];
    case 'c':
      if (flags & ESCAPE_CONTROL) goto eof;
      if ((c = nextc(p)) == '\\') {
        if (peek(p, 'u')) goto eof;
        c = read_escape(p, flags | ESCAPE_CONTROL, encp);
      } else if (c == '?') {
        // The mask below would turn '?' (0x3f) into 0x1f, so the delete character needs its own
        // return.
        return 0177;
      } else if (c == -1 || c >= 0x80) {
        goto eof;
      }
      // Clears bits 5 and 6, so 'a' (0x61) and 'A' (0x41) both become 0x01. Bit 7 is kept, so that
      // \C-\M-a keeps its meta bit: 0xe1 & 0x9f = 0x81.
      return c & 0x9f;
    eof:
    case -1:
      parser_yyerror(p, "Invalid escape character syntax");
      return 0;
    default:
      return c;
  }
}

int tokadd_escape(parser_record *p, zt_encoding_def **) {
  // Serves regexps: the escape is checked but copied with its backslash, not replaced by its
  // value. Returns 0 when the scan can go on and -1 once an error has been reported.
  int c, flags = 0;
  size_t numlen;
first:
  switch (c = nextc(p)) {
    case '\n':
      return 0;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      size_t avail = (size_t)(p->line_end - p->lex_p);
      // lex_p steps back to the first digit, which nextc has consumed. avail was taken before that
      // step, hence avail + 1. lex_p then moves past the digits, and the copy reads them from
      // lex_p - numlen.
      zolt_scan_oct(--p->lex_p, avail + 1 < 3 ? avail + 1 : 3, &numlen);
      p->lex_p += numlen;
      tokadd(p, '\\');
      memcpy(tokspace(p, (int)numlen), p->lex_p - numlen, numlen);
      return 0;
    }
    case 'x':
      tok_hex(p, &numlen);
      if (numlen == 0) return -1;
      tokadd(p, '\\');
      tokadd(p, 'x');
      memcpy(tokspace(p, (int)numlen), p->lex_p - numlen, numlen);
      return 0;
    case 'M':
      if (flags & ESCAPE_META) goto eof;
      if ((c = nextc(p)) != '-') {
        pushback(p, c);
        goto eof;
      }
      tokadd(p, '\\');
      tokadd(p, 'M');
      tokadd(p, '-');
      flags |= ESCAPE_META;
      goto escaped;
    case 'C':
      if (flags & ESCAPE_CONTROL) goto eof;
      if ((c = nextc(p)) != '-') {
        pushback(p, c);
        goto eof;
      }
      tokadd(p, '\\');
      tokadd(p, 'C');
      tokadd(p, '-');
      goto escaped;
    case 'c':
      if (flags & ESCAPE_CONTROL) goto eof;
      tokadd(p, '\\');
      tokadd(p, 'c');
      flags |= ESCAPE_CONTROL;
    escaped:
      // A backslash after a prefix starts the switch again with the flags gathered so far, so
      // \M-\C-a is copied piece by piece in one call.
      if ((c = nextc(p)) == '\\') goto first;
      if (c == -1) goto eof;
      tokadd(p, c);
      return 0;
    eof:
    case -1:
      parser_yyerror(p, "Invalid escape character syntax");
      return -1;
    default:
      tokadd(p, '\\');
      tokadd(p, c);
  }
  return 0;
}

// The test of c keeps zero from matching the NUL that ends the list. tokadd_string uses the answer
// to decide whether an escaped terminator keeps its backslash.
bool simple_re_meta(int c) { return c && strchr("$)*+.>?]^|}", c) != nullptr; }

int regx_options(parser_record *p) {
  // Reads the letters after the closing delimiter. The result has the option bits at the bottom,
  // the encoding letter from bit 8 up and 0x10000 for "o". For "iu" that is 1 | 16 | (0x75 << 8) =
  // 0x7511. Capitals enter the loop too, but end up in the token of unknown letters.
  int kcode = 0, kopt = 0, options = 0, c, opt, kc;
  newtok(p);
  while (c = nextc(p), c != -1 && c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
    if (c == 'o') {
      options |= 0x10000;
    } else if (char_to_option_kcode(c, &opt, &kc)) {
      if (kc >= 0) {
        if (kc != zt_ascii8bit_encindex()) kcode = c;
        // Replaces the bit of an earlier encoding letter instead of adding to it, so with two of
        // them the last one counts. It is joined to the other options after the loop.
        kopt = opt;
      } else {
        options |= opt;
      }
    } else {
      tokadd(p, c);
    }
  }
  options |= kopt;
  pushback(p, c);
  if (p->token_length) {
    tokfix(p);
    compile_error(p, "unknown regexp option%s - %s", p->token_length > 1 ? "s" : "",
                  p->token_buffer);
  }
  return options | (kcode << 8);
}

void mixed_error(parser_record *p, zt_encoding_def *enc1, zt_encoding_def *enc2) {
  const char *n1 = enc1->name, *n2 = enc2->name;
  // The fixed text takes 21 bytes, 14 for " mixed within " and 7 for " source", and the last byte
  // is for the NUL that snprintf writes.
  size_t len = 22 + strlen(n1) + strlen(n2);
  std::string buf(len, '\0');
  snprintf(&buf[0], len, "%s mixed within %s source", n1, n2);
  parser_yyerror(p, buf.c_str());
}

void mixed_escape(parser_record *p, char *beg, zt_encoding_def *enc1, zt_encoding_def *enc2) {
  // The error takes its place from lex_p, so lex_p is moved to the start of the escape while the
  // error is reported. It is put back afterwards so that the scan goes on from where it was.
  char *pos = p->lex_p;
  p->lex_p = beg;
  mixed_error(p, enc1, enc2);
  p->lex_p = pos;
}

int tokadd_string(parser_record *p, int func, int term, int paren, int64_t *nest,
                  zt_encoding_def **encp) {
  int c;
  bool has_nonascii = false;
  zt_encoding_def *enc = *encp;
  char *errbuf = nullptr;
// errbuf keeps this to one report per call. Without it a long literal that mixes encodings would
// report an error for each character that follows.
#define mixed_error_once(e1, e2)                     \
  do {                                               \
    if (!errbuf) {                                   \
      errbuf = p->lex_p;                             \
      mixed_error(p, e1, e2);                        \
    }                                                \
  } while (0)
#define mixed_escape_once(beg, e1, e2)               \
  do {                                               \
    if (!errbuf) {                                   \
      errbuf = beg;                                  \
      mixed_escape(p, beg, e1, e2);                  \
    }                                                \
  } while (0)
  while ((c = nextc(p)) != -1) {
    // paren is nonzero for bracket pairs. In %(a(b)c) the inner "(" raises the count to 1, the
    // first ")" lowers it to 0 and is added as text, and the second ")" ends the literal.
    // Here-documents pass a null nest with paren 0, so the count is not touched.
    if (paren && c == paren) {
      ++*nest;
    } else if (c == term) {
      if (!nest || !*nest) {
        pushback(p, c);
        break;
      }
      --*nest;
    } else if ((func & STR_FUNC_EXPAND) && c == '#' && p->lex_p < p->line_end) {
      int c2 = (unsigned char)*p->lex_p;
      if (c2 == '$' || c2 == '@' || c2 == '{') {
        // The "#" goes back so that the next piece starts with it, and the caller then asks
        // peek_variable_name about it. If that finds no variable, as in "#$ ", the caller adds the
        // "#" itself, so the scan does not stop at the same place again.
        pushback(p, c);
        break;
      }
    } else if (c == '\\') {
      char *beg = p->lex_p - 1;
      c = nextc(p);
      switch (c) {
        // A backslash before a line end has three outcomes: a word list keeps the line end in the
        // word, an expanding literal drops both characters and joins the lines, and a plain one
        // keeps both.
        case '\n':
          if (func & STR_FUNC_QWORDS) break;
          if (func & STR_FUNC_EXPAND) continue;
          tokadd(p, '\\');
          break;
        case '\\':
          // A regexp keeps both backslashes, one added here and one at the end of the loop. Other
          // literals get just the second.
          if (func & STR_FUNC_ESCAPE) tokadd(p, c);
          break;
        case 'u':
          if ((func & STR_FUNC_EXPAND) == 0) {
            tokadd(p, '\\');
            break;
          }
          tokadd_utf8(p, &enc, true, (func & STR_FUNC_SYMBOL) != 0, (func & STR_FUNC_REGEXP) != 0);
          // Text from 0x80 up has already been added in the old encoding, and the escape has just
          // switched to another, so one literal would hold both.
          if (has_nonascii && enc != *encp) mixed_escape_once(beg, enc, *encp);
          continue;
        default:
          if (c == -1) return -1;
          if (c >= 0x80) {
            if (!(func & STR_FUNC_EXPAND)) tokadd(p, '\\');
            goto non_ascii;
          }
          if (func & STR_FUNC_REGEXP) {
            // An escaped terminator loses its backslash unless it has a meaning of its own in a
            // regexp. /a\/b/ stores "a/b", while in %r{a\}b} the backslash before "}" stays.
            if (c == term && !simple_re_meta(c)) {
              tokadd(p, c);
              continue;
            }
            pushback(p, c);
            if (tokadd_escape(p, &enc) < 0) return -1;
            if (has_nonascii && enc != *encp) mixed_escape_once(beg, enc, *encp);
            continue;
          } else if (func & STR_FUNC_EXPAND) {
            pushback(p, c);
            if (func & STR_FUNC_ESCAPE) tokadd(p, '\\');
            c = read_escape(p, 0, &enc);
            if (c >= 0x80) {
              has_nonascii = true;
              if (enc != *encp) {
                mixed_error_once(enc, *encp);
                continue;
              }
            }
          } else if ((func & STR_FUNC_QWORDS) && enc_space(p, c)) {
            // an escaped space joins the word
          } else if (c != term && !(paren && c == paren)) {
            // Without expansion a backslash disappears before the terminator or the opening
            // bracket; before another ordinary character it stays. Thus 'a\nb' holds a backslash
            // and an "n", and the character after the backslash is pushed back to be read afresh.
            tokadd(p, '\\');
            pushback(p, c);
            continue;
          }
      }
    } else if (c >= 0x80) {
    non_ascii:
      has_nonascii = true;
      if (enc != *encp) {
        mixed_error_once(enc, *encp);
        continue;
      }
      if (tokadd_mbchar(p, c) == -1) return -1;
      continue;
    } else if ((func & STR_FUNC_QWORDS) && enc_space(p, c)) {
      // The blank goes back, so that the next parse_string call sees it first and returns ' '
      // between two words.
      pushback(p, c);
      break;
    }
    if (c & 0x80) {
      has_nonascii = true;
      if (enc != *encp) {
        mixed_error_once(enc, *encp);
        continue;
      }
    }
    tokadd(p, c);
  }
#undef mixed_error_once
#undef mixed_escape_once
  *encp = enc;
  return c;
}

int peek_variable_name(parser_record *p) {
  // Called with lex_p just past a "#". For "$" and "@" it moves nothing, so the token's text is
  // the "#" and the variable is scanned by a later call. Zero means the "#" is plain text: "#$1"
  // and "#@a" are variables, "#@1" is not.
  const char *ptr = p->lex_p;
  if (ptr + 1 >= p->line_end) return 0;
  int c = (unsigned char)*ptr++;
  switch (c) {
    case '$':
      if ((c = (unsigned char)*ptr) == '-') {
        if (++ptr >= p->line_end) return 0;
        c = (unsigned char)*ptr;
      } else if (is_global_name_punct(c) || (c >= '0' && c <= '9')) {
        return tSTRING_DVAR;
      }
      break;
    case '@':
      if ((c = (unsigned char)*ptr) == '@') {
        if (++ptr >= p->line_end) return 0;
        c = (unsigned char)*ptr;
      }
      break;
    case '{':
      // For "{" the brace is consumed as part of the token "#{", and command_start is set because
      // the code inside begins a statement.
      p->lex_p = const_cast<char *>(ptr);
      p->command_start = 1;
      return tSTRING_DBEG;
    default:
      return 0;
  }
  if (c >= 0x80 || c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return tSTRING_DVAR;
  return 0;
}

zt_value parser_str_new(const char *ptr, long len, zt_encoding_def *enc, int func,
                        zt_encoding_def *enc0) {
  zt_value str = zt_enc_str_new(ptr, len, enc);
  if (!(func & STR_FUNC_REGEXP) && enc->min_length == 1 && !zt_enc_dummy_p(enc)) {
    if (zt_enc_str_coderange(str) == ZT_ENC_CODERANGE_7BIT) return str;
    if (enc0 == zt_usascii_encoding() && enc != zt_utf8_encoding())
      zt_enc_associate(str, zt_ascii8bit_encoding());
  }
  return str;
}

int parse_string(parser_record *p, zt_value quote) {
  // Each call returns one token: a word gap, the start of an interpolation, a piece of text or the
  // end. What must last between calls is kept in the term node, namely the nesting depth in
  // operand 3 and the end mark -1 in operand 1.
  int func = term_func(quote);
  int term = term_term(quote);
  int paren = term_paren(quote);
  int c;
  bool space = false;
  zt_encoding_def *enc = p->encoding;

  // The closing delimiter was consumed by an earlier call, so the end token is returned without
  // reading. It has no text, and scan_token sends no event for it.
  if (func == -1) return tSTRING_END;
  c = nextc(p);
  if ((func & STR_FUNC_QWORDS) && enc_space(p, c)) {
    do {
      c = nextc(p);
    } while (enc_space(p, c));
    space = true;
  }
  // The closer counts when no inner bracket is open. In %(a(#{x})b) the scan resumes with depth 1,
  // so the ")" after the interpolation goes on to tokadd_string, which lowers the depth.
  if (c == term && !node_operand(quote, 3)) {
    if (func & STR_FUNC_QWORDS) {
      // A word list ends in two steps: this call returns ' ' to close the last word, and the next
      // finds -1 and returns tSTRING_END. Thus the last word is followed by ' ' like the others.
      node_set_operand(quote, 1, (zt_value)(int64_t)-1);
      return ' ';
    }
    if (!(func & STR_FUNC_REGEXP)) return tSTRING_END;
    regx_options(p);
    return tREGEXP_END;
  }
  if (space) {
    pushback(p, c);
    return ' ';
  }
  newtok(p);
  if ((func & STR_FUNC_EXPAND) && c == '#') {
    int t = peek_variable_name(p);
    if (t) return t;
    // The "#" turned out to be plain text. It has to be added here, because it was already
    // consumed and tokadd_string would stop at it again.
    tokadd(p, '#');
    c = nextc(p);
  }
  pushback(p, c);
  // The depth is copied out and written back, since a piece can stop for an interpolation while an
  // inner bracket is still open.
  int64_t nest = (int64_t)node_operand(quote, 3);
  int r = tokadd_string(p, func, term, paren, &nest, &enc);
  node_set_operand(quote, 3, (zt_value)nest);
  if (r == -1) {
    // Moves the error to the line where the literal began. tokadd_string can also return -1 after
    // reporting a bad escape or character, so the message about the end of file is tied to
    // eof_flag. An end token is still returned, which makes parser_yylex clear string_term.
    p->source_line = node_line(quote);
    if (func & STR_FUNC_REGEXP) {
      if (ZT_TEST(p->eof_flag)) compile_error(p, "unterminated regexp meets end of file");
      return tREGEXP_END;
    }
    if (ZT_TEST(p->eof_flag)) compile_error(p, "unterminated string meets end of file");
    return tSTRING_END;
  }
  tokfix(p);
  parser_str_new(p->token_buffer, p->token_length, enc, func, p->encoding);
  // Must come before the return: text delayed from earlier lines has to be joined with this line's
  // part before scan_token looks at either.
  flush_string_content(p, enc);
  return tSTRING_CONTENT;
}

// ---- here-documents ----

int heredoc_identifier(parser_record *p) {
  // Called after "<<". A result of 0 with no error means that this is no here-document and what
  // was read here has been pushed back. Otherwise the label is stored, the begin event is sent,
  // and scanning moves on to the body.
  int c = nextc(p), term, func = 0;
  long len;
  if (c == '-') {
    c = nextc(p);
    func = STR_FUNC_INDENT;
  }
  switch (c) {
    case '\'':
      func |= str_squote;
      goto quoted;
    case '"':
      func |= str_dquote;
      goto quoted;
    case '`':
      func |= str_xquote;
    quoted:
      newtok(p);
      // The first byte of the buffer holds the flags and the label follows it. For <<-EOS that is
      // 0x20 | 0x02 = 0x22 and then "EOS". here_document takes the two apart again.
      tokadd(p, func);
      term = c;
      while ((c = nextc(p)) != -1 && c != term) {
        if (tokadd_mbchar(p, c) == -1) return 0;
      }
      if (c == -1) {
        compile_error(p, "unterminated here document identifier");
        return 0;
      }
      break;
    default:
      if (!is_identchar(p, c)) {
        // Pushed back in reverse order of reading, so that in "a <<-(b)" the caller goes on with
        // "-" and then "(" after the shift operator.
        pushback(p, c);
        if (func & STR_FUNC_INDENT) pushback(p, '-');
        return 0;
      }
      newtok(p);
      term = '"';
      tokadd(p, func |= str_dquote);
      do {
        if (tokadd_mbchar(p, c) == -1) return 0;
      } while ((c = nextc(p)) != -1 && is_identchar(p, c));
      pushback(p, c);
      break;
  }
  tokfix(p);
  // Sent here, not by scan_token, because the lines below move tokp to the end of the line and the
  // text of the label would be lost.
  dispatch_scan_event(p, tHEREDOC_BEG);
  // the scan position from the line string's start, and how far line_start lies past that
  // start (a byte-order mark on the first line), so the restore lands on the same byte
  len = p->lex_p - zt_string_ptr(p->current_line);
  // The low 48 bits hold the scan offset and the bits above them the offset of line_start. With a
  // three-byte mark and a scan offset of 10 the value is (3 << 48) | 10, which heredoc_restore
  // splits again.
  len |= (int64_t)(p->line_start - zt_string_ptr(p->current_line)) << 48;
  // Skips the rest of the opening line so that the next nextc loads the first line of the body.
  // tokp goes along, so the skipped part is not reported; it is scanned after heredoc_restore.
  p->lex_p = p->line_end;
  p->tokp = p->lex_p;
  zt_value ident = zt_enc_str_new(p->token_buffer, p->token_length, p->encoding);
  zt_value term_node = node_new(NODE_HEREDOC, ident, (zt_value)len, p->current_line);
  node_set_line(term_node, p->source_line);
  p->string_term = term_node;
  return term == '`' ? tXSTRING_BEG : tSTRING_BEG;
}

void heredoc_restore(parser_record *p, zt_value here) {
  // Goes back to the rest of the opening line once the body is done. The pointers are worked out
  // anew from the line string kept in the node, using the offsets packed by heredoc_identifier.
  zt_value line = node_operand(here, 3);
  int64_t pos = (int64_t)node_operand(here, 2);
  p->current_line = line;
  p->line_start = zt_string_ptr(line) + (pos >> 48);
  p->line_end = zt_string_ptr(line) + zt_string_length(line);
  p->lex_p = zt_string_ptr(line) + (pos & 0xffffffffffffLL);
  // The line number reached in the body must be saved before source_line goes back to the opening
  // line, or it would be lost.
  p->heredoc_end_line = p->source_line;
  p->source_line = node_line(here);
  p->tokp = p->lex_p;
}

bool whole_match_p(parser_record *p, const char *eos, long len, bool indent) {
  // True when the line consists of the label alone, apart from its line end and, with indent,
  // white space before it. A last line without a line end matches too.
  const char *ptr = p->line_start;
  if (indent) {
    while (ptr < p->line_end && *ptr && zt_isspace((unsigned char)*ptr)) ptr++;
  }
  // The number of bytes after the label. For "EOS\r\n" with length 3 it is 2, and the two bytes
  // must be "\r\n"; "EOS2\n" fails at the "2". A negative count returns before the comparison, so
  // nothing is read past the line.
  long n = p->line_end - (ptr + len);
  if (n < 0) return false;
  if (n > 0 && ptr[len] != '\n') {
    if (ptr[len] != '\r') return false;
    if (n <= 1 || ptr[len + 1] != '\n') return false;
  }
  return strncmp(eos, ptr, (size_t)len) == 0;
}

void dispatch_heredoc_end(parser_record *p) {
  // The body has to be reported before its closing line, so that the handlers see them in source
  // order. The closing line is then sent whole, with its line end, and its result is dropped.
  if (p->delayed_token != ZT_VALUE_NIL) dispatch_delayed_token(p, tSTRING_CONTENT);
  p->lex_p = p->line_end;
  dispatch_ignored_scan_event(p, tHEREDOC_END);
}

int here_document(parser_record *p, zt_value here) {
  // Like parse_string, returns one token per call, but the end is found by comparing whole lines
  // with the label. The label's first byte gives the flags, hence the length minus 1. When the
  // body is over, heredoc_restore takes the scan back to the opening line.
  int c, func, indent = 0;
  zt_value ident = node_operand(here, 1);
  const char *eos = zt_string_ptr(ident);
  long len = zt_string_length(ident) - 1;
  zt_encoding_def *enc = p->encoding;
  func = (unsigned char)*eos++;
  indent = (func & STR_FUNC_INDENT) != 0;

  if ((c = nextc(p)) == -1) goto error;
  // The label is the first thing on this line and no text is left to return, as with an empty
  // body, so the end token can be given at once.
  if (p->lex_p - 1 == p->line_start && whole_match_p(p, eos, len, indent)) {
    dispatch_heredoc_end(p);
    heredoc_restore(p, here);
    return tSTRING_END;
  }
  if (!(func & STR_FUNC_EXPAND)) {
    do {
      // Without expansion the text inside a line does not matter. Jumping to its end makes nextc
      // load the next line, which is then compared with the label.
      p->lex_p = p->line_end;
      if (nextc(p) == -1) goto error;
    } while (!whole_match_p(p, eos, len, indent));
  } else {
    newtok(p);
    if (c == '#') {
      int t = peek_variable_name(p);
      if (t) return t;
      tokadd(p, '#');
      c = nextc(p);
    }
    do {
      pushback(p, c);
      // With '\n' as terminator tokadd_string stops before each line end, so the start of each
      // line can be tested for the label.
      if ((c = tokadd_string(p, func, '\n', 0, nullptr, &enc)) == -1) {
        // Away from the end of file, -1 means that a bad escape or character was reported. The
        // here-document is then given up and the scan returns to the opening line without a second
        // message.
        if (ZT_TEST(p->eof_flag)) goto error;
        heredoc_restore(p, here);
        p->string_term = 0;
        return 0;
      }
      // Stopping elsewhere than at a line end means an interpolation may start here, so the text
      // so far is returned as one piece.
      if (c != '\n') {
        tokfix(p);
        flush_string_content(p, enc);
        return tSTRING_CONTENT;
      }
      // The line end belongs to the body and is added here. The nextc after it brings in the first
      // character of the next line, which the loop condition needs.
      tokadd(p, nextc(p));
      if ((c = nextc(p)) == -1) goto error;
    } while (!(p->lex_p - 1 == p->line_start && whole_match_p(p, eos, len, indent)));
    pushback(p, c);
  }
  dispatch_heredoc_end(p);
  heredoc_restore(p, here);
  // The body and its closing line are done, but an end token is still owed. The term with function
  // -1 makes the next call return tSTRING_END without reading, after which scanning goes on behind
  // the label.
  p->string_term = new_strterm(p, -1, 0, 0);
  return tSTRING_CONTENT;

error:
  compile_error(p, "can't find string \"%.*s\" anywhere before EOF", (int)len, eos);
  // The text gathered so far is still reported as content. This must happen before
  // heredoc_restore, which points tokp and lex_p into another line.
  if (p->delayed_token == ZT_VALUE_NIL) {
    dispatch_scan_event(p, tSTRING_CONTENT);
  } else {
    if (p->lex_p > p->tokp)
      zt_enc_str_buf_cat(p->delayed_token, p->tokp, (long)(p->lex_p - p->tokp), p->encoding);
    dispatch_delayed_token(p, tSTRING_CONTENT);
  }
  p->lex_p = p->line_end;
  heredoc_restore(p, here);
  p->string_term = 0;
  return 0;
}

// ---- the scanner proper ----

// The line is "__END__", alone or with its line end ("\n" or "\r\n").
bool at_end_marker(parser_record *p) {
  // The caller has read the first "_", so six characters remain to be compared. For "__END__\r\n"
  // rest is 8, and 2 after the marker is taken off.
  long rest = p->line_end - p->lex_p;
  if (rest < 6 || memcmp(p->lex_p, "_END__", 6) != 0) return false;
  const char *e = p->lex_p + 6;
  rest -= 6;
  return rest == 0 || (rest == 1 && e[0] == '\n') || (rest == 2 && e[0] == '\r' && e[1] == '\n');
}

void arg_ambiguous(parser_record *p) { dispatch0(p, EV_arg_ambiguous); }

void balance_warning(parser_record *p, int state_before, bool blank, int c, const char *op,
                     const char *syn) {
  // Sends an event for an operator with white space before it and none after, which looks like a
  // prefix. In "a -b" with a known local variable a, the state is EXPR_END and the "-" is taken as
  // binary, but the event is sent. The states listed here do not lead to it.
  if (!(state_before & (EXPR_ENDARG | EXPR_ENDFN | EXPR_FNAME | EXPR_DOT | EXPR_CLASS)) && blank &&
      !(c >= 0 && zt_isspace(c))) {
    zt_value s = zt_enc_str_new(syn, (long)strlen(syn), p->encoding);
    dispatch2(p, EV_operator_ambiguous, ZT_ID_TO_SYM(zt_intern(op)), s);
  }
}

// After "def" or "." an operator is a method name, so arguments may follow it; elsewhere an
// operand must follow. It reads the old state, so it has to be called before lexer_state is
// changed.
inline int op_state(parser_record *p) { return IS_AFTER_OPERATOR(p) ? EXPR_ARG : EXPR_BEG; }

int parse_number(parser_record *p, int c) {
  // nondigit holds a "_", an exponent letter or a sign that still needs a digit after it, and is
  // cleared by the next digit. If it is still set at the end, the number has a trailing character.
  // The digits are stored without their underscores.
  int is_float = 0, seen_point = 0, seen_e = 0, nondigit = 0;
  p->lexer_state = EXPR_END;
  newtok(p);
  if (c == '-' || c == '+') {
    tokadd(p, c);
    c = nextc(p);
  }
  if (c == '0') {
    // The length here may be 1 because of a sign. The later comparisons with start therefore ask
    // whether digits were added, not whether the token is empty.
    int start = p->token_length;
    c = nextc(p);
    if (c == 'x' || c == 'X' || c == 'b' || c == 'B' || c == 'd' || c == 'D') {
      int kind = c | 0x20;
      auto digit = [kind](int ch) {
        if (kind == 'x') return (ch >= '0' && ch <= '9') || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f');
        if (kind == 'b') return ch == '0' || ch == '1';
        return ch >= '0' && ch <= '9';
      };
      c = nextc(p);
      if (c != -1 && digit(c)) {
        do {
          if (c == '_') {
            // A second underscore in a row ends the loop with nondigit still set, so "0x1__2" is
            // reported as having a trailing "_".
            if (nondigit) break;
            nondigit = c;
            continue;
          }
          if (!digit(c)) break;
          nondigit = 0;
          tokadd(p, c);
        } while ((c = nextc(p)) != -1);
      }
      pushback(p, c);
      tokfix(p);
      if (p->token_length == start) {
        parser_yyerror(p, "numeric literal without digits");
        return 0;
      }
      // Goes past the pushback at decode_num, which has already been done here.
      if (nondigit) goto trailing_uc;
      return tINTEGER;
    }
    if (c == 'o' || c == 'O') {
      c = nextc(p);
      if (c == -1 || c == '_' || !(c >= '0' && c <= '9')) {
        parser_yyerror(p, "numeric literal without digits");
        return 0;
      }
    }
    // A leading 0 followed by a digit or "_" means octal, and the 0 itself is not stored: "017"
    // leaves "17" in the token.
    if (c >= '0' && c <= '7') {
      goto octal;
    }
    if (c == '_') {
    octal:
      do {
        if (c == '_') {
          if (nondigit) break;
          nondigit = c;
          continue;
        }
        if (c < '0' || c > '9') break;
        if (c > '7') goto invalid_octal;
        nondigit = 0;
        tokadd(p, c);
      } while ((c = nextc(p)) != -1);
      if (p->token_length > start) {
        pushback(p, c);
        tokfix(p);
        if (nondigit) goto trailing_uc;
        return tINTEGER;
      }
      // Reached for input such as "0_", where an underscore was read but no further digit was
      // stored.
      if (nondigit) {
        pushback(p, c);
        goto trailing_uc;
      }
    }
    if (c > '7' && c <= '9') {
    invalid_octal:
      parser_yyerror(p, "Invalid octal digit");
    } else if (c == '.' || c == 'e' || c == 'E') {
      // The 0 was consumed but not stored, so it is added before the decimal loop goes on with
      // "0.5" or "0e1".
      tokadd(p, '0');
    } else {
      pushback(p, c);
      tokfix(p);
      return tINTEGER;
    }
  }

  for (;;) {
    switch (c) {
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        nondigit = 0;
        tokadd(p, c);
        break;
      case '.':
        if (nondigit) goto trailing_uc;
        if (seen_point || seen_e) goto decode_num;
        {
          int c0 = nextc(p);
          if (c0 == -1 || !(c0 >= '0' && c0 <= '9')) {
            // A point belongs to the number only when a digit follows. For "1.foo" or "1..2" the
            // character after the point goes back first and the point itself at decode_num, so the
            // number is 1 and the point starts the next token.
            pushback(p, c0);
            goto decode_num;
          }
          c = c0;
        }
        tokadd(p, '.');
        tokadd(p, c);
        is_float++;
        seen_point++;
        nondigit = 0;
        break;
      case 'e':
      case 'E':
        if (nondigit) {
          // For "1_e5" the "e" goes back here and the "_" at decode_num, so the number ends after
          // the 1 and the error names the underscore.
          pushback(p, c);
          c = nondigit;
          goto decode_num;
        }
        if (seen_e) goto decode_num;
        tokadd(p, c);
        seen_e++;
        is_float++;
        // The exponent needs a digit, so "1e" is reported with a trailing "e" and "1e-" with a
        // trailing "-". When no sign follows, the continue goes back to the switch with the
        // character just read, without reading another.
        nondigit = c;
        c = nextc(p);
        if (c != '-' && c != '+') continue;
        tokadd(p, c);
        nondigit = c;
        break;
      case '_':
        if (nondigit) goto decode_num;
        nondigit = c;
        break;
      default:
        goto decode_num;
    }
    c = nextc(p);
  }

decode_num:
  pushback(p, c);
  if (nondigit) {
  trailing_uc:
    char tmp[30];
    snprintf(tmp, sizeof tmp, "trailing `%c' in number", nondigit);
    parser_yyerror(p, tmp);
  }
  tokfix(p);
  if (is_float) {
    // errno is cleared first, since an old value could be mistaken for a range error. The
    // converted number is dropped: the call serves to give the warning, and the token is still
    // tFLOAT.
    errno = 0;
    zolt_strtod(p->token_buffer, nullptr);
    if (errno == ERANGE) {
      warningS(p, "Float %s out of range", p->token_buffer);
      errno = 0;
    }
    return tFLOAT;
  }
  return tINTEGER;
}

int percent_literal(parser_record *p, int c) {
  int term, paren;
  // With no type letter the character read is the delimiter itself, so "%(a)" acts as "%Q(a)". A
  // letter or digit is the type, and the delimiter comes after it, as in "%w[a b]". A missing
  // character makes term -1, which the test below reports.
  if (c == -1 || !ascii_alnum(c)) {
    term = c;
    c = 'Q';
  } else {
    term = nextc(p);
    if (enc_alnum(p, term) || term >= 0x80) {
      parser_yyerror(p, "unknown type of %string");
      return 0;
    }
  }
  if (c == -1 || term == -1) {
    compile_error(p, "unterminated quoted string meets end of file");
    return 0;
  }
  // For a bracket, paren keeps the opener and term becomes the closer, which lets inner pairs
  // nest. Other delimiters, as in "%|a|", get paren 0 and end at their next occurrence.
  paren = term;
  if (term == '(') term = ')';
  else if (term == '[') term = ']';
  else if (term == '{') term = '}';
  else if (term == '<') term = '>';
  else paren = 0;

  switch (c) {
    case 'Q':
      p->string_term = new_strterm(p, str_dquote, term, paren);
      return tSTRING_BEG;
    case 'q':
      p->string_term = new_strterm(p, str_squote, term, paren);
      return tSTRING_BEG;
    case 'W':
      p->string_term = new_strterm(p, str_dword, term, paren);
      // Skips the blanks after the opener so that no ' ' token comes before the first word.
      do {
        c = nextc(p);
      } while (enc_space(p, c));
      pushback(p, c);
      return tWORDS_BEG;
    case 'w':
      p->string_term = new_strterm(p, str_sword, term, paren);
      do {
        c = nextc(p);
      } while (enc_space(p, c));
      pushback(p, c);
      return tQWORDS_BEG;
    case 'I':
      // Symbol lists are read with the same flags as string lists. The begin token is what tells
      // them apart.
      p->string_term = new_strterm(p, str_dword, term, paren);
      do {
        c = nextc(p);
      } while (enc_space(p, c));
      pushback(p, c);
      return tSYMBOLS_BEG;
    case 'i':
      p->string_term = new_strterm(p, str_sword, term, paren);
      do {
        c = nextc(p);
      } while (enc_space(p, c));
      pushback(p, c);
      return tQSYMBOLS_BEG;
    case 'x':
      p->string_term = new_strterm(p, str_xquote, term, paren);
      return tXSTRING_BEG;
    case 'r':
      p->string_term = new_strterm(p, str_regexp, term, paren);
      return tREGEXP_BEG;
    case 's':
      p->string_term = new_strterm(p, str_ssym, term, paren);
      p->lexer_state = EXPR_FNAME;
      return tSYMBEG;
    default:
      parser_yyerror(p, "unknown type of %string");
      return 0;
  }
}

int parser_yylex(parser_record *p) {
  int c, result;
  bool space_seen = false, cmd_state, comment_seen = false;
  int last_state;

  // While a literal is open, its own reader gets the input and the switch below is not reached. An
  // end token closes it and leaves EXPR_END, so that a following "/" or "-" is taken as an
  // operator.
  if (p->string_term) {
    zt_value term = p->string_term;
    if (node_kind(term) == NODE_HEREDOC) {
      result = here_document(p, term);
      if (result == tSTRING_END) {
        p->string_term = 0;
        p->lexer_state = EXPR_END;
      }
    } else {
      result = parse_string(p, term);
      if (result == tSTRING_END || result == tREGEXP_END) {
        p->string_term = 0;
        p->lexer_state = EXPR_END;
      }
    }
    return result;
  }
  // command_start holds for one token. It is taken and cleared before the retry label, so white
  // space and comments in between do not lose it. At the end it chooses between EXPR_CMDARG and
  // EXPR_ARG for a name.
  cmd_state = p->command_start != 0;
  p->command_start = 0;

retry:
  last_state = p->lexer_state;
  switch (c = nextc(p)) {
    // A NUL, the control characters 4 and 26, and the end of input all end the scan with token 0.
    case '\0':
    case '\004':
    case '\032':
    case -1:
      return 0;

    case ' ': case '\t': case '\f': case '\r': case '\13':
      space_seen = true;
      while ((c = nextc(p)) != -1) {
        if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\13') continue;
        break;
      }
      pushback(p, c);
      // White space and comments are reported on the spot, and the scan goes on without returning,
      // so the parser does not see them as tokens.
      dispatch_scan_event(p, tSP);
      goto retry;

    case '#':
      if (!parser_magic_comment(p, p->lex_p, (long)(p->line_end - p->lex_p)) && comment_at_top(p))
        set_file_encoding(p, p->lex_p, p->line_end);
      // The comment takes the rest of the line with its line end, and then falls into the line-end
      // case. comment_seen keeps that line end from being reported again as tIGNORED_NL.
      p->lex_p = p->line_end;
      dispatch_scan_event(p, tCOMMENT);
      comment_seen = true;
      [[fallthrough]];
    case '\n':
      // In these states the expression is not complete, as after "a +", so the line end does not
      // end the statement.
      if (IS_lex_state(p, EXPR_BEG | EXPR_CLASS | EXPR_FNAME | EXPR_DOT | EXPR_VALUE)) {
        if (!comment_seen) dispatch_scan_event(p, tIGNORED_NL);
        comment_seen = false;
        goto retry;
      }
      // Looks at the next line before ending the statement. If its first character after blanks is
      // a "." without a second one, the line continues a method chain, and the two characters are
      // pushed back in reverse so that the "." is read next. A ".." does not continue the line.
      while ((c = nextc(p))) {
        switch (c) {
          case ' ': case '\t': case '\f': case '\r': case '\13':
            space_seen = true;
            break;
          case '.':
            if ((c = nextc(p)) != '.') {
              pushback(p, c);
              pushback(p, '.');
              goto retry;
            }
            [[fallthrough]];
          default:
            // The next line has been loaded just to look at it. It is put in pending_line to be
            // read again, and the line count goes back so that the line-end token belongs to the
            // line before.
            --p->source_line;
            p->pending_line = p->current_line;
            [[fallthrough]];
          case -1:
            p->lex_p = p->line_end;
            if (c != -1) p->tokp = p->lex_p;
            goto normal_newline;
        }
      }
    normal_newline:
      p->command_start = 1;
      p->lexer_state = EXPR_BEG;
      return '\n';

    case '*':
      if ((c = nextc(p)) == '*') {
        if ((c = nextc(p)) == '=') {
          p->lexer_state = EXPR_BEG;
          return tOP_ASGN;
        }
        pushback(p, c);
        // The same rule serves "*", "**" and "&". In "puts *a", with white space before and none
        // after, the operator is a prefix; at the start of an expression it is a prefix as well;
        // in "a * b" and "a*b" it is binary.
        if (IS_ARG(p) && space_seen && !zt_isspace(c)) {
          warning0(p, "`**' interpreted as argument prefix");
          c = tDSTAR;
        } else if (IS_BEG(p)) {
          c = tDSTAR;
        } else {
          balance_warning(p, last_state, space_seen, c, "**", "argument prefix");
          c = tPOW;
        }
      } else {
        if (c == '=') {
          p->lexer_state = EXPR_BEG;
          return tOP_ASGN;
        }
        pushback(p, c);
        if (IS_ARG(p) && space_seen && !zt_isspace(c)) {
          warning0(p, "`*' interpreted as argument prefix");
          c = tSTAR;
        } else if (IS_BEG(p)) {
          c = tSTAR;
        } else {
          balance_warning(p, last_state, space_seen, c, "*", "argument prefix");
          c = '*';
        }
      }
      p->lexer_state = op_state(p);
      return c;

    case '!':
      c = nextc(p);
      // After "def" or "." the text "!@" is another spelling of the method name "!", so the "@" is
      // swallowed.
      if (IS_AFTER_OPERATOR(p)) {
        p->lexer_state = EXPR_ARG;
        if (c == '@') return '!';
      } else {
        p->lexer_state = EXPR_BEG;
      }
      if (c == '=') return tNEQ;
      if (c == '~') return tNMATCH;
      pushback(p, c);
      return '!';

    case '=':
      // An embedded document must start in the first column, and "begin" must be followed by white
      // space or the end of the line, so "=beginning" is not one.
      if (p->lex_p - 1 == p->line_start && p->line_end - p->lex_p >= 5 &&
          strncmp(p->lex_p, "begin", 5) == 0 &&
          (p->lex_p + 5 == p->line_end || zt_isspace((unsigned char)p->lex_p[5]))) {
        p->lex_p = p->line_end;
        dispatch_scan_event(p, tEMBDOC_BEG);
        for (;;) {
          // Going to the end of the line makes nextc load the next one, so that c is its first
          // character and "=end" is found in the first column. Lines in between are reported one
          // at a time as tEMBDOC.
          p->lex_p = p->line_end;
          c = nextc(p);
          if (c == -1) {
            compile_error(p, "embedded document meets end of file");
            return 0;
          }
          if (c == '=' && p->line_end - p->lex_p >= 3 && strncmp(p->lex_p, "end", 3) == 0 &&
              (p->lex_p + 3 == p->line_end || zt_isspace((unsigned char)p->lex_p[3]))) {
            break;
          }
          p->lex_p = p->line_end;
          dispatch_scan_event(p, tEMBDOC);
        }
        p->lex_p = p->line_end;
        dispatch_scan_event(p, tEMBDOC_END);
        goto retry;
      }
      p->lexer_state = op_state(p);
      if ((c = nextc(p)) == '=') {
        if ((c = nextc(p)) == '=') return tEQQ;
        pushback(p, c);
        return tEQ;
      }
      if (c == '~') return tMATCH;
      if (c == '>') return tASSOC;
      pushback(p, c);
      return '=';

    case '<':
      last_state = p->lexer_state;
      c = nextc(p);
      // "<<" can open a here-document where a value may start. "puts <<A" does, because of the
      // white space, while "puts<<A" is a shift, as is "class <<self". If heredoc_identifier
      // returns 0, c is still '<' and the operator code below goes on.
      if (c == '<' && !IS_lex_state(p, EXPR_DOT | EXPR_CLASS) && !IS_END(p) &&
          (!IS_ARG(p) || space_seen)) {
        int token = heredoc_identifier(p);
        if (token) return token;
      }
      if (IS_AFTER_OPERATOR(p)) {
        p->lexer_state = EXPR_ARG;
      } else {
        // In "class << self" the expression after "<<" is treated as the start of a command.
        if (IS_lex_state(p, EXPR_CLASS)) p->command_start = 1;
        p->lexer_state = EXPR_BEG;
      }
      if (c == '=') {
        if ((c = nextc(p)) == '>') return tCMP;
        pushback(p, c);
        return tLEQ;
      }
      if (c == '<') {
        if ((c = nextc(p)) == '=') {
          p->lexer_state = EXPR_BEG;
          return tOP_ASGN;
        }
        pushback(p, c);
        balance_warning(p, last_state, space_seen, c, "<<", "here document");
        return tLSHFT;
      }
      pushback(p, c);
      return '<';

    case '>':
      p->lexer_state = op_state(p);
      if ((c = nextc(p)) == '=') return tGEQ;
      if (c == '>') {
        if ((c = nextc(p)) == '=') {
          p->lexer_state = EXPR_BEG;
          return tOP_ASGN;
        }
        pushback(p, c);
        return tRSHFT;
      }
      pushback(p, c);
      return '>';

    case '"':
      p->string_term = new_strterm(p, str_dquote, '"', 0);
      return tSTRING_BEG;

    case '`':
      // After "def" or "." the backquote is a method name; elsewhere it opens a command string.
      if (IS_lex_state(p, EXPR_FNAME)) {
        p->lexer_state = EXPR_ENDFN;
        return c;
      }
      if (IS_lex_state(p, EXPR_DOT)) {
        p->lexer_state = cmd_state ? EXPR_CMDARG : EXPR_ARG;
        return c;
      }
      p->string_term = new_strterm(p, str_xquote, '`', 0);
      return tXSTRING_BEG;

    case '\'':
      p->string_term = new_strterm(p, str_squote, '\'', 0);
      return tSTRING_BEG;

    case '?': {
      // After a complete value the "?" belongs to a conditional expression, otherwise it may start
      // a character literal.
      if (IS_END(p)) {
        p->lexer_state = EXPR_VALUE;
        return '?';
      }
      c = nextc(p);
      if (c == -1) {
        compile_error(p, "incomplete character syntax");
        return 0;
      }
      if (enc_space(p, c)) {
        if (!IS_ARG(p)) {
          int c2 = 0;
          switch (c) {
            case ' ': c2 = 's'; break;
            case '\n': c2 = 'n'; break;
            case '\t': c2 = 't'; break;
            case '\v': c2 = 'v'; break;
            case '\r': c2 = 'r'; break;
            case '\f': c2 = 'f'; break;
          }
          if (c2) warnI(p, "invalid character syntax; use ?\\%c", c2);
        }
        pushback(p, c);
        p->lexer_state = EXPR_VALUE;
        return '?';
      }
      newtok(p);
      zt_encoding_def *enc = p->encoding;
      if (c >= 0x80) {
        if (tokadd_mbchar(p, c) == -1) return 0;
      } else if ((enc_alnum(p, c) || c == '_') && is_identchar_at(p, p->lex_p)) {
        // In "x ?ab : c" the letter after "?" is followed by another name character, so this is
        // the conditional operator and the letter goes back. "?a" alone is a character.
        pushback(p, c);
        p->lexer_state = EXPR_VALUE;
        return '?';
      } else if (c == '\\') {
        if (peek(p, 'u')) {
          nextc(p);
          // With both literal flags off, tokadd_utf8 adds nothing and returns the code point, so
          // it is stored here. enc is UTF-8 by then if the code point is 0x80 or more.
          c = tokadd_utf8(p, &enc, false, false, false);
          if (0x80 <= c) tokaddmbc(p, c, enc);
          else tokadd(p, c);
        } else if (p->lex_p < p->line_end && (unsigned char)*p->lex_p >= 0x80) {
          c = nextc(p);
          if (tokadd_mbchar(p, c) == -1) return 0;
        } else {
          c = read_escape(p, 0, &enc);
          tokadd(p, c);
        }
      } else {
        tokadd(p, c);
      }
      tokfix(p);
      parser_str_new(p->token_buffer, p->token_length, enc, 0, p->encoding);
      p->lexer_state = EXPR_END;
      return tCHAR;
    }

    case '&':
      if ((c = nextc(p)) == '&') {
        p->lexer_state = EXPR_BEG;
        if ((c = nextc(p)) == '=') {
          p->lexer_state = EXPR_BEG;
          return tOP_ASGN;
        }
        pushback(p, c);
        return tANDOP;
      } else if (c == '=') {
        p->lexer_state = EXPR_BEG;
        return tOP_ASGN;
      }
      pushback(p, c);
      if (IS_ARG(p) && space_seen && !zt_isspace(c)) {
        warning0(p, "`&' interpreted as argument prefix");
        c = tAMPER;
      } else if (IS_BEG(p)) {
        c = tAMPER;
      } else {
        balance_warning(p, last_state, space_seen, c, "&", "argument prefix");
        c = '&';
      }
      p->lexer_state = op_state(p);
      return c;

    case '|':
      if ((c = nextc(p)) == '|') {
        p->lexer_state = EXPR_BEG;
        if ((c = nextc(p)) == '=') return tOP_ASGN;
        pushback(p, c);
        return tOROP;
      }
      if (c == '=') {
        p->lexer_state = EXPR_BEG;
        return tOP_ASGN;
      }
      p->lexer_state = op_state(p);
      pushback(p, c);
      return '|';

    case '+':
      c = nextc(p);
      if (IS_AFTER_OPERATOR(p)) {
        p->lexer_state = EXPR_ARG;
        // "+@" names the unary operator in a definition or call. The "@" is consumed and so
        // becomes part of the token's text.
        if (c == '@') return tUPLUS;
        pushback(p, c);
        return '+';
      }
      if (c == '=') {
        p->lexer_state = EXPR_BEG;
        return tOP_ASGN;
      }
      // In "foo +1" the sign belongs to an argument, and an event marks the doubt, whereas "foo +
      // 1" and "foo+1" are sums. The tests must run before lexer_state is set, since they read the
      // old state.
      if (IS_BEG(p) || (IS_ARG(p) && space_seen && !zt_isspace(c))) {
        if (IS_ARG(p)) arg_ambiguous(p);
        p->lexer_state = EXPR_BEG;
        pushback(p, c);
        // The digit has been pushed back and the sign is handed to parse_number, so "+5" is a
        // single number token.
        if (c != -1 && c >= '0' && c <= '9') {
          c = '+';
          return parse_number(p, c);
        }
        return tUPLUS;
      }
      p->lexer_state = EXPR_BEG;
      pushback(p, c);
      balance_warning(p, last_state, space_seen, c, "+", "unary operator");
      return '+';

    case '-':
      c = nextc(p);
      if (IS_AFTER_OPERATOR(p)) {
        p->lexer_state = EXPR_ARG;
        if (c == '@') return tUMINUS;
        pushback(p, c);
        return '-';
      }
      if (c == '=') {
        p->lexer_state = EXPR_BEG;
        return tOP_ASGN;
      }
      if (c == '>') {
        p->lexer_state = EXPR_ENDFN;
        return tLAMBDA;
      }
      if (IS_BEG(p) || (IS_ARG(p) && space_seen && !zt_isspace(c))) {
        if (IS_ARG(p)) arg_ambiguous(p);
        p->lexer_state = EXPR_BEG;
        pushback(p, c);
        // Unlike "+", the minus sign is a token of its own, and the digits follow in the next
        // call.
        if (c != -1 && c >= '0' && c <= '9') return tUMINUS_NUM;
        return tUMINUS;
      }
      p->lexer_state = EXPR_BEG;
      pushback(p, c);
      balance_warning(p, last_state, space_seen, c, "-", "unary operator");
      return '-';

    case '.':
      p->lexer_state = EXPR_BEG;
      if ((c = nextc(p)) == '.') {
        if ((c = nextc(p)) == '.') return tDOT3;
        pushback(p, c);
        return tDOT2;
      }
      pushback(p, c);
      // The error is reported, but the "." is still returned, and the digits are then scanned as a
      // separate number.
      if (c != -1 && c >= '0' && c <= '9')
        parser_yyerror(p, "no .<digit> floating literal anymore; put 0 before dot");
      p->lexer_state = EXPR_DOT;
      return '.';

    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return parse_number(p, c);

    case ')':
    case ']':
      // paren_depth counts "(" and "[" together. Braces have their own counter, brace_depth.
      p->paren_depth--;
      [[fallthrough]];
    case '}':
      bitstack_lexpop(p->condition_stack);
      bitstack_lexpop(p->command_arg_stack);
      if (c == ')') p->lexer_state = EXPR_ENDFN;
      else p->lexer_state = EXPR_ENDARG;
      if (c == '}') {
        // At depth 0 no "{" counted here is open, so this "}" closes an interpolation. The counter
        // goes down in either case and is -1 after such a closer.
        if (!p->brace_depth--) c = tSTRING_DEND;
      }
      return c;

    case ':':
      c = nextc(p);
      if (c == ':') {
        // "foo ::A" and a "::" at the start of an expression refer to the top level, while
        // "Foo::A" looks inside Foo.
        if (IS_BEG(p) || IS_lex_state(p, EXPR_CLASS) || (IS_ARG(p) && space_seen)) {
          p->lexer_state = EXPR_BEG;
          return tCOLON3;
        }
        p->lexer_state = EXPR_DOT;
        return tCOLON2;
      }
      // After a value, or before white space, the colon separates the parts of "a ? b : c".
      // Otherwise it starts a symbol.
      if (IS_END(p) || c == -1 || zt_isspace(c)) {
        pushback(p, c);
        balance_warning(p, last_state, space_seen, c, ":", "symbol literal");
        p->lexer_state = EXPR_BEG;
        return ':';
      }
      switch (c) {
        case '\'':
          // For a quoted symbol the next call goes to parse_string. Without quotes the state
          // EXPR_FNAME set below makes the next word or operator a name, so ":if" does not give
          // the keyword.
          p->string_term = new_strterm(p, str_ssym, c, 0);
          break;
        case '"':
          p->string_term = new_strterm(p, str_dsym, c, 0);
          break;
        default:
          pushback(p, c);
          break;
      }
      p->lexer_state = EXPR_FNAME;
      return tSYMBEG;

    case '/':
      if (IS_BEG(p)) {
        p->string_term = new_strterm(p, str_regexp, '/', 0);
        return tREGEXP_BEG;
      }
      if ((c = nextc(p)) == '=') {
        p->lexer_state = EXPR_BEG;
        return tOP_ASGN;
      }
      pushback(p, c);
      // "foo /a/" is read as a call with a regexp, and an event marks the doubt. "foo / a" and
      // "foo/a" are divisions.
      if (IS_ARG(p) && space_seen && !zt_isspace(c)) {
        arg_ambiguous(p);
        p->string_term = new_strterm(p, str_regexp, '/', 0);
        return tREGEXP_BEG;
      }
      p->lexer_state = op_state(p);
      balance_warning(p, last_state, space_seen, c, "/", "regexp literal");
      return '/';

    case '^':
      if ((c = nextc(p)) == '=') {
        p->lexer_state = EXPR_BEG;
        return tOP_ASGN;
      }
      p->lexer_state = op_state(p);
      pushback(p, c);
      return '^';

    case ';':
      p->lexer_state = EXPR_BEG;
      p->command_start = 1;
      return ';';

    case ',':
      p->lexer_state = EXPR_BEG;
      return ',';

    case '~':
      if (IS_AFTER_OPERATOR(p)) {
        if ((c = nextc(p)) != '@') pushback(p, c);
        p->lexer_state = EXPR_ARG;
      } else {
        p->lexer_state = EXPR_BEG;
      }
      return '~';

    case '(':
      // Gives three tokens: tLPAREN where an expression starts, tLPAREN_ARG for "foo (1)" and
      // plain "(" for "foo(1)".
      if (IS_BEG(p)) c = tLPAREN;
      else if (space_seen && IS_ARG(p)) c = tLPAREN_ARG;
      p->paren_depth++;
      // A 0 on both stacks hides the surrounding state, so that a "do" inside the brackets is not
      // taken for the one of an outer loop or command. The closing bracket pops both.
      bitstack_push(p->condition_stack, 0);
      bitstack_push(p->command_arg_stack, 0);
      p->lexer_state = EXPR_BEG;
      return c;

    case '[':
      p->paren_depth++;
      if (IS_AFTER_OPERATOR(p)) {
        p->lexer_state = EXPR_ARG;
        // In a name position "[]" and "[]=" are method names and are read as one token.
        if ((c = nextc(p)) == ']') {
          if ((c = nextc(p)) == '=') return tASET;
          pushback(p, c);
          return tAREF;
        }
        pushback(p, c);
        return '[';
      } else if (IS_BEG(p)) {
        c = tLBRACK;
      } else if (IS_ARG(p) && space_seen) {
        c = tLBRACK;
      }
      p->lexer_state = EXPR_BEG;
      bitstack_push(p->condition_stack, 0);
      bitstack_push(p->command_arg_stack, 0);
      return c;

    case '{':
      ++p->brace_depth;
      // Equal depths mean that this brace opens the body of the lambda whose depth was noted. The
      // field is cleared so that braces inside the body are not taken for it.
      if (p->lambda_paren_depth && p->lambda_paren_depth == p->paren_depth) {
        p->lexer_state = EXPR_BEG;
        p->lambda_paren_depth = 0;
        p->paren_depth--;
        bitstack_push(p->condition_stack, 0);
        bitstack_push(p->command_arg_stack, 0);
        return tLAMBEG;
      }
      // A brace after a name or a value opens a block and otherwise a hash: "foo {" gives '{' and
      // "x = {" gives tLBRACE. After EXPR_ENDARG the block has its own token.
      if (IS_ARG(p) || IS_lex_state(p, EXPR_END | EXPR_ENDFN)) c = '{';
      else if (IS_lex_state(p, EXPR_ENDARG)) c = tLBRACE_ARG;
      else c = tLBRACE;
      bitstack_push(p->condition_stack, 0);
      bitstack_push(p->command_arg_stack, 0);
      p->lexer_state = EXPR_BEG;
      // Code in a block starts a new statement, while a hash starts with a key. Leaving
      // command_start clear there lets "a:" in "{a: 1}" be read as a label.
      if (c != tLBRACE) p->command_start = 1;
      return c;

    case '\\':
      c = nextc(p);
      // A backslash at the end of a line joins it with the next, and both characters are reported
      // as white space.
      if (c == '\n') {
        space_seen = true;
        dispatch_scan_event(p, tSP);
        goto retry;
      }
      pushback(p, c);
      return '\\';

    case '%':
      if (IS_BEG(p)) {
        c = nextc(p);
        return percent_literal(p, c);
      }
      if ((c = nextc(p)) == '=') {
        p->lexer_state = EXPR_BEG;
        return tOP_ASGN;
      }
      if (IS_ARG(p) && space_seen && !zt_isspace(c)) return percent_literal(p, c);
      p->lexer_state = op_state(p);
      pushback(p, c);
      balance_warning(p, last_state, space_seen, c, "%%", "string literal");
      return '%';

    case '$': {
      // The state changes at once, so the tests for a name position below use last_state, which
      // was saved before.
      p->lexer_state = EXPR_END;
      newtok(p);
      c = nextc(p);
      switch (c) {
        // "$_" by itself is complete, while "$_foo" goes on as a longer name. To tell them apart
        // one more character is read, and it is pushed back if the name ends.
        case '_':
          c = nextc(p);
          if (is_identchar(p, c)) {
            tokadd(p, '$');
            tokadd(p, '_');
            break;
          }
          pushback(p, c);
          c = '_';
          [[fallthrough]];
        case '~': case '*': case '$': case '?': case '!': case '@': case '/': case '\\':
        case ';': case ',': case '.': case '=': case ':': case '<': case '>': case '"':
          tokadd(p, '$');
          tokadd(p, c);
          tokfix(p);
          set_yylval_name(p, p->token_buffer, p->token_length);
          return tGVAR;
        case '-':
          tokadd(p, '$');
          tokadd(p, c);
          // Takes a single character after "$-", so "$-wx" gives "$-w" and leaves the "x".
          c = nextc(p);
          if (is_identchar(p, c)) {
            if (tokadd_mbchar(p, c) == -1) return 0;
          } else {
            pushback(p, c);
          }
          tokfix(p);
          set_yylval_name(p, p->token_buffer, p->token_length);
          return tGVAR;
        case '&': case '`': case '\'': case '+':
          // In a name position, as after "alias", these are ordinary variable names. Elsewhere
          // they are references to the last match. The numbered ones below follow the same rule.
          if (last_state & EXPR_FNAME) {
            tokadd(p, '$');
            tokadd(p, c);
            tokfix(p);
            set_yylval_name(p, p->token_buffer, p->token_length);
            return tGVAR;
          }
          return tBACK_REF;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
        case '9':
          tokadd(p, '$');
          do {
            tokadd(p, c);
            c = nextc(p);
          } while (c != -1 && c >= '0' && c <= '9');
          pushback(p, c);
          if (last_state & EXPR_FNAME) {
            tokfix(p);
            set_yylval_name(p, p->token_buffer, p->token_length);
            return tGVAR;
          }
          tokfix(p);
          return tNTH_REF;
        default:
          if (!is_identchar(p, c)) {
            pushback(p, c);
            compile_error(p, "`$%c' is not allowed as a global variable name", c);
            return 0;
          }
          [[fallthrough]];
        case '0':
          // Just the "$" is added here. c is still in hand, and the loop at identifier adds it as
          // the first character of the name.
          tokadd(p, '$');
      }
      goto identifier;
    }

    case '@':
      c = nextc(p);
      newtok(p);
      tokadd(p, '@');
      if (c == '@') {
        tokadd(p, '@');
        c = nextc(p);
      }
      // A digit counts as a name character for is_identchar but cannot start this kind of name, so
      // it needs its own test. The token length then shows whether one or two "@" were read.
      if (c != -1 && ((c >= '0' && c <= '9') || !is_identchar(p, c))) {
        pushback(p, c);
        if (p->token_length == 1)
          compile_error(p, "`@%c' is not allowed as an instance variable name", c);
        else
          compile_error(p, "`@@%c' is not allowed as a class variable name", c);
        return 0;
      }
      goto identifier;

    case '_':
      // The marker counts at the start of a line. It sets eof_flag and end_seen and ends the scan,
      // so what follows in the source is not parsed.
      if (p->lex_p - 1 == p->line_start && at_end_marker(p)) {
        p->end_seen = 1;
        p->eof_flag = ZT_VALUE_TRUE;
        p->lex_p = p->line_end;
        dispatch_scan_event(p, k__END__);
        return 0;
      }
      newtok(p);
      break;

    default:
      if (!is_identchar(p, c)) {
        // The character is reported and skipped, and the scan goes on, so that later errors can be
        // found as well.
        compile_error(p, "Invalid char `\\x%02X' in expression", c);
        goto retry;
      }
      newtok(p);
      break;
  }

  // identifiers (c is the first byte; the token may hold a "$", "@" or "@@" prefix)
  {
  identifier:
    bool mb = false;
    while (is_identchar(p, c)) {
      // The keywords are all ASCII, so a name with such a byte can skip the search below.
      if (c >= 0x80) mb = true;
      if (tokadd_mbchar(p, c) == -1) return 0;
      c = nextc(p);
    }
    switch (p->token_buffer[0]) {
      case '@':
      case '$':
        pushback(p, c);
        break;
      default:
        // A final "!" or "?" is part of a plain name unless "=" follows, so "a!=b" is a comparison
        // and not a call of "a!".
        if ((c == '!' || c == '?') && !peek(p, '=')) {
          tokadd(p, c);
        } else {
          pushback(p, c);
        }
    }
    tokfix(p);
    // Saved before the state changes, because the test for local variables at the end asks where
    // the name stood.
    last_state = p->lexer_state;
    switch (p->token_buffer[0]) {
      case '$':
        p->lexer_state = EXPR_END;
        result = tGVAR;
        break;
      case '@':
        p->lexer_state = EXPR_END;
        result = p->token_buffer[1] == '@' ? tCVAR : tIVAR;
        break;
      default: {
        char last = p->token_buffer[p->token_length - 1];
        if (last == '!' || last == '?') {
          result = tFID;
        } else {
          if (IS_lex_state(p, EXPR_FNAME)) {
            // In a name position "a=" is the name of a setter, so the "=" is joined to it. It is
            // left alone when it begins "=~", "=>" or "==", except in "==>": ":a==>1" is the
            // symbol "a=" and then "=>".
            if ((c = nextc(p)) == '=' && !peek(p, '~') && !peek(p, '>') &&
                (!peek(p, '=') || (p->lex_p + 1 < p->line_end && p->lex_p[1] == '>'))) {
              result = tIDENTIFIER;
              tokadd(p, c);
              tokfix(p);
            } else {
              pushback(p, c);
            }
          }
          if (!IS_lex_state(p, EXPR_FNAME) || p->token_buffer[p->token_length - 1] != '=') {
            unsigned char f = (unsigned char)p->token_buffer[0];
            // Reached when no "=" was joined, so a setter such as "A=" stays a tIDENTIFIER. An
            // ASCII capital at the start makes a constant.
            result = (f >= 'A' && f <= 'Z') ? tCONSTANT : tIDENTIFIER;
          }
        }
        if ((IS_lex_state(p, EXPR_BEG | EXPR_ENDFN) && !cmd_state) || IS_ARG(p)) {
          // A name followed by one colon, but not two, is a label. The colon is consumed, while
          // the stored name is without it. The test comes before the keyword search, so "if:" can
          // be a label in an argument list.
          if (peek(p, ':') && !(p->lex_p + 1 < p->line_end && p->lex_p[1] == ':')) {
            p->lexer_state = EXPR_BEG;
            nextc(p);
            set_yylval_name(p, p->token_buffer, p->token_length);
            return tLABEL;
          }
        }
        // After "." a keyword is a method name, as in "x.class".
        if (!mb && !IS_lex_state(p, EXPR_DOT)) {
          if (const Keyword *kw = reserved_word(p->token_buffer, p->token_length)) {
            // The tests below ask for the state before the word, and the next line overwrites it.
            int state = p->lexer_state;
            p->lexer_state = kw->state;
            // In "def if" the word is a name, so it keeps its text as identifier and the modifier
            // form does not come up.
            if (state == EXPR_FNAME) {
              set_yylval_id(p, zt_intern(kw->name));
              return kw->id[0];
            }
            if (p->lexer_state == EXPR_BEG) p->command_start = 1;
            if (kw->id[0] == keyword_do) {
              // The tests for "do" go from the most specific to the general one: the body of a
              // lambda, then the body of a loop if the top of condition_stack is set, then a block
              // for a command call, and last an ordinary "do". A different order would tie the
              // "do" to the wrong construct.
              if (p->lambda_paren_depth && p->lambda_paren_depth == p->paren_depth) {
                p->lambda_paren_depth = 0;
                p->paren_depth--;
                return keyword_do_LAMBDA;
              }
              if (p->condition_stack & 1) return keyword_do_cond;
              if ((p->command_arg_stack & 1) && state != EXPR_CMDARG) return keyword_do_block;
              if (state & (EXPR_BEG | EXPR_ENDARG)) return keyword_do_block;
              return keyword_do;
            }
            // EXPR_MID is left out on purpose of the test: in "return if x" the state after
            // "return" is EXPR_MID, so the word is modifier_if.
            if (state & (EXPR_BEG | EXPR_VALUE)) {
              result = kw->id[0];
            } else {
              // The state from the table fits the ordinary form. After a modifier a new expression
              // starts, so it is replaced.
              if (kw->id[0] != kw->id[1]) p->lexer_state = EXPR_BEG;
              result = kw->id[1];
            }
            switch (result) {
              case keyword_self: case keyword_nil: case keyword_true: case keyword_false:
              case keyword__FILE__: case keyword__LINE__: case keyword__ENCODING__:
                // keyword variables carry their token number as identifier (assignment checks)
                set_yylval_id(p, (zt_ident)result);
                break;
            }
            return result;
          }
        }
        if (IS_lex_state(p, EXPR_BEG | EXPR_MID | EXPR_VALUE | EXPR_CLASS | EXPR_ARG |
                               EXPR_CMDARG | EXPR_DOT)) {
          // The name may be a method call, so an argument may follow. EXPR_CMDARG marks a call
          // that starts a statement, and is what the "do" test above looks at.
          p->lexer_state = cmd_state ? EXPR_CMDARG : EXPR_ARG;
        } else if (p->lexer_state == EXPR_FNAME) {
          p->lexer_state = EXPR_ENDFN;
        } else {
          p->lexer_state = EXPR_END;
        }
      }
    }
    zt_ident ident = zt_intern3(p->token_buffer, p->token_length, p->encoding);
    set_yylval_id(p, ident);
    // A known local variable takes no arguments, so the state becomes EXPR_END: with a assigned,
    // "a /b" divides, and without it a regexp would start. Names after "." or "def" are left out,
    // since they do not mean the variable. The tests on the identifier and the scope come before
    // the lookup.
    if (!(last_state & (EXPR_DOT | EXPR_FNAME)) && ident > ZT_ID_LAST_OP &&
        (ident & ZT_ID_SCOPE_MASK) == ZT_ID_LOCAL && p->local_scope && lvar_defined(p, ident)) {
      p->lexer_state = EXPR_END;
    }
    return result;
  }
}

}  // namespace

int scan_token(parser_record *p) {
  // Reads one token and then reports its text. If text from earlier lines is waiting, it is sent
  // under this token's event; otherwise the bytes since tokp are sent. The end of input, 0, has no
  // event of its own.
  int t = parser_yylex(p);
  if (p->delayed_token != ZT_VALUE_NIL) dispatch_delayed_token(p, t);
  else if (t != 0) dispatch_scan_event(p, t);
  return t;
}

}  // namespace vevuzi
