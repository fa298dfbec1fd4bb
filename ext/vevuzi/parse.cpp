// The grammar driver: LALR(1) over the generated tables, the rule actions, syntax-error
// messages with their expected tokens, error recovery and the trace.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevuzi_internal.h"
#include "vevuzi_tables.h"

namespace vevuzi {

// When set, this is called with the rule number on each reduction, after the default value is
// chosen and before the rule's action runs. It also fires for rules that have no case in the
// switch. The number is the table's own, the same as the case labels, and so one higher than the
// number the trace prints. The pointer is a plain global, shared by all parses.
void (*reduce_hook)(int rule) = nullptr;

namespace {

// Slots held in the parser's own stack frame, so an input that nests modestly needs no heap block
// for its stacks.
constexpr int kInitDepth = 200;
// Upper limit on slots. Growth doubles the size and then clips it, so the sizes run 200, 400, 800,
// 1600, 3200, 6400, 10000; a parse that fills the last of these ends with "memory exhausted".
constexpr int kMaxDepth = 10000;
// Starting size of the message buffer. A longer message gets a heap buffer of twice its computed
// size.
constexpr int kMsgSize = 128;
// Symbol numbers below this are tokens and the rest are nonterminals. Subtracting it from a rule's
// left side gives the index into the goto tables.
constexpr int kFirstNonterminal = VV_YYNTOKENS;

// The Symbol of a fixed name, interned once per call site.
#define SYM(name)                                                  \
  ([]() {                                                          \
    static const zt_value sym = ZT_ID_TO_SYM(zt_intern(name));     \
    return sym;                                                    \
  }())

// Builds the params event from the four positional groups and a tail node. The tail must be a
// NODE_ARGS_AUX node whose operands are keywords, keyword rest and block parameter in that order,
// as the args_tail rules build it. An absent group is passed as nil by the callers.
zt_value new_args(parser_record *p, zt_value m, zt_value o, zt_value r, zt_value post,
                  zt_value tail) {
  zt_value k = node_operand(tail, 1), kr = node_operand(tail, 2), b = node_operand(tail, 3);
  // An omitted block parameter arrives as ZT_VALUE_UNDEF from rule 582. It is turned into nil here
  // so that the event sees the same marker for each missing group.
  if (b == ZT_VALUE_UNDEF) b = ZT_VALUE_NIL;
  return dispatch7(p, EV_params, m, o, r, post, k, kr, b);
}

// ---- syntax-error messages ----

// The message form of a symbol name: double quotes stripped unless the name holds a quote, a
// comma or a lone backslash. With a null buffer only the length is answered.
size_t yytnamerr(char *res, const char *str) {
  // Only names that begin with a double quote are candidates for stripping; a name such as
  // tIDENTIFIER goes straight to the plain copy. A name spelled "=>" with its quotes comes out as
  // the two characters => and the answer 2.
  if (*str == '"') {
    size_t n = 0;
    const char *s = str;
    for (;;) {
      // The increment comes before the read, which skips the opening quote on the first pass.
      switch (*++s) {
        case '\'':
        case ',':
          goto do_not_strip;
        case '\\':
          // A doubled backslash stands for one: the pointer moves to the second backslash and
          // falls through, so a single one is written and counted.
          if (*++s != '\\') goto do_not_strip;
          [[fallthrough]];
        default:
          // Characters may already have been written when a later one forces do_not_strip. That
          // does no harm, because the plain copy starts again at the beginning of the buffer.
          if (res) res[n] = *s;
          n++;
          break;
        case '"':
          // The terminator is written but not counted, so the caller can add the result to its
          // output pointer and write on from there.
          if (res) res[n] = '\0';
          return n;
        // The text ended before a closing quote was found, so the name is not a quoted one after
        // all and is copied whole.
        case '\0':
          goto do_not_strip;
      }
    }
  }
do_not_strip:
  if (!res) return strlen(str);
  // stpcpy returns the address of the terminating null, so the difference is the length without a
  // second scan.
  char *e = stpcpy(res, str);
  return (size_t)(e - res);
}

// Doubles as the overflow marker: a message size equal to this means that no usable size could be
// computed.
constexpr size_t kSizeMax = (size_t)-1;

// Adds to a running size and saturates on overflow. Unsigned addition wraps, so a sum smaller than
// the first operand proves overflow: kSizeMax - 1 plus 2 wraps to 0, and the total is then pinned
// to kSizeMax with false returned.
inline bool add_size(size_t *a, size_t b) {
  if (*a + b < *a) {
    *a = kSizeMax;
    return false;
  }
  *a += b;
  return true;
}

// Works in two passes: with a null buffer it returns the size needed, and with a buffer of more
// than that size it also writes the text. It returns 0 when the state has no lookahead entries to
// describe, and kSizeMax when the size overflowed. Both calls must get the same state and token,
// or the size will not match the text.
size_t yysyntax_error(char *buf, int state, int token) {
  int n = vv_yypact[state];
  // A state marked VV_YYPACT_NINF acts by default without consulting a token, so there is no list
  // of expected tokens to read from the tables.
  if (!(VV_YYPACT_NINF < n && n <= VV_YYLAST)) return 0;
  // Token codes outside 0 to 352 share symbol 2, the same mapping the main loop uses, which keeps
  // the table lookup in bounds.
  int sym = token >= 0 && token <= 352 ? vv_yytranslate[token] : 2;
  // One place for the unexpected token and four for expected ones, matching the longest format
  // below.
  const char *args[5];
  int count = 0;
  args[count++] = vv_yytname[sym];
  size_t size = yytnamerr(nullptr, vv_yytname[sym]);
  const char *fmt = "syntax error, unexpected %s";
  static const char *const fmts[] = {
      "syntax error, unexpected %s", "syntax error, unexpected %s, expecting %s",
      "syntax error, unexpected %s, expecting %s or %s",
      "syntax error, unexpected %s, expecting %s or %s or %s",
      "syntax error, unexpected %s, expecting %s or %s or %s or %s"};
  // The scan reads vv_yycheck at x + n, so for a negative base it must start at -n. With n equal
  // to -3 it begins at x = 3, which is index 0.
  int xbegin = n < 0 ? -n : 0;
  // The upper bound keeps x + n at or below VV_YYLAST and x inside the token range, so that
  // nonterminals are not offered as expected symbols.
  int xend = VV_YYLAST - n + 1 < VV_YYNTOKENS ? VV_YYLAST - n + 1 : VV_YYNTOKENS;
  bool overflow = false;
  for (int x = xbegin; x < xend; x++) {
    // States share one packed table, so an entry belongs to this state only when the check value
    // equals the token. Symbol 1 is the error token, which means nothing to a reader of the
    // message.
    if (vv_yycheck[x + n] != x || x == 1) continue;
    // A fifth expected token would not fit. The whole list is dropped rather than cut, so the
    // message falls back to naming just the unexpected token, and the size is recomputed to match.
    if (count == 5) {
      count = 1;
      size = yytnamerr(nullptr, vv_yytname[sym]);
      break;
    }
    args[count++] = vv_yytname[x];
    if (!add_size(&size, yytnamerr(nullptr, vv_yytname[x]))) overflow = true;
  }
  // The count includes the unexpected token: 1 selects the format with no expectations, and 3
  // selects the one that ends in "expecting %s or %s".
  fmt = fmts[count - 1];
  // The format's length still includes two characters for each %s, and that surplus is what leaves
  // room for the terminator. The shortest format is 27 characters long; with a 4-character name
  // the size is 31, while 29 characters and a null are written.
  if (!add_size(&size, strlen(fmt))) overflow = true;
  if (overflow) return kSizeMax;
  if (buf) {
    char *out = buf;
    int i = 0;
    for (const char *f = fmt; *f;) {
      // Each %s consumes the next name in order, with the unexpected token first. Names are copied
      // in and not read as formats, so a percent sign within a name is harmless.
      if (f[0] == '%' && f[1] == 's' && i < count) {
        out += yytnamerr(out, args[i++]);
        f += 2;
      } else {
        *out++ = *f++;
      }
    }
    *out = '\0';
  }
  // This is a bound with some slack, not the exact length of the written text.
  return size;
}

// ---- trace ----

void symbol_print(int sym) {
  // Prints just the kind and name; the parentheses stay empty because semantic values are not
  // shown in the trace.
  fprintf(stderr, "%s %s (", sym < VV_YYNTOKENS ? "token" : "nterm", vv_yytname[sym]);
  fprintf(stderr, ")");
}

// Traces a symbol that is being thrown away. It releases nothing and leaves the value slot alone;
// undoing the effects of a discarded mid-rule action is a separate step in undo_midrule.
void yydestruct(parser_record *p, const char *msg, int sym) {
  if (!p->yydebug) return;
  fprintf(stderr, "%s ", msg ? msg : "Deleting");
  symbol_print(sym);
  fprintf(stderr, "\n");
}

// Both ends are inclusive, so the start state at the bottom is printed too.
void stack_print(const int16_t *bottom, const int16_t *top) {
  fprintf(stderr, "Stack now");
  for (; bottom <= top; bottom++) fprintf(stderr, " %d", *bottom);
  fprintf(stderr, "\n");
}

// Must run before the right side is popped, because it reads the states of those symbols from the
// stack.
void reduce_print(const int16_t *ssp, int rule) {
  int n = vv_yyr2[rule];
  // The printed number is one less than the table's rule number, so "rule 259" in a trace is case
  // 260 in the switch.
  fprintf(stderr, "Reducing stack by rule %d (line %lu):\n", rule - 1,
          (unsigned long)vv_yyrline[rule]);
  for (int i = 0; i < n; i++) {
    fprintf(stderr, "   $%d = ", i + 1);
    // Each state is entered through one particular symbol, which vv_yystos gives back. For a rule
    // of three symbols the offsets run from -2 to 0, leftmost symbol first.
    symbol_print(vv_yystos[ssp[i + 1 - n]]);
    fprintf(stderr, "\n");
  }
}

// Undoes what a mid-rule action saved when error recovery discards its symbol, so that the
// scopes, flags and bit stacks stay balanced; sends no events. `v` is the symbol's value slot.
void undo_midrule(parser_record *p, int sym, zt_value *v) {
  // Each branch here mirrors the mid-rule action of the same "@" number in the switch, and the
  // slot it reads is the one that action wrote. Adding, removing or moving a mid-rule action in
  // the grammar can renumber the others, and these case labels then have to follow.
  const char *name = vv_yytname[sym];
  // Mid-rule actions appear in the name table as "@" plus a number. Ordinary tokens and
  // nonterminals saved nothing, so they need no undoing.
  if (name[0] != '@') return;
  switch (atoi(name + 1)) {
    case 1:   // program scope
    case 19:  // class body
    case 22:  // module body
      local_pop(p, false);
      break;
    case 5:
    case 28:
    case 33:
    case 34:  // block level kept in the slot below
      // These actions had the opening token's slot overwritten with the saved level, through
      // OUTER(1, 2), so it sits one below the symbol's own slot.
      dyna_pop(p, reinterpret_cast<vtable *>(v[-1]), false);
      break;
    case 26:
      // This one kept the level as its own value, so it is read from the symbol's slot itself.
      dyna_pop(p, reinterpret_cast<vtable *>(v[0]), false);
      break;
    case 7:
    case 12:
      p->in_defined = 0;
      break;
    case 8:
      // Writes back the whole saved word, which also drops bits pushed since it was saved.
      p->command_arg_stack = (uint64_t)v[0];
      break;
    case 9:
      // The word saved for "begin" lies in the keyword's slot, one below.
      p->command_arg_stack = (uint64_t)v[-1];
      break;
    case 13:
    case 15:
    case 17:
      // The action pushed one bit on entry to a loop condition, so taking it back is one shift to
      // the right.
      p->condition_stack >>= 1;
      break;
    case 14:
    case 16:
    case 18:
      // The action had popped the loop's bit at "do", so it is pushed back. Symbols are discarded
      // newest first, and the matching push below is undone later: from 0b1 the actions gave 0b11
      // and then 0b1, and the undoing gives 0b11 and then 0b1 again.
      p->condition_stack = (p->condition_stack << 1) | 1;
      break;
    case 20:
      p->in_method = (int32_t)ZT_FIX2LONG(v[0]);
      break;
    case 21:
      local_pop(p, false);
      // Unwinds in the reverse of the order in which the action worked: the scope was opened last,
      // so it is closed first.
      p->in_singleton = (int32_t)ZT_FIX2LONG(v[0]);
      break;
    case 23:
      local_pop(p, false);
      p->in_method--;
      // The slot holds the enclosing method's name, saved before the new one replaced it.
      p->current_method = (uint64_t)v[0];
      break;
    case 25:
      local_pop(p, false);
      p->in_singleton--;
      break;
    case 27:
      p->lambda_paren_depth = (int32_t)ZT_FIX2LONG(v[0]);
      break;
    case 35:
    case 37:
      p->string_term = v[0];
      break;
    case 36:
      // Two words were saved by one action: the condition bits in the slot of the token before it
      // and the command-argument bits in its own.
      p->condition_stack = (uint64_t)v[-1];
      p->command_arg_stack = (uint64_t)v[0];
      break;
    case 38:
      p->brace_depth = (int32_t)ZT_FIX2LONG(v[0]);
      break;
    default:
      // What remains needs nothing here: the other numbered actions in the switch set lexer fields
      // or report an error, and save no value that has to be put back.
      break;
  }
}

// Stacks of one parse: in the frame first, then in one block tied to the record. The block
// and a grown message buffer are released however the parse ends.
struct Stacks {
  // The record whose allocator supplies and takes back the heap memory; it is needed again in the
  // destructor.
  parser_record *p;
  int16_t ss_frame[kInitDepth];
  zt_value vs_frame[kInitDepth];
  char msg_frame[kMsgSize];
  // Points into this same object until the first growth, as vs and msg do, so a Stacks must not be
  // copied or moved.
  int16_t *ss = ss_frame;
  zt_value *vs = vs_frame;
  // A single heap block that holds both stacks once they have outgrown the frame, with the states
  // first and the values after them. Null while the frame arrays are in use.
  void *block = nullptr;
  char *msg = msg_frame;
  size_t msg_alloc = kMsgSize;
  // Capacity in slots, common to both stacks, which rise and fall together.
  long size = kInitDepth;
  explicit Stacks(parser_record *rec) : p(rec) {
    // A reduction by an empty rule reads the slot just above the top as its default value. Filling
    // the slots means that read finds ZT_VALUE_UNDEF, not uninitialised memory, in a place no
    // symbol has used yet.
    for (zt_value &v : vs_frame) v = ZT_VALUE_UNDEF;
  }
  // Runs on each return from the parser, whether it accepted, gave up or ran out of room, so the
  // exits there need no cleanup of their own.
  ~Stacks() {
    if (block) parser_free(p, block);
    // The message buffer is heap memory only after it has been replaced; the frame array must not
    // be handed to the allocator.
    if (msg != msg_frame) parser_free(p, msg);
  }
  // Doubles the stacks; false when they cannot grow.
  bool grow(int16_t *&ssp, zt_value *&vsp) {
    // Moves both stacks to a larger block and rebases the caller's two top pointers, which are
    // passed by reference for that reason. Both must be at the same depth on entry. On failure
    // nothing has changed, so the old stacks stay valid for the cleanup. A copy of the stack's end
    // held by the caller has to be recomputed after success.
    if (size >= kMaxDepth) return false;
    // Counts the top slot as well: a top at index 199 means 200 slots to copy.
    long used = ssp - ss + 1;
    // Clips the doubled size, so that the step after 6400 is 10000 and not 12800.
    long nsize = size * 2 > kMaxDepth ? kMaxDepth : size * 2;
    // Rounds the state area up to a multiple of 8 so that the values after it are aligned.
    size_t ss_bytes = ((size_t)nsize * sizeof(int16_t) + 7) & ~(size_t)7;
    // Ten bytes a slot are two for the state and eight for the value, and the 7 covers the
    // rounding. For 400 slots that is 800 bytes of states, 3200 of values and 4007 requested. A
    // different width for either element type would need a new factor.
    void *nb = parser_malloc(p, (size_t)nsize * 10 + 7);
    if (!nb) return false;
    auto *nss = static_cast<int16_t *>(nb);
    auto *nvs = reinterpret_cast<zt_value *>(static_cast<char *>(nb) + ss_bytes);
    memcpy(nss, ss, (size_t)used * sizeof(int16_t));
    memcpy(nvs, vs, (size_t)used * sizeof(zt_value));
    // Gives the unused part the same filling as the constructor does, since empty rules may read
    // from it.
    for (long i = used; i < nsize; i++) nvs[i] = ZT_VALUE_UNDEF;
    // The old block can go only now that its contents have been copied. On the first growth there
    // is none, because the stacks were still in the frame.
    if (block) parser_free(p, block);
    block = nb;
    ss = nss;
    vs = nvs;
    size = nsize;
    // The tops keep their index but point into the new block.
    ssp = ss + used - 1;
    vsp = vs + used - 1;
    if (p->yydebug) fprintf(stderr, "Stack size increased to %lu\n", (unsigned long)size);
    return true;
  }
};

}  // namespace

// Runs one parse over the record and returns 0 when the input is accepted, 1 when it gives up on a
// syntax error and 2 when room runs out. A result of 0 does not mean that no error was reported,
// because recovery can carry the parse to its end. The value of the program event is left in
// p->parse_result, and events are sent from the rule actions as the input is read.
extern "C" ZT_API int vevuzi_yyparse(parser_record *p) {
  Stacks st(p);
  int16_t *ssp = st.ss;
  zt_value *vsp = st.vs;
  // yychar is the lookahead: -2 means none has been read, 0 is end of input, and a positive number
  // is a token code. yyerrstatus is the number of tokens still to be shifted before a new syntax
  // error is reported.
  int state = 0, yyerrstatus = 0, yychar = -2, token = 0, sym = 0, yyn, yylen, result;
  zt_value yylval = ZT_VALUE_UNDEF, yyval;
  // the last usable state slot, kept in a local: the stacks move only when they grow
  int16_t *ss_last = st.ss + st.size - 1;

  if (p->yydebug) fprintf(stderr, "Starting parse\n");
  *ssp = 0;
  // The start state goes into the bottom slot itself, so the first pass must not advance the
  // pointer.
  goto setstate;

newstate:
  // The value of the new symbol has already been pushed, and this step brings the state stack
  // level with it.
  ssp++;
setstate:
  *ssp = (int16_t)state;
  // Growing as soon as the last slot is taken keeps one free slot above the top. Empty rules
  // depend on that, since they read the value slot above the top before anything is pushed.
  if (ssp >= ss_last) {
    if (!st.grow(ssp, vsp)) goto exhausted;
    // The stacks have moved, so the cached end has to be worked out again.
    ss_last = st.ss + st.size - 1;
    if (ssp >= ss_last) {
      result = 1;
      goto done;
    }
  }
  if (p->yydebug) fprintf(stderr, "Entering state %d\n", state);

  yyn = vv_yypact[state];
  // Such a state acts the same way for any token, so it reduces before the next one is read. Rule
  // actions that change lexer fields can thereby take effect on the token that follows.
  if (yyn == VV_YYPACT_NINF) goto defaultaction;
  // A lookahead survives reductions and recovery, and a new token is fetched only after the last
  // one was shifted or discarded.
  if (yychar == -2) {
    if (p->yydebug) fprintf(stderr, "Reading a token: ");
    yylval = ZT_VALUE_UNDEF;
    yychar = yylex(&yylval, p);
  }
  // Zero and negative codes are all treated as end of input and normalised to 0, which the later
  // tests rely on.
  if (yychar <= 0) {
    yychar = token = sym = 0;
    if (p->yydebug) fprintf(stderr, "Now at end of input.\n");
  } else {
    token = yychar;
    // Codes above 352 lie outside the translation table and are handled as symbol 2.
    sym = token <= 352 ? vv_yytranslate[token] : 2;
    if (p->yydebug) {
      fprintf(stderr, "%s ", "Next token is");
      symbol_print(sym);
      fprintf(stderr, "\n");
    }
  }
  yyn += sym;
  // The table is packed, with the rows of many states overlapping. The check entry tells whether
  // this cell belongs to the current state and symbol; if not, the state's default applies.
  if (yyn < 0 || yyn > VV_YYLAST || vv_yycheck[yyn] != sym) goto defaultaction;
  yyn = vv_yytable[yyn];
  // A positive entry is the state to shift to, and a negative one is a reduction by the negated
  // rule number: -260 means reduce by rule 260. Zero and VV_YYTABLE_NINF mark combinations that
  // are explicitly errors.
  if (yyn <= 0) {
    if (yyn == 0 || yyn == VV_YYTABLE_NINF) goto errlab;
    yyn = -yyn;
    goto reduce;
  }
  // Entering the final state accepts the input at once, without pushing anything.
  if (yyn == VV_YYFINAL) {
    result = 0;
    goto done;
  }
  // Counts down on each token shifted after a recovery, so three good tokens must pass before
  // messages are enabled again.
  if (yyerrstatus) yyerrstatus--;
  if (p->yydebug) {
    fprintf(stderr, "%s ", "Shifting");
    symbol_print(sym);
    fprintf(stderr, "\n");
  }
  // End of input stays as the lookahead after a shift, so the lexer is not called again once it
  // has reported the end.
  if (yychar != 0) yychar = -2;
  state = yyn;
  *++vsp = yylval;
  goto newstate;

defaultaction:
  // The default is a rule number, or 0 when the state has no default and the token is an error.
  yyn = vv_yydefact[state];
  if (yyn == 0) goto errlab;

reduce:
  yylen = vv_yyr2[yyn];
  // The default value of a rule is that of its first symbol, which is why rules that merely pass
  // it on have no case below. With three symbols this reads vsp[-2]. For an empty rule it reads
  // the slot above the top, so an empty rule whose value matters has to set it.
  yyval = vsp[1 - yylen];
  if (p->yydebug) reduce_print(ssp, yyn);
  // The right side is still on the stack here, so the hook runs before any effect of the rule's
  // action.
  if (reduce_hook) reduce_hook(yyn);
// The value of the k-th symbol of the rule, counted from 1. In a rule of three symbols V(1) is
// vsp[-2] and V(3) is the top.
#define V(k) (vsp[(k) - yylen])
// For mid-rule actions, which have no symbols of their own: the k-th symbol of the enclosing rule,
// where the action itself is number m. Nothing has been pushed for the action yet, so symbol m - 1
// is on top, and OUTER(1, 2) and OUTER(2, 3) both name vsp[0].
#define OUTER(k, m) (vsp[(k) - (m) + 1])
  // The label comments give the right side of each rule, with "@N" for mid-rule actions; those
  // numbers also select the branches of undo_midrule. An action that saves state in a value slot
  // therefore has two places that must agree with it: the rule that ends the construct and the
  // undo branch.
  switch (yyn) {
    case 2:  // @1
      p->lexer_state = EXPR_BEG;
      local_push(p, 0);
      break;
    case 3:  // @1 top_compstmt
      p->parse_result = dispatch1(p, EV_program, V(2));
      // The result is kept in the record because the stack that holds yyval is gone once the
      // parser returns.
      yyval = p->parse_result;
      // Closes the scope opened by @1, after the event has been sent.
      local_pop(p);
      break;
    case 19:  // @3
      // Reports the misplaced block but lets the parse go on, and rule 20 still sends the BEGIN
      // event for it.
      parser_yyerror(p, "BEGIN is permitted only at toplevel");
      break;
    case 21:   // @4
    case 126:  // @6
    case 331:  // @24
      p->lexer_state = EXPR_FNAME;
      break;
    case 32:  // keyword_END '{' compstmt '}'
      // Either counter being nonzero means that the text lies inside a method body. This is a
      // warning, so the event follows as usual.
      if (p->in_method || p->in_singleton) warn0(p, "END in method; use at_exit");
      yyval = dispatch1(p, EV_END, V(3));
      break;
    case 59:   // @5
    case 413:  // @28
    case 432:  // @33
    case 434:  // @34
      // The block level to return to is stored over the opening token's value, which the rule does
      // not use. The rule that closes the block finds it there as V(1).
      OUTER(1, 2) = reinterpret_cast<zt_value>(dyna_push(p));
      break;
    case 60:   // "{ arg" @5 opt_block_param compstmt '}'
    case 433:  // '{' @33 opt_block_param compstmt '}'
      // The event goes out while the block's scope is still open, and the level saved by the
      // mid-rule action is restored afterwards.
      yyval = dispatch2(p, EV_brace_block, V(3), V(4));
      dyna_pop(p, reinterpret_cast<vtable *>(V(1)));
      break;
    case 414:  // keyword_do_block @28 opt_block_param compstmt keyword_end
    case 435:  // keyword_do @34 opt_block_param compstmt keyword_end
      yyval = dispatch2(p, EV_do_block, V(3), V(4));
      dyna_pop(p, reinterpret_cast<vtable *>(V(1)));
      break;
    case 99:  // primary_value "::" tCONSTANT (mlhs_node)
      // In a multiple assignment the error is reported directly and the field event is sent in any
      // case; the single-assignment rule 108 signals it through an event instead.
      if (p->in_method || p->in_singleton) parser_yyerror(p, "dynamic constant assignment");
      yyval = dispatch2(p, EV_const_path_field, V(1), V(3));
      break;
    case 108:  // primary_value "::" tCONSTANT (lhs)
      yyval = dispatch2(p, EV_const_path_field, V(1), V(3));
      // The value already built is passed through assign_error, whose result takes its place, so
      // the handler gets the rejected target.
      if (p->in_method || p->in_singleton) yyval = dispatch1(p, EV_assign_error, yyval);
      break;
    case 109:  // ":: at EXPR_BEG" tCONSTANT (lhs)
      yyval = dispatch1(p, EV_top_const_field, V(2));
      if (p->in_method || p->in_singleton) yyval = dispatch1(p, EV_assign_error, yyval);
      break;
    case 119:  // op
    case 120:  // reswords
      yyval = V(1);
      // An operator or reserved word used as a method name ends here, so the lexer state is set
      // for what follows a name and not for an operand.
      p->lexer_state = EXPR_ENDFN;
      break;
    case 241:  // @7
    case 301:  // @12
      // Set before the operand is parsed, so that it is in force for the whole of it. The closing
      // rule clears it, or undo_midrule does if recovery drops this symbol.
      p->in_defined = 1;
      break;
    case 242:  // keyword_defined opt_nl @7 arg
      p->in_defined = 0;
      yyval = dispatch1(p, EV_defined, V(4));
      break;
    case 302:  // keyword_defined opt_nl '(' @12 expr rparen
      p->in_defined = 0;
      yyval = dispatch1(p, EV_defined, V(5));
      break;
    case 259:  // args opt_block_arg
      // A missing block argument arrives as false from rule 267, not as ZT_VALUE_UNDEF. The
      // args_add_block event is therefore sent for a list without a block too, with false as its
      // second value.
      yyval = V(2) == ZT_VALUE_UNDEF ? V(1) : dispatch2(p, EV_args_add_block, V(1), V(2));
      break;
    case 260: {  // assocs opt_block_arg
      // The events are put in separate statements to fix their order. Nested as arguments of one
      // call they could run in either order, because C++ leaves the order of argument evaluation
      // open.
      zt_value t1 = dispatch0(p, EV_args_new);
      zt_value t2 = dispatch1(p, EV_bare_assoc_hash, V(1));
      yyval = dispatch2(p, EV_args_add, t1, t2);
      if (V(2) != ZT_VALUE_UNDEF) yyval = dispatch2(p, EV_args_add_block, yyval, V(2));
      break;
    }
    case 261: {  // args ',' assocs opt_block_arg
      // Trailing key-value pairs without braces become one hash, which is added as the last
      // argument of the list.
      zt_value t1 = dispatch1(p, EV_bare_assoc_hash, V(3));
      yyval = dispatch2(p, EV_args_add, V(1), t1);
      if (V(4) != ZT_VALUE_UNDEF) yyval = dispatch2(p, EV_args_add_block, yyval, V(4));
      break;
    }
    case 263:  // @8
      // Saves the whole bit stack as this symbol's value before a 1 is pushed for the arguments
      // about to be read.
      yyval = (zt_value)p->command_arg_stack;
      p->command_arg_stack = (p->command_arg_stack << 1) | 1;
      break;
    case 264:  // @8 call_args
      // Restores the saved word instead of shifting one bit out, so the outcome does not depend on
      // how the arguments left the bits.
      p->command_arg_stack = (uint64_t)V(1);
      yyval = V(2);
      break;
    case 286:  // @9
      // The old word goes into the keyword's slot and the body starts with an empty bit stack, so
      // an enclosing command call does not affect what is inside "begin".
      OUTER(1, 2) = (zt_value)p->command_arg_stack;
      p->command_arg_stack = 0;
      break;
    case 287:  // k_begin @9 bodystmt k_end
      p->command_arg_stack = (uint64_t)V(1);
      yyval = dispatch1(p, EV_begin, V(3));
      break;
    case 288:  // @10
    case 290:  // @11
      p->lexer_state = EXPR_ENDARG;
      break;
    case 311:  // @13
    case 314:  // @15
    case 319:  // @17
      // Pushes a 1 that stays on top while the loop's condition or range expression is parsed. The
      // action after "do" takes it off before the body begins.
      p->condition_stack = (p->condition_stack << 1) | 1;
      break;
    case 312:  // @14
    case 315:  // @16
    case 320:  // @18
      // Ends the condition part. From 0b1 the pair of actions gives 0b11 and then 0b1, so nested
      // loops leave the outer bits as they were.
      p->condition_stack >>= 1;
      break;
    case 322:  // @19
      // The error does not stop the parse. The scope below is opened regardless, because the
      // closing rule pops one in either case.
      if (p->in_method || p->in_singleton) parser_yyerror(p, "class definition in method body");
      local_push(p, 0);
      break;
    case 323:  // k_class cpath superclass @19 bodystmt k_end
      yyval = dispatch3(p, EV_class, V(2), V(3), V(5));
      // The pop comes after the event, and it matches the push made by @19.
      local_pop(p);
      break;
    case 324:  // @20
      // The counter is kept as a small integer in this symbol's own slot and then zeroed, so that
      // the singleton class body does not count as being inside the enclosing method.
      yyval = ZT_INT2FIX(p->in_method);
      p->in_method = 0;
      break;
    case 325:  // @21
      // The second counter is saved by a separate action after the terminator, in a slot of its
      // own, and the new scope is opened last.
      yyval = ZT_INT2FIX(p->in_singleton);
      p->in_singleton = 0;
      local_push(p, 0);
      break;
    case 326:  // k_class "<<" expr @20 term @21 bodystmt k_end
      yyval = dispatch2(p, EV_sclass, V(3), V(7));
      local_pop(p);
      // The fourth symbol is @20 and the sixth is @21, so each counter comes back from the slot of
      // the action that saved it. Both lines depend on the positions of those actions in the rule.
      p->in_method = (int32_t)ZT_FIX2LONG(V(4));
      p->in_singleton = (int32_t)ZT_FIX2LONG(V(6));
      break;
    case 327:  // @22
      if (p->in_method || p->in_singleton) parser_yyerror(p, "module definition in method body");
      local_push(p, 0);
      break;
    case 328:  // k_module cpath @22 bodystmt k_end
      yyval = dispatch2(p, EV_module, V(2), V(4));
      local_pop(p);
      break;
    case 329:  // @23
      // The name of the enclosing method is kept as this symbol's value, which lets definitions
      // nest: each inner one gives back the name it replaced.
      yyval = (zt_value)p->current_method;
      // The second symbol of the enclosing rule is the method name, and it is on top of the stack
      // at this point.
      p->current_method = (uint64_t)OUTER(2, 3);
      // A counter and not a flag, so that the end of an inner definition does not make the outer
      // one look finished.
      p->in_method++;
      local_push(p, 0);
      break;
    case 330:  // k_def fname @23 f_arglist bodystmt k_end
      // Sent while the method's scope and name are still in force; the three lines after it undo
      // @23 in reverse order.
      yyval = dispatch3(p, EV_def, V(2), V(4), V(5));
      local_pop(p);
      p->in_method--;
      p->current_method = (uint64_t)V(3);
      break;
    case 332:  // @25
      // Singleton methods use a counter of their own, and unlike @23 this action saves no method
      // name.
      p->in_singleton++;
      p->lexer_state = EXPR_ENDFN;
      local_push(p, 0);
      break;
    case 333:  // k_def singleton dot_or_colon @24 fname @25 f_arglist bodystmt k_end
      // The two mid-rule actions take up positions 4 and 6, so the method name is V(5), the
      // parameters are V(7) and the body is V(8).
      yyval = dispatch5(p, EV_defs, V(2), V(3), V(5), V(7), V(8));
      local_pop(p);
      p->in_singleton--;
      break;
    case 367: {  // f_marg_list ',' "*" f_norm_arg ',' f_marg_list
      // The name after the splat is made assignable before either list event is sent, and the
      // names after it are then added as one list.
      zt_value t1 = assignable(p, V(4));
      zt_value t2 = dispatch2(p, EV_mlhs_add_star, V(1), t1);
      yyval = dispatch2(p, EV_mlhs_add, t2, V(6));
      break;
    }
    case 369: {  // f_marg_list ',' "*" ',' f_marg_list
      // Nil stands for a splat without a name.
      zt_value t1 = dispatch2(p, EV_mlhs_add_star, V(1), ZT_VALUE_NIL);
      yyval = dispatch2(p, EV_mlhs_add, t1, V(5));
      break;
    }
    case 371: {  // "*" f_norm_arg ',' f_marg_list
      zt_value t1 = dispatch0(p, EV_mlhs_new);
      zt_value t2 = assignable(p, V(2));
      zt_value t3 = dispatch2(p, EV_mlhs_add_star, t1, t2);
      yyval = dispatch2(p, EV_mlhs_add, t3, V(4));
      break;
    }
    case 373: {  // "*" ',' f_marg_list
      zt_value t1 = dispatch0(p, EV_mlhs_new);
      zt_value t2 = dispatch2(p, EV_mlhs_add_star, t1, ZT_VALUE_NIL);
      yyval = dispatch2(p, EV_mlhs_add, t2, V(3));
      break;
    }
    case 385: {  // f_arg ','
      // This rule has no tail symbol, so an empty tail node is made here to satisfy new_args.
      zt_value tail = node_new(NODE_ARGS_AUX, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL);
      // For a block such as |a,| the rest slot gets the integer 0. It differs from the nil of an
      // absent splat, so the handler can tell the trailing comma from a plain |a|.
      yyval = new_args(p, V(1), ZT_VALUE_NIL, ZT_INT2FIX(0), ZT_VALUE_NIL, tail);
      // The result of this event is dropped, and the rule's value stays that of the params event.
      dispatch1(p, EV_excessed_comma, yyval);
      break;
    }
    case 396:  // block_param_def
      // The token after the block parameters begins a statement, so the lexer is told to expect
      // the start of a command.
      p->command_start = 1;
      yyval = V(1);
      break;
    case 404:  // bvar: tIDENTIFIER
      // Declares the name as a block-local variable under its id, while the value passed up is the
      // one get_value extracts.
      new_bv(p, get_id(V(1)));
      yyval = get_value(V(1));
      break;
    case 406:  // @26
      // Kept in this symbol's own slot, unlike the block rules, which reuse the slot of the
      // opening token. It is V(1) of the lambda rule.
      yyval = reinterpret_cast<zt_value>(dyna_push(p));
      break;
    case 407:  // @27
      // Saves the enclosing lambda's depth before the new one is set, so nested lambdas each get
      // theirs back.
      yyval = ZT_INT2FIX(p->lambda_paren_depth);
      // The depth is raised first and then recorded, so the lambda's own depth is one greater than
      // that of the text around it.
      p->paren_depth++;
      p->lambda_paren_depth = p->paren_depth;
      break;
    case 408:  // @26 @27 f_larglist lambda_body
      // Taken from the second symbol, @27, and put back before the event is sent; the scope held
      // in the first symbol is closed last.
      p->lambda_paren_depth = (int32_t)ZT_FIX2LONG(V(2));
      yyval = dispatch2(p, EV_lambda, V(3), V(4));
      dyna_pop(p, reinterpret_cast<vtable *>(V(1)));
      break;
    case 416:  // block_call dot_or_colon operation2 opt_paren_args
      yyval = dispatch3(p, EV_call, V(1), V(2), V(3));
      // ZT_VALUE_UNDEF means that no argument list was written, in which case the bare call is the
      // result. Empty parentheses do count as a list.
      if (V(4) != ZT_VALUE_UNDEF) yyval = dispatch2(p, EV_method_add_arg, yyval, V(4));
      break;
    case 421:  // primary_value '.' operation2 @29 opt_paren_args
      yyval = dispatch3(p, EV_call, V(1), ident_sym('.'), V(3));
      if (V(5) != ZT_VALUE_UNDEF) yyval = dispatch2(p, EV_method_add_arg, yyval, V(5));
      break;
    case 423:  // primary_value "::" operation2 @30 paren_args
      yyval = dispatch3(p, EV_call, V(1), SYM("::"), V(3));
      if (V(5) != ZT_VALUE_UNDEF) yyval = dispatch2(p, EV_method_add_arg, yyval, V(5));
      break;
    case 426:  // primary_value '.' @31 paren_args
      // The method name is left out in the form a.(1), so the symbol "call" is supplied in its
      // place.
      yyval = dispatch3(p, EV_call, V(1), ident_sym('.'), SYM("call"));
      if (V(4) != ZT_VALUE_UNDEF) yyval = dispatch2(p, EV_method_add_arg, yyval, V(4));
      break;
    case 428:  // primary_value "::" @32 paren_args
      yyval = dispatch3(p, EV_call, V(1), SYM("::"),
                        SYM("call"));
      if (V(4) != ZT_VALUE_UNDEF) yyval = dispatch2(p, EV_method_add_arg, yyval, V(4));
      break;
    case 483:  // @35
    case 486:  // @37
      // The string being scanned is set aside and cleared, so that the embedded part is read as
      // ordinary code. The saved value travels in this symbol's slot until the closing rule
      // restores it.
      yyval = p->string_term;
      p->string_term = 0;
      p->lexer_state = EXPR_BEG;
      break;
    case 484:  // tSTRING_DVAR @35 string_dvar
      // Scanning of the surrounding string resumes from here, before the event for the embedded
      // variable is sent.
      p->string_term = V(2);
      yyval = dispatch1(p, EV_string_dvar, V(3));
      break;
    case 485:  // @36
      // Two words have to be saved but an action has just one value, so the condition bits go into
      // the slot of the opening token and the command-argument bits into its own.
      OUTER(1, 2) = (zt_value)p->condition_stack;
      yyval = (zt_value)p->command_arg_stack;
      p->condition_stack = 0;
      p->command_arg_stack = 0;
      break;
    case 487:  // @38
      // Starts a count of braces for the embedded code; the outer count waits in this symbol's
      // slot.
      yyval = ZT_INT2FIX(p->brace_depth);
      p->brace_depth = 0;
      break;
    case 488:  // tSTRING_DBEG @36 @37 @38 compstmt tSTRING_DEND
      // The first four symbols hold the four saved items: the opening token and @36 to @38. All
      // are restored before the event, so that the rest of the string is scanned under the
      // conditions it began with.
      p->condition_stack = (uint64_t)V(1);
      p->command_arg_stack = (uint64_t)V(2);
      p->string_term = V(3);
      p->brace_depth = (int32_t)ZT_FIX2LONG(V(4));
      yyval = dispatch1(p, EV_string_embexpr, V(5));
      break;
    case 493:  // tSYMBEG sym
      p->lexer_state = EXPR_END;
      yyval = dispatch1(p, EV_symbol, V(2));
      break;
    case 498:  // tSYMBEG xstring_contents tSTRING_END
      p->lexer_state = EXPR_END;
      yyval = dispatch1(p, EV_dyna_symbol, V(2));
      break;
    case 515:  // var_ref: user_variable
      // A bare name is a variable reference if it is known as a variable by now; otherwise it is
      // reported as a possible method call. An assignment seen earlier can thus change the event
      // for the same name.
      yyval = id_is_var(p, get_id(V(1))) ? dispatch1(p, EV_var_ref, V(1))
                                         : dispatch1(p, EV_vcall, V(1));
      break;
    case 522:  // @39
      // The superclass expression starts afresh after "<", so both lexer fields are set as for the
      // beginning of a statement.
      p->lexer_state = EXPR_BEG;
      p->command_start = 1;
      break;
    case 524:  // error term
      // Ends recovery at once, without waiting for three shifted tokens, so that a syntax error in
      // the next statement is reported.
      yyerrstatus = 0;
      yyval = ZT_VALUE_NIL;
      break;
    case 525:  // '(' f_args rparen
      yyval = dispatch1(p, EV_paren, V(2));
      // The parameter list is complete, and the method body that follows begins like a new
      // statement.
      p->lexer_state = EXPR_BEG;
      p->command_start = 1;
      break;
    case 526:  // f_args term
      yyval = V(1);
      p->lexer_state = EXPR_BEG;
      p->command_start = 1;
      break;
    case 553:  // f_norm_arg: tIDENTIFIER
      // The name is only put through formal_argument here; rule 554 registers it as a parameter.
      // The destructuring rules use this symbol as well but go through assignable instead.
      formal_argument(p, get_id(V(1)));
      yyval = V(1);
      break;
    case 554:  // f_arg_item: f_norm_arg
      arg_var(p, get_id(V(1)));
      yyval = get_value(V(1));
      break;
    case 555:  // "(" f_margs rparen
      // A destructured parameter has no name of its own, so an id made by internal_id is
      // registered to hold its place in the argument list.
      arg_var(p, internal_id(p));
      yyval = dispatch1(p, EV_mlhs_paren, V(2));
      break;
    case 558:  // tLABEL arg_value
    case 559:  // tLABEL primary_value
    case 568:  // tIDENTIFIER '=' arg_value
    case 569:  // tIDENTIFIER '=' primary_value
    {
      // This runs when the whole parameter is reduced, which is after its default expression was
      // parsed. The name is thus registered too late to be seen by its own default.
      arg_var(p, formal_argument(p, get_id(V(1))));
      zt_value t1 = assignable(p, V(1));
      // The four rules share one action: the label forms have two symbols with the default in
      // V(2), and the "=" forms have three with it in V(3).
      yyval = zt_assoc_new(t1, yylen == 2 ? V(2) : V(3));
      break;
    }
    case 566:  // kwrest_mark tIDENTIFIER
      shadowing_lvar(p, get_id(V(2)));
      yyval = V(2);
      break;
    case 567:  // kwrest_mark
      // A nameless keyword rest gets an internal id, passed up cast to a value.
      yyval = (zt_value)internal_id(p);
      break;
    case 576:  // restarg_mark tIDENTIFIER
      // shadowing_lvar handles the name first, and what it returns is registered as a parameter.
      arg_var(p, shadowing_lvar(p, get_id(V(2))));
      yyval = dispatch1(p, EV_rest_param, V(2));
      break;
    case 580:  // blkarg_mark tIDENTIFIER
      arg_var(p, shadowing_lvar(p, get_id(V(2))));
      yyval = dispatch1(p, EV_blockarg, V(2));
      break;
    case 584:  // @40
      p->lexer_state = EXPR_BEG;
      break;
    case 614:  // term: ';'
    case 617:  // terms ';'
      // A semicolon is taken as a point where the input makes sense again, so error messages are
      // enabled straight away.
      yyerrstatus = 0;
      break;
    case 5:  // none
      {
        // An empty program still yields a statement list, with a void statement as its one member,
        // so the handler need not deal with a missing list.
        zt_value t1 = dispatch0(p, EV_stmts_new);
        zt_value t2 = dispatch0(p, EV_void_stmt);
        zt_value t3 = dispatch2(p, EV_stmts_add, t1, t2);
        yyval = t3;
      }
      break;
    case 6:  // top_stmt
      {
        zt_value t1 = dispatch0(p, EV_stmts_new);
        zt_value t2 = dispatch2(p, EV_stmts_add, t1, V(1));
        yyval = t2;
      }
      break;
    case 7:  // top_stmts terms top_stmt
      {
        // Lists are left recursive: V(1) is the result of the previous add, so the list events
        // arrive in source order.
        zt_value t1 = dispatch2(p, EV_stmts_add, V(1), V(3));
        yyval = t1;
      }
      break;
    case 8:  // error top_stmt
      {
        // The error symbol's value is dropped, and the statement after it becomes the list's
        // start.
        yyval = V(2);
      }
      break;
    case 11:  // keyword_BEGIN @2 '{' top_compstmt '}'
      {
        zt_value t1 = dispatch1(p, EV_BEGIN, V(4));
        yyval = t1;
      }
      break;
    case 12:  // compstmt opt_rescue opt_else opt_ensure
      {
        // The four parts are passed as they stand; the clauses that were left out keep the value
        // of their empty rules.
        zt_value t1 = dispatch4(p, EV_bodystmt, V(1), V(2), V(3), V(4));
        yyval = t1;
      }
      break;
    case 14:  // none
      {
        zt_value t1 = dispatch0(p, EV_stmts_new);
        zt_value t2 = dispatch0(p, EV_void_stmt);
        zt_value t3 = dispatch2(p, EV_stmts_add, t1, t2);
        yyval = t3;
      }
      break;
    case 15:  // stmt_or_begin
      {
        zt_value t1 = dispatch0(p, EV_stmts_new);
        zt_value t2 = dispatch2(p, EV_stmts_add, t1, V(1));
        yyval = t2;
      }
      break;
    case 16:  // stmts terms stmt_or_begin
      {
        zt_value t1 = dispatch2(p, EV_stmts_add, V(1), V(3));
        yyval = t1;
      }
      break;
    case 17:  // error stmt
      {
        yyval = V(2);
      }
      break;
    case 20:  // keyword_BEGIN @3 '{' top_compstmt '}'
      {
        zt_value t1 = dispatch1(p, EV_BEGIN, V(4));
        yyval = t1;
      }
      break;
    case 22:  // keyword_alias fitem @4 fitem
      {
        zt_value t1 = dispatch2(p, EV_alias, V(2), V(4));
        yyval = t1;
      }
      break;
    case 23:  // keyword_alias tGVAR tGVAR
      {
        zt_value t1 = dispatch2(p, EV_var_alias, V(2), V(3));
        yyval = t1;
      }
      break;
    case 24:  // keyword_alias tGVAR tBACK_REF
      {
        zt_value t1 = dispatch2(p, EV_var_alias, V(2), V(3));
        yyval = t1;
      }
      break;
    case 25:  // keyword_alias tGVAR tNTH_REF
      {
        zt_value t1 = dispatch2(p, EV_var_alias, V(2), V(3));
        // Aliasing a numbered match variable such as $1 is not allowed. The ordinary alias event
        // is sent first and its result is wrapped in the error event.
        zt_value t2 = dispatch1(p, EV_alias_error, t1);
        yyval = t2;
      }
      break;
    case 26:  // keyword_undef undef_list
      {
        zt_value t1 = dispatch1(p, EV_undef, V(2));
        yyval = t1;
      }
      break;
    case 27:  // stmt modifier_if expr_value
      {
        // The condition is written last but passed first. It is also parsed last, so the event for
        // the statement has been sent before any for the condition.
        zt_value t1 = dispatch2(p, EV_if_mod, V(3), V(1));
        yyval = t1;
      }
      break;
    case 28:  // stmt modifier_unless expr_value
      {
        zt_value t1 = dispatch2(p, EV_unless_mod, V(3), V(1));
        yyval = t1;
      }
      break;
    case 29:  // stmt modifier_while expr_value
      {
        zt_value t1 = dispatch2(p, EV_while_mod, V(3), V(1));
        yyval = t1;
      }
      break;
    case 30:  // stmt modifier_until expr_value
      {
        zt_value t1 = dispatch2(p, EV_until_mod, V(3), V(1));
        yyval = t1;
      }
      break;
    case 31:  // stmt modifier_rescue stmt
      {
        // Here the source order is kept: the statement first and then its rescue value.
        zt_value t1 = dispatch2(p, EV_rescue_mod, V(1), V(3));
        yyval = t1;
      }
      break;
    case 34:  // mlhs '=' command_call
      {
        zt_value t1 = dispatch2(p, EV_massign, V(1), V(3));
        yyval = t1;
      }
      break;
    case 35:  // var_lhs tOP_ASGN command_call
      {
        zt_value t1 = dispatch3(p, EV_opassign, V(1), V(2), V(3));
        yyval = t1;
      }
      break;
    case 36:  // primary_value '[' opt_call_args rbracket tOP_ASGN command_call
      {
        // The target is rebuilt as an assignable element before the operator event. The closing
        // bracket is V(4), so the operator is V(5).
        zt_value t1 = dispatch2(p, EV_aref_field, V(1), V(3));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(5), V(6));
        yyval = t2;
      }
      break;
    case 37:  // primary_value '.' tIDENTIFIER tOP_ASGN command_call
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), ident_sym('.'), V(3));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(4), V(5));
        yyval = t2;
      }
      break;
    case 38:  // primary_value '.' tCONSTANT tOP_ASGN command_call
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), ident_sym('.'), V(3));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(4), V(5));
        yyval = t2;
      }
      break;
    case 39:  // primary_value "::" tCONSTANT tOP_ASGN command_call
      {
        zt_value t1 = dispatch2(p, EV_const_path_field, V(1), V(3));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(4), V(5));
        yyval = t2;
      }
      break;
    case 40:  // primary_value "::" tIDENTIFIER tOP_ASGN command_call
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), SYM("::"), V(3));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(4), V(5));
        yyval = t2;
      }
      break;
    case 41:  // backref tOP_ASGN command_call
      {
        zt_value t1 = dispatch1(p, EV_var_field, V(1));
        zt_value t2 = dispatch2(p, EV_assign, t1, V(3));
        zt_value t3 = dispatch1(p, EV_assign_error, t2);
        yyval = t3;
      }
      break;
    case 42:  // lhs '=' mrhs
      {
        zt_value t1 = dispatch2(p, EV_assign, V(1), V(3));
        yyval = t1;
      }
      break;
    case 43:  // mlhs '=' arg_value
      {
        zt_value t1 = dispatch2(p, EV_massign, V(1), V(3));
        yyval = t1;
      }
      break;
    case 44:  // mlhs '=' mrhs
      {
        zt_value t1 = dispatch2(p, EV_massign, V(1), V(3));
        yyval = t1;
      }
      break;
    case 46:  // lhs '=' command_call
      {
        zt_value t1 = dispatch2(p, EV_assign, V(1), V(3));
        yyval = t1;
      }
      break;
    case 47:  // lhs '=' command_asgn
      {
        zt_value t1 = dispatch2(p, EV_assign, V(1), V(3));
        yyval = t1;
      }
      break;
    case 49:  // expr keyword_and expr
      {
        // The word forms are sent under their own symbols, so a handler can tell "and" from "&&".
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("and"), V(3));
        yyval = t1;
      }
      break;
    case 50:  // expr keyword_or expr
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("or"), V(3));
        yyval = t1;
      }
      break;
    case 51:  // keyword_not opt_nl expr
      {
        zt_value t1 = dispatch2(p, EV_unary, SYM("not"), V(3));
        yyval = t1;
      }
      break;
    case 52:  // '!' command_call
      {
        zt_value t1 = dispatch2(p, EV_unary, ident_sym('!'), V(2));
        yyval = t1;
      }
      break;
    case 58:  // block_call dot_or_colon operation2 command_args
      {
        zt_value t1 = dispatch3(p, EV_call, V(1), V(2), V(3));
        zt_value t2 = dispatch2(p, EV_method_add_arg, t1, V(4));
        yyval = t2;
      }
      break;
    case 62:  // fcall command_args
      {
        zt_value t1 = dispatch2(p, EV_command, V(1), V(2));
        yyval = t1;
      }
      break;
    case 63:  // fcall command_args cmd_brace_block
      {
        // The call is sent without its block, and the block is attached by a second event that
        // wraps the first result.
        zt_value t1 = dispatch2(p, EV_command, V(1), V(2));
        zt_value t2 = dispatch2(p, EV_method_add_block, t1, V(3));
        yyval = t2;
      }
      break;
    case 64:  // primary_value '.' operation2 command_args
      {
        zt_value t1 = dispatch4(p, EV_command_call, V(1), ident_sym('.'), V(3), V(4));
        yyval = t1;
      }
      break;
    case 65:  // primary_value '.' operation2 command_args cmd_brace_block
      {
        zt_value t1 = dispatch4(p, EV_command_call, V(1), ident_sym('.'), V(3), V(4));
        zt_value t2 = dispatch2(p, EV_method_add_block, t1, V(5));
        yyval = t2;
      }
      break;
    case 66:  // primary_value "::" operation2 command_args
      {
        zt_value t1 = dispatch4(p, EV_command_call, V(1), SYM("::"), V(3), V(4));
        yyval = t1;
      }
      break;
    case 67:  // primary_value "::" operation2 command_args cmd_brace_block
      {
        zt_value t1 = dispatch4(p, EV_command_call, V(1), SYM("::"), V(3), V(4));
        zt_value t2 = dispatch2(p, EV_method_add_block, t1, V(5));
        yyval = t2;
      }
      break;
    case 68:  // keyword_super command_args
      {
        zt_value t1 = dispatch1(p, EV_super, V(2));
        yyval = t1;
      }
      break;
    case 69:  // keyword_yield command_args
      {
        zt_value t1 = dispatch1(p, EV_yield, V(2));
        yyval = t1;
      }
      break;
    case 70:  // keyword_return call_args
      {
        zt_value t1 = dispatch1(p, EV_return, V(2));
        yyval = t1;
      }
      break;
    case 71:  // keyword_break call_args
      {
        zt_value t1 = dispatch1(p, EV_break, V(2));
        yyval = t1;
      }
      break;
    case 72:  // keyword_next call_args
      {
        zt_value t1 = dispatch1(p, EV_next, V(2));
        yyval = t1;
      }
      break;
    case 74:  // "(" mlhs_inner rparen
      {
        zt_value t1 = dispatch1(p, EV_mlhs_paren, V(2));
        yyval = t1;
      }
      break;
    case 76:  // "(" mlhs_inner rparen
      {
        zt_value t1 = dispatch1(p, EV_mlhs_paren, V(2));
        yyval = t1;
      }
      break;
    case 78:  // mlhs_head mlhs_item
      {
        zt_value t1 = dispatch2(p, EV_mlhs_add, V(1), V(2));
        yyval = t1;
      }
      break;
    case 79:  // mlhs_head "*" mlhs_node
      {
        zt_value t1 = dispatch2(p, EV_mlhs_add_star, V(1), V(3));
        yyval = t1;
      }
      break;
    case 80:  // mlhs_head "*" mlhs_node ',' mlhs_post
      {
        zt_value t1 = dispatch2(p, EV_mlhs_add_star, V(1), V(3));
        zt_value t2 = dispatch2(p, EV_mlhs_add, t1, V(5));
        yyval = t2;
      }
      break;
    case 81:  // mlhs_head "*"
      {
        zt_value t1 = dispatch2(p, EV_mlhs_add_star, V(1), ZT_VALUE_NIL);
        yyval = t1;
      }
      break;
    case 82:  // mlhs_head "*" ',' mlhs_post
      {
        zt_value t1 = dispatch2(p, EV_mlhs_add_star, V(1), ZT_VALUE_NIL);
        zt_value t2 = dispatch2(p, EV_mlhs_add, t1, V(4));
        yyval = t2;
      }
      break;
    case 83:  // "*" mlhs_node
      {
        // A list that opens with a splat has no earlier item to create it, so the empty list is
        // made here.
        zt_value t1 = dispatch0(p, EV_mlhs_new);
        zt_value t2 = dispatch2(p, EV_mlhs_add_star, t1, V(2));
        yyval = t2;
      }
      break;
    case 84:  // "*" mlhs_node ',' mlhs_post
      {
        zt_value t1 = dispatch0(p, EV_mlhs_new);
        zt_value t2 = dispatch2(p, EV_mlhs_add_star, t1, V(2));
        zt_value t3 = dispatch2(p, EV_mlhs_add, t2, V(4));
        yyval = t3;
      }
      break;
    case 85:  // "*"
      {
        zt_value t1 = dispatch0(p, EV_mlhs_new);
        zt_value t2 = dispatch2(p, EV_mlhs_add_star, t1, ZT_VALUE_NIL);
        yyval = t2;
      }
      break;
    case 86:  // "*" ',' mlhs_post
      {
        zt_value t1 = dispatch0(p, EV_mlhs_new);
        zt_value t2 = dispatch2(p, EV_mlhs_add_star, t1, ZT_VALUE_NIL);
        zt_value t3 = dispatch2(p, EV_mlhs_add, t2, V(3));
        yyval = t3;
      }
      break;
    case 88:  // "(" mlhs_inner rparen
      {
        zt_value t1 = dispatch1(p, EV_mlhs_paren, V(2));
        yyval = t1;
      }
      break;
    case 89:  // mlhs_item ','
      {
        zt_value t1 = dispatch0(p, EV_mlhs_new);
        // The trailing comma alone makes this a multiple assignment, so a single target still
        // becomes a list.
        zt_value t2 = dispatch2(p, EV_mlhs_add, t1, V(1));
        yyval = t2;
      }
      break;
    case 90:  // mlhs_head mlhs_item ','
      {
        zt_value t1 = dispatch2(p, EV_mlhs_add, V(1), V(2));
        yyval = t1;
      }
      break;
    case 91:  // mlhs_item
      {
        zt_value t1 = dispatch0(p, EV_mlhs_new);
        zt_value t2 = dispatch2(p, EV_mlhs_add, t1, V(1));
        yyval = t2;
      }
      break;
    case 92:  // mlhs_post ',' mlhs_item
      {
        zt_value t1 = dispatch2(p, EV_mlhs_add, V(1), V(3));
        yyval = t1;
      }
      break;
    case 93:  // user_variable
      {
        // Inside a multiple assignment the value of assignable is used as it is; the single-target
        // rules 102 and 103 wrap it in a var_field event.
        zt_value t1 = assignable(p, V(1));
        yyval = t1;
      }
      break;
    case 94:  // keyword_variable
      {
        zt_value t1 = assignable(p, V(1));
        yyval = t1;
      }
      break;
    case 95:  // primary_value '[' opt_call_args rbracket
      {
        zt_value t1 = dispatch2(p, EV_aref_field, V(1), V(3));
        yyval = t1;
      }
      break;
    case 96:  // primary_value '.' tIDENTIFIER
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), ident_sym('.'), V(3));
        yyval = t1;
      }
      break;
    case 97:  // primary_value "::" tIDENTIFIER
      {
        zt_value t1 = dispatch2(p, EV_const_path_field, V(1), V(3));
        yyval = t1;
      }
      break;
    case 98:  // primary_value '.' tCONSTANT
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), ident_sym('.'), V(3));
        yyval = t1;
      }
      break;
    case 100:  // ":: at EXPR_BEG" tCONSTANT
      {
        zt_value t1 = dispatch1(p, EV_top_const_field, V(2));
        yyval = t1;
      }
      break;
    case 101:  // backref
      {
        zt_value t1 = dispatch1(p, EV_var_field, V(1));
        zt_value t2 = dispatch1(p, EV_assign_error, t1);
        yyval = t2;
      }
      break;
    case 102:  // user_variable
      {
        zt_value t1 = assignable(p, V(1));
        zt_value t2 = dispatch1(p, EV_var_field, t1);
        yyval = t2;
      }
      break;
    case 103:  // keyword_variable
      {
        zt_value t1 = assignable(p, V(1));
        zt_value t2 = dispatch1(p, EV_var_field, t1);
        yyval = t2;
      }
      break;
    case 104:  // primary_value '[' opt_call_args rbracket
      {
        zt_value t1 = dispatch2(p, EV_aref_field, V(1), V(3));
        yyval = t1;
      }
      break;
    case 105:  // primary_value '.' tIDENTIFIER
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), ident_sym('.'), V(3));
        yyval = t1;
      }
      break;
    case 106:  // primary_value "::" tIDENTIFIER
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), SYM("::"), V(3));
        yyval = t1;
      }
      break;
    case 107:  // primary_value '.' tCONSTANT
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), ident_sym('.'), V(3));
        yyval = t1;
      }
      break;
    case 110:  // backref
      {
        zt_value t1 = dispatch1(p, EV_assign_error, V(1));
        yyval = t1;
      }
      break;
    case 111:  // tIDENTIFIER
      {
        zt_value t1 = dispatch1(p, EV_class_name_error, V(1));
        yyval = t1;
      }
      break;
    case 113:  // ":: at EXPR_BEG" cname
      {
        zt_value t1 = dispatch1(p, EV_top_const_ref, V(2));
        yyval = t1;
      }
      break;
    case 114:  // cname
      {
        zt_value t1 = dispatch1(p, EV_const_ref, V(1));
        yyval = t1;
      }
      break;
    case 115:  // primary_value "::" cname
      {
        zt_value t1 = dispatch2(p, EV_const_path_ref, V(1), V(3));
        yyval = t1;
      }
      break;
    case 123:  // fsym
      {
        zt_value t1 = dispatch1(p, EV_symbol_literal, V(1));
        yyval = t1;
      }
      break;
    case 125:  // fitem
      {
        // Starts a real array object, not one built through events. Later names are pushed onto
        // the same array, and the finished array goes to the undef event.
        zt_value t1 = zt_ary_new3(1, V(1));
        yyval = t1;
      }
      break;
    case 127:  // undef_list ',' @6 fitem
      {
        // The array is changed in place and handed on, so each step of the list shares one object.
        zt_ary_push(V(1), V(4));
        yyval = V(1);
      }
      break;
    case 199:  // lhs '=' arg
      {
        zt_value t1 = dispatch2(p, EV_assign, V(1), V(3));
        yyval = t1;
      }
      break;
    case 200:  // lhs '=' arg modifier_rescue arg
      {
        // The rescue clause binds to the right side and not to the assignment: a = b rescue c
        // assigns the result of "b rescue c".
        zt_value t1 = dispatch2(p, EV_rescue_mod, V(3), V(5));
        zt_value t2 = dispatch2(p, EV_assign, V(1), t1);
        yyval = t2;
      }
      break;
    case 201:  // var_lhs tOP_ASGN arg
      {
        zt_value t1 = dispatch3(p, EV_opassign, V(1), V(2), V(3));
        yyval = t1;
      }
      break;
    case 202:  // var_lhs tOP_ASGN arg modifier_rescue arg
      {
        zt_value t1 = dispatch2(p, EV_rescue_mod, V(3), V(5));
        zt_value t2 = dispatch3(p, EV_opassign, V(1), V(2), t1);
        yyval = t2;
      }
      break;
    case 203:  // primary_value '[' opt_call_args rbracket tOP_ASGN arg
      {
        zt_value t1 = dispatch2(p, EV_aref_field, V(1), V(3));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(5), V(6));
        yyval = t2;
      }
      break;
    case 204:  // primary_value '.' tIDENTIFIER tOP_ASGN arg
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), ident_sym('.'), V(3));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(4), V(5));
        yyval = t2;
      }
      break;
    case 205:  // primary_value '.' tCONSTANT tOP_ASGN arg
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), ident_sym('.'), V(3));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(4), V(5));
        yyval = t2;
      }
      break;
    case 206:  // primary_value "::" tIDENTIFIER tOP_ASGN arg
      {
        zt_value t1 = dispatch3(p, EV_field, V(1), SYM("::"), V(3));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(4), V(5));
        yyval = t2;
      }
      break;
    case 207:  // primary_value "::" tCONSTANT tOP_ASGN arg
      {
        zt_value t1 = dispatch2(p, EV_const_path_field, V(1), V(3));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(4), V(5));
        yyval = t2;
      }
      break;
    case 208:  // ":: at EXPR_BEG" tCONSTANT tOP_ASGN arg
      {
        zt_value t1 = dispatch1(p, EV_top_const_field, V(2));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(3), V(4));
        yyval = t2;
      }
      break;
    case 209:  // backref tOP_ASGN arg
      {
        zt_value t1 = dispatch1(p, EV_var_field, V(1));
        zt_value t2 = dispatch3(p, EV_opassign, t1, V(2), V(3));
        zt_value t3 = dispatch1(p, EV_assign_error, t2);
        yyval = t3;
      }
      break;
    case 210:  // arg ".." arg
      {
        zt_value t1 = dispatch2(p, EV_dot2, V(1), V(3));
        yyval = t1;
      }
      break;
    case 211:  // arg "..." arg
      {
        zt_value t1 = dispatch2(p, EV_dot3, V(1), V(3));
        yyval = t1;
      }
      break;
    case 212:  // arg '+' arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), ident_sym('+'), V(3));
        yyval = t1;
      }
      break;
    case 213:  // arg '-' arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), ident_sym('-'), V(3));
        yyval = t1;
      }
      break;
    case 214:  // arg '*' arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), ident_sym('*'), V(3));
        yyval = t1;
      }
      break;
    case 215:  // arg '/' arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), ident_sym('/'), V(3));
        yyval = t1;
      }
      break;
    case 216:  // arg '%' arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), ident_sym('%'), V(3));
        yyval = t1;
      }
      break;
    case 217:  // arg "**" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("**"), V(3));
        yyval = t1;
      }
      break;
    case 218:  // tUMINUS_NUM tINTEGER "**" arg
      {
        // The minus is a token of its own here, so the power is built first and negated
        // afterwards: -2 ** 2 is reported as -(2 ** 2), which is -4.
        zt_value t1 = dispatch3(p, EV_binary, V(2), SYM("**"), V(4));
        zt_value t2 = dispatch2(p, EV_unary, SYM("-@"), t1);
        yyval = t2;
      }
      break;
    case 219:  // tUMINUS_NUM tFLOAT "**" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(2), SYM("**"), V(4));
        zt_value t2 = dispatch2(p, EV_unary, SYM("-@"), t1);
        yyval = t2;
      }
      break;
    case 220:  // "unary+" arg
      {
        zt_value t1 = dispatch2(p, EV_unary, SYM("+@"), V(2));
        yyval = t1;
      }
      break;
    case 221:  // "unary-" arg
      {
        zt_value t1 = dispatch2(p, EV_unary, SYM("-@"), V(2));
        yyval = t1;
      }
      break;
    case 222:  // arg '|' arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), ident_sym('|'), V(3));
        yyval = t1;
      }
      break;
    case 223:  // arg '^' arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), ident_sym('^'), V(3));
        yyval = t1;
      }
      break;
    case 224:  // arg '&' arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), ident_sym('&'), V(3));
        yyval = t1;
      }
      break;
    case 225:  // arg "<=>" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("<=>"), V(3));
        yyval = t1;
      }
      break;
    case 226:  // arg '>' arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), ident_sym('>'), V(3));
        yyval = t1;
      }
      break;
    case 227:  // arg ">=" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM(">="), V(3));
        yyval = t1;
      }
      break;
    case 228:  // arg '<' arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), ident_sym('<'), V(3));
        yyval = t1;
      }
      break;
    case 229:  // arg "<=" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("<="), V(3));
        yyval = t1;
      }
      break;
    case 230:  // arg "==" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("=="), V(3));
        yyval = t1;
      }
      break;
    case 231:  // arg "===" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("==="), V(3));
        yyval = t1;
      }
      break;
    case 232:  // arg "!=" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("!="), V(3));
        yyval = t1;
      }
      break;
    case 233:  // arg "=~" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("=~"), V(3));
        yyval = t1;
      }
      break;
    case 234:  // arg "!~" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("!~"), V(3));
        yyval = t1;
      }
      break;
    case 235:  // '!' arg
      {
        zt_value t1 = dispatch2(p, EV_unary, ident_sym('!'), V(2));
        yyval = t1;
      }
      break;
    case 236:  // '~' arg
      {
        zt_value t1 = dispatch2(p, EV_unary, ident_sym('~'), V(2));
        yyval = t1;
      }
      break;
    case 237:  // arg "<<" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("<<"), V(3));
        yyval = t1;
      }
      break;
    case 238:  // arg ">>" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM(">>"), V(3));
        yyval = t1;
      }
      break;
    case 239:  // arg "&&" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("&&"), V(3));
        yyval = t1;
      }
      break;
    case 240:  // arg "||" arg
      {
        zt_value t1 = dispatch3(p, EV_binary, V(1), SYM("||"), V(3));
        yyval = t1;
      }
      break;
    case 243:  // arg '?' arg opt_nl ':' arg
      {
        // The optional newline and the colon are symbols 4 and 5, which is why the third operand
        // is V(6).
        zt_value t1 = dispatch3(p, EV_ifop, V(1), V(3), V(6));
        yyval = t1;
      }
      break;
    case 248:  // args ',' assocs trailer
      {
        zt_value t1 = dispatch1(p, EV_bare_assoc_hash, V(3));
        zt_value t2 = dispatch2(p, EV_args_add, V(1), t1);
        yyval = t2;
      }
      break;
    case 249:  // assocs trailer
      {
        // With pairs alone there is no argument list yet, so an empty one is made to receive the
        // hash.
        zt_value t1 = dispatch0(p, EV_args_new);
        zt_value t2 = dispatch1(p, EV_bare_assoc_hash, V(1));
        zt_value t3 = dispatch2(p, EV_args_add, t1, t2);
        yyval = t3;
      }
      break;
    case 250:  // '(' opt_call_args rparen
      {
        zt_value t1 = dispatch1(p, EV_arg_paren, V(2));
        yyval = t1;
      }
      break;
    case 256:  // args ',' assocs ','
      {
        zt_value t1 = dispatch1(p, EV_bare_assoc_hash, V(3));
        zt_value t2 = dispatch2(p, EV_args_add, V(1), t1);
        yyval = t2;
      }
      break;
    case 257:  // assocs ','
      {
        zt_value t1 = dispatch0(p, EV_args_new);
        zt_value t2 = dispatch1(p, EV_bare_assoc_hash, V(1));
        zt_value t3 = dispatch2(p, EV_args_add, t1, t2);
        yyval = t3;
      }
      break;
    case 258:  // command
      {
        zt_value t1 = dispatch0(p, EV_args_new);
        zt_value t2 = dispatch2(p, EV_args_add, t1, V(1));
        yyval = t2;
      }
      break;
    case 262:  // block_arg
      {
        zt_value t1 = dispatch0(p, EV_args_new);
        zt_value t2 = dispatch2(p, EV_args_add_block, t1, V(1));
        yyval = t2;
      }
      break;
    case 265:  // "&" arg_value
      {
        yyval = V(2);
      }
      break;
    case 266:  // ',' block_arg
      {
        yyval = V(2);
      }
      break;
    case 267:  // none
      {
        // False, not ZT_VALUE_UNDEF, marks a missing block argument. Rules 259 to 261 test for
        // ZT_VALUE_UNDEF and so send their block event with false.
        yyval = ZT_VALUE_FALSE;
      }
      break;
    case 268:  // arg_value
      {
        zt_value t1 = dispatch0(p, EV_args_new);
        zt_value t2 = dispatch2(p, EV_args_add, t1, V(1));
        yyval = t2;
      }
      break;
    case 269:  // "*" arg_value
      {
        zt_value t1 = dispatch0(p, EV_args_new);
        zt_value t2 = dispatch2(p, EV_args_add_star, t1, V(2));
        yyval = t2;
      }
      break;
    case 270:  // args ',' arg_value
      {
        zt_value t1 = dispatch2(p, EV_args_add, V(1), V(3));
        yyval = t1;
      }
      break;
    case 271:  // args ',' "*" arg_value
      {
        zt_value t1 = dispatch2(p, EV_args_add_star, V(1), V(4));
        yyval = t1;
      }
      break;
    case 272:  // args ',' arg_value
      {
        // The right side of a multiple assignment is first parsed as ordinary arguments. When the
        // last item arrives, the list is converted, and that item is added to the converted list.
        zt_value t1 = dispatch1(p, EV_mrhs_new_from_args, V(1));
        zt_value t2 = dispatch2(p, EV_mrhs_add, t1, V(3));
        yyval = t2;
      }
      break;
    case 273:  // args ',' "*" arg_value
      {
        zt_value t1 = dispatch1(p, EV_mrhs_new_from_args, V(1));
        zt_value t2 = dispatch2(p, EV_mrhs_add_star, t1, V(4));
        yyval = t2;
      }
      break;
    case 274:  // "*" arg_value
      {
        zt_value t1 = dispatch0(p, EV_mrhs_new);
        zt_value t2 = dispatch2(p, EV_mrhs_add_star, t1, V(2));
        yyval = t2;
      }
      break;
    case 285:  // tFID
      {
        zt_value t1 = dispatch1(p, EV_fcall, V(1));
        // A call without arguments gets an explicit empty list, so it has the same shape as one
        // that has them.
        zt_value t2 = dispatch0(p, EV_args_new);
        zt_value t3 = dispatch2(p, EV_method_add_arg, t1, t2);
        yyval = t3;
      }
      break;
    case 289:  // "( arg" @10 rparen
      {
        // Empty parentheses carry false as their content.
        zt_value t1 = dispatch1(p, EV_paren, ZT_VALUE_FALSE);
        yyval = t1;
      }
      break;
    case 291:  // "( arg" expr @11 rparen
      {
        zt_value t1 = dispatch1(p, EV_paren, V(2));
        yyval = t1;
      }
      break;
    case 292:  // "(" compstmt ')'
      {
        zt_value t1 = dispatch1(p, EV_paren, V(2));
        yyval = t1;
      }
      break;
    case 293:  // primary_value "::" tCONSTANT
      {
        zt_value t1 = dispatch2(p, EV_const_path_ref, V(1), V(3));
        yyval = t1;
      }
      break;
    case 294:  // ":: at EXPR_BEG" tCONSTANT
      {
        zt_value t1 = dispatch1(p, EV_top_const_ref, V(2));
        yyval = t1;
      }
      break;
    case 295:  // "[" aref_args ']'
      {
        zt_value t1 = dispatch1(p, EV_array, V(2));
        yyval = t1;
      }
      break;
    case 296:  // "{" assoc_list '}'
      {
        zt_value t1 = dispatch1(p, EV_hash, V(2));
        yyval = t1;
      }
      break;
    case 297:  // keyword_return
      {
        zt_value t1 = dispatch0(p, EV_return0);
        yyval = t1;
      }
      break;
    case 298:  // keyword_yield '(' call_args rparen
      {
        zt_value t1 = dispatch1(p, EV_paren, V(3));
        zt_value t2 = dispatch1(p, EV_yield, t1);
        yyval = t2;
      }
      break;
    case 299:  // keyword_yield '(' rparen
      {
        // yield() is reported as parentheses around an empty argument list, while a bare yield has
        // an event of its own in rule 300.
        zt_value t1 = dispatch0(p, EV_args_new);
        zt_value t2 = dispatch1(p, EV_paren, t1);
        zt_value t3 = dispatch1(p, EV_yield, t2);
        yyval = t3;
      }
      break;
    case 300:  // keyword_yield
      {
        zt_value t1 = dispatch0(p, EV_yield0);
        yyval = t1;
      }
      break;
    case 303:  // keyword_not '(' expr rparen
      {
        zt_value t1 = dispatch2(p, EV_unary, SYM("not"), V(3));
        yyval = t1;
      }
      break;
    case 304:  // keyword_not '(' rparen
      {
        zt_value t1 = dispatch2(p, EV_unary, SYM("not"), ZT_VALUE_NIL);
        yyval = t1;
      }
      break;
    case 305:  // fcall brace_block
      {
        zt_value t1 = dispatch1(p, EV_fcall, V(1));
        // The block needs a call to be attached to, so a call with an empty argument list is made
        // first.
        zt_value t2 = dispatch0(p, EV_args_new);
        zt_value t3 = dispatch2(p, EV_method_add_arg, t1, t2);
        zt_value t4 = dispatch2(p, EV_method_add_block, t3, V(2));
        yyval = t4;
      }
      break;
    case 307:  // method_call brace_block
      {
        zt_value t1 = dispatch2(p, EV_method_add_block, V(1), V(2));
        yyval = t1;
      }
      break;
    case 308:  // "->" lambda
      {
        yyval = V(2);
      }
      break;
    case 309:  // k_if expr_value then compstmt if_tail k_end
      {
        zt_value t1 = dispatch3(p, EV_if, V(2), V(4), V(5));
        yyval = t1;
      }
      break;
    case 310:  // k_unless expr_value then compstmt opt_else k_end
      {
        zt_value t1 = dispatch3(p, EV_unless, V(2), V(4), V(5));
        yyval = t1;
      }
      break;
    case 313:  // k_while @13 expr_value do @14 compstmt k_end
      {
        zt_value t1 = dispatch2(p, EV_while, V(3), V(6));
        yyval = t1;
      }
      break;
    case 316:  // k_until @15 expr_value do @16 compstmt k_end
      {
        zt_value t1 = dispatch2(p, EV_until, V(3), V(6));
        yyval = t1;
      }
      break;
    case 317:  // k_case expr_value opt_terms case_body k_end
      {
        zt_value t1 = dispatch2(p, EV_case, V(2), V(4));
        yyval = t1;
      }
      break;
    case 318:  // k_case opt_terms case_body k_end
      {
        // A case without a subject passes nil in the subject's place.
        zt_value t1 = dispatch2(p, EV_case, ZT_VALUE_NIL, V(3));
        yyval = t1;
      }
      break;
    case 321:  // k_for for_var keyword_in @17 expr_value do @18 compstmt k_end
      {
        zt_value t1 = dispatch3(p, EV_for, V(2), V(5), V(8));
        yyval = t1;
      }
      break;
    case 334:  // keyword_break
      {
        // A bare break is sent with an empty argument list, in contrast to a bare return, which
        // has a separate event.
        zt_value t1 = dispatch0(p, EV_args_new);
        zt_value t2 = dispatch1(p, EV_break, t1);
        yyval = t2;
      }
      break;
    case 335:  // keyword_next
      {
        zt_value t1 = dispatch0(p, EV_args_new);
        zt_value t2 = dispatch1(p, EV_next, t1);
        yyval = t2;
      }
      break;
    case 336:  // keyword_redo
      {
        zt_value t1 = dispatch0(p, EV_redo);
        yyval = t1;
      }
      break;
    case 337:  // keyword_retry
      {
        zt_value t1 = dispatch0(p, EV_retry);
        yyval = t1;
      }
      break;
    case 350:  // term
      {
        yyval = ZT_VALUE_NIL;
      }
      break;
    case 352:  // term keyword_then
      {
        yyval = V(2);
      }
      break;
    case 353:  // term
      {
        yyval = ZT_VALUE_NIL;
      }
      break;
    case 356:  // keyword_elsif expr_value then compstmt if_tail
      {
        // The tail is reduced before the clause that owns it, so in a chain the event for the last
        // elsif is sent first and each earlier one receives it as its third value.
        zt_value t1 = dispatch3(p, EV_elsif, V(2), V(4), V(5));
        yyval = t1;
      }
      break;
    case 358:  // keyword_else compstmt
      {
        zt_value t1 = dispatch1(p, EV_else, V(2));
        yyval = t1;
      }
      break;
    case 361:  // f_norm_arg
      {
        zt_value t1 = assignable(p, V(1));
        zt_value t2 = dispatch1(p, EV_mlhs_paren, t1);
        yyval = t2;
      }
      break;
    case 362:  // "(" f_margs rparen
      {
        zt_value t1 = dispatch1(p, EV_mlhs_paren, V(2));
        yyval = t1;
      }
      break;
    case 363:  // f_marg
      {
        zt_value t1 = dispatch0(p, EV_mlhs_new);
        zt_value t2 = dispatch2(p, EV_mlhs_add, t1, V(1));
        yyval = t2;
      }
      break;
    case 364:  // f_marg_list ',' f_marg
      {
        zt_value t1 = dispatch2(p, EV_mlhs_add, V(1), V(3));
        yyval = t1;
      }
      break;
    case 366:  // f_marg_list ',' "*" f_norm_arg
      {
        zt_value t1 = assignable(p, V(4));
        zt_value t2 = dispatch2(p, EV_mlhs_add_star, V(1), t1);
        yyval = t2;
      }
      break;
    case 368:  // f_marg_list ',' "*"
      {
        zt_value t1 = dispatch2(p, EV_mlhs_add_star, V(1), ZT_VALUE_NIL);
        yyval = t1;
      }
      break;
    case 370:  // "*" f_norm_arg
      {
        zt_value t1 = dispatch0(p, EV_mlhs_new);
        zt_value t2 = assignable(p, V(2));
        zt_value t3 = dispatch2(p, EV_mlhs_add_star, t1, t2);
        yyval = t3;
      }
      break;
    case 372:  // "*"
      {
        zt_value t1 = dispatch0(p, EV_mlhs_new);
        zt_value t2 = dispatch2(p, EV_mlhs_add_star, t1, ZT_VALUE_NIL);
        yyval = t2;
      }
      break;
    case 374:  // f_block_kwarg ',' f_kwrest opt_f_block_arg
      {
        // The operand order is a contract with new_args: keywords, keyword rest, block. Groups
        // that are absent are nil, except that an omitted block comes in as ZT_VALUE_UNDEF and is
        // converted there.
        zt_value t1 = node_new(NODE_ARGS_AUX, V(1), V(3), V(4));
        yyval = t1;
      }
      break;
    case 375:  // f_block_kwarg opt_f_block_arg
      {
        zt_value t1 = node_new(NODE_ARGS_AUX, V(1), ZT_VALUE_NIL, V(2));
        yyval = t1;
      }
      break;
    case 376:  // f_kwrest opt_f_block_arg
      {
        zt_value t1 = node_new(NODE_ARGS_AUX, ZT_VALUE_NIL, V(1), V(2));
        yyval = t1;
      }
      break;
    case 377:  // f_block_arg
      {
        zt_value t1 = node_new(NODE_ARGS_AUX, ZT_VALUE_NIL, ZT_VALUE_NIL, V(1));
        yyval = t1;
      }
      break;
    case 378:  // ',' block_args_tail
      {
        yyval = V(2);
      }
      break;
    case 379:  // (empty)
      {
        // With nothing written, a node with three nil operands is still made, because new_args
        // reads its operands without testing for a missing node.
        zt_value t1 = node_new(NODE_ARGS_AUX, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL);
        yyval = t1;
      }
      break;
    case 380:  // f_arg ',' f_block_optarg ',' f_rest_arg opt_block_args_tail
      {
        zt_value t1 = new_args(p, V(1), V(3), V(5), ZT_VALUE_NIL, V(6));
        yyval = t1;
      }
      break;
    case 381:  // f_arg ',' f_block_optarg ',' f_rest_arg ',' f_arg opt_block_args_tail
      {
        // Commas take up symbol positions, so the groups are at odd numbers. For |a, b = 1, *c, d|
        // the required names are V(1), the optional ones V(3), the splat V(5), the trailing names
        // V(7) and the tail V(8).
        zt_value t1 = new_args(p, V(1), V(3), V(5), V(7), V(8));
        yyval = t1;
      }
      break;
    case 382:  // f_arg ',' f_block_optarg opt_block_args_tail
      {
        zt_value t1 = new_args(p, V(1), V(3), ZT_VALUE_NIL, ZT_VALUE_NIL, V(4));
        yyval = t1;
      }
      break;
    case 383:  // f_arg ',' f_block_optarg ',' f_arg opt_block_args_tail
      {
        zt_value t1 = new_args(p, V(1), V(3), ZT_VALUE_NIL, V(5), V(6));
        yyval = t1;
      }
      break;
    case 384:  // f_arg ',' f_rest_arg opt_block_args_tail
      {
        zt_value t1 = new_args(p, V(1), ZT_VALUE_NIL, V(3), ZT_VALUE_NIL, V(4));
        yyval = t1;
      }
      break;
    case 386:  // f_arg ',' f_rest_arg ',' f_arg opt_block_args_tail
      {
        zt_value t1 = new_args(p, V(1), ZT_VALUE_NIL, V(3), V(5), V(6));
        yyval = t1;
      }
      break;
    case 387:  // f_arg opt_block_args_tail
      {
        zt_value t1 = new_args(p, V(1), ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, V(2));
        yyval = t1;
      }
      break;
    case 388:  // f_block_optarg ',' f_rest_arg opt_block_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, V(1), V(3), ZT_VALUE_NIL, V(4));
        yyval = t1;
      }
      break;
    case 389:  // f_block_optarg ',' f_rest_arg ',' f_arg opt_block_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, V(1), V(3), V(5), V(6));
        yyval = t1;
      }
      break;
    case 390:  // f_block_optarg opt_block_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, V(1), ZT_VALUE_NIL, ZT_VALUE_NIL, V(2));
        yyval = t1;
      }
      break;
    case 391:  // f_block_optarg ',' f_arg opt_block_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, V(1), ZT_VALUE_NIL, V(3), V(4));
        yyval = t1;
      }
      break;
    case 392:  // f_rest_arg opt_block_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, ZT_VALUE_NIL, V(1), ZT_VALUE_NIL, V(2));
        yyval = t1;
      }
      break;
    case 393:  // f_rest_arg ',' f_arg opt_block_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, ZT_VALUE_NIL, V(1), V(3), V(4));
        yyval = t1;
      }
      break;
    case 394:  // block_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, V(1));
        yyval = t1;
      }
      break;
    case 397:  // '|' opt_bv_decl '|'
      {
        // Block bars with no parameters still send a params event with all seven parts nil, so
        // block_var gets a params result as its first value in each of its forms.
        zt_value t1 = dispatch7(p, EV_params, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL);
        zt_value t2 = dispatch2(p, EV_block_var, t1, V(2));
        yyval = t2;
      }
      break;
    case 398:  // "||"
      {
        zt_value t1 = dispatch7(p, EV_params, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL);
        // No block-local names can be written inside "||", and nil is passed for them, whereas an
        // empty list between two separate bars passes the false of rule 400.
        zt_value t2 = dispatch2(p, EV_block_var, t1, ZT_VALUE_NIL);
        yyval = t2;
      }
      break;
    case 399:  // '|' block_param opt_bv_decl '|'
      {
        zt_value t1 = dispatch2(p, EV_block_var, V(2), V(3));
        yyval = t1;
      }
      break;
    case 400:  // opt_nl
      {
        yyval = ZT_VALUE_FALSE;
      }
      break;
    case 401:  // opt_nl ';' bv_decls opt_nl
      {
        yyval = V(3);
      }
      break;
    case 402:  // bvar
      {
        zt_value t1 = zt_ary_new3(1, V(1));
        yyval = t1;
      }
      break;
    case 403:  // bv_decls ',' bvar
      {
        zt_ary_push(V(1), V(3));
        yyval = V(1);
      }
      break;
    case 405:  // f_bad_arg
      {
        // A name that is not permitted here has already been reported as a parameter error, so
        // false simply fills its place in the list.
        yyval = ZT_VALUE_FALSE;
      }
      break;
    case 409:  // '(' f_args opt_bv_decl ')'
      {
        zt_value t1 = dispatch1(p, EV_paren, V(2));
        yyval = t1;
      }
      break;
    case 411:  // tLAMBEG compstmt '}'
      {
        yyval = V(2);
      }
      break;
    case 412:  // keyword_do_LAMBDA compstmt keyword_end
      {
        yyval = V(2);
      }
      break;
    case 415:  // command do_block
      {
        zt_value t1 = dispatch2(p, EV_method_add_block, V(1), V(2));
        yyval = t1;
      }
      break;
    case 417:  // block_call dot_or_colon operation2 opt_paren_args brace_block
      {
        zt_value t1 = dispatch4(p, EV_command_call, V(1), V(2), V(3), V(4));
        zt_value t2 = dispatch2(p, EV_method_add_block, t1, V(5));
        yyval = t2;
      }
      break;
    case 418:  // block_call dot_or_colon operation2 command_args do_block
      {
        zt_value t1 = dispatch4(p, EV_command_call, V(1), V(2), V(3), V(4));
        zt_value t2 = dispatch2(p, EV_method_add_block, t1, V(5));
        yyval = t2;
      }
      break;
    case 419:  // fcall paren_args
      {
        zt_value t1 = dispatch1(p, EV_fcall, V(1));
        zt_value t2 = dispatch2(p, EV_method_add_arg, t1, V(2));
        yyval = t2;
      }
      break;
    case 424:  // primary_value "::" operation3
      {
        zt_value t1 = dispatch3(p, EV_call, V(1), SYM("::"), V(3));
        yyval = t1;
      }
      break;
    case 429:  // keyword_super paren_args
      {
        zt_value t1 = dispatch1(p, EV_super, V(2));
        yyval = t1;
      }
      break;
    case 430:  // keyword_super
      {
        // super without parentheses or arguments has its own event, so a handler can tell it from
        // super().
        zt_value t1 = dispatch0(p, EV_zsuper);
        yyval = t1;
      }
      break;
    case 431:  // primary_value '[' opt_call_args rbracket
      {
        zt_value t1 = dispatch2(p, EV_aref, V(1), V(3));
        yyval = t1;
      }
      break;
    case 436:  // keyword_when args then compstmt cases
      {
        zt_value t1 = dispatch3(p, EV_when, V(2), V(4), V(5));
        yyval = t1;
      }
      break;
    case 439:  // keyword_rescue exc_list exc_var then compstmt opt_rescue
      {
        // Later rescue clauses are nested in V(6), so they are reported before the clause they
        // follow.
        zt_value t1 = dispatch4(p, EV_rescue, V(2), V(3), V(5), V(6));
        yyval = t1;
      }
      break;
    case 441:  // arg_value
      {
        zt_value t1 = zt_ary_new3(1, V(1));
        yyval = t1;
      }
      break;
    case 444:  // "=>" lhs
      {
        yyval = V(2);
      }
      break;
    case 446:  // keyword_ensure compstmt
      {
        zt_value t1 = dispatch1(p, EV_ensure, V(2));
        yyval = t1;
      }
      break;
    case 449:  // symbol
      {
        zt_value t1 = dispatch1(p, EV_symbol_literal, V(1));
        yyval = t1;
      }
      break;
    case 454:  // string string1
      {
        zt_value t1 = dispatch2(p, EV_string_concat, V(1), V(2));
        yyval = t1;
      }
      break;
    case 455:  // tSTRING_BEG string_contents tSTRING_END
      {
        zt_value t1 = dispatch1(p, EV_string_literal, V(2));
        yyval = t1;
      }
      break;
    case 456:  // tXSTRING_BEG xstring_contents tSTRING_END
      {
        zt_value t1 = dispatch1(p, EV_xstring_literal, V(2));
        yyval = t1;
      }
      break;
    case 457:  // tREGEXP_BEG regexp_contents tREGEXP_END
      {
        zt_value t1 = dispatch2(p, EV_regexp_literal, V(2), V(3));
        yyval = t1;
      }
      break;
    case 458:  // tWORDS_BEG ' ' tSTRING_END
      {
        // An empty literal never reaches the list rules, so the list is started here and wrapped
        // as an array in one step.
        zt_value t1 = dispatch0(p, EV_words_new);
        zt_value t2 = dispatch1(p, EV_array, t1);
        yyval = t2;
      }
      break;
    case 459:  // tWORDS_BEG word_list tSTRING_END
      {
        zt_value t1 = dispatch1(p, EV_array, V(2));
        yyval = t1;
      }
      break;
    case 460:  // (empty)
      {
        // The empty alternative runs before the first word is read and creates the list that the
        // following rule extends.
        zt_value t1 = dispatch0(p, EV_words_new);
        yyval = t1;
      }
      break;
    case 461:  // word_list word ' '
      {
        zt_value t1 = dispatch2(p, EV_words_add, V(1), V(2));
        yyval = t1;
      }
      break;
    case 462:  // string_content
      {
        // A word can consist of several pieces when it contains interpolation, so it is a list of
        // its own, and rule 463 adds the further pieces.
        zt_value t1 = dispatch0(p, EV_word_new);
        zt_value t2 = dispatch2(p, EV_word_add, t1, V(1));
        yyval = t2;
      }
      break;
    case 463:  // word string_content
      {
        zt_value t1 = dispatch2(p, EV_word_add, V(1), V(2));
        yyval = t1;
      }
      break;
    case 464:  // tSYMBOLS_BEG ' ' tSTRING_END
      {
        zt_value t1 = dispatch0(p, EV_symbols_new);
        zt_value t2 = dispatch1(p, EV_array, t1);
        yyval = t2;
      }
      break;
    case 465:  // tSYMBOLS_BEG symbol_list tSTRING_END
      {
        zt_value t1 = dispatch1(p, EV_array, V(2));
        yyval = t1;
      }
      break;
    case 466:  // (empty)
      {
        zt_value t1 = dispatch0(p, EV_symbols_new);
        yyval = t1;
      }
      break;
    case 467:  // symbol_list word ' '
      {
        zt_value t1 = dispatch2(p, EV_symbols_add, V(1), V(2));
        yyval = t1;
      }
      break;
    case 468:  // tQWORDS_BEG ' ' tSTRING_END
      {
        zt_value t1 = dispatch0(p, EV_qwords_new);
        zt_value t2 = dispatch1(p, EV_array, t1);
        yyval = t2;
      }
      break;
    case 469:  // tQWORDS_BEG qword_list tSTRING_END
      {
        zt_value t1 = dispatch1(p, EV_array, V(2));
        yyval = t1;
      }
      break;
    case 470:  // tQSYMBOLS_BEG ' ' tSTRING_END
      {
        zt_value t1 = dispatch0(p, EV_qsymbols_new);
        zt_value t2 = dispatch1(p, EV_array, t1);
        yyval = t2;
      }
      break;
    case 471:  // tQSYMBOLS_BEG qsym_list tSTRING_END
      {
        zt_value t1 = dispatch1(p, EV_array, V(2));
        yyval = t1;
      }
      break;
    case 472:  // (empty)
      {
        zt_value t1 = dispatch0(p, EV_qwords_new);
        yyval = t1;
      }
      break;
    case 473:  // qword_list tSTRING_CONTENT ' '
      {
        zt_value t1 = dispatch2(p, EV_qwords_add, V(1), V(2));
        yyval = t1;
      }
      break;
    case 474:  // (empty)
      {
        zt_value t1 = dispatch0(p, EV_qsymbols_new);
        yyval = t1;
      }
      break;
    case 475:  // qsym_list tSTRING_CONTENT ' '
      {
        zt_value t1 = dispatch2(p, EV_qsymbols_add, V(1), V(2));
        yyval = t1;
      }
      break;
    case 476:  // (empty)
      {
        zt_value t1 = dispatch0(p, EV_string_content);
        yyval = t1;
      }
      break;
    case 477:  // string_contents string_content
      {
        zt_value t1 = dispatch2(p, EV_string_add, V(1), V(2));
        yyval = t1;
      }
      break;
    case 478:  // (empty)
      {
        zt_value t1 = dispatch0(p, EV_xstring_new);
        yyval = t1;
      }
      break;
    case 479:  // xstring_contents string_content
      {
        zt_value t1 = dispatch2(p, EV_xstring_add, V(1), V(2));
        yyval = t1;
      }
      break;
    case 480:  // (empty)
      {
        zt_value t1 = dispatch0(p, EV_regexp_new);
        yyval = t1;
      }
      break;
    case 481:  // regexp_contents string_content
      {
        zt_value t1 = dispatch2(p, EV_regexp_add, V(1), V(2));
        yyval = t1;
      }
      break;
    case 489:  // tGVAR
      {
        zt_value t1 = dispatch1(p, EV_var_ref, V(1));
        yyval = t1;
      }
      break;
    case 490:  // tIVAR
      {
        zt_value t1 = dispatch1(p, EV_var_ref, V(1));
        yyval = t1;
      }
      break;
    case 491:  // tCVAR
      {
        zt_value t1 = dispatch1(p, EV_var_ref, V(1));
        yyval = t1;
      }
      break;
    case 501:  // tUMINUS_NUM tINTEGER
      {
        zt_value t1 = dispatch2(p, EV_unary, SYM("-@"), V(2));
        yyval = t1;
      }
      break;
    case 502:  // tUMINUS_NUM tFLOAT
      {
        zt_value t1 = dispatch2(p, EV_unary, SYM("-@"), V(2));
        yyval = t1;
      }
      break;
    case 516:  // keyword_variable
      {
        zt_value t1 = dispatch1(p, EV_var_ref, V(1));
        yyval = t1;
      }
      break;
    case 517:  // user_variable
      {
        zt_value t1 = assignable(p, V(1));
        zt_value t2 = dispatch1(p, EV_var_field, t1);
        yyval = t2;
      }
      break;
    case 518:  // keyword_variable
      {
        zt_value t1 = assignable(p, V(1));
        zt_value t2 = dispatch1(p, EV_var_field, t1);
        yyval = t2;
      }
      break;
    case 521:  // term
      {
        yyval = ZT_VALUE_NIL;
      }
      break;
    case 523:  // '<' @39 expr_value term
      {
        yyval = V(3);
      }
      break;
    case 527:  // f_kwarg ',' f_kwrest opt_f_block_arg
      {
        zt_value t1 = node_new(NODE_ARGS_AUX, V(1), V(3), V(4));
        yyval = t1;
      }
      break;
    case 528:  // f_kwarg opt_f_block_arg
      {
        zt_value t1 = node_new(NODE_ARGS_AUX, V(1), ZT_VALUE_NIL, V(2));
        yyval = t1;
      }
      break;
    case 529:  // f_kwrest opt_f_block_arg
      {
        zt_value t1 = node_new(NODE_ARGS_AUX, ZT_VALUE_NIL, V(1), V(2));
        yyval = t1;
      }
      break;
    case 530:  // f_block_arg
      {
        zt_value t1 = node_new(NODE_ARGS_AUX, ZT_VALUE_NIL, ZT_VALUE_NIL, V(1));
        yyval = t1;
      }
      break;
    case 531:  // ',' args_tail
      {
        yyval = V(2);
      }
      break;
    case 532:  // (empty)
      {
        // Mirrors rule 379 for method parameters, so the tail of a method's list is a node even
        // when nothing follows.
        zt_value t1 = node_new(NODE_ARGS_AUX, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL);
        yyval = t1;
      }
      break;
    case 533:  // f_arg ',' f_optarg ',' f_rest_arg opt_args_tail
      {
        zt_value t1 = new_args(p, V(1), V(3), V(5), ZT_VALUE_NIL, V(6));
        yyval = t1;
      }
      break;
    case 534:  // f_arg ',' f_optarg ',' f_rest_arg ',' f_arg opt_args_tail
      {
        // These method rules use the same positions as the block rules above; only the optional
        // group comes from a different symbol.
        zt_value t1 = new_args(p, V(1), V(3), V(5), V(7), V(8));
        yyval = t1;
      }
      break;
    case 535:  // f_arg ',' f_optarg opt_args_tail
      {
        zt_value t1 = new_args(p, V(1), V(3), ZT_VALUE_NIL, ZT_VALUE_NIL, V(4));
        yyval = t1;
      }
      break;
    case 536:  // f_arg ',' f_optarg ',' f_arg opt_args_tail
      {
        zt_value t1 = new_args(p, V(1), V(3), ZT_VALUE_NIL, V(5), V(6));
        yyval = t1;
      }
      break;
    case 537:  // f_arg ',' f_rest_arg opt_args_tail
      {
        zt_value t1 = new_args(p, V(1), ZT_VALUE_NIL, V(3), ZT_VALUE_NIL, V(4));
        yyval = t1;
      }
      break;
    case 538:  // f_arg ',' f_rest_arg ',' f_arg opt_args_tail
      {
        zt_value t1 = new_args(p, V(1), ZT_VALUE_NIL, V(3), V(5), V(6));
        yyval = t1;
      }
      break;
    case 539:  // f_arg opt_args_tail
      {
        zt_value t1 = new_args(p, V(1), ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, V(2));
        yyval = t1;
      }
      break;
    case 540:  // f_optarg ',' f_rest_arg opt_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, V(1), V(3), ZT_VALUE_NIL, V(4));
        yyval = t1;
      }
      break;
    case 541:  // f_optarg ',' f_rest_arg ',' f_arg opt_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, V(1), V(3), V(5), V(6));
        yyval = t1;
      }
      break;
    case 542:  // f_optarg opt_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, V(1), ZT_VALUE_NIL, ZT_VALUE_NIL, V(2));
        yyval = t1;
      }
      break;
    case 543:  // f_optarg ',' f_arg opt_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, V(1), ZT_VALUE_NIL, V(3), V(4));
        yyval = t1;
      }
      break;
    case 544:  // f_rest_arg opt_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, ZT_VALUE_NIL, V(1), ZT_VALUE_NIL, V(2));
        yyval = t1;
      }
      break;
    case 545:  // f_rest_arg ',' f_arg opt_args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, ZT_VALUE_NIL, V(1), V(3), V(4));
        yyval = t1;
      }
      break;
    case 546:  // args_tail
      {
        zt_value t1 = new_args(p, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, V(1));
        yyval = t1;
      }
      break;
    case 547:  // (empty)
      {
        // A method without parameters goes through new_args as well, so that its definition
        // receives a params result.
        zt_value t1 = node_new(NODE_ARGS_AUX, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL);
        zt_value t2 = new_args(p, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, ZT_VALUE_NIL, t1);
        yyval = t2;
      }
      break;
    case 548:  // tCONSTANT
      {
        // Constants, instance, global and class variables are accepted by the grammar as parameter
        // names so that they can be reported by a specific event and not as a plain syntax error.
        zt_value t1 = dispatch1(p, EV_param_error, V(1));
        yyval = t1;
      }
      break;
    case 549:  // tIVAR
      {
        zt_value t1 = dispatch1(p, EV_param_error, V(1));
        yyval = t1;
      }
      break;
    case 550:  // tGVAR
      {
        zt_value t1 = dispatch1(p, EV_param_error, V(1));
        yyval = t1;
      }
      break;
    case 551:  // tCVAR
      {
        zt_value t1 = dispatch1(p, EV_param_error, V(1));
        yyval = t1;
      }
      break;
    case 556:  // f_arg_item
      {
        zt_value t1 = zt_ary_new3(1, V(1));
        yyval = t1;
      }
      break;
    case 557:  // f_arg ',' f_arg_item
      {
        // Extends the array started by the one-item rule and passes on the same object.
        zt_ary_push(V(1), V(3));
        yyval = V(1);
      }
      break;
    case 560:  // f_block_kw
      {
        zt_value t1 = zt_ary_new3(1, V(1));
        yyval = t1;
      }
      break;
    case 561:  // f_block_kwarg ',' f_block_kw
      {
        zt_ary_push(V(1), V(3));
        yyval = V(1);
      }
      break;
    case 562:  // f_kw
      {
        zt_value t1 = zt_ary_new3(1, V(1));
        yyval = t1;
      }
      break;
    case 563:  // f_kwarg ',' f_kw
      {
        zt_ary_push(V(1), V(3));
        yyval = V(1);
      }
      break;
    case 570:  // f_block_opt
      {
        zt_value t1 = zt_ary_new3(1, V(1));
        yyval = t1;
      }
      break;
    case 571:  // f_block_optarg ',' f_block_opt
      {
        zt_ary_push(V(1), V(3));
        yyval = V(1);
      }
      break;
    case 572:  // f_opt
      {
        zt_value t1 = zt_ary_new3(1, V(1));
        yyval = t1;
      }
      break;
    case 573:  // f_optarg ',' f_opt
      {
        zt_ary_push(V(1), V(3));
        yyval = V(1);
      }
      break;
    case 577:  // restarg_mark
      {
        zt_value t1 = dispatch1(p, EV_rest_param, ZT_VALUE_NIL);
        yyval = t1;
      }
      break;
    case 581:  // ',' f_block_arg
      {
        yyval = V(2);
      }
      break;
    case 582:  // none
      {
        // Marks an omitted block parameter. new_args tests for exactly this value and replaces it
        // with nil.
        yyval = ZT_VALUE_UNDEF;
      }
      break;
    case 585:  // '(' @40 expr rparen
      {
        zt_value t1 = dispatch1(p, EV_paren, V(3));
        yyval = t1;
      }
      break;
    case 587:  // assocs trailer
      {
        // The finished array of pairs is wrapped once at the end, for hash literals; bare pairs in
        // a call go through bare_assoc_hash instead.
        zt_value t1 = dispatch1(p, EV_assoclist_from_args, V(1));
        yyval = t1;
      }
      break;
    case 588:  // assoc
      {
        zt_value t1 = zt_ary_new3(1, V(1));
        yyval = t1;
      }
      break;
    case 589:  // assocs ',' assoc
      {
        zt_ary_push(V(1), V(3));
        yyval = V(1);
      }
      break;
    case 590:  // arg_value "=>" arg_value
      {
        zt_value t1 = dispatch2(p, EV_assoc_new, V(1), V(3));
        yyval = t1;
      }
      break;
    case 591:  // tLABEL arg_value
      {
        // The label form has no separator symbol, so the value is V(2), and the event is the same
        // one as for "=>".
        zt_value t1 = dispatch2(p, EV_assoc_new, V(1), V(2));
        yyval = t1;
      }
      break;
    case 592:  // "**arg" arg_value
      {
        zt_value t1 = dispatch1(p, EV_assoc_splat, V(2));
        yyval = t1;
      }
      break;
    case 618:  // (empty)
      {
        // Stands for an optional part that was not written. The call rules compare against this
        // value before they send a method_add_arg event.
        yyval = ZT_VALUE_UNDEF;
      }
      break;
    default:
      break;
  }
