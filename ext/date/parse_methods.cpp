// The parsing class methods: the underscored ones return the fragment hash, the others build
// a Date or DateTime from it.
#include <cstring>

#include "parse_internal.h"
#include "strftime.h"

namespace zolt::date {

namespace {

// Takes the script-level arguments of the parsing calls, fills in defaults for those left out, and
// hands the text to the matching date__ parser. The building calls share one path: a common
// builder scans the arguments, a parser produces a fragment hash, and the hash goes with the
// calendar start to d_new_by_frags or dt_new_by_frags, picked by a bool. The parsers are not given
// the calendar start. No state is kept between calls; the setup functions at the end bind
// everything to the class they receive.
zt_value default_start() { return ZT_INT2FIX((int)kDefaultStart); }

// Takes the value by address so that a conversion in zt_string_value can land in the caller's
// variable, which the later pointer and length reads use.
void check_string(zt_value *str, const char *what) {
  zt_string_value(str);
  if (!ascii_compatible_p(*str)) zt_raise(zt_eArgError, "%s should have ASCII compatible encoding", what);
}

// Gives a text taken from the input the input's encoding and taint.
void adopt(zt_value h, const char *name, zt_value src) {
  zt_value v = ref(h, name);
  // A fragment the parser did not set reads as nil; returning here keeps an empty key out of the
  // result.
  if (ZT_NIL_P(v)) return;
  zt_enc_copy(v, src);
  // Immediate values have no object header, so flags are touched only when both sides are heap
  // objects.
  if (!ZT_SPECIAL_CONST_P(v) && !ZT_SPECIAL_CONST_P(src))
    ZT_FL_SET(v, ZT_HEADER(src)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED));
  set(h, name, v);
}

// Returns the fragment hash, or nil when the text does not fit the format. default_fmt applies
// only if the format argument is omitted; an explicit nil counts as given and goes through
// check_string.
zt_value strptime_internal(int argc, const zt_value *argv, const char *default_fmt) {
  zt_value vstr, vfmt;
  int n = zt_scan_args(argc, argv, "11", &vstr, &vfmt);
  check_string(&vstr, "string");
  std::string fmt;
  if (n >= 2) {
    check_string(&vfmt, "format");
    // Copied by length rather than as a C string, so a NUL byte inside the format is kept.
    fmt.assign(zt_string_ptr(vfmt), (size_t)zt_string_length(vfmt));
  } else {
    fmt = default_fmt;
  }
  // the scanner reads a NUL-terminated copy: the core may move the string's bytes
  std::string str(zt_string_ptr(vstr), (size_t)zt_string_length(vstr));
  // The scanner fills h in place and signals failure through its return value; h is then dropped,
  // so callers do not get a half-filled hash.
  zt_value h = zt_hash_new();
  if (ZT_NIL_P(date__strptime(str.c_str(), str.size(), fmt.data(), fmt.size(), h)))
    return ZT_VALUE_NIL;
  adopt(h, "zone", vstr);
  adopt(h, "leftover", vstr);
  return h;
}

zt_value date_s__strptime(int argc, const zt_value *argv, zt_value) {
  return strptime_internal(argc, argv, "%F");
}
// The default format wants a date, a time and an offset, as in 2001-02-03T04:05:06+07:00.
zt_value datetime_s__strptime(int argc, const zt_value *argv, zt_value) {
  return strptime_internal(argc, argv, "%FT%T%z");
}

zt_value date_s__parse(int argc, const zt_value *argv, zt_value) {
  zt_value vstr, vcomp;
  // The scan returns how many arguments were given, so comp defaults to true only when omitted; an
  // explicit false or nil is passed on.
  if (zt_scan_args(argc, argv, "11", &vstr, &vcomp) < 2) vcomp = ZT_VALUE_TRUE;
  check_string(&vstr, "string");
  zt_value h = date__parse(vstr, vcomp);
  adopt(h, "zone", vstr);
  return h;
}

// dstr must be readable by dfmt, because a call without arguments parses one with the other.
zt_value strptime_build(int argc, const zt_value *argv, zt_value klass, const char *dstr,
                        const char *dfmt, bool datetime) {
  zt_value a[3];
  int n = zt_scan_args(argc, argv, "03", &a[0], &a[1], &a[2]);
  if (n < 1) a[0] = zt_str_new_cstr(dstr);
  if (n < 2) a[1] = zt_str_new_cstr(dfmt);
  if (n < 3) a[2] = default_start();
  // Both slots are filled by now, so the inner default format does not come into play. A failed
  // match yields nil, which goes on to the builder in place of a hash.
  zt_value h = strptime_internal(2, a, dfmt);
  return datetime ? dt_new_by_frags(klass, h, a[2]) : d_new_by_frags(klass, h, a[2]);
}

zt_value date_s_strptime(int argc, const zt_value *argv, zt_value klass) {
  return strptime_build(argc, argv, klass, "-4712-01-01", "%F", false);
}
zt_value datetime_s_strptime(int argc, const zt_value *argv, zt_value klass) {
  return strptime_build(argc, argv, klass, "-4712-01-01T00:00:00+00:00", "%FT%T%z", true);
}

zt_value parse_build(int argc, const zt_value *argv, zt_value klass, const char *dstr, bool datetime) {
  zt_value a[3];
  int n = zt_scan_args(argc, argv, "03", &a[0], &a[1], &a[2]);
  if (n < 1) a[0] = zt_str_new_cstr(dstr);
  if (n < 2) a[1] = ZT_VALUE_TRUE;
  if (n < 3) a[2] = default_start();
  // Serves both kinds, since the fragments do not depend on the class; a[2] is held back for the
  // builder.
  zt_value h = date_s__parse(2, a, klass);
  return datetime ? dt_new_by_frags(klass, h, a[2]) : d_new_by_frags(klass, h, a[2]);
}

zt_value date_s_parse(int argc, const zt_value *argv, zt_value klass) {
  return parse_build(argc, argv, klass, "-4712-01-01", false);
}
zt_value datetime_s_parse(int argc, const zt_value *argv, zt_value klass) {
  return parse_build(argc, argv, klass, "-4712-01-01T00:00:00+00:00", true);
}

using Parser = zt_value (*)(zt_value);

// Shared by the fixed-format calls, which have no format or comp argument. Any check or conversion
// of str is left to p.
zt_value format_build(int argc, const zt_value *argv, zt_value klass, const char *dstr, Parser p,
                      bool datetime) {
  zt_value str, sg;
  int n = zt_scan_args(argc, argv, "02", &str, &sg);
  if (n < 1) str = zt_str_new_cstr(dstr);
  if (n < 2) sg = default_start();
  zt_value h = p(str);
  return datetime ? dt_new_by_frags(klass, h, sg) : d_new_by_frags(klass, h, sg);
}

// These four name the same day, 1 January -4712 in the Julian calendar, which is day number 0 and
// a Monday. Each is spelled in the syntax of the parsers it is paired with.
constexpr const char *kDateDefault = "-4712-01-01";
constexpr const char *kDateTimeDefault = "-4712-01-01T00:00:00+00:00";
constexpr const char *kRfc2822Default = "Mon, 1 Jan -4712 00:00:00 +0000";
constexpr const char *kHttpDefault = "Mon, 01 Jan -4712 00:00:00 GMT";

// Makes three functions per format. The hash version takes exactly one argument and so has the
// (self, str) shape; the two builders take argc and argv.
#define FORMAT_METHODS(name, dflt_date, dflt_dt)                                              \
  zt_value date_s__##name(zt_value, zt_value str) { return date__##name(str); }             \
  zt_value date_s_##name(int argc, const zt_value *argv, zt_value klass) {                         \
    return format_build(argc, argv, klass, dflt_date, date__##name, false);                  \
  }                                                                                          \
  zt_value datetime_s_##name(int argc, const zt_value *argv, zt_value klass) {                     \
    return format_build(argc, argv, klass, dflt_dt, date__##name, true);                     \
  }

// rfc3339 gets the full default even for a plain date, because that format requires a time part.
FORMAT_METHODS(iso8601, kDateDefault, kDateTimeDefault)
FORMAT_METHODS(rfc3339, kDateTimeDefault, kDateTimeDefault)
FORMAT_METHODS(xmlschema, kDateDefault, kDateTimeDefault)
FORMAT_METHODS(rfc2822, kRfc2822Default, kRfc2822Default)
FORMAT_METHODS(httpdate, kHttpDefault, kHttpDefault)
FORMAT_METHODS(jisx0301, kDateDefault, kDateTimeDefault)
#undef FORMAT_METHODS

}  // namespace

