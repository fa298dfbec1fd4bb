// JSON text of values: the dispatcher, the writers per type, the two string escapers and
// the to_json methods of the GeneratorMethods modules.
#include <cmath>
#include <cstring>

#include "generator.h"

namespace zolt::json {

namespace {

// Appends the JSON text of a value to an fbuffer. A run starts in a to_json method here or in
// cState_partial_generate, which obtain a State, prepare its buffer and separators, refresh the
// flags in basic and then call a writer. generate_json picks a writer by exact class; the object
// and array writers call it again for their contents, and unknown classes go through their own
// to_json or to_s. Strings are brought to UTF-8 first and then pass through one of the two
// escapers. The json_state carries depth and layout through the whole recursion, so a writer that
// raises depth must lower it again.
zt_value mObject, mHash, mArray, mFixnum, mBignum, mFloat, mString, mString_Extend, mTrueClass,
    mFalseClass, mNilClass;

constexpr char kHexDigits[] = "0123456789abcdef";

// Continuation bytes announced by a lead byte.
constexpr auto kTrailingBytesForUTF8 = [] {
  std::array<unsigned char, 256> t{};
  // Bytes 0x80 to 0xBF cannot start a character; they get 0 here and isLegalUTF8 turns them away.
  // 0xE2 gives 2, a character of three bytes.
  for (int b = 0; b < 256; b++)
    t[b] = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
  return t;
}();

// Indexed by the number of trailing bytes: the sum of the marker bits that the decoding loop
// leaves in. For two bytes it is (0xC0 << 6) + 0x80 = 0x3080.
constexpr uint32_t kOffsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                          0x03C82080UL, 0xFA082080UL, 0x82082080UL};
// A code point above 0xFFFF less kHalfBase fits in 20 bits, which are split into two halves of 10
// bits for a surrogate pair.
constexpr uint32_t kHalfBase = 0x10000;
constexpr int kHalfShift = 10;
constexpr uint32_t kHalfMask = 0x3FF;

// Bytes the plain escaper must rewrite: control bytes, the double quote and the backslash.
constexpr auto kEscapeTable = [] {
  // 0x7F and the bytes from 0x80 up stay false, so multibyte characters are copied unchanged.
  std::array<bool, 256> t{};
  for (int b = 0; b < 0x20; b++) t[b] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// Fills only positions 2 to 5, so buf must already hold the backslash and the u. 0xE9 gives the
// digits 00e9.
void unicode_escape(char *buf, uint16_t character) {
  buf[2] = kHexDigits[character >> 12];
  buf[3] = kHexDigits[(character >> 8) & 0xf];
  buf[4] = kHexDigits[(character >> 4) & 0xf];
  buf[5] = kHexDigits[character & 0xf];
}

// buf is scratch space of the caller and can be used again for the next character, since its first
// two bytes are left alone.
void unicode_escape_to_buffer(fbuffer *buffer, char buf[6], uint16_t character) {
  unicode_escape(buf, character);
  fbuffer_append(buffer, buf, 6);
}

// The escape of one byte below 0x20, a double quote or a backslash.
void append_escape(fbuffer *buffer, unsigned char c) {
  switch (c) {
    case '\b': fbuffer_append(buffer, "\\b", 2); break;
    case '\t': fbuffer_append(buffer, "\\t", 2); break;
    case '\n': fbuffer_append(buffer, "\\n", 2); break;
    case '\f': fbuffer_append(buffer, "\\f", 2); break;
    case '\r': fbuffer_append(buffer, "\\r", 2); break;
    case '"': fbuffer_append(buffer, "\\\"", 2); break;
    case '\\': fbuffer_append(buffer, "\\\\", 2); break;
    default: {
      char scratch[6] = {'\\', 'u', '0', '0', 0, 0};
      unicode_escape_to_buffer(buffer, scratch, c);
    }
  }
}

// Copies stretches that need no escape in one append each. For a"b it appends a, then the escaped
// quote, then b.
void convert_UTF8_to_JSON(fbuffer *buffer, zt_value string) {
  const auto *p = reinterpret_cast<const unsigned char *>(zt_string_ptr(string));
  const unsigned char *end = p + zt_string_length(string);
  const unsigned char *run = p;
  for (; p < end; p++) {
    if (!kEscapeTable[*p]) continue;
    fbuffer_append(buffer, reinterpret_cast<const char *>(run), static_cast<uint64_t>(p - run));
    append_escape(buffer, *p);
    // The escaped byte is left out of the next run; two escapes in a row just make an empty run
    // between them.
    run = p + 1;
  }
  // Whatever follows the last escape is still pending here, or the whole string if nothing was
  // escaped.
  fbuffer_append(buffer, reinterpret_cast<const char *>(run), static_cast<uint64_t>(p - run));
}

// Checks one character of the given length from its last byte back to the lead byte, each case
// falling into the next shorter one. It reads source[length - 1], so the caller must first make
// sure that the bytes exist.
bool isLegalUTF8(const unsigned char *source, int length) {
  unsigned char a;
  const unsigned char *srcptr = source + length;
  switch (length) {
    // Lengths 5 and 6, which the trailing byte table can announce, end here.
    default: return false;
    case 4:
      if ((a = (*--srcptr)) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 3:
      if ((a = (*--srcptr)) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 2:
      if ((a = (*--srcptr)) > 0xBF) return false;
      // After 0xE0 the second byte must be at least 0xA0 and after 0xF0 at least 0x90, as lower
      // ones spell a code point that has a shorter form: E0 9F BF would be U+07FF.
      switch (*source) {
        case 0xE0: if (a < 0xA0) return false; break;
        case 0xED: if (a > 0x9F) return false; break;
        case 0xF0: if (a < 0x90) return false; break;
        case 0xF4: if (a > 0x8F) return false; break;
        default: if (a < 0x80) return false;
      }
      [[fallthrough]];
    case 1:
      // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start a two-byte form of
      // an ASCII character.
      if (*source >= 0x80 && *source < 0xC2) return false;
  }
  // A lead byte of 0xF5 or more would stand for a code point beyond U+10FFFF.
  return *source <= 0xF4;
}

[[noreturn]] void ascii_escaper_error(const char *message) {
  zt_raise(zt_path2class("JSON::GeneratorError"), "%s", message);
}

void convert_UTF8_to_JSON_ASCII(fbuffer *buffer, zt_value string) {
  char scratch[6] = {'\\', 'u', 0, 0, 0, 0};
  const auto *p = reinterpret_cast<const unsigned char *>(zt_string_ptr(string));
  const unsigned char *end = p + zt_string_length(string);
  const unsigned char *run = p;
  auto flush = [&](const unsigned char *upto) {
    fbuffer_append(buffer, reinterpret_cast<const char *>(run), static_cast<uint64_t>(upto - run));
  };
  while (p < end) {
    if (*p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') {
      p++;  // plain ASCII is copied in runs
      continue;
    }
    flush(p);
    int n = kTrailingBytesForUTF8[*p];
    // Has to come before isLegalUTF8, which reads all n + 1 bytes. A lone 0xC3 as last byte has n
    // = 1, so p + 1 equals end and this raises.
    if (p + n >= end) ascii_escaper_error("partial character in source, but hit end");
    if (!isLegalUTF8(p, n + 1)) ascii_escaper_error("source sequence is illegal/malformed utf-8");
    uint32_t c = 0;
    // Adds the bytes with their marker bits still in place; the subtraction below removes them all
    // at once. C3 A9 gives 0x30C0 + 0xA9 = 0x3169, less 0x3080 is 0xE9. The loop also moves p past
    // the character.
    for (int i = 0; i <= n; i++) {
      if (i) c <<= 6;
      c += *p++;
    }
    c -= kOffsetsFromUTF8[n];
    if (c <= 0xFFFF) {
      if (c >= 0xD800 && c <= 0xDFFF) ascii_escaper_error("source sequence is illegal/malformed utf-8");
      if (c < 0x20 || c == '"' || c == '\\')
        append_escape(buffer, static_cast<unsigned char>(c));
      else if (c < 0x80)
        fbuffer_append_char(buffer, static_cast<char>(c));
      else
        unicode_escape_to_buffer(buffer, scratch, static_cast<uint16_t>(c));
    } else {
      if (c > 0x10FFFF) ascii_escaper_error("source sequence is illegal/malformed utf8");
      c -= kHalfBase;
      unicode_escape_to_buffer(buffer, scratch, static_cast<uint16_t>((c >> kHalfShift) + 0xD800));
      unicode_escape_to_buffer(buffer, scratch, static_cast<uint16_t>((c & kHalfMask) + 0xDC00));
    }
    // The character has been written in escaped form, so the next run starts behind it.
    run = p;
  }
  flush(p);
}

// Whether the core's own to_s of String and Symbol, encode of String and keys of Hash are
// in place; looked up once per run rather than once per value.
struct BasicMethods {
  bool string_to_s, symbol_to_s, string_encode, hash_keys;
};
// Each thread has its own copy, all false until refresh_basic_methods runs, which makes the
// writers call the methods. A method replaced in the middle of a run is noticed at the next
// refresh.
thread_local BasicMethods basic;

// The string's text in UTF-8 through its encode method. A string already in UTF-8, or
// ASCII-only text in an ASCII encoding, would come back as an identical copy, so it is
// read in place unless a script has replaced encode.
zt_value utf8_text_of(zt_value str) {
  int idx = zt_enc_get_index(str);
  bool same = idx == zt_utf8_encindex() ||
              ((idx == zt_usascii_encindex() || idx == zt_ascii8bit_encindex()) &&
               zt_enc_str_coderange(str) == ZT_ENC_CODERANGE_7BIT);
  if (same) {
    zt_value klass = zt_class_of(str);
    // The cached flag speaks for the core String class only; for a subclass, or a string with
    // methods of its own, the lookup is made on the spot.
    if (klass == zt_cString ? basic.string_encode
                            : zt_method_basic_definition_p(klass, ids.encode) || !zt_respond_to(str, ids.encode))
      return str;
  }
  zt_value result = zt_funcall(str, ids.encode, 1, utf8_encoding_object);
  // encode may come from a script, and the escapers read the result's bytes as a string.
  zt_check_type(result, T_STRING);
  return result;
}

void append_indent(fbuffer *buffer, const json_state *state, int64_t times) {
  // An empty indent is stored as null, so compact output returns here at once.
  if (!state->indent) return;
  for (int64_t j = 0; j < times; j++) fbuffer_append(buffer, state->indent, state->indent_len);
}

// Raises when entering level depth would pass the State's limit.
void check_nesting(json_state *state, int64_t depth) {
  // depth already counts the level being entered: with a limit of 100, level 100 passes and level
  // 101 raises. A limit of 0 turns the check off.
  if (state->max_nesting != 0 && depth > state->max_nesting) {
    state->depth = depth - 1;
    zt_raise(eNestingError, "nesting of %ld is too deep", static_cast<long>(state->depth));
  }
  // Made even without a nesting limit, since the writers recurse on the native stack.
  zt_stack_check();
}

// The text of a hash key: its to_s, read without a call for plain strings and symbols.
zt_value key_text(zt_value key) {
  zt_value klass = zt_class_of(key);
  if (klass == zt_cString && basic.string_to_s) return key;
  if (klass == zt_cSymbol && basic.symbol_to_s) return zt_sym_to_s(key);
  zt_value text = zt_funcall(key, ids.to_s, 0);
  // to_s of an arbitrary key can return anything, and the result is used as a string from here on.
  zt_check_type(text, T_STRING);
  return text;
}

// What write_member needs for each entry, so that the direct walk of the hash and the walk over a
// key array give the same layout. It lives on the stack of generate_json_object for the length of
// one walk; index counts the members already written.
struct ObjectWalk {
  fbuffer *buffer;
  zt_value vstate;
  json_state *state;
  int64_t depth;
  long index;
};

// Writes one entry with what precedes it. With object_nl a newline, an indent of two spaces and a
// space after the colon, the first member at depth 1 comes out as newline, two spaces, "a": 1.
void write_member(ObjectWalk &w, zt_value key, zt_value value) {
  json_state *state = w.state;
  if (w.index++ > 0)
    fbuffer_append(w.buffer, state->member_separator->bytes, state->member_separator->length);
  if (state->object_nl) fbuffer_append(w.buffer, state->object_nl, state->object_nl_len);
  append_indent(w.buffer, state, w.depth);
  // The key goes through the dispatcher too, which gives it quotes, escapes and the ascii_only
  // treatment like any string.
  generate_json(w.buffer, w.vstate, state, key_text(key));
  fbuffer_append(w.buffer, state->key_separator->bytes, state->key_separator->length);
  generate_json(w.buffer, w.vstate, state, value);
}

// Adapter for zt_hash_foreach, which hands the ObjectWalk through as an integer-sized value; the
// return code keeps the walk going.
int write_member_i(zt_value key, zt_value value, zt_value arg) {
  write_member(*reinterpret_cast<ObjectWalk *>(arg), key, value);
  return ZT_ST_CONTINUE;
}

}  // namespace

// Has to run before the writers in each run, as the flags decide which script-visible methods may
// be skipped.
void refresh_basic_methods() {
  basic.string_to_s = zt_method_basic_definition_p(zt_cString, ids.to_s);
  basic.symbol_to_s = zt_method_basic_definition_p(zt_cSymbol, ids.to_s);
  // A String class without encode counts as basic as well, since there is then nothing to call.
  basic.string_encode = zt_method_basic_definition_p(zt_cString, ids.encode) ||
                        !zt_method_boundp(zt_cString, ids.encode, 0);
  basic.hash_keys = zt_method_basic_definition_p(zt_cHash, ids.keys);
}

// Raises depth on entry and lowers it before the closing brace, so the members are indented one
// step deeper than the brace.
void generate_json_object(fbuffer *buffer, zt_value vstate, json_state *state, zt_value obj) {
  const int64_t depth = ++state->depth;
  check_nesting(state, depth);
  fbuffer_append_char(buffer, '{');
  zt_value klass = zt_class_of(obj);
  ObjectWalk walk{buffer, vstate, state, depth, 0};
  // Instances of Hash subclasses can arrive here through to_json, and hash_keys describes the core
  // Hash only, so they get their own lookup.
  if (klass == zt_cHash ? basic.hash_keys : zt_method_basic_definition_p(klass, ids.keys)) {
    // the core's keys: walk the entries in that order without building the key array
    zt_hash_foreach(obj, write_member_i, reinterpret_cast<zt_value>(&walk));
  } else {
    // A replaced keys method decides which members appear and in which order; the values are then
    // looked up one by one.
    zt_value keys = zt_funcall(obj, ids.keys, 0);
    zt_check_type(keys, T_ARRAY);
    for (long i = 0; i < zt_array_length(keys); i++) {
      zt_value key = zt_array_ptr(keys)[i];
      write_member(walk, key, zt_hash_aref(obj, key));
    }
    // The loop works through a raw element pointer, so keys must be kept reachable for the
    // collector until it is over.
    zt_gc_guarded_ptr(&keys);
  }
  const int64_t closing = --state->depth;
  // Runs for an empty hash too, which with a newline as object_nl becomes a brace, a newline, the
  // outer indent and a brace.
  if (state->object_nl) {
    fbuffer_append(buffer, state->object_nl, state->object_nl_len);
    append_indent(buffer, state, closing);
  }
  fbuffer_append_char(buffer, '}');
}

// With a newline as array_nl and two spaces of indent, [1, 2] at the top gives [, newline, two
// spaces, 1, comma, newline, two spaces, 2, newline, ].
void generate_json_array(fbuffer *buffer, zt_value vstate, json_state *state, zt_value obj) {
  const int64_t depth = ++state->depth;
  check_nesting(state, depth);
  fbuffer_append_char(buffer, '[');
  if (state->array_nl) fbuffer_append(buffer, state->array_nl, state->array_nl_len);
  // Length and element pointer are read afresh on each pass, because a to_json or to_s called for
  // an element may change the array.
  for (long i = 0; i < zt_array_length(obj); i++) {
    // array_separator already ends in array_nl, so no line break is added here.
    if (i > 0) fbuffer_append(buffer, state->array_separator->bytes, state->array_separator->length);
    append_indent(buffer, state, depth);
    generate_json(buffer, vstate, state, zt_array_ptr(obj)[i]);
  }
  state->depth = depth - 1;
  if (state->array_nl) {
    fbuffer_append(buffer, state->array_nl, state->array_nl_len);
    append_indent(buffer, state, depth - 1);
  }
  fbuffer_append_char(buffer, ']');
}

// ascii_only selects the escaper; both expect UTF-8, hence the conversion before either is called.
void generate_json_string(fbuffer *buffer, zt_value, json_state *state, zt_value obj) {
  fbuffer_append_char(buffer, '"');
  zt_value text = utf8_text_of(obj);
  if (state->ascii_only)
    convert_UTF8_to_JSON_ASCII(buffer, text);
  else
    convert_UTF8_to_JSON(buffer, text);
  fbuffer_append_char(buffer, '"');
  // text may be a new string that only this function knows, and the escapers read it through a raw
  // pointer.
  zt_gc_guarded_ptr(&text);
}

// Takes the number out of the value itself, so obj must be a Fixnum; generate_json has compared
// the class and to_json checks the type.
void generate_json_fixnum(fbuffer *buffer, zt_value, json_state *, zt_value obj) {
  fbuffer_append_long(buffer, ZT_FIX2LONG(obj));
}

void generate_json_bignum(fbuffer *buffer, zt_value, json_state *, zt_value obj) {
  fbuffer_append_str(buffer, zt_funcall(obj, ids.to_s, 0));
}

void generate_json_float(fbuffer *buffer, zt_value, json_state *state, zt_value obj) {
  double value = zt_float_value(obj);
  // Taken before the checks because the error messages quote it. With allow_nan set, this text is
  // written for infinities and NaN as well, without quotes.
  zt_value text = zt_funcall(obj, ids.to_s, 0);
  if (!state->allow_nan) {
    if (std::isinf(value))
      zt_raise(eGeneratorError, "%u: %s not allowed in JSON", 807u, zt_string_value_cstr(&text));
    if (std::isnan(value))
      zt_raise(eGeneratorError, "%u: %s not allowed in JSON", 810u, zt_string_value_cstr(&text));
  }
  fbuffer_append_str(buffer, text);
}

// Compares classes exactly, so an instance of a subclass of Hash, Array or String misses the
// direct writers and is asked for its own to_json further down.
void generate_json(fbuffer *buffer, zt_value vstate, json_state *state, zt_value obj) {
  zt_value klass = zt_class_of(obj);
  if (klass == zt_cHash) return generate_json_object(buffer, vstate, state, obj);
  if (klass == zt_cArray) return generate_json_array(buffer, vstate, state, obj);
  if (klass == zt_cString) return generate_json_string(buffer, vstate, state, obj);
  if (obj == ZT_VALUE_NIL) return fbuffer_append(buffer, "null", 4);
  if (obj == ZT_VALUE_FALSE) return fbuffer_append(buffer, "false", 5);
  if (obj == ZT_VALUE_TRUE) return fbuffer_append(buffer, "true", 4);
  if (klass == zt_cFixnum) return generate_json_fixnum(buffer, vstate, state, obj);
  if (klass == zt_cBignum) return generate_json_bignum(buffer, vstate, state, obj);
  if (klass == zt_cFloat) return generate_json_float(buffer, vstate, state, obj);
  // The result goes in without quotes or escapes, so it must already be JSON. Passing vstate lets
  // a nested to_json continue with the same options and the current depth, so the nesting limit
  // holds across the call.
  if (zt_respond_to(obj, ids.to_json)) {
    zt_value text = zt_funcall(obj, ids.to_json, 1, vstate);
    zt_check_type(text, T_STRING);
    fbuffer_append_str(buffer, text);
    return;
  }
  zt_value text = zt_funcall(obj, ids.to_s, 0);
  zt_check_type(text, T_STRING);
  // to_s may return a String subclass that again has no direct writer and comes back to this
  // point, so the recursion needs a bound of its own.
  zt_stack_check();
  generate_json(buffer, vstate, state, text);
}

namespace {

using Writer = void (*)(fbuffer *, zt_value, json_state *, zt_value);

// to_json of every module but Object: the module's own writer on the receiver.
template <Writer W, int Type = T_NONE>
zt_value to_json(int argc, const zt_value *argv, zt_value self) {
  // the number writers read the receiver's bits directly
  if (Type != T_NONE && zt_type(self) != Type) zt_check_type(self, Type);
  zt_value opt = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "01", &opt);
  // A State passed in is used as it is, which is how a nested call shares depth with the run
  // around it; a Hash or nil leads to a State of its own.
  zt_value vstate = cState_from_state_s(cState, opt);
  json_state *state = state_of(vstate);
  FbufferHolder buffer(cState_prepare_buffer(vstate));
  // Must exist before the writer runs, since an exception from any level would otherwise leave the
  // State's depth raised.
  DepthGuard guard(state);
  refresh_basic_methods();
  W(buffer.get(), vstate, state, self);
  guard.done();
  // state points into vstate's data, so the object has to outlive the writer.
  zt_gc_guarded_ptr(&vstate);
  return fbuffer_to_s(buffer.release());
}

void write_null(fbuffer *buffer, zt_value, json_state *, zt_value) { fbuffer_append(buffer, "null", 4); }
void write_true(fbuffer *buffer, zt_value, json_state *, zt_value) { fbuffer_append(buffer, "true", 4); }
void write_false(fbuffer *buffer, zt_value, json_state *, zt_value) { fbuffer_append(buffer, "false", 5); }

// For objects without a writer of their own: the result is the to_s text as a JSON string, quoted
// and escaped.
zt_value mObject_to_json(int argc, const zt_value *argv, zt_value self) {
  zt_value opt = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "01", &opt);
  zt_value text = zt_funcall(self, ids.to_s, 0);
  zt_check_type(text, T_STRING);
  zt_value vstate = cState_from_state_s(cState, opt);
  return cState_partial_generate(vstate, text);
}

// Gives the including class json_create from mString_Extend as a class method, next to the
// instance methods it gets by inclusion.
zt_value mString_included_s(zt_value, zt_value modul) {
  return zt_funcall(modul, ids.extend, 1, mString_Extend);
}

// Represents a string by its bytes, for content that is not valid text: "AB" is stored under raw
// as [65, 66], beside the class name under the key that create_id returns.
zt_value mString_to_json_raw_object(zt_value self) {
  zt_value result = zt_hash_new();
  zt_hash_aset(result, zt_funcall(mJSON, ids.create_id, 0), zt_class_name(zt_obj_class(self)));
  zt_hash_aset(result, zt_str_new_cstr("raw"), zt_funcall(self, ids.unpack, 1, zt_str_new_cstr("C*")));
  return result;
}

// The receiver handed to to_json is the hash built here, not the string, so the object writer does
// the work.
zt_value mString_to_json_raw(int argc, const zt_value *argv, zt_value self) {
  zt_value obj = mString_to_json_raw_object(self);
  zt_check_type(obj, T_HASH);
  return to_json<generate_json_object>(argc, argv, obj);
}

// Reverses to_json_raw_object: packs the numbers under raw with the same template they were
// unpacked with. The class name entry is not read.
zt_value mString_Extend_json_create(zt_value, zt_value o) {
  zt_check_type(o, T_HASH);
  zt_value ary = zt_hash_aref(o, zt_str_new_cstr("raw"));
  return zt_funcall(ary, ids.pack, 1, zt_str_new_cstr("C*"));
}

}  // namespace

// Needs mGenerator, so Init_generator defines that module first.
void setup_generator_methods() {
  mGeneratorMethods = zt_define_module_under(mGenerator, "GeneratorMethods");
  auto module_with_to_json = [](const char *name, zt_value (*fn)(int, const zt_value *, zt_value)) {
    zt_value m = zt_define_module_under(mGeneratorMethods, name);
    // -1 passes the arguments as count and array, which lets each to_json take an optional State
    // or options hash.
    zt_define_method(m, "to_json", method_fn(fn), -1);
    return m;
  };
  mObject = module_with_to_json("Object", mObject_to_json);
  mHash = module_with_to_json("Hash", to_json<generate_json_object>);
  mArray = module_with_to_json("Array", to_json<generate_json_array>);
  mFixnum = module_with_to_json("Fixnum", to_json<generate_json_fixnum, T_FIXNUM>);
  mBignum = module_with_to_json("Bignum", to_json<generate_json_bignum>);
  mFloat = module_with_to_json("Float", to_json<generate_json_float, T_FLOAT>);
  mString = module_with_to_json("String", to_json<generate_json_string>);
  zt_define_singleton_method(mString, "included", method_fn(mString_included_s), 1);
  zt_define_method(mString, "to_json_raw", method_fn(mString_to_json_raw), -1);
  zt_define_method(mString, "to_json_raw_object", method_fn(mString_to_json_raw_object), 0);
  mString_Extend = zt_define_module_under(mString, "Extend");
  zt_define_method(mString_Extend, "json_create", method_fn(mString_Extend_json_create), 1);
  mTrueClass = module_with_to_json("TrueClass", to_json<write_true>);
  mFalseClass = module_with_to_json("FalseClass", to_json<write_false>);
  mNilClass = module_with_to_json("NilClass", to_json<write_null>);
}

}  // namespace zolt::json
