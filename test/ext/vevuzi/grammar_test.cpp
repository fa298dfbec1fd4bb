// The grammar, its driver and the parser events, fed token streams in place of the scanner.
// Bison's own parser over the same grammar (each rule logging its number) is the oracle for
// the reductions, the syntax-error messages and the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <time.h>
#include <string>
#include <vector>

#include "vevuzi_internal.h"
#include "vevuzi_tables.h"
#include "zolt/thread.h"

using namespace vevuzi;

extern "C" {
// Runs the same token stream through the driver and through a Bison parser and compares rule
// numbers, result codes and error messages. Streams come from short text specs via make_stream, or
// from the real scanner via the recording callbacks. The driver pulls tokens through the
// token_source hook, while the reference parser reads them through globals such as ref_stream and
// ref_replay. Both sides write into an Outcome. The hooks and globals point at locals of the
// running test, so they must be set before a parse, and parses cannot overlap.
int ref_parse(void);
extern int ref_debug;
int ref_lex(void);
void ref_error(const char *msg);
void ref_log(int rule);
void Init_vevuzi(void);
parser_record *vevuzi_record(zt_value self);
zt_value vevuzi_parse_tokens(zt_value self, token_source_fn fn, void *ctx);
}

namespace {

// text is what the scanner event receives. wrap marks tokens whose value is an identifier node
// built from id; for the others the value is just what the event returns.
struct Tok {
  int num;
  std::string text;
  zt_ident id;
  bool wrap;
};

// i is the read position and is not rewound, so a stream serves one parse.
struct Stream {
  std::vector<Tok> toks;
  size_t i = 0;
};

// Names are compared exactly as the table spells them, quotes included: '(' in single quotes and
// "(" in double quotes are different symbols. Gives -1 when no terminal has the name.
int symbol_of(const std::string &name) {
  for (int s = 0; s < VV_YYNTOKENS; s++)
    if (name == vv_yytname[s]) return s;
  return -1;
}

// Inverts vv_yytranslate by searching for the first token number that maps to the symbol. Symbol 0
// is the end of input and is answered directly; numbers above 352 are not searched.
int token_of_symbol(int s) {
  if (s == 0) return 0;
  for (int t = 1; t <= 352; t++)
    if (vv_yytranslate[t] == s) return t;
  return -1;
}

// "tIDENTIFIER=foo", "keyword_def", "'('", "\"::\"", "(", "::", NL, SP, (arg, {arg, ::beg
Tok make_token(const std::string &spec) {
  std::string name = spec, text;
  // The search starts at index 1 so that a spec of "=" is not split at its own character. With
  // "tOP_ASGN=+=" the first '=' is at index 8, which gives the name tOP_ASGN and the text "+=".
  size_t eq = spec.find('=', 1);
  // The letter test leaves operators whole: "==" has an '=' at index 1 but is a name, not a name
  // with text.
  if (eq != std::string::npos && isalpha((unsigned char)spec[0])) {
    name = spec.substr(0, eq);
    text = spec.substr(eq + 1);
  }
  // The shorthands come before the quoting rule at the end of the chain, which would otherwise
  // turn (arg into a name the table lacks. That rule puts one character in single quotes, so +
  // becomes '+', and longer operators in double quotes, so == becomes "==".
  if (name == "NL") name = "'\\n'";
  else if (name == "SP") name = "' '";
  else if (name == "(arg") name = "\"( arg\"";
  else if (name == "{arg") name = "\"{ arg\"";
  else if (name == "::beg") name = "\":: at EXPR_BEG\"";
  else if (name == "EOF") name = "\"end-of-input\"";
  else if (name[0] != '"' && name[0] != '\'' && !isalpha((unsigned char)name[0]))
    name = name.size() == 1 ? "'" + name + "'" : "\"" + name + "\"";
  int s = symbol_of(name);
  // The failure is recorded without leaving the function, so the rest of the stream is still
  // built.
  if (s < 0) ADD_FAILURE() << "no token " << name;
  Tok t{token_of_symbol(s), text, 0, false};
  // A spec without text gets the token's spelling: the keyword, or the quoted name without its
  // quotes. The newline is handled on its own because its name holds a backslash and an n. A plain
  // named token without text stays empty and later sends no scanner event.
  if (text.empty()) {
    if (const char *kw = keyword_id_to_str(t.num)) t.text = kw;
    else if (name == "'\\n'") t.text = "\n";
    else if (name[0] == '"' || name[0] == '\'') t.text = name.substr(1, name.size() - 2);
  }
  switch (t.num) {
    case tIDENTIFIER: case tCONSTANT: case tFID: case tIVAR: case tGVAR: case tCVAR:
      t.wrap = true;
      t.id = zt_intern2(t.text.data(), (long)t.text.size());
      break;
    case tLABEL:
      t.wrap = true;
      // The identifier leaves out the trailing colon while the text keeps it: "k:" gives the
      // identifier k and the event text "k:".
      t.id = zt_intern2(t.text.data(), (long)t.text.size() - 1);
      break;
    case keyword_self: case keyword_nil: case keyword_true: case keyword_false:
    case keyword__FILE__: case keyword__LINE__: case keyword__ENCODING__:
      t.wrap = true;
      // Keyword variables have no name to intern; their identifier is the token number itself,
      // which lets the actions tell nil from self.
      t.id = (zt_ident)t.num;
      break;
  }
  return t;
}

Stream make_stream(const std::string &src) {
  Stream s;
  size_t i = 0;
  // Words are split at spaces, so a token's text cannot contain one; the space token itself is
  // written SP. Runs of spaces yield no empty tokens.
  while (i < src.size()) {
    while (i < src.size() && src[i] == ' ') i++;
    size_t j = i;
    while (j < src.size() && src[j] != ' ') j++;
    if (j > i) s.toks.push_back(make_token(src.substr(i, j - i)));
    i = j;
  }
  return s;
}

// Null outside a recorded parse. It points at the rules of the current Outcome, so it has to be
// reset before that object goes away.
std::vector<int> *reductions;
void record_reduction(int rule) {
  if (reductions) reductions->push_back(rule);
}

// Each event returns its own name followed by its arguments, so the parse result becomes a nested
// array that mirrors the reductions. Scanner events carry an @ prefix to keep them apart from
// parser events. Errors are joined with the byte \x01, the separator ref_error also uses. The
// class is built on the first call and reused afterwards.
zt_value recorder_class() {
  static zt_value cls = 0;
  if (cls) return cls;
  zt_eval_string(R"(
    class GrammarRecorder < Vevuzi
      attr_reader :errors, :warnings
      PARSER_EVENT_TABLE.each_key { |ev| define_method("on_#{ev}") { |*a| [ev, *a] } }
      SCANNER_EVENT_TABLE.each_key { |ev| define_method("on_#{ev}") { |t| [:"@#{ev}", t] } }
      def on_parse_error(msg)
        (@errors ||= []) << msg
        [:parse_error, msg]
      end
      def compile_error(msg)
        (@errors ||= []) << "compile_error: #{msg}"
      end
      def warn(*a)
        (@warnings ||= []) << a
      end
      def warning(*a)
        (@warnings ||= []) << a
      end
      def joined_errors
        (@errors || []).join("\x01")
      end
    end
  )");
  cls = zt_path2class("GrammarRecorder");
  return cls;
}

// A reference run fills errors, rules and result but not tree or warnings. The initial -1 is not a
// code a Bison parser returns, so a parse that never ran does not look like a success.
struct Outcome {
  std::string tree;
  std::string errors;
  std::string warnings;
  std::vector<int> rules;
  int result = -1;
};

std::string inspect(zt_value v) {
  zt_value s = zt_inspect(v);
  return std::string(zt_string_ptr(s), (size_t)zt_string_length(s));
}

// Reports the token's text through its scanner event and stores the result as the value.
int scan_feed(void *ctx, zt_value *lval, parser_record *p) {
  auto *s = static_cast<Stream *>(ctx);
  // Returning 0 means end of input, and further calls keep returning it.
  if (s->i >= s->toks.size()) return 0;
  const Tok &t = s->toks[s->i++];
  // The node has to exist before the event result is stored, because the result goes into its
  // operand 2. For "tIDENTIFIER=foo" the value is a node holding both the identifier and [:@ident,
  // "foo"]; for "tINTEGER=1" it is plainly [:@int, "1"].
  if (t.wrap) *lval = yylval_id(t.id);
  if (!t.text.empty()) {
    zt_value text = zt_enc_str_new(t.text.data(), (long)t.text.size(), p->encoding);
    zt_value r = zt_funcall(p->vevuzi_object, token2eventid(t.num), 1, text);
    if (node_p(*lval)) node_set_operand(*lval, 2, r);
    else *lval = r;
  }
  return t.num;
}

// Calls vevuzi_yyparse directly rather than vevuzi_parse_tokens because the tests need the integer
// result. The set-up and clean-up around the parse are therefore done here by hand.
Outcome run_vevuzi(const std::string &src, bool debug = false) {
  Stream s = make_stream(src);
  Outcome out;
  zt_value args[] = {zt_str_new_cstr("")};
  // The volatile local keeps the parser object visible to the garbage collector while the code
  // below works through the bare record pointer.
  volatile zt_value obj = zt_class_new_instance(1, args, recorder_class());
  parser_record *p = vevuzi_record(obj);
  p->token_source = scan_feed;
  p->token_source_ctx = &s;
  // The record counts as being parsed while this field holds a thread, so events called during the
  // parse see the current thread as its owner.
  p->parsing_thread = zt_thread_current();
  p->yydebug = debug;
  reductions = &out.rules;
  reduce_hook = record_reduction;
  out.result = vevuzi_yyparse(p);
  // The hook and the rule list are global; left in place they would let a later parse write into
  // an Outcome that no longer exists.
  reduce_hook = nullptr;
  reductions = nullptr;
  // The source's context is the local stream s, so the hook must not outlive this call.
  p->token_source = nullptr;
  p->parsing_thread = ZT_VALUE_NIL;
  out.tree = inspect(p->parse_result);
  zt_value errs = zt_funcall(obj, zt_intern("joined_errors"), 0);
  out.errors.assign(zt_string_ptr(errs), (size_t)zt_string_length(errs));
  out.warnings = inspect(zt_funcall(obj, zt_intern("warnings"), 0));
  return out;
}

// ---- the reference parser ----
Stream *ref_stream;
// Bison's callbacks here take no context argument, so the current stream and the Outcome to fill
// are passed in globals.
Outcome *ref_run;

}  // namespace

