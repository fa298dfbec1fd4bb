// Random and Kernel#rand/srand: the Mersenne Twister (MT19937) with the language's seeding, so a
// seed gives the same sequence as the language's generator.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "numeric/numeric.h"

namespace zt {

namespace {

constexpr int N = 624, M = 397;

// left counts down to the next rebuild of the block and next is the index of the word to hand out.
// After seeding and after each draw left + next is N + 1. Seeding sets them to 1 and N, so the
// first draw goes through next_state.
struct MT {
  uint32_t state[N];
  int left = 1;
  int next = 0;
  zt_value seed = ZT_INT2FIX(0);

  void init_genrand(uint32_t s) {
    state[0] = s;
    for (int j = 1; j < N; ++j)
      state[j] = 1812433253U * (state[j - 1] ^ (state[j - 1] >> 30)) + (uint32_t)j;
    left = 1;
    next = N;
  }

  void init_by_array(const uint32_t *key, int len) {
    init_genrand(19650218U);
    int i = 1, j = 0;
    // Runs for the longer of state and key, so each key word is mixed in at least once; a key of 4
    // words is gone through 156 times. When i wraps, the last word is copied to state[0], because
    // the step at i = 1 reads state[i - 1].
    for (int k = N > len ? N : len; k; --k) {
      state[i] = (state[i] ^ ((state[i - 1] ^ (state[i - 1] >> 30)) * 1664525U)) + key[j] + (uint32_t)j;
      ++i;
      ++j;
      if (i >= N) {
        state[0] = state[N - 1];
        i = 1;
      }
      if (j >= len) j = 0;
    }
    for (int k = N - 1; k; --k) {
      state[i] = (state[i] ^ ((state[i - 1] ^ (state[i - 1] >> 30)) * 1566083941U)) - (uint32_t)i;
      ++i;
      if (i >= N) {
        state[0] = state[N - 1];
        i = 1;
      }
    }
    // The recurrence uses just the top bit of state[0], so setting it guarantees a state that is
    // not all zero, from which the generator could produce nothing but zeros.
    state[0] = 0x80000000U;
    left = 1;
    next = N;
  }

  // Rebuilds the 624 words in place. The loop is split at N - M = 227 to avoid a modulo: up to
  // there state[k + M] is still an old word, and afterwards state[k - 227] is one already renewed
  // in this pass. The last word pairs with the new state[0].
  void next_state() {
    static constexpr uint32_t mag[2] = {0, 0x9908b0dfU};
    int k = 0;
    for (; k < N - M; ++k) {
      uint32_t y = (state[k] & 0x80000000U) | (state[k + 1] & 0x7fffffffU);
      state[k] = state[k + M] ^ (y >> 1) ^ mag[y & 1];
    }
    for (; k < N - 1; ++k) {
      uint32_t y = (state[k] & 0x80000000U) | (state[k + 1] & 0x7fffffffU);
      state[k] = state[k + (M - N)] ^ (y >> 1) ^ mag[y & 1];
    }
    uint32_t y = (state[N - 1] & 0x80000000U) | (state[0] & 0x7fffffffU);
    state[N - 1] = state[M - 1] ^ (y >> 1) ^ mag[y & 1];
    left = N;
    next = 0;
  }

  uint32_t int32() {
    if (--left <= 0) next_state();
    uint32_t y = state[next++];
    // Tempering changes the returned copy; the stored word stays as it is, since next_state builds
    // on untempered words.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
  }

  double real() {  // [0, 1) with 53 random bits
    // The two draws give 27 and 26 bits. a * 2^26 + b is a whole number below 2^53, so the
    // division by 2^53 is exact and the result stays below 1. Swapping the draws would change the
    // sequence for a seed.
    uint32_t a = int32() >> 5, b = int32() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
  }

