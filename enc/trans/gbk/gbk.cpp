// GBK with UTF-8: tables only, generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "../table_record.h"
#include "gbk_tables.h"

namespace {

// Supplies GBK to UTF-8 and back as two table records with no functions. They share the byte and
// word arrays and differ in starting tree and length limits. Init_gbk registers both by their
// static addresses.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_in,
                                   int max_out) {
  return zt_table_record(src, dst, tree, gbk_byte_array, gbk_word_array, max_in,
                         max_out);
}

constexpr zt_transcoder_def gbk_records[] = {
    record("GBK", "UTF-8", kTree_from_GBK, 2, 1),
    record("UTF-8", "GBK", kTree_to_GBK, 4, 2),
};

}  // namespace

extern "C" ZT_API void Init_gbk(void) {
  for (const zt_transcoder_def &def : gbk_records) zt_register_transcoder(&def);
}
