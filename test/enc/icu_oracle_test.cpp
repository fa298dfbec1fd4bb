// Case folding and character classes against ICU: the core's Unicode primitives over every
// scalar value, and the single-byte tables over every byte (the byte's character from glibc
// iconv, its properties from ICU, then each page's exception list).
#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zolt/onigenc.h"
#include "zolt/zolt.h"

namespace {

bool in_gc(UChar32 c, uint32_t mask) { return (U_GET_GC_MASK(c) & mask) != 0; }

// The classes the Unicode encodings answer, in ICU's terms.
bool unicode_class(UChar32 c, unsigned t) {
  bool ws = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
  bool alpha = u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
  bool graph = !(ws || in_gc(c, U_GC_CC_MASK | U_GC_CN_MASK | U_GC_CS_MASK));
  switch (t) {
    case ZT_CTYPE_NEWLINE: return c == 0x0a;
    case ZT_CTYPE_ALPHA: return alpha;
    // U+00A0 is blank through Zs, while U+0085 is white space but not blank.
    case ZT_CTYPE_BLANK: return c == 0x09 || in_gc(c, U_GC_ZS_MASK);
    case ZT_CTYPE_CNTRL: return in_gc(c, U_GC_CC_MASK);
    case ZT_CTYPE_DIGIT: return in_gc(c, U_GC_ND_MASK);
    case ZT_CTYPE_GRAPH: return graph;
    case ZT_CTYPE_LOWER: return u_hasBinaryProperty(c, UCHAR_LOWERCASE);
    // Adds only the Zs spaces back to graph: U+0020 prints, but a tab or U+2028 does not.
    case ZT_CTYPE_PRINT: return graph || in_gc(c, U_GC_ZS_MASK);
    // Symbols count as punctuation in ASCII only: '+' and '$' do, U+00D7 does not.
    case ZT_CTYPE_PUNCT: return in_gc(c, U_GC_P_MASK) || (c < 0x80 && in_gc(c, U_GC_S_MASK));
    case ZT_CTYPE_SPACE: return ws;
    case ZT_CTYPE_UPPER: return u_hasBinaryProperty(c, UCHAR_UPPERCASE);
    case ZT_CTYPE_XDIGIT: return c < 0x80 && isxdigit(c);
    case ZT_CTYPE_WORD: return alpha || in_gc(c, U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK);
    case ZT_CTYPE_ALNUM: return alpha || in_gc(c, U_GC_ND_MASK);
    case ZT_CTYPE_ASCII: return c < 0x80;
  }
  return false;
}

TEST(UnicodeOracle, ClassesOfEveryScalarValue) {
  long wrong = 0;
  for (UChar32 c = 0; c <= 0x10ffff; c++) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    for (unsigned t = 0; t <= ZT_CTYPE_MAX_STD; t++) {
      bool want = unicode_class(c, t);
      bool got = onigenc_unicode_is_code_ctype((zt_codepoint)c, t, nullptr) == 1;
      // wrong++ runs only on a mismatch, so every mismatch is counted while at most ten are
      // printed.
      if (want != got && wrong++ < 10)
        ADD_FAILURE() << std::hex << "U+" << c << " class " << std::dec << t << ": got " << got;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(UnicodeOracle, SimpleFoldOfEveryScalarValue) {
  long wrong = 0;
  for (UChar32 c = 0; c <= 0x10ffff; c++) {
    zt_codepoint want = (zt_codepoint)u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (onigenc_unicode_simple_fold((zt_codepoint)c) != want && wrong++ < 10)
      ADD_FAILURE() << std::hex << "U+" << c;
  }
  EXPECT_EQ(wrong, 0);
}

// ---- single-byte code pages ----

// Character of each byte by glibc iconv (-1: no character).
std::vector<int> decode_page(const char *iconv_name) {
  std::vector<int> out(256, -1);
  // Naming the byte order keeps iconv from writing a byte order mark, so one character is exactly
  // four bytes.
  iconv_t cd = iconv_open("UTF-32LE", iconv_name);
  EXPECT_NE(cd, (iconv_t)-1) << iconv_name;
  for (int b = 0; b < 256; b++) {
    char in = (char)b, buf[16];
    char *ip = &in, *op = buf;
    size_t il = 1, ol = sizeof buf;
    // Puts the converter back in its initial state, so that a byte that failed or was held back
    // cannot affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 && op - buf == 4) {
      uint32_t u;
      std::memcpy(&u, buf, 4);
      out[b] = (int)u;
    }
  }
  iconv_close(cd);
  return out;
}

// Expected classes of a byte at or above 0x80, given its code point; a byte without a character is
// in none. Unlike unicode_class, letters come from the general category instead of the Alphabetic
// property, and newline, xdigit and ASCII are not set.
std::set<unsigned> page_bits(int u) {
  std::set<unsigned> s;
  if (u < 0) return s;
  bool ws = u_hasBinaryProperty(u, UCHAR_WHITE_SPACE);
  bool alpha = in_gc(u, U_GC_L_MASK | U_GC_NL_MASK);
  bool graph = !(ws || in_gc(u, U_GC_CC_MASK | U_GC_CN_MASK | U_GC_CS_MASK));
  auto put = [&](unsigned k, bool v) {
    if (v) s.insert(k);
  };
  put(ZT_CTYPE_ALPHA, alpha);
  put(ZT_CTYPE_BLANK, in_gc(u, U_GC_ZS_MASK));
  put(ZT_CTYPE_CNTRL, in_gc(u, U_GC_CC_MASK));
  put(ZT_CTYPE_DIGIT, in_gc(u, U_GC_ND_MASK));
  put(ZT_CTYPE_SPACE, ws);
  put(ZT_CTYPE_GRAPH, graph);
  // U+00AA and U+00BA are lower case here although their general category is Lo.
  put(ZT_CTYPE_LOWER, in_gc(u, U_GC_LL_MASK) || u == 0xaa || u == 0xba);
  put(ZT_CTYPE_PRINT, graph || in_gc(u, U_GC_ZS_MASK));
  put(ZT_CTYPE_PUNCT, in_gc(u, U_GC_P_MASK));
  put(ZT_CTYPE_UPPER, in_gc(u, U_GC_LU_MASK | U_GC_LT_MASK));
  // Takes the whole N group where alnum takes only Nd: superscript two, U+00B2, is a word
  // character but not alnum.
  put(ZT_CTYPE_WORD, alpha || in_gc(u, U_GC_M_MASK | U_GC_N_MASK | U_GC_PC_MASK));
  put(ZT_CTYPE_ALNUM, alpha || in_gc(u, U_GC_ND_MASK));
  return s;
}

// One exception to the classes ICU gives, for a list of bytes. The class test clears first, then
// adds, then removes, so a class in both lists ends up absent.
struct Change {
  std::vector<int> bytes;
  std::vector<int> add, remove;
  bool clear = false;
};

using C = Change;
// Short names that keep the rows below readable. N is alnum, D is digit, R is print and K is
// cntrl.
constexpr int A = ZT_CTYPE_ALPHA, W = ZT_CTYPE_WORD, N = ZT_CTYPE_ALNUM, P = ZT_CTYPE_PUNCT,
              S = ZT_CTYPE_SPACE, G = ZT_CTYPE_GRAPH, R = ZT_CTYPE_PRINT, D = ZT_CTYPE_DIGIT,
              K = ZT_CTYPE_CNTRL, B = ZT_CTYPE_BLANK;

std::vector<int> span(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; i++) v.push_back(i);
  return v;
}
std::vector<int> cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Shared by several Latin pages. ICU calls U+0085 white space and the section and pilcrow signs
// punctuation, which these pages do not; the soft hyphen is a format character to ICU but
// punctuation here.
const std::vector<Change> kLatin = {C{{0x85}, {}, {S}}, C{{0xa7}, {}, {P}}, C{{0xad}, {P}, {}},
                                    C{{0xb6}, {}, {P}}};

struct Page {
  const char *name, *iconv_name;
  std::vector<Change> classes;
  // Overrides the expected fold of one byte without touching the pairs. In ISO-8859-9, 0xdd is
  // U+0130, whose lower case in ICU is the ASCII i; the entry makes it 0xfd instead, and adds
  // lists the same pair for the walk.
  std::map<int, int> lower_extra;         // lower-case exceptions
  std::vector<std::pair<int, int>> adds;  // fold pairs (capital, small) added / removed
  // Affects the walk only: ISO-8859-4 must still fold 0xbd to 0xbf, but apply_all_case_fold is
  // expected not to report that pair.
  std::vector<std::pair<int, int>> lacks;
  int sharp_s;
  // False skips the ICU lower-case lookup, so bytes from 0x80 up are expected to fold to
  // themselves.
  bool has_case = true;
};

// Changes within a page apply in list order. In ISO-8859-11 the digits 0xf0 to 0xf9 gain alpha and
// lose digit, yet stay alnum and word because page_bits already set those.
const std::vector<Page> &pages() {
  static const std::vector<Page> p = {
      {"ISO-8859-1", "ISO-8859-1", kLatin, {}, {}, {}, 1},
      {"ISO-8859-2", "ISO-8859-2",
       {C{{0x85}, {}, {S}}, C{{0xa7}, {}, {P}}, C{{0xad}, {P}, {}}, C{{0xb7}, {}, {A, W, N}}},
       {}, {}, {}, 1},
      {"ISO-8859-3", "ISO-8859-3",
       {C{{0x85}, {}, {S}}, C{{0xa7}, {}, {P}}, C{{0xad}, {P}, {}}, C{{0xbd}, {P}, {}}},
       {{0xa9, 0xb9}}, {{0xa9, 0xb9}}, {}, 1},
      {"ISO-8859-4", "ISO-8859-4",
       {C{{0x85}, {}, {S}}, C{{0xa7}, {}, {P}}, C{{0xad}, {P}, {}}, C{{0xb7}, {}, {A, W, N}}},
       {}, {}, {{0xbd, 0xbf}}, 1},
      {"ISO-8859-5", "ISO-8859-5", {C{{0x85}, {}, {S}}, C{{0xad}, {P}, {}}, C{{0xfd}, {}, {P}}},
       {}, {}, {}, 0},
      {"ISO-8859-7", "ISO-8859-7",
       {C{{0x85}, {}, {S}}, C{{0xa4, 0xa5}, {}, {G, R}}, C{{0xa7}, {}, {P}},
        C{{0xaa}, {}, {}, true}, C{{0xad}, {P}, {}}},
       {}, {{0xd2, 0xf2}}, {}, 0},
      {"ISO-8859-9", "ISO-8859-9", kLatin, {{0xdd, 0xfd}}, {{0xdd, 0xfd}}, {}, 1},
      {"ISO-8859-11", "ISO-8859-11",
       {C{{0x85}, {}, {S}}, C{cat({{0xd1}, span(0xd4, 0xda), span(0xe7, 0xee)}), {A, N}, {}},
        C{{0xdf}, {A, W, N}, {}}, C{{0xef, 0xfa, 0xfb}, {A, W, N}, {P}},
        C{span(0xf0, 0xf9), {A}, {D}}},
       {}, {}, {}, 0, false},
      {"ISO-8859-14", "ISO-8859-14", kLatin, {}, {}, {}, 1},
      {"ISO-8859-15", "ISO-8859-15", kLatin, {}, {}, {}, 1},
      {"ISO-8859-16", "ISO-8859-16", kLatin, {}, {}, {}, 1},
      {"KOI8-R", "KOI8-R", {}, {}, {}, {}, 0},
      {"KOI8-U", "KOI8-U", {}, {}, {}, {}, 0},
      {"Windows-1251", "CP1251",
       {C{{0x09}, {R}, {}}, C{{0x88, 0x99, 0xb9}, {}, {G, R}}, C{{0x98}, {K}, {}}, C{{0xa0}, {}, {B}},
        C{{0xa4, 0xa6, 0xa9, 0xac, 0xad, 0xae, 0xb0, 0xb1, 0xb5}, {P}, {}}},
       {}, {}, {}, 0},
  };
  return p;
}

// Receives the folds of apply_all_case_fold. Multi-character folds and ASCII sources are dropped,
// and a pair is stored smaller code first, so a to b and b to a become one set entry.
int collect(zt_codepoint from, zt_codepoint *to, int n, void *arg) {
  auto *v = (std::set<std::pair<zt_codepoint, zt_codepoint>> *)arg;
  if (n == 1 && from >= 0x80) v->insert({std::min(from, to[0]), std::max(from, to[0])});
  return 0;
}

void PrintTo(const Page &p, std::ostream *os) { *os << p.name; }

class SingleByte : public testing::TestWithParam<Page> {};

TEST_P(SingleByte, ClassesFollowTheCodePage) {
  const Page &pg = GetParam();
  const zt_encoding_def *e = zt_enc_find(pg.name);
  ASSERT_NE(e, nullptr);
  std::vector<int> u = decode_page(pg.iconv_name);
  for (int b = 0; b < 256; b++) {
    std::set<unsigned> want;
    if (b >= 0x80) {
      want = page_bits(u[b]);
    } else {
      for (unsigned t = 0; t <= ZT_CTYPE_MAX_STD; t++)
        if ((OnigEncAsciiCtypeTable[b] >> t) & 1) want.insert(t);
    }
    // Changes are applied to ASCII bytes too, since Windows-1251 makes the tab, 0x09, printable.
    for (const Change &c : pg.classes) {
      if (std::find(c.bytes.begin(), c.bytes.end(), b) == c.bytes.end()) continue;
      if (c.clear) want.clear();
      for (int k : c.add) want.insert((unsigned)k);
      for (int k : c.remove) want.erase((unsigned)k);
    }
    for (unsigned t = 0; t <= ZT_CTYPE_MAX_STD; t++)
      EXPECT_EQ(e->is_code_ctype((zt_codepoint)b, t, e), want.count(t) ? 1 : 0)
          << pg.name << std::hex << " byte " << b << std::dec << " class " << t;
  }
  for (unsigned t = 0; t <= ZT_CTYPE_MAX_STD; t++) EXPECT_EQ(e->is_code_ctype(0x100, t, e), 0);
}

TEST_P(SingleByte, CaseFollowsTheCodePage) {
  const Page &pg = GetParam();
  const zt_encoding_def *e = zt_enc_find(pg.name);
  ASSERT_NE(e, nullptr);
  std::vector<int> u = decode_page(pg.iconv_name);
  // Only the upper half is indexed, so a lower case that is ASCII or not on the page is not found,
  // and the byte is then expected to fold to itself.
  std::map<int, int> byte_of;
  for (int b = 0x80; b < 256; b++)
    if (u[b] >= 0) byte_of[u[b]] = b;
  std::set<std::pair<zt_codepoint, zt_codepoint>> want_pairs;
  for (int b = 0; b < 256; b++) {
    int lower = b >= 'A' && b <= 'Z' ? b + 32 : b;
    if (b >= 0x80 && u[b] >= 0 && pg.has_case) {
      auto it = byte_of.find(u_tolower(u[b]));
      if (it != byte_of.end() && it->second != b) {
        lower = it->second;
        // In ISO-8859-1, 0xc0 is U+00C0, its lower case U+00E0 is at 0xe0, and the pair is {0xc0,
        // 0xe0}. In KOI8-R the capitals have the higher codes, hence the min and max that match
        // collect.
        want_pairs.insert({std::min(b, lower), std::max(b, lower)});
      }
    }
    if (auto it = pg.lower_extra.find(b); it != pg.lower_extra.end()) lower = it->second;
    zt_uchar in = (zt_uchar)b, out[4];
    const zt_uchar *p = &in;
    EXPECT_EQ(e->mbc_case_fold(0, &p, &in + 1, out, e), 1);
    EXPECT_EQ(out[0], lower) << pg.name << std::hex << " byte " << b;
  }
  // These pairs are inserted as written, so the table must give the smaller code first to match
  // what collect stores.
  for (auto pr : pg.adds) want_pairs.insert({(zt_codepoint)pr.first, (zt_codepoint)pr.second});
  for (auto pr : pg.lacks) want_pairs.erase({(zt_codepoint)pr.first, (zt_codepoint)pr.second});
  // The walk of this page is expected to give only 33 pairs, although the loop above still expects
  // folds such as 0x80 to 0x90.
  if (std::string(pg.name) == "Windows-1251") {
    want_pairs.clear();
    for (int i = 0; i < 32; i++) want_pairs.insert({0xc0u + i, 0xe0u + i});
    want_pairs.insert({0xa8, 0xb8});
  }
  std::set<std::pair<zt_codepoint, zt_codepoint>> got;
  EXPECT_EQ(e->apply_all_case_fold(0, collect, &got, e), 0);
  EXPECT_EQ(got, want_pairs) << pg.name;
  // the sharp s folds to "ss" only when multi-character folds are asked for
  zt_uchar in = 0xdf, out[4];
  const zt_uchar *p = &in;
  int n = e->mbc_case_fold(ZT_CASE_FOLD_MULTI_CHAR, &p, &in + 1, out, e);
  EXPECT_EQ(p, &in + 1);
  if (pg.sharp_s) {
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::string((char *)out, 2), "ss");
  } else {
    EXPECT_EQ(n, 1) << pg.name;
  }
}

