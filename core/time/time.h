// Time: an exact instant (Integer or Rational seconds since the epoch) seen in UTC, in the
// system's local zone (TZ and the zone files) or at a fixed offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal.h"

namespace zt::time {

// Calendar fields of an instant in its zone.
struct Fields {
  int64_t year = 1970;
  int mon = 1, mday = 1, hour = 0, min = 0, sec = 0;
  int wday = 4, yday = 1;  // 0 = Sunday; 1-based day of the year
  bool isdst = false;
  int32_t utc_offset = 0;
  char zone[16] = "";  // abbreviation; empty when the zone has no name
};

enum class Mode : uint8_t { Utc, Local, Fixed };

struct TimeData {
  zt_value timev;   // exact seconds since the epoch
  Mode mode;
  int32_t fixoff;   // Fixed: offset east of UTC in seconds
  char fixzone[16];  // Fixed: zone name kept from a loaded dump, else empty
  Fields f;         // timev broken down in the zone of mode
};

TimeData *get(zt_value time);
bool time_p(zt_value v);

// The language's strftime over a Time's fields and exact subsecond.
std::string format(const TimeData &t, std::string_view fmt);

// Digits of the subsecond: floor(frac(timev) * 10^n), as n decimal digits.
std::string subsec_digits(zt_value timev, int n);
// Whole seconds (floor) of an exact time, as text.
std::string floor_seconds_text(zt_value timev);

}  // namespace zt::time