  // Seeds from an Integer: one 32-bit word through init_genrand, more through init_by_array.
  void seed_with(zt_value s) {
    Mpz z(s);
    // Seeds 5 and -5 give the same sequence, though the seed field keeps the sign.
    mpz_abs(z, z);
    size_t count = 0;
    // Bits are rounded up to whole words, with one spare. mpz_export reports a count of 0 for
    // zero, in which case the zero already in key[0] serves as the single word.
    std::vector<uint32_t> key((mpz_sizeinbase(z, 2) + 31) / 32 + 1, 0);
    mpz_export(key.data(), &count, -1, sizeof(uint32_t), 0, 0, z);
    int len = count ? (int)count : 1;
    if (len > 624) len = 624;
    if (len <= 1) {
      init_genrand(key[0]);
    } else {
      if (key[(size_t)len - 1] == 1) --len;  // the guard word of generated seeds
      init_by_array(key.data(), len);
    }
    seed = s;
  }
};

// Copies the highest set bit into the places below it, giving the smallest 2^k - 1 not below x: 10
// becomes 15, and 0 stays 0.
uint32_t make_mask(uint32_t x) {
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  return x;
}

// Uniform in [0, limit].
uint64_t limited(MT &mt, uint64_t limit) {
  if (!limit) return 0;
  uint64_t mask = limit >> 32 ? (((uint64_t)make_mask((uint32_t)(limit >> 32)) << 32) | 0xffffffffU)
                              : make_mask((uint32_t)limit);
  // Draws until a value fits, because a modulo would favour small results. For limit 5 the mask is
  // 7, so 6 and 7 are thrown away. The mask is less than twice the limit plus one, so more than
  // half of the masked values are accepted.
  for (;;) {
    uint64_t val = 0;
    bool again = false;
    for (int i = 1; i >= 0; --i) {
      // A word with an empty mask costs no draw, so a limit below 2^32 uses one draw per try. The
      // high word comes first and can be rejected before the low one is drawn.
      if ((mask >> (i * 32)) & 0xffffffffU) {
        val |= (uint64_t)mt.int32() << (i * 32);
        val &= mask;
        if (limit < val) {
          again = true;
          break;
        }
      }
    }
    if (!again) return val;
  }
}

// Uniform in [0, limit] for a big limit, digit by digit from the top.
zt_value limited_big(MT &mt, zt_value limit) {
  Mpz lim(limit);
  size_t len = (mpz_sizeinbase(lim, 2) + 31) / 32;
  std::vector<uint32_t> ld(len, 0), out(len, 0);
  mpz_export(ld.data(), nullptr, -1, sizeof(uint32_t), 0, 0, lim);
  for (;;) {
    uint32_t mask = 0;
    bool boundary = true, again = false;
    for (size_t k = len; k-- > 0;) {
      uint32_t l = ld[k], r = 0;
      // The top word is masked to the size of the limit's top word; the words below it use the
      // full 32 bits.
      mask = mask ? 0xffffffffU : make_mask(l);
      if (mask) {
        r = mt.int32() & mask;
        // boundary holds while the words so far equal those of the limit. A larger word then
        // forces a fresh start, and a smaller one puts the result under the limit whatever
        // follows, so later words need no check.
        if (boundary) {
          if (l < r) {
            again = true;
            break;
          }
          if (r < l) boundary = false;
        }
      }
      out[k] = r;
    }
    if (!again) break;
  }
  Mpz v;
  mpz_import(v, len, -1, sizeof(uint32_t), 0, 0, out.data());
  return from_mpz(v);
}

// An Integer in [0, max) for max > 0.
zt_value rand_below(MT &mt, zt_value max) {
  if (ZT_FIXNUM_P(max)) return zt_ulong2num_inline(limited(mt, (uint64_t)ZT_FIX2LONG(max) - 1));
  return limited_big(mt, int_sub(max, ZT_INT2FIX(1)));
}

void mt_mark(void *p) { mark_value(static_cast<MT *>(p)->seed); }
void mt_free(void *p) { delete static_cast<MT *>(p); }
size_t mt_size(const void *) { return sizeof(MT); }

const zt_data_descriptor random_type = {"random", mt_mark, mt_free, mt_size, {nullptr, nullptr}, nullptr, nullptr};

zt_value cRandom = 0;
MT *default_mt = nullptr;

zt_value new_seed() {
  uint32_t buf[4] = {0, 0, 0, 0};
  bool filled = false;
  if (FILE *f = std::fopen("/dev/urandom", "rb")) {
    // The 16 bytes are read as one item, so a short read counts as a failure and the fallback
    // replaces all four words.
    filled = std::fread(buf, sizeof buf, 1, f) == 1;
    std::fclose(f);
  }
  if (!filled) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    buf[0] = (uint32_t)ts.tv_nsec;
    buf[1] = (uint32_t)ts.tv_sec;
    buf[2] = (uint32_t)getpid();
    buf[3] = (uint32_t)(uintptr_t)&ts;
  }
  Mpz z;
  mpz_import(z, 4, -1, sizeof(uint32_t), 0, 0, buf);
  return from_mpz(z);
}

MT &default_rand() {
  if (!default_mt) {
    default_mt = new MT();
    // Registered before a seed is stored, because no heap object marks this MT as mt_mark does for
    // Random instances.
    zt_gc_register_address(&default_mt->seed);  // the seed lives outside the heap
    zt_value s = new_seed();
    default_mt->seed_with(s);
  }
  return *default_mt;
}

MT &get_mt(zt_value self) { return *static_cast<MT *>(zt_check_typeddata(self, &random_type)); }

zt_value seed_arg(zt_value v) {
  zt_value s = zt_to_int(v);
  return s;
}

[[noreturn]] void invalid_arg(zt_value v) {
  std::string s = inspect(v);
  raise_fmt(zt_eArgError, "invalid argument - %s", s.c_str());
}

// rand(max) of Random: Float, Integer or Range; nil or no argument gives a Float in [0, 1).
zt_value random_value(MT &mt, int argc, const zt_value *argv, bool restrictive) {
  // A nil result stands for a range with nothing in it, and the caller decides what that means:
  // rnd_rand and s_rand raise, while f_rand falls back to a Float.
  if (argc > 1) raise_arity(argc, 0, 1);
  if (argc == 0 || argv[0] == ZT_VALUE_NIL) return zt_float_new(mt.real());
  zt_value max = argv[0];
  if (float_p(max)) {
    double m = zt_float_value(max);
    if (restrictive) {
      // Written as a negated comparison so that NaN is refused too.
      if (!(m > 0.0) || std::isinf(m)) invalid_arg(max);
      return zt_float_new(mt.real() * m);
    }
    max = int_from_double(m);
  }
  if (!ZT_SPECIAL_CONST_P(max) && zt_obj_is_kind_of(max, zt_cRange) == ZT_VALUE_TRUE) {
    zt_value beg, end;
    int excl;
    zt_range_values(max, &beg, &end, &excl);
    if (float_p(beg) || float_p(end)) {
      double b = num_to_double(beg), e = num_to_double(end);
      if (e < b || (excl && e == b)) return ZT_VALUE_NIL;
      return zt_float_new(b + mt.real() * (e - b));
    }
    beg = zt_to_int(beg);
    end = zt_to_int(end);
    zt_value span = int_sub(end, beg);
    // 3..7 has a span of 5, so the offset is 0..4 and the result 3..7; 3...7 keeps a span of 4.
    // The span must be positive before rand_below, which subtracts 1 from it.
    if (!excl) span = int_add(span, ZT_INT2FIX(1));
    if (int_sign(span) <= 0) return ZT_VALUE_NIL;
    zt_value off = rand_below(mt, span);
    return int_add(beg, off);
  }
  max = zt_to_int(max);
  if (int_sign(max) == 0) {
    if (restrictive) invalid_arg(argv[0]);
    return zt_float_new(mt.real());
  }
  if (int_sign(max) < 0) {
    if (restrictive) invalid_arg(argv[0]);
    // Without restrictive the sign is dropped, so -6 gives 0..5.
    max = int_neg(max);
  }
  return rand_below(mt, max);
}

zt_value rnd_alloc(zt_value klass) {
  MT *mt = new MT();
  mt->init_genrand(0);
  return zt_data_typed_object_alloc(klass, mt, &random_type);
}

zt_value rnd_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  zt_value s = argc == 1 ? seed_arg(argv[0]) : new_seed();
  get_mt(self).seed_with(s);
  return self;
}

