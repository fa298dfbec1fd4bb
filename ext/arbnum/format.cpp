// Rounding methods, text forms, split, exponent, inspect, and the predicates power uses.
#include <climits>
#include <cstdio>

#include "arbnum.h"

namespace arbnum {

namespace {

zt_value str_of(const std::string &s) { return zt_usascii_str_new(s.data(), (long)s.size()); }

// Asks for ten digits per word although a word holds nine, so 3 words ask for 30 digits instead of
// 27 and leave spare room.
zt_value Arbnum_fix(zt_value self) {
  Num a = GetVpValue(self, 1);
  Num c = VpCreateZtObject(sat_mul(a->length, BASE_FIG + 1), "0");
  VpActiveRound(c, a, ROUND_DOWN, 0);
  return ToValue(c);
}

zt_value Arbnum_frac(zt_value self) {
  Num a = GetVpValue(self, 1);
  Num c = VpCreateZtObject(sat_mul(a->length, BASE_FIG + 1), "0");
  VpFrac(c, a);
  return ToValue(c);
}

int position(zt_value v) {
  zt_check_type(v, T_FIXNUM);
  return (int)zt_fix2int(v);
}

// Rounds at position n with mode; the room of the result is never capped by the limit.
zt_value round_at(zt_value self, int argc, int n, int mode) {
  Num a = GetVpValue(self, 1);
  Num c;
  {
    // The limit is off only while the record is created; the block restores it before the
    // rounding.
    LimitOff off;
    c = VpCreateZtObject(sat_mul(a->length, BASE_FIG + 1), "0");
  }
  VpActiveRound(c, a, mode, n);
  // Without arguments the rounding methods answer an Integer. With a position, even 0, they answer
  // an Arbnum, which Arbnum_power relies on.
  if (argc == 0) return Arbnum_to_i(ToValue(c));
  return ToValue(c);
}

// The mode is a template argument so that floor, ceil and truncate each get a plain function with
// the argc/argv signature that the method table takes.
template <int Mode>
zt_value round_fixed(int argc, const zt_value *argv, zt_value self) {
  zt_value loc;
  int n = 0;
  if (zt_scan_args(argc, argv, "01", &loc) == 1) n = position(loc);
  return round_at(self, argc, n, Mode);
}

// The argument is either a group size or a format string: an optional space or plus sign, a group
// size, then F for the plain form. "+5F" gives plus = 2, group = 5 and fform = true. Without an F
// the result comes from VpToString.
zt_value Arbnum_to_s(int argc, const zt_value *argv, zt_value self) {
  zt_value f;
  size_t group = 0;
  int plus = 0;
  bool fform = false;
  if (zt_scan_args(argc, argv, "01", &f) == 1) {
    if (zt_type(f) == T_STRING) {
      zt_string_value(&f);
      zt_check_safe_obj(f);
      const char *p = zt_string_ptr(f), *end = p + zt_string_length(f);
      if (p < end && *p == ' ') {
        plus = 1;
        ++p;
      } else if (p < end && *p == '+') {
        plus = 2;
        ++p;
      }
      // a group size past any text means no grouping, so it saturates
      for (; p < end; ++p) {
        unsigned char ch = (unsigned char)*p;
        // Spaces are skipped even between digits, so "1 0F" means groups of 10. The first other
        // character ends the scan, and anything after it is ignored.
        if (zt_isspace(ch)) continue;
        if (ch >= '0' && ch <= '9') {
          group = sat_add(sat_mul(group, 10), (size_t)(ch - '0'));
          continue;
        }
        if (ch == 'F' || ch == 'f') fform = true;
        break;
      }
    } else {
      group = (size_t)GetPositiveInt(f);
    }
  }
  Num a = GetVpValue(self, 1);
  std::string text;
  if (fform)
    VpToFString(a, text, group, plus);
  else
    VpToString(a, text, group, plus);
  return str_of(text);
}

// Answers sign, digits, base 10 and exponent. A leading minus moves from the text into the sign
// element, while a text starting with N keeps its letters and gets sign 0.
zt_value Arbnum_split(zt_value self) {
  Num a = GetVpValue(self, 1);
  std::string m;
  VpSzMantissa(a, m);
  int sign = 1;
  size_t at = 0;
  if (m[0] == '-') {
    sign = -1;
    at = 1;
  } else if (m[0] == 'N') {
    sign = 0;
  }
  zt_value digits = zt_usascii_str_new(m.data() + at, (long)(m.size() - at));
  zt_value ary = zt_ary_new_capa(4);
  zt_ary_push(ary, ZT_INT2FIX(sign));
  zt_ary_push(ary, digits);
  zt_ary_push(ary, ZT_INT2FIX(10));
  zt_ary_push(ary, ZT_INT2FIX((int32_t)VpExponent10(a)));
  return ary;
}

zt_value Arbnum_exponent(zt_value self) {
  return ZT_INT2FIX((int32_t)VpExponent10(GetVpValue(self, 1)));
}

zt_value Arbnum_inspect(zt_value self) {
  Num a = GetVpValue(self, 1);
  char head[64];
  snprintf(head, sizeof head, "#<Arbnum:%llx,'", (unsigned long long)self);
  std::string text = head;
  VpToString(a, text, 10, 0);
  char tail[64];
  // Shows the digits in use and, in brackets, the digits allocated, both in whole words: length 2
  // and capacity 4 print 18(36).
  snprintf(tail, sizeof tail, "',%zu(%zu)>", a->length * BASE_FIG, a->capacity * BASE_FIG);
  text += tail;
  return str_of(text);
}

// A small Bignum keeps its digits inside the object and a larger one on the heap; the flag tells
// which member of the union is valid.
const uint32_t *big_digits(zt_value v) {
  auto *b = reinterpret_cast<zt_bignum_object *>(v);
  return (b->basic.flags & ZT_BIGNUM_EMBED_FLAG) ? b->as.ary : b->as.heap.digits;
}

}  // namespace

// Takes the rounding mode from the current setting unless a second argument names one. The
// position must be a Fixnum, which position checks.
zt_value Arbnum_round(int argc, const zt_value *argv, zt_value self) {
  zt_value loc, mode;
  int n = 0, sw = VpGetRoundMode();
  switch (zt_scan_args(argc, argv, "02", &loc, &mode)) {
    case 0:
      break;
    case 1:
      n = position(loc);
      break;
    default:
      n = position(loc);
      sw = check_rounding_mode(mode);
      break;
  }
  return round_at(self, argc, n, sw);
}

bool is_integer(zt_value v) { return zt_type(v) == T_FIXNUM || zt_type(v) == T_BIGNUM; }

bool is_negative(zt_value v) {
  switch (zt_type(v)) {
    case T_FIXNUM:
      return ZT_FIX2LONG(v) < 0;
    case T_BIGNUM:
      // The flag is set for non-negative values, hence the negation.
      return !(ZT_HEADER(v)->flags & ZT_BIGNUM_SIGN_FLAG);
    case T_FLOAT:
      return zt_float_value(v) < 0.0;
    default:
      return ZT_TEST(zt_funcall(v, '<', 1, ZT_INT2FIX(0)));
  }
}

// Answers from the value's own representation where it can, and calls the script-level == only for
// the remaining types.
bool is_zero(zt_value v) {
  switch (zt_type(v)) {
    case T_FIXNUM:
      return ZT_FIX2LONG(v) == 0;
    case T_BIGNUM:
      return false;
    case T_RATIONAL:
      return reinterpret_cast<zt_rational_object *>(v)->num == ZT_INT2FIX(0);
    default:
      return ZT_TEST(zt_funcall(v, ids.eq, 1, ZT_INT2FIX(0)));
  }
}

bool is_one(zt_value v) {
  switch (zt_type(v)) {
    case T_FIXNUM:
      return ZT_FIX2LONG(v) == 1;
    case T_BIGNUM:
      return false;
    case T_RATIONAL: {
      auto *r = reinterpret_cast<zt_rational_object *>(v);
      return r->num == ZT_INT2FIX(1) && r->den == ZT_INT2FIX(1);
    }
    default:
      return ZT_TEST(zt_funcall(v, ids.eq, 1, ZT_INT2FIX(1)));
  }
}

// False means odd only for integers, since other types also answer false. Callers establish
// is_integer or a Bignum type before they conclude that a value is odd.
bool is_even(zt_value v) {
  switch (zt_type(v)) {
    case T_FIXNUM:
      return ZT_FIX2LONG(v) % 2 == 0;
    case T_BIGNUM:
      // The digits are binary words with the lowest first, so the lowest bit of the first one
      // decides for the whole number.
      return (big_digits(v)[0] & 1) == 0;
    default:
      return false;
  }
}

// A count of -1 marks methods that take argc and argv, which those with optional arguments need;
// the others list their fixed number of arguments.
void setup_format(zt_value klass) {
  zolt::define_methods(klass, {
      {"to_s", zolt::method_fn(Arbnum_to_s), -1},
      {"split", zolt::method_fn(Arbnum_split), 0},
      {"fix", zolt::method_fn(Arbnum_fix), 0},
      {"round", zolt::method_fn(Arbnum_round), -1},
      {"frac", zolt::method_fn(Arbnum_frac), 0},
      {"floor", zolt::method_fn(round_fixed<ROUND_FLOOR>), -1},
      {"ceil", zolt::method_fn(round_fixed<ROUND_CEILING>), -1},
      {"inspect", zolt::method_fn(Arbnum_inspect), 0},
      {"exponent", zolt::method_fn(Arbnum_exponent), 0},
      {"truncate", zolt::method_fn(round_fixed<ROUND_DOWN>), -1},
  });
}

}  // namespace arbnum
