// Records of the multibyte encodings whose decoding, encoding, case folding and class tests
// are the core's generic primitives; the plug-in supplies the byte rules.
#pragma once

#include "multibyte.h"

namespace {
namespace mb {

// The record's function pointers take the encoding last, while the core's primitives take it
// first; these static members reorder the arguments. Four picks the four-byte or the two-byte
// primitive at compile time where the two differ; decoding and case folding use the same mbn
// functions for both.
template <bool Four>
struct Generic {
  static zt_codepoint mbc_to_code(const zt_uchar *p, const zt_uchar *e,
                                  const zt_encoding_def *enc) {
    return onigenc_mbn_mbc_to_code(enc, p, e);
  }
  static int code_to_mbc(zt_codepoint code, zt_uchar *buf, const zt_encoding_def *enc) {
    return Four ? onigenc_mb4_code_to_mbc(enc, code, buf) : onigenc_mb2_code_to_mbc(enc, code, buf);
  }
  static int mbc_case_fold(uint32_t flag, const zt_uchar **pp, const zt_uchar *end,
                           zt_uchar *lower, const zt_encoding_def *enc) {
    return onigenc_mbn_mbc_case_fold(enc, flag, pp, end, lower);
  }
  static int is_code_ctype(zt_codepoint code, unsigned int ctype, const zt_encoding_def *enc) {
    return Four ? onigenc_mb4_is_code_ctype(enc, code, ctype)
                : onigenc_mb2_is_code_ctype(enc, code, ctype);
  }
};

using LenFn = int (*)(const zt_uchar *, const zt_uchar *, const zt_encoding_def *);
using HeadFn = zt_uchar *(*)(const zt_uchar *, const zt_uchar *, const zt_uchar *,
                             const zt_encoding_def *);
using ReverseFn = int (*)(const zt_uchar *, const zt_uchar *, const zt_encoding_def *);

// Four and max_length are given separately and are not compared here, so the caller has to keep
// them in step: Big5 passes false with 2.
template <bool Four>
constexpr zt_encoding_def generic_record(const char *name, int max_length, LenFn len,
                                         HeadFn head, ReverseFn reverse) {
  using G = Generic<Four>;
  // The values are matched to the fields of zt_encoding_def by position, so a field added or moved
  // there needs the same change here.
  return {len,
          name,
          max_length,
          1,
          onigenc_is_mbc_newline_0x0a,
          G::mbc_to_code,
          Four ? onigenc_mb4_code_to_mbclen : onigenc_mb2_code_to_mbclen,
          G::code_to_mbc,
          G::mbc_case_fold,
          onigenc_ascii_apply_all_case_fold,
          onigenc_ascii_get_case_fold_codes_by_str,
          onigenc_minimum_property_name_to_ctype,
          G::is_code_ctype,
          onigenc_not_support_get_ctype_code_range,
          head,
          reverse,
          0,
          0};
}

}  // namespace mb
}  // namespace
