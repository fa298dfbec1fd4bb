// JSON::Ext::Generator::State: layout and safety options of a generation run.
#include <cstring>

#include "generator.h"

namespace zolt::json {

namespace {

// Implements the State object: its memory, its options as methods and hash entries, and the two
// ways to generate from it. A State is allocated zeroed, given defaults by initialize and changed
// by configure or the setters. cState_from_state_s turns whatever a caller passed as options into
// a State, and cState_partial_generate then prepares the buffer and separators and runs
// generate_json, with cState_generate adding a check of the result. Layout changes reach the
// separators only when the next run prepares them.
zt_value safe_state_prototype = ZT_VALUE_NIL;

// Also serves as the mark of a State: state_of compares a data object's free function with this
// one. Fields may be null, as in a State that was allocated but never initialized or run.
void State_free(void *ptr) {
  auto *state = static_cast<json_state *>(ptr);
  if (!state) return;
  for (char *p : {state->indent, state->space, state->space_before, state->object_nl,
                  state->array_nl})
    if (p) zolt_xfree(p);
  for (fbuffer *fb : {state->array_separator, state->member_separator, state->key_separator})
    if (fb) fbuffer_free(fb);
  zolt_xfree(state);
}

// Returns null for length 0, which the writers take as nothing to write. The copy has no
// terminating zero, so its length must be kept with it.
char *fstrndup(const char *ptr, uint64_t len) {
  if (len == 0) return nullptr;
  char *copy = static_cast<char *>(zolt_xmalloc(len));
  std::memcpy(copy, ptr, len);
  return copy;
}

zt_value cState_s_allocate(zt_value klass) {
  auto *state = static_cast<json_state *>(zolt_xmalloc(sizeof(json_state)));
  // State_free, set_layout and cState_prepare_buffer take a null pointer to mean not set, so the
  // record must not hold leftover bytes.
  std::memset(state, 0, sizeof *state);
  return zt_data_object_alloc(klass, state, nullptr, State_free);
}

// One of the five layout strings of the record.
struct Layout {
  // Pointers to members tie each string to its length, so that one setter, getter and copy loop
  // serve all five.
  char *json_state::*ptr;
  uint64_t json_state::*len;
};
constexpr Layout kIndent{&json_state::indent, &json_state::indent_len};
constexpr Layout kSpace{&json_state::space, &json_state::space_len};
constexpr Layout kSpaceBefore{&json_state::space_before, &json_state::space_before_len};
constexpr Layout kObjectNl{&json_state::object_nl, &json_state::object_nl_len};
constexpr Layout kArrayNl{&json_state::array_nl, &json_state::array_nl_len};

void set_layout(json_state *state, Layout field, zt_value str) {
  // Comes before any change, so an argument of the wrong type leaves the field as it was.
  zt_check_type(str, T_STRING);
  auto len = static_cast<uint64_t>(zt_string_length(str));
  char *copy = fstrndup(zt_string_ptr(str), len);
  if (state->*field.ptr) zolt_xfree(state->*field.ptr);
  // An empty string ends up as null with length 0, which is how a layout string is switched off.
  state->*field.ptr = copy;
  state->*field.len = copy ? len : 0;
}

zt_value get_layout(const json_state *state, Layout field) {
  return zt_str_new(state->*field.ptr, static_cast<long>(state->*field.len));
}

// One getter is made per layout constant, which gives each a plain function that can be registered
// as a method.
template <const Layout &F>
zt_value layout_get(zt_value self) {
  return get_layout(state_of(self), F);
}
template <const Layout &F>
zt_value layout_set(zt_value self, zt_value str) {
  set_layout(state_of(self), F, str);
  return ZT_VALUE_NIL;
}

// Tells a missing key from one set to nil, which configure treats differently for max_nesting and
// depth.
bool hash_has_key(zt_value hash, zt_ident key) {
  return ZT_TEST(zt_funcall(hash, ids.key_p, 1, ZT_ID_TO_SYM(key)));
}
zt_value hash_get(zt_value hash, zt_ident key) { return zt_hash_aref(hash, ZT_ID_TO_SYM(key)); }

// Takes a Hash or anything that converts through to_hash or, failing that, to_h. Layout strings
// and the buffer length keep their values when left out, while the limits and flags are set anew
// on each call.
zt_value cState_configure(zt_value self, zt_value opts) {
  json_state *state = state_of(self);
  zt_value hash = zt_convert_type(opts, T_HASH, "Hash", "to_hash");
  if (ZT_NIL_P(hash)) {
    hash = zt_convert_type(opts, T_HASH, "Hash", "to_h");
    if (ZT_NIL_P(hash)) zt_raise(zt_eArgError, "opts has to be hash like or convertable into a hash");
  }
  const std::pair<zt_ident, Layout> layouts[] = {{ids.indent, kIndent},
                                                 {ids.space, kSpace},
                                                 {ids.space_before, kSpaceBefore},
                                                 {ids.array_nl, kArrayNl},
                                                 {ids.object_nl, kObjectNl}};
  for (const auto &[key, field] : layouts) {
    zt_value v = hash_get(hash, key);
    // nil or false leaves the current string in place; only an empty string clears it.
    if (ZT_TEST(v)) set_layout(state, field, v);
  }
  for (auto [key, field] : {std::pair{ids.max_nesting, &json_state::max_nesting},
                            std::pair{ids.depth, &json_state::depth}}) {
    // A missing key resets the field, so configuring just the indent on a State with max_nesting 5
    // puts the limit back to 100. An explicit nil or false gives 0, which for max_nesting means no
    // limit.
    state->*field = key == ids.max_nesting ? 100 : 0;
    if (hash_has_key(hash, key)) {
      zt_value v = hash_get(hash, key);
      if (ZT_TEST(v)) {
        zt_check_type(v, T_FIXNUM);
        state->*field = ZT_FIX2LONG(v);
      } else {
        state->*field = 0;
      }
    }
  }
  if (hash_has_key(hash, ids.buffer_initial_length)) {
    zt_value v = hash_get(hash, ids.buffer_initial_length);
    if (ZT_TEST(v)) {
      zt_check_type(v, T_FIXNUM);
      // Zero and negative lengths are ignored and the earlier value stays.
      if (ZT_FIX2LONG(v) > 0) state->buffer_initial_length = ZT_FIX2LONG(v);
    }
  }
  // A missing key reads as false, so each flag not named in the options is switched off.
  state->allow_nan = ZT_TEST(hash_get(hash, ids.allow_nan));
  state->ascii_only = ZT_TEST(hash_get(hash, ids.ascii_only));
  state->quirks_mode = ZT_TEST(hash_get(hash, ids.quirks_mode));
  zt_gc_guarded_ptr(&hash);
  return self;
}

zt_value cState_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value opts = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "01", &opts);
  json_state *state = state_of(self);
  // Allocation left this at 0, which would mean no limit.
  state->max_nesting = 100;
  state->buffer_initial_length = kFbufferDefaultCapacity;
  if (!ZT_NIL_P(opts)) cState_configure(self, opts);
  return self;
}

