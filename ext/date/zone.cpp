// Zone texts to offsets: a fixed table of names (looked up in a hash built once) and the
// numeric forms ±h, ±hh, ±hhmm, ±hhmmss, ±h:mm[:ss] and ±h.fraction, optionally after gmt/utc.
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "date_internal.h"

namespace zolt::date {

namespace {

// Offsets are seconds east of UTC, so est at -18000 is five hours behind.
struct ZoneEntry {
  const char *name;
  int offset;
};

// Names must be in the form zone_to_diff builds: lower case, single spaces and no standard or
// daylight time suffix, or the lookup can't match them. An abbreviation such as edt already holds
// its summer offset, so nothing is added for it.
constexpr ZoneEntry zones_source[] = {
    {"ut", 0}, {"gmt", 0}, {"est", -18000}, {"edt", -14400}, {"cst", -21600},
    {"cdt", -18000}, {"mst", -25200}, {"mdt", -21600}, {"pst", -28800}, {"pdt", -25200},
    {"a", 3600}, {"b", 7200}, {"c", 10800}, {"d", 14400}, {"e", 18000}, {"f", 21600},
    {"g", 25200}, {"h", 28800}, {"i", 32400}, {"k", 36000}, {"l", 39600}, {"m", 43200},
    {"n", -3600}, {"o", -7200}, {"p", -10800}, {"q", -14400}, {"r", -18000}, {"s", -21600},
    {"t", -25200}, {"u", -28800}, {"v", -32400}, {"w", -36000}, {"x", -39600},
    {"y", -43200}, {"z", 0}, {"utc", 0}, {"wet", 0}, {"at", -7200}, {"brst", -7200},
    {"ndt", -9000}, {"art", -10800}, {"adt", -10800}, {"brt", -10800}, {"clst", -10800},
    {"nst", -12600}, {"ast", -14400}, {"clt", -14400}, {"akdt", -28800}, {"ydt", -28800},
    {"akst", -32400}, {"hadt", -32400}, {"hdt", -32400}, {"yst", -32400}, {"ahst", -36000},
    {"cat", -36000}, {"hast", -36000}, {"hst", -36000}, {"nt", -39600}, {"idlw", -43200},
    {"bst", 3600}, {"cet", 3600}, {"fwt", 3600}, {"met", 3600}, {"mewt", 3600},
    {"mez", 3600}, {"swt", 3600}, {"wat", 3600}, {"west", 3600}, {"cest", 7200},
    {"eet", 7200}, {"fst", 7200}, {"mest", 7200}, {"mesz", 7200}, {"sast", 7200},
    {"sst", 7200}, {"bt", 10800}, {"eat", 10800}, {"eest", 10800}, {"msk", 10800},
    {"msd", 14400}, {"zp4", 14400}, {"zp5", 18000}, {"ist", 19800}, {"zp6", 21600},
    {"wast", 25200}, {"cct", 28800}, {"sgt", 28800}, {"wadt", 28800}, {"jst", 32400},
    {"kst", 32400}, {"east", 36000}, {"gst", 36000}, {"eadt", 39600}, {"idle", 43200},
    {"nzst", 43200}, {"nzt", 43200}, {"nzdt", 46800}, {"afghanistan", 16200},
    {"alaskan", -32400}, {"arab", 10800}, {"arabian", 14400}, {"arabic", 10800},
    {"atlantic", -14400}, {"aus central", 34200}, {"aus eastern", 36000},
    {"azores", -3600}, {"canada central", -21600}, {"cape verde", -3600},
    {"caucasus", 14400}, {"cen. australia", 34200}, {"central america", -21600},
    {"central asia", 21600}, {"central europe", 3600}, {"central european", 3600},
    {"central pacific", 39600}, {"central", -21600}, {"china", 28800},
    {"dateline", -43200}, {"e. africa", 10800}, {"e. australia", 36000},
    {"e. europe", 7200}, {"e. south america", -10800}, {"eastern", -18000},
    {"egypt", 7200}, {"ekaterinburg", 18000}, {"fiji", 43200}, {"fle", 7200},
    {"greenland", -10800}, {"greenwich", 0}, {"gtb", 7200}, {"hawaiian", -36000},
    {"india", 19800}, {"iran", 12600}, {"jerusalem", 7200}, {"korea", 32400},
    {"mexico", -21600}, {"mid-atlantic", -7200}, {"mountain", -25200},
    {"myanmar", 23400}, {"n. central asia", 21600}, {"nepal", 20700},
    {"new zealand", 43200}, {"newfoundland", -12600}, {"north asia east", 28800},
    {"north asia", 25200}, {"pacific sa", -14400}, {"pacific", -28800},
    {"romance", 3600}, {"russian", 10800}, {"sa eastern", -10800},
    {"sa pacific", -18000}, {"sa western", -14400}, {"samoa", -39600},
    {"se asia", 25200}, {"malay peninsula", 28800}, {"south africa", 7200},
    {"sri lanka", 21600}, {"taipei", 28800}, {"tasmania", 36000}, {"tokyo", 32400},
    {"tonga", 46800}, {"us eastern", -18000}, {"us mountain", -25200},
    {"vladivostok", 36000}, {"w. australia", 28800}, {"w. central africa", 3600},
    {"w. europe", 3600}, {"west asia", 18000}, {"west pacific", 36000},
    {"yakutsk", 32400},
};
// Adding or removing an entry means updating this count.
static_assert(sizeof zones_source / sizeof zones_source[0] == 170);

zt_value zones_hash = ZT_VALUE_NIL;

zt_value zone_hash() {
  if (ZT_NIL_P(zones_hash)) {
    zt_value h = zt_hash_new();
    // Registered before the inserts, which allocate and may start a collection. zones_hash is set
    // after the last one, so a build that raises leaves it nil and the next call starts again.
    zt_gc_register_mark_object(h);
    for (const ZoneEntry &e : zones_source)
      zt_hash_aset(h, zt_str_new_cstr(e.name), ZT_INT2FIX(e.offset));
    zones_hash = h;
  }
  return zones_hash;
}

bool ends_with(const std::string &s, const char *suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Takes the slice without a bounds check, so callers test the length first.
zt_value digits(const std::string &s, size_t pos, size_t len) {
  return zt_str_to_inum(zt_str_new(s.data() + pos, (long)len), 10, 0);
}

}  // namespace

// Gives seconds as a number, or nil when the text is neither a known name nor a signed form. The
// size is not limited here: +99 gives 356400, which offset_to_sec then refuses.
zt_value zone_to_diff(zt_value zone) {
  zt_value str = zone;
  const char *p = zt_string_ptr(str);
  const long len = zt_string_length(str);

  // normalise: blanks collapsed, letters folded; in a heap buffer whatever the input size
  std::string buf;
  buf.reserve((size_t)len + 1);
  // A blank is remembered and written just before the next visible character, so leading and
  // trailing runs vanish and inner ones become one space. NUL counts as a blank.
  bool blank = false;
  for (long i = 0; i < len; i++) {
    unsigned char c = (unsigned char)p[i];
    if (std::isspace(c) || c == '\0') {
      blank = true;
      continue;
    }
    if (blank && !buf.empty()) buf.push_back(' ');
    blank = false;
    if (std::isalpha(c)) buf.push_back((char)std::tolower(c));
    else buf.push_back((char)c);
  }
  // p points into str, so str has to stay reachable for the collector until the loop is done.
  zt_gc_guarded_ptr(&str);

  bool dst = false;
  // Both long suffixes are 14 characters with their leading space. At most one suffix is cut, and
  // since buf never starts with a space, some name is left before it.
  if (buf.size() >= 14 && ends_with(buf, " standard time")) {
    buf.resize(buf.size() - 14);
  } else if (buf.size() >= 14 && ends_with(buf, " daylight time")) {
    buf.resize(buf.size() - 14);
    dst = true;
  } else if (buf.size() >= 4 && ends_with(buf, " dst")) {
    buf.resize(buf.size() - 4);
    dst = true;
  }

  zt_value key = zt_str_new(buf.data(), (long)buf.size());
  zt_value found = zt_funcall(zone_hash(), ids.aref, 1, key);
  if (!ZT_NIL_P(found)) {
    // For "eastern daylight time" the key is eastern, and -18000 + 3600 gives -14400. dst has no
    // effect on the numeric forms below.
    if (dst) found = f_add(found, ZT_INT2FIX(3600));
    return found;
  }

  size_t i = 0;
  if (buf.compare(0, 3, "gmt") == 0 || buf.compare(0, 3, "utc") == 0) i = 3;
  // A sign is required, so 0900 gives nil while +0900 and gmt+9 go on.
  if (i >= buf.size() || (buf[i] != '-' && buf[i] != '+')) return ZT_VALUE_NIL;
  const bool negative = buf[i] == '-';
  const std::string r = buf.substr(i + 1);

  // Parts left nil add nothing to the sum; a bare sign leaves all three nil and gives 0.
  zt_value hour = ZT_VALUE_NIL, min = ZT_VALUE_NIL, sec = ZT_VALUE_NIL;
  size_t c1 = r.find(':');
  if (c1 != std::string::npos) {
    hour = zt_str_new(r.data(), (long)c1);
    size_t c2 = r.find(':', c1 + 1);
    if (c2 != std::string::npos) {
      min = zt_str_new(r.data() + c1 + 1, (long)(c2 - c1 - 1));
      size_t c3 = r.find(':', c2 + 1);
      // A third colon ends the seconds, and the text after it is ignored.
      size_t end = c3 == std::string::npos ? r.size() : c3;
      sec = zt_str_new(r.data() + c2 + 1, (long)(end - c2 - 1));
    } else {
      min = zt_str_new(r.data() + c1 + 1, (long)(r.size() - c1 - 1));
    }
  } else if (r.find_first_of(",.") != std::string::npos) {
    size_t cut = r.find_first_of(",.");
    std::string a = r.substr(0, cut), b = r.substr(cut + 1);
    hour = zt_cstr_to_inum(a.c_str(), 10, 0);
    // The digits after the mark are a fraction of an hour, scaled by their count so that leading
    // zeros matter: 1.05 gives v = 5 and den = 100, so min is 5/100 * 60 = 3. A rational keeps
    // this exact.
    zt_value v = zt_cstr_to_inum(b.c_str(), 10, 0);
    zt_value den = zt_funcall(ZT_INT2FIX(10), ids.pow, 1, num((int64_t)b.size()));
    min = f_mul(zt_rational_new(v, den), ZT_INT2FIX(60));
  } else {
    size_t n = r.size();
    // An odd length means a one-digit hour: 930 is 9 and 30, as is 0930. Digits past the seconds
    // are not read.
    if (n % 2) {
      if (n >= 1) hour = digits(r, 0, 1);
      if (n >= 3) min = digits(r, 1, 2);
      if (n >= 5) sec = digits(r, 3, 2);
    } else {
      if (n >= 2) hour = digits(r, 0, 2);
      if (n >= 4) min = digits(r, 2, 2);
      if (n >= 6) sec = digits(r, 4, 2);
    }
  }
  // The colon form leaves its parts as strings, while the other two have made numbers already.
  auto as_int = [](zt_value v) {
    return zt_type(v) == T_STRING ? zt_str_to_inum(v, 10, 0) : v;
  };
  zt_value offset = ZT_INT2FIX(0);
  if (!ZT_NIL_P(hour)) offset = f_mul(as_int(hour), ZT_INT2FIX(3600));
  if (!ZT_NIL_P(min)) offset = f_add(offset, f_mul(as_int(min), ZT_INT2FIX(60)));
  if (!ZT_NIL_P(sec)) offset = f_add(offset, as_int(sec));
  // The sign covers the whole sum: -3:30 is -(10800 + 1800) = -12600.
  if (negative) offset = f_negate(offset);
  // The fraction form can make the sum a rational, while fix_offset takes fixnums alone, hence
  // canon.
  return canon(offset);
}

}  // namespace zolt::date

extern "C" ZT_API zt_value date_zone_to_diff(zt_value zone) {
  return zolt::date::zone_to_diff(zone);
}
