// Completion: the callback that turns a script's completion proc into the library's match
// list, the completion settings, and the ready-made file-name and user-name procs.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "readline_internal.h"

namespace zolt::readline {

namespace {

// Connects a script's completion proc to the line-editing library. On a completion request the
// library calls readline_attempted_completion_function, which has build_matches run the proc and
// turn its answer into a malloc'd list that the library then owns. The setters and getters keep
// the proc and the case-fold flag as instance variables of mReadline, and the other settings in
// the library's own globals, whose text has to stay allocated as long as they point at it. The
// ready-made procs go the other way, turning a library match list into an array.
zt_ident id_call;

// The five character-set settings and the library variables they feed.
struct Charset {
  // Our own copy of the text, null until the first set. var may point at the library's default
  // before that, which must not be passed to realloc.
  char *buf;
  const char **var;
};
#ifdef ZOLT_READLINE_EDITLINE
// Defined here so that the last charsets row has a variable to point at: the value can be set and
// read back, but the library does not see it.
const char *rl_filename_quote_characters = nullptr;  // libedit has no such setting
rl_compentry_func_t *const rl_username_completion_function = username_completion_function;
#endif

Charset charsets[5] = {
    {nullptr, const_cast<const char **>(&rl_basic_word_break_characters)},
    {nullptr, const_cast<const char **>(&rl_completer_word_break_characters)},
    {nullptr, const_cast<const char **>(&rl_basic_quote_characters)},
    {nullptr, const_cast<const char **>(&rl_completer_quote_characters)},
    {nullptr, const_cast<const char **>(&rl_filename_quote_characters)},
};

// Length in bytes of the common prefix of the matches, by whole characters of the first.
size_t common_prefix(const std::vector<std::string> &m, bool fold, zt_encoding_def *enc) {
  // low only shrinks: each further match is compared with the part of the first that is still
  // common. Foobar and foobaz give 5 with fold and 0 without.
  size_t low = m[0].size();
  for (size_t k = 1; k < m.size(); k++) {
    const std::string &a = m[0], &b = m[k];
    size_t i1 = 0, i2 = 0, lm = b.size();
    if (low > 0 && lm > 0) {
      for (;;) {
        int l1 = 0, l2 = 0;
        unsigned c1 = zt_enc_codepoint_len(a.data() + i1, a.data() + low, &l1, enc);
        unsigned c2 = zt_enc_codepoint_len(b.data() + i2, b.data() + lm, &l2, enc);
        if (fold) {
          c1 = static_cast<unsigned>(zt_tolower(static_cast<int>(c1)));
          c2 = static_cast<unsigned>(zt_tolower(static_cast<int>(c2)));
        }
        if (c1 != c2) break;
        // The two positions advance separately, because characters that are equal after folding
        // may differ in byte length.
        i1 += l1;
        i2 += l2;
        if (i1 >= low || i2 >= lm) break;
      }
    }
    low = i1;
  }
  return low;
}

// Uses malloc because the library releases the entries with free.
char *dup_or_fail(const std::string &s) {
  char *p = static_cast<char *>(malloc(s.size() + 1));
  if (!p) zt_memerror();
  memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// A malloc'd match list that the library takes over, freed here when it is not handed on.
struct MatchList {
  char **list = nullptr;
  size_t n = 0;
  ~MatchList() {
    if (!list) return;
    // Index n is the terminator. Entries not yet filled are null from calloc, and free ignores
    // those, so a half-built list can be destroyed.
    for (size_t i = 0; i <= n; i++) free(list[i]);
    free(list);
  }
  char **release() {
    char **l = list;
    list = nullptr;
    return l;
  }
};

char **build_matches(const char *text) {
  zt_value proc = zt_ivar_get(mReadline, id_completion_proc);
  // Returning before rl_attempted_completion_over is set lets the library fall back to its own
  // file-name completion.
  if (ZT_NIL_P(proc)) return nullptr;
  // The library resets this to a space before each attempted completion, so the script's choice
  // has to be put back here.
  rl_completion_append_character = completion_append_character_saved;
  // Set before the proc runs, so that an empty answer means no matches and not a fallback to file
  // names.
  rl_attempted_completion_over = 1;
  bool fold = ZT_TEST(zt_ivar_get(mReadline, id_completion_case_fold));
  zt_value ary = zt_funcall(proc, id_call, 1, locale_cstr(text));
  if (zt_type(ary) != T_ARRAY) ary = zt_Array(ary);
  long n = static_cast<long>(zt_array_length(ary));
  if (n == 0) return nullptr;
  zt_encoding_def *enc = zt_locale_encoding();
  zt_value enc_obj = zt_enc_from_encoding(enc);
  // converted first, so that a raising element leaves nothing to free
  std::vector<std::string> matches;
  // Converting an element can run script code that shortens the array, so the length is read again
  // on each pass. That is also why matches can still be empty afterwards.
  for (long i = 0; i < n && i < zt_array_length(ary); i++) {
    zt_value s = zt_obj_as_string(zt_array_ptr(ary)[i]);
    zt_string_value_cstr(&s);
    zt_enc_check(enc_obj, s);
    matches.emplace_back(zt_string_ptr(s), static_cast<size_t>(zt_string_length(s)));
  }
  if (matches.empty()) return nullptr;
  MatchList out;
  // One slot for the common prefix, one for each match and one for the null terminator: two
  // matches need 4 slots, and n is 3.
  out.list = static_cast<char **>(calloc(matches.size() + 2, sizeof(char *)));
  if (!out.list) zt_memerror();
  out.n = matches.size() + 1;
  for (size_t i = 0; i < matches.size(); i++) out.list[i + 1] = dup_or_fail(matches[i]);
  // Entry 0 is the text that replaces the typed word. For a single match it is the whole match.
  size_t low = matches.size() == 1 ? matches[0].size() : common_prefix(matches, fold, enc);
  out.list[0] = dup_or_fail(matches[0].substr(0, low));
  return out.release();
}

char **readline_attempted_completion_function(const char *text, int, int) {
  try {
    return build_matches(text);
  } catch (...) {
    // An exception must not unwind through the library's C frames, so it is handed to
    // abandon_line, and the library sees no matches and tries no fallback.
    rl_attempted_completion_over = 1;
    abandon_line(std::current_exception());
    return nullptr;
  }
}

zt_value ready_made_call(zt_value str, rl_compentry_func_t *gen) {
  const char *text = zt_string_value_ptr(&str);
  char **list = rl_completion_matches(text, gen);
  if (!list) return ZT_VALUE_NIL;
  zt_value ary = zt_ary_new();
  size_t i = 0;
  try {
    // An entry is freed only after its push has succeeded. If the push throws, i still names that
    // entry and the handler frees from there on, so none is freed twice or lost.
    for (; list[i]; i++) {
      zt_ary_push(ary, locale_cstr(list[i]));
      free(list[i]);
    }
  } catch (...) {
    for (; list[i]; i++) free(list[i]);
    free(list);
    throw;
  }
  free(list);
  // With several matches the library puts their common prefix first, so fooba, foobar, foobaz
  // becomes foobar, foobaz. A single match stands alone in entry 0 and is kept.
  if (zt_array_length(ary) >= 2) zt_ary_shift(ary);
  return ary;
}

zt_value filename_completion_proc_call(zt_value, zt_value str) {
  return ready_made_call(str, rl_filename_completion_function);
}
zt_value username_completion_proc_call(zt_value, zt_value str) {
  return ready_made_call(str, rl_username_completion_function);
}

}  // namespace

zt_value readline_s_set_completion_proc(zt_value self, zt_value proc) {
  zt_secure(4);
  if (!ZT_NIL_P(proc) && !zt_respond_to(proc, zt_intern("call")))
    zt_raise(zt_eArgError, "argument must respond to `call'");
  zt_ivar_set(self, id_completion_proc, proc);
  return proc;
}
zt_value readline_s_get_completion_proc(zt_value self) {
  zt_secure(4);
  return zt_ivar_get(self, id_completion_proc);
}
zt_value readline_s_set_completion_case_fold(zt_value self, zt_value v) {
  zt_secure(4);
  zt_ivar_set(self, id_completion_case_fold, v);
  return v;
}
zt_value readline_s_get_completion_case_fold(zt_value self) {
  zt_secure(4);
  return zt_ivar_get(self, id_completion_case_fold);
}

zt_value readline_s_set_completion_append_character(zt_value self, zt_value str) {
  zt_secure(4);
  // Nil and an empty string both store '\0', which appends nothing and reads back as nil.
  // Otherwise only the first byte counts, so ", " sets a comma.
  if (ZT_NIL_P(str)) {
    rl_completion_append_character = '\0';
    return self;
  }
  str = locale_prepare(str);
  rl_completion_append_character =
      zt_string_length(str) == 0 ? '\0' : static_cast<signed char>(zt_string_ptr(str)[0]);
  return self;
}
zt_value readline_s_get_completion_append_character(zt_value) {
  zt_secure(4);
  if (rl_completion_append_character == '\0') return ZT_VALUE_NIL;
  char c = static_cast<char>(rl_completion_append_character);
  return locale_str(&c, 1);
}

zt_value readline_s_set_special_prefixes(zt_value self, zt_value str) {
  zt_secure(4);
  if (ZT_NIL_P(str)) {
    zt_ivar_set(self, id_special_prefixes, ZT_VALUE_NIL);
    rl_special_prefixes = nullptr;
    return self;
  }
  str = locale_prepare(str);
  // always a copy of our own: the script's string may already be frozen
  zt_value copy = zt_obj_freeze(zt_str_new_shared(str));
  ZT_HEADER(copy)->cls = 0;  // out of the scripts' reach
  // The instance variable keeps the copy from being collected while rl_special_prefixes points
  // into its bytes.
  zt_ivar_set(self, id_special_prefixes, copy);
  rl_special_prefixes = zt_string_ptr(copy);
  return self;
}
zt_value readline_s_get_special_prefixes(zt_value self) {
  zt_secure(4);
  if (!rl_special_prefixes) return ZT_VALUE_NIL;
  zt_value str = zt_ivar_get(self, id_special_prefixes);
  if (!ZT_NIL_P(str)) {
    str = zt_obj_freeze(zt_str_new_shared(str));
    // The stored string has no class, so the caller gets a separate frozen one with the class put
    // back.
    ZT_HEADER(str)->cls = zt_cString;
  }
  return str;
}

zt_value charset_setter(int which, zt_value self, zt_value str) {
  zt_secure(4);
  str = locale_prepare(str);
  size_t len = static_cast<size_t>(zt_string_length(str));
  Charset &cs = charsets[which];
  // Only our own earlier buffer is resized; the first set allocates a new one and leaves the
  // library's default alone.
  cs.buf = static_cast<char *>(cs.buf ? zolt_xrealloc2(cs.buf, len + 1, 1) : zolt_xmalloc2(len + 1, 1));
  strncpy(cs.buf, zt_string_ptr(str), len);
  cs.buf[len] = '\0';
  *cs.var = cs.buf;
  return self;
}

zt_value charset_getter(int which) {
  zt_secure(4);
  // Reads the library's variable and not buf, so a default shows up before anything has been set.
  const char *v = *charsets[which].var;
  return v ? locale_cstr(v) : ZT_VALUE_NIL;
}

// Must run before the first completion, because build_matches calls the proc through id_call. Both
// objects answer to call, so they pass the check in readline_s_set_completion_proc.
void setup_completion_procs() {
  id_call = zt_intern("call");
  zt_value fp = zt_obj_alloc(zt_cObject);
  zt_define_singleton_method(fp, "call", method_fn(filename_completion_proc_call), 1);
  zt_define_const(mReadline, "FILENAME_COMPLETION_PROC", fp);
  zt_value up = zt_obj_alloc(zt_cObject);
  zt_define_singleton_method(up, "call", method_fn(username_completion_proc_call), 1);
  zt_define_const(mReadline, "USERNAME_COMPLETION_PROC", up);
}

void setup_completion() { rl_attempted_completion_function = readline_attempted_completion_function; }

}  // namespace zolt::readline