// Replays a recorded token stream (the benchmark).
struct Replay {
  const std::vector<int> *toks;
  size_t i = 0;
};
// Set together with ref_parse_replay; while that flag is true, ref_lex reads token numbers from
// here and leaves ref_stream alone.
Replay *ref_replay;
bool ref_parse_replay = false;
int ref_lex_replay() {
  return ref_replay->i < ref_replay->toks->size() ? (*ref_replay->toks)[ref_replay->i++] : 0;
}

// Hands over bare token numbers without values. Both sources return 0 once they are used up, which
// Bison takes as the end of input.
extern "C" int ref_lex(void) {
  if (ref_parse_replay) return ref_lex_replay();
  if (ref_stream->i >= ref_stream->toks.size()) return 0;
  return ref_stream->toks[ref_stream->i++].num;
}
extern "C" void ref_error(const char *msg) {
  // The separator goes between messages, not after the last, to give the same form as
  // joined_errors in the recorder class.
  ref_run->errors += ref_run->errors.empty() ? "" : "\x01";
  ref_run->errors += msg;
}
// Lets the benchmark run the reference parser without storing rule numbers; ref_log is still
// called for each rule.
bool ref_log_off = false;
extern "C" void ref_log(int rule) {
  if (!ref_log_off) ref_run->rules.push_back(rule);
}

namespace {

// ref_stream and ref_run point at locals here and are valid only until ref_parse returns.
Outcome run_reference(const std::string &src) {
  Stream s = make_stream(src);
  Outcome out;
  ref_stream = &s;
  ref_run = &out;
  out.result = ref_parse();
  return out;
}

std::string joined_errors(const Outcome &r) { return r.errors; }

// The messages the driver itself reports (the grammar's own checks are not the reference's).
std::string driver_errors(const Outcome &r) {
  // The added \x01 gives the last message a terminator too, so the loop needs no special case for
  // it. From "syntax error, unexpected ==\x01duplicated argument name" only the first part is
  // kept. An empty string yields one empty message, which the filter drops.
  std::string out, e = r.errors + "\x01";
  for (size_t b = 0, i; (i = e.find('\x01', b)) != std::string::npos; b = i + 1) {
    std::string m = e.substr(b, i - b);
    // rfind with position 0 tests for a prefix, so "syntax error" matches whatever list of
    // expected tokens follows it.
    if (m.rfind("syntax error", 0) == 0 || m == "memory exhausted")
      out += (out.empty() ? "" : "\x01") + m;
  }
  return out;
}

class Grammar : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool loaded = false;
    if (!loaded) {
      Init_vevuzi();
      loaded = true;
    }
  }
};

// The messages are filtered on the driver's side only, because its grammar actions report problems
// that the reference does not look for. Trees are not compared, since the reference builds none.
void expect_same_as_reference(const std::string &src) {
  Outcome mine = run_vevuzi(src);
  Outcome ref = run_reference(src);
  EXPECT_EQ(ref.rules, mine.rules) << src;
  EXPECT_EQ(ref.result, mine.result) << src;
  EXPECT_EQ(ref.errors, driver_errors(mine)) << src;
}

