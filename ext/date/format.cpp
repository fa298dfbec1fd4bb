// Text output: to_s, inspect, strftime and the fixed forms (ISO 8601, RFC 3339, RFC 2822,
// HTTP-date, JIS X 0301, asctime), with the DateTime overrides.
#include <string>

#include "date_internal.h"
#include "strftime.h"

namespace zolt::date {

namespace {

// Shows the stored values next to the readable text: UTC day, second of day, nanoseconds, offset
// with its sign, and start. A Date of 2001-02-03 gives ((2451944j,0s,0n),+0s,2299161j).
zt_value mk_inspect(DateData *x, const char *klass, const char *text) {
  zt_value jd = zt_inspect(m_real_jd(x));
  zt_value sf = zt_inspect(m_sf(x));
  // Copied into C++ strings, since the format below takes C strings that end in a zero byte.
  std::string jds(zt_string_ptr(jd), (size_t)zt_string_length(jd));
  std::string sfs(zt_string_ptr(sf), (size_t)zt_string_length(sf));
  zt_gc_guarded_ptr(&jd);
  zt_gc_guarded_ptr(&sf);
  return zt_enc_sprintf(zt_usascii_encoding(), "#<%s: %s ((%sj,%ds,%sn),%+ds,%.0fj)>",
                        klass ? klass : "?", text ? text : "?", jds.c_str(), m_df(x),
                        sfs.c_str(), m_of(x), m_sg(x));
}

zt_value d_lite_to_s(zt_value self) { return strftimev("%Y-%m-%d", self, set_tmx); }

zt_value d_lite_inspect(zt_value self) {
  DateData *x = get_d(self);
  // Called by name and not directly, so the DateTime form or a subclass's own to_s is used. That
  // is why DateTime registers no inspect of its own.
  zt_value text = zt_funcall(self, zt_intern("to_s"), 0);
  // An overridden to_s may return something else, so the result is made a string before its bytes
  // are read.
  zt_string_value(&text);
  std::string t(zt_string_ptr(text), (size_t)zt_string_length(text));
  return mk_inspect(x, zt_obj_classname(self), t.c_str());
}

zt_value d_lite_strftime(int argc, const zt_value *argv, zt_value self) {
  // The fixed pattern is the default for a call without a format.
  return date_strftime_internal(argc, argv, self, "%Y-%m-%d", set_tmx);
}

zt_value d_lite_asctime(zt_value self) {
  return strftimev("%a %b %e %H:%M:%S %Y", self, set_tmx);
}
zt_value d_lite_iso8601(zt_value self) { return strftimev("%Y-%m-%d", self, set_tmx); }
zt_value d_lite_rfc3339(zt_value self) {
  return strftimev("%Y-%m-%dT%H:%M:%S%:z", self, set_tmx);
}
zt_value d_lite_rfc2822(zt_value self) {
  return strftimev("%a, %-d %b %Y %T %z", self, set_tmx);
}
zt_value d_lite_httpdate(zt_value self) {
  // "GMT" is literal text in the pattern, so the fields have to be moved to UTC first. The copy
  // leaves self unchanged.
  zt_value utc = dup_obj_with_new_offset(self, 0);
  return strftimev("%a, %d %b %Y %T GMT", utc, set_tmx);
}

// `bound` is the first day number past the era, and `base` is taken from the year to get the year
// of the era. The format is expanded twice: sprintf fills %02d and turns %%m into %m, then
// strftime fills the month and day.
struct Era {
  int bound;
  const char *format;
  int base;
};
// Has to stay in ascending order, since the first bound above the day wins.
constexpr Era eras[] = {
    {2405160, "%Y-%m-%d", 0},
    {2419614, "M%02d.%%m.%%d", 1867},
    {2424875, "T%02d.%%m.%%d", 1911},
    {2447535, "S%02d.%%m.%%d", 1925},
};
// Used when the day is not below a bound in the table, so its own bound is not read.
constexpr Era heisei = {0, "H%02d.%%m.%%d", 1988};

zt_value jisx0301_date(zt_value jd, zt_value y) {
  const Era *era = &heisei;
  for (const Era &e : eras) {
    if (f_lt_p(jd, ZT_INT2FIX(e.bound))) {
      era = &e;
      break;
    }
  }
  // With base 0 the format has no era year and its percent signs are single, so it must not go
  // through sprintf.
  if (era->base == 0) return zt_usascii_str_new_cstr(era->format);
  // For 2001-02-03 the era year is 2001 - 1988 = 13, which gives "H13.%m.%d" and in the end
  // "H13.02.03".
  zt_value args[2] = {zt_usascii_str_new_cstr(era->format), f_sub(y, ZT_INT2FIX(era->base))};
  return zt_f_sprintf(2, args);
}

std::string jis_format(zt_value self) {
  DateData *x = get_d(self);
  // The local day is compared with the bounds, so the era changes at local midnight and agrees
  // with the local month and day printed.
  zt_value f = jisx0301_date(m_real_local_jd(x), m_real_year(x));
  return std::string(zt_string_ptr(f), (size_t)zt_string_length(f));
}

zt_value d_lite_jisx0301(zt_value self) {
  return strftimev(jis_format(self).c_str(), self, set_tmx);
}

// The time part "T%H:%M:%S[.digits]%:z" with n fraction digits, rounded half away from zero.
// A fraction that rounds up to a whole second shows 10^n - 1: the seconds are not carried, so
// the printed instant stays within the second it belongs to.
std::string iso8601_timediv(zt_value self, zt_value n) {
  n = to_integer(n);
  std::string fmt = "T%H:%M:%S";
  // Zero or fewer digits leave out the point as well.
  if (f_gt_p(n, ZT_INT2FIX(0))) {
    DateData *x = get_d(self);
    zt_value p = zt_funcall(ZT_INT2FIX(10), ids.pow, 1, n);
    zt_value q = f_quo(ZT_INT2FIX(1), p);
    // Divides the fraction by the size of one digit step. With n = 3, a fraction of 0.1236 gives
    // 123.6, which rounds to 124 and prints ".124"; 0.9996 would give 1000 and is held at 999.
    zt_value digits = zt_funcall(f_quo(m_sf_in_sec(x), q), ids.round, 0);
    if (f_ge_p(digits, p)) digits = f_sub(p, ZT_INT2FIX(1));
    // The star takes the width from n, so leading zeros are kept: 5 with n = 3 prints ".005". The
    // digits contain no percent sign and pass through strftime unchanged.
    zt_value args[3] = {zt_usascii_str_new_cstr(".%0*d"), n, digits};
    zt_value part = zt_f_sprintf(3, args);
    fmt.append(zt_string_ptr(part), (size_t)zt_string_length(part));
  }
  fmt += "%:z";
  return fmt;
}

zt_value opt_digits(int argc, const zt_value *argv) {
  zt_value n;
  if (zt_scan_args(argc, argv, "01", &n) < 1) n = ZT_INT2FIX(0);
  return n;
}

zt_value dt_lite_to_s(zt_value self) {
  return strftimev("%Y-%m-%dT%H:%M:%S%:z", self, set_tmx);
}

zt_value dt_lite_strftime(int argc, const zt_value *argv, zt_value self) {
  return date_strftime_internal(argc, argv, self, "%Y-%m-%dT%H:%M:%S%:z", set_tmx);
}

// The date and time parts in one expansion: the same text as the two joined.
zt_value dt_lite_iso8601(int argc, const zt_value *argv, zt_value self) {
  zt_value n = opt_digits(argc, argv);
  return strftimev(("%Y-%m-%d" + iso8601_timediv(self, n)).c_str(), self, set_tmx);
}

zt_value dt_lite_jisx0301(int argc, const zt_value *argv, zt_value self) {
  zt_value n = opt_digits(argc, argv);
  // Both parts are still strftime patterns at this point; the era year and the fraction are
  // already filled in as plain digits.
  return strftimev((jis_format(self) + iso8601_timediv(self, n)).c_str(), self, set_tmx);
}

}  // namespace

void setup_format_date(zt_value k) {
  using zolt::method_fn;
  define_methods(k, {
      {"to_s", method_fn(d_lite_to_s), 0},
      {"inspect", method_fn(d_lite_inspect), 0},
      {"strftime", method_fn(d_lite_strftime), -1},
      {"asctime", method_fn(d_lite_asctime), 0},
      {"ctime", method_fn(d_lite_asctime), 0},
      {"iso8601", method_fn(d_lite_iso8601), 0},
      {"xmlschema", method_fn(d_lite_iso8601), 0},
      {"rfc3339", method_fn(d_lite_rfc3339), 0},
      {"rfc2822", method_fn(d_lite_rfc2822), 0},
      {"rfc822", method_fn(d_lite_rfc2822), 0},
      {"httpdate", method_fn(d_lite_httpdate), 0},
      {"jisx0301", method_fn(d_lite_jisx0301), 0},
  });
}

// Covers the forms whose DateTime text shows the clock or takes a digit count. "rfc3339" shares
// the function of "iso8601", so it accepts a digit count too.
void setup_format_datetime(zt_value k) {
  using zolt::method_fn;
  define_methods(k, {
      {"to_s", method_fn(dt_lite_to_s), 0},
      {"strftime", method_fn(dt_lite_strftime), -1},
      {"iso8601", method_fn(dt_lite_iso8601), -1},
      {"xmlschema", method_fn(dt_lite_iso8601), -1},
      {"rfc3339", method_fn(dt_lite_iso8601), -1},
      {"jisx0301", method_fn(dt_lite_jisx0301), -1},
  });
}

}  // namespace zolt::date
