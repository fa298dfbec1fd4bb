// Native engine of the Lalrix LALR(1) runtime: runs the parse tables of a generated parser.
//
//   Lalrix::Parser#_lalrix_do_parse_c(tables, debug)               tokens pulled from next_token
//   Lalrix::Parser#_lalrix_yyparse_c(lexer, method, tables, debug) tokens pushed by lexer.method { }
//
// The tables are read in place from the script's arrays; every read is bounded, so a malformed
// table raises RuntimeError "[Lalrix Bug] ..." instead of reading past an array.
#include "zolt/zolt.h"

namespace {

// Filled once in Init_lalrdrive and shared by all parses, so the names need no interning while a
// parse runs.
struct Ids {
  zt_ident yydebug, next_token, on_error, reduce_none, errstatus, shift, reduce, accept, read_token,
      next_state, e_pop, vstack, tstack;
  // The tag reduce() catches. A rule's action leaves early by throwing a code to it.
  zt_value jump_tag;
} ids;

zt_value cParams;

// The whole state of one parse. It is wrapped in a script object, which lets the collector mark
// its values and lets callbacks such as reduce0 and lexer_i get back to it.
struct lalrdrive_params {
  zt_value params_object;
  zt_value parser_object;
  int32_t lexer_is_iterator;
  zt_value lexer;
  zt_ident lexer_method;
  zt_value actions, action_checks, default_actions, action_bases;
  zt_value gotos, goto_checks, default_gotos, goto_bases;
  // Subtracted from a rule's left-hand symbol number to get its row in the goto tables.
  int64_t first_nonterminal;
  zt_value rules;
  zt_value token_numbers;
  // Starts with state 0 and so stays one entry deeper than value_stack; shifts, reductions and
  // recovery change both together.
  zt_value state_stack;
  int64_t current_state;
  zt_value value_stack;
  // Kept only in debug mode, nil otherwise.
  zt_value token_stack;
  // The token's number in the tables, not the lexer's own token. 0 is the end of input; 1 is the
  // error token and also stands for tokens missing from token_numbers.
  zt_value current_token;
  // Actions 1 to shift_limit - 1 shift to the state of that number, and shift_limit itself
  // accepts.
  int64_t shift_limit;
  // Actions -1 to -(reduce_limit - 1) reduce by a rule, and -reduce_limit itself reports a syntax
  // error.
  int64_t reduce_limit;
  // Set by reduce() and read by reduce0, which receives nothing but the wrapper object through the
  // catch call.
  int64_t rule_index;
  // Set to 3 when recovery starts and lowered by each ordinary shift. While it is above 0, further
  // errors are not reported to on_error.
  int64_t error_status;
  int64_t error_count;
  int32_t use_result_value;
  zt_value result_value;
  // 0 while running, 1 after acceptance, 2 when input ended during recovery, 3 when recovery ran
  // out of states.
  int64_t finish_status;
  int32_t debug;
  int32_t system_debug;
  // The action base of the state that was waiting for a token when parse_main returned to the
  // lexer.
  int64_t saved_index;
};

// A new zt_value field must be added to this list too, or its object could be collected while the
// parse still uses it.
void lalrdrive_params_mark(void *ptr) {
  auto *v = static_cast<lalrdrive_params *>(ptr);
  const zt_value vals[] = {v->params_object, v->parser_object, v->lexer,        v->actions,
                           v->action_checks, v->default_actions, v->action_bases, v->gotos,
                           v->goto_checks,   v->default_gotos,  v->goto_bases,   v->rules,
                           v->token_numbers, v->state_stack,    v->value_stack,  v->token_stack,
                           v->current_token, v->result_value};
  for (zt_value x : vals) zt_gc_mark(x);
}

// An index outside the table reads as nil, the same as an empty slot, so callers handle both cases
// with one test.
inline zt_value bounded(zt_value ary, int64_t i) {
  if (i < 0 || i >= zt_array_length(ary)) return ZT_VALUE_NIL;
  return zt_array_ptr(ary)[i];
}

inline zt_value stack_last(zt_value ary) {
  int64_t n = zt_array_length(ary);
  return n ? zt_array_ptr(ary)[n - 1] : ZT_VALUE_NIL;
}

// The last n entries of a stack (fewer when it is shorter), as a new array.
zt_value stack_tail(zt_value ary, int64_t n) {
  int64_t len = zt_array_length(ary);
  if (n > len) n = len;
  return zt_ary_new4(n, zt_array_ptr(ary) + (len - n));
}

// Asking for more entries than the stack holds empties it.
inline void stack_pop_n(zt_value ary, int64_t n) {
  int64_t len = zt_array_length(ary);
  zt_ary_resize(ary, n >= len ? 0 : len - n);
}

// A rules entry; the tables must hold all three entries of every rule they reduce by.
zt_value rule_entry(lalrdrive_params *v, int64_t i) {
  if (i < 0 || i >= zt_array_length(v->rules))
    zt_raise(zt_eRuntimeError, "[Lalrix Bug] rules index %ld out of range (rules has %ld entries)",
             (long)i, (long)zt_array_length(v->rules));
  return zt_array_ptr(v->rules)[i];
}

// Mirrors the count into the parser object, where a rule's action can change it; reduce() reads it
// back after each action.
void set_error_status(lalrdrive_params *v) {
  zt_ivar_set(v->parser_object, ids.errstatus, ZT_INT2FIX(v->error_status));
}

// Checks the table types before anything is read from them, because the parse later reads the
// arrays through raw pointers. Elements are checked later, as they are used.
void initialize_params(lalrdrive_params *v, zt_value wrapper, zt_value parser, zt_value tables,
                       zt_value lexer, zt_value method) {
  v->params_object = wrapper;
  v->parser_object = parser;
  v->lexer = lexer;
  v->lexer_method = 0;
  if (method != ZT_VALUE_NIL) {
    if (!ZT_SYMBOL_P(method)) zt_raise(zt_eTypeError, "not symbol");
    v->lexer_method = ZT_SYM_TO_ID(method);
  }
  v->debug = ZT_TEST(zt_ivar_get(parser, ids.yydebug)) ? 1 : 0;

  zt_check_type(tables, T_ARRAY);
  int64_t n = zt_array_length(tables);
  if (n != 13 && n != 14) zt_raise(zt_eRuntimeError, "[Lalrix Bug] wrong arg.size %ld", (long)n);
  const zt_value *t = zt_array_ptr(tables);
  // The order must match the first eight entries of the tables array.
  zt_value *slots[] = {&v->actions, &v->action_checks, &v->default_actions, &v->action_bases,
                       &v->gotos,   &v->goto_checks,   &v->default_gotos,   &v->goto_bases};
  for (int k = 0; k < 8; k++) {
    zt_check_type(t[k], T_ARRAY);
    *slots[k] = t[k];
  }
  zt_check_type(t[9], T_ARRAY);
  zt_check_type(t[10], T_HASH);
  v->first_nonterminal = zt_num2long_inline(t[8]);
  v->rules = t[9];
  v->token_numbers = t[10];
  v->shift_limit = zt_num2long_inline(t[11]);
  v->reduce_limit = zt_num2long_inline(t[12]);
  // Tables of 13 entries lack this switch and count as having it on.
  v->use_result_value = n == 14 ? (ZT_TEST(t[13]) ? 1 : 0) : 1;

  v->token_stack = v->debug ? zt_ary_new_capa(64) : ZT_VALUE_NIL;
  v->value_stack = zt_ary_new_capa(64);
  v->state_stack = zt_ary_new_capa(64);
  v->current_state = 0;
  zt_ary_push(v->state_stack, ZT_INT2FIX(0));
  // Any number other than 0 would do here: parse_main refuses to read a token once the current one
  // is 0.
  v->current_token = ZT_INT2FIX(1);
  v->error_count = 0;
  v->error_status = 0;
  set_error_status(v);
  v->result_value = ZT_VALUE_NIL;
  v->finish_status = 0;
  v->lexer_is_iterator = 0;
  // The parser object gets the very same arrays, so script code sees the live stacks and not
  // copies.
  zt_ivar_set(parser, ids.vstack, v->value_stack);
  zt_ivar_set(parser, ids.tstack, v->debug ? v->token_stack : ZT_VALUE_NIL);
}

// Turns what the lexer gave into a token and its value. Nil means the end of input and becomes the
// token false with the value "$"; anything else must be an array of exactly two entries.
void extract_user_token(lalrdrive_params *v, zt_value block_args, zt_value *tok, zt_value *val) {
  if (block_args == ZT_VALUE_NIL) {
    *tok = ZT_VALUE_FALSE;
    *val = zt_str_new_cstr("$");
    return;
  }
  const char *name = v->lexer_is_iterator ? zt_id2name(v->lexer_method) : "next_token";
  const char *how = v->lexer_is_iterator ? "yielded" : "returned";
  if (zt_type(block_args) != T_ARRAY)
    zt_raise(zt_eTypeError, "%s() %s %s (must be Array[2])", name, how,
             zt_obj_classname(block_args));
  if (zt_array_length(block_args) != 2)
    zt_raise(zt_eArgError, "%s() %s wrong size of array (%ld for 2)", name, how,
             (long)zt_array_length(block_args));
  *tok = zt_array_ptr(block_args)[0];
  *val = zt_array_ptr(block_args)[1];
}

void shift(lalrdrive_params *v, int64_t act, zt_value tok, zt_value val) {
  zt_ary_push(v->value_stack, val);
  if (v->debug) {
    zt_ary_push(v->token_stack, tok);
    zt_funcall(v->parser_object, ids.shift, 3, tok, v->token_stack, v->value_stack);
  }
  v->current_state = act;
  zt_ary_push(v->state_stack, ZT_INT2FIX(act));
}

// Performs one reduction inside the catch set up by reduce(). It pops the rule's right-hand side,
// calls the action method, pushes the result and follows the goto table. If the action throws, the
// entries are already popped but nothing has been pushed.
zt_value reduce0(zt_value, zt_value data, int, const zt_value *, zt_value) {
  auto *v = static_cast<lalrdrive_params *>(ZT_DATA_PTR(data));
  zt_value len_v, reduce_to, mid;
  if (v->rule_index >= 0 && v->rule_index + 2 < zt_array_length(v->rules)) {
    const zt_value *r = zt_array_ptr(v->rules) + v->rule_index;  // all three in range
    len_v = r[0];
    reduce_to = r[1];
    mid = r[2];
  } else {
    len_v = rule_entry(v, v->rule_index);  // raises, naming the first index out of range
    reduce_to = rule_entry(v, v->rule_index + 1);
    mid = rule_entry(v, v->rule_index + 2);
  }
  int64_t len = zt_num2long_inline(len_v);
  if (!ZT_SYMBOL_P(mid)) zt_raise(zt_eTypeError, "not symbol");
  if (len < 0)
    zt_raise(zt_eRuntimeError, "[Lalrix Bug] negative rule length %ld at rules index %ld", (long)len,
             (long)v->rule_index);
  // Rules without an action skip the method call, and their first value becomes the result.
  bool none = ZT_SYM_TO_ID(mid) == ids.reduce_none;
  zt_value tmp_t = ZT_VALUE_NIL, tmp_v = ZT_VALUE_NIL, tmp = ZT_VALUE_NIL;
  // An empty rule pops nothing: its action gets an empty array, and its default result is nil.
  if (len == 0) {
    if (!none) tmp_v = zt_ary_new();
    if (v->debug) tmp_t = zt_ary_new();
  } else {
    if (!none) {
      // The values must be copied before the pop below removes them. The first one is the default
      // result handed to the action.
      tmp_v = stack_tail(v->value_stack, len);
      tmp = zt_array_length(tmp_v) ? zt_array_ptr(tmp_v)[0] : ZT_VALUE_NIL;
    } else {
      int64_t depth = zt_array_length(v->value_stack);
      // With 2 values on the stack and a rule of length 3, the index would be -1, so the reduction
      // raises.
      if (depth < len)
        zt_raise(zt_eRuntimeError,
                 "[Lalrix Bug] value stack index %ld out of range (rule at rules index %ld needs %ld)",
                 (long)(depth - len), (long)v->rule_index, (long)len);
      tmp = zt_array_ptr(v->value_stack)[depth - len];
    }
    stack_pop_n(v->value_stack, len);
    if (v->debug) {
      tmp_t = stack_tail(v->token_stack, len);
      stack_pop_n(v->token_stack, len);
    }
    stack_pop_n(v->state_stack, len);
  }
  if (!none) {
    const zt_value argv[] = {tmp_v, v->value_stack, tmp};
    // The default result is passed as a third argument only when the tables ask for it; otherwise
    // the action takes two.
    tmp = zt_funcall2(v->parser_object, ZT_SYM_TO_ID(mid), v->use_result_value ? 3 : 2, argv);
  }
  zt_ary_push(v->value_stack, tmp);
  if (v->debug) {
    zt_ary_push(v->token_stack, reduce_to);
    zt_funcall(v->parser_object, ids.reduce, 4, tmp_t, reduce_to, v->token_stack, v->value_stack);
  }
  if (zt_array_length(v->state_stack) == 0)
    zt_raise(zt_eRuntimeError, "state stack unexpectedly empty");

  // Finds the next state from the uncovered state k2 and the symbol's row k1. With
  // first_nonterminal 10 and reduce_to 12, k1 is 2; if goto_bases[2] is 5 and k2 is 3, slot 8 of
  // gotos is tried.
  int64_t k2 = zt_num2long_inline(stack_last(v->state_stack));
  int64_t k1 = zt_num2long_inline(reduce_to) - v->first_nonterminal;
  zt_value next = ZT_VALUE_UNDEF;
  zt_value p = bounded(v->goto_bases, k1);
  if (p != ZT_VALUE_NIL) {
    int64_t i = zt_num2long_inline(p) + k2;
    if (i >= 0) {
      zt_value cand = bounded(v->gotos, i);
      zt_value chk = bounded(v->goto_checks, i);
      // Rows overlap in the packed table, so a slot counts only if goto_checks names this row as
      // its owner. Otherwise the row's default applies.
      if (cand != ZT_VALUE_NIL && chk != ZT_VALUE_NIL && zt_num2long_inline(chk) == k1) next = cand;
    }
  }
  if (next == ZT_VALUE_UNDEF) next = bounded(v->default_gotos, k1);
  v->current_state = zt_num2long_inline(next);
  zt_ary_push(v->state_stack, next);
  // Becomes the catch's value when no action threw, and tells reduce() that the reduction finished
  // normally.
  return ZT_INT2FIX(0);
}

// Returns 0 after a normal reduction, or the code an action threw: parse_main takes 1 as a request
// for error recovery and 2 as acceptance.
int reduce(lalrdrive_params *v, int64_t act) {
  // Each rule takes three entries, so action -4 reads entries 12, 13 and 14.
  v->rule_index = -act * 3;
  zt_value code = zt_catch_obj(ids.jump_tag, reduce0, v->params_object);
  // The action may have changed the status through the parser object, so the field is refreshed
  // before parse_main uses it.
  v->error_status = zt_num2long_inline(zt_ivar_get(v->parser_object, ids.errstatus));
  int c = zt_num2int_inline(code);
  // After a jump the rule's states stay popped: go on from the state now on top.
  if (c != 0 && zt_array_length(v->state_stack) > 0)
    v->current_state = zt_num2long_inline(stack_last(v->state_stack));
  return c;
}

// Looks up the action of `tok` in the current state from base index i; false when a read fails.
bool lookup_action(lalrdrive_params *v, int64_t i, int64_t *act) {
  // States share the packed action table, and action_checks names the owner of each slot. In state
  // 3 with base 7 and token 2, slot 9 is valid only if action_checks[9] is 3.
  if (i < 0) return false;
  zt_value a = bounded(v->actions, i);
  if (a == ZT_VALUE_NIL) return false;
  zt_value c = bounded(v->action_checks, i);
  if (c == ZT_VALUE_NIL || zt_num2long_inline(c) != v->current_state) return false;
  *act = zt_num2long_inline(a);
  return true;
}

[[noreturn]] void unknown_act(int64_t act) {
  zt_raise(zt_eRuntimeError, "[Lalrix Bug] unknown act value %ld", (long)act);
}

void accept(lalrdrive_params *v) {
  if (v->debug) zt_funcall(v->parser_object, ids.accept, 0);
  if (zt_array_length(v->value_stack) == 0)
    zt_raise(zt_eRuntimeError, "[Lalrix Bug] value stack index 0 out of range at accept");
  // Once the input is accepted, the bottom of the value stack holds the value of the whole parse.
  v->result_value = zt_array_ptr(v->value_stack)[0];
  v->finish_status = 1;
}

// With a pulled lexer this loops until the parse finishes. With a pushed lexer it returns whenever
// it needs a token, and lexer_i calls it again with resume set to go on from that point.
void parse_main(lalrdrive_params *v, zt_value tok, zt_value val, bool resume) {
  int64_t i = 0, act = 0;
  bool read_next = true;
  int code;
  if (resume) {
    i = v->saved_index;
    // Enters the loop just after the place where the token would have been fetched, with i
    // restored because the locals of the previous call are gone.
    goto read_token;
  }
  for (;;) {
    {
      zt_value p = bounded(v->action_bases, v->current_state);
      // A state without an action base takes its default action without asking for a token, so a
      // reduction can happen before the lexer runs again.
      if (p == ZT_VALUE_NIL) goto default_action;
      i = zt_num2long_inline(p);
    }
    // A token is fetched only after the last one was used up, and not after the end of input:
    // token 0 stays current until the parse finishes.
    if (read_next && v->current_token != ZT_INT2FIX(0)) {
      if (v->lexer_is_iterator) {
        if (v->finish_status) zt_raise(zt_eArgError, "token given after EOF");
        v->saved_index = i;
        return;
      }
      extract_user_token(v, zt_funcall2(v->parser_object, ids.next_token, 0, nullptr), &tok, &val);
    read_token: {
      zt_value num = zt_hash_aref(v->token_numbers, tok);
      v->current_token = num == ZT_VALUE_NIL ? ZT_INT2FIX(1) : num;
    }
      if (v->debug) zt_funcall(v->parser_object, ids.read_token, 3, v->current_token, tok, val);
    }
    read_next = false;
    if (lookup_action(v, i + zt_num2long_inline(v->current_token), &act)) goto act_found;
  default_action:
    act = zt_num2long_inline(bounded(v->default_actions, v->current_state));
  act_found:
    if (act > 0 && act < v->shift_limit) {
      // Each ordinary shift brings the parser closer to trusting the input again: three in a row
      // take the status from 3 to 0, and errors are reported once more.
      if (v->error_status > 0) {
        v->error_status--;
        set_error_status(v);
      }
      shift(v, act, v->current_token, val);
      // Only a shift uses the token up. After a reduction the same token is looked up again in the
      // new state.
      read_next = true;
    } else if (act < 0 && act > -v->reduce_limit) {
      code = reduce(v, act);
      if (code == 1) goto error_recover;
      if (code == 2) goto accepted;
    } else if (act == -v->reduce_limit) {
      goto error_found;
    } else if (act == v->shift_limit) {
      goto accepted;
    } else {
      unknown_act(act);
    }
  next_state:
    if (v->debug)
      zt_funcall(v->parser_object, ids.next_state, 2, ZT_INT2FIX(v->current_state), v->state_stack);
    continue;

  accepted:
    accept(v);
    return;

  error_found:
    // An error found before recovery has settled goes straight to recovery, without another
    // on_error call.
    if (v->error_status == 0) {
      v->error_count++;
      zt_funcall(v->parser_object, ids.on_error, 3, v->current_token, val, v->value_stack);
    }
  error_recover:
    // Still 3 means that no ordinary token has been shifted since the last recovery, so the
    // current token is dropped to keep the parse from looping on it. The end of input cannot be
    // dropped, and the parse then fails with false.
    if (v->error_status == 3) {
      if (v->current_token == ZT_INT2FIX(0)) {
        v->result_value = ZT_VALUE_FALSE;
        v->finish_status = 2;
        return;
      }
      read_next = true;
    }
    v->error_status = 3;
    set_error_status(v);
    // Pops states until one has an action for the error token, whose number 1 is added to the
    // action base. When just the initial state is left, the parse fails with nil.
    for (;;) {
      zt_value p = bounded(v->action_bases, v->current_state);
      if (p != ZT_VALUE_NIL && lookup_action(v, zt_num2long_inline(p) + 1, &act)) break;
      if (zt_array_length(v->state_stack) <= 1) {
        v->result_value = ZT_VALUE_NIL;
        v->finish_status = 3;
        return;
      }
      zt_ary_pop(v->state_stack);
      zt_ary_pop(v->value_stack);
      v->current_state = zt_num2long_inline(stack_last(v->state_stack));
      if (v->debug) {
        zt_ary_pop(v->token_stack);
        zt_funcall(v->parser_object, ids.e_pop, 3, v->state_stack, v->token_stack, v->value_stack);
      }
    }
    if (act > 0 && act < v->shift_limit) {
      // Puts the error token on the stack with the current value. Unlike an ordinary shift, this
      // neither lowers error_status nor uses up the current token.
      shift(v, act, ZT_INT2FIX(1), val);
    } else if (act < 0 && act > -v->reduce_limit) {
      code = reduce(v, act);
      if (code == 1) goto error_recover;
      if (code == 2) goto accepted;
    } else if (act == v->shift_limit) {
      goto accepted;
    } else {
      unknown_act(act);
    }
    goto next_state;
  }
}

struct Parse {
  zt_value wrapper;
  lalrdrive_params *v;
  explicit Parse(zt_value parser) {
    // Zero-filled because the collector may mark the record before initialize_params has set its
    // fields.
    v = static_cast<lalrdrive_params *>(zolt_xcalloc(1, sizeof(lalrdrive_params)));
    wrapper = zt_data_object_alloc(cParams, v, lalrdrive_params_mark, ZT_FREE_BY_CORE);
    v->params_object = wrapper;
    v->parser_object = parser;
  }
};

zt_value lalrix_do_parse_c(zt_value self, zt_value tables, zt_value flag) {
  Parse p(self);
  // Keeps a reference to the wrapper on the stack for the whole parse, since the code below works
  // through the raw pointer v.
  volatile zt_value keep = p.wrapper;
  p.v->system_debug = ZT_TEST(flag) ? 1 : 0;
  initialize_params(p.v, p.wrapper, self, tables, ZT_VALUE_NIL, ZT_VALUE_NIL);
  p.v->lexer_is_iterator = 0;
  parse_main(p.v, ZT_VALUE_NIL, ZT_VALUE_NIL, false);
  zt_value r = p.v->result_value;
  (void)keep;
  return r;
}

// Runs once for each token the lexer yields and resumes the parse with it.
zt_value lexer_i(zt_value block_args, zt_value data, int, const zt_value *, zt_value) {
  auto *v = static_cast<lalrdrive_params *>(ZT_DATA_PTR(data));
  if (v->finish_status) zt_raise(zt_eArgError, "extra token after EndOfToken");
  zt_value tok, val;
  extract_user_token(v, block_args, &tok, &val);
  parse_main(v, tok, val, true);
  // Failure ends the lexer's iteration at once. After acceptance the lexer runs on, and any
  // further token raises through the check above.
  if (v->finish_status == 2 || v->finish_status == 3) zt_iter_break();
  return ZT_VALUE_NIL;
}

zt_value lalrix_yyparse_c(zt_value self, zt_value lexer, zt_value method, zt_value tables,
                          zt_value flag) {
  Parse p(self);
  volatile zt_value keep = p.wrapper;
  p.v->system_debug = ZT_TEST(flag) ? 1 : 0;
  initialize_params(p.v, p.wrapper, self, tables, lexer, method);
  p.v->lexer_is_iterator = 1;
  // Runs up to the first point where a token is needed, so that saved_index is set before lexer_i
  // resumes.
  parse_main(p.v, ZT_VALUE_NIL, ZT_VALUE_NIL, false);
  zt_block_call(lexer, p.v->lexer_method, 0, nullptr, lexer_i, p.wrapper);
  // The lexer's method returned while the parser was still waiting for tokens.
  if (p.v->finish_status == 0)
    zt_raise(zt_eArgError, "%s() is finished before EndOfToken", zt_id2name(p.v->lexer_method));
  zt_value r = p.v->result_value;
  (void)keep;
  return r;
}

}  // namespace

