/* The encoding definition record that encoding plug-ins register, and the
 * core's encoding calls. */
#ifndef ZOLT_ENCODING_H
#define ZOLT_ENCODING_H

#include <stdint.h>
#include "zolt/value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char zt_uchar;
typedef uint32_t zt_codepoint;

/* An item has room for at most three code points, so a longer folding cannot be expressed. */
typedef struct zt_case_fold_item {
  int32_t byte_len;
  int32_t code_len;
  zt_codepoint code[3];
} zt_case_fold_item;

/* get_case_fold_codes_by_str receives its item array without a capacity, so both sides have to
   rely on a fixed upper bound. */
#define ZT_CASE_FOLD_MAX_ITEMS 13
/* This is the single bit 0x40000000, so it can be combined with other bits in a 32-bit flag
   argument. */
#define ZT_CASE_FOLD_MULTI_CHAR ((uint32_t)1 << 30)

struct zt_encoding_def;
/* The arg pointer is the caller's own context: apply_all_case_fold takes it next to the callback.
   The to array carries its length separately, in to_len. */
typedef int (*zt_apply_all_case_fold_func)(zt_codepoint from, zt_codepoint *to, int to_len,
                                           void *arg);

/* Function pointers and plain data describing one encoding. Each function receives the record
   itself, so one implementation can serve several encodings and read their limits from it. Text is
   passed as a start and an end pointer, so it needs no terminating zero. */
typedef struct zt_encoding_def {
  int (*mbc_enc_len)(const zt_uchar *p, const zt_uchar *e, const struct zt_encoding_def *enc);
  const char *name;
  int32_t max_length;
  int32_t min_length;
  int (*is_mbc_newline)(const zt_uchar *p, const zt_uchar *e,
                        const struct zt_encoding_def *enc);
  zt_codepoint (*mbc_to_code)(const zt_uchar *p, const zt_uchar *e,
                              const struct zt_encoding_def *enc);
  int (*code_to_mbclen)(zt_codepoint code, const struct zt_encoding_def *enc);
  /* No buffer size is passed, so the caller must provide enough room beforehand; code_to_mbclen
     takes the same code point and can be asked first. */
  int (*code_to_mbc)(zt_codepoint code, zt_uchar *buf, const struct zt_encoding_def *enc);
  /* The position is passed by address, so the function can move the caller's read pointer forward.
     The output buffer comes without a size here too. */
  int (*mbc_case_fold)(uint32_t flag, const zt_uchar **pp, const zt_uchar *end, zt_uchar *to,
                       const struct zt_encoding_def *enc);
  int (*apply_all_case_fold)(uint32_t flag, zt_apply_all_case_fold_func f, void *arg,
                             const struct zt_encoding_def *enc);
  int (*get_case_fold_codes_by_str)(uint32_t flag, const zt_uchar *p, const zt_uchar *end,
                                    zt_case_fold_item items[],
                                    const struct zt_encoding_def *enc);
  int (*property_name_to_ctype)(const struct zt_encoding_def *enc, const zt_uchar *p,
                                const zt_uchar *end);
  int (*is_code_ctype)(zt_codepoint code, unsigned int ctype, const struct zt_encoding_def *enc);
  /* Has two outputs besides its return value: a code point through sb_out, and through ranges a
     pointer to constant data, which the caller must not modify. */
  int (*get_ctype_code_range)(unsigned int ctype, zt_codepoint *sb_out,
                              const zt_codepoint *ranges[], const struct zt_encoding_def *enc);
  zt_uchar *(*left_adjust_char_head)(const zt_uchar *start, const zt_uchar *p,
                                     const zt_uchar *end, const struct zt_encoding_def *enc);
  int (*is_allowed_reverse_match)(const zt_uchar *p, const zt_uchar *end,
                                  const struct zt_encoding_def *enc);
  /* Carries two things: the number in the low 24 bits and the dummy mark in the bit above them.
     Mask it with ZT_ENC_INDEX_MASK before using it as a number. */
  int32_t index;
  uint32_t flags;
} zt_encoding_def;

/* The flag lies just above the mask, so the two never overlap: 0x1000005 is a dummy encoding with
   index 5. */
#define ZT_ENC_DUMMY_FLAG 0x1000000
#define ZT_ENC_INDEX_MASK 0xffffff
#define ZT_ENC_UNICODE_FLAG 1

/* Gives exactly 1 or 0 rather than the raw bit. The record is read without a null check, so enc
   must point to a definition. */
static inline int zt_enc_dummy_p(const zt_encoding_def *enc) {
  return (enc->index & ZT_ENC_DUMMY_FLAG) ? 1 : 0;
}

