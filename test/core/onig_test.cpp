// The onig_ calls as a scanner plug-in makes them: search and match on a suffix of a string,
// regions relative to the subject, backward search, and the region helpers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zolt/encoding.h"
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

// Keeps the pair alive and prepares the pattern for the string, as a scanner does.
Prepared prepared(Prepared r) {
  zt_gc_register_mark_object(r.str);
  zt_gc_register_mark_object(r.re);
  EXPECT_EQ(zt_reg_prepare_re(r.re, r.str), r.re);
  r.pat = zt_reg_onig_pattern(r.re);
  r.p = zt_string_ptr(r.str);
  r.n = zt_string_length(r.str);
  return r;
}

Prepared prepare(const char *pattern, const char *text) {
  Prepared r;
  r.str = zt_utf8_str_new_cstr(text);
  r.re = zt_reg_new(pattern, (long)strlen(pattern), 0);
  return prepared(r);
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

// A string of an encoding and a pattern of that encoding, prepared as a scanner does.
Prepared prepare_in(const char *enc, const std::string &pattern, const std::string &text) {
  zt_encoding_def *e = zt_enc_find(enc);
  EXPECT_NE(e, nullptr) << enc;
  Prepared r;
  r.str = zt_enc_str_new(text.data(), (long)text.size(), e);
  r.re = zt_reg_new_str(zt_enc_str_new(pattern.data(), (long)pattern.size(), e), 0);
  return prepared(r);
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(Onig, CharactersOfTheSubjectsEncoding) {
  // "\xa4\xa2" is one EUC-JP character: "." takes both bytes
  Prepared t = prepare_in("EUC-JP", "(.)(.)", "\xa4\xa2\xa4\xa4x");
  OnigRegion reg;
  onig_region_init(&reg);
  EXPECT_EQ(onig_match(t.pat, u(t.p), u(t.p + t.n), u(t.p), &reg, 0), 4);
  EXPECT_EQ(reg.end[1], 2);
  // from a cursor: offsets from the cursor
  EXPECT_EQ(onig_search(t.pat, u(t.p + 2), u(t.p + t.n), u(t.p + 2), u(t.p + t.n), &reg, 0), 0);
  EXPECT_EQ(reg.end[0], 3);
  onig_region_free(&reg, 0);
}

TEST(Onig, OnlyBrokenUtf8FallsBackToBytes) {
  // an end inside a character: the bytes are matched
  Prepared t = prepare("a.", "a\xc3\xa9");
  EXPECT_EQ(onig_match(t.pat, u(t.p), u(t.p + 2), u(t.p), nullptr, 0), 2);
  // running out of match limit is an error, not a byte match ending inside a character
  Prepared l = prepare("(?:\\w+)*!|.", repeat("\xc3\xa9", 40).c_str());
  const OnigUChar *s = u(l.p), *e = u(l.p + l.n);
  EXPECT_EQ(onig_match(l.pat, s, e, s, nullptr, 0), ONIGERR_MATCH_STACK_LIMIT_OVER);
  EXPECT_EQ(onig_search(l.pat, s, e, s, e, nullptr, 0), ONIGERR_MATCH_STACK_LIMIT_OVER);
}

// Matches far from the cursor, across and at the end of the window the library grows.
TEST(Onig, LongSubjects) {
  std::string kana = "\xa4\xa2";  // EUC-JP
  std::string text = repeat(kana + "a ", 400) + "\xa4\xa4" "end";
  OnigRegion reg;
  onig_region_init(&reg);
  struct Case {
    const char *pattern;
    long at, len;  // search result and match length
  } cases[] = {
      {"\xa4\xa4" "e", 1600, 3},
      {"end$", 1602, 3},
      {"\\z", (long)text.size(), 0},
      {"(?:\xa4\xa2" "a )+", 0, 1600},
      {"a (?=\xa4\xa4)", 1598, 2},
      {"\xa4\xa2(?!a)", -1, 0},
  };
  for (const Case &c : cases) {
    Prepared t = prepare_in("EUC-JP", c.pattern, text);
    long at = onig_search(t.pat, u(t.p), u(t.p + t.n), u(t.p), u(t.p + t.n), &reg, 0);
    EXPECT_EQ(at, c.at) << c.pattern;
    if (at >= 0) {
      EXPECT_EQ(reg.end[0] - reg.beg[0], c.len) << c.pattern;
    }
    long len = onig_match(t.pat, u(t.p), u(t.p + t.n), u(t.p), &reg, 0);
    EXPECT_EQ(len, c.at == 0 ? c.len : ONIG_MISMATCH) << c.pattern;
  }
  onig_region_free(&reg, 0);
}

// Random patterns over random strings (with invalid bytes too) of each encoding: no crash,
// and every group starts and ends on a character boundary.
TEST(Onig, RandomPatternsKeepCharacterBoundaries) {
  const char *encs[] = {"EUC-JP", "Shift_JIS", "Windows-31J", "GBK", "Big5", "EUC-KR", "GB18030",
                        "ISO-8859-5", "Emacs-Mule"};
  const char *pieces[] = {".", "\\w", "\\W", "\\s", "\\b", "^", "$", "(", ")", "|", "*", "+?", "[^a]",
                          "[a-z]", "(?i)", "(?<=a)", "(?=.)", "a", "x", "\\d", "\\p{Word}"};
  std::mt19937 rng(12345);
  for (const char *name : encs) {
    zt_encoding_def *e = zt_enc_find(name);
    ASSERT_NE(e, nullptr) << name;
    for (int round = 0; round < 60; round++) {
      std::string text;
      int n = (int)(rng() % 40);
      for (int i = 0; i < n; i++) {
        unsigned r = rng() % 4;
        text += r == 0 ? (char)('a' + rng() % 3) : r == 1 ? ' ' : (char)(0x80 + rng() % 0x80);
      }
      std::string pattern;
      int parts = 1 + (int)(rng() % 6);
      for (int i = 0; i < parts; i++) pattern += pieces[rng() % (sizeof pieces / sizeof *pieces)];
      zt_value re = 0;
      int state = 0;
      struct Args {
        const std::string *src;
        zt_encoding_def *e;
      } args{&pattern, e};
      re = zt_protect([](zt_value a) -> zt_value {
        auto *p = (Args *)(uintptr_t)a;
        return zt_reg_new_str(zt_enc_str_new(p->src->data(), (long)p->src->size(), p->e), 0);
      }, (zt_value)(uintptr_t)&args, &state);
      if (state) continue;  // not a valid pattern
      zt_gc_register_mark_object(re);
      zt_value str = zt_enc_str_new(text.data(), (long)text.size(), e);
      zt_gc_register_mark_object(str);
      // prepared for the encoding (on an empty string: the text may hold invalid bytes)
      zt_reg_prepare_re(re, zt_enc_str_new("", 0, e));
      OnigRegex pat = zt_reg_onig_pattern(re);
      const char *p = zt_string_ptr(str);
      long len = zt_string_length(str);
      // character heads as the encoding sees them (an invalid byte is one)
      std::vector<bool> head((size_t)len + 1, false);
      for (long i = 0; i < len;) {
        head[(size_t)i] = true;
        int l = zt_enc_precise_mbclen(p + i, p + len, e);
        i += l > 0 && l <= len - i ? l : 1;
      }
      head[(size_t)len] = true;
      std::string hex;
      for (unsigned char c : text) {
        char b[4];
        snprintf(b, sizeof b, "%02x", c);
        hex += b;
      }
      OnigRegion reg;
      onig_region_init(&reg);
      for (long from = 0; from <= len; from++) {
        if (!head[(size_t)from]) continue;
        long at = onig_search(pat, u(p), u(p + len), u(p + from), u(p + len), &reg, 0);
        if (at < 0) continue;
        for (int g = 0; g < reg.num_regs; g++) {
          if (reg.beg[g] < 0) continue;
          EXPECT_TRUE(head[(size_t)reg.beg[g]] && head[(size_t)reg.end[g]])
              << name << " /" << pattern << "/ group " << g << " [" << reg.beg[g] << "," << reg.end[g] << ") from " << from << " in " << hex;
        }
      }
      onig_region_free(&reg, 0);
    }
  }
}

}  // namespace