#undef V
#undef OUTER
  if (p->yydebug) {
    fprintf(stderr, "%s ", "-> $$ =");
    symbol_print(vv_yyr1[yyn]);
    fprintf(stderr, "\n");
  }
  // Both stacks drop the right side together. Afterwards the top state is the one in which the
  // rule began, and the jump below is looked up from it.
  vsp -= yylen;
  ssp -= yylen;
  if (p->yydebug) stack_print(st.ss, ssp);
  *++vsp = yyval;
  {
    int lhs = vv_yyr1[yyn] - kFirstNonterminal;
    // Nonterminals have their own packed lookup: the row offset of the left side plus the
    // uncovered state. The check entry must name that state, otherwise the default jump of the
    // nonterminal applies. There is no error case, because a completed rule has a place to go.
    int g = vv_yypgoto[lhs] + *ssp;
    state = (g >= 0 && g <= VV_YYLAST && vv_yycheck[g] == *ssp) ? vv_yytable[g] : vv_yydefgoto[lhs];
  }
  goto newstate;

errlab:
  // While recovery from an earlier error is still counting down, a further error is handled
  // without a message, so one mistake does not produce a series of them.
  if (!yyerrstatus) {
    // First pass, for the size only; nothing is written yet.
    size_t size = yysyntax_error(nullptr, state, yychar);
    if (size != 0 && size != kSizeMax && size >= st.msg_alloc) {
      // Leaves headroom for later messages: a size of 150 gets a buffer of 300 bytes. The test
      // keeps the doubling from overflowing.
      size_t want = size < kSizeMax / 2 ? 2 * size : kSizeMax;
      char *m = want != kSizeMax ? static_cast<char *>(parser_malloc(p, want)) : nullptr;
      // If the allocation failed the old buffer is kept, and the size test that follows sends
      // control to the short message.
      if (m) {
        // An earlier heap buffer is replaced, and the frame array is left alone.
        if (st.msg != st.msg_frame) parser_free(p, st.msg);
        st.msg = m;
        st.msg_alloc = want;
      }
    }
    // The comparison is strict and the size includes slack, so the text and its terminator fit. A
    // size of 0 takes the other branch, because the state has no expected tokens to list.
    if (size > 0 && size != kSizeMax && size < st.msg_alloc) {
      yysyntax_error(st.msg, state, yychar);
      parser_yyerror(p, st.msg);
    } else {
      parser_yyerror(p, "syntax error");
      // A nonzero size here means that a detailed message existed but had no room. The plain
      // message has been sent, and the parse then ends as out of memory with a second report.
      if (size != 0) goto exhausted;
    }
  }
  // A count still at 3 means that nothing was shifted since the last recovery, so the same token
  // has failed again. It is discarded, or the parser would loop on it for ever.
  if (yyerrstatus == 3) {
    if (yychar <= 0) {
      // End of input cannot be discarded, so the parse gives up.
      if (yychar == 0) {
        result = 1;
        goto done;
      }
    } else {
      yydestruct(p, "Error: discarding", sym);
      yychar = -2;
    }
  }
  // Starts the countdown again and suppresses messages until three tokens have been shifted or an
  // action resets it.
  yyerrstatus = 3;
  // Pops states until one is found that can shift the error token, which is where a rule
  // containing "error" can take over.
  for (;;) {
    yyn = vv_yypact[state];
    if (yyn != VV_YYPACT_NINF) {
      yyn += 1;
      // Symbol 1 is the error token, looked up in the packed table in the same way as an ordinary
      // lookahead.
      if (yyn >= 0 && yyn <= VV_YYLAST && vv_yycheck[yyn] == 1) {
        yyn = vv_yytable[yyn];
        // Only a shift is of use here; a reduction or an error entry means that popping goes on.
        if (yyn > 0) break;
      }
    }
    // The start state itself has no way to continue, so the input is abandoned.
    if (ssp == st.ss) {
      result = 1;
      goto done;
    }
    yydestruct(p, "Error: popping", vv_yystos[state]);
    // Must come before the pointers move: it reads the symbol's own slot and the one below it,
    // where the mid-rule action left its saved state.
    undo_midrule(p, vv_yystos[state], vsp);
    vsp--;
    ssp--;
    // The uncovered state becomes the current one and is tried next.
    state = *ssp;
    if (p->yydebug) stack_print(st.ss, ssp);
  }
  if (yyn == VV_YYFINAL) {
    result = 0;
    goto done;
  }
  *++vsp = yylval;
  if (p->yydebug) {
    fprintf(stderr, "%s ", "Shifting");
    symbol_print(vv_yystos[yyn]);
    fprintf(stderr, "\n");
  }
  // The lookahead is left as it is, so the token that caused the error is tried again after the
  // error symbol. Only if it fails again without a shift is it thrown away.
  state = yyn;
  goto newstate;