// Each row pins the exact nesting of the events. 1 + 2 * 3 has to put the product inside the sum,
// and 1 - 2 - 3 has to group to the left. The rows with alias_error and class_name_error still
// expect result 0: such problems are reported as events and do not stop the parse.
TEST_F(Grammar, EventTrees) {
  struct Case {
    const char *tokens;
    const char *tree;
  } cases[] = {
      {"", "[:program, [:stmts_add, [:stmts_new], [:void_stmt]]]"},
      {"tINTEGER=1 + tINTEGER=2 * tINTEGER=3",
       "[:program, [:stmts_add, [:stmts_new], [:binary, [:@int, \"1\"], :+, [:binary, [:@int, "
       "\"2\"], :*, [:@int, \"3\"]]]]]"},
      {"tINTEGER=1 - tINTEGER=2 - tINTEGER=3",
       "[:program, [:stmts_add, [:stmts_new], [:binary, [:binary, [:@int, \"1\"], :-, [:@int, "
       "\"2\"]], :-, [:@int, \"3\"]]]]"},
      // -2 ** 2 and -2
      {"tUMINUS_NUM=- tINTEGER=2 \"**\" tINTEGER=2",
       "[:program, [:stmts_add, [:stmts_new], [:unary, :-@, [:binary, [:@int, \"2\"], :**, [:@int, "
       "\"2\"]]]]]"},
      {"tUMINUS_NUM=- tINTEGER=2",
       "[:program, [:stmts_add, [:stmts_new], [:unary, :-@, [:@int, \"2\"]]]]"},
      // foo(a): the argument list ends in args_add_block with false
      {"tIDENTIFIER=foo '(' tIDENTIFIER=a ')'",
       "[:program, [:stmts_add, [:stmts_new], [:method_add_arg, [:fcall, [:@ident, \"foo\"]], "
       "[:arg_paren, [:args_add_block, [:args_add, [:args_new], [:vcall, [:@ident, \"a\"]]], "
       "false]]]]]"},
      // a brace block after command arguments attaches to the command
      {"tIDENTIFIER=foo tIDENTIFIER=a {arg '}'",
       "[:program, [:stmts_add, [:stmts_new], [:method_add_block, [:command, [:@ident, \"foo\"], "
       "[:args_add_block, [:args_add, [:args_new], [:vcall, [:@ident, \"a\"]]], false]], "
       "[:brace_block, nil, [:stmts_add, [:stmts_new], [:void_stmt]]]]]]"},
      // a trailing comma in block parameters: the Integer 0 as rest, then excessed_comma
      {"tIDENTIFIER=foo '{' '|' tIDENTIFIER=a , '|' '}'",
       "[:program, [:stmts_add, [:stmts_new], [:method_add_block, [:method_add_arg, [:fcall, "
       "[:@ident, \"foo\"]], [:args_new]], [:brace_block, [:block_var, [:params, [[:@ident, "
       "\"a\"]], nil, 0, nil, nil, nil, nil], false], [:stmts_add, [:stmts_new], [:void_stmt]]]]]]"},
      // alias $a $1 and alias $a $b
      {"keyword_alias tGVAR=$a tNTH_REF=$1",
       "[:program, [:stmts_add, [:stmts_new], [:alias_error, [:var_alias, [:@gvar, \"$a\"], "
       "[:@backref, \"$1\"]]]]]"},
      {"keyword_alias tGVAR=$a tGVAR=$b",
       "[:program, [:stmts_add, [:stmts_new], [:var_alias, [:@gvar, \"$a\"], [:@gvar, \"$b\"]]]]"},
      // class foo; end
      {"keyword_class tIDENTIFIER=foo ; keyword_end",
       "[:program, [:stmts_add, [:stmts_new], [:class, [:const_ref, [:class_name_error, [:@ident, "
       "\"foo\"]]], nil, [:bodystmt, [:stmts_add, [:stmts_new], [:void_stmt]], nil, nil, nil]]]]"},
      // not() and ( arg )
      {"keyword_not '(' ')'", "[:program, [:stmts_add, [:stmts_new], [:unary, :not, nil]]]"},
      {"(arg ')'", "[:program, [:stmts_add, [:stmts_new], [:paren, false]]]"},
      // nil = 1 and self = 1: assign_error on the keyword variable
      {"keyword_nil = tINTEGER=1",
       "[:program, [:stmts_add, [:stmts_new], [:assign, [:var_field, [:@kw, \"nil\"]], [:@int, "
       "\"1\"]]]]"},
      // x = 1; x: the assignment declares x, so the second x is a variable reference
      {"tIDENTIFIER=x = tINTEGER=1 ; tIDENTIFIER=x",
       "[:program, [:stmts_add, [:stmts_add, [:stmts_new], [:assign, [:var_field, [:@ident, "
       "\"x\"]], [:@int, \"1\"]]], [:var_ref, [:@ident, \"x\"]]]]"},
      // a::b() sends call with :"::" (the parallel of a::b)
      {"tIDENTIFIER=a \"::\" tIDENTIFIER=b '(' ')'",
       "[:program, [:stmts_add, [:stmts_new], [:method_add_arg, [:call, [:vcall, [:@ident, "
       "\"a\"]], :\"::\", [:@ident, \"b\"]], [:arg_paren, nil]]]]"},
      // |(a, *b, c)|: the post-splat list is reported
      {"tIDENTIFIER=f '{' '|' \"(\" tIDENTIFIER=a , \"*\" tIDENTIFIER=b , tIDENTIFIER=c ')' '|' "
       "'}'",
       "[:program, [:stmts_add, [:stmts_new], [:method_add_block, [:method_add_arg, [:fcall, "
       "[:@ident, \"f\"]], [:args_new]], [:brace_block, [:block_var, [:params, [[:mlhs_paren, "
       "[:mlhs_add, [:mlhs_add_star, [:mlhs_add, [:mlhs_new], [:mlhs_paren, [:@ident, \"a\"]]], "
       "[:@ident, \"b\"]], [:mlhs_add, [:mlhs_new], [:mlhs_paren, [:@ident, \"c\"]]]]]], nil, nil, "
       "nil, nil, nil, nil], false], [:stmts_add, [:stmts_new], [:void_stmt]]]]]]"},
  };
  for (const Case &c : cases) {
    Outcome r = run_vevuzi(c.tokens);
    EXPECT_EQ(c.tree, r.tree) << c.tokens;
    EXPECT_EQ(0, r.result) << c.tokens;
  }
  // nil = 1 also sends assign_error before the assignment
  Outcome r = run_vevuzi("keyword_self = tINTEGER=1");
  EXPECT_NE(std::string::npos, r.tree.find("[:assign, [:var_field, [:@kw, \"self\"]]")) << r.tree;
}

// The value returned by on_assign_error does not appear in the tree, as the row for nil = 1 in
// EventTrees shows, so the call has to be recorded on the side.
TEST_F(Grammar, KeywordVariableAssignmentSendsAssignError) {
  zt_eval_string(R"(
    class AssignErrorRecorder < GrammarRecorder
      attr_reader :seen
      def on_assign_error(v)
        (@seen ||= []) << v
        super
      end
    end
  )");
  for (const char *kw : {"keyword_nil", "keyword_self", "keyword_true", "keyword__FILE__"}) {
    Stream s = make_stream(std::string(kw) + " = tINTEGER=1");
    zt_value args[] = {zt_str_new_cstr("")};
    volatile zt_value obj =
        zt_class_new_instance(1, args, zt_path2class("AssignErrorRecorder"));
    // Here the events' side effects matter and not the result code, so the parse goes through the
    // ordinary entry point.
    vevuzi_parse_tokens(obj, scan_feed, &s);
    // The spelling is looked up from the token number, so keyword_nil expects [[:@kw, "nil"]]: a
    // list with the one value that was seen.
    EXPECT_EQ(std::string("[[:@kw, \"") + keyword_id_to_str(make_token(kw).num) + "\"]]",
              inspect(zt_funcall(obj, zt_intern("seen"), 0)))
        << kw;
  }
}

