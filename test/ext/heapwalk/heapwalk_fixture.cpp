// A data class and hidden data objects for the heap walk tests (require "heapwalk_fixture").
#include "zolt/zolt.h"

namespace {

constexpr int kHidden = 8;
zt_value hidden[kHidden];
int hidden_count;
int record;  // every fixture object points at this record

size_t fixture_size(const void *) { return 1000; }

const zt_data_descriptor fixture_type = {
    "heapwalk_fixture", nullptr, nullptr, fixture_size, {nullptr, nullptr}, nullptr, nullptr,
};

zt_value fixture_alloc(zt_value klass) {
  return zt_data_typed_object_alloc(klass, &record, &fixture_type);
}

// HeapwalkFixture.make_hidden(typed, untyped): class-less data objects kept by this plug-in
zt_value make_hidden(zt_value, zt_value typed, zt_value untyped) {
  long t = zt_num2long(typed), u = zt_num2long(untyped);
  if (t < 0 || u < 0 || hidden_count + t + u > kHidden) zt_raise(zt_eArgError, "too many");
  for (long i = 0; i < t; i++)
    hidden[hidden_count++] = zt_data_typed_object_alloc(0, &record, &fixture_type);
  for (long i = 0; i < u; i++)
    hidden[hidden_count++] = zt_data_object_alloc(0, nullptr, nullptr, nullptr);
  return ZT_INT2FIX(hidden_count);
}

}  // namespace

extern "C" ZT_API void Init_heapwalk_fixture(void) {
  for (auto &v : hidden) {
    v = ZT_VALUE_NIL;
    zt_gc_register_address(&v);
  }
  zt_value klass = zt_define_class("HeapwalkFixture", zt_cObject);
  zt_define_alloc_func(klass, fixture_alloc);
  zt_define_singleton_method(klass, "make_hidden", (zt_value(*)())make_hidden, 2);
}
