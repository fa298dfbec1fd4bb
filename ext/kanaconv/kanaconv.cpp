// The module Kanaconv: the conversion and guess calls around the converter engine, the
// converter's encoding table and the lookup of encoding names.
#include <cstring>

#include "kanaconv_internal.h"
#include "zolt/cxx.h"

namespace kanaconv {

namespace {

// ---- the result string ----
zt_value result = ZT_VALUE_NIL;
// Refreshed by grow_result, because resizing the result string may move its bytes and leave an
// earlier pointer dangling.
char *output = nullptr;
// o_len is the capacity currently granted to the engine, and incsize is the step added at the next
// growth.
int64_t output_ctr = 0, o_len = 0, incsize = 32;

// The engine calls this when the buffer is full. The step doubles each time: a 10-byte input
// starts with room for 40 bytes, then grows to 72 and to 136. Both out parameters must be
// refreshed, since the engine goes on writing through them.
void grow_result(unsigned char **buf, int64_t *cap) {
  o_len += incsize;
  zt_str_resize(result, (long)o_len);
  incsize *= 2;
  output = zt_string_ptr(result);
  *buf = reinterpret_cast<unsigned char *>(output);
  *cap = o_len;
}

// Counts entries into convert and guess and is not counted down again. A call that finds the count
// changed since its own entry knows that another call has used the shared engine globals
// meanwhile.
int nesting = 0;

void apply_options(zt_value opt) {
  reinit();
  split_options(zt_string_ptr(opt));
}

// Options are applied before the text is touched, so a missing output encoding raises early. The
// engine then writes straight into the string that is returned, which is cut to its final length
// at the end.
zt_value kanaconv_convert(zt_value, zt_value opt, zt_value src) {
  int serial = ++nesting;
  reinit();
  zt_string_value(&opt);
  // the bytes up to an embedded NUL are the option text
  zolt::str_view(opt);
  apply_options(opt);
  if (!output_encoding()) zt_raise(zt_eArgError, "no output encoding given");
  // Swaps an output encoding that carries a byte order mark for its plain counterpart, so the
  // result starts with text and not with a mark.
  auto plain_form = [] {
    const Encoding *e = output_encoding();
    static const char *const forms[][2] = {{"UTF-8-BOM", "UTF-8"}, {"UTF-16BE-BOM", "UTF-16BE"},
                                           {"UTF-16LE-BOM", "UTF-16LE"},
                                           {"UTF-32BE-BOM", "UTF-32BE"},
                                           {"UTF-32LE-BOM", "UTF-32LE"}};
    // The comparison uses the encoding fetched before the loop, so replacing the output encoding
    // inside it cannot cause a second match.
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
  // An earlier conversion may have left the step doubled several times.
  incsize = 32;
  // Computed in 64 bits: a length of 1,000,000,000 gives 3,000,000,010, which would not fit an
  // int32_t.
  int64_t cap = 3 * (int64_t)len + 10;
  zt_value str = zt_str_new(nullptr, (long)cap);
  // grow_result resizes whatever string is in this global, so it must be set before convert runs.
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
  // MIME output is labelled US-ASCII whatever output encoding was chosen.
  zt_encoding_def *enc = mimeout_on() ? zt_usascii_encoding()
                                      : zt_kanaconv_enc_get_impl(output_encoding()->name);
  zt_enc_associate(str, enc);
  zolt::str_view(src);
  return str;
}

void discard(int) {}

// Runs an ordinary conversion whose output bytes are dropped, then asks the engine which encoding
// it settled on.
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
  // The guess flag is an engine global, so it is switched off again once the conversion is done.
  set_guess(0);
  zt_value enc = zt_enc_from_encoding(zt_kanaconv_enc_get_impl(guessed_code()));
  zolt::str_view(src);
  return enc;
}

}  // namespace

// Tries the interpreter's own encodings first, then the native name of the converter's matching
// entry, and finally registers a dummy encoding under the requested name.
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