// The result separates the kinds of error. It is 1 when the parser cannot recover, as at a
// premature end of input. It is 0 when recovery succeeds, as in 1 == 2 == 3, or when an action
// reports the problem while the syntax itself is accepted. The name _ may be repeated among
// parameters, so that row expects no error.
TEST_F(Grammar, SyntaxErrors) {
  struct Case {
    const char *tokens;
    const char *errors;
    int result;
  } cases[] = {
      {"keyword_def tIDENTIFIER=foo NL", "syntax error, unexpected end-of-input", 1},
      {"keyword_alias tGVAR=$a",
       "syntax error, unexpected end-of-input, expecting tGVAR or tNTH_REF or tBACK_REF", 1},
      {"keyword_begin keyword_end keyword_end",
       "syntax error, unexpected keyword_end, expecting end-of-input", 1},
      {"keyword_class tCONSTANT=X NL tINTEGER=1 NL",
       "syntax error, unexpected end-of-input, expecting keyword_end", 1},
      {"tINTEGER=1 == tINTEGER=2 == tINTEGER=3", "syntax error, unexpected ==", 0},
      // BEGIN only at the top level; class and module bodies inside a method
      {"keyword_def tIDENTIFIER=f ; keyword_BEGIN '{' '}' ; keyword_end",
       "BEGIN is permitted only at toplevel", 0},
      {"keyword_def tIDENTIFIER=f ; keyword_class tCONSTANT=A ; keyword_end ; keyword_end",
       "class definition in method body", 0},
      {"keyword_def tIDENTIFIER=f ; keyword_module tCONSTANT=A ; keyword_end ; keyword_end",
       "module definition in method body", 0},
      {"keyword_def tIDENTIFIER=f '(' tIDENTIFIER=a , tIDENTIFIER=a ')' keyword_end",
       "duplicated argument name", 0},
      {"keyword_def tIDENTIFIER=f '(' tIDENTIFIER=_ , tIDENTIFIER=_ ')' keyword_end", "", 0},
      {"keyword_def tIDENTIFIER=m ; \"(\" tCONSTANT=A \"::\" tCONSTANT=B , tIDENTIFIER=c ')' = "
       "tINTEGER=1 ; keyword_end",
       "dynamic constant assignment", 0},
  };
  for (const Case &c : cases) {
    Outcome r = run_vevuzi(c.tokens);
    EXPECT_EQ(c.errors, joined_errors(r)) << c.tokens;
    EXPECT_EQ(c.result, r.result) << c.tokens;
    expect_same_as_reference(c.tokens);
  }
}

// After a recovered error inside a method definition, the method's saved state is undone:
// a later top-level class is not "in a method body".
TEST_F(Grammar, RecoveryRestoresSavedState) {
  Outcome r = run_vevuzi(
      "keyword_def tIDENTIFIER=f '(' ; keyword_end NL keyword_class tCONSTANT=A ; keyword_end");
  EXPECT_EQ(std::string::npos, r.errors.find("class definition in method body")) << r.errors;
  // Without this check the test would also pass on a stream that caused no error and so never went
  // through recovery.
  EXPECT_NE(std::string::npos, r.errors.find("syntax error")) << r.errors;
}

TEST_F(Grammar, ScopesAndWarnings) {
  // $VERBOSE is global to the process and is set to false at the end of the test. The checks in
  // between use EXPECT, which does not return early, so a failing one does not skip that.
  zt_gv_set("$VERBOSE", ZT_VALUE_TRUE);
  struct Case {
    const char *tokens;
    const char *warnings;
  } cases[] = {
      {"keyword_def tIDENTIFIER=f ; tIDENTIFIER=x = tINTEGER=1 ; keyword_end",
       "[[\"assigned but unused variable - %s\", \"x\"]]"},
      {"keyword_def tIDENTIFIER=f ; tIDENTIFIER=_x = tINTEGER=1 ; tIDENTIFIER=_ = tINTEGER=2 ; "
       "keyword_end",
       "nil"},
      {"keyword_def tIDENTIFIER=f ; tIDENTIFIER=x = tINTEGER=1 ; tIDENTIFIER=p tIDENTIFIER=x ; "
       "keyword_end",
       "nil"},
      {"tIDENTIFIER=x = tINTEGER=1 ; tIDENTIFIER=proc '{' '|' tIDENTIFIER=x '|' tIDENTIFIER=x '}'",
       "[[\"shadowing outer local variable - %s\", \"x\"], [\"assigned but unused variable - %s\", "
       "\"x\"]]"},
  };
  // The recorder creates its warning list on first use, so "nil" means no warning was sent. In the
  // last row the x inside the block refers to the parameter. The outer x is therefore shadowed and
  // still unused, which gives two warnings in that order.
  for (const Case &c : cases) {
    Outcome r = run_vevuzi(c.tokens);
    EXPECT_EQ(c.warnings, r.warnings) << c.tokens;
  }
  // proc { |x, x| } and a block-local @y
  Outcome r = run_vevuzi("tIDENTIFIER=proc '{' '|' tIDENTIFIER=x , tIDENTIFIER=x '|' '}'");
  // Two block parameters of the same name are an error, as they are for a method, and not a
  // shadowing warning.
  EXPECT_EQ("duplicated argument name", joined_errors(r));
  // a block-local @y is a bad parameter name (param_error), kept as false
  r = run_vevuzi("tIDENTIFIER=proc '{' '|' ; tIVAR=@y '|' '}'");
  EXPECT_NE(std::string::npos, r.tree.find("[:block_var, [:params, nil, nil, nil, nil, nil, nil, "
                                           "nil], [false]]")) << r.tree;
  r = run_vevuzi("tIDENTIFIER=proc '{' '|' ; tIDENTIFIER=y '|' tIDENTIFIER=y '}'");
  EXPECT_NE(std::string::npos, r.tree.find("[:var_ref, [:@ident, \"y\"]]")) << r.tree;
  // a local of the method is a variable inside its blocks, but not inside a nested def
  r = run_vevuzi("tIDENTIFIER=x = tINTEGER=1 ; tIDENTIFIER=proc '{' tIDENTIFIER=x '}'");
  EXPECT_NE(std::string::npos, r.tree.find("[:var_ref, [:@ident, \"x\"]]")) << r.tree;
  // A def starts a scope that does not look outwards: x is assigned at the top level, yet inside f
  // it is taken for a method call.
  r = run_vevuzi("tIDENTIFIER=x = tINTEGER=1 ; keyword_def tIDENTIFIER=f ; tIDENTIFIER=x ; keyword_end");
  EXPECT_NE(std::string::npos, r.tree.find("[:vcall, [:@ident, \"x\"]]")) << r.tree;
  // more than eight variables in one scope
  std::string many;
  // Twenty names are assigned first and then each is used as an argument of p, so the scope has to
  // grow and still find the early entries.
  for (int i = 0; i < 20; i++) many += "tIDENTIFIER=v" + std::to_string(i) + " = tINTEGER=1 ; ";
  for (int i = 0; i < 20; i++) many += "tIDENTIFIER=p tIDENTIFIER=v" + std::to_string(i) + " ; ";
  r = run_vevuzi(many);
  // The shared prefix v covers v0 to v19: one forgotten name would show up as a vcall and fail the
  // check.
  EXPECT_EQ(std::string::npos, r.tree.find("vcall, [:@ident, \"v")) << r.tree;
  zt_gv_set("$VERBOSE", ZT_VALUE_FALSE);
}

