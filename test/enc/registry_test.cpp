// The encoding registry after the registry plug-in ran: every declared name, alias,
// replica, dummy and Unicode mark against the expected table, and how names are looked up.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "zolt/encoding.h"
#include "zolt/zolt.h"

namespace {

// Encodings that have no plug-in: they keep the single-byte octet rules under their name.
const std::set<std::string> kNoPlugin = {"ISO-8859-6", "ISO-8859-8", "ISO-8859-10",
                                         "ISO-8859-13"};

std::string lower(std::string s) {
  for (char &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

TEST(Registry, MatchesTheExpectedTable) {
  std::ifstream in(ZT_REGISTRY_EXPECTED);
  ASSERT_TRUE(in.good());
  std::string line;
  std::set<int> indexes;
  int relations = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string kind, name, other;
    ls >> kind >> name >> other;
    SCOPED_TRACE(line);
    relations++;
    int idx = zt_enc_find_index(name.c_str());
    ASSERT_GE(idx, 0);
    EXPECT_EQ(zt_enc_find_index(lower(name).c_str()), idx);  // case-insensitive
    zt_encoding_def *e = zt_enc_from_index(idx);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->index & ZT_ENC_INDEX_MASK, idx);
    if (kind == "declare") {
      indexes.insert(idx);
      if (!kNoPlugin.count(name)) {
        EXPECT_EQ(std::string(e->name), name);
      }
      EXPECT_FALSE(zt_enc_dummy_p(e));
    } else if (kind == "alias") {
      EXPECT_EQ(idx, zt_enc_find_index(other.c_str()));
    } else if (kind == "replica") {
      indexes.insert(idx);
      int base = zt_enc_find_index(other.c_str());
      zt_encoding_def *b = zt_enc_from_index(base);
      EXPECT_NE(idx, base);
      EXPECT_EQ(std::string(e->name), name);
      EXPECT_EQ(e->mbc_enc_len, b->mbc_enc_len);
      EXPECT_EQ(e->left_adjust_char_head, b->left_adjust_char_head);
      EXPECT_EQ(e->max_length, b->max_length);
      EXPECT_EQ(zt_enc_dummy_p(e), zt_enc_dummy_p(b));
    } else if (kind == "dummy") {
      indexes.insert(idx);
      EXPECT_TRUE(zt_enc_dummy_p(e));
    } else if (kind == "unicode") {
      EXPECT_EQ(e->flags & ZT_ENC_UNICODE_FLAG, (uint32_t)ZT_ENC_UNICODE_FLAG);
    } else {
      ADD_FAILURE() << "unknown relation";
    }
  }
  EXPECT_EQ(relations, 169 - 2);  // all calls but the two bases (see EdgeCases)
  indexes.insert(zt_enc_find_index("GB2312"));
  EXPECT_EQ(indexes.size(), 100u);
}

TEST(Registry, EdgeCases) {
  int w31j = zt_enc_find_index("Windows-31J");
  for (const char *n : {"SJIS", "PCK", "CP932", "csWindows31J", "sjis", "cp932"})
    EXPECT_EQ(zt_enc_find_index(n), w31j) << n;
  EXPECT_NE(zt_enc_find_index("Shift_JIS"), w31j);
  EXPECT_EQ(zt_enc_find_index("IBM850"), zt_enc_find_index("CP850"));
  EXPECT_NE(zt_enc_find_index("CP852"), zt_enc_find_index("IBM852"));
  EXPECT_EQ(zt_enc_find_index("UCS-2BE"), zt_enc_find_index("UTF-16BE"));
  EXPECT_EQ(zt_enc_find_index("no-such-encoding"), -1);
  // Big5-HKSCS and Big5-UAO come from the big5 plug-in's further entries
  EXPECT_STREQ(zt_enc_find("Big5-HKSCS")->name, "Big5-HKSCS");
  EXPECT_STREQ(zt_enc_find("big5-uao")->name, "Big5-UAO");
  EXPECT_NE(zt_enc_find("Big5-HKSCS")->mbc_enc_len, zt_enc_find("Big5")->mbc_enc_len);
  // a dummy is not ASCII-compatible
  zt_encoding_def *u16 = zt_enc_find("UTF-16");
  EXPECT_TRUE(zt_enc_dummy_p(u16));
  EXPECT_EQ(u16->index & ZT_ENC_DUMMY_FLAG, ZT_ENC_DUMMY_FLAG);
}

}  // namespace
