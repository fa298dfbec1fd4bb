// SJIS-SoftBank and UTF8-SoftBank: tables only, generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "../table_record.h"
#include "pictab_d_tables.h"

namespace {

// Registers one constant record for each direction between the SoftBank encodings, both over the
// same byte and word arrays. Helper and records sit in an unnamed namespace, so the equal helper
// name in sibling plug-ins does not clash.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_in,
                                   int max_out) {
  return zt_table_record(src, dst, tree, pictab_d_byte_array, pictab_d_word_array, max_in,
                         max_out);
}

constexpr zt_transcoder_def zt_from_SJIS_SoftBank_to_UTF8_SoftBank =
    record("SJIS-SoftBank", "UTF8-SoftBank", kTree_from_SJIS, 2, 1);
constexpr zt_transcoder_def zt_from_UTF8_SoftBank_to_SJIS_SoftBank =
    record("UTF8-SoftBank", "SJIS-SoftBank", kTree_to_SJIS, 4, 2);

}  // namespace

extern "C" ZT_API void Init_pictab_d(void) {
  zt_register_transcoder(&zt_from_SJIS_SoftBank_to_UTF8_SoftBank);
  zt_register_transcoder(&zt_from_UTF8_SoftBank_to_SJIS_SoftBank);
}
