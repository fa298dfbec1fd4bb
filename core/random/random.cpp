// Random, Kernel#rand and Kernel#srand over a Mersenne Twister (MT19937), reproducible from a seed.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "internal.h"

namespace zt {

namespace {

// Produces repeatable pseudo-random numbers from a seed and exposes them as Ruby methods. A
// RandomState pairs the generator with its seed, and methods that draw fetch it through ready,
// which seeds it on first use. Draws start at next32 and pass through real, limited or limited_big
// to rand_int and rand_range, then to strict_rand or kernel_rand. The number and order of draws
// decide what a seed yields, so changing either changes the results of existing seeds.
// Kernel#rand, Random.rand and both srand forms share default_random, which init_random creates
// after interning the method names.
class MT19937 {
 public:
  // N is the number of state words; M is the distance to the second word that refill mixes in.
  static constexpr int N = 624, M = 397;

  // Fills the state from one word, each slot depending on the one before. Setting idx_ to N makes
  // the next draw refill first.
  void init_genrand(uint32_t s) {
    mt_[0] = s;
    for (int i = 1; i < N; i++) mt_[i] = 1812433253U * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + (uint32_t)i;
    idx_ = N;
  }

  // Needs at least one key word, since key[0] is read at once. The first loop runs max(N, len)
  // rounds, so a short key repeats and a long one is used in full.
  void init_by_array(const uint32_t *key, size_t len) {
    init_genrand(19650218U);
    size_t i = 1, j = 0;
    for (size_t k = N > len ? N : len; k; k--) {
      mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + (uint32_t)j;
      if (++i >= N) {
        // Slot 0 takes a copy of the last word, so the step at index 1 carries on from the word
        // just written.
        mt_[0] = mt_[N - 1];
        i = 1;
      }
      if (++j >= len) j = 0;
    }
    // This second pass continues from the i where the first stopped and mixes the whole state
    // again without the key.
    for (size_t k = N - 1; k; k--) {
      mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - (uint32_t)i;
      if (++i >= N) {
        mt_[0] = mt_[N - 1];
        i = 1;
      }
    }
    // Guarantees a state that is not all zeros, from which the generator would yield zeros for
    // good.
    mt_[0] = 0x80000000U;
    idx_ = N;
  }

  uint32_t next32() {
    // True after seeding (idx_ is N) and for an unseeded object (N + 1).
    if (idx_ >= N) refill();
    uint32_t y = mt_[idx_++];
    // These steps scramble the returned copy and leave the state alone. Their order is part of the
    // algorithm.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
  }

  // [0, 1) with 53 bits
  double real() {
    // 27 high bits and 26 low bits join as a * 2^26 + b, at most 2^53 - 1, so dividing by 2^53
    // stays below 1. Separate declarators fix the order of the two draws; within one expression it
    // would be unspecified.
    uint32_t a = next32() >> 5, b = next32() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
  }
  // [0, 1] with 53 bits
  double real_inclusive() {
    uint32_t a = next32() >> 5, b = next32() >> 6;
    // The divisor is 2^53 - 1, so the largest draw gives exactly 1.0.
    return (a * 67108864.0 + b) * (1.0 / 9007199254740991.0);
  }

  bool operator==(const MT19937 &o) const {
    // The position counts as well: equal words read from different places would give different
    // next numbers.
    return idx_ == o.idx_ && std::memcmp(mt_, o.mt_, sizeof mt_) == 0;
  }

 private:
  // Renews the N words in place, in ascending order. The first 227 (N - M) use old words further
  // on; the next loop reaches back 227 places to words already renewed. The last word pairs with
  // the new slot 0.
  void refill() {
    static constexpr uint32_t mag[2] = {0, 0x9908b0dfU};
    int k = 0;
    for (; k < N - M; k++) {
      uint32_t y = (mt_[k] & 0x80000000U) | (mt_[k + 1] & 0x7fffffffU);
      mt_[k] = mt_[k + M] ^ (y >> 1) ^ mag[y & 1];
    }
    for (; k < N - 1; k++) {
      uint32_t y = (mt_[k] & 0x80000000U) | (mt_[k + 1] & 0x7fffffffU);
      mt_[k] = mt_[k + (M - N)] ^ (y >> 1) ^ mag[y & 1];
    }
    uint32_t y = (mt_[N - 1] & 0x80000000U) | (mt_[0] & 0x7fffffffU);
    mt_[N - 1] = mt_[M - 1] ^ (y >> 1) ^ mag[y & 1];
    idx_ = 0;
  }

