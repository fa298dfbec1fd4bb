// Syslog: one process-wide connection to the system logger.
//
//   Syslog                 open/close, log and the level shortcuts, mask
//   Syslog::Constants      includes Option, Facility, Level and Macros
//   Syslog::Option, ::Facility, ::Level   the platform's numbers
//   Syslog::Macros         LOG_MASK, LOG_UPTO
//
// Messages are formatted by the language's sprintf and handed to syslog(3) as the argument of
// "%s", so their text is never read as a format.
#include <string.h>
#include <syslog.h>

#include <string>

#include "zolt/zolt.h"
#include "zolt/cxx.h"

namespace {

// Exposes syslog(3) to scripts as a module whose state lives in these file-level variables, since
// the C library itself holds one connection per process. Opening records ident, options, facility
// and mask and calls openlog; closing undoes that, and the value readers answer nil while closed.
// Messages from log and from the level shortcuts both end in syslog_write, which raises unless the
// log is open. Init_syslog builds the modules and wires the constants so that including
// Syslog::Constants also brings in the mask macros.
int32_t syslog_opened;
char *syslog_ident;
// All three hold -1 while the log is closed, but the readers test syslog_opened, not this value.
int32_t syslog_options = -1, syslog_facility = -1, syslog_mask = -1;

zt_value mSyslog, mSyslogConstants, mSyslogOption, mSyslogFacility, mSyslogLevel,
    mSyslogMacros;

// Raises when the log is already closed, so a second close is an error rather than a no-op. It
// also serves as the cleanup handler for the block form of mSyslog_open, which is why it takes and
// returns a value.
zt_value mSyslog_close(zt_value self) {
  zt_secure(4);
  if (!syslog_opened) zt_raise(zt_eRuntimeError, "syslog not opened");
  closelog();
  // Must come after closelog: freed earlier, the logger would be left with a dangling ident.
  zolt_xfree(syslog_ident);
  syslog_ident = nullptr;
  syslog_options = syslog_facility = syslog_mask = -1;
  syslog_opened = 0;
  (void)self;
  return ZT_VALUE_NIL;
}

// Takes up to three optional arguments. Every conversion that can raise runs before the first
// write to the shared state, so a bad argument leaves the log closed and the variables untouched.
zt_value mSyslog_open(int argc, const zt_value *argv, zt_value self) {
  if (syslog_opened) zt_raise(zt_eRuntimeError, "syslog already open");
  zt_value ident, opt, fac;
  zt_scan_args(argc, argv, "03", &ident, &opt, &fac);
  if (ZT_NIL_P(ident)) ident = zt_gv_get("$0");
  zt_string_value(&ident);
  zt_check_safe_obj(ident);
  // nil counts as omitted: open("app", nil, LOG_DAEMON) keeps the default options and changes just
  // the facility.
  int32_t options = ZT_NIL_P(opt) ? LOG_PID | LOG_CONS : zt_num2int_inline(opt);
  int32_t facility = ZT_NIL_P(fac) ? LOG_USER : zt_num2int_inline(fac);
  // the logger keeps this pointer until closelog
  syslog_ident = zolt_strdup(std::string(zt_string_ptr(ident), (size_t)zt_string_length(ident)).c_str());
  syslog_options = options;
  syslog_facility = facility;
  openlog(syslog_ident, syslog_options, syslog_facility);
  syslog_opened = 1;
  // An argument of 0 makes setlogmask return the current mask without changing it, so a mask set
  // earlier in the process is recorded, not reset.
  syslog_mask = setlogmask(0);
  setlogmask(syslog_mask);
  // With a block, self is yielded and the log is closed when the block ends, also when it ends by
  // an exception. Without one the log stays open until close is called.
  if (zt_block_given_p()) zt_ensure(zt_yield, self, mSyslog_close, self);
  return self;
}

// Raises if nothing is open, because the close comes first. If the new arguments are then
// rejected, the old connection is already gone and the log stays closed.
zt_value mSyslog_reopen(int argc, const zt_value *argv, zt_value self) {
  mSyslog_close(self);
  return mSyslog_open(argc, argv, self);
}

zt_value mSyslog_isopen(zt_value) { return ZT_BOOL(syslog_opened); }
zt_value mSyslog_ident(zt_value) {
  return syslog_opened ? zt_str_new_cstr(syslog_ident) : ZT_VALUE_NIL;
}
zt_value mSyslog_options(zt_value) {
  return syslog_opened ? ZT_INT2FIX(syslog_options) : ZT_VALUE_NIL;
}
zt_value mSyslog_facility(zt_value) {
  return syslog_opened ? ZT_INT2FIX(syslog_facility) : ZT_VALUE_NIL;
}
zt_value mSyslog_get_mask(zt_value) {
  return syslog_opened ? ZT_INT2FIX(syslog_mask) : ZT_VALUE_NIL;
}

// Common end of mSyslog_log and the level shortcuts. argv[0] is the format and the rest are its
// values: ("%d files", 3) logs "3 files". Formatting finishes before syslog is called, so a format
// error raises with nothing logged.
void syslog_write(int pri, int argc, const zt_value *argv) {
  zt_secure(4);
  if (argc < 1) zt_raise(zt_eArgError, "no log message supplied");
  if (!syslog_opened) zt_raise(zt_eRuntimeError, "must open syslog before write");
  zt_value str = zt_f_sprintf(argc, argv);
  // the logger reads a C string: the message ends at its first NUL byte
  std::string msg(zt_string_ptr(str), (size_t)zt_string_length(str));
  syslog(pri, "%s", msg.c_str());
}

// The priority may combine a level with a facility, as in LOG_ERR | LOG_DAEMON. Without facility
// bits, syslog(3) uses the facility given to openlog.
zt_value mSyslog_log(int argc, const zt_value *argv, zt_value self) {
  if (argc < 2) zt_raise(zt_eArgError, "wrong number of arguments (%d for 2+)", argc);
  zt_value pri = argv[0];
  // The priority is checked, not converted: a string or a float raises TypeError.
  if (!ZT_FIXNUM_P(pri))
    zt_raise(zt_eTypeError, "type mismatch: %s given", zt_class2name(zt_class_of(pri)));
  // Drops the priority from the front: of (pri, format, value), syslog_write sees two arguments
  // with the format at index 0.
  syslog_write((int)zt_fix2int(pri), argc - 1, argv + 1);
  return self;
}

zt_value mSyslog_set_mask(zt_value, zt_value mask) {
  zt_secure(4);
  if (!syslog_opened) zt_raise(zt_eRuntimeError, "must open syslog before setting log mask");
  // Converted before it is stored, so a value that is not a number raises and leaves the old mask
  // in place.
  syslog_mask = zt_num2int_inline(mask);
  setlogmask(syslog_mask);
  return mask;
}

zt_value mSyslog_inspect(zt_value self) {
  zt_check_type(self, T_MODULE);
  if (!syslog_opened) return zt_sprintf("<#%s: opened=false>", zt_class2name(self));
  return zt_sprintf("<#%s: opened=true, ident=\"%s\", options=%d, facility=%d, mask=%d>",
                    zt_class2name(self), syslog_ident, syslog_options, syslog_facility,
                    syslog_mask);
}

zt_value mSyslog_instance(zt_value self) { return self; }

// The level is a template argument because a method callback receives no extra data; each level
// therefore gets a function of its own that fits the levels table below.
template <int Level>
zt_value mSyslog_level(int argc, const zt_value *argv, zt_value self) {
  syslog_write(Level, argc, argv);
  return self;
}

// shifts of an unsigned 32-bit value by p mod 32, read back as signed
zt_value mSyslogMacros_LOG_MASK(zt_value, zt_value pri) {
  // For LOG_ERR, which is 3, the result is 1 << 3 = 8. The & 31 is needed because shifting a
  // 32-bit value by 32 or more is undefined in C++.
  uint32_t bits = 1u << ((uint32_t)zt_num2int_inline(pri) & 31);
  return ZT_INT2FIX((int32_t)bits);
}
zt_value mSyslogMacros_LOG_UPTO(zt_value, zt_value pri) {
  // Sets the bits from 0 up to and including pri: for 3, (1 << 4) - 1 = 15, which covers LOG_EMERG
  // to LOG_ERR.
  uint32_t bits = (1u << (((uint32_t)zt_num2int_inline(pri) + 1) & 31)) - 1;
  return ZT_INT2FIX((int32_t)bits);
}

// Hook run when a module is included. It extends the including target, so LOG_MASK and LOG_UPTO
// can be called on the target itself and not just on its instances.
zt_value mSyslogMacros_included(zt_value mod, zt_value target) {
  zt_extend_object(target, mSyslogMacros);
  return mod;
}

}  // namespace

