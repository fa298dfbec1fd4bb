// Shift_JIS and Windows-31J with UTF-8: tables only, generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "../table_record.h"
#include "kanatab_b_tables.h"

namespace {

// Pairs four tree roots with one set of generated arrays and registers the resulting records, two
// into UTF-8 and two out of it. Shift_JIS and Windows-31J have separate roots, so neither is an
// alias of the other.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_in,
                                   int max_out) {
  return zt_table_record(src, dst, tree, kanatab_b_byte_array, kanatab_b_word_array, max_in,
                         max_out);
}

constexpr zt_transcoder_def kanatab_b_records[] = {
    record("Shift_JIS", "UTF-8", kTree_from_SHIFT_JIS, 2, 1),
    record("Windows-31J", "UTF-8", kTree_from_WINDOWS_31J, 2, 1),
    record("UTF-8", "Shift_JIS", kTree_to_SHIFT_JIS, 4, 2),
    record("UTF-8", "Windows-31J", kTree_to_WINDOWS_31J, 4, 2),
};

}  // namespace

// The records have static storage, so the addresses passed on stay valid after this function
// returns.
extern "C" ZT_API void Init_kanatab_b(void) {
  for (const zt_transcoder_def &def : kanatab_b_records) zt_register_transcoder(&def);
}