  uint32_t mt_[N] = {};
  int idx_ = N + 1;
};

// Plain assignment copies the generator, its position and the seed. The seed keeps its sign,
// though seeding uses the magnitude.
struct RandomState {
  MT19937 mt;
  zt_value seed = ZT_VALUE_NIL;
  bool seeded = false;
};

// A large seed is a heap object that may be reachable from here alone, so the GC must be told of
// it.
void rnd_mark(void *p) { mark_value(static_cast<RandomState *>(p)->seed); }
void rnd_free(void *p) { delete static_cast<RandomState *>(p); }
size_t rnd_size(const void *) { return sizeof(RandomState); }

const zt_data_descriptor random_type = {"random", rnd_mark, rnd_free, rnd_size, {nullptr, nullptr},
                                        nullptr, nullptr};

zt_value cRandom;
zt_value default_random;  // Random::DEFAULT, also the generator of Kernel#rand

zt_ident id_lshift, id_or, id_and, id_rshift, id_minus, id_plus, id_lt, id_uminus;

// Checks the type and that a state exists, but not that it is seeded; drawing code goes through
// ready instead.
RandomState *state_of(zt_value obj) {
  auto *r = static_cast<RandomState *>(zt_check_typeddata(obj, &random_type));
  if (!r) raise_str(zt_eArgError, "uninitialized Random");
  return r;
}

// ---------------------------------------------------------------- integers

bool int_negative(zt_value v) {
  if (ZT_FIXNUM_P(v)) return ZT_FIX2LONG(v) < 0;
  return ZT_TEST(zt_funcall(v, id_lt, 1, ZT_INT2FIX(0)));
}

bool int_zero(zt_value v) { return ZT_FIXNUM_P(v) && ZT_FIX2LONG(v) == 0; }

// 32-bit words of a non-negative Integer, least significant first (at least one).
std::vector<uint32_t> int_words(zt_value v) {
  std::vector<uint32_t> w;
  if (ZT_FIXNUM_P(v)) {
    // A small value gives one word and 2^32 + 5 gives {5, 1}.
    uint64_t u = (uint64_t)ZT_FIX2LONG(v);
    w.push_back((uint32_t)u);
    if (u >> 32) w.push_back((uint32_t)(u >> 32));
    return w;
  }
  zt_value mask = ZT_LONG2NUM(0xffffffffL), sh = ZT_INT2FIX(32);
  // Ends when the shifted value is a fixnum zero, the one form int_zero accepts.
  while (!int_zero(v)) {
    zt_value low = zt_funcall(v, id_and, 1, mask);
    w.push_back((uint32_t)zt_num2ulong(low));
    v = zt_funcall(v, id_rshift, 1, sh);
  }
  if (w.empty()) w.push_back(0);
  return w;
}

// Reverses int_words, starting at the top word: {5, 1} becomes 1, then 1 * 2^32 + 5.
zt_value int_from_words(const std::vector<uint32_t> &w) {
  zt_value v = ZT_INT2FIX(0);
  for (size_t i = w.size(); i-- > 0;) {
    v = zt_funcall(v, id_lshift, 1, ZT_INT2FIX(32));
    v = zt_funcall(v, id_or, 1, zt_uint2inum(w[i]));
  }
  return v;
}

// Seeds 5 and -5 give the same sequence because the sign is dropped, yet random_equal tells them
// apart by the stored seed.
void seed_state(RandomState *r, zt_value seed) {
  seed = zt_to_int(seed);
  zt_value mag = int_negative(seed) ? zt_funcall(seed, id_uminus, 0) : seed;
  std::vector<uint32_t> key = int_words(mag);
  while (key.size() > 1 && key.back() == 0) key.pop_back();
  if (key.size() <= 1) {
    // A seed below 2^32 takes the single-word path, so it differs from a one-word key passed to
    // init_by_array.
    r->mt.init_genrand(key[0]);
  } else {
    // Applies to any seed whose top word is 1: 2^32 + 5 gives {5, 1} and is seeded with the key
    // {5}.
    if (key.back() == 1) key.pop_back();  // the guard word new_seed adds
    r->mt.init_by_array(key.data(), key.size());
  }
  r->seed = seed;
  r->seeded = true;
}

zt_value new_seed() {
  uint32_t w[4] = {};
  bool got = false;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    got = read(fd, w, sizeof w) == (ssize_t)sizeof w;
    close(fd);
  }
  // A failed open or a short read falls back to the clock, the process id and a stack address.
  if (!got) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    w[0] = (uint32_t)tv.tv_sec;
    w[1] = (uint32_t)tv.tv_usec;
    w[2] = (uint32_t)getpid();
    w[3] = (uint32_t)(uintptr_t)&tv;
  }
  std::vector<uint32_t> words(w, w + 4);
  // A top word of 0 would vanish from the Integer, and a top word of 1 would be taken for the
  // guard. With {a, b, c, 0, 1}, seed_state removes the last 1 and the key keeps four words.
  if (words.back() <= 1) words.push_back(1);  // keeps the length; dropped again when seeding
  return int_from_words(words);
}

