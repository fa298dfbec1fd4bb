// The tree generator: a small description walked byte by byte against the mapping it states,
// for every sequence of up to three bytes, and its refusals of malformed descriptions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "tiny_tables.h"
#include "walker.h"

using namespace trans_test;

TRANS_TEST_REGISTRY

namespace {

zt_transcoder_def def(uint32_t tree) {
  zt_transcoder_def d{};
  d.tree_start = tree;
  d.byte_array = tiny_byte_array;
  d.byte_array_length = sizeof tiny_byte_array;
  d.word_array = tiny_word_array;
  d.word_array_length = sizeof tiny_word_array / sizeof tiny_word_array[0];
  return d;
}

// The result word of a sequence, or the node where the walk stops.
uint32_t walk(const zt_transcoder_def &d, const std::string &seq, size_t *used) {
  uint32_t node = d.tree_start;
  for (size_t i = 0; i < seq.size(); i++) {
    uint32_t w = step(d, node, static_cast<unsigned char>(seq[i]));
    if (!ZT_TRANS_IS_NODE(w)) {
      *used = i + 1;
      return w;
    }
    node = w;
  }
  *used = seq.size();
  return node;
}

// What the description says, as (code, output) for a complete sequence.
std::pair<uint32_t, std::string> expected(const std::string &s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned c = b(0);
  switch (c) {
    case 0x41: return {INFO_OUT1, "a"};
    case 0x42: return {INFO_OUT2, "bc"};
    case 0x43: return {INFO_OUT3, "cde"};
    case 0x44: return {INFO_STRING, "&amp;"};
    case 0x45: return {INFO_OUT4, "\xF0\x9F\x98\x80"};
    case 0x46: return {INFO_GB4, "\x81\x30\x84\x36"};
    case 0x47: return {INFO_CALL_SIO, ""};
    case 0xFF: return {INFO_CALL_SI, ""};
    default: break;
  }
  if (c < 0x80) return {INFO_PASS, s.substr(0, 1)};
  if (c == 0xC2 || c == 0xC3) {
    if (s.size() < 2 || b(1) < 0x80 || b(1) > 0xBF) return {INFO_INVALID, ""};
    if (c == 0xC2 && b(1) == 0xA9) return {INFO_STRING, "(c) "};
    return {INFO_UNDEF, ""};
  }
  if (c == 0xE0 || c == 0xE1) {
    for (size_t i = 1; i < 3; i++)
      if (s.size() <= i || b(i) < 0x80 || b(i) > 0xBF) return {INFO_INVALID, ""};
    return {c == 0xE1 && b(1) == 0x80 && b(2) == 0x80 ? INFO_CALL_SO : INFO_EMPTY, ""};
  }
  return {INFO_INVALID, ""};
}

TEST(Generator, EverySequenceWalksToTheDescription) {
  zt_transcoder_def d = def(kTree_tiny);
  std::string alphabet;
  for (int c : {0x00, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x7F, 0x80, 0xA9, 0xBF, 0xC0,
                0xC2, 0xC3, 0xDF, 0xE0, 0xE1, 0xE2, 0xFF})
    alphabet += static_cast<char>(c);
  for (char x : alphabet)
    for (char y : alphabet)
      for (char z : alphabet) {
        std::string s{x, y, z};
        size_t used;
        uint32_t w = walk(d, s, &used);
        auto [code, out] = expected(s);
        ASSERT_EQ(ZT_TRANS_INFO_CODE(w), code) << hex(s);
        if (code == INFO_CALL_SIO) {
          EXPECT_EQ(w >> 8, 0x1234u);
        } else if (code != INFO_INVALID && code != INFO_UNDEF && code != INFO_CALL_SI &&
                   code != INFO_CALL_SO && code != INFO_EMPTY) {
          EXPECT_EQ(hex(convert(d, s.substr(0, used)).out), hex(out)) << hex(s);
        }
      }
  // a label names the node after its bytes; equal subtrees are stored once
  size_t used;
  EXPECT_EQ(walk(d, "\xE1\x80", &used), kLabel_second);
  EXPECT_EQ(walk(d, "\xE0\x80", &used), walk(d, "\xE1\x81", &used));
  // a node's block covers exactly its defined bytes
  const unsigned char *root = tiny_byte_array + tiny_word_array[kTree_tiny / 4];
  EXPECT_EQ(root[0], 0x00);
  EXPECT_EQ(root[1], 0xFF);
  const unsigned char *c2 = tiny_byte_array + tiny_word_array[walk(d, "\xC2", &used) / 4];
  EXPECT_EQ(c2[0], 0x80);
  EXPECT_EQ(c2[1], 0xBF);
  // "&amp;" is stored counted: length - 4, then the bytes
  EXPECT_NE(std::string(reinterpret_cast<const char *>(tiny_byte_array), sizeof tiny_byte_array)
                .find(std::string("\x01&amp;", 6)),
            std::string::npos);
}

TEST(Generator, MappingFiles) {
  zt_transcoder_def dec = def(kTree_mapped), enc = def(kTree_reverse);
  struct Case {
    const zt_transcoder_def *d;
    const char *in, *status, *out;
  } cases[] = {
      {&dec, "A1", "OK", "E3 81 82"},          {&dec, "A2", "OK", "41 CC 8A"},
      {&dec, "A3", "OK", "F0 9F 98 80"},       {&dec, "A4", "INVALID", "A4"},
      {&dec, "A5 A1", "OK", "C3 A9"},          {&dec, "A5 A2", "INVALID", "A5"},
      {&enc, "E3 81 82", "OK", "A1"},          {&enc, "41 CC 8A", "OK", "A2"},
      {&enc, "C3 A9", "OK", "A5 A1"},  // the later line wins
      {&enc, "F0 9F 98 80", "INVALID", "F0"},
  };
  for (const Case &c : cases) {
    Result r = convert(*c.d, unhex(c.in));
    EXPECT_EQ(r.status, c.status) << c.in;
    EXPECT_EQ(hex(r.status == std::string("OK") ? r.out : r.error), c.out) << c.in;
  }
}

TEST(Generator, RefusesMalformedDescriptions) {
  const char *bad[] = {
      "tree t\n41 PASS\n41 42 PASS\n",   // a node over a leaf
      "tree t\n41 42 PASS\n41 PASS\n",   // a leaf over a node
      "tree t\n41-4G PASS\n",            // not a byte
      "tree t\n41 OUT4 E38182\n",        // no four-byte UTF-8 sequence
      "tree t\n41 STRING 00\n",          // a string shorter than four bytes
      "tree t\n41 FROB\n",               // no action
  };
  for (const char *text : bad) {
    std::string path = testing::TempDir() + "bad.trees";
    std::ofstream(path) << text;
    std::string cmd = std::string("/usr/bin/python3 ") + ZT_TRANS_GENERATOR + " bad " + path +
                      " " + testing::TempDir() + "bad.h 2>/dev/null";
    EXPECT_NE(system(cmd.c_str()), 0) << text;
  }
}

}  // namespace