TEST_F(Grammar, AnonymousKeywordRestIsAnInteger) {
  // 359 is 2 * 179 + 1, so an identifier of that value read as a tagged Integer shows as 179. It
  // stands in the sixth place after :params, the place for the keyword rest argument.
  Outcome r = run_vevuzi("keyword_def tIDENTIFIER=f '(' \"**\" ')' keyword_end");
  // the internal identifier 8n+359 with n = 0 reaches params as the Integer 179
  EXPECT_NE(std::string::npos, r.tree.find("[:params, nil, nil, nil, nil, nil, 179, nil]")) << r.tree;
}

// Each "[" opens an array that is never closed, so the stack only grows. 12000 of them go past
// Bison's default limit of 10000 entries, and the parse ends with result 2 instead of the 1 of an
// ordinary syntax error.
TEST_F(Grammar, MemoryExhausted) {
  std::string deep;
  for (int i = 0; i < 12000; i++) deep += "\"[\" ";
  Outcome r = run_vevuzi(deep);
  EXPECT_EQ(2, r.result);
  EXPECT_NE(std::string::npos, joined_errors(r).find("memory exhausted")) << joined_errors(r);
  Outcome ref = run_reference(deep);
  EXPECT_EQ(ref.result, r.result);
}

TEST_F(Grammar, AgainstBisonOnRandomStreams) {
  const char *alphabet[] = {
      "tIDENTIFIER=a", "tIDENTIFIER=b", "tCONSTANT=C", "tINTEGER=1", "tIVAR=@i", "tGVAR=$g",
      "tSTRING_BEG=\"", "tSTRING_CONTENT=s", "tSTRING_END=\"", "=", "+", "*", "-", "<", "==",
      "&&", "||", ",", ".", "::", "'('", "')'", "\"(\"", "(arg", "'['", "']'", "\"[\"", "'{'",
      "'}'", "{arg", "'|'", "NL", ";", "keyword_def", "keyword_end", "keyword_if",
      "keyword_then", "keyword_else", "keyword_do", "keyword_do_block", "keyword_class",
      "keyword_begin", "keyword_rescue", "keyword_return", "keyword_nil", "keyword_self",
      "modifier_if", "modifier_rescue", "keyword_while", "keyword_do_cond", "\"*\"", "\"**\"",
      "\"&\"", "tLABEL=k:", "=>", "?", ":", "->", "tLAMBEG", "keyword_yield", "keyword_super",
      "keyword_not", "keyword_defined", "tSYMBEG", "tOP_ASGN=+=", "keyword_case",
      "keyword_when", "tFID=f!", "keyword_alias", "keyword_undef", "keyword_BEGIN"};
  const int n = sizeof alphabet / sizeof alphabet[0];
  // The fixed seed makes a failure repeatable. The generator's raw output is reduced with %, not
  // passed through a library distribution, so the streams do not depend on which standard library
  // is used.
  std::mt19937 rng(20261226);
  for (int round = 0; round < 3000; round++) {
    std::string src;
    // Lengths run from 1 to 30 tokens. Most such streams are not valid programs, which puts the
    // weight on error recovery.
    int len = 1 + (int)(rng() % 30);
    for (int i = 0; i < len; i++) {
      src += alphabet[rng() % n];
      src += ' ';
    }
    expect_same_as_reference(src);
    // Stops at the first stream that differs, so the output shows one case and not thousands.
    if (HasFailure()) break;
  }
}

TEST_F(Grammar, AgainstBisonOnPrograms) {
  // whole programs, and each with one token dropped
  const char *programs[] = {
      "keyword_class tCONSTANT=A '<' tCONSTANT=B NL keyword_def tIDENTIFIER=m '(' tIDENTIFIER=a "
      ", tIDENTIFIER=b = tINTEGER=1 , \"*\" tIDENTIFIER=r , \"&\" tIDENTIFIER=blk ')' NL "
      "tIDENTIFIER=a . tIDENTIFIER=each keyword_do '|' tIDENTIFIER=x '|' tIDENTIFIER=p "
      "tIDENTIFIER=x keyword_end NL keyword_end NL keyword_end",
      "keyword_if tIDENTIFIER=a keyword_then tINTEGER=1 keyword_elsif tIDENTIFIER=b NL tINTEGER=2 "
      "keyword_else tINTEGER=3 keyword_end",
      "keyword_case tIDENTIFIER=x NL keyword_when tINTEGER=1 , tINTEGER=2 keyword_then "
      "tIDENTIFIER=a NL keyword_else tIDENTIFIER=b NL keyword_end",
      "keyword_begin NL tIDENTIFIER=a NL keyword_rescue tCONSTANT=E => tIDENTIFIER=e NL "
      "tIDENTIFIER=b NL keyword_ensure NL tIDENTIFIER=c NL keyword_end",
      "tIDENTIFIER=h = \"{\" tLABEL=a: tINTEGER=1 , tSYMBEG tIDENTIFIER=b => tINTEGER=2 '}' NL "
      "tIDENTIFIER=l = -> '(' tIDENTIFIER=x ')' tLAMBEG tIDENTIFIER=x * tINTEGER=2 '}'",
      "tSTRING_BEG=\" tSTRING_CONTENT=a tSTRING_DBEG tIDENTIFIER=b tSTRING_DEND tSTRING_END=\" NL "
      "tWORDS_BEG SP tSTRING_END",
      "tIDENTIFIER=a , tIDENTIFIER=b = tINTEGER=1 , tINTEGER=2 NL \"(\" tIDENTIFIER=c , \"*\" "
      "tIDENTIFIER=d ')' = tIDENTIFIER=e",
      "keyword_while tIDENTIFIER=a keyword_do_cond tIDENTIFIER=b tOP_ASGN=+= tINTEGER=1 "
      "keyword_end",
  };
  for (const char *prog : programs) {
    expect_same_as_reference(prog);
    Stream full = make_stream(prog);
    std::vector<std::string> words;
    std::string w;
    // The loop also handles the terminating NUL, so the last word is stored before the loop ends.
    for (const char *c = prog;; c++) {
      if (*c == ' ' || !*c) {
        if (!w.empty()) words.push_back(w);
        w.clear();
        if (!*c) break;
      } else {
        w += *c;
      }
    }
    // A program of n words gives n variants, each missing a different word. Most are broken in one
    // place, so recovery starts from many parser states.
    for (size_t drop = 0; drop < words.size(); drop++) {
      std::string src;
      for (size_t i = 0; i < words.size(); i++)
        if (i != drop) src += words[i] + " ";
      expect_same_as_reference(src);
    }
    // Agreeing with the reference is not enough, as both could reject a program; the complete ones
    // must also parse without any message.
    Outcome r = run_vevuzi(prog);
    EXPECT_EQ(0, r.result) << prog;
    EXPECT_EQ("", joined_errors(r)) << prog;
  }
}

