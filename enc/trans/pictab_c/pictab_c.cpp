// SJIS-KDDI and UTF8-KDDI: tables only, generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "../table_record.h"
#include "pictab_c_tables.h"

namespace {

// Joins the SJIS form to UTF8-KDDI, the name pictab_a also uses for the far side of its stateless
// pair, so the spelling has to stay equal in both plug-ins. Each direction is one constant record
// with its own tree root.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_in,
                                   int max_out) {
  return zt_table_record(src, dst, tree, pictab_c_byte_array, pictab_c_word_array, max_in,
                         max_out);
}

constexpr zt_transcoder_def zt_from_SJIS_KDDI_to_UTF8_KDDI =
    record("SJIS-KDDI", "UTF8-KDDI", kTree_from_SJIS, 2, 1);
constexpr zt_transcoder_def zt_from_UTF8_KDDI_to_SJIS_KDDI =
    record("UTF8-KDDI", "SJIS-KDDI", kTree_to_SJIS, 4, 2);

}  // namespace

extern "C" ZT_API void Init_pictab_c(void) {
  zt_register_transcoder(&zt_from_SJIS_KDDI_to_UTF8_KDDI);
  zt_register_transcoder(&zt_from_UTF8_KDDI_to_SJIS_KDDI);
}
