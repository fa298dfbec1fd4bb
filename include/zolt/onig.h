/* The regular-expression library calls of the core (search, match, regions), as plug-ins such
 * as a string scanner use them. Patterns are the compiled forms that Regexp objects hold. */
#ifndef ZOLT_ONIG_H
#define ZOLT_ONIG_H
#include <stddef.h>
#include <stdint.h>
#include "zolt/zolt.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char OnigUChar;
typedef unsigned int OnigOptionType;
typedef long OnigPosition;
typedef struct zt_onig_pattern OnigRegexType;
typedef OnigRegexType *OnigRegex;

/* A match region: group n spans [beg[n], end[n]) in bytes from the subject's start;
 * -1 for a group that took no part. */
typedef struct zt_onig_region {
  int allocated;
  int num_regs;
  long *beg;
  long *end;
} OnigRegion;

/* A MatchData (T_MATCH) holds the subject string in payload word 1, this record in word 2 (null
 * until initialised) and the Regexp in word 3. */
typedef struct zt_match_record {
  OnigRegion regs;                   /* the groups' byte spans */
  int32_t char_offset_num_allocated; /* 16-byte entries at char_offset; 0 when none */
  void *char_offset;
  void *reserved;
} zt_match_record;
#define ZT_MATCH_RECORD_SIZE 48

#define ONIG_OPTION_NONE 0U
#define ONIG_REGION_NOTPOS (-1)
#define ONIG_NREGION 10
#define ONIG_MISMATCH (-1)
#define ONIG_NO_SUPPORT_CONFIG (-2)
#define ONIGERR_MEMORY (-5)
#define ONIGERR_MATCH_STACK_LIMIT_OVER (-15)
#define ONIGERR_INVALID_ARGUMENT (-30)

/* The pattern of a Regexp. zt_reg_prepare_re(re, str) readies it for str's encoding (raising
 * ArgumentError for a string with invalid bytes, Encoding::CompatibilityError for a pattern
 * fixed to another encoding) and returns re; the onig_ calls then match by the characters of
 * that encoding, with offsets in bytes of the subject. The pattern serves strings of every
 * encoding, so what it returns is always the Regexp's own pattern. */
static inline OnigRegex zt_reg_onig_pattern(zt_value re) {
  return (OnigRegex)((zt_regexp_object *)(uintptr_t)re)->ptr;
}

/* Searches the subject [str, end) for the first match starting in [start, range]
 * (range < start searches backwards). Returns the match position from str, ONIG_MISMATCH, or
 * a negative error (ONIGERR_MATCH_STACK_LIMIT_OVER when the engine gave up, ONIGERR_MEMORY). */
ZT_API OnigPosition onig_search(OnigRegex reg, const OnigUChar *str, const OnigUChar *end,
                                const OnigUChar *start, const OnigUChar *range,
                                OnigRegion *region, OnigOptionType option);
/* Matches at `at` only; returns the match length or ONIG_MISMATCH (or an error as above). */
ZT_API OnigPosition onig_match(OnigRegex reg, const OnigUChar *str, const OnigUChar *end,
                               const OnigUChar *at, OnigRegion *region, OnigOptionType option);
ZT_API OnigRegion *onig_region_new(void);
ZT_API void onig_region_init(OnigRegion *region);
ZT_API void onig_region_free(OnigRegion *region, int free_self); /* free_self 0: arrays only */
ZT_API void onig_region_clear(OnigRegion *region);               /* all groups to -1 */
ZT_API int onig_region_resize(OnigRegion *region, int n);
ZT_API int onig_region_set(OnigRegion *region, int at, int beg, int end);
ZT_API void onig_region_copy(OnigRegion *to, const OnigRegion *from);
/* Frees a pattern no Regexp holds; a Regexp's own pattern is left to the collector. */
ZT_API void onig_free(OnigRegex reg);
ZT_API size_t onig_memsize(const OnigRegexType *reg);
ZT_API size_t onig_region_memsize(const OnigRegion *region);
ZT_API int onig_number_of_captures(const OnigRegexType *reg);

#ifdef __cplusplus
}
#endif
#endif
