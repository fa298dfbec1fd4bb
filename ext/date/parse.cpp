// Parsing class methods.
#include "date_internal.h"

namespace zolt::date {

void setup_parse_date(zt_value) {}
void setup_parse_datetime(zt_value) {}

}  // namespace zolt::date