// gtest allows only letters, digits and underscores in these names, so ISO-8859-1 becomes
// ISO_8859_1.
INSTANTIATE_TEST_SUITE_P(Pages, SingleByte, testing::ValuesIn(pages()), [](const auto &info) {
  std::string n = info.param.name;
  for (char &c : n)
    if (c == '-') c = '_';
  return n;
});

TEST(SingleByteVectors, Latin1CaseAlternatives) {
  const zt_encoding_def *e = zt_enc_find("ISO-8859-1");
  zt_case_fold_item items[ZT_CASE_FOLD_MAX_ITEMS];
  const zt_uchar ss[] = {0x53, 0x73};
  // The input is Ss. The alternatives are s for the first byte and 0xdf, whose byte_len of 2 says
  // it replaces both.
  ASSERT_EQ(e->get_case_fold_codes_by_str(0, ss, ss + 2, items, e), 2);
  EXPECT_EQ(items[0].code[0], 0x73u);
  EXPECT_EQ(items[1].byte_len, 2);
  EXPECT_EQ(items[1].code[0], 0xdfu);
  const zt_uchar sharp = 0xdf, yuml = 0xff;
  ASSERT_EQ(e->get_case_fold_codes_by_str(0, &sharp, &sharp + 1, items, e), 4);
  EXPECT_EQ(items[3].code_len, 2);
  EXPECT_EQ(items[3].code[0], 0x53u);
  EXPECT_EQ(items[3].code[1], 0x73u);
  // The capital of 0xff is U+0178, which is not on this page, so there is no alternative.
  EXPECT_EQ(e->get_case_fold_codes_by_str(0, &yuml, &yuml + 1, items, e), 0);
  // ISO-8859-2 folds the sharp s only with multi-character folds; KOI8-R never
  const zt_encoding_def *l2 = zt_enc_find("ISO-8859-2"), *koi = zt_enc_find("KOI8-R");
  zt_uchar out[4];
  const zt_uchar *p = &sharp;
  EXPECT_EQ(l2->mbc_case_fold(0, &p, &sharp + 1, out, l2), 1);
  p = &sharp;
  EXPECT_EQ(koi->mbc_case_fold(ZT_CASE_FOLD_MULTI_CHAR, &p, &sharp + 1, out, koi), 1);
  // Windows-1251 lower-cases 0x80 to 0x90
  const zt_encoding_def *w = zt_enc_find("Windows-1251");
  const zt_uchar dje = 0x80;
  p = &dje;
  w->mbc_case_fold(0, &p, &dje + 1, out, w);
  EXPECT_EQ(out[0], 0x90);
}

}  // namespace
