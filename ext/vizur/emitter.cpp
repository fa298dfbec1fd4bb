// Vizur::Emitter: one method per YAML event, written by libyaml's emitter to an object
// answering write.
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "vizur.h"

// Turns YAML events, passed one per method call, into YAML text that goes out through the write
// method of an output object. An event method fetches the native record behind the object,
// converts any string arguments to UTF-8, builds a libyaml event and hands it to emit, which also
// raises whatever went wrong. libyaml buffers text and looks ahead at later events, so writer may
// run well after the call that caused the output. initialize has to come first, as it connects the
// output; after that libyaml expects stream, document and node events in grammatical order.
zt_value cVizurEmitter;

namespace {

zt_ident id_write, id_line_width, id_indentation, id_canonical;

// libyaml's emitter record, the output object, and an exception from write to raise once
// libyaml has returned.
struct EmitterRecord {
  yaml_emitter_t emitter;
  // Kept alive by the object's "io" variable, not by this field.
  zt_value io;
  // A pointer, because the record is raw zeroed memory in which no constructor runs; null means no
  // exception has been stored yet.
  std::exception_ptr *error;
};

// Also works for an object whose initialize did not run: allocate has already set up the emitter,
// and deleting a null error does nothing.
void dealloc(void *ptr) {
  auto *record = static_cast<EmitterRecord *>(ptr);
  // Frees libyaml's buffers and any events still queued, so it has to come before the record is
  // released.
  yaml_emitter_delete(&record->emitter);
  delete record->error;
  zolt_xfree(record);
}

zt_value allocate(zt_value klass) {
  auto *record = static_cast<EmitterRecord *>(zolt_xmalloc(sizeof(EmitterRecord)));
  // Zeroing makes error null, which writer, emit and dealloc depend on.
  std::memset(record, 0, sizeof *record);
  record->io = ZT_VALUE_NIL;
  yaml_emitter_initialize(&record->emitter);
  // With unicode on, printable non-ASCII characters are written as they are instead of as escapes.
  yaml_emitter_set_unicode(&record->emitter, 1);
  yaml_emitter_set_indent(&record->emitter, 2);
  return zt_data_object_alloc(klass, record, nullptr, dealloc);
}

// The free function serves as the type tag: a data object is accepted if its dfree is the dealloc
// above. A Vizur::Parser object is T_DATA too but carries a different dealloc, so it gets the
// TypeError instead of being cast to the wrong struct.
EmitterRecord *record_of(zt_value self) {
  zt_check_type(self, T_DATA);
  auto *obj = reinterpret_cast<zt_data_object *>(self);
  if (ZT_TYPED_DATA_P(self) || obj->dfree != dealloc)
    zt_raise(zt_eTypeError, "wrong argument type %s (expected Vizur::Emitter)", zt_obj_classname(self));
  return static_cast<EmitterRecord *>(obj->data);
}

// libyaml's write callback. No exception crosses libyaml's frames.
int writer(void *data, unsigned char *buffer, size_t size) {
  auto *record = static_cast<EmitterRecord *>(data);
  try {
    zt_value str = zt_str_new(reinterpret_cast<const char *>(buffer), static_cast<long>(size));
    // The answer of write decides the callback's result: libyaml takes 0 as a failed write and any
    // other number as success, so a byte count such as 120 passes.
    zt_value wrote = zt_funcall(record->io, id_write, 1, str);
    return zt_num2int_inline(wrote);
  } catch (...) {
    // Allocated at the first failure and reused for later ones; dealloc frees it.
    if (!record->error) record->error = new std::exception_ptr;
    *record->error = std::current_exception();
    return 0;
  }
}

// libyaml takes over the event's contents and frees them whether or not emitting succeeds, so
// callers must not delete the event afterwards.
void emit(zt_value self, EmitterRecord *record, yaml_event_t *event) {
  int ok = yaml_emitter_emit(&record->emitter, event);
  // Tested before ok, because an exception in writer also makes libyaml report failure, and the
  // exception says more than libyaml's general write error.
  if (record->error && *record->error) {
    // The slot is emptied before the rethrow; otherwise the next event would raise the same
    // exception again.
    std::exception_ptr e = *record->error;
    *record->error = nullptr;
    std::rethrow_exception(e);
  }
  // An event that breaks the expected order ends here, with libyaml's problem text as the message,
  // or an empty message if there is none.
  if (!ok) zt_raise(zt_eRuntimeError, "%s", record->emitter.problem ? record->emitter.problem : "");
  // Keeps self visible to the collector up to this point, since collecting it would free the
  // record in use.
  zt_gc_guarded_ptr(&self);
}

// A string argument in UTF-8, or nil where nil is allowed.
zt_value utf8_arg(zt_value v, bool nil_ok) {
  if (nil_ok && ZT_NIL_P(v)) return v;
  zt_check_type(v, T_STRING);
  return zolt::vizur::export_to_enc(v, zt_utf8_encoding());
}

// Null tells libyaml that an anchor or tag is absent. Otherwise the pointer is borrowed from the
// string, which must stay referenced until the event is initialized and libyaml has its own copy.
yaml_char_t *bytes_or_null(zt_value v) {
  return ZT_NIL_P(v) ? nullptr : reinterpret_cast<yaml_char_t *>(zt_string_ptr(v));
}

// Truth of the event flags: only false is false.
int flag(zt_value v) { return v != ZT_VALUE_FALSE; }

zt_value initialize(int argc, const zt_value *argv, zt_value self) {
  EmitterRecord *record = record_of(self);
  zt_value io = ZT_VALUE_NIL, options = ZT_VALUE_NIL;
  if (zt_scan_args(argc, argv, "11", &io, &options) == 2) {
    // All three options are fetched before the first is applied, so an exception from one of these
    // calls leaves the settings unchanged.
    zt_value width = zt_funcall(options, id_line_width, 0);
    zt_value indent = zt_funcall(options, id_indentation, 0);
    zt_value canonical = zt_funcall(options, id_canonical, 0);
    yaml_emitter_set_width(&record->emitter, zt_num2int_inline(width));
    yaml_emitter_set_indent(&record->emitter, zt_num2int_inline(indent));
    // Unlike flag, this counts nothing but true: nil, 1 or a string leaves canonical output off.
    yaml_emitter_set_canonical(&record->emitter, canonical == ZT_VALUE_TRUE ? 1 : 0);
  }
  // the object keeps the output reachable: libyaml only holds it as the callback's data
  zt_iv_set(self, "io", io);
  record->io = io;
  // The record is the callback's data, so writer reaches both io and error through it.
  yaml_emitter_set_output(&record->emitter, writer, record);
  return self;
}

zt_value start_stream(zt_value self, zt_value encoding) {
  EmitterRecord *record = record_of(self);
  zt_check_type(encoding, T_FIXNUM);
  yaml_event_t event;
  yaml_stream_start_event_initialize(&event, static_cast<yaml_encoding_t>(ZT_FIX2LONG(encoding)));
  emit(self, record, &event);
  return self;
}

zt_value end_stream(zt_value self) {
  EmitterRecord *record = record_of(self);
  yaml_event_t event;
  yaml_stream_end_event_initialize(&event);
  emit(self, record, &event);
  return self;
}

// An empty version array means no %YAML directive, while [1, 1] gives major 1 and minor 1. tags is
// nil or false for none, or an array of handle and prefix pairs.
zt_value start_document(zt_value self, zt_value version, zt_value tags, zt_value imp) {
  EmitterRecord *record = record_of(self);
  zt_check_type(version, T_ARRAY);
  yaml_version_directive_t version_directive;
  bool has_version = zt_array_length(version) > 0;
  if (has_version) {
    version_directive.major = zt_num2int_inline(zt_ary_entry(version, 0));
    version_directive.minor = zt_num2int_inline(zt_ary_entry(version, 1));
  }
  // the converted handles and prefixes stay referenced from this hidden array until the
  // event is made: the native block is not scanned by the collector
  zt_value keep = zt_ary_tmp_new(0);
  std::vector<yaml_tag_directive_t> directives;
  if (ZT_TEST(tags)) {
    zt_check_type(tags, T_ARRAY);
    // Two tuples leave four strings in keep and two entries in directives; entries of a tuple past
    // the second are ignored.
    for (long i = 0; i < zt_array_length(tags); i++) {
      zt_value tuple = zt_ary_entry(tags, i);
      zt_check_type(tuple, T_ARRAY);
      if (zt_array_length(tuple) < 2) zt_raise(zt_eRuntimeError, "tag tuple must be of length 2");
      zt_value handle = utf8_arg(zt_ary_entry(tuple, 0), false);
      zt_value prefix = utf8_arg(zt_ary_entry(tuple, 1), false);
      zt_ary_push(keep, handle);
      zt_ary_push(keep, prefix);
      directives.push_back({bytes_or_null(handle), bytes_or_null(prefix)});
    }
  }
  yaml_event_t event;
  // libyaml copies the version and directives into the event, so the locals are no longer needed
  // afterwards. Without tags both pointers are equal, which is an empty range.
  yaml_document_start_event_initialize(&event, has_version ? &version_directive : nullptr,
                                       directives.data(), directives.data() + directives.size(),
                                       flag(imp));
  emit(self, record, &event);
  zt_gc_guarded_ptr(&keep);
  return self;
}

zt_value end_document(zt_value self, zt_value imp) {
  EmitterRecord *record = record_of(self);
  yaml_event_t event;
  // A true flag lets libyaml leave out the "..." end marker.
  yaml_document_end_event_initialize(&event, flag(imp));
  emit(self, record, &event);
  return self;
}

zt_value scalar(zt_value self, zt_value value, zt_value anchor, zt_value tag, zt_value plain,
                zt_value quoted, zt_value style) {
  EmitterRecord *record = record_of(self);
  // The parameters are overwritten with the converted strings, so the guards at the end protect
  // the very strings the pointers refer to.
  value = utf8_arg(value, false);
  anchor = utf8_arg(anchor, true);
  tag = utf8_arg(tag, true);
  yaml_event_t event;
  // The value goes with its byte length, so zero bytes inside do not cut it short; anchor and tag
  // are read up to their terminating zero. If plain and quoted are both false, libyaml needs a tag
  // and emit raises without one.
  yaml_scalar_event_initialize(&event, bytes_or_null(anchor), bytes_or_null(tag),
                               reinterpret_cast<yaml_char_t *>(zt_string_ptr(value)),
                               static_cast<int>(zt_string_length(value)), flag(plain), flag(quoted),
                               static_cast<yaml_scalar_style_t>(zt_num2int_inline(style)));
  emit(self, record, &event);
  zt_gc_guarded_ptr(&value);
  zt_gc_guarded_ptr(&anchor);
  zt_gc_guarded_ptr(&tag);
  return self;
}

// One body serves both collections: the template argument picks the libyaml initializer, true for
// start_sequence and false for start_mapping.
template <bool Sequence>
zt_value start_collection(zt_value self, zt_value anchor, zt_value tag, zt_value imp, zt_value style) {
  EmitterRecord *record = record_of(self);
  anchor = utf8_arg(anchor, true);
  tag = utf8_arg(tag, true);
  // Converted first, so a bad style raises before libyaml allocates anything for the event.
  int st = zt_num2int_inline(style);
  yaml_event_t event;
  if (Sequence)
    yaml_sequence_start_event_initialize(&event, bytes_or_null(anchor), bytes_or_null(tag), flag(imp),
                                         static_cast<yaml_sequence_style_t>(st));
  else
    yaml_mapping_start_event_initialize(&event, bytes_or_null(anchor), bytes_or_null(tag), flag(imp),
                                        static_cast<yaml_mapping_style_t>(st));
  // libyaml may hold this event until a few more arrive, to see whether the collection is empty or
  // short, so its text can appear during a later call.
  emit(self, record, &event);
  zt_gc_guarded_ptr(&anchor);
  zt_gc_guarded_ptr(&tag);
  return self;
}

template <bool Sequence>
zt_value end_collection(zt_value self) {
  EmitterRecord *record = record_of(self);
  yaml_event_t event;
  if (Sequence)
    yaml_sequence_end_event_initialize(&event);
  else
    yaml_mapping_end_event_initialize(&event);
  emit(self, record, &event);
  return self;
}

zt_value alias(zt_value self, zt_value anchor) {
  EmitterRecord *record = record_of(self);
  anchor = utf8_arg(anchor, true);
  yaml_event_t event;
  yaml_alias_event_initialize(&event, bytes_or_null(anchor));
  emit(self, record, &event);
  zt_gc_guarded_ptr(&anchor);
  return self;
}

zt_value canonical(zt_value self) { return ZT_BOOL(record_of(self)->emitter.canonical != 0); }
zt_value set_canonical(zt_value self, zt_value v) {
  yaml_emitter_set_canonical(&record_of(self)->emitter, v == ZT_VALUE_TRUE ? 1 : 0);
  return v;
}
// Shows the value after libyaml's own limits: an indent outside 2 to 9 is stored as 2, so setting
// 12 reads back as 2.
zt_value indentation(zt_value self) { return ZT_INT2FIX(record_of(self)->emitter.best_indent); }
zt_value set_indentation(zt_value self, zt_value v) {
  yaml_emitter_set_indent(&record_of(self)->emitter, zt_num2int_inline(v));
  return v;
}
zt_value line_width(zt_value self) { return ZT_INT2FIX(record_of(self)->emitter.best_width); }
zt_value set_line_width(zt_value self, zt_value v) {
  // libyaml stores a negative width as -1 and then sets no limit on line length.
  yaml_emitter_set_width(&record_of(self)->emitter, zt_num2int_inline(v));
  return v;
}

}  // namespace