// Objects come from random_alloc unseeded, default_random included, so the first use picks a seed
// here.
RandomState *ready(zt_value obj) {
  RandomState *r = state_of(obj);
  if (!r->seeded) seed_state(r, new_seed());
  return r;
}

// Copies the highest set bit into the places below it: 5 (binary 101) becomes 7, and 0 stays 0.
uint64_t make_mask(uint64_t x) {
  for (int s = 1; s < 64; s <<= 1) x |= x >> s;
  return x;
}

// Uniform in [0, limit].
uint64_t limited(MT19937 &mt, uint64_t limit) {
  // No draw happens here, so rand(1) returns 0 without advancing the generator.
  if (!limit) return 0;
  // Draws are masked and rejected, not reduced by a remainder, which would favour small values.
  // With limit 5 the mask is 7, and a draw of 6 or 7 starts over.
  uint64_t mask = make_mask(limit);
retry:
  uint64_t val = 0;
  for (int i = 1; i >= 0; i--) {
    // The high word comes first. Below 2^32 its mask is zero, so one attempt costs one draw, not
    // two.
    if ((mask >> (i * 32)) & 0xffffffffU) {
      val |= (uint64_t)mt.next32() << (i * 32);
      val &= mask;
      if (limit < val) goto retry;
    }
  }
  return val;
}

// Uniform in [0, limit] for an Integer limit of any size.
zt_value limited_big(MT19937 &mt, zt_value limit) {
  std::vector<uint32_t> lim = int_words(limit);
  std::vector<uint32_t> rnd(lim.size());
retry:
  uint32_t mask = 0;
  // Stays true while the drawn words equal those of the limit. A larger word then means a restart,
  // while a smaller one leaves the remaining words free.
  bool boundary = true;
  for (size_t i = lim.size(); i-- > 0;) {
    uint32_t r = 0;
    // The top nonzero word is masked to its own bit length; the words below it use their full 32
    // bits.
    mask = mask ? 0xffffffffU : (uint32_t)make_mask(lim[i]);
    if (mask) {
      r = mt.next32() & mask;
      if (boundary) {
        if (lim[i] < r) goto retry;
        if (r < lim[i]) boundary = false;
      }
    }
    rnd[i] = r;
  }
  return int_from_words(rnd);
}

