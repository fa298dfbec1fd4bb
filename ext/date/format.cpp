// Text output: to_s, inspect, strftime and the fixed forms.
#include "date_internal.h"

namespace zolt::date {

void setup_format_date(zt_value) {}
void setup_format_datetime(zt_value) {}

}  // namespace zolt::date
