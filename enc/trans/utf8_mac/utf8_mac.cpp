// UTF-8 <-> UTF8-MAC: decomposition by table, composition by the composer over the two- and
// three-character trees.
#include <cstddef>
#include <cstdint>

#include "utf8_mac_functions.h"
#include "utf8_mac_tables.h"

namespace {

// Binds the composer to this plug-in's arrays and registers both directions. Towards UTF8-MAC the
// tree does the work without state; the other way, characters wait in a ring in the conversion
// state, so output can lag behind the input by up to two characters.
constexpr utf8_mac::Trees kTrees = {utf8_mac_byte_array, utf8_mac_word_array, kTree_pair,
                                    kTree_triple};

int from_utf8_mac_init(void *state) { return utf8_mac::from_utf8_mac_init(state); }
int fun_so_from_utf8_mac(void *state, const unsigned char *s, size_t l, unsigned char *o,
                         size_t) {
  return utf8_mac::fun_so_from_utf8_mac(kTrees, state, s, l, o);
}
// Writes out what the ring still holds, composed if the pair tree matches; without this step the
// last characters of the input would be lost.
int from_utf8_mac_finish(void *state, unsigned char *o, size_t) {
  return utf8_mac::from_utf8_mac_finish(kTrees, state, o);
}

constexpr zt_transcoder_def zt_to_UTF8_MAC = {
    "UTF-8", "UTF8-MAC", kTree_to_UTF8_MAC, utf8_mac_byte_array, sizeof utf8_mac_byte_array,
    utf8_mac_word_array, sizeof utf8_mac_word_array / sizeof utf8_mac_word_array[0], 4, 1, 4, 9,
    COMPAT_CONVERTER, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr};
// The output limit of 10 is reached when two held three-byte characters that do not compose are
// written ahead of a four-byte one: 6 + 4.
constexpr zt_transcoder_def zt_from_UTF8_MAC = {
    "UTF8-MAC", "UTF-8", kTree_from_UTF8_MAC, utf8_mac_byte_array, sizeof utf8_mac_byte_array,
    utf8_mac_word_array, sizeof utf8_mac_word_array / sizeof utf8_mac_word_array[0], 4, 1, 4, 10,
    COMPAT_ENCODER, sizeof(utf8_mac::Ring), from_utf8_mac_init, from_utf8_mac_init, nullptr,
    nullptr, nullptr, fun_so_from_utf8_mac, from_utf8_mac_finish, nullptr, nullptr, nullptr};

}  // namespace

extern "C" ZT_API void Init_utf8_mac(void) {
  zt_register_transcoder(&zt_to_UTF8_MAC);
  zt_register_transcoder(&zt_from_UTF8_MAC);
}
