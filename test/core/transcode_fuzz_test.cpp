// Random bytes in random chunks, into random small output buffers, through every converter pair
// of the Unicode forms, the ISO-2022-JP family, EUC-JP/Shift_JIS and the decorators: no crash,
// no read past the input (the sanitizer builds run this too), every call returns, and what
// comes out is valid in the destination encoding. Fixed seeds: a failure repeats.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zolt/econv.h"
#include "zolt/encoding.h"
#include "zolt/zolt.h"

namespace {

struct Pair {
  const char *src, *dst;
  int flags;
};

const Pair kPairs[] = {
    {"UTF-8", "UTF-16BE", 0},        {"UTF-16BE", "UTF-8", 0},       {"UTF-8", "UTF-16LE", 0},
    {"UTF-16LE", "UTF-8", 0},        {"UTF-8", "UTF-32BE", 0},       {"UTF-32BE", "UTF-8", 0},
    {"UTF-8", "UTF-32LE", 0},        {"UTF-32LE", "UTF-8", 0},       {"UTF-16", "UTF-8", 0},
    {"UTF-32", "UTF-8", 0},          {"UTF-8", "UTF-16", 0},         {"UTF-8", "UTF-32", 0},
    {"ISO-2022-JP", "EUC-JP", 0},    {"EUC-JP", "ISO-2022-JP", 0},   {"CP50220", "CP51932", 0},
    {"CP50221", "CP51932", 0},       {"CP51932", "CP50221", 0},      {"CP51932", "CP50220", 0},
    {"EUC-JP", "Shift_JIS", 0},      {"Shift_JIS", "EUC-JP", 0},     {"Shift_JIS", "ISO-2022-JP", 0},
    {"UTF-8", "UTF-8", ZT_ECONV_XML_TEXT_DECORATOR},
    {"UTF-8", "UTF-8", ZT_ECONV_XML_ATTR_CONTENT_DECORATOR | ZT_ECONV_XML_ATTR_QUOTE_DECORATOR},
    {"EUC-JP", "UTF-16LE", ZT_ECONV_XML_TEXT_DECORATOR | ZT_ECONV_UNIVERSAL_NEWLINE_DECORATOR},
    {"UTF-8", "ISO-2022-JP", ZT_ECONV_CRLF_NEWLINE_DECORATOR | ZT_ECONV_INVALID_REPLACE | ZT_ECONV_UNDEF_REPLACE},
};

// Bytes that steer the trees: escapes, shifts, leads and trails, marks, newlines.
const unsigned char kInteresting[] = {0x1B, 0x24, 0x28, 0x40, 0x42, 0x4A, 0x49, 0x0E, 0x0F, 0x0A, 0x0D,
                                      0x8E, 0x8F, 0xA1, 0xA4, 0xFE, 0xFF, 0x00, 0xD8, 0xDC, 0xC3, 0xE3,
                                      0xF0, 0x80, 0xBF, 0x81, 0x9F, 0xE0, 0xEF, 0x26, 0x3C, 0x22, 0x10};

std::string random_input(std::mt19937 &rng) {
  std::string s;
  size_t n = rng() % 48;
  for (size_t i = 0; i < n; i++) {
    unsigned r = rng() % 4;
    s += (char)(r == 0 ? (unsigned char)(rng() & 0xFF)
                       : r == 1 ? (unsigned char)(0x20 + rng() % 0x5F)
                                : kInteresting[rng() % sizeof kInteresting]);
  }
  return s;
}

// Every character of s is whole in the encoding (stateful forms excepted).
bool valid_in(const std::string &s, const char *name) {
  zt_encoding_def *enc = zt_enc_find(name);
  if (!enc || zt_enc_dummy_p(enc)) return true;
  const char *p = s.data(), *e = p + s.size();
  while (p < e) {
    int n = zt_enc_precise_mbclen(p, e, enc);
    if (n <= 0) return false;
    p += n;
  }
  return true;
}

TEST(TranscodeFuzz, RandomChunksThroughEveryPair) {
  std::mt19937 rng(20261227);
  for (const Pair &pair : kPairs) {
    for (int round = 0; round < 2000; round++) {
      zt_econv_t *ec = zt_econv_open(pair.src, pair.dst, pair.flags);
      ASSERT_NE(ec, nullptr) << pair.src << " to " << pair.dst;
      std::string in = random_input(rng), out;
      size_t at = 0;
      bool finishing = false;
      for (int calls = 0; calls < 10000; calls++) {
        size_t chunk = at < in.size() ? 1 + rng() % (in.size() - at) : 0;
        // an exact-size copy: the sanitizers see any read past the chunk
        std::vector<unsigned char> piece(in.begin() + (long)at, in.begin() + (long)(at + chunk));
        const unsigned char *sp = piece.data(), *se = sp + piece.size();
        std::vector<unsigned char> buf(1 + rng() % 16);
        unsigned char *dp = buf.data(), *de = dp + buf.size();
        finishing = at + chunk >= in.size();
        int flags = finishing ? 0 : ZT_ECONV_PARTIAL_INPUT;
        zt_econv_result_t r = zt_econv_convert(ec, finishing && chunk == 0 ? nullptr : &sp, se, &dp, de, flags);
        ASSERT_LE(dp, de);
        ASSERT_TRUE(sp >= piece.data() && sp <= se);
        out.append((const char *)buf.data(), (size_t)(dp - buf.data()));
        at += (size_t)(sp - piece.data());
        if (r == zt_econv_finished) break;
        if (chunk == 0 && r == zt_econv_source_buffer_empty) break;
      }
      // decorators alone check nothing: bytes invalid on the way in stay so
      bool checked = std::string(pair.src) != pair.dst || valid_in(in, pair.src);
      if (checked) {
        EXPECT_TRUE(valid_in(out, pair.dst)) << pair.src << " to " << pair.dst << " round " << round;
      }
      zt_econv_close(ec);
    }
  }
}

}  // namespace
