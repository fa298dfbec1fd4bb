// Strict parsers of the standard forms: ISO 8601, RFC 3339, XML Schema, RFC 2822, HTTP-date
// and JIS X 0301. Each pattern is anchored and matched case-insensitively.
#include "parse_internal.h"

namespace zolt::date {

namespace {

using Callback = void (*)(zt_value m, zt_value h);

// Turns text in one of several fixed standard forms into a hash of numeric fields, with the zone
// text and offset where given. An entry function lists pattern and callback pairs, run_steps tries
// them in order, and the callback of the first match copies capture groups into the hash. Text
// that fits no pattern leaves the hash empty. No check is made that the day or time exists, so
// month 13 passes through. Callbacks read groups by number, so a pattern and its callback must
// change together.
bool try_match(zt_value text, Pattern &pat, zt_value h, Callback cb) {
  zt_value m = match(text, pat);
  if (ZT_NIL_P(m)) return false;
  cb(m, h);
  return true;
}

long glen(zt_value m, int n) { return zt_string_length(group(m, n)); }
// Exact, case-sensitive comparison of a group with s. The nil test comes first because an optional
// group may have taken no part in the match, and the length test keeps memcmp inside the group's
// bytes.
bool geq(zt_value m, int n, const char *s) {
  zt_value g = group(m, n);
  return !ZT_NIL_P(g) && zt_string_length(g) == (long)std::strlen(s) &&
         std::memcmp(zt_string_ptr(g), s, std::strlen(s)) == 0;
}
zt_value gval(zt_value m, int n) { return str2num(group(m, n)); }
// The width of the text decides, not its value: "01" is shorter than four characters and becomes
// 2001, while "0001" stays year 1. A sign counts towards the width.
zt_value year_of(zt_value m, int n) {
  zt_value y = gval(m, n);
  return glen(m, n) < 4 ? comp_year69(y) : y;
}
// Keeps the zone text as written beside the offset derived from it. Where the pattern makes the
// zone optional, callers test the group first.
void zone_from(zt_value m, int n, zt_value h) {
  zt_value z = group(m, n);
  set(h, "zone", z);
  set(h, "offset", zone_to_diff(z));
}

// Groups 1-3 hold a calendar date, 4-5 a day of the year, 6-8 a week date, 9 a weekday alone, and
// 10-14 the time and zone. Adding a group shifts the numbers used in iso_ext_dt_cb.
Pattern pat_iso_ext_dt{
    "\\A\\s*(?:([-+]?\\d{2,}|-)-(\\d{2})?-(\\d{2})|([-+]?\\d{2,})?-(\\d{3})|(\\d{4}|\\d{2})?-w(\\d{2})"
    "-(\\d)|-w-(\\d))(?:t(\\d{2}):(\\d{2})(?::(\\d{2})(?:[,.](\\d+))?)?(z|[-+]\\d{2}(?::?\\d{2})?)?)?"
    "\\s*\\z",
    1};
// The last group of each date alternative tells which one matched, since the year and month before
// it may be missing.
void iso_ext_dt_cb(zt_value m, zt_value h) {
  if (present(m, 3)) {
    set(h, "mday", gval(m, 3));
    // A lone dash in group 1 stands for an omitted year: "--02-03" gives mon 2 and mday 3, and
    // "---03" gives mday 3 alone.
    if (!geq(m, 1, "-")) {
      set(h, "year", year_of(m, 1));
      // Year and day without a month, as in "2001--03", ends here, so a time in the same text adds
      // no fields. The match still counts and no later pattern is tried.
      if (!present(m, 2)) return;
    }
    if (present(m, 2)) set(h, "mon", gval(m, 2));
  } else if (present(m, 5)) {
    set(h, "yday", gval(m, 5));
    if (present(m, 4)) set(h, "year", year_of(m, 4));
  } else if (present(m, 8)) {
    set(h, "cweek", gval(m, 7));
    set(h, "cwday", gval(m, 8));
    if (present(m, 6)) set(h, "cwyear", year_of(m, 6));
  } else if (present(m, 9)) {
    set(h, "cwday", gval(m, 9));
  }
  // Hour and minute are matched as a pair, so testing the hour covers both; the seconds may be
  // missing.
  if (present(m, 10)) {
    set(h, "hour", gval(m, 10));
    set(h, "min", gval(m, 11));
    if (present(m, 12)) set(h, "sec", gval(m, 12));
  }
  if (present(m, 13)) set(h, "sec_fraction", sec_fraction_of(group(m, 13)));
  if (present(m, 14)) zone_from(m, 14, h);
}

// Without separators the digit count picks the alternative through backtracking. "20010203" splits
// as 2001, 02, 03; "2001034" cannot, and falls to year 2001 with day of the year 34; "010203" uses
// the two-digit year.
Pattern pat_iso_bas_dt{
    "\\A\\s*(?:([-+]?(?:\\d{4}|\\d{2})|--)(\\d{2}|-)(\\d{2})|([-+]?(?:\\d{4}|\\d{2}))(\\d{3})|-(\\d{3})"
    "|(\\d{4}|\\d{2})w(\\d{2})(\\d)|-w(\\d{2})(\\d)|-w-(\\d))(?:t?(\\d{2})(\\d{2})(?:(\\d{2})"
    "(?:[,.](\\d+))?)?(z|[-+]\\d{2}(?:\\d{2})?)?)?\\s*\\z",
    1};
void iso_bas_dt_cb(zt_value m, zt_value h) {
  if (present(m, 3)) {
    set(h, "mday", gval(m, 3));
    // Two dashes replace the year, so "--0203" gives mon 2 and mday 3 and the later century rule
    // is not applied.
    bool dashes = geq(m, 1, "--");
    if (!dashes) set(h, "year", year_of(m, 1));
    // Group 2 is mandatory in this alternative, so its first byte can be read without a nil test.
    // It is either two digits or one dash for a missing month.
    bool g2dash = zt_string_ptr(group(m, 2))[0] == '-';
    if (g2dash && !dashes) return;
    if (!g2dash) set(h, "mon", gval(m, 2));
  } else if (present(m, 5)) {
    set(h, "yday", gval(m, 5));
    set(h, "year", year_of(m, 4));
  } else if (present(m, 6)) {
    set(h, "yday", gval(m, 6));
  } else if (present(m, 9)) {
    set(h, "cweek", gval(m, 8));
    set(h, "cwday", gval(m, 9));
    set(h, "cwyear", year_of(m, 7));
  } else if (present(m, 11)) {
    set(h, "cweek", gval(m, 10));
    set(h, "cwday", gval(m, 11));
  } else if (present(m, 12)) {
    set(h, "cwday", gval(m, 12));
  }
  // The "t" is optional in the pattern, so "200102030405" reads as 2001-02-03 with hour 4 and
  // minute 5.
  if (present(m, 13)) {
    set(h, "hour", gval(m, 13));
    set(h, "min", gval(m, 14));
    if (present(m, 15)) set(h, "sec", gval(m, 15));
  }
  if (present(m, 16)) set(h, "sec_fraction", sec_fraction_of(group(m, 16)));
  if (present(m, 17)) zone_from(m, 17, h);
}

// The zone is nested inside the seconds part, so it is accepted only after seconds. Groups 1-5
// carry the same meaning in the next pattern, which lets both share iso_time_cb.
Pattern pat_iso_ext_t{
    "\\A\\s*(\\d{2}):(\\d{2})(?::(\\d{2})(?:[,.](\\d+))?(z|[-+]\\d{2}(:?\\d{2})?)?)?\\s*\\z", 1};
Pattern pat_iso_bas_t{
    "\\A\\s*(\\d{2})(\\d{2})(?:(\\d{2})(?:[,.](\\d+))?(z|[-+]\\d{2}(\\d{2})?)?)?\\s*\\z", 1};
void iso_time_cb(zt_value m, zt_value h) {
  set(h, "hour", gval(m, 1));
  set(h, "min", gval(m, 2));
  if (present(m, 3)) set(h, "sec", gval(m, 3));
  if (present(m, 4)) set(h, "sec_fraction", sec_fraction_of(group(m, 4)));
  if (present(m, 5)) zone_from(m, 5, h);
}

// The zone group is mandatory here, which is why rfc3339_cb reads group 8 without testing it; the
// fraction in group 7 is optional.
Pattern pat_rfc3339{
    "\\A\\s*(-?\\d{4})-(\\d{2})-(\\d{2})(?:t|\\s)(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?"
    "(z|[-+]\\d{2}:\\d{2})\\s*\\z",
    1};
void rfc3339_cb(zt_value m, zt_value h) {
  const char *keys[] = {"year", "mon", "mday", "hour", "min", "sec"};
  // Key i pairs with group i + 1, so the order of keys must follow the order of the groups.
  for (int i = 0; i < 6; i++) set(h, keys[i], gval(m, i + 1));
  zone_from(m, 8, h);
  if (present(m, 7)) set(h, "sec_fraction", sec_fraction_of(group(m, 7)));
}

// Each date part is nested in the one before, so a day cannot appear without a month: "2001-02"
// gives year and mon. Years have at least four digits and get no century added.
Pattern pat_xml_dt{
    "\\A\\s*(-?\\d{4,})(?:-(\\d{2})(?:-(\\d{2}))?)?(?:t(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?)?"
    "(z|[-+]\\d{2}:\\d{2})?\\s*\\z",
    1};
void xml_dt_cb(zt_value m, zt_value h) {
  set(h, "year", gval(m, 1));
  const char *keys[] = {"mon", "mday", "hour", "min", "sec"};
  // The year is already stored, so key 0, "mon", pairs with group 2.
  for (int i = 0; i < 5; i++)
    if (present(m, i + 2)) set(h, keys[i], gval(m, i + 2));
  if (present(m, 7)) set(h, "sec_fraction", sec_fraction_of(group(m, 7)));
  if (present(m, 8)) zone_from(m, 8, h);
}

Pattern pat_xml_t{
    "\\A\\s*(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(z|[-+]\\d{2}:\\d{2})?\\s*\\z", 1};
void xml_t_cb(zt_value m, zt_value h) {
  set(h, "hour", gval(m, 1));
  set(h, "min", gval(m, 2));
  if (present(m, 3)) set(h, "sec", gval(m, 3));
  if (present(m, 4)) set(h, "sec_fraction", sec_fraction_of(group(m, 4)));
  if (present(m, 5)) zone_from(m, 5, h);
}

Pattern pat_xml_trunc{
    "\\A\\s*(?:--(\\d{2})(?:-(\\d{2}))?|---(\\d{2}))(z|[-+]\\d{2}:\\d{2})?\\s*\\z", 1};
// Groups 2 and 3 both mean the day but sit in different alternatives, so at most one is set:
// "--02-03" fills group 2 and "---03" fills group 3.
void xml_trunc_cb(zt_value m, zt_value h) {
  if (present(m, 1)) set(h, "mon", gval(m, 1));
  if (present(m, 2)) set(h, "mday", gval(m, 2));
  if (present(m, 3)) set(h, "mday", gval(m, 3));
  if (present(m, 4)) zone_from(m, 4, h);
}

Pattern pat_rfc2822{
    "\\A\\s*(?:(sun|mon|tue|wed|thu|fri|sat)\\s*,\\s+)?(\\d{1,2})\\s+(jan|feb|mar|apr|may|jun|jul"
    "|aug|sep|oct|nov|dec)\\s+(-?\\d{2,})\\s+(\\d{2}):(\\d{2})(?::(\\d{2}))?\\s*([-+]\\d{4}|ut|gmt"
    "|e[sd]t|c[sd]t|m[sd]t|p[sd]t|[a-ik-z])\\s*\\z",
    1};
void rfc2822_cb(zt_value m, zt_value h) {
  if (present(m, 1)) set(h, "wday", ZT_INT2FIX(day_num(group(m, 1))));
  set(h, "mday", gval(m, 2));
  set(h, "mon", ZT_INT2FIX(mon_num(group(m, 3))));
  // Years under four characters pivot at 50, not 69: "49" becomes 2049, "50" becomes 1950, and
  // "101" becomes 2001.
  zt_value y = gval(m, 4);
  set(h, "year", glen(m, 4) < 4 ? comp_year50(y) : y);
  set(h, "hour", gval(m, 5));
  set(h, "min", gval(m, 6));
  if (present(m, 7)) set(h, "sec", gval(m, 7));
  zone_from(m, 8, h);
}

Pattern pat_http1{
    "\\A\\s*(sun|mon|tue|wed|thu|fri|sat)\\s*,\\s+(\\d{2})\\s+(jan|feb|mar|apr|may|jun|jul|aug|sep"
    "|oct|nov|dec)\\s+(-?\\d{4})\\s+(\\d{2}):(\\d{2}):(\\d{2})\\s+(gmt)\\s*\\z",
    1};
// The pattern admits no zone but GMT, so the offset is stored as zero without calling
// zone_to_diff.
void http1_cb(zt_value m, zt_value h) {
  set(h, "wday", ZT_INT2FIX(day_num(group(m, 1))));
  set(h, "mday", gval(m, 2));
  set(h, "mon", ZT_INT2FIX(mon_num(group(m, 3))));
  set(h, "year", gval(m, 4));
  set(h, "hour", gval(m, 5));
  set(h, "min", gval(m, 6));
  set(h, "sec", gval(m, 7));
  set(h, "zone", group(m, 8));
  set(h, "offset", ZT_INT2FIX(0));
}

Pattern pat_http2{
    "\\A\\s*(sunday|monday|tuesday|wednesday|thursday|friday|saturday)\\s*,\\s+(\\d{2})\\s*-\\s*"
    "(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)\\s*-\\s*(\\d{2})\\s+(\\d{2}):(\\d{2}):"
    "(\\d{2})\\s+(gmt)\\s*\\z",
    1};
void http2_cb(zt_value m, zt_value h) {
  set(h, "wday", ZT_INT2FIX(day_num(group(m, 1))));
  set(h, "mday", gval(m, 2));
  set(h, "mon", ZT_INT2FIX(mon_num(group(m, 3))));
  zt_value y = gval(m, 4);
  // The pattern allows two year digits, so "94" becomes 1994 and "68" becomes 2068.
  if (f_ge_p(y, ZT_INT2FIX(0)) && f_le_p(y, ZT_INT2FIX(99))) y = comp_year69(y);
  set(h, "year", y);
  set(h, "hour", gval(m, 5));
  set(h, "min", gval(m, 6));
  set(h, "sec", gval(m, 7));
  set(h, "zone", group(m, 8));
  set(h, "offset", ZT_INT2FIX(0));
}

Pattern pat_http3{
    "\\A\\s*(sun|mon|tue|wed|thu|fri|sat)\\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)"
    "\\s+(\\d{1,2})\\s+(\\d{2}):(\\d{2}):(\\d{2})\\s+(\\d{4})\\s*\\z",
    1};
// This form carries no zone, so neither zone nor offset is set.
void http3_cb(zt_value m, zt_value h) {
  set(h, "wday", ZT_INT2FIX(day_num(group(m, 1))));
  set(h, "mon", ZT_INT2FIX(mon_num(group(m, 2))));
  set(h, "mday", gval(m, 3));
  set(h, "hour", gval(m, 4));
  set(h, "min", gval(m, 5));
  set(h, "sec", gval(m, 6));
  set(h, "year", gval(m, 7));
}

Pattern pat_jis{
    "\\A\\s*([mtsh])?(\\d{2})\\.(\\d{2})\\.(\\d{2})(?:t(?:(\\d{2}):(\\d{2})(?::(\\d{2})(?:[,.]"
    "(\\d*))?)?(z|[-+]\\d{2}(?::?\\d{2})?)?)?)?\\s*\\z",
    1};
void jis_cb(zt_value m, zt_value h) {
  // A missing era letter is read as 'h': "13.02.03" gives 13 + 1988 = 2001. gengo accepts either
  // case, so the letter needs no folding.
  int era = present(m, 1) ? zt_string_ptr(group(m, 1))[0] : 'h';
  set(h, "year", f_add(gval(m, 2), ZT_INT2FIX(gengo(era))));
  set(h, "mon", gval(m, 3));
  set(h, "mday", gval(m, 4));
  if (present(m, 5)) {
    set(h, "hour", gval(m, 5));
    if (present(m, 6)) set(h, "min", gval(m, 6));
    if (present(m, 7)) set(h, "sec", gval(m, 7));
  }
  if (present(m, 8)) set(h, "sec_fraction", sec_fraction_of(group(m, 8)));
  if (present(m, 9)) zone_from(m, 9, h);
}

// Ties a pattern to the callback that knows its group numbers.
struct Step {
  Pattern *pat;
  Callback cb;
};

// Stops at the first match, so the order of steps settles texts that fit more than one pattern.
// The guard is created before the first match and lives until after the last.
zt_value run_steps(zt_value text, std::initializer_list<Step> steps) {
  BackrefGuard guard;
  zt_value h = zt_hash_new();
  for (const Step &s : steps)
    if (try_match(text, *s.pat, h, s.cb)) break;
  return h;
}

}  // namespace

zt_value date__iso8601(zt_value str) {
  // Date forms go before time forms. Six bare digits such as "010203" are therefore read as
  // 2001-02-03, while four digits such as "1020" fit no date form and become 10:20.
  return run_steps(str, {{&pat_iso_ext_dt, iso_ext_dt_cb},
                         {&pat_iso_bas_dt, iso_bas_dt_cb},
                         {&pat_iso_ext_t, iso_time_cb},
                         {&pat_iso_bas_t, iso_time_cb}});
}
zt_value date__rfc3339(zt_value str) { return run_steps(str, {{&pat_rfc3339, rfc3339_cb}}); }
zt_value date__xmlschema(zt_value str) {
  return run_steps(str, {{&pat_xml_dt, xml_dt_cb},
                         {&pat_xml_t, xml_t_cb},
                         {&pat_xml_trunc, xml_trunc_cb}});
}
zt_value date__rfc2822(zt_value str) { return run_steps(str, {{&pat_rfc2822, rfc2822_cb}}); }
zt_value date__httpdate(zt_value str) {
  return run_steps(str, {{&pat_http1, http1_cb}, {&pat_http2, http2_cb}, {&pat_http3, http3_cb}});
}
zt_value date__jisx0301(zt_value str) {
  zt_value h;
  {
    // The inner block ends this guard before date__iso8601 creates its own. The empty hash made
    // here is dropped in that case, and the fallback fills a fresh one.
    BackrefGuard guard;
    h = zt_hash_new();
    if (try_match(str, pat_jis, h, jis_cb)) return h;
  }
  return date__iso8601(str);
}

}  // namespace zolt::date

extern "C" {
// The qualified name is needed in these wrappers: an unqualified call would find the wrapper
// itself and recurse.
ZT_API zt_value date__iso8601(zt_value s) { return zolt::date::date__iso8601(s); }
ZT_API zt_value date__rfc3339(zt_value s) { return zolt::date::date__rfc3339(s); }
ZT_API zt_value date__xmlschema(zt_value s) { return zolt::date::date__xmlschema(s); }
ZT_API zt_value date__rfc2822(zt_value s) { return zolt::date::date__rfc2822(s); }
ZT_API zt_value date__httpdate(zt_value s) { return zolt::date::date__httpdate(s); }
ZT_API zt_value date__jisx0301(zt_value s) { return zolt::date::date__jisx0301(s); }
}
