// Free-form date parsing: a cleaned working copy of the text runs through a gated cascade of
// sub-parsers; each one that matches stores fields and blanks what it consumed.
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

#include "parse_internal.h"

namespace zolt::date {

// ---- shared helpers ----

zt_value Pattern::get() {
  // Compiled on first use and kept from then on. The object is registered with the collector
  // before re is set, so the stored pattern is already protected.
  if (ZT_NIL_P(re)) {
    zt_value r = zt_reg_new(src, (long)std::strlen(src), options);
    zt_gc_register_mark_object(r);
    re = r;
  }
  return re;
}

// Sends the match message instead of calling the engine directly; callers treat nil as no match.
zt_value match(zt_value text, Pattern &pat) {
  static zt_ident id_match = zt_intern("match");
  return zt_funcall(pat.get(), id_match, 1, text);
}

// Base 10 is given explicitly, so a leading zero as in "08" does not select octal.
zt_value str2num(zt_value s) { return zt_str_to_inum(s, 10, 0); }

// The number of digits sets the denominator, so leading zeros count: "05" gives 5/100 and "250"
// gives 250/1000. The value stays exact, with no floating point involved.
zt_value sec_fraction_of(zt_value digits) {
  zt_value den = zt_funcall(ZT_INT2FIX(10), ids.pow, 1, num(zt_string_length(digits)));
  return zt_rational_new(str2num(digits), den);
}

namespace {

constexpr const char *abbr_days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr const char *abbr_months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};

// Compares the first three letters without regard to case, so full names work as well. The length
// test keeps strncasecmp from reading past a shorter string.
int name_index(zt_value s, const char *const *tab, int n) {
  if (zt_string_length(s) < 3) return -1;
  for (int i = 0; i < n; i++)
    if (strncasecmp(tab[i], zt_string_ptr(s), 3) == 0) return i;
  return -1;
}

}  // namespace

// Sunday is 0. An unknown name gives 7, one past the last weekday.
int day_num(zt_value s) {
  int i = name_index(s, abbr_days, 7);
  return i < 0 ? 7 : i;
}

// January is 1. An unknown name gives 13, one past the last month.
int mon_num(zt_value s) {
  int i = name_index(s, abbr_months, 12);
  return i < 0 ? 13 : i + 1;
}

// The number to add to a year of the era. Year 1 of 'h' gives 1 + 1988 = 1989; an unknown letter
// adds nothing.
int gengo(int c) {
  switch (c) {
    case 'M': case 'm': return 1867;
    case 'T': case 't': return 1911;
    case 'S': case 's': return 1925;
    case 'H': case 'h': return 1988;
    default: return 0;
  }
}

// 68 becomes 2068 and 69 becomes 1969. The caller decides whether a year is short enough to need
// this.
zt_value comp_year69(zt_value y) {
  return f_add(y, ZT_INT2FIX(f_ge_p(y, ZT_INT2FIX(69)) ? 1900 : 2000));
}
// The same with the pivot at 50: 49 becomes 2049 and 50 becomes 1950.
zt_value comp_year50(zt_value y) {
  return f_add(y, ZT_INT2FIX(f_ge_p(y, ZT_INT2FIX(50)) ? 1900 : 2000));
}

