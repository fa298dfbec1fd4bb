// The Vevuzi class: an event-dispatching parser of the language. Every token and every
// grammar reduction of a source text is reported as a call of an on_ method on the object.
//
//   Vevuzi.new(src, filename = nil, lineno = nil)   src: a String or a File
//   #parse  #column  #filename  #lineno  #end_seen?  #encoding  #yydebug  #yydebug=
//   Vevuzi::PARSER_EVENT_TABLE, Vevuzi::SCANNER_EVENT_TABLE, Vevuzi::Version
#include <string.h>

#include "vevuzi_internal.h"
#include "zolt/io.h"
#include "zolt/thread.h"

namespace vevuzi {

// Binds the parser record to a script object and runs parses on it. Allocation makes a zeroed
// record, initialize picks a line reader for the source and resets the state, and parse prepares
// the record, runs the grammar driver and returns parse_result. parsing_thread is the guard: it
// holds the running thread during a parse and is nil otherwise, which bars nested and concurrent
// calls and makes column and lineno answer nil when idle. Init_vevuzi must run first, since it
// completes the type descriptor and defines the class.
zt_value lex_get_str(parser_record *p, zt_value input);
void parser_prepare(parser_record *p);

namespace {

// An object held only by the record survives a collection only if it is marked here or by
// zt_parser_mark, so a new zt_value field needs its own line.
void vevuzi_parser_mark(void *ptr) {
  auto *p = static_cast<parser_record *>(ptr);
  zt_parser_mark(common(p));  // the shared fields and the record's blocks
  zt_gc_mark(p->string_term);
  zt_gc_mark(p->deferred_list);
  zt_gc_mark(p->source_input);
  zt_gc_mark(p->current_line);
  zt_gc_mark(p->pending_line);
  zt_gc_mark(p->source_file_value);
  zt_gc_mark(p->delayed_token);
  zt_gc_mark(p->vevuzi_object);
  zt_gc_mark(p->parse_result);
  zt_gc_mark(p->parsing_thread);
  zt_gc_mark(p->alloc_chain);
  // The field is a plain integer that need not hold an object, hence the conservative form of
  // marking.
  zt_gc_mark_maybe((zt_value)p->current_method);
}

void vevuzi_parser_free(void *ptr) {
  auto *p = static_cast<parser_record *>(ptr);
  if (p->token_buffer) zolt_xfree(p->token_buffer);
  // Has to precede the release of the record, because the scope stack is reached through p.
  free_scopes(p);
  zolt_xfree(p);  // the blocks go with the chain object in alloc_chain
}

size_t parser_memsize(const void *ptr) {
  if (!ptr) return 0;
  auto *p = static_cast<const parser_record *>(ptr);
  return sizeof(parser_record) + (size_t)p->token_capacity + scopes_memsize(p);
}

// Not const, because Init_vevuzi stores the parent descriptor in it at load time.
zt_data_descriptor parser_data_type = {"parser", vevuzi_parser_mark, vevuzi_parser_free,
                                       parser_memsize, {nullptr, nullptr}, nullptr, nullptr};

parser_record *get_record(zt_value self) {
  return static_cast<parser_record *>(zt_check_typeddata(self, &parser_data_type));
}

// Allocation leaves source_input at zero, so a zero here means that initialize has not yet stored
// a source.
parser_record *initialized_record(zt_value self) {
  parser_record *p = get_record(self);
  if (!p->source_input) zt_raise(zt_eArgError, "method called for uninitialized object");
  return p;
}

zt_value vevuzi_s_allocate(zt_value klass) {
  auto *p = static_cast<parser_record *>(zolt_xmalloc2(1, sizeof(parser_record)));
  // Zeroing comes before the object exists, as the collector may mark the fields from then on.
  // parser_initialize also relies on it when it tests token_buffer and local_scope for the first
  // time.
  memset(p, 0, sizeof(parser_record));
  zt_value self = zt_data_typed_object_alloc(klass, p, &parser_data_type);
  p->vevuzi_object = self;
  return self;
}

zt_value vevuzi_lex_get_generic(parser_record *, zt_value input) { return zt_io_gets(input); }

// Serves both a fresh record and one used before, so owned memory is released before its pointer
// is cleared. The source, its offset and the line reader are left to the caller.
void parser_initialize(parser_record *p) {
  free_scopes(p);  // scopes an abandoned parse left open
  p->eof_flag = ZT_VALUE_FALSE;
  p->string_term = 0;
  p->condition_stack = 0;
  p->command_arg_stack = 0;
  p->class_depth = 0;
  p->paren_depth = 0;
  p->lambda_paren_depth = 0;
  p->brace_depth = 0;
  p->in_singleton = 0;
  p->in_method = 0;
  p->in_defined = 0;
  p->eval_mode = 0;
  p->current_method = 0;
  if (p->token_buffer) zolt_xfree(p->token_buffer);
  p->token_buffer = nullptr;
  p->token_length = 0;
  p->token_capacity = 0;
  p->heredoc_end_line = 0;
  p->command_start = 1;
  p->deferred_list = 0;
  p->line_start = nullptr;
  p->lex_p = nullptr;
  p->line_end = nullptr;
  p->local_scope = nullptr;
  p->end_seen = 0;
  p->source_file_name = nullptr;
  p->event_mode = 1;
  p->source_file_value = ZT_VALUE_NIL;
  p->delayed_token = ZT_VALUE_NIL;
  p->parse_result = ZT_VALUE_NIL;
  p->parsing_thread = ZT_VALUE_NIL;
  p->toplevel = 1;
  p->alloc_chain = 0;
  p->encoding = zt_utf8_encoding();
}

zt_value vevuzi_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value src = ZT_VALUE_NIL, fname = ZT_VALUE_NIL, lineno = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "12", &src, &fname, &lineno);
  parser_record *p = get_record(self);
  // Immediate values have no object header, so they are ruled out before the type is read.
  if (!ZT_SPECIAL_CONST_P(src) && ZT_BUILTIN_TYPE(src) == T_FILE) {
    p->line_reader = vevuzi_lex_get_generic;
  } else {
    zt_string_value(&src);
    p->line_reader = lex_get_str;
  }
  p->source_input = src;
  p->input_offset = 0;  // a new source is read from its start
  p->eof_flag = ZT_VALUE_FALSE;
  if (fname == ZT_VALUE_NIL)
    fname = zt_enc_str_new("(vevuzi)", 8, p->encoding);
  else
    zt_string_value(&fname);
  parser_initialize(p);
  // Has to follow parser_initialize, which sets the file value to nil and the name to null.
  p->source_file_value = fname;
  p->source_file_name = zt_string_ptr(fname);
  // Holds the line before the first one: a lineno of 10 is stored as 9, and nil gives 0, the same
  // as passing 1.
  p->source_line = lineno == ZT_VALUE_NIL ? 0 : zt_num2int_inline(lineno) - 1;
  return ZT_VALUE_NIL;
}