zt_value rnd_rand(int argc, const zt_value *argv, zt_value self) {
  zt_value v = random_value(get_mt(self), argc, argv, true);
  // argv[0] exists here: without an argument random_value gives a Float, and nil comes from a
  // Range argument.
  if (v == ZT_VALUE_NIL) invalid_arg(argv[0]);
  return v;
}

zt_value rnd_bytes(zt_value self, zt_value n) {
  MT &mt = get_mt(self);
  int64_t len = zt_num2long(n);
  if (len < 0) raise_str(zt_eArgError, "negative string size (or size too big)");
  std::string out((size_t)len, '\0');
  size_t i = 0;
  // Each draw supplies four bytes, lowest first. A remainder costs one more draw whose unused
  // bytes are lost: 6 bytes take two draws, and the next call starts on a fresh one.
  for (; i + 4 <= out.size(); i += 4) {
    uint32_t x = mt.int32();
    for (int k = 0; k < 4; ++k, x >>= 8) out[i + (size_t)k] = (char)x;
  }
  if (i < out.size()) {
    uint32_t x = mt.int32();
    for (; i < out.size(); ++i, x >>= 8) out[i] = (char)x;
  }
  return str_new(out, ENCIDX_ASCII8BIT);
}

zt_value rnd_seed(zt_value self) { return get_mt(self).seed; }

