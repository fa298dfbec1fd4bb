// Exceptions: the class tree, raising as C++ exceptions, protect/rescue/ensure, backtraces.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "internal.h"
#include "vm/vm.h"

namespace zt {

namespace {
// Raises script exceptions as C++ throws of Raise, carries other non-local exits as Jump, and
// turns both into state codes for callers of the C API. The error helpers format a message, build
// the exception object through its class's new, and end in raise_exc, which fills in a backtrace,
// records errinfo and throws. zt_protect parks a caught throw in current->pending, and zt_jump_tag
// later rethrows it from there. The live Raise and Jump objects sit on the two lists below, so
// that the values they carry get marked. init_errors creates the classes that the helpers raise.
Raise *live_raises = nullptr;
Jump *live_jumps = nullptr;

// Pushes self at the front of an intrusive list. The links are members of the object, so linking
// needs no allocation while an exception is being constructed or copied.
template <typename T>
void link_live(T *self, T *&head) {
  self->next_live = head;
  self->prev_live = nullptr;
  if (head) head->prev_live = self;
  head = self;
}
template <typename T>
void unlink_live(T *self, T *&head) {
  // A node with no predecessor moves the head only if it really is the head. An already unlinked
  // node, with both links null, therefore passes through without changing the list, which
  // purge_live relies on.
  if (self->prev_live) self->prev_live->next_live = self->next_live;
  else if (head == self) head = self->next_live;
  if (self->next_live) self->next_live->prev_live = self->prev_live;
}

std::string vformat(const char *fmt, va_list ap) { return format_c(fmt, ap); }
}  // namespace

Raise::Raise(zt_value e) : exc(e) { link_live(this, live_raises); }
// A copy has its own address, so it is linked as a node of its own. Copying the link fields
// instead would leave the copy off the list and its exc unmarked.
Raise::Raise(const Raise &o) : std::exception(o), exc(o.exc) { link_live(this, live_raises); }
Raise::~Raise() { unlink_live(this, live_raises); }

Jump::Jump(int t, zt_value v, const void *tgt, uint64_t s) : tag(t), value(v), target(tgt), serial(s) {
  link_live(this, live_jumps);
}
// Links the copy as a separate node, as Raise does, and leaves the source's links alone.
Jump::Jump(const Jump &o)
    : std::exception(o), tag(o.tag), value(o.value), target(o.target), serial(o.serial) {
  link_live(this, live_jumps);
}
Jump::~Jump() { unlink_live(this, live_jumps); }

// Drops the nodes whose own address lies in the half-open range lo to hi, without running their
// destructors.
template <typename T>
void purge_live(T *&head, uintptr_t lo, uintptr_t hi) {
  for (T *p = head; p;) {
    // Read before the unlinking, because the purge clears p->next_live.
    T *next = p->next_live;
    if ((uintptr_t)p >= lo && (uintptr_t)p < hi) {
      unlink_live(p, head);
      // With both links null, a destructor that still runs on this object later finds nothing to
      // unlink.
      p->next_live = p->prev_live = nullptr;
    }
    p = next;
  }
}
void purge_live_exceptions(uintptr_t lo, uintptr_t hi) {
  purge_live(live_raises, lo, hi);
  purge_live(live_jumps, lo, hi);
}

// A thrown object lives in memory of the C++ runtime, also while an exception_ptr such as
// current->pending holds it. The exception or jump value inside is reported from here for as long
// as the object exists.
void mark_live_exceptions() {
  for (Raise *r = live_raises; r; r = r->next_live) mark_value(r->exc);
  for (Jump *j = live_jumps; j; j = j->next_live) mark_value(j->value);
}

// Calls new by dispatch, so a script's own initialize runs and may itself raise. The result is not
// checked here; raise_exc does that before throwing.
zt_value make_exception(zt_value klass, std::string_view msg) {
  zt_value s = str_new(msg);
  return zt_funcall2(klass, id_new, 1, &s);
}

// Gives the text shown after "in" on a backtrace line. Blocks and evals have no name of their own
// and recurse to the frame they belong to.
static std::string frame_label(const Frame *f) {
  switch (f->kind) {
    case FrameKind::Top:
      return f->prev ? "<top (required)>" : "<main>";
    case FrameKind::Class: {
      bool mod = !ZT_SPECIAL_CONST_P(f->self) && ZT_BUILTIN_TYPE(f->self) == T_MODULE;
      return std::string(mod ? "<module:" : "<class:") + std::string(id_name(class_ext(f->self)->basename)) + ">";
    }
    case FrameKind::Block: {
      // Climbs the home links to the first frame that is not a block, counting on the way. For a
      // block inside a block of method foo, h starts at the outer block, depth becomes 2 and h
      // ends at foo, giving "block (2 levels) in foo". One level leaves the count out.
      const Frame *h = f->home;
      int depth = 1;
      while (h && h->kind == FrameKind::Block) {
        h = h->home;
        depth++;
      }
      std::string base = h ? frame_label(h) : "<main>";
      return std::string("block ") + (depth > 1 ? "(" + std::to_string(depth) + " levels) " : "") + "in " + base;
    }
    case FrameKind::Eval:
      // An eval is shown under the label of the frame that called it.
      return f->prev ? frame_label(f->prev) : "<main>";
    default:
      // The method entry's original_id wins over the mid of the call; mid serves when the frame
      // has no method entry.
      return std::string(id_name(f->me ? f->me->original_id : f->mid));
  }
}

// Walks the frames from the innermost outward and makes one string for each, such as "a.rb:3:in
// `foo'". skip leaves out that many of the innermost frames. Without a current context the result
// is an empty array.
zt_value backtrace_array(int skip) {
  zt_value ary = zt_ary_new();
  std::string last;
  bool last_native = false;
  for (Frame *f = current ? current->cfp : nullptr; f; f = f->prev) {
    if (skip > 0) {
      skip--;
      continue;
    }
    // a thread's or fiber's base frame is no frame of the script: its backtrace ends at the block
    if (f->kind == FrameKind::Top && !f->prev && f->file &&
        (strcmp(f->file, "<thread>") == 0 || strcmp(f->file, "<fiber>") == 0))
      continue;
    std::string line = std::string(f->file ? f->file : "-") + ":" + std::to_string(f->line) + ":in `" +
                       frame_label(f) + "'";
    // a native method that calls its namesake (Kernel#gets -> IO#gets, String#=~ -> Regexp#=~)
    // shows once
    bool native = f->kind == FrameKind::CFunc;
    // Only a native frame directly after a native frame with the same text is dropped. Script
    // methods that recurse on one line keep all their entries.
    if (native && last_native && line == last) continue;
    last = line;
    last_native = native;
    zt_ary_push(ary, str_new(line));
  }
  return ary;
}

// An exception that is raised again keeps the backtrace of its first raise, or the one a script
// gave it. A nil backtrace counts as missing.
void set_backtrace_if_missing(zt_value exc) {
  if (ZT_SPECIAL_CONST_P(exc)) return;
  if (ivar_get(exc, id_bt) == ZT_VALUE_NIL) ivar_set(exc, id_bt, backtrace_array());
}

[[noreturn]] void raise_exc(zt_value exc) {
  // Anything that is not an Exception instance is replaced by a TypeError. This also covers a
  // class whose new returned some other object.
  if (ZT_SPECIAL_CONST_P(exc) || !ZT_TEST(zt_obj_is_kind_of(exc, zt_eException)))
    exc = make_exception(zt_eTypeError, "exception class/object expected");
  // Has to happen before the throw, while cfp still points at the raising frame; the catchers set
  // cfp back to their own.
  set_backtrace_if_missing(exc);
  if (current) current->errinfo = exc;
  throw Raise(exc);
}

[[noreturn]] void raise_str(zt_value klass, std::string_view msg) {
  raise_exc(make_exception(klass, msg));
}

[[noreturn]] void raise_fmt(zt_value klass, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string m = vformat(fmt, ap);
  // The argument list is closed before raise_str, which leaves by throwing and never comes back.
  va_end(ap);
  raise_str(klass, m);
}

// A negative max means there is no upper limit. Three arguments give "(3 for 2)" for 2 and 2, "(3
// for 4+)" for 4 and -1, and "(3 for 0..1)" for 0 and 1.
[[noreturn]] void raise_arity(int argc, int min, int max) {
  if (min == max)
    raise_fmt(zt_eArgError, "wrong number of arguments (%d for %d)", argc, min);
  else if (max < 0)
    raise_fmt(zt_eArgError, "wrong number of arguments (%d for %d+)", argc, min);
  else
    raise_fmt(zt_eArgError, "wrong number of arguments (%d for %d..%d)", argc, min, max);
}

// The three singletons appear as their value, not their class, so nil gives "can't convert nil
// into String".
static std::string convert_name(zt_value obj) {
  if (obj == ZT_VALUE_NIL) return "nil";
  if (obj == ZT_VALUE_TRUE) return "true";
  if (obj == ZT_VALUE_FALSE) return "false";
  return class_name_of(real_class(zt_class_of(obj)));
}

[[noreturn]] void raise_type_conversion(zt_value obj, const char *to) {
  raise_fmt(zt_eTypeError, "can't convert %s into %s", convert_name(obj).c_str(), to);
}

[[noreturn]] void raise_frozen(zt_value obj) { zt_error_frozen(zt_obj_classname(obj)); }

// "for nil:NilClass", "for 3:Fixnum", "for #<Foo:0x...>"
static std::string describe_receiver(zt_value recv) {
  std::string d;
  if (recv == ZT_VALUE_NIL) d = "nil";
  else if (recv == ZT_VALUE_TRUE) d = "true";
  else if (recv == ZT_VALUE_FALSE) d = "false";
  else {
    // inspect may be script code that raises. Running it under zt_protect keeps such a failure
    // from replacing the error that is being described.
    int st = 0;
    // an object without inspect (a bare BasicObject) would recurse through method_missing
    zt_value s = find_method(zt_class_of(recv), zt_intern("inspect"))
                     ? zt_protect([](zt_value o) { return zt_inspect(o); }, recv, &st)
                     : zt_any_to_s(recv);
    if (st) {
      // zt_protect has parked the failed inspect in pending and errinfo. Both are cleared so that
      // it is neither rethrown nor reported, and the plain form is used instead.
      current->pending = nullptr;
      current->errinfo = ZT_VALUE_NIL;
      s = zt_any_to_s(recv);
    }
    d = to_std_string(s);
    // Caps the description: an inspect text of more than 65 bytes gives way to the short form.
    if (d.size() > 65) d = to_std_string(zt_any_to_s(recv));
  }
  // Text that begins with '#' gets no class suffix. Other text does, so 3 becomes "3:Fixnum".
  if (!d.empty() && d[0] == '#') return d;
  return d + ":" + class_name_of(real_class(zt_class_of(recv)));
}

// A VCall, a bare word that could have been a local variable, raises NameError. Super and ordinary
// calls raise NoMethodError with their own wording.
[[noreturn]] void raise_no_method(zt_value recv, zt_ident mid, CallType type) {
  std::string name(id_name(mid));
  std::string desc = describe_receiver(recv);
  zt_value klass = zt_eNoMethodError;
  std::string msg;
  if (type == CallType::VCall) {
    klass = zt_eNameError;
    msg = "undefined local variable or method `" + name + "' for " + desc;
  } else if (type == CallType::Super) {
    msg = "super: no superclass method `" + name + "' for " + desc;
  } else {
    msg = "undefined method `" + name + "' for " + desc;
  }
  zt_value exc = make_exception(klass, msg);
  // make_exception passes only the message, so initialize has stored nil as the name; the real
  // name is set afterwards.
  ivar_set(exc, zt_intern("name"), ZT_ID_TO_SYM(mid));
  raise_exc(exc);
}

// Builds the report for an exception: the innermost position, the message and the class on the
// first line, then a "from" line for each further backtrace entry. With no backtrace the position
// is "-".
std::string format_error_report(zt_value exc) {
  zt_value bt = ivar_get(exc, id_bt);
  std::string klass = class_name_of(real_class(zt_class_of(exc)));
  std::string msg;
  int st = 0;
  // message can be overridden by a script and can raise. The report has to come out anyway, so a
  // failure falls back to the class name.
  zt_value m = zt_protect([](zt_value e) { return zt_funcall(e, id_message, 0); }, exc, &st);
  if (st) {
    // Discards the parked failure so that a later zt_jump_tag does not rethrow it.
    current->pending = nullptr;
    msg = klass;
  } else {
    msg = ZT_SPECIAL_CONST_P(m) || ZT_BUILTIN_TYPE(m) != T_STRING ? klass : to_std_string(m);
  }
  std::string first, out;
  long n = 0;
  if (!ZT_SPECIAL_CONST_P(bt) && ZT_BUILTIN_TYPE(bt) == T_ARRAY) n = zt_array_length(bt);
  if (n > 0) first = to_std_string(zt_array_ptr(bt)[0]);
  else first = "-";
  // An empty message for class Foo without a backtrace comes out as "-: unhandled exception
  // (Foo)".
  if (msg.empty()) msg = "unhandled exception";
  // A message equal to the class name, as from an exception created without one, is printed once,
  // without the class in parentheses.
  if (msg == klass || msg.empty()) {
    out = first + ": " + msg + "\n";
  } else {
    // The class goes after the first line of a longer message: "bad\nmore" prints "bad (Foo)" and
    // then "more" on its own line.
    size_t nl = msg.find('\n');
    if (nl == std::string::npos)
      out = first + ": " + msg + " (" + klass + ")\n";
    else
      out = first + ": " + msg.substr(0, nl) + " (" + klass + ")\n" + msg.substr(nl + 1) + "\n";
  }
  // a stack overflow's backtrace is folded: the first frames, the count, the last ones
  constexpr long kHead = 8, kTail = 5, kMax = kHead + kTail + 5;
  // Folding starts above 18 entries (8 + 5 + 5), so the line with the count always stands for
  // several frames.
  bool fold = ZT_TEST(zt_obj_is_kind_of(exc, zt_eSysStackError)) && n > kMax;
  for (long i = 1; i < n; i++) {
    zt_value line = zt_array_ptr(bt)[i];
    if (!ZT_SPECIAL_CONST_P(line) && ZT_BUILTIN_TYPE(line) == T_STRING) out += "\tfrom " + to_std_string(line) + "\n";
    if (fold && i == kHead) {
      out += "\t ... " + std::to_string(n - kHead - kTail) + " levels...\n";
      // With n = 100, entries 1 to 8 are printed and "87 levels" follows. i becomes 95 and the
      // loop step makes it 96, so entries 96 to 99 end the list and the 87 entries from 9 to 95
      // are left out.
      i = n - kTail;
    }
  }
  return out;
}

// ---------------------------------------------------------------- Exception methods
static zt_value exc_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  // The message may be an object of any class and is stored as given. It is turned into text only
  // when exc_to_s reads it.
  ivar_set(self, id_mesg, argc ? argv[0] : ZT_VALUE_NIL);
  return self;
}
// With no argument, or with the exception itself, the same object comes back. Any other argument
// gives a clone with that message, and the original keeps its own. exc_initialize is called
// directly, so a subclass's initialize does not run on the clone.
static zt_value exc_exception(int argc, const zt_value *argv, zt_value self) {
  if (argc == 0) return self;
  if (argc == 1 && argv[0] == self) return self;
  zt_value e = zt_obj_clone(self);
  exc_initialize(argc, argv, e);
  return e;
}
static zt_value exc_s_exception(int argc, const zt_value *argv, zt_value klass) {
  return zt_class_new_instance(argc, argv, klass);
}
// Without a message the class name stands in. A string message is returned as the stored object
// itself; other objects are converted on each call.
static zt_value exc_to_s(zt_value self) {
  zt_value m = ivar_get(self, id_mesg);
  if (m == ZT_VALUE_NIL) return zt_class_name(real_class(zt_class_of(self)));
  if (!ZT_SPECIAL_CONST_P(m) && ZT_BUILTIN_TYPE(m) == T_STRING) return m;
  return zt_obj_as_string(m);
}
// Goes through a dispatched to_s, so a class that overrides to_s changes its message as well.
static zt_value exc_message(zt_value self) { return zt_funcall(self, id_to_s, 0); }
static zt_value exc_inspect(zt_value self) {
  zt_value klass = zt_class_name(real_class(zt_class_of(self)));
  zt_value s = zt_funcall(self, id_to_s, 0);
  if (zt_string_length(s) == 0) return klass;
  std::string out = "#<" + to_std_string(klass) + ": " + to_std_string(s) + ">";
  return str_new(out);
}
static zt_value exc_backtrace(zt_value self) { return ivar_get(self, id_bt); }
// A single string is wrapped in a one-element array. nil is accepted and clears the backtrace,
// after which the next raise fills in a new one.
static zt_value exc_set_backtrace(zt_value self, zt_value bt) {
  if (!ZT_SPECIAL_CONST_P(bt) && ZT_BUILTIN_TYPE(bt) == T_STRING) bt = zt_ary_new_from_values(1, &bt);
  else if (bt != ZT_VALUE_NIL && (ZT_SPECIAL_CONST_P(bt) || ZT_BUILTIN_TYPE(bt) != T_ARRAY))
    raise_str(zt_eTypeError, "backtrace must be Array of String");
  ivar_set(self, id_bt, bt);
  return bt;
}
// Two exceptions are equal when they share a class, a message and a backtrace. The messages come
// by dispatch, so overrides of message count.
static zt_value exc_equal(zt_value self, zt_value other) {
  if (self == other) return ZT_VALUE_TRUE;
  if (zt_class_of(self) != zt_class_of(other)) return ZT_VALUE_FALSE;
  return ZT_BOOL(obj_equal(zt_funcall(self, id_message, 0), zt_funcall(other, id_message, 0)) &&
                 obj_equal(exc_backtrace(self), exc_backtrace(other)));
}

