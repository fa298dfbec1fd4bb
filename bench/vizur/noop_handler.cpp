// A bench fixture: Vizur::NoopHandler, whose event methods are native and do nothing but
// count, so that a run measures the parser's own cost per event.
#include "zolt/zolt.h"

namespace {

// Counts parser events in a single counter that all handler objects share, and lets script code
// read the total through "events". Nothing resets the counter, so the cost of one parse among
// several is the difference between two readings.
long events = 0;

zt_value count0(zt_value self) { events++; return self; }
zt_value count1(zt_value self, zt_value) { events++; return self; }
zt_value count3(zt_value self, zt_value, zt_value, zt_value) { events++; return self; }
zt_value count4(zt_value self, zt_value, zt_value, zt_value, zt_value) { events++; return self; }
zt_value count6(zt_value self, zt_value, zt_value, zt_value, zt_value, zt_value, zt_value) {
  events++;
  return self;
}
zt_value total(zt_value) { return ZT_LONG2NUM(events); }

}  // namespace

// The number beside a method is its argument count without self and has to agree with the C
// function: "scalar" takes 6, so it needs count6. Several events share a function because only the
// argument count tells them apart here.
extern "C" ZT_API void Init_noop_handler(void) {
  zt_value vizur = zt_define_module("Vizur");
  zt_value klass = zt_define_class_under(vizur, "NoopHandler", zt_cObject);
  zolt::define_methods(klass, {
      {"empty", zolt::method_fn(count0), 0},
      {"start_stream", zolt::method_fn(count1), 1},
      {"end_stream", zolt::method_fn(count0), 0},
      {"start_document", zolt::method_fn(count3), 3},
      {"end_document", zolt::method_fn(count1), 1},
      {"alias", zolt::method_fn(count1), 1},
      {"scalar", zolt::method_fn(count6), 6},
      {"start_sequence", zolt::method_fn(count4), 4},
      {"end_sequence", zolt::method_fn(count0), 0},
      {"start_mapping", zolt::method_fn(count4), 4},
      {"end_mapping", zolt::method_fn(count0), 0},
      {"events", zolt::method_fn(total), 0},
  });
}
