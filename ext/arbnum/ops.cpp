// Arithmetic and comparison methods, and the digit counts of their results.
#include "arbnum.h"

namespace arbnum {

namespace {

// The operand of + - * / % divmod remainder; empty when the core's coercion must take over.
Num operand(const VpNumber *a, zt_value r) {
  // A Float counts for 16 digits. A Rational may have no finite decimal form, so it is converted
  // to the width of a: 2 words give 18 digits.
  switch (zt_type(r)) {
    case T_FLOAT:
      return GetVpValueWithPrec(r, DBLE_FIG, 1);
    case T_RATIONAL:
      return GetVpValueWithPrec(r, (int64_t)(a->length * BASE_FIG), 1);
    default:
      return GetVpValue(r, 0);
  }
}

// Negates as unsigned, so that the most negative exponent does not overflow.
size_t abs_exp(const VpNumber *a) {
  return a->exponent < 0 ? (size_t)0 - (size_t)a->exponent : (size_t)a->exponent;
}

// Words of the larger operand counting its exponent, as the divisions size their records.
size_t div_words(const VpNumber *a, const VpNumber *b) {
  // A record of 3 words with exponent -5 counts as 8 words.
  size_t wa = sat_add(a->length, abs_exp(a)), wb = sat_add(b->length, abs_exp(b));
  return wa > wb ? wa : wb;
}

// Words a quotient needs so that its integer part is whole: a truncated division on the
// word grid would otherwise lose integer digits when the exponents lie far apart.
size_t integer_quotient_words(const VpNumber *a, const VpNumber *b) {
  // Zeros, infinities and NaN need no extra room. Otherwise exponents of 5 and 1 give 4 + 2 = 6
  // words. An exponent difference that overflows answers SIZE_MAX, so the size saturates instead
  // of wrapping.
  if (!IsDef(a) || !IsDef(b) || IsZero(a) || IsZero(b)) return 0;
  int64_t d;
  if (__builtin_sub_overflow(a->exponent, b->exponent, &d) || d > INT64_MAX - 2) return SIZE_MAX;
  return d + 2 > 0 ? (size_t)(d + 2) : 0;
}

// Shared body of + and -, with op as 1 or -1. NaN operands are returned as they are, the right one
// first.
zt_value addsub(zt_value self, zt_value r, int op) {
  Num a = GetVpValue(self, 1);
  Num b = operand(a, r);
  if (!b) return zt_num_coerce_bin(self, r, op > 0 ? '+' : '-');
  // Pinned only after the coercion has been ruled out, because coercion can run script code and no
  // script may run while the modes are pinned.
  PinModes pin;
  if (IsNaN(b)) return b.obj;
  if (IsNaN(a)) return a.obj;
  size_t mx = GetAddSubPrec(a, b);
  Num c;
  // Two answers of GetAddSubPrec are not sizes. For SIZE_MAX a record of 10 digits is enough to
  // receive the result; for 0 the result is an infinity with the sign of a.
  if (mx == SIZE_MAX) {
    c = VpCreateZtObject(10, "0");
    VpAddSub(c, a, b, op);
  } else {
    c = VpCreateZtObject(sat_mul(mx, BASE_FIG + 1), "0");
    if (!mx)
      SetInf(c, SignOf(a));
    else
      VpAddSub(c, a, b, op);
  }
  return ToValue(c);
}

// Quotient and remainder records of a / b for the plain division.
zt_value Arbnum_divide(Num *c, Num *res, Num *div, zt_value self, zt_value r) {
  // Answers 0 when the records are filled in, or the coerced result when the operand is foreign.
  // Arbnum_div tells the two cases apart by that 0.
  Num a = GetVpValue(self, 1);
  Num b = operand(a, r);
  if (!b) return zt_num_coerce_bin(self, r, '/');
  PinModes pin;
  *div = b;
  size_t digits = sat_mul(sat_add(div_words(a, b), 1), BASE_FIG);
  *c = VpCreateZtObject(digits, "#0");
  *res = VpCreateZtObject(sat_add(sat_mul(2, sat_add(digits, 1)), 10), "#0");
  VpDivd(*c, *res, a, b);
  return 0;
}

// Floor division shared by %, modulo, divmod and div with one argument. Works with the
// precision limit off, so the quotient and modulus are exact.
bool Arbnum_DoDivmod(zt_value self, zt_value r, Num *div, Num *mod) {
  LimitOff off;
  Num a = GetVpValue(self, 1);
  Num b = operand(a, r);
  if (!b) return false;
  // NaN is tested before the zero divisor, so NaN divided by 0 gives NaN, while infinity divided
  // by 0 raises.
  if (IsNaN(a) || IsNaN(b) || (IsInf(a) && IsInf(b))) {
    *div = VpCreateZtObject(1, "NaN");
    *mod = VpCreateZtObject(1, "NaN");
    return true;
  }
  if (IsZero(b)) zt_raise(zt_eZeroDivError, "divided by 0");
  if (IsInf(a)) {
    *div = VpCreateZtObject(1, "#0");
    SetInf(*div, SignOf(a) == SignOf(b) ? 1 : -1);
    *mod = VpCreateZtObject(1, "NaN");
    return true;
  }
  if (IsInf(b)) {
    *div = VpCreateZtObject(1, "0");
    *mod = a;
    return true;
  }
  if (IsZero(a)) {
    *div = VpCreateZtObject(1, "0");
    *mod = VpCreateZtObject(1, "0");
    return true;
  }
  size_t digits = sat_mul(sat_add(div_words(a, b), 1), BASE_FIG);
  // A quotient cut off inside its integer part would give a wrong modulus, so the room grows to
  // hold all integer words.
  size_t whole = sat_mul(integer_quotient_words(a, b), BASE_FIG);
  if (whole > digits) digits = whole;
  Num c = VpCreateZtObject(digits, "0");
  Num res = VpCreateZtObject(sat_add(sat_mul(2, sat_add(digits, 1)), 10), "#0");
  VpDivd(c, res, a, b);
  Num d = VpCreateZtObject(sat_mul(c->length, BASE_FIG + 1), "0");
  VpActiveRound(d, c, ROUND_DOWN, 0);
  VpMult(res, d, b);
  VpAddSub(c, a, res, -1);
  // Truncation rounds towards zero, so operands of unlike sign need a step down. For -7 and 2 the
  // quotient -3.5 truncates to -3 and leaves -1; the step makes them -4 and 1. An exact division
  // has nothing left over and is not adjusted.
  if (!IsZero(c) && SignOf(a) * SignOf(b) < 0) {
    VpAddSub(res, d, VpOne(), -1);
    Num m = VpCreateZtObject(sat_mul(GetAddSubPrec(c, b), BASE_FIG + 1), "0");
    VpAddSub(m, c, b, 1);
    *div = res;
    *mod = m;
  } else {
    *div = d;
    *mod = c;
  }
  return true;
}

zt_value Arbnum_mod(zt_value self, zt_value r) {
  Num div, mod;
  if (Arbnum_DoDivmod(self, r, &div, &mod)) return ToValue(mod);
  return zt_num_coerce_bin(self, r, '%');
}

zt_value Arbnum_divmod(zt_value self, zt_value r) {
  Num div, mod;
  if (Arbnum_DoDivmod(self, r, &div, &mod)) {
    zt_value q = ToValue(div);
    zt_value m = ToValue(mod);
    return zt_assoc_new(q, m);
  }
  return zt_num_coerce_bin(self, r, ids.divmod);
}

// Truncated division for remainder, with the limit off like the floor division.
zt_value Arbnum_remainder(zt_value self, zt_value r) {
  LimitOff off;
  Num a = GetVpValue(self, 1);
  Num b = operand(a, r);
  if (!b) return zt_num_coerce_bin(self, r, ids.remainder);
  size_t digits = sat_mul(sat_add(a->capacity, b->capacity), BASE_FIG);
  size_t whole = sat_mul(integer_quotient_words(a, b), BASE_FIG);
  if (whole > digits) digits = whole;
  size_t work = sat_add(sat_mul(2, sat_add(digits, 1)), 10);
  Num c = VpCreateZtObject(digits, "0");
  Num res = VpCreateZtObject(work, "#0");
  Num t = VpCreateZtObject(work, "#0");
  Num s = VpCreateZtObject(work, "#0");
  VpDivd(c, res, a, b);
  Num d = VpCreateZtObject(sat_mul(c->length, BASE_FIG + 1), "0");
  Num f = VpCreateZtObject(sat_mul(c->length, BASE_FIG + 1), "0");
  VpActiveRound(d, c, ROUND_DOWN, 0);
  // Since a = c * b + res, dropping the integer part of c leaves frac(c) * b + res. For -7 and 2,
  // c is -3.5, its fraction -0.5 gives -1, and res adds 0.
  VpFrac(f, c);
  VpMult(t, f, b);
  VpAddSub(s, res, t, 1);
  return ToValue(s);
}

// Rounds the plain operation's result to n digits, computed with the limit off.
template <typename Plain>
zt_value with_digits(zt_value self, zt_value b, zt_value n, Plain plain) {
  // A count of 0 means no rounding of its own: the plain operation runs under the current
  // precision limit. Otherwise the limit is off during the operation, so that the digits are not
  // cut before the rounding to mx.
  int mx = GetPositiveInt(n);
  if (mx == 0) return plain(self, b);
  zt_value c;
  {
    LimitOff off;
    c = plain(self, b);
  }
  Num cv = GetVpValue(c, 1);
  VpLeftRound(cv, VpGetRoundMode(), mx);
  return ToValue(cv);
}

zt_value Arbnum_add2(zt_value self, zt_value b, zt_value n) { return with_digits(self, b, n, Arbnum_add); }
zt_value Arbnum_sub2(zt_value self, zt_value b, zt_value n) { return with_digits(self, b, n, Arbnum_sub); }

// Serves all comparison operators. op is '*' for <=>, '=' for ==, 'L' for <=, 'G' for >=, and the
// character itself for < and >.
zt_value ArbnumCmp(zt_value self, zt_value r, char op) {
  Num a = GetVpValue(self, 1);
  Num b;
  switch (zt_type(r)) {
    case T_DATA:
      if (is_kind_of_Arbnum(r)) b = GetVpValue(r, 0);
      break;
    case T_FIXNUM:
    case T_BIGNUM:
      b = GetVpValue(r, 0);
      break;
    case T_FLOAT:
      b = GetVpValueWithPrec(r, DBLE_FIG, 0);
      break;
    case T_RATIONAL:
      b = GetVpValueWithPrec(r, (int64_t)(a->length * BASE_FIG), 0);
      break;
    default:
      break;
  }
  // An empty b means that the type has no conversion here, so the other operand's coercion
  // decides. The identifier of a one-character operator is the character itself, which the default
  // case relies on.
  if (!b) {
    switch (op) {
      case '*':
        return zt_num_coerce_cmp(self, r, ids.cmp);
      case '=':
        return ZT_BOOL(ZT_TEST(zt_num_coerce_cmp(self, r, ids.eq)));
      case 'G':
        return zt_num_coerce_relop(self, r, ids.ge);
      case 'L':
        return zt_num_coerce_relop(self, r, ids.le);
      default:
        return zt_num_coerce_relop(self, r, (zt_ident)op);
    }
  }
  int e = VpComp(a, b);
  // 999 is VpComp's answer for operands that have no order. <=> then gives nil, and the other
  // operators, == included, give false.
  if (e == 999) return op == '*' ? ZT_VALUE_NIL : ZT_VALUE_FALSE;
  switch (op) {
    case '*':
      return ZT_INT2FIX(e);
    case '=':
      return ZT_BOOL(e == 0);
    case '<':
      return ZT_BOOL(e < 0);
    case 'L':
      return ZT_BOOL(e <= 0);
    case '>':
      return ZT_BOOL(e > 0);
    case 'G':
      return ZT_BOOL(e >= 0);
    default:
      zt_bug("Undefined operation in ArbnumCmp()");
  }
}

zt_value Arbnum_comp(zt_value self, zt_value r) { return ArbnumCmp(self, r, '*'); }
zt_value Arbnum_eq(zt_value self, zt_value r) { return ArbnumCmp(self, r, '='); }
zt_value Arbnum_le(zt_value self, zt_value r) { return ArbnumCmp(self, r, 'L'); }
zt_value Arbnum_gt(zt_value self, zt_value r) { return ArbnumCmp(self, r, '>'); }
zt_value Arbnum_ge(zt_value self, zt_value r) { return ArbnumCmp(self, r, 'G'); }

zt_value Arbnum_zero(zt_value self) { return ZT_BOOL(IsZero(GetVpValue(self, 1))); }
// Answers self instead of true, so the value can be used directly in a condition chain.
zt_value Arbnum_nonzero(zt_value self) {
  return IsZero(GetVpValue(self, 1)) ? ZT_VALUE_NIL : self;
}

zt_value Arbnum_neg(zt_value self) {
  Num a = GetVpValue(self, 1);
  PinModes pin;
  Num c = VpCreateZtObject(sat_mul(a->length, BASE_FIG + 1), "0");
  VpAsgn(c, a, -1);
  return ToValue(c);
}

zt_value Arbnum_sqrt(zt_value self, zt_value nFig) {
  Num a = GetVpValue(self, 1);
  // Adds 17 guard digits to the request: for 10 digits n is 27, which outweighs the 20 of a
  // two-word operand. The root is not rounded back to nFig.
  size_t n = (size_t)GetPositiveInt(nFig) + DBLE_FIG + 1;
  size_t digits = sat_mul(a->length, BASE_FIG + 1);
  if (n > digits) digits = n;
  Num c = VpCreateZtObject(digits, "0");
  VpSqrt(c, a);
  return ToValue(c);
}

}  // namespace

// Addition and subtraction have external linkage because the series in bigmath.cpp call them
// directly.
zt_value Arbnum_add(zt_value self, zt_value r) { return addsub(self, r, 1); }
zt_value Arbnum_sub(zt_value self, zt_value r) { return addsub(self, r, -1); }

zt_value Arbnum_mult(zt_value self, zt_value r) {
  Num a = GetVpValue(self, 1);
  Num b = operand(a, r);
  if (!b) return zt_num_coerce_bin(self, r, '*');
  PinModes pin;
  // A product needs at most as many words as both operands together. For 2 and 3 words that is 45
  // digits, and 50 are asked for.
  Num c = VpCreateZtObject(sat_mul(sat_add(a->length, b->length), BASE_FIG + 1), "0");
  VpMult(c, a, b);
  return ToValue(c);
}

zt_value Arbnum_div(zt_value self, zt_value r) {
  Num c, res, div;
  if (zt_value coerced = Arbnum_divide(&c, &res, &div, self, r)) return coerced;
  PinModes pin;
  // A first word of 0 means that there is no remainder or that an operand is special, so nothing
  // is left to round. The test also guards the division below.
  if (res->words[0] != 0 && div->words[0] != 0) {
    // Estimates the next quotient word from the leading words: 1 over 3 gives 333333333. The
    // product stays below 10^18 and so fits 64 bits. VpInternalRound uses the estimate to round
    // the last word kept.
    uint32_t v = (uint32_t)((uint64_t)BASE * res->words[0] / div->words[0]);
    VpInternalRound(c, 0, c->words[c->length - 1], v);
  }
  return ToValue(c);
}

// Divides to n significant digits, or like / when n is 0. The quotient gets 18 digits beyond the
// request, so 10 digits are cut from a room of 28.
zt_value Arbnum_div2_n(zt_value self, zt_value b, zt_value n) {
  int ix = GetPositiveInt(n);
  if (ix == 0) return Arbnum_div(self, b);
  Num q;
  {
    LimitOff off;
    q = VpCreateZtObject((size_t)ix + 18, "0");
    Num a = GetVpValue(self, 1);
    Num bv = GetVpValue(b, 1);
    size_t w = a->length + bv->length + 2;
    // The remainder's size is based on at least one word more than the quotient has, even when
    // both operands are short.
    if (w <= q->capacity) w = q->capacity + 1;
    Num r = VpCreateZtObject(sat_mul(sat_add(sat_mul(2, w), 2), BASE_FIG), "#0");
    VpDivd(q, r, a, bv);
  }
  VpLeftRound(q, VpGetRoundMode(), ix);
  return ToValue(q);
}

zt_value Arbnum_div2(int argc, const zt_value *argv, zt_value self) {
  zt_value b, n;
  // With one argument this is floor division and answers an Integer. With a digit count it is a
  // rounded decimal division.
  if (zt_scan_args(argc, argv, "11", &b, &n) == 1) {
    Num div, mod;
    if (Arbnum_DoDivmod(self, b, &div, &mod)) return Arbnum_to_i(ToValue(div));
    return zt_num_coerce_bin(self, b, ids.div);
  }
  return Arbnum_div2_n(self, b, n);
}

zt_value Arbnum_mult2(zt_value self, zt_value b, zt_value n) {
  return with_digits(self, b, n, Arbnum_mult);
}

zt_value Arbnum_abs(zt_value self) {
  Num a = GetVpValue(self, 1);
  PinModes pin;
  Num c = VpCreateZtObject(sat_mul(a->length, BASE_FIG + 1), "0");
  VpAsgn(c, a, 1);
  // The sign codes are symmetric around 0, so negation turns negative zero, finite and infinite
  // values into their positive forms. NaN is 0 and is left alone.
  if (c->sign < 0) c->sign = (int16_t)-c->sign;
  return ToValue(c);
}

zt_value Arbnum_lt(zt_value self, zt_value r) { return ArbnumCmp(self, r, '<'); }

// eql? and === share the function of ==, so they also convert the other operand and do not compare
// types. quo is the same as /, and modulo the same as %.
void setup_ops(zt_value klass) {
  zolt::define_methods(klass, {
      {"add", zolt::method_fn(Arbnum_add2), 2},
      {"sub", zolt::method_fn(Arbnum_sub2), 2},
      {"mult", zolt::method_fn(Arbnum_mult2), 2},
      {"div", zolt::method_fn(Arbnum_div2), -1},
      {"+", zolt::method_fn(Arbnum_add), 1},
      {"-", zolt::method_fn(Arbnum_sub), 1},
      {"-@", zolt::method_fn(Arbnum_neg), 0},
      {"*", zolt::method_fn(Arbnum_mult), 1},
      {"/", zolt::method_fn(Arbnum_div), 1},
      {"quo", zolt::method_fn(Arbnum_div), 1},
      {"%", zolt::method_fn(Arbnum_mod), 1},
      {"modulo", zolt::method_fn(Arbnum_mod), 1},
      {"remainder", zolt::method_fn(Arbnum_remainder), 1},
      {"divmod", zolt::method_fn(Arbnum_divmod), 1},
      {"abs", zolt::method_fn(Arbnum_abs), 0},
      {"sqrt", zolt::method_fn(Arbnum_sqrt), 1},
      {"<=>", zolt::method_fn(Arbnum_comp), 1},
      {"==", zolt::method_fn(Arbnum_eq), 1},
      {"===", zolt::method_fn(Arbnum_eq), 1},
      {"eql?", zolt::method_fn(Arbnum_eq), 1},
      {"<", zolt::method_fn(Arbnum_lt), 1},
      {"<=", zolt::method_fn(Arbnum_le), 1},
      {">", zolt::method_fn(Arbnum_gt), 1},
      {">=", zolt::method_fn(Arbnum_ge), 1},
      {"zero?", zolt::method_fn(Arbnum_zero), 0},
      {"nonzero?", zolt::method_fn(Arbnum_nonzero), 0},
  });
}

}  // namespace arbnum