zt_value rnd_eq(zt_value self, zt_value other) {
  // The class test comes first, so get_mt is not asked to unwrap an unrelated object. Position
  // counts as well as state: two generators with one seed differ once one of them has drawn more
  // numbers.
  if (zt_class_of(self) != zt_class_of(other)) return ZT_VALUE_FALSE;
  MT &a = get_mt(self), &b = get_mt(other);
  return ZT_BOOL(memcmp(a.state, b.state, sizeof a.state) == 0 && a.left == b.left && a.next == b.next &&
                 obj_equal(a.seed, b.seed));
}

zt_value s_new_seed(zt_value) { return new_seed(); }
zt_value s_rand(int argc, const zt_value *argv, zt_value) {
  zt_value v = random_value(default_rand(), argc, argv, true);
  if (v == ZT_VALUE_NIL) invalid_arg(argv[0]);
  return v;
}

zt_value f_srand(int argc, const zt_value *argv, zt_value) {
  if (argc > 1) raise_arity(argc, 0, 1);
  MT &mt = default_rand();
  // Read before seed_with overwrites it. If nothing has used the shared generator yet,
  // default_rand has just seeded it, so the value returned is that generated seed.
  zt_value old = mt.seed;
  zt_value s = argc == 1 ? seed_arg(argv[0]) : new_seed();
  mt.seed_with(s);
  return old;
}

zt_value f_rand(int argc, const zt_value *argv, zt_value) {
  zt_value v = random_value(default_rand(), argc, argv, false);
  if (v == ZT_VALUE_NIL) return zt_float_new(default_rand().real());
  return v;
}

}  // namespace

void init_random() {
  cRandom = zt_define_class("Random", zt_cObject);
  zt_gc_register_address(&cRandom);
  zt_define_alloc_func(cRandom, rnd_alloc);
  define_methods(cRandom, {
                              {"initialize", fn(rnd_initialize), -1},
                              {"rand", fn(rnd_rand), -1},
                              {"bytes", fn(rnd_bytes), 1},
                              {"seed", fn(rnd_seed), 0},
                              {"==", fn(rnd_eq), 1},
                          });
  // Random.rand and the global rand draw from the same default generator, so either form of srand
  // resets both. They differ in how they treat zero, negative, Float and empty range arguments.
  define_singleton_methods(cRandom, {
                                        {"new_seed", fn(s_new_seed), 0},
                                        {"rand", fn(s_rand), -1},
                                        {"srand", fn(f_srand), -1},
                                    });
  zt_define_global_function("rand", fn(f_rand), -1);
  zt_define_global_function("srand", fn(f_srand), -1);
}

}  // namespace zt