void setup_parse_date(zt_value k) {
  using zolt::method_fn;
  // The last column is the arity and must agree with the function's shape: -1 for argc and argv, 1
  // for a single value. The rfc822 names are aliases bound to the rfc2822 functions.
  define_singleton_methods(k, {
      {"_strptime", method_fn(date_s__strptime), -1},
      {"strptime", method_fn(date_s_strptime), -1},
      {"_parse", method_fn(date_s__parse), -1},
      {"parse", method_fn(date_s_parse), -1},
      {"_iso8601", method_fn(date_s__iso8601), 1},
      {"iso8601", method_fn(date_s_iso8601), -1},
      {"_rfc3339", method_fn(date_s__rfc3339), 1},
      {"rfc3339", method_fn(date_s_rfc3339), -1},
      {"_xmlschema", method_fn(date_s__xmlschema), 1},
      {"xmlschema", method_fn(date_s_xmlschema), -1},
      {"_rfc2822", method_fn(date_s__rfc2822), 1},
      {"_rfc822", method_fn(date_s__rfc2822), 1},
      {"rfc2822", method_fn(date_s_rfc2822), -1},
      {"rfc822", method_fn(date_s_rfc2822), -1},
      {"_httpdate", method_fn(date_s__httpdate), 1},
      {"httpdate", method_fn(date_s_httpdate), -1},
      {"_jisx0301", method_fn(date_s__jisx0301), 1},
      {"jisx0301", method_fn(date_s_jisx0301), -1},
  });
}

void setup_parse_datetime(zt_value k) {
  using zolt::method_fn;
  // _strptime is bound here as well because its default format differs from the Date one; the
  // other underscored calls have no separate DateTime version.
  define_singleton_methods(k, {
      {"_strptime", method_fn(datetime_s__strptime), -1},
      {"strptime", method_fn(datetime_s_strptime), -1},
      {"parse", method_fn(datetime_s_parse), -1},
      {"iso8601", method_fn(datetime_s_iso8601), -1},
      {"rfc3339", method_fn(datetime_s_rfc3339), -1},
      {"xmlschema", method_fn(datetime_s_xmlschema), -1},
      {"rfc2822", method_fn(datetime_s_rfc2822), -1},
      {"rfc822", method_fn(datetime_s_rfc2822), -1},
      {"httpdate", method_fn(datetime_s_httpdate), -1},
      {"jisx0301", method_fn(datetime_s_jisx0301), -1},
  });
}

}  // namespace zolt::date