exhausted:
  // Reached when the stacks cannot grow, or when a detailed syntax message did not fit and no
  // larger buffer could be used.
  parser_yyerror(p, "memory exhausted");
  result = 2;

done:
  // The symbol number is that of the last token read, which is the one still waiting.
  if (yychar != -2 && yychar != 0) yydestruct(p, "Cleanup: discarding lookahead", sym);
  // Walks down to the start state for the sake of the trace. The value pointer need not follow,
  // since no slot is read after this point.
  while (ssp != st.ss) {
    yydestruct(p, "Cleanup: popping", vv_yystos[*ssp]);
    ssp--;
  }
  // The destructor of the stacks runs here and releases the heap block and the message buffer.
  return result;
}

// Supplies the parser with its next token: the code is the return value, and the semantic value
// goes through lval. A token source installed in the record takes the place of the built-in
// scanner entirely.
int yylex(zt_value *lval, parser_record *p) {
  // Set on each call, because it points at a local variable of the parse that is running. The slot
  // is then cleared, so a token without a value reads as ZT_VALUE_UNDEF and does not keep the
  // previous token's.
  p->lval = lval;
  *lval = ZT_VALUE_UNDEF;
  // The source gets its own context as well as the record, and it must follow the same code
  // convention: zero or less ends the input.
  if (p->token_source) return p->token_source(p->token_source_ctx, lval, p);
  return scan_token(p);
}

}  // namespace vevuzi