TEST_F(Grammar, Trace) {
  testing::internal::CaptureStderr();
  Outcome r = run_vevuzi("tIDENTIFIER=a", true);
  std::string trace = testing::internal::GetCapturedStderr();
  // Finding the text at position 0 means that the trace begins with it, not merely that it occurs.
  EXPECT_EQ(0, trace.find("Starting parse\nEntering state 0\n")) << trace;
  EXPECT_NE(std::string::npos, trace.find("Reducing stack by rule 1 (line ")) << trace;
  EXPECT_NE(std::string::npos, trace.find("Reading a token: Next token is token tIDENTIFIER ()\n"));
  EXPECT_NE(std::string::npos, trace.find("Shifting token tIDENTIFIER ()\n"));
  EXPECT_NE(std::string::npos, trace.find("-> $$ = nterm @1 ()\n"));
  EXPECT_NE(std::string::npos, trace.find("Reading a token: Now at end of input.\n"));
  // The driver accepts at the end of input without a shift line, one of the differences that
  // normalise_trace evens out.
  EXPECT_EQ(std::string::npos, trace.find("Shifting token \"end-of-input\""));
  EXPECT_NE(std::string::npos, trace.find("Stack now 0 2"));
}

// The trace is bison's own after normalising the known differences of its newer skeleton:
// "Reading a token" on a line of its own, the stack printed at every state, the end token
// shifted into the final state and discarded at the end, "$@N" and "invalid token", and the
// grammar file's line numbers.
std::string normalise_trace(const std::string &t, bool bison) {
  std::string out;
  std::vector<std::string> lines;
  size_t b = 0;
  // Lines count only when they end in a newline; a trailing piece without one would be dropped.
  for (size_t i; (i = t.find('\n', b)) != std::string::npos; b = i + 1) lines.push_back(t.substr(b, i - b));
  for (size_t k = 0; k < lines.size(); k++) {
    std::string l = lines[k];
    // Stack lines are dropped on both sides, because the two skeletons print them at different
    // moments.
    if (l.rfind("Stack now", 0) == 0) continue;
    if (bison) {
      if (l == "Shifting token \"end-of-input\" ()" || l == "Cleanup: popping token \"end-of-input\" ()" ||
          l == "Cleanup: discarding lookahead token \"end-of-input\" ()")
        continue;
      // Looks at the previous line of the input, not of the output: the shift line before it has
      // already been left out. Without this, the entry into the final state would remain as an
      // extra line.
      if (l == "Entering state 3" && k > 0 && lines[k - 1] == "Shifting token \"end-of-input\" ()") continue;
      if (l == "Reading a token" && k + 1 < lines.size()) {
        // The increment consumes the following line too, so "Reading a token" and "Next token is
        // token tIDENTIFIER ()" become the single line that the driver prints.
        l = "Reading a token: " + lines[++k];
      }
      // Erases one character, the dollar sign, so $@1 becomes @1. Each pass removes one match, so
      // the loop ends when none is left.
      for (size_t pos; (pos = l.find("$@")) != std::string::npos;) l.erase(pos, 1);
      for (size_t pos; (pos = l.find("\"invalid token\"")) != std::string::npos;)
        l.replace(pos, 15, "$undefined");
    }
    size_t ln = l.find(" (line ");
    if (l.rfind("Reducing stack by rule", 0) == 0 && ln != std::string::npos) l = l.substr(0, ln);
    out += l + "\n";
  }
  return out;
}

TEST_F(Grammar, TraceMatchesBison) {
  const char *streams[] = {
      "tIDENTIFIER=a",
      "tIDENTIFIER=foo '(' tIDENTIFIER=a , tINTEGER=1 ')' NL keyword_def tIDENTIFIER=f ; keyword_end",
      "tINTEGER=1 == tINTEGER=2 == tINTEGER=3",
      "keyword_def tIDENTIFIER=foo NL",
      ") ) ; tINTEGER=1",
  };
  for (const char *src : streams) {
    // Google Test allows one stderr capture at a time, so the first trace is collected before the
    // second capture starts.
    testing::internal::CaptureStderr();
    run_vevuzi(src, true);
    std::string mine = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    ref_debug = 1;
    run_reference(src);
    // The switch is global and would make the reference parser print its trace in later tests as
    // well.
    ref_debug = 0;
    std::string ref = testing::internal::GetCapturedStderr();
    EXPECT_EQ(normalise_trace(ref, true), normalise_trace(mine, false)) << src;
  }
}

TEST_F(Grammar, TablesAndTokenEvents) {
  zt_value cls = zt_path2class("Vevuzi");
  zt_value pt = zt_const_get(cls, zt_intern("PARSER_EVENT_TABLE"));
  zt_value st = zt_const_get(cls, zt_intern("SCANNER_EVENT_TABLE"));
  // The exact sizes catch an event that is added or lost in either table without a matching change
  // here.
  EXPECT_EQ(131, zt_hash_size_num(pt));
  EXPECT_EQ(48, zt_hash_size_num(st));
  struct {
    int tok;
    const char *event;
  } cases[] = {{tXSTRING_BEG, "on_backtick"}, {tSTRING_DBEG, "on_embexpr_beg"},
               {tLAMBEG, "on_tlambeg"},       {tUMINUS_NUM, "on_op"},
               {tUMINUS, "on_op"},            {tRPAREN, "on_rparen"},
               {' ', "on_words_sep"},         {'\\', "on_CHAR"},
               {keyword_do_LAMBDA, "on_kw"},  {k__END__, "on___end__"}};
  for (auto &c : cases) EXPECT_STREQ(c.event, zt_id2name(token2eventid(c.tok))) << c.tok;
  // These numbers belong to no scanner event, so the lookup raises instead of returning an
  // identifier. zt_protect catches the exception and leaves a non-zero state.
  for (int t : {256, (int)tLOWEST, (int)tLAST_TOKEN, 400}) {
    int state = 0;
    zt_protect([](zt_value v) { return (zt_value)token2eventid((int)ZT_FIX2LONG(v)); },
               ZT_INT2FIX(t), &state);
    EXPECT_NE(0, state) << t;
    zt_value msg = zt_exc_message(zt_errinfo());
    EXPECT_EQ("[Vevuzi FATAL] unknown token " + std::to_string(t),
              std::string(zt_string_ptr(msg), (size_t)zt_string_length(msg)));
    zt_set_errinfo(ZT_VALUE_NIL);
  }
  EXPECT_EQ(ZT_ID_TO_SYM(zt_intern(".")), ident_sym('.'));
  // && and the word and give different symbols, so an event handler can tell the two spellings
  // apart. The block form of do below maps to the plain word.
  EXPECT_EQ(ZT_ID_TO_SYM(zt_intern("&&")), ident_sym(tANDOP));
  EXPECT_EQ(ZT_ID_TO_SYM(zt_intern("and")), ident_sym(keyword_and));
  EXPECT_EQ(ZT_ID_TO_SYM(zt_intern("do")), ident_sym(keyword_do_block));
  // the expected-token order follows the declaration order: named tokens, operators, characters
  EXPECT_LT(symbol_of("tGVAR"), symbol_of("tNTH_REF"));
  EXPECT_LT(symbol_of("tLAST_TOKEN"), symbol_of("\"..\""));
  EXPECT_LT(symbol_of("\"[]=\""), symbol_of("'\\n'"));
  EXPECT_LT(symbol_of("'\\n'"), symbol_of("'~'"));
}

}  // namespace