// Gives the receiver copies of its own, so that the two States can be changed and freed
// independently.
zt_value cState_init_copy(zt_value self, zt_value orig) {
  // Copying onto itself would free the strings and then read them.
  if (self == orig) return self;
  json_state *to = state_of(self);
  const json_state *from = state_of(orig);
  // release what the receiver owned before taking the source's fields
  for (char *p : {to->indent, to->space, to->space_before, to->object_nl, to->array_nl})
    if (p) zolt_xfree(p);
  for (fbuffer *fb : {to->array_separator, to->member_separator, to->key_separator})
    if (fb) fbuffer_free(fb);
  *to = *from;
  // The assignment above copied the source's pointers; each one must be replaced, or both States
  // would free the same memory. The lengths are already right.
  for (Layout f : {kIndent, kSpace, kSpaceBefore, kObjectNl, kArrayNl})
    to->*f.ptr = fstrndup(from->*f.ptr, from->*f.len);
  // Separators that the source has not built yet are null in the copy too, and its first run
  // creates them.
  for (fbuffer *json_state::*f :
       {&json_state::array_separator, &json_state::member_separator, &json_state::key_separator})
    if (from->*f) to->*f = fbuffer_dup(from->*f);
  return self;
}

zt_value cState_max_nesting(zt_value self) { return ZT_LONG2NUM(state_of(self)->max_nesting); }
zt_value cState_max_nesting_set(zt_value self, zt_value v) {
  json_state *state = state_of(self);
  zt_check_type(v, T_FIXNUM);
  state->max_nesting = ZT_FIX2LONG(v);
  return ZT_VALUE_NIL;
}
// There is no separate flag: a structure that contains itself is stopped by the nesting limit, so
// the check is on whenever a limit is set.
zt_value cState_check_circular_p(zt_value self) { return ZT_BOOL(state_of(self)->max_nesting != 0); }
zt_value cState_allow_nan_p(zt_value self) { return ZT_BOOL(state_of(self)->allow_nan); }
zt_value cState_ascii_only_p(zt_value self) { return ZT_BOOL(state_of(self)->ascii_only); }
zt_value cState_quirks_mode_p(zt_value self) { return ZT_BOOL(state_of(self)->quirks_mode); }
zt_value cState_quirks_mode_set(zt_value self, zt_value v) {
  state_of(self)->quirks_mode = ZT_TEST(v);
  return ZT_VALUE_NIL;
}
zt_value cState_depth(zt_value self) { return ZT_LONG2NUM(state_of(self)->depth); }
// Sets the level from which the next run counts. With depth 2, the elements of an outermost array
// are indented three times.
zt_value cState_depth_set(zt_value self, zt_value v) {
  json_state *state = state_of(self);
  zt_check_type(v, T_FIXNUM);
  state->depth = ZT_FIX2LONG(v);
  return ZT_VALUE_NIL;
}
zt_value cState_buffer_initial_length(zt_value self) {
  return ZT_LONG2NUM(state_of(self)->buffer_initial_length);
}
zt_value cState_buffer_initial_length_set(zt_value self, zt_value v) {
  json_state *state = state_of(self);
  zt_check_type(v, T_FIXNUM);
  // A length that is not positive is dropped without an error.
  if (ZT_FIX2LONG(v) > 0) state->buffer_initial_length = ZT_FIX2LONG(v);
  return ZT_VALUE_NIL;
}