extern "C" ZT_API void Init_lalrdrive(void) {
  zt_value mLalrix, cParser;
  zt_ident id_lalrix = zt_intern("Lalrix");
  // If the script side has already defined Lalrix, the methods are added to its existing Parser
  // class.
  if (zt_const_defined(zt_cObject, id_lalrix)) {
    mLalrix = zt_const_get(zt_cObject, id_lalrix);
    cParser = zt_const_get_at(mLalrix, zt_intern("Parser"));
  } else {
    mLalrix = zt_define_module("Lalrix");
    cParser = zt_define_class_under(mLalrix, "Parser", zt_cObject);
  }
  zt_define_private_method(cParser, "_lalrix_do_parse_c", ZT_METHOD_FUNC(lalrix_do_parse_c), 2);
  zt_define_private_method(cParser, "_lalrix_yyparse_c", ZT_METHOD_FUNC(lalrix_yyparse_c), 4);
  zt_define_const(cParser, "Lalrix_Runtime_Core_Version_C", zt_str_new_cstr("1.4.5"));
  zt_define_const(cParser, "Lalrix_Runtime_Core_Id_C",
                  zt_str_new_cstr("$Id: lalrdrive.cpp 1.4.5 zolt $"));
  cParams = zt_define_class_under(mLalrix, "LalrdriveParams", zt_cObject);
  // The class is held in a C++ global, so it is registered with the collector explicitly.
  zt_gc_register_mark_object(cParams);

  ids.yydebug = zt_intern("@yydebug");
  ids.next_token = zt_intern("next_token");
  ids.on_error = zt_intern("on_error");
  ids.reduce_none = zt_intern("_reduce_none");
  ids.errstatus = zt_intern("@lalrix_error_status");
  ids.shift = zt_intern("lalrix_shift");
  ids.reduce = zt_intern("lalrix_reduce");
  ids.accept = zt_intern("lalrix_accept");
  ids.read_token = zt_intern("lalrix_read_token");
  ids.next_state = zt_intern("lalrix_next_state");
  ids.e_pop = zt_intern("lalrix_e_pop");
  ids.vstack = zt_intern("@vstack");
  ids.tstack = zt_intern("@tstack");
  ids.jump_tag = ZT_ID_TO_SYM(zt_intern("lalrix_jump"));
}
