// Which conversion pairs exist and which transcoder plug-in serves each; the core loads the
// plug-in on a pair's first use. A decorator's source is "".
#include "zolt/transcode.h"

namespace {

// Declares which plug-in serves each conversion, without converting anything itself. Pairs are
// directed, so a two-way conversion takes two entries. They are gathered into groups that carry
// the plug-in's name, and the single-byte pages are kept as a plain list because each needs the
// same two directions. Init_convreg walks the first groups, then the pages, then the last groups,
// passing every pair on with its plug-in name.
struct Pair {
  const char *source, *destination;
};

// Pairs with UTF-8 both ways, in order: X -> UTF-8, then UTF-8 -> X.
const char *const octetwise_pages[] = {
    "US-ASCII",     "ASCII-8BIT",   "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-3",
    "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",
    "ISO-8859-9",   "ISO-8859-10",  "ISO-8859-11",  "ISO-8859-13",  "ISO-8859-14",
    "ISO-8859-15",  "ISO-8859-16",  "WINDOWS-874",  "WINDOWS-1250", "WINDOWS-1251",
    "WINDOWS-1252", "WINDOWS-1253", "WINDOWS-1254", "WINDOWS-1255", "WINDOWS-1256",
    "WINDOWS-1257", "IBM437",       "IBM775",       "IBM737",       "IBM852",
    "IBM855",       "IBM857",       "IBM860",       "IBM861",       "IBM862",
    "IBM863",       "IBM865",       "IBM866",       "IBM869",       "MACCROATIAN",
    "MACCYRILLIC",  "MACGREEK",     "MACICELAND",   "MACROMAN",     "MACROMANIA",
    "MACTURKISH",   "MACUKRAINE",   "KOI8-U",       "KOI8-R",       "TIS-620",
    "CP850",        "CP852",        "CP855"};

// One plug-in's name with its pairs. The group points at a static array and does not own it, and
// count is needed because the pointer has lost the array's length.
struct Group {
  const char *lib;
  const Pair *pairs;
  int count;
};

// The identifier of each pair array is also the plug-in name, since GROUP turns it into the lib
// string. Renaming an array therefore changes which plug-in is asked for.
constexpr Pair big5[] = {{"Big5", "UTF-8"},       {"UTF-8", "Big5"},       {"CP950", "UTF-8"},
                         {"UTF-8", "CP950"},      {"Big5-HKSCS", "UTF-8"}, {"UTF-8", "Big5-HKSCS"},
                         {"CP951", "UTF-8"},      {"UTF-8", "CP951"},      {"Big5-UAO", "UTF-8"},
                         {"UTF-8", "Big5-UAO"}};
constexpr Pair chinese[] = {{"GB2312", "UTF-8"}, {"GB12345", "UTF-8"}, {"UTF-8", "GB2312"},
                            {"UTF-8", "GB12345"}};
// Three carrier forms and UTF-8 make four names, and each is paired with the other three, which
// gives twelve directed pairs.
constexpr Pair emoji[] = {{"UTF8-DoCoMo", "UTF8-KDDI"},   {"UTF8-DoCoMo", "UTF8-SoftBank"},
                          {"UTF8-DoCoMo", "UTF-8"},       {"UTF8-KDDI", "UTF8-DoCoMo"},
                          {"UTF8-KDDI", "UTF8-SoftBank"}, {"UTF8-KDDI", "UTF-8"},
                          {"UTF8-SoftBank", "UTF8-DoCoMo"}, {"UTF8-SoftBank", "UTF8-KDDI"},
                          {"UTF8-SoftBank", "UTF-8"},     {"UTF-8", "UTF8-DoCoMo"},
                          {"UTF-8", "UTF8-KDDI"},         {"UTF-8", "UTF8-SoftBank"}};
// The escape-based form is linked to the stateless form alone, and the stateless form to
// UTF8-KDDI. Going from ISO-2022-JP-KDDI to UTF8-KDDI thus takes two steps within this plug-in.
constexpr Pair pictab_a[] = {{"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI"},
                             {"UTF8-KDDI", "stateless-ISO-2022-JP-KDDI"},
                             {"ISO-2022-JP-KDDI", "stateless-ISO-2022-JP-KDDI"},
                             {"stateless-ISO-2022-JP-KDDI", "ISO-2022-JP-KDDI"}};
constexpr Pair pictab_b[] = {{"SJIS-DOCOMO", "UTF8-DOCOMO"}, {"UTF8-DOCOMO", "SJIS-DOCOMO"}};
constexpr Pair pictab_c[] = {{"SJIS-KDDI", "UTF8-KDDI"}, {"UTF8-KDDI", "SJIS-KDDI"}};
constexpr Pair pictab_d[] = {{"SJIS-SoftBank", "UTF8-SoftBank"},
                             {"UTF8-SoftBank", "SJIS-SoftBank"}};
// These are decorators, so the destination holds the decorator's name and not an encoding.
constexpr Pair escape[] = {{"", "amp_escape"}, {"", "xml_text_escape"},
                           {"", "xml_attr_content_escape"}, {"", "xml_attr_quote"}};
constexpr Pair gb18030[] = {{"GB18030", "UTF-8"}, {"UTF-8", "GB18030"}};
constexpr Pair gbk[] = {{"GBK", "UTF-8"}, {"UTF-8", "GBK"}};
// ISO-2022-JP reaches EUC-JP through the stateless form. CP50220 and CP50221 are linked to CP51932
// directly, and kanatab_a carries both EUC-JP and CP51932 on to UTF-8.
constexpr Pair iso2022[] = {{"ISO-2022-JP", "stateless-ISO-2022-JP"},
                            {"stateless-ISO-2022-JP", "ISO-2022-JP"},
                            {"stateless-ISO-2022-JP", "EUC-JP"},
                            {"EUC-JP", "stateless-ISO-2022-JP"},
                            {"CP50220", "cp51932"},
                            {"CP50221", "cp51932"},
                            {"CP51932", "CP50221"},
                            {"CP51932", "CP50220"}};
// A direct link between the two, so this conversion has a path that does not pass through UTF-8.
constexpr Pair japanese[] = {{"EUC-JP", "Shift_JIS"}, {"Shift_JIS", "EUC-JP"}};
constexpr Pair kanatab_a[] = {{"EUC-JP", "UTF-8"},      {"eucJP-ms", "UTF-8"},
                              {"CP51932", "UTF-8"},     {"EUC-JP-2004", "UTF-8"},
                              {"UTF-8", "EUC-JP"},      {"UTF-8", "eucJP-ms"},
                              {"UTF-8", "CP51932"},     {"UTF-8", "EUC-JP-2004"}};
constexpr Pair kanatab_b[] = {{"Shift_JIS", "UTF-8"}, {"Windows-31J", "UTF-8"},
                              {"UTF-8", "Shift_JIS"}, {"UTF-8", "Windows-31J"}};
constexpr Pair korean[] = {{"UTF-8", "EUC-KR"}, {"EUC-KR", "UTF-8"}, {"UTF-8", "CP949"},
                           {"CP949", "UTF-8"}};
// Three newline decorators in one plug-in, again with an empty source.
constexpr Pair newline[] = {{"", "universal_newline"}, {"", "crlf_newline"}, {"", "cr_newline"}};
constexpr Pair utf8_mac[] = {{"UTF-8", "UTF8-MAC"}, {"UTF8-MAC", "UTF-8"}};
// UTF-16 and UTF-32 without a byte order are names of their own here, with separate pairs beside
// the BE and LE ones.
constexpr Pair utf_16_32[] = {{"UTF-16BE", "UTF-8"}, {"UTF-8", "UTF-16BE"}, {"UTF-16LE", "UTF-8"},
                              {"UTF-8", "UTF-16LE"}, {"UTF-32BE", "UTF-8"}, {"UTF-8", "UTF-32BE"},
                              {"UTF-32LE", "UTF-8"}, {"UTF-8", "UTF-32LE"}, {"UTF-16", "UTF-8"},
                              {"UTF-32", "UTF-8"},   {"UTF-8", "UTF-16"},   {"UTF-8", "UTF-32"}};

// Builds a Group from an array's identifier: GROUP(gbk) becomes {"gbk", gbk, 2}. The count comes
// from sizeof, so it follows when pairs are added, but the argument must be the array itself and
// not a pointer.
#define GROUP(name) {#name, name, static_cast<int>(sizeof name / sizeof name[0])}
// A new pair array has no effect until it is listed here or in after_octetwise, because
// Init_convreg reads these two lists and not the arrays.
constexpr Group before_octetwise[] = {GROUP(big5),     GROUP(chinese),  GROUP(emoji),
                                      GROUP(pictab_a), GROUP(pictab_b), GROUP(pictab_c),
                                      GROUP(pictab_d), GROUP(escape),   GROUP(gb18030),
                                      GROUP(gbk),      GROUP(iso2022),  GROUP(japanese),
                                      GROUP(kanatab_a), GROUP(kanatab_b), GROUP(korean),
                                      GROUP(newline)};
constexpr Group after_octetwise[] = {GROUP(utf8_mac), GROUP(utf_16_32)};
#undef GROUP

// Declares the group's pairs in array order, all under the same plug-in name.
void declare(const Group &g) {
  for (int i = 0; i < g.count; i++)
    zt_declare_transcoder(g.pairs[i].source, g.pairs[i].destination, g.lib);
}

}  // namespace

extern "C" ZT_API void Init_convreg(void) {
  for (const Group &g : before_octetwise) declare(g);
  // Each page name yields two declarations, so the 53 names produce 106. A page that converts in
  // one direction alone cannot go in this list.
  for (const char *page : octetwise_pages) {
    zt_declare_transcoder(page, "UTF-8", "octetwise");
    zt_declare_transcoder("UTF-8", page, "octetwise");
  }
  // Kept apart from the first list so that these pairs are declared after the single-byte pages.
  for (const Group &g : after_octetwise) declare(g);
}