// Uniform in [0, max); nil when max is not positive.
zt_value rand_int(MT19937 &mt, zt_value max) {
  if (ZT_FIXNUM_P(max)) {
    long m = ZT_FIX2LONG(max);
    if (m <= 0) return ZT_VALUE_NIL;
    return zt_ull2inum(limited(mt, (uint64_t)m - 1));
  }
  if (int_negative(max) || int_zero(max)) return ZT_VALUE_NIL;
  zt_value lim = zt_funcall(max, id_minus, 1, ZT_INT2FIX(1));
  // Subtracting 1 can bring the smallest large Integer back into fixnum range, where the faster
  // path applies.
  if (ZT_FIXNUM_P(lim)) return zt_ull2inum(limited(mt, (uint64_t)ZT_FIX2LONG(lim)));
  return limited_big(mt, lim);
}

[[noreturn]] void invalid_argument(zt_value arg) {
  zt_raise(zt_eArgError, "invalid argument - %s", inspect(arg).c_str());
}

double finite_float(zt_value f) {
  double d = zt_float_value(f);
  if (!std::isfinite(d)) raise_str(zt_eFloatDomainError, std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity");
  return d;
}

bool is_integer(zt_value v) { return ZT_FIXNUM_P(v) || zt_type(v) == T_BIGNUM; }

// A value from a Range; false when arg is not a Range.
zt_value rand_range(MT19937 &mt, zt_value range, bool *is_range) {
  zt_value beg = ZT_VALUE_NIL, end = ZT_VALUE_NIL;
  int excl = 0;
  *is_range = false;
  if (!zt_range_values(range, &beg, &end, &excl)) return ZT_VALUE_NIL;
  *is_range = true;
  // A range without a beginning or an end has no finite span to draw from.
  if (beg == ZT_VALUE_NIL || end == ZT_VALUE_NIL) raise_str(zt_eFloatDomainError, "Infinity");
  // An offset within the span is drawn first and beg added at the end.
  zt_value span = zt_funcall(end, id_minus, 1, beg);
  zt_value v = ZT_VALUE_NIL;
  // A Float span must not be converted, or 1.0..2.5 would lose the half of its span of 1.5.
  zt_value ispan = zt_type(span) == T_FLOAT ? ZT_VALUE_NIL : zt_check_to_integer(span, "to_int");
  if (ispan != ZT_VALUE_NIL) {
    // For 3...7 the span is 4 and the limit 3, giving 3 to 6. For 3...3 the limit is -1, so v
    // stays nil.
    zt_value lim = excl ? zt_funcall(ispan, id_minus, 1, ZT_INT2FIX(1)) : ispan;
    if (!int_negative(lim)) {
      v = ZT_FIXNUM_P(lim) ? zt_ull2inum(limited(mt, (uint64_t)ZT_FIX2LONG(lim))) : limited_big(mt, lim);
    }
  } else if (ZT_TEST(zt_obj_is_kind_of(span, zt_cNumeric))) {
    double max = zt_num2dbl(span), mid = 0.5;
    int scale = 1;
    // The ends of -1e308..1e308 are finite but their difference is not. Halving both gives a width
    // of 1e308 around a middle of 0, and scale doubles the result after the multiplication by r -
    // 0.5, which keeps it finite.
    if (std::isinf(max)) {
      double lo = zt_num2dbl(beg) / 2.0;
      max = zt_num2dbl(end) / 2.0;
      scale = 2;
      mid = max + lo;
      max -= lo;
    } else if (std::isnan(max)) {
      raise_str(zt_eFloatDomainError, "NaN");
    }
    if (max > 0.0) {
      double r = excl ? mt.real() : mt.real_inclusive();
      // Returns at once because mid already places the value in the range; adding beg below would
      // shift it.
      if (scale > 1) return zt_float_new((r - 0.5) * max * scale + mid);
      v = zt_float_new(r * max);
    } else if (max == 0.0 && !excl) {
      // x..x holds one value. x...x and a reversed range leave v nil, which callers see as empty.
      v = zt_float_new(0.0);
    }
  }
  if (v == ZT_VALUE_NIL) return v;
  if (ZT_FIXNUM_P(beg) && ZT_FIXNUM_P(v)) return ZT_LONG2NUM(ZT_FIX2LONG(beg) + ZT_FIX2LONG(v));
  if (zt_type(v) == T_FLOAT && (zt_type(beg) == T_FLOAT || is_integer(beg)))
    return zt_float_new(zt_float_value(v) + zt_num2dbl(beg));
  // Other kinds of beg use their own + method, so the result has whatever type that returns.
  return zt_funcall(beg, id_plus, 1, v);
}

// Random#rand and Random.rand: strict about the argument.
zt_value strict_rand(RandomState *r, int argc, const zt_value *argv) {
  if (argc > 1) raise_arity(argc, 0, 1);
  if (argc == 0) return zt_float_new(r->mt.real());
  zt_value arg = argv[0];
  zt_value v = ZT_VALUE_NIL;
  // An explicit nil is refused here, whereas kernel_rand treats it like no argument.
  if (arg == ZT_VALUE_NIL) invalid_argument(arg);
  // A Float skips the integer path, so 1.5 gives a float below 1.5 and not the integer 0.
  if (zt_type(arg) != T_FLOAT) {
    zt_value i = zt_check_to_integer(arg, "to_int");
    if (i != ZT_VALUE_NIL) {
      v = rand_int(r->mt, i);
      if (v == ZT_VALUE_NIL) invalid_argument(arg);
      return v;
    }
  }
  if (zt_type(arg) == T_FLOAT || ZT_TEST(zt_obj_is_kind_of(arg, zt_cNumeric))) {
    double max = finite_float(zt_to_float(arg));
    if (max <= 0.0) invalid_argument(arg);
    return zt_float_new(max * r->mt.real());
  }
  bool is_range;
  v = rand_range(r->mt, arg, &is_range);
  if (!is_range) raise_type_conversion(arg, "Integer");
  // An empty range is an error here; kernel_rand returns nil for it.
  if (v == ZT_VALUE_NIL) invalid_argument(arg);
  return v;
}

// ---------------------------------------------------------------- methods

zt_value random_alloc(zt_value klass) {
  // The new object owns the RandomState, and rnd_free deletes it.
  return zt_data_typed_object_alloc(klass, new RandomState, &random_type);
}

zt_value random_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  RandomState *r = state_of(self);
  seed_state(r, argc ? argv[0] : new_seed());
  return self;
}

