// Vizur::Parser: libyaml's event parser over a string or an object answering read, each
// event handed to the handler in "@handler".
#include <cstring>
#include <exception>
#include <string>

#include "vizur.h"

// Pulls events one at a time from libyaml and calls the matching method on the object's
// "@handler". parse resets the native parser, connects it to io_reader or to a private copy of the
// text, then alternates between yaml_parser_parse and dispatch until the stream ends. An exception
// from read waits in Reader until libyaml has returned, while a syntax error is built from the
// parser's state before that state is reset. Successive parses on an object share one record,
// guarded by its busy flag, and mark reads the current position from it.
zt_value cVizurParser;

namespace {

zt_value eVizurSyntaxError;
zt_ident id_read, id_path, id_empty, id_start_stream, id_end_stream, id_start_document,
    id_end_document, id_alias, id_scalar, id_start_sequence, id_end_sequence, id_start_mapping,
    id_end_mapping, id_external_encoding;

// libyaml's parser record, and whether a parse is running on it (a handler that starts
// another parse on the same object would pull the input from under the running one).
struct ParserRecord {
  yaml_parser_t parser;
  bool busy;
};

void dealloc(void *ptr) {
  auto *record = static_cast<ParserRecord *>(ptr);
  yaml_parser_delete(&record->parser);
  zolt_xfree(record);
}

// Zeroing leaves busy false, and initializing the parser here means that mark and dealloc work on
// an object that has not parsed anything.
zt_value allocate(zt_value klass) {
  auto *record = static_cast<ParserRecord *>(zolt_xmalloc(sizeof(ParserRecord)));
  std::memset(record, 0, sizeof *record);
  yaml_parser_initialize(&record->parser);
  return zt_data_object_alloc(klass, record, nullptr, dealloc);
}

ParserRecord *record_of(zt_value self) {
  zt_check_type(self, T_DATA);
  auto *obj = reinterpret_cast<zt_data_object *>(self);
  // The dealloc address identifies the record type, so a data object of another class is refused
  // before the cast.
  if (ZT_TYPED_DATA_P(self) || obj->dfree != dealloc)
    zt_raise(zt_eTypeError, "wrong argument type %s (expected Vizur::Parser)", zt_obj_classname(self));
  return static_cast<ParserRecord *>(obj->data);
}

// Does not look at busy, so a handler can ask for mark while a parse is running.
yaml_parser_t *parser_of(zt_value self) { return &record_of(self)->parser; }

struct BusyGuard {
  ParserRecord *record;
  explicit BusyGuard(ParserRecord *r) : record(r) {
    // A raise here leaves the constructor unfinished, so the destructor does not run for the
    // refused parse and the flag of the running one stays set.
    if (r->busy) zt_raise(zt_eRuntimeError, "parse already running on this parser");
    r->busy = true;
  }
  // Clears the flag when parse returns and also when an exception unwinds it, so a failed parse
  // does not block the next.
  ~BusyGuard() { record->busy = false; }
};

// libyaml has no rewind, so the parser is torn down and set up again. This drops its input,
// encoding, error state and marks.
void reset(yaml_parser_t *parser) {
  yaml_parser_delete(parser);
  yaml_parser_initialize(parser);
}

// What the reader callback needs: the object to read from, the bytes a read answered
// beyond what libyaml asked for, and an exception to raise once libyaml has returned.
struct Reader {
  zt_value io;
  // Holds bytes already read but not yet passed on; io_reader calls read again once this is empty.
  std::string surplus;
  std::exception_ptr error;
};

// libyaml's reader callback. No exception crosses libyaml's frames: one from read is kept
// and the callback reports failure.
int io_reader(void *data, unsigned char *buf, size_t size, size_t *read) {
  auto *reader = static_cast<Reader *>(data);
  *read = 0;
  try {
    // If libyaml asks for 4 bytes and read answers 10, then 4 are copied and 6 kept; the next two
    // calls deliver 4 and 2 without calling read.
    if (reader->surplus.empty()) {
      zt_value string = zt_funcall(reader->io, id_read, 1, ZT_LONG2NUM(static_cast<int64_t>(size)));
      // On nil, surplus stays empty, so the callback succeeds with 0 bytes, which libyaml takes as
      // the end of input. An empty string has the same effect.
      if (!ZT_NIL_P(string)) {
        const char *p = zt_string_value_ptr(&string);
        reader->surplus.assign(p, static_cast<size_t>(zt_string_length(string)));
      }
    }
    // a read that answers more than asked keeps the rest for the next call
    size_t n = reader->surplus.size() < size ? reader->surplus.size() : size;
    std::memcpy(buf, reader->surplus.data(), n);
    reader->surplus.erase(0, n);
    *read = n;
    return 1;
  } catch (...) {
    // parse finds this after yaml_parser_parse has failed and raises it in place of a syntax
    // error.
    reader->error = std::current_exception();
    return 0;
  }
}

struct Strings {
  // Set if the source was tainted or is an IO; the mark is then passed on to the strings made for
  // the handler.
  bool taint;
  // Null means that no internal encoding is set, and strings stay in UTF-8.
  zt_encoding_def *internal;

