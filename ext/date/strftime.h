// The formatter's view of a date: a record and an accessor table (slot order fixed).
#ifndef ZOLT_EXT_DATE_STRFTIME_H
#define ZOLT_EXT_DATE_STRFTIME_H

#include "date_internal.h"

namespace zolt::date {

struct TmxFuncs {
  zt_value (*year)(DateData *);
  int (*yday)(DateData *);
  int (*mon)(DateData *);
  int (*mday)(DateData *);
  zt_value (*cwyear)(DateData *);
  int (*cweek)(DateData *);
  int (*cwday)(DateData *);
  int (*wnum0)(DateData *);
  int (*wnum1)(DateData *);
  int (*wday)(DateData *);
  int (*hour)(DateData *);
  int (*min)(DateData *);
  int (*sec)(DateData *);
  zt_value (*sec_fraction)(DateData *);
  zt_value (*secs)(DateData *);
  zt_value (*msecs)(DateData *);
  int (*offset)(DateData *);
  zt_value (*zone)(DateData *);  // a fresh String; its bytes are copied at once
};

struct Tmx {
  DateData *record;
  const TmxFuncs *funcs;
};

extern const TmxFuncs tmx_funcs;
void set_tmx(zt_value obj, Tmx *tmx);
size_t date_strftime_with_tmx(char *s, size_t maxsize, const char *format, const Tmx *tmx);
zt_value date_strftime_internal(int argc, const zt_value *argv, zt_value self, const char *default_fmt,
                                void (*filler)(zt_value, Tmx *));
zt_value strftimev(const char *fmt, zt_value self, void (*filler)(zt_value, Tmx *));
bool ascii_compatible_p(zt_value str);

}  // namespace zolt::date

#endif
