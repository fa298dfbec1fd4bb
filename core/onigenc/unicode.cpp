// Unicode case folding and character classes for the Unicode encodings. Codes are scalar
// values; bytes are read and written through the record's own operations.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "zolt/onigenc.h"

namespace {

#include "onigenc/unicode_data.inc"

// The binary search relies on kFullFold being sorted by from. Returns null for a code without an
// entry.
const FullFold *full_fold(zt_codepoint c) {
  auto it = std::lower_bound(std::begin(kFullFold), std::end(kFullFold), c,
                             [](const FullFold &f, zt_codepoint v) { return f.from < v; });
  return it != std::end(kFullFold) && it->from == c ? &*it : nullptr;
}

// Codes without an entry fold to themselves, so the result can be used directly as a class key.
// kSimpleFold must be sorted by from.
zt_codepoint simple_fold(zt_codepoint c) {
  auto it = std::lower_bound(std::begin(kSimpleFold), std::end(kSimpleFold), c,
                             [](const SimpleFold &f, zt_codepoint v) { return f.from < v; });
  return it != std::end(kSimpleFold) && it->from == c ? it->to : c;
}

// Case classes: every fold target with the codes that fold to it (target first).
struct Classes {
  // Holds only targets that some code folds to. A character without case variants has no entry,
  // which callers treat as having no alternatives.
  std::unordered_map<zt_codepoint, std::vector<zt_codepoint>> by_target;
  std::vector<zt_codepoint> targets;  // in ascending order
  Classes() {
    for (const auto &f : kSimpleFold) {
      auto &v = by_target[f.to];
      // An empty vector means this target is new. Adding it at that moment puts it first in its
      // class and records it once in targets, however many codes fold to it.
      if (v.empty()) {
        v.push_back(f.to);
        targets.push_back(f.to);
      }
      v.push_back(f.from);
    }
    // The hash map has no useful order, so the sorted list is what gives
    // onigenc_unicode_apply_all_case_fold a fixed order of calls.
    std::sort(targets.begin(), targets.end());
  }
};

// Built on first use and then shared; the language guarantees that a local static is initialized
// once, even with concurrent callers.
const Classes &classes() {
  static const Classes c;
  return c;
}

// Length of a valid character at p, or 0.
int char_len(const zt_encoding_def *enc, const zt_uchar *p, const zt_uchar *end) {
  if (p >= end) return 0;
  int n = enc->mbc_enc_len(p, end, enc);
  // A length reaching past end counts as invalid too, so callers can read the whole character
  // without a further check.
  return n > 0 && n <= end - p ? n : 0;
}

// Turns a failure of the encoder into length 0, so the result can be added to an offset or tested
// for failure.
int put_code(const zt_encoding_def *enc, zt_codepoint c, zt_uchar *out) {
  int n = enc->code_to_mbc(c, out, enc);
  return n > 0 ? n : 0;
}

// Drops spaces, underscores and hyphens and lower-cases the rest, so "White_Space" and
// "whitespace" compare equal.
std::string normalize_name(const zt_uchar *p, const zt_uchar *end) {
  std::string s;
  for (; p < end; p++) {
    zt_uchar c = *p;
    if (c == ' ' || c == '_' || c == '-') continue;
    s += (char)OnigEncAsciiToLowerCaseTable[c];
  }
  return s;
}

}  // namespace