// An optional leading argument sets the status: true is 0, false is 1, and a Fixnum is taken as it
// is. (false, "bye") gives status 1 and message "bye"; ("bye") alone leaves i at 0, so the status
// stays 0 and the string is the message.
static zt_value exit_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value status = ZT_INT2FIX(0);
  int i = 0;
  if (argc > 0) {
    if (argv[0] == ZT_VALUE_TRUE) { status = ZT_INT2FIX(0); i = 1; }
    else if (argv[0] == ZT_VALUE_FALSE) { status = ZT_INT2FIX(1); i = 1; }
    else if (ZT_FIXNUM_P(argv[0])) { status = argv[0]; i = 1; }
  }
  exc_initialize(argc - i, argv + i, self);
  ivar_set(self, zt_intern("status"), status);
  return self;
}
static zt_value exit_status(zt_value self) { return ivar_get(self, zt_intern("status")); }
static zt_value exit_success_p(zt_value self) {
  return ZT_BOOL(ivar_get(self, zt_intern("status")) == ZT_INT2FIX(0));
}

static zt_value name_err_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc > 2) raise_arity(argc, 0, 2);
  // The arguments are message and name. Only the first is passed on, since exc_initialize raises
  // on more than one.
  exc_initialize(argc > 0 ? 1 : 0, argv, self);
  ivar_set(self, zt_intern("name"), argc > 1 ? argv[1] : ZT_VALUE_NIL);
  return self;
}
static zt_value name_err_name(zt_value self) { return ivar_get(self, zt_intern("name")); }
static zt_value nometh_err_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc > 3) raise_arity(argc, 0, 3);
  // Trimmed to two for the same reason: name_err_initialize takes message and name, and the third
  // argument is stored here.
  name_err_initialize(argc > 2 ? 2 : argc, argv, self);
  ivar_set(self, zt_intern("args"), argc > 2 ? argv[2] : ZT_VALUE_NIL);
  return self;
}
static zt_value nometh_err_args(zt_value self) { return ivar_get(self, zt_intern("args")); }
static zt_value stopiter_result(zt_value self) { return ivar_get(self, zt_intern("result")); }

