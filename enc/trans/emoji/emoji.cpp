// The carriers' UTF-8 forms (emoji at each carrier's private-use code points) against each
// other and UTF-8: tables only, generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "emoji_tables.h"

namespace {

// Supplies the conversions among three carrier forms and UTF-8 as table records with no functions.
// All directions share the byte and word arrays and differ in the starting tree and the output
// limit. Init_emoji registers the records one after another.
constexpr zt_transcoder_def record(const char *src, const char *dst, uint32_t tree, int max_out) {
  // Fields are filled by position, so their order must follow the struct. The byte array is sized
  // in bytes, the word array in elements.
  return zt_transcoder_def{src, dst, tree, emoji_byte_array, sizeof emoji_byte_array,
                           emoji_word_array, sizeof emoji_word_array / sizeof emoji_word_array[0],
                           4, 1, 4, max_out, COMPAT_CONVERTER, 0, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The last argument differs by direction because one emoji may become a longer sequence: it is 3
// from SoftBank to KDDI but 8 from either of them to UTF-8.
constexpr zt_transcoder_def emoji_records[] = {
    record("UTF8-DoCoMo", "UTF8-KDDI", kTree_DOCOMO_to_KDDI, 6),
    record("UTF8-DoCoMo", "UTF8-SoftBank", kTree_DOCOMO_to_SOFTBANK, 6),
    record("UTF8-DoCoMo", "UTF-8", kTree_DOCOMO_to_UTF8, 4),
    record("UTF8-KDDI", "UTF8-DoCoMo", kTree_KDDI_to_DOCOMO, 6),
    record("UTF8-KDDI", "UTF8-SoftBank", kTree_KDDI_to_SOFTBANK, 6),
    record("UTF8-KDDI", "UTF-8", kTree_KDDI_to_UTF8, 8),
    record("UTF8-SoftBank", "UTF8-DoCoMo", kTree_SOFTBANK_to_DOCOMO, 6),
    record("UTF8-SoftBank", "UTF8-KDDI", kTree_SOFTBANK_to_KDDI, 3),
    record("UTF8-SoftBank", "UTF-8", kTree_SOFTBANK_to_UTF8, 8),
    record("UTF-8", "UTF8-DoCoMo", kTree_UTF8_to_DOCOMO, 6),
    record("UTF-8", "UTF8-KDDI", kTree_UTF8_to_KDDI, 6),
    record("UTF-8", "UTF8-SoftBank", kTree_UTF8_to_SOFTBANK, 6),
};

}  // namespace

extern "C" ZT_API void Init_emoji(void) {
  for (const zt_transcoder_def &def : emoji_records) zt_register_transcoder(&def);
}
