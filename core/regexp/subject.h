// Text of any ASCII-compatible encoding seen as UTF-8, so one Unicode matcher serves every
// encoding: each character becomes its code point (through the encoding's transcoder to
// UTF-8), and offsets map back to the original bytes.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace zt::rx {

// Code points for characters that have no single one: a character of one or two bytes keeps
// its code in plane 15, a longer one is handed the next free code point of plane 16 (then of
// plane 15's spare start, then of the unassigned planes 4-13), an invalid byte goes to the end
// of plane 16 (only the library calls match strings with invalid bytes).
constexpr uint32_t PUA_SHORT = 0xF0000, PUA_LONG = 0x100000, PUA_INVALID = 0x10FF00;
constexpr uint32_t UNASSIGNED = 0x40000, UNASSIGNED_END = 0xE0000;

class Decoder {
 public:
  explicit Decoder(int idx);
  const zt_encoding_def *enc;
  int idx;
  // Appends the UTF-8 form of the n-byte character at p (n 0: an invalid byte).
  void append(const unsigned char *p, int n, std::string &out);
  // The byte length of the character at p (avail bytes there, p[0] >= 0x80; 0 for an invalid
  // byte) and, through *e, its entry for put.
  int char_at(const unsigned char *p, size_t avail, uint32_t *e);
  // Appends the UTF-8 form of an entry.
  void put(uint32_t e, std::string &out);
  // Writes it at w (room for 4 bytes) and answers the byte count.
  size_t write(uint32_t e, char *w) {
    if (e < 0x800) {
      w[0] = (char)(0xC0 | (e >> 6));
      w[1] = (char)(0x80 | (e & 0x3F));
      return 2;
    }
    if (e < 0x10000) {
      w[0] = (char)(0xE0 | (e >> 12));
      w[1] = (char)(0x80 | ((e >> 6) & 0x3F));
      w[2] = (char)(0x80 | (e & 0x3F));
      return 3;
    }
    w[0] = (char)(0xF0 | (e >> 18));
    w[1] = (char)(0x80 | ((e >> 12) & 0x3F));
    w[2] = (char)(0x80 | ((e >> 6) & 0x3F));
    w[3] = (char)(0x80 | (e & 0x3F));
    return 4;
  }

 private:
  bool mapped_ = false;  // a transcoder to UTF-8 exists
  uint32_t single_[256] = {};
  std::vector<uint32_t> dbl_;                      // by lead << 8 | trail
  std::unordered_map<uint64_t, uint32_t> longer_;  // 3- and 4-byte characters
  uint32_t next_long_ = 0, next_spare_ = 0, next_free_ = 0;  // private codes handed out so far
  uint32_t entry(const unsigned char *p, int n);
  void fill(const std::vector<std::string> &chars, std::vector<uint32_t> &codes);
  uint32_t code_of_utf8(const std::string &u);
  uint32_t private_code(const std::string &c);
};

// The decoder of an encoding index (made on first use; lives for the process).
Decoder &decoder_for(int idx);

// A subject in UTF-8 with the way back to the original bytes.
struct Subject {
  std::string u;
  const unsigned char *o = nullptr;  // the original bytes; valid while the subject is used
  size_t on = 0;
  Decoder *dec = nullptr;
  // each non-ASCII character of the original in order: its byte length - 1 in bits 0-1, the
  // length of its UTF-8 form in bits 2-7
  std::vector<uint8_t> lens;
  bool invalid = false;  // some byte starts no character
  // (UTF-8 offset, original offset, index in lens) at character boundaries, every STEP bytes
  // of UTF-8 or so
  std::vector<uint32_t> ck_u, ck_o, ck_n;
  static constexpr size_t STEP = 64;

  // From p, n bytes or (when limit is less) up to the first character boundary at or past
  // limit; `on` tells how far it went.
  void build(Decoder &d, const unsigned char *p, size_t n, size_t limit = SIZE_MAX);
  // A character head of the original to its UTF-8 offset (an offset inside a character
  // gives that of the character's head).
  size_t to_u(size_t off) const;
  // A UTF-8 offset (at a code point: every character is one) to the original's.
  size_t to_o(size_t uoff) const;

 private:
  // the boundary the last mapping reached: loops map offsets in rising order
  mutable size_t cur_u = 0, cur_o = 0, cur_n = 0;
  void start_at(size_t k, bool by_u, size_t target, size_t &uo, size_t &oo, size_t &no) const;
};

// A whole frozen string's subject, reused while the string lives and stays the same (valid
// until the next call).
const Subject *subject_of_frozen(zt_value str, int idx);
// The whole frozen string's subject when a loop holds it or the cache has it, else null;
// *held (when given) tells whether a loop holds the string.
const Subject *known_subject(zt_value str, int idx, bool *held);
// Keeps a whole frozen string's subject as subject_of_frozen does.
const Subject *keep_subject(zt_value str, int idx, std::shared_ptr<Subject> s);

}  // namespace zt::rx
