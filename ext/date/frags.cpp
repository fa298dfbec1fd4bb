// Completion of parsed fragments: seconds since the epoch rewritten to day and time, the
// field combination chosen and filled from today, validation in a fixed order, and the two
// builders.
#include <unordered_map>

#include "parse_internal.h"

namespace zolt::date {

// Turns a hash of parsed fields into a Date or DateTime. The builders take a short route when
// year, month and day are all there; otherwise they rewrite epoch seconds, complete missing
// fields, and then look for a valid combination, in that order, because each step reads what the
// one before stored. The outcome is a day number, split into a period and a day within it for the
// constructor. Completion edits the caller's hash in place. If no valid day is found, an invalid
// date error is raised.
zt_value key(const char *name) {
  // Keyed by the address of the name, not by its characters. Equal literals at two addresses take
  // two entries that lead to the same symbol, and a name must stay in place and unchanged after
  // its first use.
  static std::unordered_map<const char *, zt_value> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  zt_value sym = zt_id_to_sym(zt_intern(name));  // symbols of interned names are permanent
  cache.emplace(name, sym);
  return sym;
}

namespace {

// Peels off days, hours, minutes and seconds by repeated division and remainder. 90061.5 seconds
// gives 1 day, 1 hour, 1 minute, 1 second and a fraction of 1/2, so jd becomes 2440589, one day
// after 1970-01-01.
void rt_rewrite_frags(zt_value h) {
  zt_value s = ref(h, "seconds");
  if (ZT_NIL_P(s)) return;
  zt_value days = f_idiv(s, ZT_INT2FIX(86400));
  zt_value r = f_mod(s, ZT_INT2FIX(86400));
  zt_value hour = f_idiv(r, ZT_INT2FIX(3600));
  r = f_mod(r, ZT_INT2FIX(3600));
  zt_value min = f_idiv(r, ZT_INT2FIX(60));
  r = f_mod(r, ZT_INT2FIX(60));
  // Dividing by 1 separates whole seconds from the fraction, which stays exact for rational input.
  zt_value sec = f_idiv(r, ZT_INT2FIX(1));
  zt_value fr = f_mod(r, ZT_INT2FIX(1));
  set(h, "jd", f_add(ZT_INT2FIX(2440588), days));
  set(h, "hour", hour);
  set(h, "min", min);
  set(h, "sec", sec);
  set(h, "sec_fraction", fr);
  del(h, "seconds");
  // Epoch seconds already describe UTC, and with the offset gone dt_new_by_frags falls back to
  // zero.
  del(h, "offset");
}

// One combination of fields that can name a day or time. Unused slots are null and end the list
// early.
struct Row {
  const char *kind;  // null for rows without filling
  const char *fields[6];
};

// Order breaks ties, as an earlier row keeps its place against a later one with the same count. A
// lone year matches ordinal, civil and others once each, so ordinal wins and yday 1 is filled in.
constexpr Row table[] = {
    {"time", {"hour", "min", "sec"}},
    {nullptr, {"jd"}},
    {"ordinal", {"year", "yday", "hour", "min", "sec"}},
    {"civil", {"year", "mon", "mday", "hour", "min", "sec"}},
    {"commercial", {"cwyear", "cweek", "cwday", "hour", "min", "sec"}},
    {"wday", {"wday", "hour", "min", "sec"}},
    {"wnum0", {"year", "wnum0", "wday", "hour", "min", "sec"}},
    {"wnum1", {"year", "wnum1", "wday", "hour", "min", "sec"}},
    {nullptr, {"cwyear", "cweek", "wday", "hour", "min", "sec"}},
    {nullptr, {"year", "wnum0", "cwday", "hour", "min", "sec"}},
    {nullptr, {"year", "wnum1", "cwday", "hour", "min", "sec"}},
};

// The bound is tested before the slot, because some rows use all six slots and have no null at the
// end.
int field_count(const Row &r) {
  int n = 0;
  while (n < 6 && r.fields[n]) n++;
  return n;
}

// Fetches the current date on first use and keeps it, so all filled fields come from the same day
// even if midnight passes meanwhile. Field names double as the method names called on it.
class Today {
 public:
  zt_value get() {
    if (ZT_NIL_P(d_)) d_ = date_s_today(0, nullptr, cDate);
    return d_;
  }
  zt_value field(const char *name) { return zt_funcall(get(), zt_intern(name), 0); }

