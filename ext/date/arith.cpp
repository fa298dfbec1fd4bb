// Date arithmetic and comparison: + (the one place a date moves), -, month steps, iteration,
// <=>, ===, eql? and hash.
#include "date_internal.h"

namespace zolt::date {

namespace {

// Moves, subtracts and compares dates held as a period count nth, a day jd within that period,
// seconds df and nanoseconds sf. Numeric offsets meet in d_lite_plus, which splits them into those
// parts, carries, and builds a new object. Month steps first work out a day difference and then
// take the same path, and the iterators alternate comparison with addition. Ordering, eql? and the
// hash rest on the same parts, so they have to change together.
constexpr int P = kPeriodDays;

// Normalise an in-period day into the period count.
void normalise_jd(zt_value *nth, int64_t *jd) {
  // Carries at most one period, so jd must come in from -P up to 2P - 1. A jd of -1 becomes P - 1
  // with the period count one lower.
  if (*jd < 0) {
    *nth = f_sub(*nth, ZT_INT2FIX(1));
    *jd += P;
  } else if (*jd >= P) {
    *nth = f_add(*nth, ZT_INT2FIX(1));
    *jd -= P;
  }
}

// Whole days: the receiver's kind, time and offset kept as stored.
zt_value plus_whole(zt_value self, DateData *x, zt_value nth, int jd) {
  zt_value klass = zt_obj_class(self);
  if (simple_p(x))
    return d_simple_new_internal(klass, nth, jd, x->sg, 0, 0, 0,
                                 (x->flags | HAVE_JD) & ~HAVE_CIVIL);
  // The stored df and the packed hour, minute and second are copied with their flags, so whichever
  // of them the receiver had filled in stays valid.
  return d_complex_new_internal(klass, nth, jd, x->df, x->sf, x->of, x->sg, 0, 0, 0,
                                pc_hour(x->pc), pc_min(x->pc), pc_sec(x->pc),
                                (x->flags | HAVE_JD) & ~HAVE_CIVIL);
}

// Steps 3.6-3.10 / 4.5 of the fractional add: carry nanoseconds, seconds and days.
zt_value plus_parts(zt_value self, DateData *x, zt_value dn, double jdd, int df, zt_value sf) {
  // The units are settled from nanoseconds up, since each carry changes what is added to the next
  // unit. One carry per unit is enough because both addends are at most one full unit in size.
  // Adding -1 nanosecond to midnight gives sf 999999999 and df -1, then df 86399 and jdd -1.
  if (f_zero_p(sf)) {
    sf = m_sf(x);
  } else {
    sf = f_add(m_sf(x), sf);
    if (f_lt_p(sf, ZT_INT2FIX(0))) {
      df -= 1;
      sf = f_add(sf, num(kSecondInNanoseconds));
    } else if (f_ge_p(sf, num(kSecondInNanoseconds))) {
      df += 1;
      sf = f_sub(sf, num(kSecondInNanoseconds));
    }
  }
  if (df == 0) {
    df = m_df(x);
  } else {
    df = m_df(x) + df;
    if (df < 0) {
      jdd -= 1;
      df += kDayInSeconds;
    } else if (df >= kDayInSeconds) {
      jdd += 1;
      df -= kDayInSeconds;
    }
  }
  if (jdd == 0) {
    jdd = m_jd(x);
  } else {
    jdd = m_jd(x) + jdd;
    if (jdd < 0) {
      dn = f_sub(dn, ZT_INT2FIX(1));
      jdd += P;
    } else if (jdd >= P) {
      dn = f_add(dn, ZT_INT2FIX(1));
      jdd -= P;
    }
  }
  zt_value nth = m_nth(x);
  if (!f_zero_p(dn)) nth = f_add(nth, dn);
  int jd = (int)jdd;
  zt_value klass = zt_obj_class(self);
  // With zero seconds, nanoseconds and offset there is no time to keep, so the result takes the
  // simple form even if the receiver was complex, and the flags for time and the complex layout
  // go.
  if (df == 0 && f_zero_p(sf) && m_of(x) == 0)
    return d_simple_new_internal(klass, nth, jd, m_sg(x), 0, 0, 0,
                                 (x->flags | HAVE_JD) & ~(HAVE_CIVIL | HAVE_TIME | COMPLEX_DAT));
  // df is freshly computed, hence HAVE_DF; the hour, minute and second are passed as zeros and
  // must not be read, hence no HAVE_TIME.
  return d_complex_new_internal(klass, nth, jd, df, sf, m_of(x), m_sg(x), 0, 0, 0, 0, 0, 0,
                                (x->flags | HAVE_JD | HAVE_DF) & ~(HAVE_CIVIL | HAVE_TIME));
}

zt_value plus_rational(zt_value self, DateData *x, zt_value r) {
  if (wholenum_p(r)) return d_lite_plus(self, reinterpret_cast<zt_rational_object *>(r)->num);
  int s = 1;
  // The split works on the magnitude and the sign is put back on each part. For -3/2 the parts are
  // 1 day and 43200 seconds, then -1 and -43200.
  if (f_negative_p(r)) {
    s = -1;
    r = f_negate(r);
  }
  zt_value dn = f_idiv(r, ZT_INT2FIX(P));
  zt_value t = f_mod(r, ZT_INT2FIX(P));
  int jd = (int)zt_fix2int(f_idiv(t, ZT_INT2FIX(1)));
  t = f_mul(f_mod(t, ZT_INT2FIX(1)), ZT_INT2FIX(kDayInSeconds));
  int df = (int)zt_fix2int(f_idiv(t, ZT_INT2FIX(1)));
  // No rounding happens here: a remainder finer than a nanosecond stays in sf as a Rational.
  zt_value sf = f_mul(f_mod(t, ZT_INT2FIX(1)), num(kSecondInNanoseconds));
  if (s < 0) {
    dn = f_negate(dn);
    jd = -jd;
    df = -df;
    sf = f_negate(sf);
  }
  return plus_parts(self, x, dn, jd, df, sf);
}

}  // namespace

zt_value d_lite_plus(zt_value self, zt_value other) {
  DateData *x = get_d(self);
  switch (zt_type(other)) {
    case T_FIXNUM: {
      int64_t n = fix(other);
      zt_value nth = m_nth(x);
      // Floor division, so the remainder left in n lies in 0..P-1 and jd + n stays within the
      // single carry of normalise_jd. For n = -1, q is -1 and n becomes P - 1.
      int64_t q = n >= 0 ? n / P : -((-(n + 1)) / P) - 1;
      if (q != 0) {
        nth = f_add(nth, num(q));
        n -= q * P;
      }
      int64_t jd = m_jd(x);
      if (n != 0) {
        jd += n;
        normalise_jd(&nth, &jd);
      }
      return plus_whole(self, x, nth, (int)jd);
    }
    case T_BIGNUM: {
      zt_value n = other;
      int s = 1;
      if (f_negative_p(n)) {
        s = -1;
        n = f_negate(n);
      }
      zt_value dn = f_idiv(n, ZT_INT2FIX(P));
      int64_t t = zt_fix2int(f_mod(n, ZT_INT2FIX(P)));
      if (s < 0) {
        dn = f_negate(dn);
        t = -t;
      }
      int64_t jd = m_jd(x);
      if (t != 0) {
        jd += t;
        normalise_jd(&dn, &jd);
      }
      zt_value nth = m_nth(x);
      if (!f_zero_p(dn)) nth = f_add(nth, dn);
      return plus_whole(self, x, nth, (int)jd);
    }
    case T_FLOAT: {
      double o = zt_float_value(other);
      int s = 1;
      if (!(o > 0)) {
        s = -1;
        o = -o;
      }
      double w, f;
      f = std::modf(o, &w);
      zt_value dn;
      double jd;
      if (std::floor(w / P) == 0) {
        dn = ZT_INT2FIX(0);
        jd = (int)w;
      } else {
        double q;
        double whole;
        q = std::modf(w / P, &whole);
        dn = zt_funcall(zt_float_new(whole), ids.floor, 0);
        jd = (int)(q * P);
      }
      double dfd;
      double r = std::modf(f * 86400, &dfd);
      int df = (int)dfd;
      // Rounds to the nearest nanosecond. The result can reach a full 1000000000, which the carry
      // in plus_parts turns into one second.
      zt_value sf = zt_funcall(zt_float_new(std::round(r * 1000000000)), ids.to_i, 0);
      if (s < 0) {
        dn = f_negate(dn);
        jd = -jd;
        df = -df;
        sf = f_negate(sf);
      }
      return plus_parts(self, x, dn, jd, df, sf);
    }
    case T_RATIONAL:
      return plus_rational(self, x, other);
    default:
      if (!k_numeric_p(other)) zt_raise(zt_eTypeError, "expected numeric");
      other = zt_funcall(other, ids.to_r, 0);
      if (!k_rational_p(other)) return d_lite_plus(self, other);
      return plus_rational(self, x, other);
  }
}

namespace {

// Subtracts unit by unit, then settles borrows. The units are summed afterwards, so s or d may be
// left at -1. Midnight of day 10 minus one nanosecond past midnight of day 9 gives d 1, s -1 and
// ns 999999999: one day less one nanosecond.
zt_value minus_dd(zt_value self, zt_value other) {
  DateData *a = get_d(self), *b = get_d(other);
  zt_value dn = f_sub(m_nth(a), m_nth(b));
  int64_t d = (int64_t)m_jd(a) - m_jd(b);
  int s = m_df(a) - m_df(b);
  zt_value ns = f_sub(m_sf(a), m_sf(b));
  if (d < 0) {
    dn = f_sub(dn, ZT_INT2FIX(1));
    d += P;
  } else if (d > P - 1) {
    dn = f_add(dn, ZT_INT2FIX(1));
    d -= P;
  }
  if (s < 0) {
    s += kDayInSeconds;
    d -= 1;
  } else if (s > kDayInSeconds - 1) {
    s -= kDayInSeconds;
    d += 1;
  }
  if (f_lt_p(ns, ZT_INT2FIX(0))) {
    ns = f_add(ns, num(kSecondInNanoseconds));
    s -= 1;
  } else if (f_ge_p(ns, num(kSecondInNanoseconds))) {
    ns = f_sub(ns, num(kSecondInNanoseconds));
    s += 1;
  }
  if (f_zero_p(dn) && fix_p(ns)) {
    // the common case in machine integers: one exact Rational, reduced by the core
    __int128 total = ((__int128)d * kDayInSeconds + s) * kSecondInNanoseconds + fix(ns);
    __int128 den = (__int128)kDayInSeconds * kSecondInNanoseconds;
    // Common factors are dropped where the smaller units are zero. For 2 days and 43200 seconds
    // this leaves 216000 over 86400, which is 5/2.
    if (fix(ns) == 0) {
      total /= kSecondInNanoseconds;
      den /= kSecondInNanoseconds;
      if (s == 0) {
        total /= kDayInSeconds;
        den = 1;
      }
    }
    if (total >= ZT_FIXNUM_MIN && total <= ZT_FIXNUM_MAX)
      return zt_rational_new(num((int64_t)total), num((int64_t)den));
  }
  zt_value r = f_zero_p(dn) ? ZT_INT2FIX(0) : f_mul(dn, ZT_INT2FIX(P));
  if (d) r = f_add(r, zt_rational_new(num(d), ZT_INT2FIX(1)));
  if (s) r = f_add(r, isec_to_day(s));
  if (!f_zero_p(ns)) r = f_add(r, ns_to_day(ns));
  // If whole periods are all there is, r is still an Integer; wrapping it keeps the result a
  // Rational on both paths.
  if (!k_rational_p(r)) r = zt_rational_new(r, ZT_INT2FIX(1));
  return r;
}

}  // namespace

zt_value d_lite_minus(zt_value self, zt_value other) {
  if (k_date_p(other)) return minus_dd(self, other);
  switch (zt_type(other)) {
    case T_FIXNUM: return d_lite_plus(self, num(-fix(other)));
    case T_FLOAT: return d_lite_plus(self, zt_float_new(-zt_float_value(other)));
    default:
      if (!k_numeric_p(other)) zt_raise(zt_eTypeError, "expected numeric");
      return d_lite_plus(self, zt_funcall(other, ids.uminus, 0));
  }
}

namespace {

zt_value opt_n(int argc, const zt_value *argv) {
  zt_value n;
  if (zt_scan_args(argc, argv, "01", &n) == 0) n = ZT_INT2FIX(1);
  return n;
}

zt_value d_lite_next_day(int argc, const zt_value *argv, zt_value self) {
  return d_lite_plus(self, opt_n(argc, argv));
}
zt_value d_lite_prev_day(int argc, const zt_value *argv, zt_value self) {
  return d_lite_minus(self, opt_n(argc, argv));
}
zt_value d_lite_next(zt_value self) { return d_lite_plus(self, ZT_INT2FIX(1)); }

}  // namespace

zt_value d_lite_rshift(zt_value self, zt_value other) {
  DateData *x = get_d(self);
  // Counts months from year 0 with January as 0, so plain addition crosses years. 2001-01-31 >> 1
  // gives 24013, which splits into year 2001 and month 2; days 31, 30 and 29 fail below and 28 is
  // taken.
  zt_value t = f_add(f_mul(m_real_year(x), ZT_INT2FIX(12)), ZT_INT2FIX(m_mon(x) - 1));
  t = f_add(t, other);
  zt_value y;
  int m;
  if (fix_p(t)) {
    int64_t it = fix(t);
    int64_t q = it >= 0 ? it / 12 : -((-(it + 1)) / 12) - 1;
    y = num(q);
    m = (int)(it - q * 12) + 1;
  } else {
    y = f_idiv(t, ZT_INT2FIX(12));
    m = (int)zt_fix2int(f_mod(t, ZT_INT2FIX(12))) + 1;
  }
  int d = m_mday(x);
  double sg = m_sg(x);
  zt_value nth;
  int ry, rm, rd, rjd, ns;
  for (;;) {
    if (valid_civil_p(y, m, d, sg, &nth, &ry, &rm, &rd, &rjd, &ns)) break;
    // Steps back to the nearest earlier day that exists, from past a short month's end or out of a
    // gap left by the reform, and raises when the month has none left.
    if (--d < 1) raise_invalid_date();
  }
  zt_value j = encode_jd(nth, rjd);
  // Handing on a day difference lets d_lite_plus carry over the class, time of day and offset.
  return d_lite_plus(self, f_sub(j, m_real_local_jd(x)));
}

zt_value d_lite_lshift(zt_value self, zt_value other) {
  return d_lite_rshift(self, f_negate(other));
}

namespace {

zt_value d_lite_next_month(int argc, const zt_value *argv, zt_value self) {
  return d_lite_rshift(self, opt_n(argc, argv));
}
zt_value d_lite_prev_month(int argc, const zt_value *argv, zt_value self) {
  return d_lite_lshift(self, opt_n(argc, argv));
}
zt_value d_lite_next_year(int argc, const zt_value *argv, zt_value self) {
  return d_lite_rshift(self, f_mul(opt_n(argc, argv), ZT_INT2FIX(12)));
}
zt_value d_lite_prev_year(int argc, const zt_value *argv, zt_value self) {
  return d_lite_lshift(self, f_mul(opt_n(argc, argv), ZT_INT2FIX(12)));
}

int cmp_int(zt_value a, zt_value b) { return (int)zt_fix2int(d_lite_cmp(a, b)); }

zt_value d_lite_step(int argc, const zt_value *argv, zt_value self) {
  zt_value limit, step;
  if (zt_scan_args(argc, argv, "11", &limit, &step) == 1) step = ZT_INT2FIX(1);
  if (!zt_block_given_p())
    return zt_enumeratorize_with_size(self, sym("step"), argc, argv, nullptr);
  // The sign of step chooses the direction. The limit is inclusive, and a receiver already past it
  // yields nothing.
  int dir = (int)zt_fix2int(f_cmp(step, ZT_INT2FIX(0)));
  zt_value d = self;
  if (dir < 0) {
    while (cmp_int(d, limit) >= 0) {
      zt_yield(d);
      d = d_lite_plus(d, step);
    }
  } else if (dir > 0) {
    while (cmp_int(d, limit) <= 0) {
      zt_yield(d);
      d = d_lite_plus(d, step);
    }
  } else {
    // A zero step yields the receiver without end; leaving is up to the block.
    for (;;) zt_yield(d);
  }
  return self;
}

zt_value d_lite_upto(zt_value self, zt_value max) {
  if (!zt_block_given_p()) return zt_enumeratorize_with_size(self, sym("upto"), 1, &max, nullptr);
  zt_value d = self;
  while (cmp_int(d, max) < 1) {
    zt_yield(d);
    d = d_lite_plus(d, ZT_INT2FIX(1));
  }
  return self;
}

zt_value d_lite_downto(zt_value self, zt_value min) {
  if (!zt_block_given_p())
    return zt_enumeratorize_with_size(self, sym("downto"), 1, &min, nullptr);
  zt_value d = self;
  while (cmp_int(d, min) >= 0) {
    zt_yield(d);
    d = d_lite_plus(d, ZT_INT2FIX(-1));
  }
  return self;
}

int cmp3(zt_value a, zt_value b) {
  if (f_eqeq_p(a, b)) return 0;
  return f_lt_p(a, b) ? -1 : 1;
}

zt_value cmp_dd(DateData *a, DateData *b) {
  // The first unit that differs decides, which holds because each smaller part stays below one of
  // the next larger unit. The offset takes no part.
  int c = cmp3(m_nth(a), m_nth(b));
  if (c == 0) {
    int ja = m_jd(a), jb = m_jd(b);
    c = ja == jb ? 0 : ja < jb ? -1 : 1;
  }
  if (c == 0) {
    int da = m_df(a), db = m_df(b);
    c = da == db ? 0 : da < db ? -1 : 1;
  }
  if (c == 0) c = cmp3(m_sf(a), m_sf(b));
  return ZT_INT2FIX(c);
}

}  // namespace

zt_value d_lite_cmp(zt_value self, zt_value other) {
  if (!k_date_p(other)) {
    if (k_numeric_p(other)) return f_cmp(m_ajd(get_d(self)), other);
    return zt_num_coerce_cmp(self, other, ids.cmp);
  }
  DateData *a = get_d(self), *b = get_d(other);
  // Without a time and under the same calendar the fields can be compared as they are. Under
  // different calendars equal fields can name different days, so those pairs go to cmp_dd.
  if (simple_p(a) && simple_p(b) && m_gregorian_p(a) == m_gregorian_p(b)) {
    int c = cmp3(m_nth(a), m_nth(b));
    if (c != 0) return ZT_INT2FIX(c);
    if ((a->flags & HAVE_JD) && (b->flags & HAVE_JD)) {
      int ja = m_jd(a), jb = m_jd(b);
      return ZT_INT2FIX(ja == jb ? 0 : ja < jb ? -1 : 1);
    }
    // If a day number is missing on either side, year and packed fields decide without computing
    // it. This relies on the month sitting above the day in the packed word.
    int ya = m_year(a), yb = m_year(b);
    if (ya != yb) return ZT_INT2FIX(ya < yb ? -1 : 1);
    uint32_t pa = m_pc(a), pb = m_pc(b);
    return ZT_INT2FIX(pa == pb ? 0 : pa < pb ? -1 : 1);
  }
  return cmp_dd(a, b);
}

namespace {

zt_value d_lite_equal(zt_value self, zt_value other) {
  if (k_date_p(other)) {
    DateData *a = get_d(self), *b = get_d(other);
    if (m_gregorian_p(a) == m_gregorian_p(b)) {
      if ((a->flags & HAVE_JD) && (b->flags & HAVE_JD)) {
        return ZT_BOOL(f_eqeq_p(m_nth(a), m_nth(b)) && m_local_jd(a) == m_local_jd(b));
      }
      // The shift removes the packed bits below the day, so the time of day does not count in this
      // match.
      return ZT_BOOL(f_eqeq_p(m_nth(a), m_nth(b)) && m_year(a) == m_year(b) &&
                     (m_pc(a) >> kPcMdayShift) == (m_pc(b) >> kPcMdayShift));
    }
    // Fields from different calendars do not compare, so real local day numbers are used, the
    // other one through its jd method.
    return ZT_BOOL(f_eqeq_p(m_real_local_jd(a), zt_funcall(other, ids.jd, 0)));
  }
  if (k_numeric_p(other)) return ZT_BOOL(f_eqeq_p(m_real_local_jd(get_d(self)), other));
  return zt_num_coerce_cmp(self, other, ids.eqeq_p);
}

zt_value d_lite_eql_p(zt_value self, zt_value other) {
  if (!k_date_p(other)) return ZT_VALUE_FALSE;
  // Equality is a zero from the ordering, without coercion for other types.
  return ZT_BOOL(f_zero_p(d_lite_cmp(self, other)));
}

uint64_t value_hash(zt_value v) {
  if (fix_p(v)) return (uint64_t)v;
  return (uint64_t)zt_num2long(zt_hash(v));
}

// Hash by value: the period and the second fraction through their own hashes, so equal dates
// built apart hash alike whatever the size of their numbers.
zt_value d_lite_hash(zt_value self) {
  DateData *x = get_d(self);
  const uint64_t words[4] = {value_hash(m_nth(x)), (uint64_t)(int64_t)m_jd(x),
                             (uint64_t)(int64_t)m_df(x), value_hash(m_sf(x))};
  uint64_t h = zt_memhash(words, (long)sizeof words);
  return ZT_INT2FIX((int64_t)(h >> 2));
}

}  // namespace

void setup_arith(zt_value k) {
  using zolt::method_fn;
  // The last value is the argument count and must match the signature: -1 belongs to functions
  // taking argc and argv, 0 and 1 to fixed arguments after self.
  define_methods(k, {
      {"+", method_fn(d_lite_plus), 1},
      {"-", method_fn(d_lite_minus), 1},
      {"next_day", method_fn(d_lite_next_day), -1},
      {"prev_day", method_fn(d_lite_prev_day), -1},
      {"next", method_fn(d_lite_next), 0},
      {"succ", method_fn(d_lite_next), 0},
      {">>", method_fn(d_lite_rshift), 1},
      {"<<", method_fn(d_lite_lshift), 1},
      {"next_month", method_fn(d_lite_next_month), -1},
      {"prev_month", method_fn(d_lite_prev_month), -1},
      {"next_year", method_fn(d_lite_next_year), -1},
      {"prev_year", method_fn(d_lite_prev_year), -1},
      {"step", method_fn(d_lite_step), -1},
      {"upto", method_fn(d_lite_upto), 1},
      {"downto", method_fn(d_lite_downto), 1},
      {"<=>", method_fn(d_lite_cmp), 1},
      {"===", method_fn(d_lite_equal), 1},
      {"eql?", method_fn(d_lite_eql_p), 1},
      {"hash", method_fn(d_lite_hash), 0},
  });
}

}  // namespace zolt::date
