// Shared pieces of the parsers: fragment-hash access, pattern matching with the caller's last
// match kept, and the builders that turn fragments into dates.
#ifndef ZOLT_EXT_DATE_PARSE_INTERNAL_H
#define ZOLT_EXT_DATE_PARSE_INTERNAL_H

#include <cstring>
#include <string>
#include <string_view>

#include "date_internal.h"

namespace zolt::date {

// Symbol of a key name; names are string literals, so their addresses identify them.
zt_value key(const char *name);
inline zt_value ref(zt_value h, const char *name) { return zt_hash_aref(h, key(name)); }
inline bool has(zt_value h, const char *name) { return !ZT_NIL_P(ref(h, name)); }
inline void set(zt_value h, const char *name, zt_value v) { zt_hash_aset(h, key(name), v); }
inline void del(zt_value h, const char *name) { zt_hash_delete(h, key(name)); }

// Saves the caller's last match, marks it busy, and puts it back on every exit.
class BackrefGuard {
 public:
  BackrefGuard() : saved_(zt_backref_get()) {
    if (!ZT_NIL_P(saved_)) zt_match_busy(saved_);
  }
  ~BackrefGuard() { zt_backref_set(saved_); }
  BackrefGuard(const BackrefGuard &) = delete;
  BackrefGuard &operator=(const BackrefGuard &) = delete;

 private:
  volatile zt_value saved_;
};

// A pattern compiled on first use and kept for the process.
struct Pattern {
  const char *src;
  int options;
  zt_value re = ZT_VALUE_NIL;
  zt_value get();
};

// Group n of a match as a String, or nil.
inline zt_value group(zt_value m, int n) { return zt_reg_nth_match(n, m); }
inline bool present(zt_value m, int n) { return !ZT_NIL_P(group(m, n)); }
zt_value str2num(zt_value s);      // lenient decimal
zt_value sec_fraction_of(zt_value digits);
int day_num(zt_value s);
int mon_num(zt_value s);
int gengo(int c);
zt_value comp_year69(zt_value y);
zt_value comp_year50(zt_value y);

// pattern `match` on text: the match data or nil
zt_value match(zt_value text, Pattern &pat);

zt_value date__parse(zt_value str, zt_value comp);
zt_value date__iso8601(zt_value str);
zt_value date__rfc3339(zt_value str);
zt_value date__xmlschema(zt_value str);
zt_value date__rfc2822(zt_value str);
zt_value date__httpdate(zt_value str);
zt_value date__jisx0301(zt_value str);
zt_value date__strptime(const char *str, size_t slen, const char *fmt, size_t flen,
                        zt_value hash);

zt_value d_new_by_frags(zt_value klass, zt_value hash, zt_value sg);
zt_value dt_new_by_frags(zt_value klass, zt_value hash, zt_value sg);
zt_value date_s_today(int argc, const zt_value *argv, zt_value klass);

}  // namespace zolt::date

#endif
