// Wrapping records, converting other numbers, and the conversions out of Arbnum.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arbnum.h"

namespace arbnum {

namespace {

// The power is taken by the scripts' own `pow`, so the result can grow past 64 bits. Callers pass
// a count that is zero or above: they negate `k` themselves when it is below zero.
zt_value pow10_int(int64_t k) { return zt_funcall(ZT_INT2FIX(10), ids.pow, 1, zt_ll2inum(k)); }

// The significant digits of a finite record as an Integer, and the decimal exponent
// to apply to them: value = sign * N * 10 ** k.
zt_value digits_integer(const VpNumber *p, int64_t *k) {
  // The digits are read as a fraction, 0.DIGITS times ten to `VpExponent10`, so `k` is that
  // exponent less the number of digits. For 123.45 the digits are "12345" and the exponent is 3,
  // which gives N = 12345 and k = 3 - 5 = -2.
  std::string digits;
  VpSzMantissa(p, digits);
  const char *d = digits.c_str();
  // The sign is dropped from the text, since callers apply `p->sign` to the Integer afterwards.
  if (*d == '-') ++d;
  *k = VpExponent10(p) - (int64_t)strlen(d);
  return zt_cstr_to_inum(d, 10, 0);
}

}  // namespace

// Immediate values are turned away first, because the typed-data check needs a heap object.
bool is_kind_of_Arbnum(zt_value v) {
  return !ZT_SPECIAL_CONST_P(v) && zt_type(v) == T_DATA &&
         zt_typeddata_is_kind_of(v, &Arbnum_data_type);
}

// Builds the record before its object. `Temp` holds the record while the object is allocated, and
// `release` then hands it over, so that it has one owner at a time. The back pointer in `owner` is
// what `ToValue` later returns to scripts.
VpNumber *VpNewZtClass(size_t digits, const char *text, zt_value klass) {
  Temp p(VpAlloc(digits, text));
  zt_value obj = zt_data_typed_object_alloc(klass, p.get(), &Arbnum_data_type);
  VpNumber *r = p.release();
  r->owner = obj;
  return r;
}

Num VpCreateZtObject(size_t digits, const char *text) {
  return Num(VpNewZtClass(digits, text, zt_cArbnum));
}

// Makes `dst` a duplicate of `src`, or allocates a new record when `dst` is null. Callers must go
// on with the returned pointer, because resizing may move the record. The owner stays that of the
// destination, or 0 for a new record, so a copy does not pass itself off as the source's object.
VpNumber *VpCopy(VpNumber *dst, const VpNumber *src) {
  size_t bytes = RecordBytes(src->capacity);
  zt_value owner = dst ? dst->owner : 0;
  dst = static_cast<VpNumber *>(dst ? VpMemRealloc(dst, bytes) : VpMemAlloc(bytes));
  dst->owner = owner;
  dst->capacity = src->capacity;
  dst->length = src->length;
  dst->exponent = src->exponent;
  dst->sign = src->sign;
  dst->flag = src->flag;
  // All the capacity is copied, not just the `length` words in use, to match the capacity taken
  // over above.
  memcpy(dst->words, src->words, src->capacity * sizeof(uint32_t));
  return dst;
}

// Reports NaN and the infinities with a last argument of 0, where `Arbnum_check_num` passes 1.
// When `VpException` returns, the special value itself is still the answer.
zt_value ToValue(VpNumber *p) {
  if (IsNaN(p))
    VpException(EXCEPTION_NaN, "Computation results to 'NaN'(Not a Number)", 0);
  else if (IsPosInf(p))
    VpException(EXCEPTION_INFINITY, "Computation results to 'Infinity'", 0);
  else if (IsNegInf(p))
    VpException(EXCEPTION_INFINITY, "Computation results to '-Infinity'", 0);
  return p->owner;
}

// Integer and Rational conversion run this before they read digits, as NaN and the infinities have
// no digits to give.
void Arbnum_check_num(const VpNumber *p) {
  if (IsNaN(p))
    VpException(EXCEPTION_NaN, "Computation results to 'NaN'(Not a Number)", 1);
  else if (IsPosInf(p))
    VpException(EXCEPTION_INFINITY, "Computation results to 'Infinity'", 1);
  else if (IsNegInf(p))
    VpException(EXCEPTION_INFINITY, "Computation results to '-Infinity'", 1);
}

// Immediates are shown by their inspected text, other objects by their class name. Either string
// is duplicated first, because the message is appended in place and must not alter the string it
// came from.
void cannot_be_coerced_into_Arbnum(zt_value exc_class, zt_value v) {
  zt_value str;
  if (ZT_SPECIAL_CONST_P(v))
    str = zt_str_dup(zt_inspect(v));
  else
    str = zt_str_dup(zt_class_name(zt_obj_class(v)));
  zt_str_cat_cstr(str, " can't be coerced into Arbnum");
  zt_exc_raise(zt_exc_new3(exc_class, str));
}

Num GetVpValueWithPrec(zt_value v, int64_t digits, int must) {
  zt_value first_rational = ZT_VALUE_UNDEF;
  for (;;) {
    switch (zt_type(v)) {
      case T_FIXNUM: {
        char buf[32];
        // A 64-bit integer has at most 19 digits, so with sign and terminator it needs 21 bytes of
        // the buffer.
        snprintf(buf, sizeof buf, "%lld", (long long)ZT_FIX2LONG(v));
        return VpCreateZtObject(19, buf);
      }
      case T_BIGNUM: {
        zt_value s = zt_big2str(v, 10);
        Num r = VpCreateZtObject(sat_add((size_t)zt_string_length(s), 10), zt_string_ptr(s));
        // Names `s` as still in use, so that the compiler keeps it within the collector's sight
        // while the record is built from its bare character pointer.
        __asm__ volatile("" : : "r"(s) : "memory");
        return r;
      }
      case T_DATA:
        // An Arbnum is answered with its own record, not a copy, and `digits` plays no part.
        if (is_kind_of_Arbnum(v)) return Num(static_cast<VpNumber *>(ZT_DATA_PTR(v)));
        goto unsupported;
      case T_FLOAT:
        // The missing precision is tested first and leads to an argument error; more than
        // `DBLE_FIG` digits leads to a type error.
        if (digits < 0) goto no_precision;
        if (digits > DBLE_FIG) goto unsupported;
        v = zt_funcall(v, ids.to_r, 0);
        continue;
      case T_RATIONAL: {
        if (digits < 0) goto no_precision;
        // Remembers the first Rational met. If a later round comes back to that same object, the
        // division made no progress and the loop has to end.
        if (first_rational == ZT_VALUE_UNDEF)
          first_rational = v;
        else if (v == first_rational)
          goto unsupported;
        auto *rat = reinterpret_cast<zt_rational_object *>(v);
        // The numerator needs no precision of its own, hence -1; `digits` is applied to the
        // division that follows.
        Num num = GetVpValueWithPrec(rat->num, -1, must);
        if (!num) goto unsupported;
        v = Arbnum_div2_n(num.obj, rat->den, zt_ll2inum(digits));
        continue;
      }
      default:
        goto unsupported;
    }
  }
no_precision:
  if (must)
    zt_raise(zt_eArgError, "%s can't be coerced into Arbnum without a precision",
             zt_obj_classname(v));
  return Num();
unsupported:
  if (must) cannot_be_coerced_into_Arbnum(zt_eTypeError, v);
  return Num();
}

// Without a precision a Float or a Rational is refused: it raises when `must` is set and gives an
// empty `Num` otherwise.
Num GetVpValue(zt_value v, int must) { return GetVpValueWithPrec(v, -1, must); }

// Works in words, not decimal digits: the longer length plus the distance between the exponents.
// Lengths 2 and 3 with exponents 5 and 1 give 3 + 4 = 7. NaN or an infinity on either side gives
// `SIZE_MAX`.
size_t GetAddSubPrec(const VpNumber *a, const VpNumber *b) {
  if (!IsDef(a) || !IsDef(b)) return SIZE_MAX;
  size_t mx = a->length > b->length ? a->length : b->length;
  if (a->exponent != b->exponent) {
    int64_t d = a->exponent - b->exponent;
    // The negation is done in unsigned arithmetic, which is defined even for the lowest `int64_t`.
    uint64_t ad = d < 0 ? (uint64_t)0 - (uint64_t)d : (uint64_t)d;
    size_t sum;
    if (__builtin_add_overflow(mx, (size_t)ad, &sum))
      return (size_t)VpException(EXCEPTION_INFINITY, "Exponent overflow", 0);
    mx = sum;
  }
  return mx;
}

// Zero is accepted; the error is for values below it. Nothing but a Fixnum passes the type check.
int GetPositiveInt(zt_value v) {
  zt_check_type(v, T_FIXNUM);
  long n = zt_fix2int(v);
  if (n < 0) zt_raise(zt_eArgError, "argument must be positive");
  return (int)n;
}

// Takes a symbol or a Fixnum. Several symbols share a mode, such as `down` and `truncate`, and an
// unknown symbol raises instead of falling back to a default.
int check_rounding_mode(zt_value v) {
  if (ZT_SYMBOL_P(v)) {
    zt_ident id = ZT_SYM_TO_ID(v);
    if (id == ids.up) return ROUND_UP;
    if (id == ids.down || id == ids.truncate) return ROUND_DOWN;
    if (id == ids.half_up || id == ids.dflt) return ROUND_HALF_UP;
    if (id == ids.half_down) return ROUND_HALF_DOWN;
    if (id == ids.half_even || id == ids.banker) return ROUND_HALF_EVEN;
    if (id == ids.ceiling || id == ids.ceil) return ROUND_CEILING;
    if (id == ids.floor) return ROUND_FLOOR;
    zt_raise(zt_eArgError, "invalid rounding mode");
  }
  zt_check_type(v, T_FIXNUM);
  uint16_t m = (uint16_t)zt_fix2uint(v);
  if (!VpIsRoundMode(m)) zt_raise(zt_eArgError, "invalid rounding mode");
  return m;
}

// Reads the digit words straight from the object. They lie either inside it, with their count
// packed into the flag bits, or on the heap with a separate length. A number with no words counts
// as zero.
int bigzero_p(zt_value big) {
  auto *b = reinterpret_cast<zt_bignum_object *>(big);
  const uint32_t *d;
  int64_t n;
  if (b->basic.flags & ZT_BIGNUM_EMBED_FLAG) {
    d = b->as.ary;
    n = (int64_t)((b->basic.flags & ZT_BIGNUM_EMBED_LEN_MASK) >> ZT_BIGNUM_EMBED_LEN_SHIFT);
  } else {
    d = b->as.heap.digits;
    n = b->as.heap.len;
  }
  for (int64_t i = 0; i < n; ++i)
    if (d[i]) return 0;
  return 1;
}

zt_value Arbnum_to_i(zt_value self) {
  Num p = GetVpValue(self, 1);
  Arbnum_check_num(p);
  int64_t e = VpExponent10(p);
  // An exponent of zero or less means a magnitude below 1, which truncates to 0.
  if (e <= 0) return ZT_INT2FIX(0);
  // Here the whole integer part fits the first word, and later words hold only the fraction. For
  // 12.75 the exponent is 2 and the word is 12.
  if (e <= BASE_FIG) {
    int64_t w = p->words[0];
    return zt_long2num_inline(p->sign > 0 ? w : -w);
  }
  int64_t k;
  zt_value n = digits_integer(p, &k);
  // For -123456789012.5 the digits are 1234567890125 and k is -1, so the division by 10 gives
  // 123456789012 and the sign makes it -123456789012.
  zt_value ret;
  // truncate toward zero on the magnitude, then apply the sign
  if (k < 0)
    ret = zt_funcall(n, ids.div, 1, pow10_int(-k));
  else
    ret = zt_funcall(n, ids.mul, 1, pow10_int(k));
  if (p->sign < 0) ret = zt_funcall(ret, ids.mul, 1, ZT_INT2FIX(-1));
  // A Float here means that the power or product left the Integers, so it is reported as infinite.
  if (zt_type(ret) == T_FLOAT) zt_raise(zt_eFloatDomainError, "Infinity");
  return ret;
}

zt_value Arbnum_to_f(zt_value self) {
  Num p = GetVpValue(self, 1);
  double d;
  int64_t e;
  // Any answer but 1 means that `d` already holds the result and no text has to be parsed.
  if (VpVtoD(&d, &e, p) != 1) return zt_float_new(d);
  if (e > 317) goto overflow;
  if (e < -316) goto underflow;
  {
    std::string text;
    VpToString(p, text, 0, 0);
    // `strtod` does not clear `errno` on success, so an old `ERANGE` would be mistaken for a new
    // one.
    errno = 0;
    d = strtod(text.c_str(), nullptr);
    // A range error with a finite, nonzero result is a subnormal number, and that result is kept.
    if (errno == ERANGE) {
      if (d == 0.0) goto underflow;
      if (std::isinf(d)) goto overflow;
    }
    return zt_float_new(d);
  }
overflow:
  // If the exception call returns, the answer is an infinity with the number's sign; underflow
  // likewise gives a zero that keeps its sign.
  VpException(EXCEPTION_INFINITY, "Arbnum to Float conversion", 0);
  return zt_float_new(p->sign >= 0 ? VpGetDoublePosInf() : VpGetDoubleNegInf());
underflow:
  VpException(EXCEPTION_UNDERFLOW, "Arbnum to Float conversion", 0);
  return zt_float_new(p->sign >= 0 ? 0.0 : VpGetDoubleNegZero());
}

// The conversion is exact. For 1.25 the digits are 125 and k is -2, giving `zt_Rational(125,
// 100)`; a `k` of zero or above multiplies the numerator and leaves 1 below.
zt_value Arbnum_to_r(zt_value self) {
  Num p = GetVpValue(self, 1);
  Arbnum_check_num(p);
  int64_t k;
  zt_value n = digits_integer(p, &k);
  if (p->sign < 0) n = zt_funcall(n, ids.mul, 1, ZT_INT2FIX(-1));
  if (k < 0) return zt_Rational(n, pow10_int(-k));
  return zt_Rational(zt_funcall(n, ids.mul, 1, pow10_int(k)), ZT_INT2FIX(1));
}

namespace {

zt_value Arbnum_version(zt_value) { return zt_usascii_str_new_cstr("1.1.0"); }
zt_value Arbnum_double_fig(zt_value) { return ZT_INT2FIX(DBLE_FIG); }

// Answers the digits in use and the digits allotted, both as whole words times `BASE_FIG`.
zt_value Arbnum_prec(zt_value self) {
  Num p = GetVpValue(self, 1);
  return zt_assoc_new(ZT_INT2FIX((int32_t)(p->length * BASE_FIG)),
                      ZT_INT2FIX((int32_t)(p->capacity * BASE_FIG)));
}

zt_value Arbnum_hash(zt_value self) {
  Num p = GetVpValue(self, 1);
  // both zeros hash alike, as they compare equal
  int64_t h = IsZero(p) ? (int64_t)ARBN_ZERO_POS : (int64_t)p->sign;
  if (h == ARBN_FINITE_POS || h == ARBN_FINITE_NEG) {
    // Only the words in use are hashed, so equal digits in records of different capacity hash
    // alike. NaN and the infinities skip this and hash by sign alone.
    h ^= (int64_t)zt_memhash(p->words, (long)(p->length * sizeof(uint32_t)));
    h = (int64_t)((uint64_t)h + (uint64_t)p->exponent);
  }
  // The shift makes room for the Fixnum tag and drops the top bit of the hash.
  return ((zt_value)h << 1) | ZT_FIXNUM_FLAG;
}

// Writes the capacity in digits, a colon and the number's text, the form that `Arbnum_load` takes
// apart.
zt_value Arbnum_dump(int argc, const zt_value *argv, zt_value self) {
  zt_value depth;
  zt_scan_args(argc, argv, "01", &depth);
  Num p = GetVpValue(self, 1);
  std::string text = std::to_string(p->capacity * BASE_FIG);
  text += ':';
  VpToString(p, text, 0, 0);
  return zt_str_new(text.data(), (long)text.size());
}

zt_value Arbnum_load(zt_value klass, zt_value str) {
  zt_string_value(&str);
  zt_check_safe_obj(str);
  std::string s(zt_string_ptr(str), (size_t)zt_string_length(str));
  size_t i = 0, m = 0;
  for (; i < s.size() && s[i] != ':'; ++i) {
    if (!zt_isdigit((unsigned char)s[i]))
      zt_raise(zt_eTypeError, "load failed: invalid character in the marshaled string");
    // The sum saturates, so an overlong count cannot wrap round to a small one.
    m = sat_add(sat_mul(m, 10), (size_t)(s[i] - '0'));
  }
  if (i < s.size()) ++i;
  // A record dumped with 3 words arrives as 3 * `BASE_FIG`. One word comes off here, leaving `w`
  // at 2, and the limit of `w + 1` below brings the capacity back to 3.
  if (m > (size_t)BASE_FIG) m -= BASE_FIG;
  Num p(VpNewZtClass(m, s.c_str() + i, klass));
  size_t w = m / BASE_FIG;
  if (w && p->capacity > w) {
    // never below the words the text filled
    size_t cap = w + 1 > p->length ? w + 1 : p->length;
    if (cap < p->capacity) p->capacity = cap;
  }
  return ToValue(p);
}

// A first argument with any of its low eight bits set deals with exception flags, and exactly 256
// deals with the rounding mode. A nil second argument only reads the setting.
zt_value Arbnum_mode(int argc, const zt_value *argv, zt_value) {
  zt_value which, val;
  zt_scan_args(argc, argv, "11", &which, &val);
  zt_check_type(which, T_FIXNUM);
  long f = zt_fix2int(which);
  if (f & 0xff) {
    if (ZT_NIL_P(val)) return ZT_INT2FIX(VpGetException());
    if (val != ZT_VALUE_TRUE && val != ZT_VALUE_FALSE)
      zt_raise(zt_eArgError, "second argument must be true or false");
    unsigned mode = VpGetException();
    for (unsigned bit : {EXCEPTION_INFINITY, EXCEPTION_NaN, EXCEPTION_UNDERFLOW, EXCEPTION_ZERODIVIDE}) {
      if (!(f & bit)) continue;
      // The mode is read again for each bit, so that a change builds on the one just stored.
      mode = VpGetException();
      VpSetException(val == ZT_VALUE_TRUE ? (mode | bit) : (mode & ~bit));
    }
    return ZT_INT2FIX(VpGetException());
  }
  if (f == 256) {
    if (ZT_NIL_P(val)) return ZT_INT2FIX(VpGetRoundMode());
    return ZT_INT2FIX(VpSetRoundMode(check_rounding_mode(val)));
  }
  zt_raise(zt_eTypeError, "first argument for Arbnum#mode invalid");
}

zt_value Arbnum_IsNaN(zt_value self) { return ZT_BOOL(IsNaN(GetVpValue(self, 1))); }
zt_value Arbnum_IsInfinite(zt_value self) {
  Num p = GetVpValue(self, 1);
  if (IsPosInf(p)) return ZT_INT2FIX(1);
  if (IsNegInf(p)) return ZT_INT2FIX(-1);
  return ZT_VALUE_NIL;
}
zt_value Arbnum_IsFinite(zt_value self) { return ZT_BOOL(IsDef(GetVpValue(self, 1))); }

// Answers the converted operand first and the receiver second. A Float operand turns the receiver
// into a Float instead. A Rational needs a precision and gets the receiver's digits in use; other
// operands are converted without one.
zt_value Arbnum_coerce(zt_value self, zt_value other) {
  Num p = GetVpValue(self, 1);
  if (zt_type(other) == T_FLOAT) return zt_assoc_new(other, Arbnum_to_f(self));
  Num b = zt_type(other) == T_RATIONAL
              ? GetVpValueWithPrec(other, (int64_t)(p->length * BASE_FIG), 1)
              : GetVpValue(other, 1);
  return zt_assoc_new(b.obj, self);
}

zt_value Arbnum_uplus(zt_value self) { return self; }

}  // namespace

// An arity of -1 goes with the functions that take `argc` and `argv`; the other numbers count the
// arguments after `self`.
void setup_values(zt_value klass) {
  zolt::define_singleton_methods(klass, {
      {"mode", zolt::method_fn(Arbnum_mode), -1},
      {"double_fig", zolt::method_fn(Arbnum_double_fig), 0},
      {"_load", zolt::method_fn(Arbnum_load), 1},
      {"ver", zolt::method_fn(Arbnum_version), 0},
  });
  zolt::define_methods(klass, {
      {"precs", zolt::method_fn(Arbnum_prec), 0},
      {"hash", zolt::method_fn(Arbnum_hash), 0},
      {"to_i", zolt::method_fn(Arbnum_to_i), 0},
      {"to_int", zolt::method_fn(Arbnum_to_i), 0},
      {"to_r", zolt::method_fn(Arbnum_to_r), 0},
      {"+@", zolt::method_fn(Arbnum_uplus), 0},
      {"to_f", zolt::method_fn(Arbnum_to_f), 0},
      {"coerce", zolt::method_fn(Arbnum_coerce), 1},
      {"nan?", zolt::method_fn(Arbnum_IsNaN), 0},
      {"infinite?", zolt::method_fn(Arbnum_IsInfinite), 0},
      {"finite?", zolt::method_fn(Arbnum_IsFinite), 0},
      {"_dump", zolt::method_fn(Arbnum_dump), -1},
  });
}

}  // namespace arbnum
