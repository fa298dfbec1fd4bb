// The module Kanaconv: the conversion and guess calls around the converter engine, the
// converter's encoding table and the lookup of encoding names.
#include <langinfo.h>

#include <cstring>

#include "kanaconv_internal.h"
#include "zolt/cxx.h"

namespace kanaconv {

struct NativeEncoding {
  const char *name;
};

namespace {

const NativeEncoding kASCII{"ASCII"}, kISO2022JP{"ISO-2022-JP"}, kShiftJIS{"Shift_JIS"},
    kEUCJP{"EUC-JP"}, kUTF8{"UTF-8"}, kUTF16{"UTF-16"}, kUTF32{"UTF-32"};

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

// ---- the result string ----
zt_value result = ZT_VALUE_NIL;
char *output = nullptr;
int64_t output_ctr = 0, o_len = 0, incsize = 32;

void grow_result(unsigned char **buf, int64_t *cap) {
  o_len += incsize;
  zt_str_resize(result, (long)o_len);
  incsize *= 2;
  output = zt_string_ptr(result);
  *buf = reinterpret_cast<unsigned char *>(output);
  *cap = o_len;
}

int nesting = 0;

void apply_options(zt_value opt) {
  reinit();
  split_options(zt_string_ptr(opt));
}

zt_value kanaconv_convert(zt_value, zt_value opt, zt_value src) {
  int serial = ++nesting;
  reinit();
  zt_string_value(&opt);
  // the bytes up to an embedded NUL are the option text
  zolt::str_view(opt);
  apply_options(opt);
  if (!output_encoding()) zt_raise(zt_eArgError, "no output encoding given");
  auto plain_form = [] {
    const Encoding *e = output_encoding();
    static const char *const forms[][2] = {{"UTF-8-BOM", "UTF-8"}, {"UTF-16BE-BOM", "UTF-16BE"},
                                           {"UTF-16LE-BOM", "UTF-16LE"},
                                           {"UTF-32BE-BOM", "UTF-32BE"},
                                           {"UTF-32LE-BOM", "UTF-32LE"}};
    for (auto &f : forms)
      if (!std::strcmp(e->name, f[0])) set_output_encoding_plain(enc_find(f[1]));
    clear_output_bom();
  };
  plain_form();
  zt_string_value(&src);
  if (nesting != serial) {
    // a conversion ran inside the text's string conversion: its state replaced ours
    apply_options(opt);
    plain_form();
  }
  int32_t len = zt_long2int_inline(zt_string_length(src));
  set_input(reinterpret_cast<const unsigned char *>(zt_string_ptr(src)), len);
  incsize = 32;
  int64_t cap = 3 * (int64_t)len + 10;
  zt_value str = zt_str_new(nullptr, (long)cap);
  result = str;
  output = zt_string_ptr(str);
  output_ctr = 0;
  o_len = cap;
  output[0] = 0;
  set_output(reinterpret_cast<unsigned char *>(output), o_len, grow_result);
  convert();
  output_ctr = output_length();
  result = ZT_VALUE_NIL;
  zt_str_set_len(str, (long)output_ctr);
  if (ZT_FL_ABLE(src) && ZT_FL_ABLE(str))
    ZT_FL_SET(str, ZT_HEADER(src)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED));
  zt_encoding_def *enc = mimeout_on() ? zt_usascii_encoding()
                                      : zt_kanaconv_enc_get_impl(output_encoding()->name);
  zt_enc_associate(str, enc);
  zolt::str_view(src);
  return str;
}

void discard(int) {}

zt_value kanaconv_guess(zt_value, zt_value src) {
  int serial = ++nesting;
  reinit();
  zt_string_value(&src);
  if (nesting != serial) reinit();
  int32_t len = zt_long2int_inline(zt_string_length(src));
  set_input(reinterpret_cast<const unsigned char *>(zt_string_ptr(src)), len);
  set_sink(discard);
  set_guess(1);
  convert();
  set_guess(0);
  zt_value enc = zt_enc_from_encoding(zt_kanaconv_enc_get_impl(guessed_code()));
  zolt::str_view(src);
  return enc;
}

}  // namespace

const char *native_name(const Encoding *enc) { return enc->base_encoding->name; }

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
  if (id < 0 || id > 35) return nullptr;
  return &kEncodings[id];
}

int enc_find_index(const char *name) {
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
  const char *cs = nl_langinfo(CODESET);
  // glibc's C locale answers "ANSI_X3.4-1968", which the alias list does not know
  if (cs && !std::strcmp(cs, "ANSI_X3.4-1968")) cs = "US-ASCII";
  const Encoding *e = cs ? enc_find(cs) : nullptr;
  return e ? e : &kEncodings[21];
}

zt_encoding_def *zt_kanaconv_enc_get_impl(const char *name) {
  int idx = zt_enc_find_index(name);
  if (idx < 0) {
    const Encoding *e = enc_find(name);
    if (e) idx = zt_enc_find_index(native_name(e));
  }
  if (idx < 0) idx = zt_define_dummy_encoding(name);
  return zt_enc_from_index(idx);
}

}  // namespace kanaconv

using namespace kanaconv;

extern "C" ZT_API zt_encoding_def *zt_kanaconv_enc_get(const char *name) {
  return zt_kanaconv_enc_get_impl(name);
}

extern "C" ZT_API int kanaconv_split_options(const char *text) { return split_options(text); }

extern "C" ZT_API void Init_kanaconv(void) {
  zt_value mod = zt_define_module("Kanaconv");
  zolt::define_module_functions(mod, {
                                         {"kanaconv", zolt::method_fn(kanaconv_convert), 2},
                                         {"guess", zolt::method_fn(kanaconv_guess), 1},
                                     });
  zt_define_const(mod, "AUTO", ZT_VALUE_NIL);
  zt_define_const(mod, "NOCONV", ZT_VALUE_NIL);
  zt_define_const(mod, "UNKNOWN", ZT_VALUE_NIL);
  zt_define_const(mod, "BINARY", zt_enc_from_encoding(zt_kanaconv_enc_get("BINARY")));
  zt_define_const(mod, "ASCII", zt_enc_from_encoding(zt_kanaconv_enc_get("US-ASCII")));
  zt_define_const(mod, "JIS", zt_enc_from_encoding(zt_kanaconv_enc_get("ISO-2022-JP")));
  zt_define_const(mod, "EUC", zt_enc_from_encoding(zt_kanaconv_enc_get("EUC-JP")));
  zt_define_const(mod, "SJIS", zt_enc_from_encoding(zt_kanaconv_enc_get("Shift_JIS")));
  zt_define_const(mod, "UTF8", zt_enc_from_encoding(zt_utf8_encoding()));
  zt_define_const(mod, "UTF16", zt_enc_from_encoding(zt_kanaconv_enc_get("UTF-16BE")));
  zt_define_const(mod, "UTF32", zt_enc_from_encoding(zt_kanaconv_enc_get("UTF-32BE")));
  zt_define_const(mod, "VERSION", zt_str_new_cstr("2.1.3 (2012-11-22)"));
  zt_define_const(mod, "KANACONV_VERSION", zt_str_new_cstr("2.1.3"));
  zt_define_const(mod, "KANACONV_RELEASE_DATE", zt_str_new_cstr("2012-11-22"));
}