namespace {

TEST_F(Grammar, ParseGuard) {
  // on_int calls parse on the object that is already parsing and stores the message of the
  // refusal. The text "9" then makes the handler raise an error that is not rescued, so one class
  // serves both halves of the test.
  zt_eval_string(R"(
    class ReentrantRecorder < GrammarRecorder
      attr_reader :inner
      def on_int(t)
        begin
          parse
        rescue ArgumentError => e
          @inner = e.message
        end
        raise IndexError, "stop" if t == "9"
        super
      end
    end
  )");
  Stream s = make_stream("tINTEGER=1");
  zt_value args[] = {zt_str_new_cstr("")};
  volatile zt_value obj = zt_class_new_instance(1, args, zt_path2class("ReentrantRecorder"));
  vevuzi_parse_tokens(obj, scan_feed, &s);
  EXPECT_EQ("\"Vevuzi#parse is not reentrant\"", inspect(zt_funcall(obj, zt_intern("inner"), 0)));
  // an exception from an event method passes out of parse and clears the guard
  Stream s9 = make_stream("tINTEGER=9");
  int state = 0;
  // zt_protect passes a single value, so the object and the stream are bundled and sent as an
  // address.
  struct Ctx {
    zt_value obj;
    Stream *s;
  } ctx{obj, &s9};
  zt_protect([](zt_value c) {
    auto *x = reinterpret_cast<Ctx *>(c);
    return vevuzi_parse_tokens(x->obj, scan_feed, x->s);
  }, reinterpret_cast<zt_value>(&ctx), &state);
  EXPECT_NE(0, state);
  // inspect puts quotes around the message; four characters from index 1 leave the bare word.
  EXPECT_EQ("stop", inspect(zt_exc_message(zt_errinfo())).substr(1, 4));
  zt_set_errinfo(ZT_VALUE_NIL);
  // A guard left set after an exception would make the object refuse every later parse; the next
  // stream shows that it can be used again.
  EXPECT_EQ(ZT_VALUE_NIL, vevuzi_record(obj)->parsing_thread);
  Stream again = make_stream("tINTEGER=2");
  EXPECT_EQ("[:program, [:stmts_add, [:stmts_new], [:@int, \"2\"]]]",
            inspect(vevuzi_parse_tokens(obj, scan_feed, &again)));
  // another thread parsing on the object
  vevuzi_record(obj)->parsing_thread = zt_str_new_cstr("another thread");
  // The guard field was given a String above. Anything that is neither nil nor the current thread
  // counts as another owner, so no second thread is needed.
  zt_protect([](zt_value o) { return zt_funcall(o, zt_intern("parse"), 0); }, obj, &state);
  EXPECT_NE(0, state);
  EXPECT_EQ("\"Vevuzi#parse is not multithread-safe\"", inspect(zt_exc_message(zt_errinfo())));
  zt_set_errinfo(ZT_VALUE_NIL);
  vevuzi_record(obj)->parsing_thread = ZT_VALUE_NIL;
}

TEST_F(Grammar, LinenoAndColumnDuringParse) {
  zt_eval_string(R"(
    class PositionRecorder < GrammarRecorder
      attr_reader :seen
      def on_int(t)
        (@seen ||= []) << [lineno, column]
        super
      end
    end
  )");
  Stream s = make_stream("tINTEGER=1");
  zt_value args[] = {zt_str_new_cstr("x\n"), ZT_VALUE_NIL, ZT_INT2FIX(10)};
  volatile zt_value obj = zt_class_new_instance(3, args, zt_path2class("PositionRecorder"));
  vevuzi_parse_tokens(obj, scan_feed, &s);
  // the token source reads no line: the position is where parser_prepare left it
  EXPECT_EQ("[[10, 0]]", inspect(zt_funcall(obj, zt_intern("seen"), 0)));
  // Positions exist only while a parse is running; afterwards both methods answer nil.
  EXPECT_EQ(ZT_VALUE_NIL, zt_funcall(obj, zt_intern("lineno"), 0));
  EXPECT_EQ(ZT_VALUE_NIL, zt_funcall(obj, zt_intern("column"), 0));
}

}  // namespace

