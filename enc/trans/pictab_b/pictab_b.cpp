// SJIS-DOCOMO and UTF8-DOCOMO: tables only, generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "../table_record.h"
#include "pictab_b_tables.h"

namespace {

// Describes the two directions between the DOCOMO encodings as constant records over shared arrays
// and registers them one by one. The tree roots carry no carrier name, so the tables header
// included here decides which mapping is used.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_in,
                                   int max_out) {
  return zt_table_record(src, dst, tree, pictab_b_byte_array, pictab_b_word_array, max_in,
                         max_out);
}

constexpr zt_transcoder_def zt_from_SJIS_DOCOMO_to_UTF8_DOCOMO =
    record("SJIS-DOCOMO", "UTF8-DOCOMO", kTree_from_SJIS, 2, 1);
constexpr zt_transcoder_def zt_from_UTF8_DOCOMO_to_SJIS_DOCOMO =
    record("UTF8-DOCOMO", "SJIS-DOCOMO", kTree_to_SJIS, 4, 2);

}  // namespace

extern "C" ZT_API void Init_pictab_b(void) {
  zt_register_transcoder(&zt_from_SJIS_DOCOMO_to_UTF8_DOCOMO);
  zt_register_transcoder(&zt_from_UTF8_DOCOMO_to_SJIS_DOCOMO);
}
