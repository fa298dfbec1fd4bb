// Bubble Babble: a pronounceable text form of digests, added to Digest, Digest::Class and
// Digest::Instance. Five-letter groups joined by "-", framed by x, with a running checksum.
#include <array>

#include "zolt/zolt.h"

namespace {

constexpr std::array<char, 6> kVowels = {'a', 'e', 'i', 'o', 'u', 'y'};
constexpr std::array<char, 17> kConsonants = {'b', 'c', 'd', 'f', 'g', 'h', 'k', 'l', 'm',
                                              'n', 'p', 'r', 's', 't', 'v', 'z', 'x'};
// The largest odd count whose output length, count * 3 + 2, fits a signed 64-bit integer.
constexpr uint64_t kMaxInput = 0x2AAAAAAAAAAAAAA9ULL;

zt_ident id_digest;

zt_value bubblebabble_str_new(zt_value str) {
  zt_string_value(&str);
  const auto n = static_cast<uint64_t>(zt_string_length(str));
  if ((n | 1) > kMaxInput) zt_raise(zt_eRuntimeError, "digest string too long");
  // Each full pair of bytes takes six characters with its dash, the last group three and the frame
  // two: n = 0 or 1 gives 5, n = 2 or 3 gives 11.
  zt_value out = zt_str_new(nullptr, static_cast<long>((n | 1) * 3 + 2));
  const auto *in = reinterpret_cast<const unsigned char *>(zt_string_ptr(str));
  char *p = zt_string_ptr(out);
  // c stays within 0 to 35, so c % 6 and c / 6 both index the six vowels.
  unsigned c = 1;
  uint64_t i = 0;
  *p++ = 'x';
  for (;;) {
    // Even lengths, zero included, end in a group that carries the checksum alone; odd lengths
    // leave at the later break, after a last single byte.
    if (i >= n) {
      *p++ = kVowels[c % 6];
      *p++ = kConsonants[16];
      *p++ = kVowels[c / 6];
      break;
    }
    const unsigned b1 = in[i++];
    *p++ = kVowels[(((b1 >> 6) & 3) + c) % 6];
    *p++ = kConsonants[(b1 >> 2) & 15];
    *p++ = kVowels[((b1 & 3) + c / 6) % 6];
    if (i >= n) break;
    const unsigned b2 = in[i++];
    *p++ = kConsonants[(b2 >> 4) & 15];
    *p++ = '-';
    *p++ = kConsonants[b2 & 15];
    // For the input ab, bytes 97 and 98, c goes from 1 to (5 + 679 + 98) % 36 = 26, and the text
    // is ximek-dixux.
    c = (c * 5 + b1 * 7 + b2) % 36;
  }
  *p++ = 'x';
  zt_gc_guarded_ptr(&str);
  return out;
}

zt_value digest_s_bubblebabble(zt_value, zt_value str) { return bubblebabble_str_new(str); }

zt_value class_s_bubblebabble(int argc, const zt_value *argv, zt_value klass) {
  return bubblebabble_str_new(zt_funcall2(klass, id_digest, argc, argv));
}

zt_value instance_bubblebabble(zt_value self) {
  return bubblebabble_str_new(zt_funcall(self, id_digest, 0));
}

}  // namespace

extern "C" ZT_API void Init_bubblebabble(void) {
  // Has to come first, so that the class paths below can be resolved.
  zt_require("digest");
  zt_value mDigest = zt_path2class("Digest");
  zt_value mDigest_Instance = zt_path2class("Digest::Instance");
  zt_value cDigest_Class = zt_path2class("Digest::Class");
  zt_define_module_function(mDigest, "bubblebabble", zolt::method_fn(digest_s_bubblebabble), 1);
  zt_define_singleton_method(cDigest_Class, "bubblebabble", zolt::method_fn(class_s_bubblebabble), -1);
  zt_define_method(mDigest_Instance, "bubblebabble", zolt::method_fn(instance_bubblebabble), 0);
  // The class and instance forms send this message, so it must be set before either is called.
  id_digest = zt_intern("digest");
}
