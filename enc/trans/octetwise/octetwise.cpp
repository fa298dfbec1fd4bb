// Single-byte code pages with UTF-8: tables only, generated from the mapping data.
#include <cstddef>
#include <cstdint>

#include "zolt/transcode.h"
#include "octetwise_tables.h"

namespace {

// Turns a list of page names into pairs of constant records, one for each direction, and registers
// them. The two builders fill in the same arrays and differ in the order of the names and the
// longest input; the name and the tree root are what set one page apart from another. A macro
// writes both calls from one line, so the two directions stay side by side in the array. No state
// or conversion function is set, which leaves the result to the tree alone.
constexpr zt_transcoder_def from(const char *page, uint32_t tree) {
  return zt_transcoder_def{page, "UTF-8", tree, octetwise_byte_array, sizeof octetwise_byte_array,
                           octetwise_word_array,
                           sizeof octetwise_word_array / sizeof octetwise_word_array[0], 4, 1, 1,
                           1, COMPAT_CONVERTER, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The input limit rises from 1 to 4, the longest UTF-8 sequence, while the output stays at the
// single byte of a page's character.
constexpr zt_transcoder_def to(const char *page, uint32_t tree) {
  return zt_transcoder_def{"UTF-8", page, tree, octetwise_byte_array, sizeof octetwise_byte_array,
                           octetwise_word_array,
                           sizeof octetwise_word_array / sizeof octetwise_word_array[0], 4, 1, 4,
                           1, COMPAT_CONVERTER, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The id is given apart from the name because a hyphen cannot be part of an identifier:
// PAGE("KOI8-U", KOI8_U) gives from("KOI8-U", kTree_from_KOI8_U) and to("KOI8-U",
// kTree_to_KOI8_U). A new page needs both tree constants to compile.
#define PAGE(name, id) from(name, kTree_from_##id), to(name, kTree_to_##id)
// each page to UTF-8, then back
constexpr zt_transcoder_def octetwise_records[] = {
    PAGE("US-ASCII", US_ASCII),
    PAGE("ASCII-8BIT", ASCII_8BIT),
    PAGE("ISO-8859-1", ISO_8859_1),
    PAGE("ISO-8859-2", ISO_8859_2),
    PAGE("ISO-8859-3", ISO_8859_3),
    PAGE("ISO-8859-4", ISO_8859_4),
    PAGE("ISO-8859-5", ISO_8859_5),
    PAGE("ISO-8859-6", ISO_8859_6),
    PAGE("ISO-8859-7", ISO_8859_7),
    PAGE("ISO-8859-8", ISO_8859_8),
    PAGE("ISO-8859-9", ISO_8859_9),
    PAGE("ISO-8859-10", ISO_8859_10),
    PAGE("ISO-8859-11", ISO_8859_11),
    PAGE("ISO-8859-13", ISO_8859_13),
    PAGE("ISO-8859-14", ISO_8859_14),
    PAGE("ISO-8859-15", ISO_8859_15),
    PAGE("ISO-8859-16", ISO_8859_16),
    PAGE("WINDOWS-874", WINDOWS_874),
    PAGE("WINDOWS-1250", WINDOWS_1250),
    PAGE("WINDOWS-1251", WINDOWS_1251),
    PAGE("WINDOWS-1252", WINDOWS_1252),
    PAGE("WINDOWS-1253", WINDOWS_1253),
    PAGE("WINDOWS-1254", WINDOWS_1254),
    PAGE("WINDOWS-1255", WINDOWS_1255),
    PAGE("WINDOWS-1256", WINDOWS_1256),
    PAGE("WINDOWS-1257", WINDOWS_1257),
    PAGE("IBM437", IBM437),
    PAGE("IBM775", IBM775),
    PAGE("IBM737", IBM737),
    PAGE("IBM852", IBM852),
    PAGE("IBM855", IBM855),
    PAGE("IBM857", IBM857),
    PAGE("IBM860", IBM860),
    PAGE("IBM861", IBM861),
    PAGE("IBM862", IBM862),
    PAGE("IBM863", IBM863),
    PAGE("IBM865", IBM865),
    PAGE("IBM866", IBM866),
    PAGE("IBM869", IBM869),
    PAGE("MACCROATIAN", MACCROATIAN),
    PAGE("MACCYRILLIC", MACCYRILLIC),
    PAGE("MACGREEK", MACGREEK),
    PAGE("MACICELAND", MACICELAND),
    PAGE("MACROMAN", MACROMAN),
    PAGE("MACROMANIA", MACROMANIA),
    PAGE("MACTURKISH", MACTURKISH),
    PAGE("MACUKRAINE", MACUKRAINE),
    PAGE("KOI8-U", KOI8_U),
    PAGE("KOI8-R", KOI8_R),
    PAGE("TIS-620", TIS_620),
    PAGE("CP850", CP850),
    PAGE("CP852", CP852),
    PAGE("CP855", CP855),
};
#undef PAGE

}  // namespace

extern "C" ZT_API void Init_octetwise(void) {
  // Taken by reference so that &def is the address of the static record, not of a loop copy that
  // ends with the iteration.
  for (const zt_transcoder_def &def : octetwise_records) zt_register_transcoder(&def);
}
