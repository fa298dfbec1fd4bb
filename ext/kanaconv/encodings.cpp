// The converter's encodings (36 records over seven native encodings), their alias names and
// the locale's default.
#include <langinfo.h>

#include <cstring>

#include "kanaconv_internal.h"

namespace kanaconv {

// Static tables of encodings, with lookup by number and by name. A name is matched against the
// alias list, which yields an id, and the id is the position of the record in kEncodings. Records
// point to a shared native encoding, so variants of one family have the same native name. The
// locale default goes through the same name lookup and falls back to UTF-8.
struct NativeEncoding {
  const char *name;
};

namespace {

const NativeEncoding kASCII{"ASCII"}, kISO2022JP{"ISO-2022-JP"}, kShiftJIS{"Shift_JIS"},
    kEUCJP{"EUC-JP"}, kUTF8{"UTF-8"}, kUTF16{"UTF-16"}, kUTF32{"UTF-32"};

// The position has to equal the id in the first column, since enc_from_index indexes without
// comparing them. A new record also means changing the array size and the bound there.
const Encoding kEncodings[36] = {
    {0, "US-ASCII", &kASCII},          {1, "ISO-8859-1", &kASCII},
    {2, "ISO-2022-JP", &kISO2022JP},   {3, "CP50220", &kISO2022JP},
    {4, "CP50221", &kISO2022JP},       {5, "CP50222", &kISO2022JP},
    {6, "ISO-2022-JP-1", &kISO2022JP}, {7, "ISO-2022-JP-3", &kISO2022JP},
    {8, "ISO-2022-JP-2004", &kISO2022JP}, {9, "Shift_JIS", &kShiftJIS},
    {10, "Windows-31J", &kShiftJIS},   {11, "CP10001", &kShiftJIS},
    {12, "EUC-JP", &kEUCJP},           {13, "eucJP-kanaconv", &kEUCJP},
    {14, "CP51932", &kEUCJP},          {15, "eucJP-MS", &kEUCJP},
    {16, "eucJP-ASCII", &kEUCJP},      {17, "Shift_JISX0213", &kShiftJIS},
    {18, "Shift_JIS-2004", &kShiftJIS}, {19, "EUC-JISX0213", &kEUCJP},
    {20, "EUC-JIS-2004", &kEUCJP},     {21, "UTF-8", &kUTF8},
    {22, "UTF-8N", &kUTF8},            {23, "UTF-8-BOM", &kUTF8},
    {24, "UTF8-MAC", &kUTF8},          {25, "UTF-16", &kUTF16},
    {26, "UTF-16BE", &kUTF16},         {27, "UTF-16BE-BOM", &kUTF16},
    {28, "UTF-16LE", &kUTF16},         {29, "UTF-16LE-BOM", &kUTF16},
    {30, "UTF-32", &kUTF32},           {31, "UTF-32BE", &kUTF32},
    {32, "UTF-32BE-BOM", &kUTF32},     {33, "UTF-32LE", &kUTF32},
    {34, "UTF-32LE-BOM", &kUTF32},     {35, "BINARY", &kASCII},
};

struct Alias {
  const char *name;
  int id;
};
// Several names may share an id. The search is linear and ignores ASCII case, so the spelling
// "MS_Kanji" also answers to "ms_kanji".
const Alias kAliases[] = {
    {"US-ASCII", 0}, {"ASCII", 0}, {"646", 0}, {"ROMAN8", 0}, {"ISO-2022-JP", 2},
    {"ISO2022JP-CP932", 3}, {"CP50220", 3}, {"CP50221", 4}, {"CSISO2022JP", 4},
    {"CP50222", 5}, {"ISO-2022-JP-1", 6}, {"ISO-2022-JP-3", 7}, {"ISO-2022-JP-2004", 8},
    {"SHIFT_JIS", 9}, {"SJIS", 9}, {"MS_Kanji", 9}, {"PCK", 9}, {"WINDOWS-31J", 10},
    {"CSWINDOWS31J", 10}, {"CP932", 10}, {"MS932", 10}, {"CP10001", 11}, {"EUCJP", 12},
    {"EUC-JP", 12}, {"EUCJP-KANACONV", 13}, {"CP51932", 14}, {"EUC-JP-MS", 15},
    {"EUCJP-MS", 15}, {"EUCJPMS", 15}, {"EUC-JP-ASCII", 16}, {"EUCJP-ASCII", 16},
    {"SHIFT_JISX0213", 17}, {"SHIFT_JIS-2004", 18}, {"EUC-JISX0213", 19},
    {"EUC-JIS-2004", 20}, {"UTF-8", 21}, {"UTF-8N", 22}, {"UTF-8-BOM", 23},
    {"UTF8-MAC", 24}, {"UTF-8-MAC", 24}, {"UTF-16", 25}, {"UTF-16BE", 26},
    {"UTF-16BE-BOM", 27}, {"UTF-16LE", 28}, {"UTF-16LE-BOM", 29}, {"UTF-32", 30},
    {"UTF-32BE", 31}, {"UTF-32BE-BOM", 32}, {"UTF-32LE", 33}, {"UTF-32LE-BOM", 34},
    {"BINARY", 35},
};

}  // namespace

// For Windows-31J this answers "Shift_JIS", the name of the family and not of the record.
const char *native_name(const Encoding *enc) { return enc->base_encoding->name; }

// Folds ASCII letters alone, so the result does not depend on the locale. Strings of different
// length differ at the terminator of the shorter one, which ends the loop.
bool str_caseeql(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
    if (!x) return true;
  }
}

const Encoding *enc_from_index(int id) {
  // 35 is the last position in kEncodings; ids outside the table give null.
  if (id < 0 || id > 35) return nullptr;
  return &kEncodings[id];
}

int enc_find_index(const char *name) {
  // "X-SJIS" is looked up as "SJIS" and gives 9. The prefix must be in upper case, unlike the rest
  // of the name.
  if (name[0] == 'X' && name[1] == '-') name += 2;
  for (const Alias &a : kAliases)
    if (str_caseeql(a.name, name)) return a.id;
  return -1;
}

const Encoding *enc_find(const char *name) {
  int id = enc_find_index(name);
  return id == -1 ? nullptr : enc_from_index(id);
}

const Encoding *default_encoding() {
  // Reports the codeset of the locale currently in force, so the answer can change after a
  // setlocale call.
  const char *cs = nl_langinfo(CODESET);
  // glibc's C locale answers "ANSI_X3.4-1968", which the alias list does not know
  if (cs && !std::strcmp(cs, "ANSI_X3.4-1968")) cs = "US-ASCII";
  const Encoding *e = cs ? enc_find(cs) : nullptr;
  // Position 21 is UTF-8, so the caller gets a record even for an unknown codeset.
  return e ? e : &kEncodings[21];
}

}  // namespace kanaconv