  // Takes an explicit length, so a scalar containing zero bytes keeps its full text.
  zt_value make(const void *ptr, size_t len) const {
    zt_value str = zt_utf8_str_new(static_cast<const char *>(ptr), static_cast<long>(len));
    if (taint) ZT_FL_SET(str, ZT_FLAG_TAINTED);
    if (internal) str = zolt::vizur::export_to_enc(str, internal);
    return str;
  }
  // An absent anchor, tag or directive part is a null pointer and becomes nil, which differs from
  // an empty string.
  zt_value make_or_nil(const yaml_char_t *s) const {
    return s ? make(s, std::strlen(reinterpret_cast<const char *>(s))) : ZT_VALUE_NIL;
  }
};

// Returns the encoding to announce to libyaml and may replace the caller's string. UTF-8 and both
// UTF-16 forms pass unchanged; text in another encoding, such as ISO-8859-1, is converted and
// announced as UTF-8.
int transcode_string(zt_value *src) {
  int idx = zt_enc_get_index(*src);
  if (idx == zt_utf8_encindex()) return YAML_UTF8_ENCODING;
  if (idx == zt_enc_find_index("UTF-16LE")) return YAML_UTF16LE_ENCODING;
  if (idx == zt_enc_find_index("UTF-16BE")) return YAML_UTF16BE_ENCODING;
  *src = zolt::vizur::export_to_enc(*src, zt_utf8_encoding());
  return YAML_UTF8_ENCODING;
}

// Nothing is converted here, since the data has not been read yet. US-ASCII counts as UTF-8, being
// a subset of it. A nil encoding is treated as binary and, like others not listed, gives
// YAML_ANY_ENCODING, which leaves libyaml to look for a byte order mark and otherwise assume
// UTF-8.
int transcode_io(zt_value io) {
  zt_value enc = zt_funcall(io, id_external_encoding, 0);
  int idx = ZT_NIL_P(enc) ? zt_ascii8bit_encindex() : zt_to_encoding_index(enc);
  if (idx == zt_usascii_encindex() || idx == zt_utf8_encindex()) return YAML_UTF8_ENCODING;
  if (idx == zt_enc_find_index("UTF-16LE")) return YAML_UTF16LE_ENCODING;
  if (idx == zt_enc_find_index("UTF-16BE")) return YAML_UTF16BE_ENCODING;
  return YAML_ANY_ENCODING;
}

zt_value make_exception(const yaml_parser_t *parser, zt_value path) {
  auto cstr_or_nil = [](const char *s) { return s ? zt_usascii_str_new_cstr(s) : ZT_VALUE_NIL; };
  const zt_value args[] = {path,
                           ZT_LONG2NUM(static_cast<int64_t>(parser->context_mark.line + 1)),
                           ZT_LONG2NUM(static_cast<int64_t>(parser->context_mark.column + 1)),
                           ZT_LONG2NUM(static_cast<int64_t>(parser->problem_offset)),
                           cstr_or_nil(parser->problem),
                           cstr_or_nil(parser->context)};
  return zt_class_new_instance(6, args, eVizurSyntaxError);
}

// Releases an event however its handler call ends.
struct EventHolder {
  yaml_event_t event;
  // Becomes true after yaml_parser_parse succeeds, so the destructor does not try to free an event
  // that was not produced.
  bool filled = false;
  ~EventHolder() {
    if (filled) yaml_event_delete(&event);
  }
};

// For stream, document, node and alias events, the method names and argument order match those of
// Vizur::Emitter.
void dispatch(zt_value handler, const yaml_event_t &event, const Strings &strings) {
  switch (event.type) {
    case YAML_NO_EVENT:
      zt_funcall(handler, id_empty, 0);
      break;
    case YAML_STREAM_START_EVENT:
      zt_funcall(handler, id_start_stream, 1, ZT_INT2FIX(event.data.stream_start.encoding));
      break;
    case YAML_STREAM_END_EVENT:
      zt_funcall(handler, id_end_stream, 0);
      break;
    case YAML_DOCUMENT_START_EVENT: {
      const auto &d = event.data.document_start;
      // Without a %YAML directive the handler gets an empty array rather than nil, the form in
      // which the Emitter's start_document expects a missing version.
      zt_value version = d.version_directive
                             ? zt_ary_new3(2, ZT_INT2FIX(d.version_directive->major),
                                           ZT_INT2FIX(d.version_directive->minor))
                             : zt_ary_new();
      zt_value tags = zt_ary_new();
      // The range may be a null start pointer or an empty one; both give an empty tags array.
      for (yaml_tag_directive_t *t = d.tag_directives.start; t && t != d.tag_directives.end; t++) {
        zt_value handle = strings.make_or_nil(t->handle);
        zt_value prefix = strings.make_or_nil(t->prefix);
        zt_ary_push(tags, zt_ary_new3(2, handle, prefix));
      }
      zt_funcall(handler, id_start_document, 3, version, tags, ZT_BOOL(d.implicit == 1));
      break;
    }
    case YAML_DOCUMENT_END_EVENT:
      zt_funcall(handler, id_end_document, 1, ZT_BOOL(event.data.document_end.implicit == 1));
      break;
    case YAML_ALIAS_EVENT:
      zt_funcall(handler, id_alias, 1, strings.make_or_nil(event.data.alias.anchor));
      break;
    case YAML_SCALAR_EVENT: {
      const auto &s = event.data.scalar;
      // The value uses the length stored in the event, while anchor and tag are measured up to
      // their terminating zero.
      zt_value value = strings.make(s.value, s.length);
      zt_value anchor = strings.make_or_nil(s.anchor);
      zt_value tag = strings.make_or_nil(s.tag);
      zt_funcall(handler, id_scalar, 6, value, anchor, tag, ZT_BOOL(s.plain_implicit),
                 ZT_BOOL(s.quoted_implicit), ZT_INT2FIX(s.style));
      break;
    }
    case YAML_SEQUENCE_START_EVENT: {
      const auto &s = event.data.sequence_start;
      zt_value anchor = strings.make_or_nil(s.anchor);
      zt_value tag = strings.make_or_nil(s.tag);
      zt_funcall(handler, id_start_sequence, 4, anchor, tag, ZT_BOOL(s.implicit), ZT_INT2FIX(s.style));
      break;
    }
    case YAML_SEQUENCE_END_EVENT:
      zt_funcall(handler, id_end_sequence, 0);
      break;
    case YAML_MAPPING_START_EVENT: {
      const auto &s = event.data.mapping_start;
      zt_value anchor = strings.make_or_nil(s.anchor);
      zt_value tag = strings.make_or_nil(s.tag);
      zt_funcall(handler, id_start_mapping, 4, anchor, tag, ZT_BOOL(s.implicit), ZT_INT2FIX(s.style));
      break;
    }
    case YAML_MAPPING_END_EVENT:
      zt_funcall(handler, id_end_mapping, 0);
      break;
  }
}

zt_value parse(int argc, const zt_value *argv, zt_value self) {
  zt_value yaml = ZT_VALUE_NIL, path = ZT_VALUE_NIL;
  ParserRecord *record = record_of(self);
  yaml_parser_t *parser = &record->parser;
  // Read once, so replacing "@handler" during a parse takes effect with the next one.
  zt_value handler = zt_iv_get(self, "@handler");
  // The path is worked out just when the caller gave one argument; an explicit nil stays nil.
  if (zt_scan_args(argc, argv, "11", &yaml, &path) == 1)
    path = zt_respond_to(yaml, id_path) ? zt_funcall(yaml, id_path, 0) : zt_str_new_cstr("<unknown>");
  // Must come before reset, so that a nested parse is refused while the running parser's input is
  // still untouched.
  BusyGuard busy(record);
  // Also needed before the setters below, because libyaml allows encoding and input to be set once
  // per initialized parser.
  reset(parser);
  // Immediate values carry no flags to test, hence the first check.
  Strings strings{!ZT_SPECIAL_CONST_P(yaml) && ZT_OBJ_TAINTED(yaml) != 0, zt_default_internal_encoding()};
  Reader reader{yaml, {}, nullptr};
  zt_value copy = ZT_VALUE_NIL;
  // Objects answering read are streamed, even if they could also be converted to a string.
  if (zt_respond_to(yaml, id_read)) {
    yaml_parser_set_encoding(parser, static_cast<yaml_encoding_t>(transcode_io(yaml)));
    yaml_parser_set_input(parser, io_reader, &reader);
    if (ZT_TEST(zt_obj_is_kind_of(yaml, zt_cIO))) strings.taint = true;
  } else {
    zt_string_value(&yaml);
    // May replace yaml with a converted string, so the copy below has to be made after this call.
    int encoding = transcode_string(&yaml);
    yaml_parser_set_encoding(parser, static_cast<yaml_encoding_t>(encoding));
    // libyaml keeps a pointer into the text while handlers run: it reads a private copy
    copy = zt_str_new(zt_string_ptr(yaml), zt_string_length(yaml));
    zt_obj_hide(copy);
    yaml_parser_set_input_string(parser, reinterpret_cast<const unsigned char *>(zt_string_ptr(copy)),
                                 static_cast<size_t>(zt_string_length(copy)));
  }
  for (bool done = false; !done;) {
    // A new holder for each pass frees the previous event before the next is requested, also when
    // the handler raises.
    EventHolder holder;
    if (!yaml_parser_parse(parser, &holder.event)) {
      // Checked first, because a failed read also makes yaml_parser_parse fail without being a
      // syntax error.
      if (reader.error) {
        reset(parser);
        std::rethrow_exception(reader.error);
      }
      // Built before the reset, which would wipe the marks and messages it reads.
      zt_value exc = make_exception(parser, path);
      reset(parser);
      zt_exc_raise(exc);
    }
    holder.filled = true;
    dispatch(handler, holder.event, strings);
    // Decided after dispatch, so the handler still receives end_stream.
    done = holder.event.type == YAML_STREAM_END_EVENT;
  }
  // libyaml holds a bare pointer into the copy, so the string must stay visible to the collector
  // until the loop is over.
  zt_gc_guarded_ptr(&copy);
  zt_gc_guarded_ptr(&yaml);
  zt_gc_guarded_ptr(&handler);
  return self;
}

// Gives libyaml's own counts, starting at 0, unlike the line and column in a syntax error. After a
// failed parse they are back at 0 because of the reset.
zt_value mark(zt_value self) {
  yaml_parser_t *parser = parser_of(self);
  zt_value mark_class = zt_const_get_at(cVizurParser, zt_intern("Mark"));
  const zt_value args[] = {ZT_LONG2NUM(static_cast<int64_t>(parser->mark.index)),
                           ZT_LONG2NUM(static_cast<int64_t>(parser->mark.line)),
                           ZT_LONG2NUM(static_cast<int64_t>(parser->mark.column))};
  return zt_class_new_instance(3, args, mark_class);
}

}  // namespace

