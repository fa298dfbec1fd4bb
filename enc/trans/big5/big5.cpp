// Big5, CP950, Big5-HKSCS and CP951 with UTF-8: tables only, generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "../table_record.h"
#include "big5_tables.h"

namespace {

// Supplies the conversions of four Big5 variants to and from UTF-8 as data, with no conversion
// function here. Each record names a direction and the tree where its lookup begins, and all of
// them share one byte array and one word array. Init_big5 registers them one by one.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_in,
                                   int max_out) {
  return zt_table_record(src, dst, tree, big5_byte_array, big5_word_array, max_in,
                         max_out);
}

constexpr zt_transcoder_def big5_records[] = {
    record("Big5", "UTF-8", kTree_from_BIG5, 2, 1),
    record("UTF-8", "Big5", kTree_to_BIG5, 4, 2),
    record("CP950", "UTF-8", kTree_from_CP950, 2, 1),
    record("UTF-8", "CP950", kTree_to_CP950, 4, 2),
    record("Big5-HKSCS", "UTF-8", kTree_from_BIG5_HKSCS, 2, 1),
    record("UTF-8", "Big5-HKSCS", kTree_to_BIG5_HKSCS, 4, 2),
    record("CP951", "UTF-8", kTree_from_CP951, 2, 1),
    record("UTF-8", "CP951", kTree_to_CP951, 4, 2),
};

}  // namespace

extern "C" ZT_API void Init_big5(void) {
  // Passing the address is possible because the records have static storage.
  for (const zt_transcoder_def &def : big5_records) zt_register_transcoder(&def);
}
