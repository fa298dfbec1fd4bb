// ISO-2022-JP-KDDI <-> stateless-ISO-2022-JP-KDDI: the ISO-2022-JP decoder and encoder under
// the KDDI names, over this plug-in's own arrays; then the stateless form against UTF8-KDDI by
// tables.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "../iso2022/iso2022jp_coder.h"
#include "pictab_a_tables.h"

namespace {

// Converts the KDDI form of ISO-2022-JP in two steps that meet at the stateless form: functions
// remove or add the escapes, and trees do the step to or from UTF8-KDDI. One state byte holds the
// character set last selected; the decoder changes it on an escape, the encoder when the next
// character needs another set. The thin functions give the shared coder the signatures the records
// need. The encoder has to be finished, or its output may end in a double-byte set.
int iso2022jp_kddi_init(void *state) { return iso2022jp::init(state); }
uint32_t fun_si_iso2022jp_kddi_decoder(void *state, const unsigned char *s, size_t) {
  return iso2022jp::decoder_si(state, s, kTree_jisx0208_second);
}
// An escape sets the state and writes nothing. With JIS X 0208-1983 selected, 24 22 becomes 92 A4
// A2.
int fun_so_iso2022jp_kddi_decoder(void *state, const unsigned char *s, size_t l,
                                  unsigned char *o, size_t n) {
  return iso2022jp::decoder_so(state, s, l, o, n);
}
// An escape is written only when the set changes: from ASCII, 92 A4 A2 becomes 1B 24 42 24 22,
// which reaches the record's output limit of 5, and the next character of that set takes two
// bytes.
int fun_so_iso2022jp_kddi_encoder(void *state, const unsigned char *s, size_t l,
                                  unsigned char *o, size_t n) {
  return iso2022jp::encoder_so(state, s, l, o, n);
}
// Writes 1B 28 42 and goes back to ASCII; if the state is ASCII already it writes nothing, so a
// repeated call adds no bytes.
int finish_iso2022jp_kddi_encoder(void *state, unsigned char *o, size_t n) {
  return iso2022jp::encoder_finish(state, o, n);
}
// Has to agree with what the finish function would write: 3 bytes outside ASCII, otherwise 0.
int iso2022jp_kddi_encoder_reset_sequence_size(void *state) {
  return iso2022jp::encoder_reset_size(state);
}

constexpr zt_transcoder_def zt_iso2022jp_kddi_decoder = {
    "ISO-2022-JP-KDDI", "stateless-ISO-2022-JP-KDDI", kTree_iso2022jp_kddi_decoder,
    pictab_a_byte_array, sizeof pictab_a_byte_array, pictab_a_word_array,
    sizeof pictab_a_word_array / sizeof pictab_a_word_array[0], 4, 1, 3, 3, COMPAT_DECODER, 1,
    iso2022jp_kddi_init, iso2022jp_kddi_init, nullptr, fun_si_iso2022jp_kddi_decoder, nullptr,
    fun_so_iso2022jp_kddi_decoder, nullptr, nullptr, nullptr, nullptr};
constexpr zt_transcoder_def zt_iso2022jp_kddi_encoder = {
    "stateless-ISO-2022-JP-KDDI", "ISO-2022-JP-KDDI", kTree_iso2022jp_kddi_encoder,
    pictab_a_byte_array, sizeof pictab_a_byte_array, pictab_a_word_array,
    sizeof pictab_a_word_array / sizeof pictab_a_word_array[0], 4, 1, 3, 5, COMPAT_ENCODER, 1,
    iso2022jp_kddi_init, iso2022jp_kddi_init, nullptr, nullptr, nullptr,
    fun_so_iso2022jp_kddi_encoder, finish_iso2022jp_kddi_encoder,
    iso2022jp_kddi_encoder_reset_sequence_size, finish_iso2022jp_kddi_encoder, nullptr};

// Sets the same fields as zt_table_record in table_record.h, so a change to the record layout has
// to be made in both.
constexpr zt_transcoder_def table_record(const char *src, const char *dst, uint32_t tree,
                                         int max_in, int max_out) {
  return zt_transcoder_def{src, dst, tree, pictab_a_byte_array, sizeof pictab_a_byte_array,
                           pictab_a_word_array,
                           sizeof pictab_a_word_array / sizeof pictab_a_word_array[0], 4, 1,
                           max_in, max_out, COMPAT_CONVERTER, 0, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

constexpr zt_transcoder_def zt_from_stateless_ISO_2022_JP_KDDI_to_UTF8_KDDI = table_record(
    "stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", kTree_from_stateless_kddi, 3, 1);
constexpr zt_transcoder_def zt_from_UTF8_KDDI_to_stateless_ISO_2022_JP_KDDI = table_record(
    "UTF8-KDDI", "stateless-ISO-2022-JP-KDDI", kTree_to_stateless_kddi, 4, 3);

}  // namespace

extern "C" ZT_API void Init_pictab_a(void) {
  zt_register_transcoder(&zt_iso2022jp_kddi_decoder);
  zt_register_transcoder(&zt_iso2022jp_kddi_encoder);
  zt_register_transcoder(&zt_from_stateless_ISO_2022_JP_KDDI_to_UTF8_KDDI);
  zt_register_transcoder(&zt_from_UTF8_KDDI_to_stateless_ISO_2022_JP_KDDI);
}
