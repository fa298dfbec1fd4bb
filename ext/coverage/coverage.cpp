// Coverage: hands the core a table to count executed lines into, and the counts back.
#include "zolt/zolt.h"
#include "zolt/st.h"
#include "zolt/cxx.h"

// The core's line counting; referenced weakly so that a core without it refuses clearly.
extern "C" {
ZT_API zt_value zt_get_coverages(void) __attribute__((weak));
ZT_API void zt_set_coverages(zt_value hash) __attribute__((weak));
ZT_API void zt_reset_coverages(void) __attribute__((weak));
}

namespace {

// `ZT_VALUE_UNDEF` means that no table has been made yet. The variable is registered with the
// collector at load, as nothing else here keeps the table alive between runs.
zt_value zt_coverages = ZT_VALUE_UNDEF;

// A weak function that the core lacks has a null address, so all three are tested before any is
// called.
bool core_counts() { return zt_get_coverages && zt_set_coverages && zt_reset_coverages; }

zt_value current_table() { return core_counts() ? zt_get_coverages() : ZT_VALUE_NIL; }

zt_value zt_coverage_start(zt_value) {
  if (!core_counts()) zt_raise(zt_eNotImpError, "line counting is not available in this core");
  // A second start while counting is on changes nothing.
  if (ZT_TEST(zt_get_coverages())) return ZT_VALUE_NIL;
  if (zt_coverages == ZT_VALUE_UNDEF) {
    zt_value hash = zt_hash_new();
    ZT_HEADER(hash)->cls = 0;  // hidden from scripts
    zt_coverages = hash;
  }
  zt_set_coverages(zt_coverages);
  return ZT_VALUE_NIL;
}

// The copy must come before the clearing, because `lines` is the table's own array and is emptied
// in place. The script gets the frozen copy.
int coverage_result_i(st_data_t key, st_data_t value, st_data_t result) {
  zt_value lines = (zt_value)value;
  zt_value copy = zt_ary_dup(lines);
  zt_ary_clear(lines);
  zt_ary_freeze(copy);
  zt_hash_aset((zt_value)result, (zt_value)key, copy);
  return ST_CONTINUE;
}

// The result is frozen only after the walk has filled it, and counting is reset last, once the
// counts are copied. Without a running count, or in a core that cannot count, it raises.
zt_value zt_coverage_result(zt_value) {
  zt_value table = current_table();
  if (!ZT_TEST(table)) zt_raise(zt_eRuntimeError, "coverage measurement is not enabled");
  zt_value result = zt_hash_new();
  st_foreach(zt_hash_tbl(table), coverage_result_i, (st_data_t)result);
  zt_hash_freeze(result);
  zt_reset_coverages();
  return result;
}

}  // namespace

extern "C" ZT_API void Init_coverage(void) {
  zt_value mCoverage = zt_define_module("Coverage");
  zolt::define_module_functions(mCoverage, {
                                               {"start", zolt::method_fn(zt_coverage_start), 0},
                                               {"result", zolt::method_fn(zt_coverage_result), 0},
                                           });
  zt_gc_register_address(&zt_coverages);
}