extern "C" ZT_API void Init_vizur_parser(void) {
  zt_value vizur = zt_define_module("Vizur");
  cVizurParser = zt_define_class_under(vizur, "Parser", zt_cObject);
  zt_define_alloc_func(cVizurParser, allocate);
  zt_define_const(cVizurParser, "ANY", ZT_INT2FIX(YAML_ANY_ENCODING));
  zt_define_const(cVizurParser, "UTF8", ZT_INT2FIX(YAML_UTF8_ENCODING));
  zt_define_const(cVizurParser, "UTF16LE", ZT_INT2FIX(YAML_UTF16LE_ENCODING));
  zt_define_const(cVizurParser, "UTF16BE", ZT_INT2FIX(YAML_UTF16BE_ENCODING));
  // Loaded before the lookup below, which needs the SyntaxError constant to exist.
  zt_require("vizur/syntax_error");
  eVizurSyntaxError = zt_const_get(vizur, zt_intern("SyntaxError"));
  // The class is held in a native variable, so it is registered to keep the collector from freeing
  // it.
  zt_gc_register_mark_object(eVizurSyntaxError);
  zolt::define_methods(cVizurParser, {
      {"parse", zolt::method_fn(parse), -1},
      {"mark", zolt::method_fn(mark), 0},
  });
  // Pairs each identifier variable with its method name. A new handler method needs a variable and
  // a row here, or its identifier stays zero.
  const std::pair<zt_ident *, const char *> names[] = {
      {&id_read, "read"}, {&id_path, "path"}, {&id_empty, "empty"},
      {&id_start_stream, "start_stream"}, {&id_end_stream, "end_stream"},
      {&id_start_document, "start_document"}, {&id_end_document, "end_document"},
      {&id_alias, "alias"}, {&id_scalar, "scalar"}, {&id_start_sequence, "start_sequence"},
      {&id_end_sequence, "end_sequence"}, {&id_start_mapping, "start_mapping"},
      {&id_end_mapping, "end_mapping"}, {&id_external_encoding, "external_encoding"}};
  for (auto [id, name] : names) *id = zt_intern(name);
}