// Entries stored as instance variables go in first and the built-in options after them, so an
// option wins over a variable of the same name. The keys are symbols, as configure expects them.
zt_value cState_to_h(zt_value self) {
  json_state *state = state_of(self);
  zt_value result = zt_hash_new();
  zt_value names = zt_funcall(self, zt_intern("instance_variables"), 0);
  for (long i = 0; i < zt_array_length(names); i++) {
    zt_value name = zt_array_ptr(names)[i];
    zt_value str = ZT_SYMBOL_P(name) ? zt_sym_to_s(name) : zt_obj_as_string(name);
    // Drops the leading @, so @foo appears under foo.
    zt_value key = zt_str_intern(zt_str_substr(str, 1, zt_string_length(str) - 1));
    zt_hash_aset(result, key, zt_ivar_get(self, zt_to_id(name)));
  }
  const std::pair<zt_ident, Layout> layouts[] = {{ids.indent, kIndent},
                                                 {ids.space, kSpace},
                                                 {ids.space_before, kSpaceBefore},
                                                 {ids.object_nl, kObjectNl},
                                                 {ids.array_nl, kArrayNl}};
  for (const auto &[key, field] : layouts)
    zt_hash_aset(result, ZT_ID_TO_SYM(key), get_layout(state, field));
  zt_hash_aset(result, ZT_ID_TO_SYM(ids.allow_nan), ZT_BOOL(state->allow_nan));
  zt_hash_aset(result, ZT_ID_TO_SYM(ids.ascii_only), ZT_BOOL(state->ascii_only));
  zt_hash_aset(result, ZT_ID_TO_SYM(ids.quirks_mode), ZT_BOOL(state->quirks_mode));
  zt_hash_aset(result, ZT_ID_TO_SYM(ids.max_nesting), ZT_LONG2NUM(state->max_nesting));
  zt_hash_aset(result, ZT_ID_TO_SYM(ids.depth), ZT_LONG2NUM(state->depth));
  zt_hash_aset(result, ZT_ID_TO_SYM(ids.buffer_initial_length),
               ZT_LONG2NUM(state->buffer_initial_length));
  zt_gc_guarded_ptr(&names);
  return result;
}