namespace {

// ---- the cascade ----

enum { HAVE_ALPHA = 1, HAVE_DIGIT = 2, HAVE_DASH = 4, HAVE_DOT = 8, HAVE_SLASH = 16 };

// Collects which kinds of characters occur anywhere in the text, so that gate can skip patterns
// that have no chance. Bytes are taken as unsigned because isalpha and isdigit do not accept
// negative values.
unsigned check_class(zt_value s) {
  unsigned flags = 0;
  const char *p = zt_string_ptr(s);
  long n = zt_string_length(s);
  for (long i = 0; i < n; i++) {
    unsigned char c = (unsigned char)p[i];
    if (std::isalpha(c)) flags |= HAVE_ALPHA;
    if (std::isdigit(c)) flags |= HAVE_DIGIT;
    if (c == '-') flags |= HAVE_DASH;
    if (c == '.') flags |= HAVE_DOT;
    if (c == '/') flags |= HAVE_SLASH;
  }
  return flags;
}

using Callback = void (*)(zt_value m, zt_value h);

// Matches, blanks the matched span with one space, then runs the callback.
bool subx(zt_value text, Pattern &pat, zt_value h, Callback cb) {
  static zt_ident id_begin = zt_intern("begin"), id_end = zt_intern("end"),
                  id_aset = zt_intern("[]=");
  // On a miss neither the text nor the hash is touched, so the next pattern sees the same input.
  zt_value m = match(text, pat);
  if (ZT_NIL_P(m)) return false;
  int64_t b = zt_num2long_inline(zt_funcall(m, id_begin, 1, ZT_INT2FIX(0)));
  int64_t e = zt_num2long_inline(zt_funcall(m, id_end, 1, ZT_INT2FIX(0)));
  // The space keeps the text on both sides from joining into a new word or number. Callbacks run
  // after this change, so they take their values from m.
  zt_funcall(text, id_aset, 3, zt_long2num_inline(b), zt_long2num_inline(e - b),
             zt_str_new(" ", 1));
  cb(m, h);
  return true;
}

// Byte view of a String group.
struct Bytes {
  // Borrowed pointer: the String must stay alive and unchanged while the view is in use.
  const char *p;
  long n;
  explicit Bytes(zt_value s) : p(zt_string_ptr(s)), n(zt_string_length(s)) {}
  // Reading past the end gives a zero byte, so the first character of an empty group can be tested
  // without a length check.
  [[nodiscard]] char at(long i) const { return i < n ? p[i] : '\0'; }
};

// Value of the digit run starting at the first digit (or sign, when signed) of s.
zt_value run_value(zt_value s, bool with_sign, bool *signed_out, long *digits_out) {
  // Skips leading text, then measures the run: "'99" gives 99 with two digits and no sign, and
  // "3rd" gives 3.
  Bytes b(s);
  long i = 0;
  if (with_sign) {
    while (i < b.n && b.p[i] != '-' && b.p[i] != '+' && !std::isdigit((unsigned char)b.p[i]))
      i++;
  } else {
    while (i < b.n && !std::isdigit((unsigned char)b.p[i])) i++;
  }
  long start = i;
  bool sign = false;
  if (with_sign && i < b.n && (b.p[i] == '-' || b.p[i] == '+')) {
    sign = true;
    i++;
  }
  long ds = i;
  while (i < b.n && std::isdigit((unsigned char)b.p[i])) i++;
  if (signed_out) *signed_out = sign;
  if (digits_out) *digits_out = i - ds;
  // The copy supplies the terminating zero that the C-string parser needs, since the run may be
  // followed by other text.
  std::string copy(b.p + start, (size_t)(i - start));
  return zt_cstr_to_inum(copy.c_str(), 10, 0);
}

// Sorts three loosely ordered parts into year, month and day by their looks. An apostrophe or more
// than two characters marks a year. The steps run in sequence and each works on the result of the
// one before, so their order matters.
void s3e(zt_value h, zt_value y, zt_value m, zt_value d, bool bc) {
  // Callers with a month name pass a number; it becomes text so that the tests below can treat all
  // three parts alike.
  if (!ZT_NIL_P(m) && zt_type(m) != T_STRING) m = zt_funcall(m, zt_intern("to_s"), 0);
  // Two parts without a third are month and day: "3/5" arrives as year 3 and month 5 and leaves as
  // mon 3, mday 5.
  if (!ZT_NIL_P(y) && !ZT_NIL_P(m) && ZT_NIL_P(d)) {
    zt_value oy = y, om = m;
    y = ZT_VALUE_NIL;
    m = oy;
    d = om;
  }
  // "jan 1999" arrives with 1999 as the day; it is too long for one and becomes the year, leaving
  // no day.
  if (ZT_NIL_P(y)) {
    if (!ZT_NIL_P(d) && (zt_string_length(d) > 2 || Bytes(d).at(0) == '\'')) {
      y = d;
      d = ZT_VALUE_NIL;
    }
  }
  if (!ZT_NIL_P(y)) {
    Bytes b(y);
    long i = 0;
    while (i < b.n && b.p[i] != '-' && b.p[i] != '+' && !std::isdigit((unsigned char)b.p[i])) i++;
    long start = i;
    if (i < b.n && (b.p[i] == '-' || b.p[i] == '+')) i++;
    while (i < b.n && std::isdigit((unsigned char)b.p[i])) i++;
    // Text after the number, as in "3rd", shows that this part is a day. "1999 jan 3rd" arrives
    // with "3rd" as the year and 1999 as the day, and the two change places.
    if (i < b.n) {
      zt_value run = zt_str_new(b.p + start, i - start);
      y = d;
      d = run;
    }
  }
  if (!ZT_NIL_P(m)) {
    Bytes b(m);
    // A year in the middle rotates all three parts: "3/1999/5" becomes year 1999, mon 5, mday 3.
    if (b.at(0) == '\'' || b.n > 2) {
      zt_value oy = y, om = m, od = d;
      y = om;
      m = od;
      d = oy;
    }
  }
  if (!ZT_NIL_P(d)) {
    Bytes b(d);
    // A year at the end changes places with the first part: "3/5/1999" becomes year 1999, mon 5,
    // mday 3.
    if (b.at(0) == '\'' || b.n > 2) {
      zt_value t = y;
      y = d;
      d = t;
    }
  }
  bool comp = true;
  if (!ZT_NIL_P(y)) {
    bool sign;
    long digits;
    zt_value year = run_value(y, true, &sign, &digits);
    set(h, "year", year);
    // A sign or more than two digits means the year was written in full, so no century may be
    // added: "0099" stays 99.
    if (sign || digits > 2) comp = false;
  }
  if (bc) set(h, "_bc", ZT_VALUE_TRUE);
  if (!ZT_NIL_P(m)) set(h, "mon", run_value(m, false, nullptr, nullptr));
  if (!ZT_NIL_P(d)) set(h, "mday", run_value(d, false, nullptr, nullptr));
  // Written only to switch completion off; otherwise the caller's choice, stored at the start of
  // date__parse, stands.
  if (!comp) set(h, "_comp", ZT_VALUE_FALSE);
}

// The group holds one of several era markers, and the first letter is enough: those starting with
// b count backwards, those with a or c do not.
bool bc_p(zt_value m, int n) {
  zt_value g = group(m, n);
  if (ZT_NIL_P(g)) return false;
  char c = Bytes(g).at(0);
  return c == 'B' || c == 'b';
}

// parse_day
Pattern pat_day{"\\b(sun|mon|tue|wed|thu|fri|sat)[^-/\\d\\s]*", 1};
// The pattern also takes the rest of the word, so "Saturday" is blanked whole and leaves no
// "urday" for later patterns.
void parse_day_cb(zt_value m, zt_value h) { set(h, "wday", ZT_INT2FIX(day_num(group(m, 1)))); }

// parse_time
Pattern pat_time{
    "((?:\\d+\\s*:\\s*\\d+(?:\\s*:\\s*\\d+(?:[,.]\\d*)?)?|\\d+\\s*h(?:\\s*\\d+m?(?:\\s*\\d+s?)?)?)"
    "(?:\\s*[ap](?:m\\b|\\.m\\.))?|\\d+\\s*[ap](?:m\\b|\\.m\\.))(?:\\s*((?:gmt|utc?)?[-+]\\d+"
    "(?:[,.:]\\d+(?::\\d+)?)?|[[:alpha:].\\s]+(?:standard|daylight)\\stime\\b|[[:alpha:]]+"
    "(?:\\sdst)?\\b))?",
    1};
// Splits the time that pat_time found into hour, minute, second, fraction and the a or p of the
// half-day marker. It is applied to that group alone, hence the anchor.
Pattern pat_time2{
    "\\A(\\d+)h?(?:\\s*:?\\s*(\\d+)m?(?:\\s*:?\\s*(\\d+)(?:[,.](\\d+))?s?)?)?(?:\\s*([ap])(?:m\\b|"
    "\\.m\\.))?",
    1};

void parse_time_cb(zt_value m, zt_value h) {
  zt_value zone = group(m, 2);
  // Stored as text; date__parse derives the offset once all sub-parsers have run.
  if (!ZT_NIL_P(zone)) set(h, "zone", zone);
  zt_value m2 = match(group(m, 1), pat_time2);
  if (ZT_NIL_P(m2)) return;
  zt_value hour = str2num(group(m2, 1));
  zt_value ap = group(m2, 5);
  if (!ZT_NIL_P(ap)) {
    // The remainder makes 12 act as 0: 12 am gives 0, 12 pm gives 12, and 3 pm gives 15.
    int ih = zt_num2int_inline(hour) % 12;
    char c = Bytes(ap).at(0);
    if (c == 'p' || c == 'P') ih += 12;
    hour = ZT_INT2FIX(ih);
  }
  set(h, "hour", hour);
  if (present(m2, 2)) set(h, "min", str2num(group(m2, 2)));
  if (present(m2, 3)) set(h, "sec", str2num(group(m2, 3)));
  if (present(m2, 4)) set(h, "sec_fraction", sec_fraction_of(group(m2, 4)));
}

// parse_eu, parse_us
Pattern pat_eu{
    "('?\\d+)[^-\\d\\s]*\\s*(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[^-\\d\\s']*"
    "(?:\\s*(c(?:e|\\.e\\.)|b(?:ce|\\.c\\.e\\.)|a(?:d|\\.d\\.)|b(?:c|\\.c\\.))?\\s*('?-?\\d+"
    "(?:(?:st|nd|rd|th)\\b)?))?",
    1};
// Group 4 follows the month and group 1 precedes it; s3e settles which of them is the year.
void parse_eu_cb(zt_value m, zt_value h) {
  s3e(h, group(m, 4), ZT_INT2FIX(mon_num(group(m, 2))), group(m, 1), bc_p(m, 3));
}
Pattern pat_us{
    "\\b(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[^-\\d\\s']*\\s*('?\\d+)[^-\\d\\s']*"
    "(?:\\s*,?\\s*(c(?:e|\\.e\\.)|b(?:ce|\\.c\\.e\\.)|a(?:d|\\.d\\.)|b(?:c|\\.c\\.))?\\s*"
    "('?-?\\d+))?",
    1};
void parse_us_cb(zt_value m, zt_value h) {
  s3e(h, group(m, 4), ZT_INT2FIX(mon_num(group(m, 1))), group(m, 2), bc_p(m, 3));
}

Pattern pat_iso{"('?[-+]?\\d+)-(\\d+)-('?-?\\d+)", 0};
// The parts are passed in written order. "2001-02-03" stays as it is, and "01-02-2003" is turned
// round by s3e to year 2003, mon 2, mday 1.
void parse_iso_cb(zt_value m, zt_value h) {
  s3e(h, group(m, 1), group(m, 2), group(m, 3), false);
}

Pattern pat_jis{"\\b([mtsh])(\\d+)\\.(\\d+)\\.(\\d+)", 1};
// "h13.02.03" gives 13 + 1988 = 2001. Fields are set directly, since the order is fixed and s3e
// has nothing to sort.
void parse_jis_cb(zt_value m, zt_value h) {
  int era = gengo(Bytes(group(m, 1)).at(0));
  set(h, "year", f_add(str2num(group(m, 2)), ZT_INT2FIX(era)));
  set(h, "mon", str2num(group(m, 3)));
  set(h, "mday", str2num(group(m, 4)));
}

Pattern pat_vms11{
    "('?-?\\d+)-(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[^-/.]*-('?-?\\d+)", 1};
// For "3-feb-2001", which the earlier day and month-name patterns cannot take because they allow
// no dash there.
void parse_vms11_cb(zt_value m, zt_value h) {
  s3e(h, group(m, 3), ZT_INT2FIX(mon_num(group(m, 2))), group(m, 1), false);
}
Pattern pat_vms12{
    "\\b(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[^-/.]*-('?-?\\d+)(?:-('?-?\\d+))?", 1};
void parse_vms12_cb(zt_value m, zt_value h) {
  s3e(h, group(m, 3), ZT_INT2FIX(mon_num(group(m, 1))), group(m, 2), false);
}

// The third number is optional; without it s3e reads the first two as month and day.
Pattern pat_sla{"('?-?\\d+)/\\s*('?\\d+)(?:\\D\\s*('?-?\\d+))?", 1};
Pattern pat_dot{"('?-?\\d+)\\.\\s*('?\\d+)\\.\\s*('?-?\\d+)", 1};
void parse_3_cb(zt_value m, zt_value h) { s3e(h, group(m, 1), group(m, 2), group(m, 3), false); }

Pattern pat_iso21{"\\b(\\d{2}|\\d{4})?-?w(\\d{2})(?:-?(\\d))?\\b", 1};
// "2001-w05-6" gives cwyear 2001, cweek 5, cwday 6. A two-digit year is left short here and
// completed at the end of date__parse.
void parse_iso21_cb(zt_value m, zt_value h) {
  if (present(m, 1)) set(h, "cwyear", str2num(group(m, 1)));
  set(h, "cweek", str2num(group(m, 2)));
  if (present(m, 3)) set(h, "cwday", str2num(group(m, 3)));
}
Pattern pat_iso22{"-w-(\\d)\\b", 1};
void parse_iso22_cb(zt_value m, zt_value h) { set(h, "cwday", str2num(group(m, 1))); }
Pattern pat_iso23{"--(\\d{2})?-(\\d{2})\\b", 0};
// Dashes replace the missing parts: "--02-03" gives mon 2 and mday 3, "---03" gives mday 3 alone.
void parse_iso23_cb(zt_value m, zt_value h) {
  if (present(m, 1)) set(h, "mon", str2num(group(m, 1)));
  set(h, "mday", str2num(group(m, 2)));
}
Pattern pat_iso24{"--(\\d{2})(\\d{2})?\\b", 0};
void parse_iso24_cb(zt_value m, zt_value h) {
  set(h, "mon", str2num(group(m, 1)));
  if (present(m, 2)) set(h, "mday", str2num(group(m, 2)));
}
// Digits that follow a comma or point may belong to a fraction. If such a run precedes a dash and
// three digits, the year and day-of-year pattern is not tried.
Pattern pat_iso25_guard{"[,.](\\d{2}|\\d{4})-\\d{3}\\b", 0};
Pattern pat_iso25{"\\b(\\d{2}|\\d{4})-(\\d{3})\\b", 0};
void parse_iso25_cb(zt_value m, zt_value h) {
  set(h, "year", str2num(group(m, 1)));
  set(h, "yday", str2num(group(m, 2)));
}
// A digit before the dash makes it a separator, so the three digits after it are not taken for a
// day of the year on their own.
Pattern pat_iso26_guard{"\\d-\\d{3}\\b", 0};
Pattern pat_iso26{"\\b-(\\d{3})\\b", 0};
void parse_iso26_cb(zt_value m, zt_value h) { set(h, "yday", str2num(group(m, 1))); }

// Returns at the first match, with the more specific week forms ahead of the bare digit forms.
bool parse_iso2(zt_value text, zt_value h) {
  if (subx(text, pat_iso21, h, parse_iso21_cb)) return true;
  if (subx(text, pat_iso22, h, parse_iso22_cb)) return true;
  if (subx(text, pat_iso23, h, parse_iso23_cb)) return true;
  if (subx(text, pat_iso24, h, parse_iso24_cb)) return true;
  pat_iso25.get();
  if (ZT_NIL_P(match(text, pat_iso25_guard)) && subx(text, pat_iso25, h, parse_iso25_cb))
    return true;
  pat_iso26.get();
  if (ZT_NIL_P(match(text, pat_iso26_guard)) && subx(text, pat_iso26, h, parse_iso26_cb))
    return true;
  return false;
}

// The apostrophe alone marks these digits as a year; whether a century is added is decided later.
Pattern pat_year{"'(\\d+)\\b", 0};
void parse_year_cb(zt_value m, zt_value h) { set(h, "year", str2num(group(m, 1))); }
Pattern pat_mon{"\\b(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)\\S*", 1};
void parse_mon_cb(zt_value m, zt_value h) { set(h, "mon", ZT_INT2FIX(mon_num(group(m, 1)))); }
Pattern pat_mday{"(\\d+)(st|nd|rd|th)\\b", 1};
void parse_mday_cb(zt_value m, zt_value h) { set(h, "mday", str2num(group(m, 1))); }

Pattern pat_ddd{
    "([-+]?)(\\d{2,14})(?:\\s*t?\\s*(\\d{2,6})?(?:[,.](\\d*))?)?(?:\\s*(z\\b|[-+]\\d{1,4}\\b|"
    "\\[[-+]?\\d[^\\]]*\\]))?",
    1};

// The characters must be decimal digits already, which the pattern ensures. Slices are at most
// four wide, so an int cannot overflow.
int n2i(const char *p, long start, long width) {
  int v = 0;
  for (long i = 0; i < width; i++) v = v * 10 + (p[start + i] - '0');
  return v;
}

// Reads an unbroken run of digits by its length. Group 1 is the sign, 2 the main run, 3 a separate
// time run, 4 the fraction and 5 the zone. Lengths without a case set no fields from that run,
// though the match still counts.
void parse_ddd_cb(zt_value m, zt_value h) {
  zt_value s1 = group(m, 1), s2 = group(m, 2), s3 = group(m, 3), s4 = group(m, 4),
           s5 = group(m, 5);
  const bool neg = !ZT_NIL_P(s1) && Bytes(s1).at(0) == '-';
  const char *d = zt_string_ptr(s2);
  const long L = zt_string_length(s2);
  // Takes the half-open slice from i to j, so D(0, 2) is the first two digits.
  auto D = [&](long i, long j) { return ZT_INT2FIX(n2i(d, i, j - i)); };
  // The sign belongs to the year alone, so the other fields use D.
  auto Y = [&](long i, long j) {
    int v = n2i(d, i, j - i);
    return ZT_INT2FIX(neg ? -v : v);
  };
  // A fraction directly after the main run means the run ends in seconds, so it is read from the
  // right: "102030.5" is 10:20:30 and a half, while "102030" is a date.
  const bool time_first = ZT_NIL_P(s3) && !ZT_NIL_P(s4);
  if (time_first) {
    switch (L) {
      case 2: set(h, "sec", D(0, 2)); break;
      case 3: set(h, "sec", D(1, 3)); set(h, "min", D(0, 1)); break;
      case 4: set(h, "sec", D(2, 4)); set(h, "min", D(0, 2)); break;
      case 5:
        set(h, "sec", D(3, 5)); set(h, "min", D(1, 3)); set(h, "hour", D(0, 1));
        break;
      case 6:
        set(h, "sec", D(4, 6)); set(h, "min", D(2, 4)); set(h, "hour", D(0, 2));
        break;
      case 7:
        set(h, "sec", D(5, 7)); set(h, "min", D(3, 5)); set(h, "hour", D(1, 3));
        set(h, "mday", D(0, 1));
        break;
      // Pairs are counted back from the end: with 12 digits the seconds are at 10-11, the hour at
      // 6-7, the month at 2-3 and the year at 0-1. Ten digits leave no room for a year.
      case 8: case 10: case 12: case 14:
        set(h, "sec", D(L - 2, L)); set(h, "min", D(L - 4, L - 2));
        set(h, "hour", D(L - 6, L - 4)); set(h, "mday", D(L - 8, L - 6));
        if (L >= 10) set(h, "mon", D(L - 10, L - 8));
        if (L == 12) set(h, "year", Y(0, 2));
        // A four-digit year is complete as written, so century completion is switched off.
        if (L == 14) {
          set(h, "year", Y(0, 4));
          set(h, "_comp", ZT_VALUE_FALSE);
        }
        break;
      default: break;
    }
  } else {
    // Read from the left, date first. The length alone separates the forms: "034" is day 34 of the
    // year, "0203" is mon 2 and mday 3, and "01034" is year 01 with day 34.
    switch (L) {
      case 2: set(h, "mday", D(0, 2)); break;
      case 3: set(h, "yday", D(0, 3)); break;
      case 4: set(h, "mon", D(0, 2)); set(h, "mday", D(2, 4)); break;
      case 5: set(h, "year", Y(0, 2)); set(h, "yday", D(2, 5)); break;
      case 6:
        set(h, "year", Y(0, 2)); set(h, "mon", D(2, 4)); set(h, "mday", D(4, 6));
        break;
      case 7: set(h, "year", Y(0, 4)); set(h, "yday", D(4, 7)); break;
      // The date takes the first eight digits and each further pair adds hour, minute and second:
      // "200102030405" is 2001-02-03 at 04:05.
      case 8: case 10: case 12: case 14:
        set(h, "year", Y(0, 4)); set(h, "mon", D(4, 6)); set(h, "mday", D(6, 8));
        if (L >= 10) set(h, "hour", D(8, 10));
        if (L >= 12) set(h, "min", D(10, 12));
        if (L == 14) set(h, "sec", D(12, 14));
        set(h, "_comp", ZT_VALUE_FALSE);
        break;
      default: break;
    }
  }
  if (!ZT_NIL_P(s3)) {
    const char *t = zt_string_ptr(s3);
    const long LT = zt_string_length(s3);
    auto T = [&](long i, long j) { return ZT_INT2FIX(n2i(t, i, j - i)); };
    // The same rule for the separate time run: "10" before a fraction is seconds, without one it
    // is the hour.
    if (!ZT_NIL_P(s4)) {
      if (LT == 2) set(h, "sec", T(0, 2));
      else if (LT == 4) { set(h, "sec", T(2, 4)); set(h, "min", T(0, 2)); }
      else if (LT == 6) { set(h, "sec", T(4, 6)); set(h, "min", T(2, 4)); set(h, "hour", T(0, 2)); }
    } else {
      if (LT == 2 || LT == 4 || LT == 6) set(h, "hour", T(0, 2));
      if (LT == 4 || LT == 6) set(h, "min", T(2, 4));
      if (LT == 6) set(h, "sec", T(4, 6));
    }
  }
  if (!ZT_NIL_P(s4)) set(h, "sec_fraction", sec_fraction_of(s4));
  if (!ZT_NIL_P(s5)) {
    set(h, "zone", s5);
    Bytes z(s5);
    // A bracketed zone can carry an offset and a name: "[9:JST]" gives the name JST and the offset
    // text "9". Without a colon the same text serves as both. The pattern guarantees both
    // brackets, so n - 2 is not negative.
    if (z.at(0) == '[') {
      std::string inner(z.p + 1, (size_t)(z.n - 2));
      size_t colon = inner.find(':');
      std::string zone_text, off_text;
      if (colon != std::string::npos) {
        off_text = inner.substr(0, colon);
        zone_text = inner.substr(colon + 1);
      } else {
        off_text = zone_text = inner;
      }
      set(h, "zone", zt_str_new(zone_text.data(), (long)zone_text.size()));
      // A bare leading digit gets a plus sign before conversion, so "9" is passed on as "+9". The
      // offset stored next keeps date__parse from deriving another from the name.
      if (!off_text.empty() && std::isdigit((unsigned char)off_text[0])) off_text = std::string("+") + off_text;
      set(h, "offset", zone_to_diff(zt_str_new(off_text.data(), (long)off_text.size())));
    }
    // Keeps the String alive up to here, because z points into its bytes.
    zt_gc_guarded_ptr(&s5);
  }
  // The same for s2, whose bytes are read through d.
  zt_gc_guarded_ptr(&s2);
}

Pattern pat_bc{"\\b(bc\\b|bce\\b|b\\.c\\.|b\\.c\\.e\\.)", 1};
// Catches an era marker that the date pattern did not consume; the year is converted in
// date__parse.
void parse_bc_cb(zt_value, zt_value h) { set(h, "_bc", ZT_VALUE_TRUE); }

Pattern pat_frag{"\\A\\s*(\\d{1,2})\\s*\\z", 1};
// A last one- or two-digit number fills whichever of day and hour is missing. In "10:20 5" the
// time is already taken, so 5 becomes mday. With both or neither present, or a value out of range,
// it is ignored.
void parse_frag_cb(zt_value m, zt_value h) {
  zt_value n = str2num(group(m, 1));
  if (has(h, "hour") && !has(h, "mday")) {
    if (f_ge_p(n, ZT_INT2FIX(1)) && f_le_p(n, ZT_INT2FIX(31))) set(h, "mday", n);
  }
  // If the block above has just set mday, hour is present and this test fails, so one number is
  // not used twice.
  if (has(h, "mday") && !has(h, "hour")) {
    if (f_ge_p(n, ZT_INT2FIX(0)) && f_le_p(n, ZT_INT2FIX(24))) set(h, "hour", n);
  }
}

Pattern pat_clean{"[^-+',./:@[:alnum:]\\[\\]]+", 0};

// The working copy: every run the cleaning pattern matches becomes one blank (what gsub!
// with a constant replacement gives), built in one pass.
zt_value clean(zt_value str) {
  // The argument itself is not changed; the result is a new String, which subx is then free to
  // overwrite.
  static zt_ident id_match = zt_intern("match"), id_end = zt_intern("end");
  zt_value re = pat_clean.get();
  const char *p = zt_string_ptr(str);
  const long n = zt_string_length(str);
  std::string out;
  out.reserve((size_t)n);
  long pos = 0;             // bytes copied so far
  zt_value from = ZT_INT2FIX(0);  // where the next search starts, in characters
  for (;;) {
    // byte-offset search; its match data is reachable only through the caller's frame, so a
    // caller without one (a native caller) takes the slower character-offset search
    zt_value m = ZT_VALUE_NIL;
    // Each search starts at the end of the last match. The pattern needs at least one character,
    // so pos moves forward every time and the loop ends.
    long at0 = zt_reg_search(re, str, pos, 0);
    if (at0 < 0) break;
    m = zt_backref_get();
    if (ZT_NIL_P(m)) m = zt_funcall(re, id_match, 2, str, from);
    if (ZT_NIL_P(m)) break;
    // Byte positions, to fit pos and the raw pointer; from is kept separately because the match
    // method counts characters.
    long at = zt_reg_match_begin(m, 0), end = zt_reg_match_end(m, 0);
    out.append(p + pos, (size_t)(at - pos));
    out.push_back(' ');
    pos = end;
    if (ZT_NIL_P(zt_backref_get())) from = zt_funcall(m, id_end, 1, ZT_INT2FIX(0));
  }
  if (pos < n) out.append(p + pos, (size_t)(n - pos));
  // The original encoding is passed on so that the copied bytes keep their meaning.
  zt_value s = zt_enc_str_new(out.data(), (long)out.size(), zt_enc_get(str));
  // p points into str, which must therefore stay alive until the last append is done.
  zt_gc_guarded_ptr(&str);
  return s;
}

// All the requested bits must be present. The text is scanned anew on each call, because a
// successful subx may have removed the characters in question.
bool gate(zt_value text, unsigned bits) { return (check_class(text) & bits) == bits; }

// At most one date form is accepted, and the order settles overlaps: month names come first, then
// separated numbers, and bare digit runs last.
void date_group(zt_value s, zt_value h) {
  if (gate(s, HAVE_ALPHA | HAVE_DIGIT)) {
    if (subx(s, pat_eu, h, parse_eu_cb)) return;
    if (subx(s, pat_us, h, parse_us_cb)) return;
  }
  if (gate(s, HAVE_DIGIT | HAVE_DASH) && subx(s, pat_iso, h, parse_iso_cb)) return;
  // Must precede pat_dot, which would also match the digits of "h13.02.03" and lose the era
  // letter.
  if (gate(s, HAVE_DIGIT | HAVE_DOT) && subx(s, pat_jis, h, parse_jis_cb)) return;
  if (gate(s, HAVE_ALPHA | HAVE_DIGIT | HAVE_DASH)) {
    if (subx(s, pat_vms11, h, parse_vms11_cb)) return;
    if (subx(s, pat_vms12, h, parse_vms12_cb)) return;
  }
  if (gate(s, HAVE_DIGIT | HAVE_SLASH) && subx(s, pat_sla, h, parse_3_cb)) return;
  if (gate(s, HAVE_DIGIT | HAVE_DOT) && subx(s, pat_dot, h, parse_3_cb)) return;
  if (gate(s, HAVE_DIGIT) && parse_iso2(s, h)) return;
  if (gate(s, HAVE_DIGIT) && subx(s, pat_year, h, parse_year_cb)) return;
  if (gate(s, HAVE_ALPHA) && subx(s, pat_mon, h, parse_mon_cb)) return;
  if (gate(s, HAVE_DIGIT) && subx(s, pat_mday, h, parse_mday_cb)) return;
  if (gate(s, HAVE_DIGIT) && subx(s, pat_ddd, h, parse_ddd_cb)) return;
}

}  // namespace