zt_value random_rand(int argc, const zt_value *argv, zt_value self) {
  return strict_rand(ready(self), argc, argv);
}

zt_value random_bytes(zt_value self, zt_value n) {
  RandomState *r = ready(self);
  long len = (long)zt_num2long(n);
  if (len < 0) raise_str(zt_eArgError, "negative string size (or size too big)");
  if (len > (1L << 31)) raise_str(zt_eNoMemError, "failed to allocate memory");
  std::string out((size_t)len, '\0');
  size_t i = 0;
  for (; i + 4 <= out.size(); i += 4) {
    uint32_t x = r->mt.next32();
    // Takes the low byte first by shifting, so the bytes do not depend on the machine's byte
    // order.
    for (int k = 0; k < 4; k++, x >>= 8) out[i + (size_t)k] = (char)(x & 0xff);
  }
  // A tail of 1 to 3 bytes uses a whole draw and drops the rest, so two calls for 2 bytes differ
  // from one call for 4.
  if (i < out.size()) {
    uint32_t x = r->mt.next32();
    for (; i < out.size(); i++, x >>= 8) out[i] = (char)(x & 0xff);
  }
  return str_new(out, ENCIDX_ASCII8BIT);
}

zt_value random_seed(zt_value self) { return ready(self)->seed; }

zt_value random_equal(zt_value self, zt_value other) {
  if (!ZT_TEST(zt_obj_is_kind_of(other, cRandom))) return ZT_VALUE_FALSE;
  // The classes must match exactly; an instance of a subclass is not equal to a plain Random.
  if (zt_class_of(self) != zt_class_of(other)) return ZT_VALUE_FALSE;
  RandomState *a = ready(self), *b = ready(other);
  return ZT_BOOL(a->mt == b->mt && obj_equal(a->seed, b->seed));
}