extern "C" {

zt_codepoint onigenc_unicode_simple_fold(zt_codepoint code) { return simple_fold(code); }

// Folds one character at *pp into fold and returns the number of bytes written. A full fold takes
// precedence if multi-character folds are enabled, otherwise the simple fold is used. *pp moves by
// the length of the input, which may differ from the length written.
int onigenc_unicode_mbc_case_fold(const zt_encoding_def *enc, uint32_t flag, const zt_uchar **pp,
                                  const zt_uchar *end, zt_uchar *fold) {
  const zt_uchar *p = *pp;
  int len = char_len(enc, p, end);
  if (!len) {
    // not a character: copy what the encoding's unit covers (at least one byte)
    int n = std::max(1, std::min<int>(enc->min_length, (int)(end - p)));
    std::copy(p, p + n, fold);
    *pp = p + n;
    return n;
  }
  zt_codepoint c = enc->mbc_to_code(p, end, enc);
  *pp = p + len;
  if (flag & ZT_CASE_FOLD_MULTI_CHAR) {
    if (const FullFold *f = full_fold(c)) {
      int w = 0;
      // A fold may have several codes, so each is encoded directly behind the previous one.
      for (int i = 0; i < f->n; i++) w += put_code(enc, f->to[i], fold + w);
      return w;
    }
  }
  int w = put_code(enc, simple_fold(c), fold);
  // The encoding cannot express the folded code, so the original bytes are kept.
  if (!w) {
    std::copy(p, p + len, fold);
    w = len;
  }
  return w;
}

// Lists what else could match the character at p: the other members of its case class, then its
// multi-code fold. The class is found through the simple fold, so an upper-case and a lower-case
// letter reach the same entry.
int onigenc_unicode_get_case_fold_codes_by_str(const zt_encoding_def *enc, uint32_t flag,
                                               const zt_uchar *p, const zt_uchar *end,
                                               zt_case_fold_item items[]) {
  int len = char_len(enc, p, end);
  if (!len) return 0;
  zt_codepoint c = enc->mbc_to_code(p, end, enc);
  int n = 0;
  const auto &cl = classes();
  auto it = cl.by_target.find(simple_fold(c));
  if (it != cl.by_target.end()) {
    for (zt_codepoint m : it->second) {
      // The character itself is not an alternative, and the limit keeps writes inside the caller's
      // array.
      if (m == c || n >= ZT_CASE_FOLD_MAX_ITEMS) continue;
      items[n].byte_len = len;
      items[n].code_len = 1;
      items[n].code[0] = m;
      n++;
    }
  }
  if ((flag & ZT_CASE_FOLD_MULTI_CHAR) && n < ZT_CASE_FOLD_MAX_ITEMS) {
    // Folds to a single code are skipped here; the case class above is the source of the one-code
    // alternatives.
    if (const FullFold *f = full_fold(c); f && f->n > 1) {
      items[n].byte_len = len;
      items[n].code_len = f->n;
      for (int i = 0; i < f->n; i++) items[n].code[i] = f->to[i];
      n++;
    }
  }
  return n;
}

int onigenc_unicode_apply_all_case_fold(uint32_t flag, zt_apply_all_case_fold_func f, void *arg,
                                        const zt_encoding_def *) {
  const auto &cl = classes();
  for (zt_codepoint t : cl.targets) {
    const auto &members = cl.by_target.at(t);
    // Reports each ordered pair of different members. A class of three codes therefore leads to
    // six calls, including those between two codes that merely share a target.
    for (zt_codepoint a : members)
      for (zt_codepoint b : members) {
        if (a == b) continue;
        zt_codepoint to = b;
        if (int r = f(a, &to, 1, arg)) return r;
      }
  }
  if (flag & ZT_CASE_FOLD_MULTI_CHAR) {
    for (const auto &ff : kFullFold) {
      // Single-code entries are left out, as only folds to several codes belong in this part.
      if (ff.n < 2) continue;
      zt_codepoint to[3] = {ff.to[0], ff.to[1], ff.to[2]};
      if (int r = f(ff.from, to, ff.n, arg)) return r;
    }
  }
  return 0;
}

// The position in kClassNames is the class number and also indexes kClassRanges, so the two tables
// must keep the same order.
int onigenc_unicode_property_name_to_ctype(const zt_encoding_def *, const zt_uchar *p,
                                           const zt_uchar *end) {
  std::string name = normalize_name(p, end);
  for (int i = 0; i < kClassCount; i++) {
    std::string cand = normalize_name((const zt_uchar *)kClassNames[i],
                                      (const zt_uchar *)kClassNames[i] +
                                          std::char_traits<char>::length(kClassNames[i]));
    if (cand == name) return i;
  }
  return ZT_ENCERR_INVALID_PROPERTY_NAME;
}

int onigenc_unicode_is_code_ctype(zt_codepoint code, unsigned int ctype, const zt_encoding_def *) {
  if (ctype >= (unsigned)kClassCount) return ZT_ENCERR_TYPE_BUG;
  // Standard classes of ASCII codes come from the bit table, which avoids the search. This
  // requires the first entries of the Unicode tables to use the same numbering as the standard
  // classes.
  if (code < 0x80 && ctype <= ZT_CTYPE_MAX_STD) return (OnigEncAsciiCtypeTable[code] >> ctype) & 1;
  return onig_is_in_code_range(kClassRanges[ctype], code);
}

// Hands out a pointer to the shared range table, which the caller must not free. The first element
// is the number of ranges, as onig_is_in_code_range expects.
int onigenc_utf16_32_get_ctype_code_range(unsigned int ctype, zt_codepoint *sb_out,
                                          const zt_codepoint *ranges[], const zt_encoding_def *) {
  if (ctype >= (unsigned)kClassCount) return ZT_ENCERR_TYPE_BUG;
  *sb_out = 0x00;
  *ranges = kClassRanges[ctype];
  return 0;
}

}  // extern "C"
