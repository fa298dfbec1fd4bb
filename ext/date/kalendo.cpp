// The calendar plug-in: Date and DateTime over Julian day numbers with a configurable
// calendar reform.
//
//   Date < Object       includes Comparable; constants, allocator, constructors, readers,
//                       reform and offset, arithmetic, Marshal form (one unit each)
//   DateTime < Date     constructors with time of day and offset, now; the time readers public
//   Time                gains to_time, to_date, to_datetime (conv.cpp)
#include "date_internal.h"

namespace zolt::date {

// Builds the Date and DateTime classes when the extension is loaded. Init_kalendo interns the
// method names, creates two shared numbers, then defines each class and passes it to the setup
// functions of the other units. The globals here are the state those units share, so they must be
// filled before any date code runs. DateTime comes second because it inherits from Date, and the
// Time conversions come last because they need both.
Ids ids;
zt_value cDate, cDateTime;
zt_value half_days_in_day, day_in_nanoseconds;
// Used as reform days: with plus infinity no day reaches the reform, so the Julian calendar holds
// throughout, and with minus infinity the Gregorian one does.
const double positive_inf = HUGE_VAL;
const double negative_inf = -HUGE_VAL;

namespace {

// Slot 0 is null so that a month number indexes its name directly: 1 is January.
constexpr const char *monthnames[] = {nullptr,  "January",  "February", "March",  "April",
                                      "May",    "June",     "July",     "August", "September",
                                      "October", "November", "December"};
constexpr const char *abbr_monthnames[] = {nullptr, "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul",   "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts at Sunday = 0, the numbering that day_num uses for wday.
constexpr const char *daynames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};
constexpr const char *abbr_daynames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// N is deduced from the table, so a table and its length cannot disagree. A null slot becomes nil
// in the array.
template <size_t N>
zt_value mk_ary_of_str(const char *const (&tab)[N]) {
  zt_value a = zt_ary_new2((long)N);
  for (const char *s : tab) {
    zt_value e = ZT_VALUE_NIL;
    if (s) {
      e = zt_usascii_str_new_cstr(s);
      // Strings and array are both frozen; freezing the array alone would still let a script alter
      // a name in place.
      zt_obj_freeze(e);
    }
    zt_ary_push(a, e);
  }
  zt_obj_freeze(a);
  return a;
}

zt_ident id2(const char *s) { return zt_intern2(s, (long)std::char_traits<char>::length(s)); }

// Runs first in Init_kalendo, since code that sends messages through ids needs the names interned.
void init_ids() {
  ids.cmp = id2("<=>");
  ids.le_p = id2("<=");
  ids.ge_p = id2(">=");
  ids.eqeq_p = id2("==");
  ids.lt = zt_intern("<");
  ids.gt = zt_intern(">");
  ids.plus = zt_intern("+");
  ids.minus = zt_intern("-");
  ids.mul = zt_intern("*");
  ids.div = zt_intern("div");
  ids.mod = zt_intern("%");
  ids.quo = zt_intern("quo");
  ids.floor = zt_intern("floor");
  ids.round = zt_intern("round");
  ids.to_r = zt_intern("to_r");
  ids.to_i = zt_intern("to_i");
  ids.uminus = zt_intern("-@");
  ids.pow = zt_intern("**");
  ids.hash = zt_intern("hash");
  ids.jd = zt_intern("jd");
  ids.local = zt_intern("local");
  ids.utc = zt_intern("utc");
  ids.getlocal = zt_intern("getlocal");
  ids.year = zt_intern("year");
  ids.mon = zt_intern("mon");
  ids.mday = zt_intern("mday");
  ids.hour = zt_intern("hour");
  ids.min = zt_intern("min");
  ids.sec = zt_intern("sec");
  ids.subsec = zt_intern("subsec");
  ids.utc_offset = zt_intern("utc_offset");
  ids.aref = zt_intern("[]");
  ids.numerator = zt_intern("numerator");
  ids.denominator = zt_intern("denominator");
}

}  // namespace

}  // namespace zolt::date

using namespace zolt::date;

extern "C" ZT_API void Init_kalendo(void) {
  init_ids();

  half_days_in_day = zt_rational_new(ZT_INT2FIX(1), ZT_INT2FIX(2));
  // 86400 seconds times 1,000,000,000.
  day_in_nanoseconds = zt_long2num_inline(86400000000000LL);
  // The collector does not know these C++ globals, so both objects are registered to stay alive.
  zt_gc_register_mark_object(half_days_in_day);
  zt_gc_register_mark_object(day_in_nanoseconds);

  cDate = zt_define_class("Date", zt_cObject);
  zt_include_module(cDate, zt_mComparable);
  zt_define_const(cDate, "MONTHNAMES", mk_ary_of_str(monthnames));
  zt_define_const(cDate, "ABBR_MONTHNAMES", mk_ary_of_str(abbr_monthnames));
  zt_define_const(cDate, "DAYNAMES", mk_ary_of_str(daynames));
  zt_define_const(cDate, "ABBR_DAYNAMES", mk_ary_of_str(abbr_daynames));
  // Day numbers on which the calendar reform takes effect; JULIAN and GREGORIAN below are the two
  // extremes of the same setting.
  zt_define_const(cDate, "ITALY", ZT_INT2FIX(2299161));
  zt_define_const(cDate, "ENGLAND", ZT_INT2FIX(2361222));
  zt_define_const(cDate, "JULIAN", zt_float_new(positive_inf));
  zt_define_const(cDate, "GREGORIAN", zt_float_new(negative_inf));
  zt_define_alloc_func(cDate, d_lite_s_alloc);

  setup_valid(cDate);         // rows 1-2
  setup_ctor_date(cDate);     // row 3
  setup_parse_date(cDate);    // rows 4-16
  setup_accessors(cDate);     // rows 17-23
  setup_arith(cDate);         // rows 24-30
  setup_format_date(cDate);   // rows 31-33
  setup_marshal(cDate);       // rows 34-36

  cDateTime = zt_define_class("DateTime", cDate);
  setup_ctor_datetime(cDateTime);   // rows 37-39
  setup_parse_datetime(cDateTime);  // row 40
  // Changes visibility on DateTime alone, leaving Date as it was. It runs after the accessors and
  // the DateTime constructors have been set up, because a method must exist before it can be made
  // public.
  for (const char *name : {"hour", "min", "minute", "sec", "second", "sec_fraction",
                           "second_fraction", "offset", "zone", "new_offset"})
    zt_funcall(cDateTime, zt_intern("public"), 1, sym(name));  // row 41
  setup_format_datetime(cDateTime);  // rows 42-43

  setup_conv(zt_cTime, cDate, cDateTime);  // rows 44-46
}