// Settles the error number first, then builds the message from the system's text for it. The
// number comes from the second argument, else from the Errno constant of a subclass, else from a
// lone Fixnum given to SystemCallError itself.
static zt_value syserr_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc > 2) raise_arity(argc, 0, 2);
  zt_value mesg = argc > 0 ? argv[0] : ZT_VALUE_NIL;
  zt_value err = argc > 1 ? argv[1] : ZT_VALUE_NIL;
  zt_value klass = real_class(zt_class_of(self));
  // Classes made by define_errno carry their number as a constant, so they can be created with
  // just a message.
  if (err == ZT_VALUE_NIL && klass != zt_eSystemCallError) {
    zt_ident eid = zt_intern("Errno");
    if (zt_const_defined_at(klass, eid)) err = zt_const_get_at(klass, eid);
  }
  // For the base class a single Fixnum is the number and not a message, so it moves to err and no
  // detail is appended.
  if (err == ZT_VALUE_NIL && argc == 1 && ZT_FIXNUM_P(mesg) && klass == zt_eSystemCallError) {
    err = mesg;
    mesg = ZT_VALUE_NIL;
  }
  std::string text;
  if (ZT_FIXNUM_P(err)) text = strerror((int)ZT_FIX2LONG(err));
  else text = "unknown error";
  // The caller's detail follows the system text, as in "No such file or directory - a.txt".
  if (mesg != ZT_VALUE_NIL) text += " - " + to_s(mesg);
  zt_value s = str_new(text);
  exc_initialize(1, &s, self);
  ivar_set(self, zt_intern("errno"), err);
  return self;
}
static zt_value syserr_errno(zt_value self) { return ivar_get(self, zt_intern("errno")); }

}  // namespace zt

