// The UTF8-MAC composer on a hand-built table: pairs, triples, what stays apart, and the
// characters it must not hold.
#include <gtest/gtest.h>

#include "utf8_mac_compose_tables.h"
#include "utf8_mac_functions.h"
#include "walker.h"

using namespace trans_test;

// Feeds decomposed text to the composing functions through a record assembled by hand in
// composer(), which goes straight to convert() without a lookup in records(). Small adapters bind
// the test's own trees to the callback signatures a record expects. One test checks complete
// outputs; the other drives the callbacks itself, in the order init, one call per character,
// finish, to watch the ring between calls.
TRANS_TEST_REGISTRY

namespace {

const utf8_mac::Trees kTrees = {utf8_mac_compose_byte_array, utf8_mac_compose_word_array,
                                kTree_pair, kTree_triple};

int init(void *state) { return utf8_mac::from_utf8_mac_init(state); }
// The record's callback has no parameter for the trees, so this adapter supplies kTrees and drops
// the output size.
int so(void *state, const unsigned char *s, size_t l, unsigned char *o, size_t) {
  return utf8_mac::fun_so_from_utf8_mac(kTrees, state, s, l, o);
}
int finish(void *state, unsigned char *o, size_t) {
  return utf8_mac::from_utf8_mac_finish(kTrees, state, o);
}

zt_transcoder_def composer() {
  zt_transcoder_def d{};
  d.source = "UTF8-MAC";
  d.destination = "UTF-8";
  d.tree_start = kTree_from_utf8_mac;
  d.byte_array = utf8_mac_compose_byte_array;
  d.byte_array_length = sizeof utf8_mac_compose_byte_array;
  d.word_array = utf8_mac_compose_word_array;
  // This length counts 4-byte words, whereas byte_array_length counts bytes.
  d.word_array_length = sizeof utf8_mac_compose_word_array / 4;
  d.state_size = sizeof(utf8_mac::Ring);
  d.state_init = d.state_fini = init;
  d.fun_so = so;
  d.finish = finish;
  return d;
}

TEST(Utf8MacComposer, Vectors) {
  const zt_transcoder_def d = composer();
  // Output cannot be taken back, so 41 CC 88 has to wait: alone it gives C3 84, but a following CC
  // 84 turns it into C7 9E.
  const char *cases[][2] = {
      {"65 CC 81", "C3 A9"},
      {"41 CC 8A", "C3 85"},
      {"E3 83 8F E3 82 9A", "E3 83 91"},
      {"41 CC 88 CC 84", "C7 9E"},                     // a triple
      {"61 CC A3 CC 82", "E1 BA AD"},
      {"65 CC 81 CC 82", "C3 A9 CC 82"},               // the pair composes, the mark stays
      {"E1 84 80 E1 85 A1", "E1 84 80 E1 85 A1"},      // jamo are not composed
      {"78 F0 9F 98 80 65 CC 81", "78 F0 9F 98 80 C3 A9"},
      {"41 42 43", "41 42 43"},
      {"CC 81 65", "CC 81 65"},                         // a mark without a base
      {"41 CC 88 42 CC 8A 41 CC 8A", "C3 84 42 CC 8A C3 85"},
      {"61 CC A3 61 CC A3 CC 82 65", "E1 BA A1 E1 BA AD 65"},
      {"E3 83 8F E3 83 8F E3 82 9A", "E3 83 8F E3 83 91"},
  };
  for (auto &c : cases) {
    Result r = convert(d, unhex(c[0]));
    EXPECT_EQ(r.status, "OK") << c[0];
    EXPECT_EQ(hex(r.out), c[1]) << c[0];
  }
  // With no input, finish runs on a freshly initialised state and must write nothing.
  EXPECT_EQ(convert(d, "").out, "");
}

// Long runs of marks and bases never hold more than three characters.
TEST(Utf8MacComposer, RingStaysSmall) {
  const zt_transcoder_def d = composer();
  std::string in;
  // Each e is followed by six two-byte marks, except the last, which has three.
  for (int i = 0; i < 200; i++) in += i % 7 ? "\xCC\x81" : "e";
  alignas(8) unsigned char state[32];
  d.state_init(state);
  const auto *s = reinterpret_cast<const unsigned char *>(in.data());
  unsigned char o[64];
  size_t written = 0;
  for (size_t i = 0; i < in.size();) {
    // Each call takes one whole character, and this input has only one-byte and two-byte ones.
    size_t l = s[i] < 0x80 ? 1 : 2;
    written += d.fun_so(state, s + i, l, o, sizeof o);
    // The count is read between calls, so two characters may wait while a third arrives with the
    // next call.
    EXPECT_LE(reinterpret_cast<utf8_mac::Ring *>(state)->count, 2);
    i += l;
  }
  written += d.finish(state, o, sizeof o);
  EXPECT_LE(written, in.size());
}

}  // namespace