/* core calls */
ZT_API int zt_enc_register(const char *name, zt_encoding_def *enc);
ZT_API zt_encoding_def *zt_enc_find(const char *name);
ZT_API int zt_enc_find_index(const char *name);
ZT_API zt_encoding_def *zt_enc_from_index(int idx);
ZT_API int zt_enc_get_index(zt_value obj);
ZT_API zt_encoding_def *zt_enc_get(zt_value obj);
ZT_API zt_value zt_enc_associate(zt_value obj, zt_encoding_def *enc);
ZT_API zt_value zt_enc_associate_index(zt_value obj, int idx);
ZT_API void zt_enc_copy(zt_value dst, zt_value src);
ZT_API zt_encoding_def *zt_enc_check(zt_value a, zt_value b);
ZT_API zt_encoding_def *zt_enc_compatible(zt_value a, zt_value b);
ZT_API int zt_enc_mbclen(const char *p, const char *e, zt_encoding_def *enc);
ZT_API int zt_enc_precise_mbclen(const char *p, const char *e, zt_encoding_def *enc);
ZT_API int zt_enc_codelen(int code, zt_encoding_def *enc);
/* Gives two results, the code point as the return value and a length through len. */
ZT_API unsigned int zt_enc_codepoint_len(const char *p, const char *e, int *len,
                                         zt_encoding_def *enc);
ZT_API int zt_enc_str_coderange(zt_value str);
ZT_API zt_value zt_enc_str_new(const char *ptr, long len, zt_encoding_def *enc);
/* A copy of str converted to enc (String#encode's rules; raises as it does). */
ZT_API zt_value zt_str_export_to_enc(zt_value str, zt_encoding_def *enc);
/* str converted from `from` (null: its own) to `to`; str itself when that fails. */
ZT_API zt_value zt_str_conv_enc(zt_value str, zt_encoding_def *from, zt_encoding_def *to);
/* New strings of bytes in the locale, default external (then converted to the default
   internal one when that is set) and filesystem encodings (tainted, as outside text is). */
ZT_API zt_value zt_locale_str_new(const char *ptr, long len);
/* Takes no length, so the text ends at its first zero byte; bytes that may contain zeros need
   zt_locale_str_new. */
ZT_API zt_value zt_locale_str_new_cstr(const char *ptr);
ZT_API zt_value zt_external_str_new(const char *ptr, long len);
ZT_API zt_value zt_filesystem_str_new_cstr(const char *ptr);
/* str converted to the locale / default external encoding (str itself when nothing needs
   converting: same encoding, or either side binary). */
ZT_API zt_value zt_str_export_locale(zt_value str);
ZT_API zt_value zt_str_export(zt_value str);
ZT_API zt_value zt_enc_str_buf_cat(zt_value str, const char *ptr, long len,
                                   zt_encoding_def *enc);
ZT_API zt_encoding_def *zt_to_encoding(zt_value enc);
ZT_API int zt_to_encoding_index(zt_value enc);
ZT_API zt_value zt_enc_from_encoding(zt_encoding_def *enc);
ZT_API zt_encoding_def *zt_utf8_encoding(void);
ZT_API zt_encoding_def *zt_usascii_encoding(void);
ZT_API zt_encoding_def *zt_ascii8bit_encoding(void);
ZT_API int zt_utf8_encindex(void);
ZT_API int zt_usascii_encindex(void);
ZT_API int zt_ascii8bit_encindex(void);
ZT_API zt_encoding_def *zt_locale_encoding(void);
ZT_API zt_encoding_def *zt_default_external_encoding(void);
ZT_API zt_encoding_def *zt_default_internal_encoding(void);
ZT_API int zt_define_dummy_encoding(const char *name);

/* registry calls of the encoding registry plug-in; names compare case-insensitively */
ZT_API int zt_charsetreg_declare(const char *name);
/* The new name comes first and the existing one second, the same order as in
   zt_charsetreg_replicate; swapped arguments would still compile. */
ZT_API int zt_charsetreg_alias(const char *alias, const char *existing);
ZT_API int zt_charsetreg_replicate(const char *name, const char *existing);
ZT_API int zt_charsetreg_dummy(const char *name);
ZT_API void zt_charsetreg_set_unicode(int idx);
ZT_API void zt_enc_set_base(const char *name, const char *base);

/* These are values of one two-bit field, not independent flags: 0x100000 and 0x200000 together
   make 0x300000, which means broken. Mask with 0x300000 and compare the whole value, since testing
   the 7BIT bit alone would also match a broken string. With both bits clear the range is unknown. */
#define ZT_ENC_CODERANGE_7BIT 0x100000
#define ZT_ENC_CODERANGE_VALID 0x200000
#define ZT_ENC_CODERANGE_BROKEN 0x300000
#define ZT_ENC_CODERANGE_UNKNOWN 0

#ifdef __cplusplus
}
#endif

#endif
