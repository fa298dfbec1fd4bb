// GB2312 and GB12345 (EUC form) with UTF-8: tables only, generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "../table_record.h"
#include "chinese_tables.h"

namespace {

// Supplies GB2312 and GB12345 conversions to and from UTF-8 as table records. The directions
// differ in their names, starting tree and length limits but share the same two arrays.
// Init_chinese registers each record by address, which stays valid because the array is static.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_in,
                                   int max_out) {
  return zt_table_record(src, dst, tree, chinese_byte_array, chinese_word_array, max_in,
                         max_out);
}

constexpr zt_transcoder_def chinese_records[] = {
    record("GB2312", "UTF-8", kTree_from_GB2312, 2, 1),
    record("GB12345", "UTF-8", kTree_from_GB12345, 2, 1),
    record("UTF-8", "GB2312", kTree_to_GB2312, 4, 2),
    record("UTF-8", "GB12345", kTree_to_GB12345, 4, 2),
};

}  // namespace

extern "C" ZT_API void Init_chinese(void) {
  for (const zt_transcoder_def &def : chinese_records) zt_register_transcoder(&def);
}
