// libFuzzer harness for the calendar plug-in's outside inputs: zone texts, Marshal data with
// Date and DateTime loaded, the free-form and format parsers, strptime with fuzzed texts and
// formats, and strftime with fuzzed formats over fixed dates (huge years, Rational fractions,
// odd offsets). Every failure must be an exception; a refused load leaves its receiver as it
// was. Built by run.sh with ASan and UBSan against a sanitizer build of the core.
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zolt/zolt.h"

extern "C" zt_value date_zone_to_diff(zt_value zone);

namespace {

zt_value cDate, cDateTime, fixed_dates;

struct Call {
  zt_value recv;
  const char *name;
  int argc;
  zt_value argv[3];
};

zt_value do_call(zt_value arg) {
  auto *c = reinterpret_cast<Call *>(arg);
  return zt_funcall2(c->recv, zt_intern(c->name), c->argc, c->argv);
}

// Calls a method; an exception is an accepted outcome.
zt_value call(zt_value recv, const char *name, int argc, zt_value a0 = ZT_VALUE_NIL,
              zt_value a1 = ZT_VALUE_NIL, zt_value a2 = ZT_VALUE_NIL, bool *raised = nullptr) {
  Call c{recv, name, argc, {a0, a1, a2}};
  int state = 0;
  zt_value r = zt_protect(do_call, reinterpret_cast<zt_value>(&c), &state);
  if (raised) *raised = state != 0;
  if (state) {
    zt_set_errinfo(ZT_VALUE_NIL);
    return ZT_VALUE_NIL;
  }
  return r;
}

zt_value zone_call(zt_value s) { return date_zone_to_diff(s); }

zt_value eval(const char *src) { return zt_eval_string(src); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // the collector scans from the top of this thread's stack, above every fuzzing frame
  pthread_attr_t attr;
  void *addr;
  size_t size;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  // (the core scans a little above the address it is given: stay a page below the end)
  auto *top = reinterpret_cast<volatile zt_value *>(static_cast<char *>(addr) + size - 4096);
  zolt_sysinit(argc, argv);
  zolt_init_stack(top);
  zolt_init();
  zt_require("kalendo");
  cDate = zt_path2class("Date");
  cDateTime = zt_path2class("DateTime");
  fixed_dates = eval(
      "[Date.new(2001, 2, 3), DateTime.new(2001, 2, 3, 4, 5, 6, '+05:30') + Rational(1, 3 * 86400),"
      " Date.new(10**30, 12, 31), DateTime.new(-10**25, 1, 1, 23, 59, 59, Rational(-86399, 86400)),"
      " DateTime.jd(0, 0, 0, 0, Rational(1, 86400)), Date.new(1582, 10, 4, Date::JULIAN)]");
  zt_gc_register_mark_object(fixed_dates);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % 12;
  const char *text = reinterpret_cast<const char *>(data + 1);
  const long len = (long)size - 1;
  zt_value str = zt_str_new(text, len);
  switch (mode) {
    case 0: {
      int state = 0;
      zt_protect(zone_call, str, &state);
      if (state) zt_set_errinfo(ZT_VALUE_NIL);
      break;
    }
    case 1: {
      // Marshal data, then the same value offered to marshal_load on fixed receivers
      zt_value v = call(zt_mMarshal, "load", 1, str);
      for (const char *cls : {"Date", "DateTime"}) {
        zt_value recv = call(zt_path2class(cls), "new", 3, ZT_INT2FIX(2001), ZT_INT2FIX(2),
                             ZT_INT2FIX(3));
        zt_value before = call(recv, "marshal_dump", 0);
        bool raised = false;
        call(recv, "marshal_load", 1, v, ZT_VALUE_NIL, ZT_VALUE_NIL, &raised);
        if (raised && !ZT_TEST(call(before, "==", 1, call(recv, "marshal_dump", 0)))) abort();
        call(recv, "to_s", 0);
        call(recv, "inspect", 0);
        call(recv, "+", 1, ZT_INT2FIX(1));
      }
      if (ZT_TEST(zt_obj_is_kind_of(v, cDate))) {
        call(v, "inspect", 0);
        call(v, "strftime", 1, zt_str_new_cstr("%c %j %U %W %G-%V-%u %s %Q %N %z %:::z"));
        call(v, "hash", 0);
        call(v, ">>", 1, ZT_INT2FIX(13));
      }
      break;
    }
    case 2: call(cDate, "_parse", 2, str, ZT_BOOL(len % 2)); break;
    case 3: call(cDate, "_iso8601", 1, str); break;
    case 4: call(cDate, "_rfc3339", 1, str); break;
    case 5: call(cDate, "_xmlschema", 1, str); break;
    case 6: call(cDate, "_rfc2822", 1, str); break;
    case 7: call(cDate, "_httpdate", 1, str); break;
    case 8: call(cDate, "_jisx0301", 1, str); break;
    case 9: {
      // text and format split at the first byte 0xff
      const void *cut = std::memchr(text, 0xff, (size_t)len);
      long n = cut ? (long)(static_cast<const char *>(cut) - text) : len / 2;
      zt_value s = zt_str_new(text, n);
      zt_value f = zt_str_new(text + n + (cut ? 1 : 0), len - n - (cut ? 1 : 0));
      call(cDate, "_strptime", 2, s, f);
      call(cDateTime, "strptime", 2, s, f);
      break;
    }
    case 10: {
      long k = zt_array_length(fixed_dates);
      zt_value d = zt_array_ptr(fixed_dates)[len % k];
      call(d, "strftime", 1, str);
      break;
    }
    default:
      call(cDateTime, "parse", 1, str);
      call(cDate, "strptime", 1, str);
      break;
  }
  zt_gc_guarded_ptr(&str);
  return 0;
}