// Reads an option through its method when there is one and otherwise an instance variable:
// "indent" calls indent, "foo" reads @foo.
zt_value cState_aref(zt_value self, zt_value name) {
  name = zt_funcall(name, ids.to_s, 0);
  if (ZT_TEST(zt_funcall(self, ids.respond_to_p, 1, name)))
    return zt_funcall(self, ids.send, 1, name);
  zt_value ivar = zt_str_plus(zt_str_new_cstr("@"), name);
  return zt_ivar_get(self, zt_intern_str(ivar));
}

// Counterpart of cState_aref: "indent" goes through indent= and its type check, while a name
// without a setter is kept as an instance variable, where to_h finds it.
zt_value cState_aset(zt_value self, zt_value name, zt_value value) {
  name = zt_funcall(name, ids.to_s, 0);
  zt_value setter = zt_str_plus(name, zt_str_new_cstr("="));
  if (ZT_TEST(zt_funcall(self, ids.respond_to_p, 1, setter)))
    return zt_funcall(self, ids.send, 2, setter, value);
  zt_value ivar = zt_str_plus(zt_str_new_cstr("@"), name);
  zt_ivar_set(self, zt_intern_str(ivar), value);
  return ZT_VALUE_NIL;
}

// The set that isspace accepts in the C locale, independent of the current locale and of whether
// char is signed.
bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The check for an object or array exists only here; cState_partial_generate returns any value's
// text, as Object's to_json needs for a plain string.
zt_value cState_generate(zt_value self, zt_value obj) {
  zt_value result = cState_partial_generate(self, obj);
  if (!state_of(self)->quirks_mode) {
    const char *p = zt_string_ptr(result);
    long len = zt_string_length(result);
    bool ok = len >= 2;
    if (ok) {
      // b and e close in on the first and last characters that are not blank. Text made up of
      // blanks alone leaves e below b and fails the test that follows.
      long b = 0, e = len - 1;
      while (b < len && is_json_space(p[b])) b++;
      while (e > b && is_json_space(p[e])) e--;
      // e > b demands two separate characters, so [] passes with b = 0 and e = 1, while 12 fails
      // on the brackets.
      ok = e > b && ((p[b] == '[' && p[e] == ']') || (p[b] == '{' && p[e] == '}'));
    }
    if (!ok) zt_raise(eGeneratorError, "only generation of JSON objects or arrays allowed");
  }
  return result;
}

// Passes the receiver on as klass, so calling from_state with a Hash on a subclass creates an
// instance of that subclass.
zt_value cState_from_state_s_method(zt_value klass, zt_value opts) {
  return cState_from_state_s(klass, opts);
}

}  // namespace

// Gives access to the record inside the object. The pointer is good only while the object lives,
// which is why callers guard vstate to the end of a run.
json_state *state_of(zt_value self) {
  zt_check_type(self, T_DATA);
  auto *obj = reinterpret_cast<zt_data_object *>(self);
  // another plug-in's data object would be read as a State otherwise
  if (ZT_TYPED_DATA_P(self) || obj->dfree != State_free)
    zt_raise(zt_eTypeError, "wrong argument type %s (expected JSON/Generator/State)",
             zt_obj_classname(self));
  return static_cast<json_state *>(obj->data);
}

zt_value cState_from_state_s(zt_value klass, zt_value opts) {
  // The same object is returned, so a run works on the caller's State and its depth.
  if (ZT_TEST(zt_obj_is_kind_of(opts, klass))) return opts;
  if (ZT_TEST(zt_obj_is_kind_of(opts, zt_cHash))) return zt_funcall(klass, ids.new_, 1, opts);
  // Looked up on first use and then kept, registered because the collector does not see this
  // variable. Assigning the constant anew later has no effect here.
  if (ZT_NIL_P(safe_state_prototype)) {
    safe_state_prototype = zt_const_get(mJSON, ids.safe_state_prototype);
    zt_gc_register_mark_object(safe_state_prototype);
  }
  // A copy, so that the run's depth and separators do not touch the shared prototype. Anything
  // that is neither a State nor a Hash, nil included, ends up here.
  return zt_funcall(safe_state_prototype, ids.dup, 0);
}

