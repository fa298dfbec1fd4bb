// The Arbnum class layer: records wrapped in objects, conversions, and the method units.
#ifndef ARBNUM_ARBNUM_H
#define ARBNUM_ARBNUM_H

#include "engine.h"

extern "C" {
ZT_API extern zt_value zt_cArbnum;
ZT_API extern zt_value zt_mBigMath;
}

namespace arbnum {

extern const zt_data_descriptor Arbnum_data_type;

struct Ids {
  zt_ident up, down, truncate, half_up, dflt, half_down, half_even, banker, ceiling, ceil, floor,
      to_r, eq, cmp, ge, le, div, divmod, remainder, pow, mul;
};
extern Ids ids;

// A record together with the object that owns it, kept live for the holder's scope so the
// conservative collector sees the object while its record is in use.
struct Num {
  zt_value obj = 0;
  VpNumber *p = nullptr;
  Num() = default;
  explicit Num(VpNumber *r) : obj(r ? r->owner : 0), p(r) {}
  Num(const Num &o) : obj(o.obj), p(o.p) {}
  Num &operator=(const Num &o) {
    obj = o.obj;
    p = o.p;
    return *this;
  }
  ~Num() { __asm__ volatile("" : : "r"(obj) : "memory"); }
  VpNumber *operator->() const { return p; }
  operator VpNumber *() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// ---- values and conversions (value.cpp) ----
bool is_kind_of_Arbnum(zt_value v);
VpNumber *VpNewZtClass(size_t digits, const char *text, zt_value klass);
Num VpCreateZtObject(size_t digits, const char *text);
VpNumber *VpCopy(VpNumber *dst, const VpNumber *src);
zt_value ToValue(VpNumber *p);
void Arbnum_check_num(const VpNumber *p);
Num GetVpValueWithPrec(zt_value v, int64_t digits, int must);
Num GetVpValue(zt_value v, int must);
[[noreturn]] void cannot_be_coerced_into_Arbnum(zt_value exc_class, zt_value v);
size_t GetAddSubPrec(const VpNumber *a, const VpNumber *b);
int GetPositiveInt(zt_value v);
int check_rounding_mode(zt_value v);
int bigzero_p(zt_value big);
zt_value Arbnum_to_i(zt_value self);
zt_value Arbnum_to_f(zt_value self);
zt_value Arbnum_to_r(zt_value self);
void setup_values(zt_value klass);

// ---- arithmetic (ops.cpp) ----
zt_value Arbnum_add(zt_value self, zt_value r);
zt_value Arbnum_sub(zt_value self, zt_value r);
zt_value Arbnum_mult(zt_value self, zt_value r);
zt_value Arbnum_div(zt_value self, zt_value r);
zt_value Arbnum_div2(int argc, const zt_value *argv, zt_value self);
zt_value Arbnum_div2_n(zt_value self, zt_value b, zt_value n);
zt_value Arbnum_mult2(zt_value self, zt_value b, zt_value n);
zt_value Arbnum_abs(zt_value self);
zt_value Arbnum_lt(zt_value self, zt_value r);
void setup_ops(zt_value klass);

// ---- rounding and text (format.cpp) ----
zt_value Arbnum_round(int argc, const zt_value *argv, zt_value self);
bool is_integer(zt_value v);
bool is_negative(zt_value v);
bool is_zero(zt_value v);
bool is_one(zt_value v);
bool is_even(zt_value v);
void setup_format(zt_value klass);

// ---- power and BigMath (bigmath.cpp) ----
void setup_power(zt_value klass);
void setup_bigmath(zt_value module);

}  // namespace arbnum

#endif