zt_value random_init_copy(zt_value self, zt_value orig) {
  if (self == orig) return self;
  // The original is seeded before the copy, so both continue with the same sequence instead of
  // picking separate seeds later.
  RandomState *a = state_of(self), *b = ready(orig);
  *a = *b;
  return self;
}

zt_value random_s_rand(int argc, const zt_value *argv, zt_value) {
  return strict_rand(ready(default_random), argc, argv);
}

zt_value random_s_new_seed(zt_value) { return new_seed(); }

zt_value do_srand(int argc, const zt_value *argv) {
  if (argc > 1) raise_arity(argc, 0, 1);
  // Seeding first means that even the first srand has an old seed to return.
  RandomState *r = ready(default_random);
  zt_value old = r->seed;
  seed_state(r, argc ? argv[0] : new_seed());
  return old;
}

zt_value random_s_srand(int argc, const zt_value *argv, zt_value) { return do_srand(argc, argv); }

zt_value kernel_srand(int argc, const zt_value *argv, zt_value) { return do_srand(argc, argv); }

// Kernel#rand: lenient; a float below 1 or 0 or nil gives a float, a negative limit counts as
// its magnitude.
zt_value kernel_rand(int argc, const zt_value *argv, zt_value) {
  if (argc > 1) raise_arity(argc, 0, 1);
  RandomState *r = ready(default_random);
  if (argc == 0 || argv[0] == ZT_VALUE_NIL) return zt_float_new(r->mt.real());
  bool is_range;
  // The range test comes before the integer conversion, and an empty range returns nil.
  zt_value v = rand_range(r->mt, argv[0], &is_range);
  if (is_range) return v;
  // Conversion drops the fraction: 0.5 becomes 0 and gives a float, 2.9 becomes 2 and gives 0 or
  // 1, and -5 counts as 5.
  zt_value max = zt_to_int(argv[0]);
  if (int_negative(max)) max = zt_funcall(max, id_uminus, 0);
  if (int_zero(max)) return zt_float_new(r->mt.real());
  return rand_int(r->mt, max);
}

}  // namespace

void init_random() {
  static bool done = false;  // safe to call twice
  if (done) return;
  done = true;
  // The integer helpers call methods through these ids, so they must be set before any seeding or
  // drawing.
  id_lshift = zt_intern("<<");
  id_rshift = zt_intern(">>");
  id_or = zt_intern("|");
  id_and = zt_intern("&");
  id_minus = zt_intern("-");
  id_plus = zt_intern("+");
  id_lt = zt_intern("<");
  id_uminus = zt_intern("-@");
  cRandom = zt_define_class("Random", zt_cObject);
  zt_define_alloc_func(cRandom, random_alloc);
  define_methods(cRandom, {
                              {"initialize", fn(random_initialize), -1},
                              {"initialize_copy", fn(random_init_copy), 1},
                              {"rand", fn(random_rand), -1},
                              {"bytes", fn(random_bytes), 1},
                              {"seed", fn(random_seed), 0},
                              {"==", fn(random_equal), 1},
                          });
  define_singleton_methods(cRandom, {
                                        {"rand", fn(random_s_rand), -1},
                                        {"srand", fn(random_s_srand), -1},
                                        {"new_seed", fn(random_s_new_seed), 0},
                                    });
  default_random = random_alloc(cRandom);
  // The C++ variable alone would not keep the object alive, so it is registered with the GC.
  zt_gc_register_mark_object(default_random);
  zt_define_const(cRandom, "DEFAULT", default_random);
  define_private_methods(zt_mKernel, {
                                         {"rand", fn(kernel_rand), -1},
                                         {"srand", fn(kernel_srand), -1},
                                     });
  // The singleton forms allow Kernel.rand and Kernel.srand with an explicit receiver, which the
  // private ones do not.
  define_singleton_methods(zt_mKernel, {
                                           {"rand", fn(kernel_rand), -1},
                                           {"srand", fn(kernel_srand), -1},
                                       });
}

}  // namespace zt
