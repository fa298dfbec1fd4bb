// The EUC-JP family (EUC-JP, eucJP-ms, CP51932, EUC-JP-2004) with UTF-8: tables only,
// generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "kanatab_a_tables.h"
#include "zolt/transcode.h"
#include "../table_record.h"

namespace {

// Describes each encoding's conversion to and from UTF-8 as a constant record that pairs a tree
// root with the plug-in's shared byte and word arrays. The init function registers the records in
// array order; they carry no conversion function and no state.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_in,
                                   int max_out) {
  // The arrays go in by reference, so zt_table_record takes their lengths from the types; a
  // pointer would not compile.
  return zt_table_record(src, dst, tree, kanatab_a_byte_array, kanatab_a_word_array, max_in,
                         max_out);
}

constexpr zt_transcoder_def kanatab_a_records[] = {
    record("EUC-JP", "UTF-8", kTree_from_EUC_JP, 3, 1),
    record("eucJP-ms", "UTF-8", kTree_from_EUCJP_MS, 3, 1),
    record("CP51932", "UTF-8", kTree_from_CP51932, 2, 1),
    record("EUC-JP-2004", "UTF-8", kTree_from_EUC_JP_2004, 3, 1),
    record("UTF-8", "EUC-JP", kTree_to_EUC_JP, 4, 3),
    record("UTF-8", "eucJP-ms", kTree_to_EUCJP_MS, 4, 3),
    record("UTF-8", "CP51932", kTree_to_CP51932, 4, 3),
    record("UTF-8", "EUC-JP-2004", kTree_to_EUC_JP_2004, 4, 3),
};

}  // namespace

extern "C" ZT_API void Init_kanatab_a(void) {
  for (const zt_transcoder_def &def : kanatab_a_records) zt_register_transcoder(&def);
}