zt_value date__parse(zt_value str, zt_value comp) {
  // Lives for the whole function, so it spans the searches in clean as well as all sub-parsers.
  BackrefGuard guard;
  zt_value s = clean(str);
  zt_value h = zt_hash_new();
  set(h, "_comp", comp);

  // Weekday and time go before the date, so that their letters and digits are blanked and cannot
  // be taken for a month or a day.
  if (gate(s, HAVE_ALPHA)) subx(s, pat_day, h, parse_day_cb);
  if (gate(s, HAVE_DIGIT)) subx(s, pat_time, h, parse_time_cb);
  date_group(s, h);
  if (gate(s, HAVE_ALPHA)) subx(s, pat_bc, h, parse_bc_cb);
  // Comes last because its pattern demands that nothing but one short number is left in the text.
  if (gate(s, HAVE_DIGIT)) subx(s, pat_frag, h, parse_frag_cb);

  // Years before the common era become astronomical ones by negating and adding 1, so 44 BC is
  // stored as -43.
  if (ZT_TEST(ref(h, "_bc"))) {
    for (const char *k : {"cwyear", "year"}) {
      zt_value v = ref(h, k);
      if (!ZT_NIL_P(v)) set(h, k, f_add(zt_funcall(v, ids.uminus, 0), ZT_INT2FIX(1)));
    }
  }
  // Reached with _comp still true only if the caller asked for completion and no sub-parser found
  // a full year. 68 becomes 2068 and 69 becomes 1969.
  if (ZT_TEST(ref(h, "_comp"))) {
    for (const char *k : {"cwyear", "year"}) {
      zt_value v = ref(h, k);
      if (!ZT_NIL_P(v) && f_ge_p(v, ZT_INT2FIX(0)) && f_le_p(v, ZT_INT2FIX(99)))
        set(h, k, f_add(v, ZT_INT2FIX(f_ge_p(v, ZT_INT2FIX(69)) ? 1900 : 2000)));
    }
  }
  // Both keys are working notes between the sub-parsers and this function, so they are removed
  // before the hash is returned.
  del(h, "_bc");
  del(h, "_comp");
  zt_value zone = ref(h, "zone");
  // An offset already set from a bracketed zone is kept.
  if (!ZT_NIL_P(zone) && !has(h, "offset")) set(h, "offset", zone_to_diff(zone));
  zt_gc_guarded_ptr(&s);
  return h;
}

}  // namespace zolt::date

// The qualified call reaches the namespace function; the bare name would call this wrapper again.
extern "C" ZT_API zt_value date__parse(zt_value str, zt_value comp) {
  return zolt::date::date__parse(str, comp);
}