// Builds the separators from the current layout: with a space and a newline as array_nl, the key
// separator is a colon and a space and the array separator a comma and a newline.
fbuffer *cState_prepare_buffer(zt_value vstate) {
  json_state *state = state_of(vstate);
  FbufferHolder buffer(fbuffer_alloc(static_cast<uint64_t>(state->buffer_initial_length)));
  for (fbuffer *json_state::*f :
       {&json_state::member_separator, &json_state::key_separator, &json_state::array_separator}) {
    // Existing buffers are emptied and refilled, not replaced. A nested to_json on the same State
    // passes through here in the middle of the outer run, which goes on using these separators.
    if (state->*f)
      fbuffer_clear(state->*f);
    else
      state->*f = fbuffer_alloc(16);
  }
  fbuffer_append_char(state->member_separator, ',');
  fbuffer_append_char(state->key_separator, ':');
  if (state->space) fbuffer_append(state->key_separator, state->space, state->space_len);
  fbuffer_append_char(state->array_separator, ',');
  if (state->array_nl) fbuffer_append(state->array_separator, state->array_nl, state->array_nl_len);
  return buffer.release();
}

// Same sequence as the to_json template, but it starts at the dispatcher, so obj may be of any
// class. The text is returned without a check of its outermost form.
zt_value cState_partial_generate(zt_value vstate, zt_value obj) {
  FbufferHolder buffer(cState_prepare_buffer(vstate));
  json_state *state = state_of(vstate);
  // Takes the depth before the first writer changes it, and puts it back if one of them raises.
  DepthGuard guard(state);
  refresh_basic_methods();
  generate_json(buffer.get(), vstate, state, obj);
  guard.done();
  zt_gc_guarded_ptr(&vstate);
  return fbuffer_to_s(buffer.release());
}

// Expects mGenerator to be defined. The number beside each method is its argument count, with -1
// for a count and an array.
void setup_state() {
  cState = zt_define_class_under(mGenerator, "State", zt_cObject);
  zt_define_alloc_func(cState, cState_s_allocate);
  zt_define_singleton_method(cState, "from_state", method_fn(cState_from_state_s_method), 1);
  define_methods(cState, {
      {"initialize", method_fn(cState_initialize), -1},
      {"initialize_copy", method_fn(cState_init_copy), 1},
      {"indent", method_fn(layout_get<kIndent>), 0},
      {"indent=", method_fn(layout_set<kIndent>), 1},
      {"space", method_fn(layout_get<kSpace>), 0},
      {"space=", method_fn(layout_set<kSpace>), 1},
      {"space_before", method_fn(layout_get<kSpaceBefore>), 0},
      {"space_before=", method_fn(layout_set<kSpaceBefore>), 1},
      {"object_nl", method_fn(layout_get<kObjectNl>), 0},
      {"object_nl=", method_fn(layout_set<kObjectNl>), 1},
      {"array_nl", method_fn(layout_get<kArrayNl>), 0},
      {"array_nl=", method_fn(layout_set<kArrayNl>), 1},
      {"max_nesting", method_fn(cState_max_nesting), 0},
      {"max_nesting=", method_fn(cState_max_nesting_set), 1},
      {"check_circular?", method_fn(cState_check_circular_p), 0},
      {"allow_nan?", method_fn(cState_allow_nan_p), 0},
      {"ascii_only?", method_fn(cState_ascii_only_p), 0},
      {"quirks_mode?", method_fn(cState_quirks_mode_p), 0},
      {"quirks_mode", method_fn(cState_quirks_mode_p), 0},
      {"quirks_mode=", method_fn(cState_quirks_mode_set), 1},
      {"depth", method_fn(cState_depth), 0},
      {"depth=", method_fn(cState_depth_set), 1},
      {"buffer_initial_length", method_fn(cState_buffer_initial_length), 0},
      {"buffer_initial_length=", method_fn(cState_buffer_initial_length_set), 1},
      {"configure", method_fn(cState_configure), 1},
      {"to_h", method_fn(cState_to_h), 0},
      {"[]", method_fn(cState_aref), 1},
      {"[]=", method_fn(cState_aset), 2},
      {"generate", method_fn(cState_generate), 1},
  });
  // merge changes the receiver, as it is configure under another name.
  zt_define_alias(cState, "merge", "configure");
  zt_define_alias(cState, "to_hash", "to_h");
}

}  // namespace zolt::json
