/* The core's encoding framework: shared primitives that encoding records point to or
 * call, the tables they read, and the property-list helpers. Exported by libzolt. */
#ifndef ZOLT_ONIGENC_H
#define ZOLT_ONIGENC_H

#include <stdint.h>
#include "zolt/encoding.h"

#ifdef __cplusplus
extern "C" {
#endif

/* character classes */
enum {
  /* The order is data: each value is also a bit position in OnigEncAsciiCtypeTable, so moving or
     inserting a name changes what existing table entries mean. ZT_CTYPE_DIGIT is 4, so byte c is a
     digit when OnigEncAsciiCtypeTable[c] & (1 << 4) is nonzero. */
  ZT_CTYPE_NEWLINE = 0, ZT_CTYPE_ALPHA, ZT_CTYPE_BLANK, ZT_CTYPE_CNTRL, ZT_CTYPE_DIGIT,
  ZT_CTYPE_GRAPH, ZT_CTYPE_LOWER, ZT_CTYPE_PRINT, ZT_CTYPE_PUNCT, ZT_CTYPE_SPACE,
  ZT_CTYPE_UPPER, ZT_CTYPE_XDIGIT, ZT_CTYPE_WORD, ZT_CTYPE_ALNUM, ZT_CTYPE_ASCII,
  /* An alias of the last standard class, 14. A larger class number must not be tested as a bit of
     the 16-bit ASCII table; it needs a range table or the encoding's own lookup. */
  ZT_CTYPE_MAX_STD = ZT_CTYPE_ASCII
};

/* error numbers of the operations */
enum {
  /* Every value is negative, so a caller can tell an error from a length or a class number by its
     sign. */
  ZT_ENCERR_INVALID_CODE = -400,
  ZT_ENCERR_TOO_BIG_CODE = -401,
  ZT_ENCERR_TYPE_BUG = -6,
  /* The number -2 is also ONIG_NO_SUPPORT_CONFIG in onig.h, so it has a meaning only together with
     the call that returned it. */
  ZT_ENCERR_NO_RANGE = -2,
  ZT_ENCERR_INVALID_PROPERTY_NAME = -223,
  ZT_ENCERR_MEMORY = -5
};

/* one pair of a case-fold map */
typedef struct zt_case_fold_pair {
  /* One code maps to exactly one code, as in {0x41, 0x61}; a fold that expands to several
     characters cannot be expressed in such a map. */
  zt_codepoint from;
  zt_codepoint to;
} zt_case_fold_pair;

/* name table of the property lists (name -> class number) */
typedef struct zt_onig_st_table zt_onig_st_table;

/* tables: bit k of OnigEncAsciiCtypeTable[c] is class k */
ZT_API extern const uint16_t OnigEncAsciiCtypeTable[256];
/* The index must be an unsigned byte: a plain char holding 0xE9 can be negative and would read
   before the table. */
ZT_API extern const zt_uchar OnigEncAsciiToLowerCaseTable[256];
ZT_API extern const zt_uchar OnigEncISO_8859_1_ToLowerCaseTable[256];

/* slot primitives */
ZT_API int onigenc_is_mbc_newline_0x0a(const zt_uchar *p, const zt_uchar *end,
                                       const zt_encoding_def *enc);
ZT_API int onigenc_octetwise_mbc_enc_len(const zt_uchar *p, const zt_uchar *end,
                                         const zt_encoding_def *enc);
ZT_API zt_codepoint onigenc_octetwise_mbc_to_code(const zt_uchar *p, const zt_uchar *end,
                                                  const zt_encoding_def *enc);
ZT_API int onigenc_octetwise_code_to_mbclen(zt_codepoint code, const zt_encoding_def *enc);
ZT_API int onigenc_octetwise_code_to_mbc(zt_codepoint code, zt_uchar *buf,
                                         const zt_encoding_def *enc);
ZT_API zt_uchar *onigenc_octetwise_left_adjust_char_head(const zt_uchar *start, const zt_uchar *s,
                                                         const zt_uchar *end,
                                                         const zt_encoding_def *enc);
/* The cursor is passed by address so that the call can step it past the character it folded. No
   size is given for lower, so the caller must supply enough room for the folded bytes. */
ZT_API int onigenc_ascii_mbc_case_fold(uint32_t flag, const zt_uchar **pp, const zt_uchar *end,
                                       zt_uchar *lower, const zt_encoding_def *enc);
ZT_API int onigenc_ascii_apply_all_case_fold(uint32_t flag, zt_apply_all_case_fold_func f,
                                             void *arg, const zt_encoding_def *enc);
ZT_API int onigenc_ascii_get_case_fold_codes_by_str(uint32_t flag, const zt_uchar *p,
                                                    const zt_uchar *end,
                                                    zt_case_fold_item items[],
                                                    const zt_encoding_def *enc);
ZT_API int onigenc_minimum_property_name_to_ctype(const zt_encoding_def *enc, const zt_uchar *p,
                                                  const zt_uchar *end);
/* The callee hands back a table by storing its address through ranges, so callers pass the address
   of a pointer. The table is const and shared; do not change or free it. */
ZT_API int onigenc_not_support_get_ctype_code_range(unsigned int ctype, zt_codepoint *sb_out,
                                                    const zt_codepoint *ranges[],
                                                    const zt_encoding_def *enc);
ZT_API int onigenc_always_true_is_allowed_reverse_match(const zt_uchar *s, const zt_uchar *end,
                                                        const zt_encoding_def *enc);
ZT_API int onigenc_always_false_is_allowed_reverse_match(const zt_uchar *s, const zt_uchar *end,
                                                         const zt_encoding_def *enc);
ZT_API int onigenc_mb2_code_to_mbclen(zt_codepoint code, const zt_encoding_def *enc);
ZT_API int onigenc_mb4_code_to_mbclen(zt_codepoint code, const zt_encoding_def *enc);

/* multibyte helpers the plug-ins call (record first) */
/* Head of the character that holds s (s itself when s <= start). */
/* Start of the first character that begins at or after s. */
ZT_API zt_uchar *onigenc_get_right_adjust_char_head(const zt_encoding_def *enc, const zt_uchar *start,
                                                    const zt_uchar *s, const zt_uchar *end);
/* The backward counterpart of the call above. With a two-byte character at offsets 2 and 3 and s
   at 3, this one gives 2 and the right adjustment gives 4. start must itself be a character
   boundary, since nothing before it is examined. */
ZT_API zt_uchar *onigenc_get_left_adjust_char_head(const zt_encoding_def *enc, const zt_uchar *start,
                                                   const zt_uchar *s, const zt_uchar *end);
/* The record comes last here, unlike in the neighbouring helpers. */
ZT_API int onigenc_mbclen_approximate(const zt_uchar *p, const zt_uchar *end,
                                      const zt_encoding_def *enc);
/* The code is the character's bytes packed with the first one highest, not a Unicode scalar value:
   0x82 0xA0 gives (0x82 << 8) | 0xA0 = 0x82A0. */
ZT_API zt_codepoint onigenc_mbn_mbc_to_code(const zt_encoding_def *enc, const zt_uchar *p,
                                            const zt_uchar *end);
ZT_API int onigenc_mbn_mbc_case_fold(const zt_encoding_def *enc, uint32_t flag,
                                     const zt_uchar **pp, const zt_uchar *end, zt_uchar *lower);
/* buf carries no capacity: allow two bytes here and four for the mb4 form. */
ZT_API int onigenc_mb2_code_to_mbc(const zt_encoding_def *enc, zt_codepoint code, zt_uchar *buf);
ZT_API int onigenc_mb4_code_to_mbc(const zt_encoding_def *enc, zt_codepoint code, zt_uchar *buf);
/* ctype is a class number, not a mask: pass ZT_CTYPE_DIGIT (4), not 1 << 4. */
ZT_API int onigenc_mb2_is_code_ctype(const zt_encoding_def *enc, zt_codepoint code,
                                     unsigned int ctype);
ZT_API int onigenc_mb4_is_code_ctype(const zt_encoding_def *enc, zt_codepoint code,
                                     unsigned int ctype);

/* case-fold maps */
ZT_API int onigenc_apply_all_case_fold_with_map(int map_size, const zt_case_fold_pair map[],
                                                int ess_tsett_flag, uint32_t flag,
                                                zt_apply_all_case_fold_func f, void *arg);
/* map_size counts pairs, not bytes; passing sizeof(map) would run the search past the end of the
   array. */
ZT_API int onigenc_get_case_fold_codes_by_str_with_map(int map_size,
                                                       const zt_case_fold_pair map[],
                                                       int ess_tsett_flag, uint32_t flag,
                                                       const zt_uchar *p, const zt_uchar *end,
                                                       zt_case_fold_item items[]);

/* property lists: a range table is a count n followed by n (first, last) pairs */
ZT_API int onigenc_property_list_init(int (*init)(void));
/* The table, the list and both counters are passed by address because adding a property may create
   or enlarge them, so reread *plist after each call. name has no end pointer and must be
   NUL-terminated. */
ZT_API int onigenc_property_list_add_property(const zt_uchar *name, const zt_codepoint *prop,
                                              zt_onig_st_table **table,
                                              const zt_codepoint ***plist, int *pnum,
                                              int *psize);
/* The key is bounded by end and needs no terminator. The result is written as an intptr_t, so
   pointing value at an int would overwrite the memory beside it. */
ZT_API int onig_st_lookup_strend(zt_onig_st_table *table, const zt_uchar *str,
                                 const zt_uchar *end, intptr_t *value);
/* Both ends of a pair belong to the range. In {2, 0x30, 0x39, 0x41, 0x46} the leading 2 counts
   pairs, not elements; 0x39 is inside and 0x3A is not. */
ZT_API int onig_is_in_code_range(const zt_codepoint *ranges, zt_codepoint code);

/* Unicode: codes are scalar values; bytes go through the record's own operations */
ZT_API int onigenc_unicode_mbc_case_fold(const zt_encoding_def *enc, uint32_t flag,
                                         const zt_uchar **pp, const zt_uchar *end,
                                         zt_uchar *fold);
/* Full Unicode folding is not one to one: U+00DF folds to two letters, so callers must not assume
   that equivalent strings have equal lengths. */
ZT_API int onigenc_unicode_get_case_fold_codes_by_str(const zt_encoding_def *enc, uint32_t flag,
                                                      const zt_uchar *p, const zt_uchar *end,
                                                      zt_case_fold_item items[]);
ZT_API int onigenc_unicode_apply_all_case_fold(uint32_t flag, zt_apply_all_case_fold_func f,
                                               void *arg, const zt_encoding_def *enc);
ZT_API int onigenc_unicode_property_name_to_ctype(const zt_encoding_def *enc, const zt_uchar *p,
                                                  const zt_uchar *end);
/* Takes a decoded scalar value, so the answer does not depend on how the encoding lays out its
   bytes. */
ZT_API int onigenc_unicode_is_code_ctype(zt_codepoint code, unsigned int ctype,
                                         const zt_encoding_def *enc);
/* Characters in UTF-16 and UTF-32 take at least two and four bytes, so single-byte shortcuts do
   not apply and classes have to be tested on whole codes. */
ZT_API int onigenc_utf16_32_get_ctype_code_range(unsigned int ctype, zt_codepoint *sb_out,
                                                 const zt_codepoint *ranges[],
                                                 const zt_encoding_def *enc);
/* simple case fold of one scalar value (itself when it has none) */
ZT_API zt_codepoint onigenc_unicode_simple_fold(zt_codepoint code);

#ifdef __cplusplus
}
#endif

#endif
