// The JSON parser plug-in: JSON::Ext::Parser, its options, the source conversion and the
// strict and quirks-mode drivers over the recognisers of scanner.cpp.
#include <cstring>

#include "parser.h"

namespace zolt::json {

// Wraps the parser state in a script object and drives a parse from it. The allocator makes a
// zeroed json_parser, initialize fills in the options and stores a UTF-8 copy of the source, and
// parse hands that copy to the strict or the quirks-mode driver. Both drivers call the recognisers
// with plain byte pointers into the copy, so the object has to stay alive while they run. The
// globals below are filled by Init_parser and are shared with the recognisers, which use them for
// calls into script code, for error classes and for the non-finite constants.
ParserIds pids;
zt_value mJSON, mExt, cParser, eParserError, eNestingError;
zt_value CNaN, CInfinity, CMinusInfinity;
zt_value enc_utf8, enc_utf16be, enc_utf16le, enc_utf32be, enc_utf32le, enc_ascii8bit;

namespace {

// A zt_value field added to json_parser has to be marked here too, or the collector may free what
// it refers to. source_bytes needs no mark of its own because it points into source. The fields
// are still zero if a collection comes before initialize.
void JSON_mark(void *ptr) {
  auto *json = static_cast<json_parser *>(ptr);
  zt_gc_mark_maybe(json->source);
  zt_gc_mark_maybe(json->create_id);
  zt_gc_mark_maybe(json->object_class);
  zt_gc_mark_maybe(json->array_class);
  zt_gc_mark_maybe(json->match_string);
}

// The struct owns number_buffer, so both go together. The address of this function also identifies
// parser objects in parser_of.
void JSON_free(void *ptr) {
  auto *json = static_cast<json_parser *>(ptr);
  if (json->number_buffer) fbuffer_free(json->number_buffer);
  zolt_xfree(json);
}

json_parser *JSON_allocate() {
  // The zeroing matters: a zero source is how the other methods recognise a parser that has not
  // been initialized.
  auto *json = static_cast<json_parser *>(zolt_xcalloc(1, sizeof(json_parser)));
  json->number_buffer = fbuffer_alloc(0);
  return json;
}

zt_value cJSON_parser_s_allocate(zt_value klass) {
  json_parser *json = JSON_allocate();
  return zt_data_object_alloc(klass, json, JSON_mark, JSON_free);
}

json_parser *parser_of(zt_value self) {
  zt_check_type(self, T_DATA);
  auto *obj = reinterpret_cast<zt_data_object *>(self);
  // The free function serves as the type tag, so an object allocated with a different one is
  // refused before its data pointer is cast.
  if (ZT_TYPED_DATA_P(self) || obj->dfree != JSON_free)
    zt_raise(zt_eTypeError, "wrong argument type %s (expected JSON/Parser)", zt_obj_classname(self));
  return static_cast<json_parser *>(obj->data);
}

// source is set at the end of initialize, so an object whose initialize raised is still refused
// here.
json_parser *initialized_parser_of(zt_value self) {
  json_parser *json = parser_of(self);
  if (!json->source) zt_raise(zt_eTypeError, "uninitialized instance");
  return json;
}

// Answers the source as UTF-8. A string with a real encoding label is converted from that label; a
// binary string has its encoding worked out from where the zero bytes fall among its first four.
zt_value convert_encoding(zt_value source) {
  const long len = zt_string_length(source);
  if (len < 2) zt_raise(eParserError, "A JSON text must at least contain two octets!");
  zt_value encoding = zt_funcall(source, pids.encoding, 0);
  if (encoding != enc_ascii8bit) {
    // a UTF-8 source (or ASCII text) would come back as an identical copy, and the
    // parser copies the source anyway
    int idx = zt_enc_get_index(source);
    // The US-ASCII label alone is not enough: the string must also hold nothing but 7-bit bytes to
    // count as UTF-8 already.
    bool same = idx == zt_utf8_encindex() ||
                (idx == zt_usascii_encindex() && zt_enc_str_coderange(source) == ZT_ENC_CODERANGE_7BIT);
    // The shortcut is taken if encode is the built-in method or does not exist; a source class
    // with its own encode still has it called.
    if (same && (zt_method_basic_definition_p(zt_class_of(source), pids.encode) ||
                 !zt_respond_to(source, pids.encode)))
      return source;
    return zt_funcall(source, pids.encode, 1, enc_utf8);
  }
  // Strict JSON starts with two ASCII characters, which makes the zero bytes telling: "[]" in
  // UTF-16LE is 5B 00 5D 00, so bytes 1 and 3 are zero. The UTF-32 tests must precede the UTF-16
  // test of the same byte order, since 00 00 00 5B would also pass the UTF-16BE test.
  if (len >= 4) {
    const char *p = zt_string_ptr(source);
    zt_value from = ZT_VALUE_NIL;
    if (p[0] == 0 && p[1] == 0 && p[2] == 0)
      from = enc_utf32be;
    else if (p[0] == 0 && p[2] == 0)
      from = enc_utf16be;
    else if (p[1] == 0 && p[2] == 0 && p[3] == 0)
      from = enc_utf32le;
    else if (p[1] == 0 && p[3] == 0)
      from = enc_utf16le;
    if (!ZT_NIL_P(from)) return zt_funcall(source, pids.encode, 2, enc_utf8, from);
  }
  // Binary text with no such pattern, or shorter than four bytes, is taken to be UTF-8 as it
  // stands.
  return source;
}

// Asks key? rather than looking at the value, so an option passed as nil or false still counts as
// given.
bool option_given(zt_value opts, zt_ident key) {
  return ZT_TEST(zt_funcall(opts, pids.key_p, 1, ZT_ID_TO_SYM(key)));
}
zt_value option(zt_value opts, zt_ident key) { return zt_hash_aref(opts, ZT_ID_TO_SYM(key)); }

zt_value parser_initialize(int argc, const zt_value *argv, zt_value self) {
  json_parser *json = parser_of(self);
  zt_value source = ZT_VALUE_NIL, opts = ZT_VALUE_NIL;
  // A parser cannot be given a second source, because a running parse holds pointers into the
  // first one.
  if (json->source) zt_raise(zt_eTypeError, "already initialized instance");
  zt_scan_args(argc, argv, "11", &source, &opts);
  // These defaults apply when no options are passed. An options hash changes one of them even if
  // it is empty: create_additions is then off unless the hash turns it on.
  json->max_nesting = 100;
  json->allow_nan = 0;
  json->create_additions = 1;
  json->create_id = ZT_VALUE_NIL;
  json->object_class = json->array_class = json->match_string = ZT_VALUE_NIL;
  json->symbolize_names = json->quirks_mode = 0;
  if (!ZT_NIL_P(opts)) {
    opts = zt_convert_type(opts, T_HASH, "Hash", "to_hash");
    if (ZT_NIL_P(opts)) zt_raise(zt_eArgError, "opts needs to be like a hash");
    json->max_nesting = 100;
    if (option_given(opts, pids.max_nesting)) {
      zt_value v = option(opts, pids.max_nesting);
      // A missing key keeps the limit of 100, while nil or false stores 0, which check_nesting
      // takes as no limit.
      if (ZT_TEST(v)) {
        zt_check_type(v, T_FIXNUM);
        json->max_nesting = static_cast<int32_t>(zt_fix2int(v));
      } else {
        json->max_nesting = 0;
      }
    }
    json->allow_nan = option_given(opts, pids.allow_nan) && ZT_TEST(option(opts, pids.allow_nan));
    json->symbolize_names =
        option_given(opts, pids.symbolize_names) && ZT_TEST(option(opts, pids.symbolize_names));
    json->quirks_mode = option_given(opts, pids.quirks_mode) && ZT_TEST(option(opts, pids.quirks_mode));
    json->create_additions =
        option_given(opts, pids.create_additions) && ZT_TEST(option(opts, pids.create_additions));
    // The id is read once here, so a later change to JSON.create_id does not reach this parser.
    json->create_id = option_given(opts, pids.create_id) ? option(opts, pids.create_id)
                                                         : zt_funcall(mJSON, pids.create_id, 0);
    if (option_given(opts, pids.object_class)) json->object_class = option(opts, pids.object_class);
    if (option_given(opts, pids.array_class)) json->array_class = option(opts, pids.array_class);
    if (option_given(opts, pids.match_string)) {
      zt_value v = option(opts, pids.match_string);
      json->match_string = ZT_TEST(v) ? v : ZT_VALUE_NIL;
    }
  } else {
    json->create_id = zt_funcall(mJSON, pids.create_id, 0);
  }
  source = zt_convert_type(source, T_STRING, "String", "to_str");
  if (!json->quirks_mode) source = convert_encoding(source);
  // The scanner reads a private copy: script code run during a parse (json_create, <<,
  // match) cannot change or free the bytes under it.
  zt_value copy = zt_utf8_str_new(zt_string_ptr(source), zt_string_length(source));
  if (!json->quirks_mode && ZT_OBJ_TAINTED(source)) ZT_FL_SET(copy, ZT_FLAG_TAINTED);
  // source_bytes will point straight into the copy, so it must not be modified or reallocated
  // afterwards.
  zt_str_freeze(copy);
  json->nesting = 0;
  // From here on the object counts as initialized, so nothing that can raise on bad input should
  // move below this line.
  json->source = copy;
  json->source_bytes = zt_string_ptr(copy);
  json->source_length = zt_string_length(copy);
  // Keeps source reachable up to this point; the raw pointer taken from it for the copy would not
  // hold it by itself.
  zt_gc_guarded_ptr(&source);
  return self;
}

// Accepts one array or object with ignorable text around it. For "[1] x" the array is read, the
// space skipped, and the error raised at "x" because q is not at the end.
zt_value parser_parse_strict(json_parser *json) {
  const char *p = json->source_bytes;
  const char *pe = p + json->source_length;
  const char *stop = pe;
  zt_value result = ZT_VALUE_NIL;
  const char *q = JSON_skip_space(p, pe, &stop);
  if (!q) raise_parse_error(757, stop);
  if (q < pe && (*q == '[' || *q == '{')) {
    // The top-level container is entered directly and not through JSON_parse_value, so its level
    // is counted here. Assigning 1 also discards levels left by an earlier parse that raised.
    json->nesting = 1;
    const char *np = *q == '[' ? JSON_parse_array(json, q, pe, &result)
                               : JSON_parse_object(json, q, pe, &result);
    json->nesting = 0;
    // JSON_parse_array raises its own errors, so a null here comes from an object, and the message
    // quotes the text from its opening brace.
    if (!np) raise_parse_error(757, q);
    q = JSON_skip_space(np, pe, &stop);
    if (!q) raise_parse_error(757, stop);
    if (q == pe) return result;
  }
  // Reached for empty text, for a top level that is not a container and for text after the
  // container; q is at the offending place.
  raise_parse_error(757, q);
}

zt_value parser_parse_quirks_mode(json_parser *json) {
  const char *p = json->source_bytes;
  const char *pe = p + json->source_length;
  const char *stop = pe;
  zt_value result = ZT_VALUE_NIL;
  json->nesting = 0;  // a failed parse does not leave its levels behind
  const char *q = JSON_skip_space(p, pe, &stop);
  if (!q) raise_parse_error(795, stop);
  const char *np = q < pe ? JSON_parse_value(json, q, pe, &result) : nullptr;
  // JSON_parse_value reports failure either as null or by handing back its start position, so both
  // have to be tested. Empty text gives null as well.
  if (!np || np == q) raise_parse_error(795, q);
  q = JSON_skip_space(np, pe, &stop);
  if (!q) raise_parse_error(795, stop);
  if (q != pe) raise_parse_error(795, q);
  return result;
}

zt_value parser_parse(zt_value self) {
  json_parser *json = initialized_parser_of(self);
  zt_value result = json->quirks_mode ? parser_parse_quirks_mode(json) : parser_parse_strict(json);
  // The drivers work on the struct and its byte pointers alone, so self is kept reachable until
  // they have returned.
  zt_gc_guarded_ptr(&self);
  return result;
}

// Hands out a fresh, unfrozen string, so the caller can change it without touching the bytes being
// parsed. In strict mode it holds the converted text, which may differ from what was passed in.
zt_value parser_source(zt_value self) {
  json_parser *json = initialized_parser_of(self);
  zt_value copy = zt_utf8_str_new(json->source_bytes, json->source_length);
  if (ZT_OBJ_TAINTED(json->source)) ZT_FL_SET(copy, ZT_FLAG_TAINTED);
  return copy;
}

zt_value parser_quirks_mode_p(zt_value self) {
  return ZT_BOOL(initialized_parser_of(self)->quirks_mode);
}

// The result is registered with the collector because convert_encoding compares encodings by
// identity, which requires the same object to stay alive.
zt_value find_encoding(const char *name) {
  zt_value enc = zt_funcall(zt_path2class("Encoding"), zt_intern("find"), 1, zt_str_new_cstr(name));
  zt_gc_register_mark_object(enc);
  return enc;
}

zt_value permanent(zt_value v) {
  zt_gc_register_mark_object(v);
  return v;
}

}  // namespace

}  // namespace zolt::json

