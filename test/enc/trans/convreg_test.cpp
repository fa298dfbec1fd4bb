// The registry's declarations, and every record of the built transcoders against them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "walker.h"

using namespace trans_test;

// Supplies the callback that receives each declared converter, stores what it is given, and checks
// the list for order, counts and duplicates. It then loads three of the plug-ins one after another
// and matches their records with the stored declarations, so Init_convreg has to run first.
TRANS_TEST_REGISTRY

namespace {
struct Declared {
  std::string source, destination, lib;
};
std::vector<Declared> declared;
}  // namespace

// Defined outside the unnamed namespace, which would give it internal linkage and hide it from the
// registry code. The strings are copied into the list.
extern "C" void test_declare_transcoder(const char *src, const char *dst, const char *lib) {
  declared.push_back({src, dst, lib});
}
extern "C" void Init_convreg(void);
extern "C" void Init_utf_16_32(void);
extern "C" void Init_escape(void);
extern "C" void Init_japanese(void);

namespace {

TEST(Convreg, Declarations) {
  Init_convreg();
  std::map<std::string, int> per_lib;
  std::vector<std::string> lib_order;
  std::set<std::pair<std::string, std::string>> pairs;
  for (const Declared &d : declared) {
    // A name is added only when it changes, so a plug-in whose pairs are split into two blocks
    // would appear twice and fail the comparison below.
    if (lib_order.empty() || lib_order.back() != d.lib) lib_order.push_back(d.lib);
    per_lib[d.lib]++;
    EXPECT_TRUE(pairs.insert({d.source, d.destination}).second) << d.source << " " << d.destination;
    // An empty source marks a decorator, which changes text without converting its encoding.
    EXPECT_EQ(d.source.empty(), d.lib == "escape" || d.lib == "newline") << d.destination;
  }
  // each plug-in's pairs are declared together, in this order
  EXPECT_EQ(lib_order, (std::vector<std::string>{
                           "big5", "chinese", "emoji", "pictab_a", "pictab_b", "pictab_c",
                           "pictab_d", "escape", "gb18030", "gbk", "iso2022", "japanese",
                           "kanatab_a", "kanatab_b", "korean", "newline", "octetwise",
                           "utf8_mac", "utf_16_32"}));
  EXPECT_EQ(per_lib["octetwise"], 106);
  EXPECT_EQ(declared.size(), 193u);
  // names that differ in case from the encoding registry are passed as written
  for (auto [s, d] : {std::pair{"UTF-8", "WINDOWS-1252"}, {"UTF8-DOCOMO", "SJIS-DOCOMO"},
                      {"CP50220", "cp51932"}, {"MACUKRAINE", "UTF-8"}})
    EXPECT_TRUE(pairs.count({s, d})) << s << " " << d;

  // every record of the built plug-ins serves a pair declared for its plug-in
  using Entry = std::pair<const char *, void (*)()>;
  for (auto [lib, init] : {Entry{"utf_16_32", Init_utf_16_32}, Entry{"escape", Init_escape},
                           Entry{"japanese", Init_japanese}}) {
    // Cleared for each plug-in so that the record count can be compared with that plug-in's
    // declarations alone.
    records().clear();
    init();
    size_t of_lib = 0;
    for (const Declared &d : declared) of_lib += d.lib == lib;
    EXPECT_EQ(records().size(), of_lib) << lib;
    for (const zt_transcoder_def *r : records()) {
      bool found = false;
      for (const Declared &d : declared)
        found |= d.lib == lib && d.source == r->source && d.destination == r->destination;
      EXPECT_TRUE(found) << lib << ": " << r->source << " -> " << r->destination;
      EXPECT_EQ(r->word_size, 4);
      // tree_start is divided by the word size to get an index: 8 would be word 2, and word 3 must
      // exist as well.
      EXPECT_LT(r->tree_start / 4 + 1, r->word_array_length);
    }
  }
}

}  // namespace