// The driver's return code is not used; the outcome travels through parse_result.
zt_value vevuzi_parse0(zt_value self) {
  parser_record *p = get_record(self);
  parser_prepare(p);
  vevuzi_yyparse(p);
  return p->parse_result;
}

// Runs however the parse ends, so an exception raised in an event method does not leave the object
// locked.
zt_value vevuzi_ensure(zt_value self) {
  get_record(self)->parsing_thread = ZT_VALUE_NIL;
  return ZT_VALUE_NIL;
}

zt_value vevuzi_parse(zt_value self) {
  parser_record *p = initialized_record(self);
  if (p->parsing_thread != ZT_VALUE_NIL) {
    // The same thread here means that parse was called again from within a running parse, for
    // example by an event method; another thread means concurrent use.
    if (p->parsing_thread == zt_thread_current())
      zt_raise(zt_eArgError, "Vevuzi#parse is not reentrant");
    zt_raise(zt_eArgError, "Vevuzi#parse is not multithread-safe");
  }
  p->parsing_thread = zt_thread_current();
  zt_ensure(vevuzi_parse0, self, vevuzi_ensure, self);
  return p->parse_result;
}

// Counts bytes from the start of the line, beginning at zero: a token starting at the fifth byte
// gives 4.
zt_value vevuzi_column(zt_value self) {
  parser_record *p = initialized_record(self);
  if (p->parsing_thread == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  return zt_long2num_inline(p->tokp - p->line_start);
}

zt_value vevuzi_filename(zt_value self) { return initialized_record(self)->source_file_value; }

zt_value vevuzi_lineno(zt_value self) {
  parser_record *p = initialized_record(self);
  if (p->parsing_thread == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  return ZT_INT2FIX(p->source_line);
}

void InitVM_vevuzi() {
  zt_value cVevuzi = zt_define_class("Vevuzi", zt_cObject);
  zt_define_const(cVevuzi, "Version", zt_usascii_str_new_cstr("0.1.0"));
  zt_define_alloc_func(cVevuzi, vevuzi_s_allocate);
  // A count of -1 passes argc and argv, as vevuzi_initialize expects; the other counts are the
  // fixed number of arguments after self.
  zt_define_method(cVevuzi, "initialize", ZT_METHOD_FUNC(vevuzi_initialize), -1);
  zt_define_method(cVevuzi, "parse", ZT_METHOD_FUNC(vevuzi_parse), 0);
  zt_define_method(cVevuzi, "column", ZT_METHOD_FUNC(vevuzi_column), 0);
  zt_define_method(cVevuzi, "filename", ZT_METHOD_FUNC(vevuzi_filename), 0);
  zt_define_method(cVevuzi, "lineno", ZT_METHOD_FUNC(vevuzi_lineno), 0);
  // This handler and the three below belong to the core. They can work on a Vevuzi object because
  // its record begins with the core's fields and its descriptor has the core's as parent.
  zt_define_method(cVevuzi, "end_seen?", ZT_METHOD_FUNC(zt_parser_end_seen_p), 0);
  zt_define_method(cVevuzi, "encoding", ZT_METHOD_FUNC(zt_parser_encoding), 0);
  zt_define_method(cVevuzi, "yydebug", ZT_METHOD_FUNC(zt_parser_get_yydebug), 0);
  zt_define_method(cVevuzi, "yydebug=", ZT_METHOD_FUNC(zt_parser_set_yydebug), 1);
  init_eventids1_table(cVevuzi);
  init_eventids2_table(cVevuzi);
}

}  // namespace

// Test seam, linked into the native tests (not exported): parse with a token source in place
// of the scanner.
extern "C" zt_value vevuzi_parse_tokens(zt_value self, token_source_fn fn, void *ctx) {
  parser_record *p = initialized_record(self);
  p->token_source = fn;
  p->token_source_ctx = ctx;
  // The destructor clears token_source when the function returns, so a later parse of the same
  // object goes back to the scanner.
  struct Reset {
    parser_record *p;
    ~Reset() { p->token_source = nullptr; }
  } reset{p};
  return vevuzi_parse(self);
}

extern "C" parser_record *vevuzi_record(zt_value self) { return get_record(self); }

}  // namespace vevuzi

extern "C" ZT_API void Init_vevuzi(void) {
  using namespace vevuzi;
  // the core's parser descriptor becomes the parent of Vevuzi's
  zt_value core_parser = zt_parser_new();
  // Has to be done before InitVM_vevuzi makes the class available, so that objects are not created
  // under a descriptor without its parent.
  parser_data_type.parent = reinterpret_cast<zt_typed_data_object *>(core_parser)->type;
  init_eventids1();
  init_eventids2();
  // The results are dropped; the calls matter for entering both names in the symbol table.
  zt_intern("||");
  zt_intern("&&");
  InitVM_vevuzi();
}
