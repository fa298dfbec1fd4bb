// Readline::HISTORY: array-like access to the library's history list.
#include <cstdlib>
#include <cstring>
#include "readline_internal.h"

namespace zolt::readline {

namespace {

// Presents the library's own history list as one script object with array-like methods; no lines
// are kept on this side. Script indices start at 0 for the oldest entry, and two function pointers
// turn them into the numbers that history_get and replace_history_entry expect. probe_history
// picks those translations once at load time. Entries that the library hands back after a removal
// or replacement belong to this code, which frees them.
zt_value history;

// GNU Readline's history_get counts from history_base: with a base of 1, script index 0 asks for
// entry 1. Replacing counts from 0, hence the separate pointer for it.
int offset_history_base(int index) { return history_base + index; }
int offset_0(int index) { return index; }
int (*history_get_offset_func)(int) = offset_history_base;
int (*history_replace_offset_func)(int) = offset_0;

zt_value hist_line(HIST_ENTRY *entry) { return locale_cstr(entry->line); }

// Removes the entry at a position; answers its line, or nil when there is none.
zt_value remove_at(int index) {
  zt_secure(4);
  HIST_ENTRY *entry = remove_history(index);
  if (!entry) return ZT_VALUE_NIL;
  zt_value line;
  // The entry is already off the list here, so this is the last pointer to it. If building the
  // string raises, the entry must be freed before the exception goes on.
  try {
    line = hist_line(entry);
  } catch (...) {
    free_history_entry(entry);
    throw;
  }
  free_history_entry(entry);
  return line;
}

[[noreturn]] void invalid_index() { zt_raise(zt_eIndexError, "invalid index"); }

int normalise(zt_value index) {
  int i = zt_num2int_inline(index);
  // With 5 entries, -1 becomes 4 and -5 becomes 0, while -6 stays negative at -1 and is left for
  // the caller to reject.
  if (i < 0) i += history_length;
  return i;
}

zt_value hist_to_s(zt_value) { return zt_str_new_cstr("HISTORY"); }

zt_value hist_get(zt_value, zt_value index) {
  zt_secure(4);
  int i = normalise(index);
  if (i < 0) invalid_index();
  HIST_ENTRY *entry = history_get(history_get_offset_func(i));
  if (!entry) invalid_index();
  return hist_line(entry);
}

zt_value hist_set(zt_value, zt_value index, zt_value str) {
  zt_secure(4);
  int i = zt_num2int_inline(index);
  str = locale_prepare(str);
  // The length is added only after locale_prepare, whose implicit conversion may run script code
  // that changes the list.
  if (i < 0) i += history_length;
  if (i < 0) invalid_index();
  // There is no upper bound check before this call: the library answers null for a position that
  // does not exist.
  HIST_ENTRY *old = replace_history_entry(history_replace_offset_func(i), zt_string_value_cstr(&str), nullptr);
  if (!old) invalid_index();
  free_history_entry(old);
  return str;
}

void push_line(zt_value str) {
  str = locale_prepare(str);
  add_history(zt_string_value_cstr(&str));
}

zt_value hist_push(zt_value self, zt_value str) {
  zt_secure(4);
  push_line(str);
  return self;
}

zt_value hist_push_method(int argc, const zt_value *argv, zt_value self) {
  zt_secure(4);
  // Lines go in one by one, so when a later argument fails to convert, the earlier ones stay in
  // the history.
  for (int i = 0; i < argc; i++) push_line(argv[i]);
  return self;
}

zt_value hist_pop(zt_value) {
  zt_secure(4);
  return history_length > 0 ? remove_at(history_length - 1) : ZT_VALUE_NIL;
}

zt_value hist_shift(zt_value) {
  zt_secure(4);
  return history_length > 0 ? remove_at(0) : ZT_VALUE_NIL;
}

zt_value hist_each(zt_value self) {
  if (!zt_block_given_p())
    return zt_enumeratorize_with_size(self, ZT_ID_TO_SYM(zt_frame_this_func()), 0, nullptr, nullptr);
  zt_secure(4);
  // The length is read again on each pass because the block may add or remove entries.
  for (int i = 0; i < history_length; i++) {
    HIST_ENTRY *entry = history_get(history_get_offset_func(i));
    if (!entry) break;
    zt_yield(hist_line(entry));
  }
  return self;
}

zt_value hist_length(zt_value) {
  zt_secure(4);
  return ZT_INT2NUM(history_length);
}

zt_value hist_empty_p(zt_value) {
  zt_secure(4);
  return ZT_BOOL(history_length == 0);
}

zt_value hist_delete_at(zt_value, zt_value index) {
  zt_secure(4);
  int i = normalise(index);
  // The upper bound is tested here because remove_at answers nil for a missing entry, whereas this
  // method has to raise.
  if (i < 0 || i > history_length - 1) invalid_index();
  return remove_at(i);
}

zt_value hist_clear(zt_value self) {
  zt_secure(4);
  clear_history();
  return self;
}

}  // namespace

void setup_history() {
  history = zt_obj_alloc(zt_cObject);
  zt_extend_object(history, zt_mEnumerable);
  define_singleton_methods(history, {
      {"to_s", method_fn(hist_to_s), 0},
      {"[]", method_fn(hist_get), 1},
      {"[]=", method_fn(hist_set), 2},
      {"<<", method_fn(hist_push), 1},
      {"push", method_fn(hist_push_method), -1},
      {"pop", method_fn(hist_pop), 0},
      {"shift", method_fn(hist_shift), 0},
      {"each", method_fn(hist_each), 0},
      {"length", method_fn(hist_length), 0},
      {"size", method_fn(hist_length), 0},
      {"empty?", method_fn(hist_empty_p), 0},
      {"delete_at", method_fn(hist_delete_at), 1},
      {"clear", method_fn(hist_clear), 0},
  });
  zt_define_const(mReadline, "HISTORY", history);
}

// A library that numbers its entries differently (the "EditLine wrapper") gets the
// offsets that make index 0 the oldest entry.
void probe_history() {
  history_get_offset_func = offset_history_base;
  history_replace_offset_func = offset_0;
  if (strncmp(rl_library_version, "EditLine wrapper", strlen("EditLine wrapper")) != 0) return;
  // A temporary entry gives both lookups something to find. The closing clear_history empties the
  // whole list, so the probe has to run before real lines are stored.
  add_history("1");
  if (!history_get(history_get_offset_func(0))) history_get_offset_func = offset_0;
  HIST_ENTRY *old = replace_history_entry(0, "a", nullptr);
  if (!old)
    history_replace_offset_func = offset_history_base;
  else
    free_history_entry(old);
  clear_history();
}

}  // namespace zolt::readline
