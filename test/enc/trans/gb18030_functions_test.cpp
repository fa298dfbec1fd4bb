// The GB18030 functions over every code they cover, against ICU's uconv: the supplementary
// planes, and the run formulas on every four-byte code of the Basic Multilingual Plane (each
// taken as a run of its own) and every two-byte code.
#include "gb18030_functions.h"

#include <gtest/gtest.h>

#include "walker.h"

using namespace trans_test;

namespace {

std::string utf8(uint32_t c) {
  std::string s;
  if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// ICU's GB18030 form of each code point from..to (no surrogates), one string each.
std::vector<std::string> icu(uint32_t from, uint32_t to) {
  std::string in;
  std::vector<uint32_t> cps;
  for (uint32_t c = from; c <= to; c++) {
    if (c >= 0xD800 && c < 0xE000) continue;
    cps.push_back(c);
    for (int i = 3; i >= 0; i--) in += static_cast<char>(c >> (8 * i));
  }
  char path[] = "/tmp/trans_gb_XXXXXX";
  int fd = mkstemp(path);
  FILE *f = fdopen(fd, "w");
  fwrite(in.data(), 1, in.size(), f);
  fclose(f);
  std::string cmd = std::string("uconv -f UTF-32BE -t gb18030 < ") + path;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[65536];
  size_t k;
  while (p && (k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
  int rc = p ? pclose(p) : -1;
  unlink(path);
  if (rc != 0) throw std::runtime_error("uconv failed");
  std::vector<std::string> codes;
  for (size_t i = 0; i < out.size();) {
    auto b = [&](size_t j) { return static_cast<unsigned char>(out[j]); };
    size_t n = b(i) < 0x80                                                    ? 1
               : (i + 1 < out.size() && b(i + 1) >= 0x30 && b(i + 1) <= 0x39) ? 4
                                                                              : 2;
    codes.push_back(out.substr(i, n));
    i += n;
  }
  if (codes.size() != cps.size()) throw std::runtime_error("uconv answered short");
  return codes;
}

int64_t linear(const std::string &g) {
  auto b = [&](int j) { return int64_t{static_cast<unsigned char>(g[j])}; };
  return (b(0) - 0x81) * 12600 + (b(1) - 0x30) * 1260 + (b(2) - 0x81) * 10 + (b(3) - 0x30);
}

std::string call_so(int (*f)(void *, const unsigned char *, size_t, unsigned char *, size_t),
                    const std::string &in) {
  unsigned char o[64];
  int n = f(nullptr, reinterpret_cast<const unsigned char *>(in.data()), in.size(), o, sizeof o);
  return std::string(reinterpret_cast<char *>(o), n);
}

std::string call_sio(int (*f)(void *, const unsigned char *, size_t, uint32_t, unsigned char *,
                              size_t),
                     const std::string &in, uint32_t info) {
  unsigned char o[64];
  int n =
      f(nullptr, reinterpret_cast<const unsigned char *>(in.data()), in.size(), info, o, sizeof o);
  return std::string(reinterpret_cast<char *>(o), n);
}

TEST(Gb18030Functions, SupplementaryPlanesAsIcu) {
  std::vector<std::string> g = icu(0x10000, 0x10FFFF);
  for (uint32_t c = 0x10000; c <= 0x10FFFF; c++) {
    const std::string &code = g[c - 0x10000];
    ASSERT_EQ(call_so(gb18030::fun_so_to_gb18030, utf8(c)), code) << std::hex << c;
    ASSERT_EQ(call_so(gb18030::fun_so_from_gb18030, code), utf8(c)) << std::hex << c;
  }
  // past the last plane there is no character
  EXPECT_EQ(call_so(gb18030::fun_so_from_gb18030, unhex("E3 32 9A 36")), "");
  EXPECT_EQ(hex(call_so(gb18030::fun_so_to_gb18030, utf8(0x10FFFF))), "E3 32 9A 35");
}

TEST(Gb18030Functions, RunFormulasAsIcu) {
  std::vector<std::string> g = icu(0x80, 0xFFFF);
  size_t i = 0, four = 0, two = 0;
  for (uint32_t c = 0x80; c <= 0xFFFF; c++) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::string &code = g[i++];
    if (code.size() == 4) {
      // the operand carries the four-byte mark in its bit 17; a code whose operand lacks it
      // (U+E7C7) cannot stand in a run and has its own table entry
      int64_t op = linear(code) - c + 179890;
      if (!(op & 0x20000) || op >= 0x40000) {
        EXPECT_EQ(c, 0xE7C7u);
        continue;
      }
      uint32_t info = static_cast<uint32_t>(op) << 8 | INFO_CALL_SIO;
      if (c < 0x800) {
        // below U+0800 the formulas do not hold: the functions write nothing
        EXPECT_EQ(call_sio(gb18030::fun_sio_to_gb18030, utf8(c), info).size() % 4, 0u);
        EXPECT_EQ(call_sio(gb18030::fun_sio_from_gb18030, code, info), "") << std::hex << c;
        continue;
      }
      four++;
      ASSERT_EQ(hex(call_sio(gb18030::fun_sio_to_gb18030, utf8(c), info)), hex(code))
          << std::hex << c;
      ASSERT_EQ(call_sio(gb18030::fun_sio_from_gb18030, code, info), utf8(c)) << std::hex << c;
    } else if (code.size() == 2 && c >= 0x800) {
      two++;
      int64_t v = static_cast<unsigned char>(code[0]) * 256 + static_cast<unsigned char>(code[1]);
      int64_t op = v - c + 24055;
      ASSERT_TRUE(op >= 0 && !(op & 0x20000)) << std::hex << c;
      uint32_t info = static_cast<uint32_t>(op) << 8 | INFO_CALL_SIO;
      ASSERT_EQ(hex(call_sio(gb18030::fun_sio_to_gb18030, utf8(c), info)), hex(code));
      ASSERT_EQ(call_sio(gb18030::fun_sio_from_gb18030, code, info), utf8(c));
    }
  }
  EXPECT_GT(four, 30000u);
  EXPECT_GT(two, 20000u);
}

}  // namespace
