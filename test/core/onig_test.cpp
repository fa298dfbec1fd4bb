// The onig_ calls as a scanner plug-in makes them: search and match on a suffix of a string,
// regions relative to the subject, backward search, and the region helpers.
#include <gtest/gtest.h>

#include <string>

#include "zolt/onig.h"
#include "zolt/zolt.h"

namespace {

const OnigUChar *u(const char *p) { return (const OnigUChar *)p; }

struct Prepared {
  zt_value str, re;
  OnigRegex pat;
  const char *p;
  long n;
};

Prepared prepare(const char *pattern, const char *text) {
  Prepared r;
  r.str = zt_utf8_str_new_cstr(text);
  r.re = zt_reg_new(pattern, (long)strlen(pattern), 0);
  zt_gc_register_mark_object(r.str);
  zt_gc_register_mark_object(r.re);
  EXPECT_EQ(zt_reg_prepare_re(r.re, r.str), r.re);
  r.pat = zt_reg_onig_pattern(r.re);
  r.p = zt_string_ptr(r.str);
  r.n = zt_string_length(r.str);
  return r;
}

TEST(Onig, SearchFillsRegionRelativeToSubject) {
  Prepared t = prepare("(\\d+)-(x)?(\\d+)", "ab 12-34 cd");
  OnigRegion *reg = onig_region_new();
  long at = onig_search(t.pat, u(t.p), u(t.p + t.n), u(t.p), u(t.p + t.n), reg, ONIG_OPTION_NONE);
  EXPECT_EQ(at, 3);
  ASSERT_EQ(reg->num_regs, 4);
  EXPECT_EQ(reg->beg[0], 3);
  EXPECT_EQ(reg->end[0], 8);
  EXPECT_EQ(reg->beg[1], 3);
  EXPECT_EQ(reg->end[1], 5);
  EXPECT_EQ(reg->beg[2], ONIG_REGION_NOTPOS);
  EXPECT_EQ(reg->beg[3], 6);
  EXPECT_GE(onig_region_memsize(reg), sizeof(OnigRegion));
  onig_region_free(reg, 1);
}

TEST(Onig, SubjectStartsAtTheCursor) {
  // \A and look-behind see the cursor as the start of the text
  Prepared t = prepare("\\A(?<!a)b", "ab");
  OnigRegion reg;
  onig_region_init(&reg);
  EXPECT_EQ(onig_search(t.pat, u(t.p), u(t.p + 2), u(t.p), u(t.p + 2), &reg, 0), ONIG_MISMATCH);
  EXPECT_EQ(onig_match(t.pat, u(t.p + 1), u(t.p + 2), u(t.p + 1), &reg, 0), 1);
  EXPECT_EQ(reg.beg[0], 0);
  EXPECT_EQ(reg.end[0], 1);
  onig_region_free(&reg, 0);
  EXPECT_EQ(reg.allocated, 0);
  EXPECT_EQ(reg.beg, nullptr);
}

TEST(Onig, MatchIsAnchoredAndGivesTheLength) {
  Prepared t = prepare("[a-z]+", "12abc");
  EXPECT_EQ(onig_match(t.pat, u(t.p), u(t.p + t.n), u(t.p), nullptr, 0), ONIG_MISMATCH);
  EXPECT_EQ(onig_match(t.pat, u(t.p), u(t.p + t.n), u(t.p + 2), nullptr, 0), 3);
}

TEST(Onig, RangeLimitsTheStartAndBackwardSearch) {
  Prepared t = prepare("o", "foo boo");
  OnigRegion reg;
  onig_region_init(&reg);
  const OnigUChar *s = u(t.p), *e = u(t.p + t.n);
  EXPECT_EQ(onig_search(t.pat, s, e, s, s, &reg, 0), ONIG_MISMATCH);  // starts in [start, range]
  EXPECT_EQ(onig_search(t.pat, s, e, s, s + 1, &reg, 0), 1);
  EXPECT_EQ(onig_search(t.pat, s, e, s + 3, s + 4, &reg, 0), ONIG_MISMATCH);
  EXPECT_EQ(onig_search(t.pat, s, e, e, s, &reg, 0), 6);      // backward from the end
  EXPECT_EQ(onig_search(t.pat, s, e, s + 4, s, &reg, 0), 2);  // backward from 4
  onig_region_free(&reg, 0);
}

TEST(Onig, NonAsciiTextAndByteCursor) {
  Prepared t = prepare(".", "éa");
  OnigRegion reg;
  onig_region_init(&reg);
  EXPECT_EQ(onig_match(t.pat, u(t.p), u(t.p + t.n), u(t.p), &reg, 0), 2);  // one character
  // a cursor inside the character matches byte by byte instead of failing
  EXPECT_EQ(onig_match(t.pat, u(t.p + 1), u(t.p + t.n), u(t.p + 1), &reg, 0), 1);
  onig_region_free(&reg, 0);
}

TEST(Onig, RegionHelpers) {
  OnigRegion a, b;
  onig_region_init(&a);
  onig_region_init(&b);
  EXPECT_EQ(onig_region_set(&a, -1, 0, 0), ONIGERR_INVALID_ARGUMENT);
  EXPECT_EQ(onig_region_set(&a, 0, 2, 5), 0);
  EXPECT_EQ(a.num_regs, 1);
  EXPECT_GE(a.allocated, 1);
  onig_region_set(&a, 3, 7, 9);  // within the allocation: the count stays
  EXPECT_EQ(a.num_regs, 1);
  EXPECT_EQ(onig_region_resize(&a, 4), 0);
  EXPECT_EQ(a.beg[3], 7);
  onig_region_copy(&b, &a);
  EXPECT_EQ(b.num_regs, 4);
  EXPECT_EQ(b.beg[3], 7);
  EXPECT_EQ(b.end[0], 5);
  onig_region_clear(&b);
  EXPECT_EQ(b.beg[0], ONIG_REGION_NOTPOS);
  EXPECT_EQ(b.end[3], ONIG_REGION_NOTPOS);
  EXPECT_EQ(b.num_regs, 4);
  onig_region_free(&a, 0);
  onig_region_free(&b, 0);
}

TEST(Onig, PatternInfo) {
  Prepared t = prepare("(a)(?:b)(c)", "abc");
  EXPECT_EQ(onig_number_of_captures(t.pat), 2);
  EXPECT_GT(onig_memsize(t.pat), sizeof(void *));
  onig_free(t.pat);  // a Regexp's own pattern stays usable
  EXPECT_EQ(onig_match(t.pat, u(t.p), u(t.p + t.n), u(t.p), nullptr, 0), 3);
}

TEST(Onig, BrokenStringIsRefusedByPrepare) {
  zt_value str = zt_utf8_str_new("\xff", 1);
  zt_value re = zt_reg_new("x", 1, 0);
  int state = 0;
  struct Args {
    zt_value re, str;
  } args{re, str};
  zt_protect([](zt_value a) -> zt_value {
    auto *p = (Args *)(uintptr_t)a;
    return zt_reg_prepare_re(p->re, p->str);
  }, (zt_value)(uintptr_t)&args, &state);
  EXPECT_NE(state, 0);
}

}  // namespace