 private:
  volatile zt_value d_ = ZT_VALUE_NIL;
};

// The leading missing fields (up to the first present one) come from today.
void fill_leading(zt_value h, const Row &r, Today &today) {
  // The rows filled this way beat the time row on count, so they hold at least one date field and
  // the loop stops before reaching the hour.
  for (int i = 0; i < field_count(r); i++) {
    if (has(h, r.fields[i])) break;
    set(h, r.fields[i], today.field(r.fields[i]));
  }
}

void set_default(zt_value h, const char *name, int v) {
  if (!has(h, name)) set(h, name, ZT_INT2FIX(v));
}

// Picks the row with the most fields present, then fills from today or with fixed defaults. {mday:
// 5} selects civil and takes year and month from today; {year, mon} selects civil too and gets
// mday 1.
void rt_complete_frags(zt_value klass, zt_value h) {
  const Row *best = nullptr;
  int best_count = 0;
  for (const Row &r : table) {
    int c = 0;
    for (int i = 0; i < field_count(r); i++)
      if (has(h, r.fields[i])) c++;
    // Strictly greater keeps the earliest row on a tie and leaves best null when no listed field
    // is present.
    if (c > best_count) {
      best_count = c;
      best = &r;
    }
  }
  Today today;
  if (best && best->kind && best_count < field_count(*best)) {
    std::string_view kind = best->kind;
    if (kind == "ordinal") {
      if (!has(h, "year")) set(h, "year", today.field("year"));
      set_default(h, "yday", 1);
    } else if (kind == "civil") {
      fill_leading(h, *best, today);
      set_default(h, "mon", 1);
      set_default(h, "mday", 1);
    } else if (kind == "commercial") {
      fill_leading(h, *best, today);
      set_default(h, "cweek", 1);
      set_default(h, "cwday", 1);
    } else if (kind == "wday") {
      // Moves today by the difference in weekday, staying in the same Sunday-to-Saturday week. If
      // today is Wednesday (3) and wday is 1, the result is two days back.
      zt_value d = d_lite_plus(today.get(), f_sub(ref(h, "wday"), today.field("wday")));
      set(h, "jd", zt_funcall(d, ids.jd, 0));
    } else if (kind == "wnum0") {
      fill_leading(h, *best, today);
      set_default(h, "wnum0", 0);
      // Weeks of wnum0 start at Sunday, 0, while the wnum1 branch below starts at Monday, 1.
      set_default(h, "wday", 0);
    } else if (kind == "wnum1") {
      fill_leading(h, *best, today);
      set_default(h, "wnum1", 0);
      set_default(h, "wday", 1);
    }
  }
  // Kept apart from the filling above because a complete time row needs it as well: a full
  // 10:20:30 still lacks a day. It applies to DateTime and classes below it, not to a plain Date.
  if (best && best->kind && std::string_view(best->kind) == "time" &&
      ZT_TEST(zt_funcall(klass, ids.le_p, 1, cDateTime)) && !has(h, "jd"))
    set(h, "jd", today.field("jd"));
  set_default(h, "hour", 0);
  set_default(h, "min", 0);
  // Seconds above 59 are cut to 59, so a leap second written as 60 becomes the second before it.
  if (!has(h, "sec")) set(h, "sec", ZT_INT2FIX(0));
  else if (f_gt_p(ref(h, "sec"), ZT_INT2FIX(59))) set(h, "sec", ZT_INT2FIX(59));
}

// Answers nil for an impossible day instead of raising, so that rt__valid_date_frags_p can go on
// to another combination. Of the outputs, the period and the day within it are used.
zt_value rt__valid_civil_p(zt_value y, zt_value m, zt_value d, zt_value sg) {
  zt_value nth;
  int ry, rm, rd, rjd, ns;
  if (!valid_civil_p(y, zt_num2int_inline(m), zt_num2int_inline(d), zt_num2dbl(sg), &nth, &ry,
                     &rm, &rd, &rjd, &ns))
    return ZT_VALUE_NIL;
  return encode_jd(nth, rjd);
}

zt_value rt__valid_ordinal_p(zt_value y, zt_value d, zt_value sg) {
  zt_value nth;
  int ry, rd, rjd, ns;
  if (!valid_ordinal_p(y, zt_num2int_inline(d), zt_num2dbl(sg), &nth, &ry, &rd, &rjd, &ns))
    return ZT_VALUE_NIL;
  return encode_jd(nth, rjd);
}

zt_value rt__valid_commercial_p(zt_value y, zt_value w, zt_value d, zt_value sg) {
  zt_value nth;
  int ry, rw, rd, rjd, ns;
  if (!valid_commercial_p(y, zt_num2int_inline(w), zt_num2int_inline(d), zt_num2dbl(sg), &nth,
                          &ry, &rw, &rd, &rjd, &ns))
    return ZT_VALUE_NIL;
  return encode_jd(nth, rjd);
}

// f selects the week start: 0 with d counted from Sunday, 1 with d counted from Monday.
zt_value rt__valid_weeknum_p(zt_value y, zt_value w, zt_value d, int f, zt_value sg) {
  zt_value nth;
  int ry, rw, rd, rjd, ns;
  if (!valid_weeknum_p(y, zt_num2int_inline(w), zt_num2int_inline(d), f, zt_num2dbl(sg), &nth,
                       &ry, &rw, &rd, &rjd, &ns))
    return ZT_VALUE_NIL;
  return encode_jd(nth, rjd);
}

// The first valid combination wins, in the order jd, ordinal, civil, commercial, wnum0, wnum1. An
// invalid one falls through to the next, and a given jd is returned without further checks.
zt_value rt__valid_date_frags_p(zt_value h, zt_value sg) {
  zt_value jd = ref(h, "jd");
  if (!ZT_NIL_P(jd)) return jd;
  zt_value year = ref(h, "year");
  if (has(h, "yday") && !ZT_NIL_P(year)) {
    zt_value r = rt__valid_ordinal_p(year, ref(h, "yday"), sg);
    if (!ZT_NIL_P(r)) return r;
  }
  if (has(h, "mday") && has(h, "mon") && !ZT_NIL_P(year)) {
    zt_value r = rt__valid_civil_p(year, ref(h, "mon"), ref(h, "mday"), sg);
    if (!ZT_NIL_P(r)) return r;
  }
  {
    zt_value d = ref(h, "cwday");
    if (ZT_NIL_P(d)) {
      d = ref(h, "wday");
      // Commercial weeks number Sunday as 7, so a wday of 0 is translated.
      if (!ZT_NIL_P(d) && f_zero_p(d)) d = ZT_INT2FIX(7);
    }
    if (!ZT_NIL_P(d) && has(h, "cweek") && has(h, "cwyear")) {
      zt_value r = rt__valid_commercial_p(ref(h, "cwyear"), ref(h, "cweek"), d, sg);
      if (!ZT_NIL_P(r)) return r;
    }
  }
  {
    zt_value d = ref(h, "wday");
    if (ZT_NIL_P(d)) {
      d = ref(h, "cwday");
      // The reverse translation: Sunday is 7 in cwday and 0 here.
      if (!ZT_NIL_P(d) && f_eqeq_p(d, ZT_INT2FIX(7))) d = ZT_INT2FIX(0);
    }
    if (!ZT_NIL_P(d) && has(h, "wnum0") && !ZT_NIL_P(year)) {
      zt_value r = rt__valid_weeknum_p(year, ref(h, "wnum0"), d, 0, sg);
      if (!ZT_NIL_P(r)) return r;
    }
  }
  {
    zt_value d = ref(h, "wday");
    if (ZT_NIL_P(d)) d = ref(h, "cwday");
    // Shifts both scales to Monday = 0. A cwday of 7 gives 6, and a wday of 0 gives -1, which
    // relies on a remainder with the divisor's sign to become 6 too.
    if (!ZT_NIL_P(d)) d = f_mod(f_sub(d, ZT_INT2FIX(1)), ZT_INT2FIX(7));
    if (!ZT_NIL_P(d) && has(h, "wnum1") && !ZT_NIL_P(year)) {
      zt_value r = rt__valid_weeknum_p(year, ref(h, "wnum1"), d, 1, sg);
      if (!ZT_NIL_P(r)) return r;
    }
  }
  return ZT_VALUE_NIL;
}

// A bad reform day is replaced by the default with a warning, not an error. Callers must go on
// with the returned value.
zt_value checked_start(zt_value sg) {
  if (!c_valid_start_p(zt_num2dbl(sg))) {
    zt_warning("invalid start is ignored");
    return ZT_INT2FIX((int)kDefaultStart);
  }
  return sg;
}


// jd and yday rule the short route out because rt__valid_date_frags_p ranks both ahead of the
// civil fields.
bool fast_path_p(zt_value h) {
  return !has(h, "jd") && !has(h, "yday") && has(h, "year") && has(h, "mon") && has(h, "mday");
}

}  // namespace

zt_value d_new_by_frags(zt_value klass, zt_value h, zt_value sg) {
  sg = checked_start(sg);
  if (ZT_NIL_P(h)) raise_invalid_date();
  zt_value jd;
  if (fast_path_p(h)) {
    jd = rt__valid_civil_p(ref(h, "year"), ref(h, "mon"), ref(h, "mday"), sg);
  } else {
    rt_rewrite_frags(h);
    rt_complete_frags(klass, h);
    jd = rt__valid_date_frags_p(h, sg);
  }
  if (ZT_NIL_P(jd)) raise_invalid_date();
  zt_value nth;
  int rjd;
  decode_jd(jd, &nth, &rjd);
  // Time fields in the hash are not used for a plain Date. The flag marks the day number as the
  // part that is set.
  return d_simple_new_internal(klass, nth, rjd, zt_num2dbl(sg), 0, 0, 0, HAVE_JD);
}

// Works out the local day and second of the day first, then moves both to UTC, which is how the
// record is built; the offset is stored beside them.
zt_value dt_new_by_frags(zt_value klass, zt_value h, zt_value sg) {
  sg = checked_start(sg);
  if (ZT_NIL_P(h)) raise_invalid_date();
  zt_value jd;
  if (fast_path_p(h)) {
    jd = rt__valid_civil_p(ref(h, "year"), ref(h, "mon"), ref(h, "mday"), sg);
    set_default(h, "hour", 0);
    set_default(h, "min", 0);
    if (!has(h, "sec")) set(h, "sec", ZT_INT2FIX(0));
    else if (f_eqeq_p(ref(h, "sec"), ZT_INT2FIX(60))) set(h, "sec", ZT_INT2FIX(59));
  } else {
    rt_rewrite_frags(h);
    rt_complete_frags(klass, h);
    jd = rt__valid_date_frags_p(h, sg);
  }
  if (ZT_NIL_P(jd)) raise_invalid_date();
  int rh, rmin, rs;
  if (!c_valid_time_p(zt_num2int_inline(ref(h, "hour")), zt_num2int_inline(ref(h, "min")),
                      zt_num2int_inline(ref(h, "sec")), &rh, &rmin, &rs))
    raise_invalid_date();
  int df = time_to_df(rh, rmin, rs);
  zt_value sf = ref(h, "sec_fraction");
  sf = ZT_NIL_P(sf) ? ZT_INT2FIX(0) : sec_to_ns(sf);
  zt_value vof = ref(h, "offset");
  int of = ZT_NIL_P(vof) ? 0 : zt_num2int_inline(vof);
  // Must come before the conversion to UTC, which uses the offset. One full day either way is
  // still accepted.
  if (of < -kDayInSeconds || of > kDayInSeconds) {
    of = 0;
    zt_warning("invalid offset is ignored");
  }
  zt_value nth;
  int rjd;
  decode_jd(jd, &nth, &rjd);
  int64_t ujd = jd_local_to_utc(rjd, df, of);
  int udf = df_local_to_utc(df, of);
  // 24:00:00 is 86400 seconds: carry it into the next day
  if (df - of >= kDayInSeconds && udf >= kDayInSeconds) udf -= kDayInSeconds;
  zt_value unth = nth;
  // Moving to UTC can cross the edge of a period. Borrowing from or carrying into the period
  // number brings the day back into 0 to kPeriodDays - 1.
  if (ujd < 0) {
    unth = f_sub(nth, ZT_INT2FIX(1));
    ujd += kPeriodDays;
  } else if (ujd >= kPeriodDays) {
    unth = f_add(nth, ZT_INT2FIX(1));
    ujd -= kPeriodDays;
  }
  return d_complex_new_internal(klass, unth, (int)ujd, udf, sf, of, zt_num2dbl(sg), 0, 0, 0, 0,
                                0, 0, HAVE_JD | HAVE_DF);
}

}  // namespace zolt::date