// ---- benchmark (run by hand: --gtest_also_run_disabled_tests --gtest_filter=*Speed*) ----
namespace {

std::vector<int> *recorded;
// Passes on what the scanner returns after noting it, so the parse proceeds normally and the
// scanner sees the parser state it depends on.
int record_scan(void *, zt_value *, parser_record *p) {
  int t = scan_token(p);
  recorded->push_back(t);
  return t;
}

// Leaves the value slot alone, so the actions run without token values; enough where only the
// reductions are compared.
int replay(void *ctx, zt_value *, parser_record *) {
  auto *r = static_cast<Replay *>(ctx);
  return r->i < r->toks->size() ? (*r->toks)[r->i++] : 0;
}

// Returns its first argument, so some value still travels up through the actions without the cost
// of script code.
zt_value noop(int argc, const zt_value *argv, zt_value) { return argc ? argv[0] : ZT_VALUE_NIL; }

// Scans a source through `fn`; false when the parse stops with a source-encoding error (a
// first-line comment such as "Encoding::Converter: x" names an encoding that does not exist).
token_source_fn recording_fn;
// zt_protect has room for the object alone, so the token source arrives through the global
// recording_fn.
zt_value record_body(zt_value obj) {
  vevuzi_parse_tokens(obj, recording_fn, nullptr);
  return ZT_VALUE_NIL;
}
bool record_tokens(zt_value obj, token_source_fn fn) {
  recording_fn = fn;
  int state = 0;
  zt_protect(record_body, obj, &state);
  if (!state) return true;
  zt_value err = zt_errinfo();
  // Any exception other than an ArgumentError is raised again with its original state, so a real
  // failure is not mistaken for a script to skip.
  if (!ZT_TEST(zt_obj_is_kind_of(err, zt_eArgError))) zt_jump_tag(state);
  zt_set_errinfo(ZT_VALUE_NIL);
  return false;
}

double seconds() {
  struct timespec ts;
  // The monotonic clock is unaffected by changes to the system time, so differences between two
  // calls are true durations.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Token streams the scanner makes of the project's scripts, each whole and with a token dropped
// at a few places, through the driver and through bison's parser: same reductions and result.
TEST_F(Grammar, AgainstBisonOnScannedScripts) {
  zt_value files = zt_eval_string(
      "Dir.glob(File.join(Dir.pwd, '{test,examples,bench}', '**', '*.zt')).sort");
  // The scripts are looked up from the working directory. Started elsewhere, the loop would find
  // nothing and pass without testing; this stops that.
  ASSERT_GT(zt_array_length(files), 10);
  std::mt19937 rng(7);
  for (long i = 0; i < zt_array_length(files); i++) {
    zt_value src = zt_funcall(zt_cFile, zt_intern("read"), 1, zt_array_ptr(files)[i]);
    volatile zt_value obj = zt_class_new_instance(1, &src, recorder_class());
    std::vector<int> toks;
    recorded = &toks;
    if (!record_tokens(obj, record_scan)) continue;
    std::vector<std::vector<int>> variants{toks};
    for (int k = 0; k < 3 && toks.size() > 2; k++) {
      std::vector<int> v = toks;
      // The index runs from 0 to size - 2, so the last recorded token always stays in place. Each
      // variant starts from the full stream, so it lacks exactly one token.
      v.erase(v.begin() + (long)(rng() % (v.size() - 1)));
      variants.push_back(v);
    }
    for (const auto &v : variants) {
      // the driver, with no-value tokens (the reductions do not depend on token values)
      zt_value empty = zt_str_new_cstr("");
      volatile zt_value rec = zt_class_new_instance(1, &empty, recorder_class());
      // The same set-up and clean-up as in run_vevuzi, but with replayed numbers as the source
      // instead of a parsed spec.
      parser_record *p = vevuzi_record(rec);
      Replay rp{&v};
      p->token_source = replay;
      p->token_source_ctx = &rp;
      p->parsing_thread = zt_thread_current();
      Outcome mine;
      reductions = &mine.rules;
      reduce_hook = record_reduction;
      mine.result = vevuzi_yyparse(p);
      reduce_hook = nullptr;
      reductions = nullptr;
      p->token_source = nullptr;
      p->parsing_thread = ZT_VALUE_NIL;
      zt_value errs = zt_funcall(rec, zt_intern("joined_errors"), 0);
      mine.errors.assign(zt_string_ptr(errs), (size_t)zt_string_length(errs));
      // Each parser moves its own read position, so the reference needs a fresh Replay over the
      // same numbers.
      Replay rr{&v};
      ref_replay = &rr;
      Outcome ref;
      ref_run = &ref;
      ref_parse_replay = true;
      Stream dummy;
      ref_stream = &dummy;
      ref.result = ref_parse();
      ref_parse_replay = false;
      EXPECT_EQ(ref.result, mine.result) << zt_string_value_cstr(&zt_array_ptr(files)[i]);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two very long rule lists,
      // which EXPECT_EQ would do.
      EXPECT_TRUE(ref.rules == mine.rules) << zt_string_value_cstr(&zt_array_ptr(files)[i]);
      EXPECT_EQ(ref.errors, driver_errors(mine)) << zt_string_value_cstr(&zt_array_ptr(files)[i]);
      if (HasFailure()) return;
    }
  }
}

// The values the scanner gave with a recorded stream, replayed beside the token numbers so
// the actions see what they see in a real parse (identifiers, texts).
struct ValueReplay {
  const std::vector<int> *toks;
  // Runs parallel to toks, with vals[i] belonging to toks[i]. It is a bare pointer, so the array
  // behind it must stay alive during the replay.
  const zt_value *vals;
  size_t i = 0;
};
std::vector<zt_value> *recorded_values;
int record_scan_values(void *, zt_value *lval, parser_record *p) {
  int t = scan_token(p);
  recorded->push_back(t);
  // The value is read after scan_token has returned, because the scanner fills the slot during
  // that call.
  recorded_values->push_back(*lval);
  return t;
}
int replay_values(void *ctx, zt_value *lval, parser_record *) {
  auto *r = static_cast<ValueReplay *>(ctx);
  if (r->i >= r->toks->size()) return 0;
  *lval = r->vals[r->i];
  return (*r->toks)[r->i++];
}

TEST_F(Grammar, DISABLED_DriverSpeed) {
  // token streams of the project's scripts, recorded through the scanner with their values
  zt_value files = zt_eval_string(
      "Dir.glob(File.join(Dir.pwd, '{test,examples,bench,core/lib}', '**', '*.zt')).sort");
  zt_value cls = zt_class_new(zt_path2class("Vevuzi"));
  zt_gc_register_mark_object(cls);
  // Native handlers for all events keep script execution out of the timing, so what is measured is
  // the driver and its actions.
  for (int e = 0; e < EV_COUNT; e++) zt_define_method_id(cls, event_ids[e], ZT_METHOD_FUNC(noop), -1);
  for (const char *m : {"compile_error", "warn", "warning"})
    zt_define_method(cls, m, ZT_METHOD_FUNC(noop), -1);
  struct Recorded {
    std::vector<int> toks;
    zt_value vals;  // Array, kept by `keep`
  };
  zt_value keep = zt_ary_new();
  zt_gc_register_mark_object(keep);
  std::vector<Recorded> streams;
  size_t ntok = 0;
  for (long i = 0; i < zt_array_length(files); i++) {
    zt_value src = zt_funcall(zt_cFile, zt_intern("read"), 1, zt_array_ptr(files)[i]);
    volatile zt_value obj = zt_class_new_instance(1, &src, cls);
    Recorded r;
    std::vector<zt_value> vals;
    recorded = &r.toks;
    recorded_values = &vals;
    if (!record_tokens(obj, record_scan_values)) continue;
    r.vals = zt_ary_new4((long)vals.size(), vals.data());
    // keep is registered with the collector, so the arrays stored in it survive; the entries in
    // streams hold mere references to them.
    zt_ary_push(keep, r.vals);
    ntok += r.toks.size();
    streams.push_back(std::move(r));
  }
  zt_value empty = zt_str_new_cstr("");
  volatile zt_value obj = zt_class_new_instance(1, &empty, cls);
  parser_record *p = vevuzi_record(obj);
  const char *env = getenv("VEVUZI_BENCH_ROUNDS");
  // A larger number of rounds gives steadier figures. Text that is not a number turns into 0
  // rounds through atoi.
  const int rounds = env ? atoi(env) : 20;
  const char *only = getenv("VEVUZI_BENCH_ONLY");  // "vevuzi" or "bison", for profiling
  std::vector<double> mine, ref;
  // Five timed passes are an odd number, so after sorting the element at index 2 is the median.
  for (int k = 0; k < 5; k++) {
    double t0 = seconds();
    // With a single side selected, the other loop is skipped and its time is close to zero, so the
    // ratio printed at the end means nothing.
    if (!only || !strcmp(only, "vevuzi"))
      for (int r = 0; r < rounds; r++)
        for (const auto &s : streams) {
          ValueReplay rp{&s.toks, zt_array_ptr(s.vals)};
          p->token_source = replay_values;
          p->token_source_ctx = &rp;
          p->parsing_thread = zt_thread_current();
          vevuzi_yyparse(p);
          // The same record is used for all the streams, and vevuzi_yyparse is called directly, so
          // the scopes of one parse are freed before the next begins.
          free_scopes(p);
        }
    double t1 = seconds();
    if (!only || !strcmp(only, "bison"))
      for (int r = 0; r < rounds; r++)
        for (const auto &s : streams) {
          Replay rp{&s.toks};
          ref_replay = &rp;
          Outcome out;
          ref_run = &out;
          Stream dummy;
          ref_stream = &dummy;
          ref_parse_replay = true;
          ref_log_off = true;
          ref_parse();
          ref_log_off = false;
          ref_parse_replay = false;
        }
    double t2 = seconds();
    mine.push_back(t1 - t0);
    ref.push_back(t2 - t1);
  }
  p->token_source = nullptr;
  p->parsing_thread = ZT_VALUE_NIL;
  std::sort(mine.begin(), mine.end());
  std::sort(ref.begin(), ref.end());
  // The token count is for one pass over the scripts, while the rates include the rounds: 100000
  // tokens, 20 rounds and a median of 0.5 s would print 4000000 tokens/s.
  printf("tokens %zu x %d rounds, median of 5\n", ntok, rounds);
  printf("vevuzi driver + actions (native no-op handlers): %.3f s, %.0f tokens/s\n", mine[2],
         ntok * rounds / mine[2]);
  printf("bison reference parser (rule log only):         %.3f s, %.0f tokens/s\n", ref[2],
         ntok * rounds / ref[2]);
  printf("ratio (vevuzi time / bison time): %.2f\n", mine[2] / ref[2]);
}

}  // namespace
