// EUC-KR and CP949 with UTF-8: tables only, generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "../table_record.h"
#include "korean_tables.h"

namespace {

// Registers both directions for each of the two Korean encodings, as constant records that differ
// in names, tree root and length limits but share the same arrays. A root is meaningful only
// together with those arrays.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_in,
                                   int max_out) {
  return zt_table_record(src, dst, tree, korean_byte_array, korean_word_array, max_in,
                         max_out);
}

// The input limits are the longest character of each source: 4 bytes in UTF-8, 2 in EUC-KR and
// CP949.
constexpr zt_transcoder_def korean_records[] = {
    record("UTF-8", "EUC-KR", kTree_to_EUC_KR, 4, 2),
    record("EUC-KR", "UTF-8", kTree_from_EUC_KR, 2, 1),
    record("UTF-8", "CP949", kTree_to_CP949, 4, 2),
    record("CP949", "UTF-8", kTree_from_CP949, 2, 1),
};

}  // namespace

extern "C" ZT_API void Init_korean(void) {
  for (const zt_transcoder_def &def : korean_records) zt_register_transcoder(&def);
}
