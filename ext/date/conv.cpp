// Conversions between the core's Time and Date/DateTime, and between Date and DateTime.
#include "date_internal.h"

namespace zolt::date {

namespace {

zt_value call0(zt_value recv, zt_ident id) { return zt_funcall(recv, id, 0); }

zt_value time_to_time(zt_value self) { return call0(self, ids.getlocal); }

// The year, month and day are the Time's own, so its zone decides the date and the clock part is
// dropped. They are read as proleptic Gregorian, the calendar Time uses: the -1 style and the
// negative infinite start both say so. With kDefaultStart passed at once, 1500-03-01 would be
// taken as a Julian date.
zt_value time_to_date(zt_value self) {
  zt_value y = call0(self, ids.year);
  int m = (int)zt_fix2int(call0(self, ids.mon));
  int d = (int)zt_fix2int(call0(self, ids.mday));
  zt_value nth;
  int ry;
  decode_year(y, -1, &nth, &ry);
  zt_value obj = d_simple_new_internal(cDate, nth, 0, negative_inf, ry, m, d, HAVE_CIVIL);
  // Done after the record is built, so the fields are read as Gregorian before the default reform
  // date applies.
  set_sg(get_d(obj), kDefaultStart);
  return obj;
}

zt_value time_to_datetime(zt_value self) {
  zt_value y = call0(self, ids.year);
  int m = (int)zt_fix2int(call0(self, ids.mon));
  int d = (int)zt_fix2int(call0(self, ids.mday));
  int h = (int)zt_fix2int(call0(self, ids.hour));
  int min = (int)zt_fix2int(call0(self, ids.min));
  int s = clamp_leap_second((int)zt_fix2int(call0(self, ids.sec)));
  zt_value sf = sec_to_ns(call0(self, ids.subsec));
  int of = (int)zt_fix2int(call0(self, ids.utc_offset));
  zt_value nth;
  int ry;
  decode_year(y, -1, &nth, &ry);
  // jd and df are passed as 0 with their flags left off; the local civil and clock fields are what
  // is valid here.
  zt_value obj = d_complex_new_internal(cDateTime, nth, 0, 0, sf, of, negative_inf, ry, m, d,
                                        h, min, s, HAVE_CIVIL | HAVE_TIME);
  set_sg(get_d(obj), kDefaultStart);
  return obj;
}

zt_value date_to_time(zt_value self) {
  DateData *x = get_d(self);
  return zt_funcall(zt_cTime, ids.local, 3, m_real_year(x), ZT_INT2FIX(m_mon(x)),
                    ZT_INT2FIX(m_mday(x)));
}

zt_value date_to_date(zt_value self) { return self; }

// A simple record is copied as it stands, so a DateTime may hold a simple record. A complex one
// keeps its offset and gets a zero clock.
zt_value date_to_datetime(zt_value self) {
  DateData *x = get_d(self);
  if (simple_p(x)) {
    zt_value obj = d_lite_s_alloc_simple(cDateTime);
    *get_d(obj) = *x;
    return obj;
  }
  zt_value obj = d_lite_s_alloc_complex(cDateTime);
  DateData *y = get_d(obj);
  *y = *x;
  y->df = 0;
  y->sf = ZT_INT2FIX(0);
  // Repacking month and day alone clears the hour, minute and second bits.
  y->pc = pack_civil(pc_mon(y->pc), pc_mday(y->pc));
  y->flags |= HAVE_DF | HAVE_TIME;
  return obj;
}

zt_value datetime_to_time(zt_value self) {
  // Time.utc takes UTC fields, so they are read from a copy moved to offset 0; self keeps its own
  // offset.
  zt_value u = dup_obj_with_new_offset(self, 0);
  DateData *x = get_d(u);
  zt_value sec = f_add(ZT_INT2FIX(m_sec(x)), m_sf_in_sec(x));
  zt_value t = zt_funcall(zt_cTime, ids.utc, 6, m_real_year(x), ZT_INT2FIX(m_mon(x)),
                          ZT_INT2FIX(m_mday(x)), ZT_INT2FIX(m_hour(x)), ZT_INT2FIX(m_min(x)),
                          sec);
  // x points into u, so u has to stay reachable for the collector until the last read through x.
  zt_gc_guarded_ptr(&u);
  return call0(t, ids.getlocal);
}

zt_value datetime_to_date(zt_value self) {
  DateData *x = get_d(self);
  zt_value obj = d_lite_s_alloc_simple(cDate);
  DateData *y = get_d(obj);
  if (simple_p(x)) {
    *y = *x;
    y->jd = m_local_jd(x);
    return obj;
  }
  y->nth = x->nth;
  y->jd = x->jd;
  y->sg = x->sg;
  y->year = x->year;
  y->pc = pack_civil(pc_mon(x->pc), pc_mday(x->pc));
  // Read together with year and pc, so that HAVE_CIVIL describes the fields just copied even if
  // the next call changes x.
  unsigned flags = x->flags;
  // A complex record stores the UTC day, but the date wanted is the local one: 00:30 on the 4th at
  // +09:00 is still the 3rd in UTC.
  y->jd = m_local_jd(x);
  y->nth = x->nth;
  // Dropping COMPLEX_DAT makes this a simple record, which has no clock or offset.
  y->flags = flags & ~(HAVE_DF | HAVE_TIME | COMPLEX_DAT);
  y->flags |= HAVE_JD;
  return obj;
}

zt_value datetime_to_datetime(zt_value self) { return self; }

}  // namespace

void setup_conv(zt_value cTime, zt_value cD, zt_value cDT) {
  using zolt::method_fn;
  define_methods(cTime, {
      {"to_time", method_fn(time_to_time), 0},
      {"to_date", method_fn(time_to_date), 0},
      {"to_datetime", method_fn(time_to_datetime), 0},
  });
  define_methods(cD, {
      {"to_time", method_fn(date_to_time), 0},
      {"to_date", method_fn(date_to_date), 0},
      {"to_datetime", method_fn(date_to_datetime), 0},
  });
  define_methods(cDT, {
      {"to_time", method_fn(datetime_to_time), 0},
      {"to_date", method_fn(datetime_to_date), 0},
      {"to_datetime", method_fn(datetime_to_datetime), 0},
  });
}

}  // namespace zolt::date