extern "C" ZT_API void Init_vizur_emitter(void) {
  zt_value vizur = zt_define_module("Vizur");
  zt_value handler = zt_define_class_under(vizur, "Handler", zt_cObject);
  cVizurEmitter = zt_define_class_under(vizur, "Emitter", handler);
  zt_define_alloc_func(cVizurEmitter, allocate);
  // The number is the count of script arguments; -1 passes argc and argv, which initialize needs
  // for its optional second argument.
  zolt::define_methods(cVizurEmitter, {
      {"initialize", zolt::method_fn(initialize), -1},
      {"start_stream", zolt::method_fn(start_stream), 1},
      {"end_stream", zolt::method_fn(end_stream), 0},
      {"start_document", zolt::method_fn(start_document), 3},
      {"end_document", zolt::method_fn(end_document), 1},
      {"scalar", zolt::method_fn(scalar), 6},
      {"start_sequence", zolt::method_fn(start_collection<true>), 4},
      {"end_sequence", zolt::method_fn(end_collection<true>), 0},
      {"start_mapping", zolt::method_fn(start_collection<false>), 4},
      {"end_mapping", zolt::method_fn(end_collection<false>), 0},
      {"alias", zolt::method_fn(alias), 1},
      {"canonical", zolt::method_fn(canonical), 0},
      {"canonical=", zolt::method_fn(set_canonical), 1},
      {"indentation", zolt::method_fn(indentation), 0},
      {"indentation=", zolt::method_fn(set_indentation), 1},
      {"line_width", zolt::method_fn(line_width), 0},
      {"line_width=", zolt::method_fn(set_line_width), 1},
  });
  // writer and initialize call through these, so they must be set before an Emitter is used.
  id_write = zt_intern("write");
  id_line_width = zt_intern("line_width");
  id_indentation = zt_intern("indentation");
  id_canonical = zt_intern("canonical");
}