using namespace zt;

extern "C" {

// Zero until init_errors assigns them; zt_memerror tests for that state.
zt_value zt_eException, zt_eStandardError, zt_eArgError, zt_eTypeError, zt_eNameError,
    zt_eNoMethodError, zt_eRuntimeError, zt_eIndexError, zt_eKeyError, zt_eRangeError,
    zt_eZeroDivError, zt_eFloatDomainError, zt_eIOError, zt_eEOFError, zt_eNotImpError,
    zt_eSecurityError, zt_eLoadError, zt_eSyntaxError, zt_eScriptError, zt_eSystemExit,
    zt_eStopIteration, zt_eLocalJumpError, zt_eSysStackError, zt_eMathDomainError,
    zt_eNoMemError, zt_eInterrupt, zt_eSignal, zt_eFatal, zt_eSystemCallError, zt_eRegexpError,
    zt_eEncodingError, zt_eEncCompatError, zt_eThreadError, zt_eFrozenError, zt_eUncaughtThrow;
zt_value zt_mErrno;

// The C API counterpart of raise_fmt, with the same order: format, close the argument list, then
// throw.
void zt_raise(zt_value exc_class, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string m = vformat(fmt, ap);
  va_end(ap);
  raise_str(exc_class, m);
}

void zt_exc_raise(zt_value exc) { raise_exc(exc); }
void zt_exc_fatal(zt_value exc) { raise_exc(exc); }

// The fatal class descends directly from Exception, so zt_rescue does not catch it. The throw
// still unwinds, and zt_ensure handlers run.
void zt_fatal(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string m = vformat(fmt, ap);
  va_end(ap);
  raise_str(zt_eFatal, m);
}

// Ends the process by abort, with no unwinding, so no rescue or ensure handler gets to run.
void zt_bug(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string m = vformat(fmt, ap);
  va_end(ap);
  fprintf(stderr, "[BUG] %s\n", m.c_str());
  abort();
}

void zt_notimplement(void) {
  const char *name = current && current->cfp ? zt_id2name(current->cfp->mid) : "?";
  zt_raise(zt_eNotImpError, "%s() function is unimplemented on this machine", name ? name : "?");
}

void zt_memerror(void) {
  static bool in_memerror = false;
  // Building the exception allocates memory too. A second failure during that, or one before the
  // class exists, can only print and exit.
  if (in_memerror || !zt_eNoMemError) {
    fprintf(stderr, "[FATAL] failed to allocate memory\n");
    exit(1);
  }
  in_memerror = true;
  zt_value e = make_exception(zt_eNoMemError, "failed to allocate memory");
  // Reset before raise_exc, which does not return. Left set, it would turn the next memory failure
  // into an exit.
  in_memerror = false;
  raise_exc(e);
}

void zt_sys_fail(const char *mesg) {
  // errno is read first, because the calls below may change it.
  int e = errno;
  zt_value args[2] = {mesg ? str_new(mesg) : ZT_VALUE_NIL, ZT_INT2FIX(e)};
  zt_value klass = errno_class(e);
  // An Errno subclass finds its number in its own constant and gets only the message. A number
  // with no class of its own maps to SystemCallError, which needs the number as second argument.
  zt_value exc = klass == zt_eSystemCallError ? zt_class_new_instance(2, args, klass)
                                              : zt_class_new_instance(1, args, klass);
  raise_exc(exc);
}

void zt_sys_fail_str(zt_value mesg) {
  std::string m = mesg == ZT_VALUE_NIL ? std::string() : to_std_string(mesg);
  zt_sys_fail(mesg == ZT_VALUE_NIL ? nullptr : m.c_str());
}

void zt_mod_sys_fail(zt_value mod, const char *mesg) {
  int e = errno;
  zt_value args[2] = {mesg ? str_new(mesg) : ZT_VALUE_NIL, ZT_INT2FIX(e)};
  zt_value klass = errno_class(e);
  zt_value exc = klass == zt_eSystemCallError ? zt_class_new_instance(2, args, klass)
                                              : zt_class_new_instance(1, args, klass);
  // The module is mixed into this one instance before the raise, so that a rescue naming the
  // module matches it.
  zt_extend_object(exc, mod);
  raise_exc(exc);
}

void zt_name_error(zt_ident id, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string m = vformat(fmt, ap);
  va_end(ap);
  // The id goes in as the second argument, which initialize stores as the exception's name.
  zt_value args[2] = {str_new(m), ZT_ID_TO_SYM(id)};
  raise_exc(zt_class_new_instance(2, args, zt_eNameError));
}

void zt_invalid_str(const char *str, const char *type) {
  zt_raise(zt_eArgError, "invalid value for %s: %s", type, str);
}

static void vwarn(const char *fmt, va_list ap) {
  std::string m = vformat(fmt, ap);
  // The position is that of the current frame. Outside any frame, or in one without a file, the
  // warning has no position.
  const char *file = current && current->cfp && current->cfp->file ? current->cfp->file : nullptr;
  if (file)
    fprintf(stderr, "%s:%d: warning: %s\n", file, current->cfp->line, m.c_str());
  else
    fprintf(stderr, "warning: %s\n", m.c_str());
  fflush(stderr);
}

// Printed unless verbose_flag is nil. False therefore lets these through but not those of
// zt_warning, and true lets both through.
void zt_warn(const char *fmt, ...) {
  if (verbose_flag == ZT_VALUE_NIL) return;
  va_list ap;
  va_start(ap, fmt);
  vwarn(fmt, ap);
  va_end(ap);
}

// For warnings wanted only in verbose mode: anything but true suppresses them.
void zt_warning(const char *fmt, ...) {
  if (verbose_flag != ZT_VALUE_TRUE) return;
  va_list ap;
  va_start(ap, fmt);
  vwarn(fmt, ap);
  va_end(ap);
}

// Returns null for a code that is not listed, which zt_check_type takes as a mistake of its
// caller.
static const char *builtin_type_name(int t) {
  switch (t) {
    case T_NIL: return "nil";
    case T_OBJECT: return "Object";
    case T_CLASS: return "Class";
    case T_ICLASS: return "iClass";
    case T_MODULE: return "Module";
    case T_FLOAT: return "Float";
    case T_STRING: return "String";
    case T_REGEXP: return "Regexp";
    case T_ARRAY: return "Array";
    case T_FIXNUM: return "Fixnum";
    case T_HASH: return "Hash";
    case T_STRUCT: return "Struct";
    case T_BIGNUM: return "Bignum";
    case T_FILE: return "File";
    case T_TRUE: return "true";
    case T_FALSE: return "false";
    case T_SYMBOL: return "Symbol";
    case T_DATA: return "Data";
    case T_MATCH: return "MatchData";
    case T_RATIONAL: return "Rational";
    case T_COMPLEX: return "Complex";
    case T_UNDEF: return "undef";
    case T_NODE: return "Node";
    default: return nullptr;
  }
}

void zt_check_type(zt_value v, int type) {
  int t = zt_type(v);
  if (t == type && !(t == T_DATA && ZT_TYPED_DATA_P(v) && false)) return;
  // A caller asking for a Fixnum also gets a Bignum through, so passing this check does not prove
  // that the value fits a machine word.
  if (type == T_FIXNUM && t == T_BIGNUM) return;
  const char *expected = builtin_type_name(type);
  // An unknown expected type is an error in the calling C code, not in the script, so the process
  // aborts instead of raising.
  if (!expected) zt_bug("unknown type 0x%x", type);
  std::string actual;
  if (v == ZT_VALUE_NIL) actual = "nil";
  else if (v == ZT_VALUE_TRUE) actual = "true";
  else if (v == ZT_VALUE_FALSE) actual = "false";
  else if (ZT_FIXNUM_P(v)) actual = "Fixnum";
  else if (ZT_SYMBOL_P(v)) actual = "Symbol";
  else actual = class_name_of(real_class(zt_class_of(v)));
  zt_raise(zt_eTypeError, "wrong argument type %s (expected %s)", actual.c_str(), expected);
}

void zt_check_frozen(zt_value v) {
  // Immediate values have no header, so the first test must come before the flags are read. They
  // pass as not frozen.
  if (!ZT_SPECIAL_CONST_P(v) && (ZT_HEADER(v)->flags & ZT_FLAG_FROZEN)) raise_frozen(v);
}

void zt_error_frozen(const char *what) { zt_raise(zt_eRuntimeError, "can't modify frozen %s", what); }

void zt_error_untrusted(zt_value v) {
  (void)v;
  // Raises from safe level 4 upward and does nothing below it or without a current context.
  if (current && current->safe_level >= 4) zt_raise(zt_eSecurityError, "Insecure: can't modify object");
}

void zt_check_copyable(zt_value obj, zt_value orig) {
  (void)orig;
  zt_check_frozen(obj);
}

// The length is explicit, so the message may contain null bytes and needs no terminator.
zt_value zt_exc_new(zt_value etype, const char *ptr, long len) {
  return make_exception(etype, std::string_view(ptr, (size_t)len));
}
zt_value zt_exc_new2(zt_value etype, const char *s) { return make_exception(etype, s); }
zt_value zt_exc_new3(zt_value etype, zt_value str) {
  zt_value s = zt_string_value(&str);
  return zt_funcall2(etype, id_new, 1, &s);
}

zt_value zt_errinfo(void) { return current ? current->errinfo : ZT_VALUE_NIL; }
// Accepts nil or an exception; anything else raises a TypeError and leaves errinfo as it was.
void zt_set_errinfo(zt_value err) {
  if (err != ZT_VALUE_NIL && !ZT_TEST(zt_obj_is_kind_of(err, zt_eException)))
    zt_raise(zt_eTypeError, "assigning non-exception to $!");
  current->errinfo = err;
}

// Runs func and turns a raise or jump into a state code: 0 for success, ZT_TAG_RAISE for an
// exception, otherwise the jump's tag. A failure returns nil, which func may also return normally,
// so only state tells them apart. state may be null. C++ exceptions other than the three caught
// here pass through.
zt_value zt_protect(zt_value (*func)(zt_value), zt_value arg, int *state) {
  Frame *saved = current->cfp;
  const Block *saved_block = current->passed_block;
  try {
    zt_value r = func(arg);
    if (state) *state = 0;
    return r;
  } catch (Raise &e) {
    // The throw may have left cfp and passed_block at an inner call, so both go back to what this
    // caller had.
    current->cfp = saved;
    current->passed_block = saved_block;
    current->errinfo = e.exc;
    // Keeps the thrown object alive after the catch block ends, for zt_jump_tag to rethrow.
    current->pending = std::current_exception();
    if (state) *state = ZT_TAG_RAISE;
  } catch (Jump &j) {
    current->cfp = saved;
    current->passed_block = saved_block;
    current->pending = std::current_exception();
    if (state) *state = j.tag;
  } catch (std::bad_alloc &) {
    current->cfp = saved;
    current->passed_block = saved_block;
    // A bad_alloc carries no script exception, so a NoMemoryError is made and parked as a Raise,
    // and callers see an ordinary raise.
    zt_value e = make_exception(zt_eNoMemError, "failed to allocate memory");
    current->errinfo = e;
    current->pending = std::make_exception_ptr(Raise(e));
    if (state) *state = ZT_TAG_RAISE;
  }
  return ZT_VALUE_NIL;
}

// Continues the exit that zt_protect stopped, so it is called with a non-zero state once the
// caller has cleaned up.
void zt_jump_tag(int state) {
  std::exception_ptr p = current->pending;
  // Cleared before the rethrow, or a later zt_jump_tag could throw this exception a second time.
  current->pending = nullptr;
  if (p) std::rethrow_exception(p);
  // With nothing parked, an exception still in errinfo is raised again and keeps its backtrace.
  if (state == ZT_TAG_RAISE && current->errinfo != ZT_VALUE_NIL) raise_exc(current->errinfo);
  zt_raise(zt_eRuntimeError, "unknown jump tag %d", state);
}

static zt_value rescue_impl(zt_value (*body)(zt_value), zt_value data1,
                            zt_value (*rescue)(zt_value, zt_value), zt_value data2,
                            const std::vector<zt_value> &classes) {
  Frame *saved = current->cfp;
  const Block *saved_block = current->passed_block;
  // Put back after the rescue function returns, so a handled exception does not stay visible as
  // the current error.
  zt_value saved_err = current->errinfo;
  try {
    return body(data1);
  } catch (Raise &e) {
    zt_value exc = e.exc;
    bool match = false;
    for (zt_value k : classes)
      if (ZT_TEST(zt_obj_is_kind_of(exc, k))) match = true;
    // Throws the same object on with cfp untouched; the catcher further out restores its own
    // frame.
    if (!match) throw;
    // The frame is restored first, so that the rescue function runs in the caller's frame and not
    // in the one that raised.
    current->cfp = saved;
    current->passed_block = saved_block;
    current->errinfo = exc;
    // A null rescue function just swallows the exception and yields nil.
    zt_value r = rescue ? rescue(data2, exc) : ZT_VALUE_NIL;
    current->errinfo = saved_err;
    return r;
  }
}

// Catches StandardError and its subclasses only. SystemExit, SignalException, NoMemoryError and
// SystemStackError descend from Exception by other paths and go through, as do jumps.
zt_value zt_rescue(zt_value (*body)(zt_value), zt_value data1, zt_value (*rescue)(zt_value, zt_value),
                   zt_value data2) {
  return rescue_impl(body, data1, rescue, data2, {zt_eStandardError});
}

zt_value zt_rescue2(zt_value (*body)(zt_value), zt_value data1, zt_value (*rescue)(zt_value, zt_value),
                    zt_value data2, ...) {
  std::vector<zt_value> classes;
  va_list ap;
  va_start(ap, data2);
  for (;;) {
    // The class list ends with a zero that must be passed as a full zt_value, since that is the
    // width read here. Without it the loop runs past the arguments.
    zt_value k = va_arg(ap, zt_value);
    if (!k) break;
    classes.push_back(k);
  }
  va_end(ap);
  return rescue_impl(body, data1, rescue, data2, classes);
}

// Runs ensure once, whether body returns or throws. An exception thrown by ensure itself takes the
// place of the one from body.
zt_value zt_ensure(zt_value (*body)(zt_value), zt_value data1, zt_value (*ensure)(zt_value),
                   zt_value data2) {
  zt_value r;
  Frame *saved = current->cfp;
  try {
    r = body(data1);
  } catch (...) {
    // ensure runs in the caller's frame. The frame at the throw is put back afterwards, so outer
    // catchers find cfp as the throw left it.
    Frame *now = current->cfp;
    current->cfp = saved;
    ensure(data2);
    current->cfp = now;
    throw;
  }
  // Outside the try block, so an exception from ensure cannot make it run again.
  ensure(data2);
  return r;
}

zt_value zt_exc_message(zt_value exc) { return zt_funcall(exc, id_message, 0); }
zt_value zt_exc_backtrace(zt_value exc) { return ivar_get(exc, id_bt); }
zt_value zt_make_backtrace(void) { return backtrace_array(); }

int zt_secure_level(void) { return current ? current->safe_level : 0; }
int zt_safe_level(void) { return current ? current->safe_level : 0; }
// The level can rise or stay but never fall, and it is capped at 4: asking for 7 sets 4, and
// asking for 1 at level 2 raises.
void zt_set_safe_level(int level) {
  if (level < current->safe_level)
    zt_raise(zt_eSecurityError, "tried to downgrade safe level from %d to %d", current->safe_level, level);
  current->safe_level = level > 4 ? 4 : level;
}
void zt_eof_error(void) { zt_raise(zt_eEOFError, "end of file reached"); }
void zt_secure_update(zt_value obj) {
  // Tainted objects may be changed at any level; for the others zt_secure(4) raises once level 4
  // is reached.
  if (!ZT_OBJ_TAINTED(obj)) zt_secure(4);
}
void zt_insecure_operation(void) {
  const char *name = current && current->cfp ? zt_id2name(current->cfp->mid) : nullptr;
  if (name) zt_raise(zt_eSecurityError, "Insecure operation - %s", name);
  zt_raise(zt_eSecurityError, "Insecure operation: -r");
}
void zt_check_safe_obj(zt_value v) {
  // Both conditions are needed: at level 0 tainted values are accepted, and above it only they are
  // refused.
  if (zt_safe_level() > 0 && ZT_OBJ_TAINTED(v)) zt_insecure_operation();
}
// The argument is the lowest level at which the operation is forbidden. zt_secure(4) passes at
// levels 0 to 3 and raises at 4.
void zt_secure(int level) {
  if (level <= current->safe_level) {
    const char *name = current->cfp ? zt_id2name(current->cfp->mid) : nullptr;
    if (name)
      zt_raise(zt_eSecurityError, "Insecure operation `%s' at level %d", name, current->safe_level);
    zt_raise(zt_eSecurityError, "Insecure operation at level %d", current->safe_level);
  }
}

}  // extern "C"