extern "C" ZT_API void Init_syslog(void) {
  using zolt::method_fn;
  mSyslog = zt_define_module("Syslog");
  mSyslogConstants = zt_define_module_under(mSyslog, "Constants");
  mSyslogOption = zt_define_module_under(mSyslog, "Option");
  mSyslogFacility = zt_define_module_under(mSyslog, "Facility");
  mSyslogLevel = zt_define_module_under(mSyslog, "Level");
  mSyslogMacros = zt_define_module_under(mSyslog, "Macros");

  zolt::define_module_functions(mSyslog, {
                                             {"open", method_fn(mSyslog_open), -1},
                                             {"reopen", method_fn(mSyslog_reopen), -1},
                                             {"open!", method_fn(mSyslog_reopen), -1},
                                             {"opened?", method_fn(mSyslog_isopen), 0},
                                             {"ident", method_fn(mSyslog_ident), 0},
                                             {"options", method_fn(mSyslog_options), 0},
                                             {"facility", method_fn(mSyslog_facility), 0},
                                             {"log", method_fn(mSyslog_log), -1},
                                             {"close", method_fn(mSyslog_close), 0},
                                             {"mask", method_fn(mSyslog_get_mask), 0},
                                             {"mask=", method_fn(mSyslog_set_mask), 1},
                                             {"inspect", method_fn(mSyslog_inspect), 0},
                                             {"instance", method_fn(mSyslog_instance), 0},
                                         });

  static const struct {
    const char *name;
    int value;
  } options[] = {{"LOG_PID", LOG_PID},
                 {"LOG_CONS", LOG_CONS},
                 {"LOG_ODELAY", LOG_ODELAY},
                 {"LOG_NDELAY", LOG_NDELAY},
                 {"LOG_NOWAIT", LOG_NOWAIT}},
    facilities[] = {{"LOG_AUTH", LOG_AUTH},     {"LOG_CRON", LOG_CRON},
                    {"LOG_DAEMON", LOG_DAEMON}, {"LOG_KERN", LOG_KERN},
                    {"LOG_LPR", LOG_LPR},       {"LOG_MAIL", LOG_MAIL},
                    {"LOG_NEWS", LOG_NEWS},     {"LOG_SYSLOG", LOG_SYSLOG},
                    {"LOG_USER", LOG_USER},     {"LOG_UUCP", LOG_UUCP},
                    {"LOG_LOCAL0", LOG_LOCAL0}, {"LOG_LOCAL1", LOG_LOCAL1},
                    {"LOG_LOCAL2", LOG_LOCAL2}, {"LOG_LOCAL3", LOG_LOCAL3},
                    {"LOG_LOCAL4", LOG_LOCAL4}, {"LOG_LOCAL5", LOG_LOCAL5},
                    {"LOG_LOCAL6", LOG_LOCAL6}, {"LOG_LOCAL7", LOG_LOCAL7}};
  for (const auto &c : options) zt_define_const(mSyslogOption, c.name, ZT_INT2FIX(c.value));
  for (const auto &c : facilities) zt_define_const(mSyslogFacility, c.name, ZT_INT2FIX(c.value));

  // One row feeds both the constant and the shortcut of a level. The value and the template
  // argument in a row must agree, or the shortcut would log at another level than its constant
  // names.
  static const struct {
    const char *constant;
    const char *shortcut;
    int value;
    zt_value (*fn)(int, const zt_value *, zt_value);
  } levels[] = {
      {"LOG_EMERG", "emerg", LOG_EMERG, mSyslog_level<LOG_EMERG>},
      {"LOG_ALERT", "alert", LOG_ALERT, mSyslog_level<LOG_ALERT>},
      {"LOG_CRIT", "crit", LOG_CRIT, mSyslog_level<LOG_CRIT>},
      {"LOG_ERR", "err", LOG_ERR, mSyslog_level<LOG_ERR>},
      {"LOG_WARNING", "warning", LOG_WARNING, mSyslog_level<LOG_WARNING>},
      {"LOG_NOTICE", "notice", LOG_NOTICE, mSyslog_level<LOG_NOTICE>},
      {"LOG_INFO", "info", LOG_INFO, mSyslog_level<LOG_INFO>},
      {"LOG_DEBUG", "debug", LOG_DEBUG, mSyslog_level<LOG_DEBUG>},
  };
  for (const auto &l : levels) {
    zt_define_const(mSyslogLevel, l.constant, ZT_INT2FIX(l.value));
    zt_define_module_function(mSyslog, l.shortcut, method_fn(l.fn), -1);
  }

  zolt::define_methods(mSyslogMacros, {
                                          {"LOG_MASK", method_fn(mSyslogMacros_LOG_MASK), 1},
                                          {"LOG_UPTO", method_fn(mSyslogMacros_LOG_UPTO), 1},
                                      });
  zt_define_singleton_method(mSyslogMacros, "included", method_fn(mSyslogMacros_included), 1);

  zt_include_module(mSyslogConstants, mSyslogOption);
  zt_include_module(mSyslogConstants, mSyslogFacility);
  zt_include_module(mSyslogConstants, mSyslogLevel);
  // Goes through the script-level include so that the hook defined above runs and extends
  // Constants with the macros.
  zt_funcall(mSyslogConstants, zt_intern("include"), 1, mSyslogMacros);
  // Has to be in place before the next line: including Constants into Syslog then triggers it,
  // which makes Syslog.LOG_MASK callable.
  zt_define_singleton_method(mSyslogConstants, "included", method_fn(mSyslogMacros_included), 1);
  zt_funcall(mSyslog, zt_intern("include"), 1, mSyslogConstants);
}