using namespace zolt::json;

extern "C" ZT_API void Init_parser(void) {
  // Has to run first: the error classes and the NaN and infinity constants are looked up below and
  // must exist by then.
  zt_require("json/common");
  mJSON = zt_define_module("JSON");
  mExt = zt_define_module_under(mJSON, "Ext");
  cParser = zt_define_class_under(mExt, "Parser", zt_cObject);
  eParserError = permanent(zt_path2class("JSON::ParserError"));
  eNestingError = permanent(zt_path2class("JSON::NestingError"));
  zt_define_alloc_func(cParser, cJSON_parser_s_allocate);
  zolt::define_methods(cParser, {
      {"initialize", zolt::method_fn(parser_initialize), -1},
      {"parse", zolt::method_fn(parser_parse), 0},
      {"source", zolt::method_fn(parser_source), 0},
      {"quirks_mode?", zolt::method_fn(parser_quirks_mode_p), 0},
  });
  CNaN = permanent(zt_const_get(mJSON, zt_intern("NaN")));
  CInfinity = permanent(zt_const_get(mJSON, zt_intern("Infinity")));
  CMinusInfinity = permanent(zt_const_get(mJSON, zt_intern("MinusInfinity")));

  const std::pair<zt_ident *, const char *> names[] = {
      {&pids.json_creatable_p, "json_creatable?"}, {&pids.json_create, "json_create"},
      {&pids.create_id, "create_id"}, {&pids.create_additions, "create_additions"},
      {&pids.max_nesting, "max_nesting"}, {&pids.allow_nan, "allow_nan"},
      {&pids.symbolize_names, "symbolize_names"}, {&pids.quirks_mode, "quirks_mode"},
      {&pids.object_class, "object_class"}, {&pids.array_class, "array_class"},
      {&pids.match, "match"}, {&pids.match_string, "match_string"}, {&pids.key_p, "key?"},
      {&pids.deep_const_get, "deep_const_get"}, {&pids.aset, "[]="}, {&pids.aref, "[]"},
      {&pids.leftshift, "<<"}, {&pids.encoding, "encoding"}, {&pids.encode, "encode"}};
  // The method bodies use these ids for option lookup and calls, so they must be filled before the
  // first parser is created.
  for (auto [id, name] : names) *id = zt_intern(name);

  enc_utf8 = find_encoding("utf-8");
  enc_utf16be = find_encoding("utf-16be");
  enc_utf16le = find_encoding("utf-16le");
  enc_utf32be = find_encoding("utf-32be");
  enc_utf32le = find_encoding("utf-32le");
  enc_ascii8bit = find_encoding("ascii-8bit");
}