namespace zt {

// Errno classes by number, defined from this platform's errno values.
static std::unordered_map<int, zt_value> &errno_map() {
  // Created on first use and never freed, so the map stays usable while static objects are being
  // destroyed.
  static auto *m = new std::unordered_map<int, zt_value>;
  return *m;
}

// An unlisted number gives the base class, which tells zt_sys_fail to pass the number along
// itself.
zt_value errno_class(int e) {
  auto it = errno_map().find(e);
  return it == errno_map().end() ? zt_eSystemCallError : it->second;
}

// The first name listed for a number creates the class; later names become constants for that same
// class. The order of the list thus decides which name the class bears.
static void define_errno(const char *name, int number) {
  if (errno_map().count(number)) {
    // an alias such as EWOULDBLOCK for EAGAIN
    zt_const_set(zt_mErrno, zt_intern(name), errno_map()[number]);
    return;
  }
  zt_value k = zt_define_class_under(zt_mErrno, name, zt_eSystemCallError);
  // syserr_initialize reads this constant when it is given no number.
  zt_define_const(k, "Errno", ZT_INT2FIX(number));
  errno_map()[number] = k;
}

zt_value safe_get(zt_ident, void *) { return ZT_INT2FIX(zt_safe_level()); }
// An assignment to $SAFE goes through the same check as the C API, so a script cannot lower the
// level either.
void safe_set(zt_value v, zt_ident, void *) { zt_set_safe_level((int)zt_num2int(v)); }

// Each superclass has to be defined before its subclasses, because its global is passed by value.
// IndexError, for one, must come before KeyError and StopIteration.
void init_errors() {
  zt_define_virtual_variable("$SAFE", safe_get, safe_set);
  zt_eException = zt_define_class("Exception", zt_cObject);
  define_singleton_methods(zt_eException, {{"exception", fn(exc_s_exception), -1}});
  define_methods(zt_eException, {
                                    {"exception", fn(exc_exception), -1},
                                    {"initialize", fn(exc_initialize), -1},
                                    {"==", fn(exc_equal), 1},
                                    {"to_s", fn(exc_to_s), 0},
                                    {"message", fn(exc_message), 0},
                                    {"inspect", fn(exc_inspect), 0},
                                    {"backtrace", fn(exc_backtrace), 0},
                                    {"set_backtrace", fn(exc_set_backtrace), 1},
                                });
  zt_eSystemExit = zt_define_class("SystemExit", zt_eException);
  define_methods(zt_eSystemExit, {{"initialize", fn(exit_initialize), -1},
                                  {"status", fn(exit_status), 0},
                                  {"success?", fn(exit_success_p), 0}});
  zt_eFatal = zt_define_class("fatal", zt_eException);
  zt_eSignal = zt_define_class("SignalException", zt_eException);
  zt_eInterrupt = zt_define_class("Interrupt", zt_eSignal);
  zt_eStandardError = zt_define_class("StandardError", zt_eException);
  zt_eTypeError = zt_define_class("TypeError", zt_eStandardError);
  zt_eArgError = zt_define_class("ArgumentError", zt_eStandardError);
  zt_eIndexError = zt_define_class("IndexError", zt_eStandardError);
  zt_eKeyError = zt_define_class("KeyError", zt_eIndexError);
  zt_eRangeError = zt_define_class("RangeError", zt_eStandardError);
  zt_eStopIteration = zt_define_class("StopIteration", zt_eIndexError);
  define_methods(zt_eStopIteration, {{"result", fn(stopiter_result), 0}});
  zt_eScriptError = zt_define_class("ScriptError", zt_eException);
  zt_eSyntaxError = zt_define_class("SyntaxError", zt_eScriptError);
  zt_eLoadError = zt_define_class("LoadError", zt_eScriptError);
  zt_eNotImpError = zt_define_class("NotImplementedError", zt_eScriptError);
  zt_eNameError = zt_define_class("NameError", zt_eStandardError);
  define_methods(zt_eNameError, {{"initialize", fn(name_err_initialize), -1},
                                 {"name", fn(name_err_name), 0}});
  zt_eNoMethodError = zt_define_class("NoMethodError", zt_eNameError);
  define_methods(zt_eNoMethodError, {{"initialize", fn(nometh_err_initialize), -1},
                                     {"args", fn(nometh_err_args), 0}});
  zt_eRuntimeError = zt_define_class("RuntimeError", zt_eStandardError);
  // The same class under a second global, so code that rescues RuntimeError also catches errors
  // about frozen objects.
  zt_eFrozenError = zt_eRuntimeError;
  zt_eSecurityError = zt_define_class("SecurityError", zt_eException);
  zt_eNoMemError = zt_define_class("NoMemoryError", zt_eException);
  zt_eEncodingError = zt_define_class("EncodingError", zt_eStandardError);
  zt_eZeroDivError = zt_define_class("ZeroDivisionError", zt_eStandardError);
  zt_eFloatDomainError = zt_define_class("FloatDomainError", zt_eRangeError);
  zt_eIOError = zt_define_class("IOError", zt_eStandardError);
  zt_eEOFError = zt_define_class("EOFError", zt_eIOError);
  zt_eLocalJumpError = zt_define_class("LocalJumpError", zt_eStandardError);
  zt_eSysStackError = zt_define_class("SystemStackError", zt_eException);
  zt_eRegexpError = zt_define_class("RegexpError", zt_eStandardError);
  zt_eMathDomainError = zt_define_class_under(zt_define_module("Math"), "DomainError", zt_eArgError);
  zt_eThreadError = zt_define_class("ThreadError", zt_eStandardError);
  // Shares ArgumentError in the same way, so the two cannot be told apart by class.
  zt_eUncaughtThrow = zt_eArgError;
  zt_eSystemCallError = zt_define_class("SystemCallError", zt_eStandardError);
  define_methods(zt_eSystemCallError, {{"initialize", fn(syserr_initialize), -1},
                                       {"errno", fn(syserr_errno), 0}});
  // The module and SystemCallError must both exist before the loop below, since define_errno puts
  // its classes under the one and derives them from the other.
  zt_mErrno = zt_define_module("Errno");
  struct { const char *name; int number; } errnos[] = {
#include "vm/errno_list.inc"
  };
  for (auto &e : errnos) define_errno(e.name, e.number);
}

}  // namespace zt
