// Enumerator: a receiver, a method and its arguments, replayed by #each.
//
// External iteration (next, peek) runs #each on a fiber of the enumerator's own, which hands
// back one element at a time.
#include <string>

#include "array/array.h"

// Implements the Enumerator class: an object that stores an iteration and runs it later, either as
// a call on a receiver or as a block fed by a yielder. Internal iteration goes through run_each,
// which hands the caller's block to the stored source. For external iteration, next and peek go
// through step, which resumes a fiber that runs the same iteration and parks at each element. That
// cursor lives in hidden instance variables on the enumerator, so it persists between calls until
// rewind clears it. init_enumerator has to run first, since it sets the identifiers and classes
// the rest relies on.
ZT_API zt_value zt_cEnumerator = 0;

using namespace zt::coll;

namespace {

zt_value cYielder;
// A source is either iv_gen (a proc) or the call described by iv_recv, iv_meth and iv_args.
// iv_fib, iv_look and iv_done form the cursor of next and peek. iv_proc is set on the yielder, not
// on the enumerator. The code reads nil as "not set" throughout.
zt_ident iv_recv, iv_meth, iv_args, iv_size, iv_sizefn, iv_gen, iv_fib, iv_look, iv_done, iv_proc;
zt_ident id_call, id_each, id_size;

zt_value get(zt_value e, zt_ident iv) { return zt::ivar_get(e, iv); }

zt_value enumerator_init(zt_value e, zt_value obj, zt_value meth, int argc, const zt_value *argv,
                         zt_enumerator_size_func size) {
  zt::ivar_set(e, iv_recv, obj);
  zt::ivar_set(e, iv_meth, meth);
  zt::ivar_set(e, iv_args, zt_ary_new4(argc, argv));
  // The function pointer is kept as a fixnum, and enumerator_size tells by that tag whether there
  // is one to call.
  zt::ivar_set(e, iv_sizefn, size ? ZT_INT2FIX((intptr_t)size) : ZT_VALUE_NIL);
  return e;
}

// Both are nil only when the object was allocated but never initialized; the block form sets
// iv_meth as well as iv_gen.
void check_initialized(zt_value self) {
  if (ZT_NIL_P(get(self, iv_meth)) && ZT_NIL_P(get(self, iv_gen)))
    zt_raise(zt_eArgError, "uninitialized enumerator");
}

// Enumerator.new { |y| ... } or Enumerator.new(obj, meth = :each, *args)
zt_value enumerator_initialize(int argc, const zt_value *argv, zt_value self) {
  if (zt_block_given_p()) {
    // With a block, the one optional argument is the size, not a receiver.
    if (argc > 1) zt_error_arity(argc, 0, 1);
    zt::ivar_set(self, iv_gen, zt_block_proc());
    zt::ivar_set(self, iv_meth, ZT_ID_TO_SYM(id_each));
    zt::ivar_set(self, iv_args, zt_ary_new());
    zt::ivar_set(self, iv_size, argc ? argv[0] : ZT_VALUE_NIL);
    return self;
  }
  if (argc < 1) zt_error_arity(argc, 1, -1);
  zt_value meth = argc > 1 ? argv[1] : ZT_ID_TO_SYM(id_each);
  if (!ZT_SYMBOL_P(meth)) meth = ZT_ID_TO_SYM(zt::to_id(meth));
  // The receiver and method name are skipped: new(obj, :foo, 1, 2) has argc 4 and stores the
  // arguments [1, 2].
  enumerator_init(self, argv[0], meth, argc > 2 ? argc - 2 : 0, argv + 2, nullptr);
  return self;
}

// Copies the source but not the cursor, so a copy of a half-consumed enumerator starts again at
// the first element.
zt_value enumerator_initialize_copy(zt_value self, zt_value orig) {
  for (zt_ident iv : {iv_recv, iv_meth, iv_args, iv_size, iv_sizefn, iv_gen})
    zt::ivar_set(self, iv, get(orig, iv));
  return self;
}

// Runs the underlying iteration with the current block.
zt_value run_each(zt_value self) {
  zt_value gen = get(self, iv_gen);
  if (!ZT_NIL_P(gen)) {
    // The yielder calls the very block given to #each (not a copy), so that a break out
    // of it reaches the right frame; it is disarmed when #each returns.
    const zt::Block *blk = zt::current_block();
    if (!blk || blk->kind == zt::BlockKind::None) zt_raise(zt_eLocalJumpError, "no block given");
    zt_value y = zt_obj_alloc(cYielder);
    zt::ivar_set(y, iv_proc, ZT_INT2FIX((intptr_t)blk));
    // The destructor also runs when an exception unwinds the call. A yielder that the generator
    // block saved somewhere then holds nil instead of the address of a dead block, and
    // yielder_yield raises LocalJumpError.
    struct Disarm {
      zt_value y;
      ~Disarm() { zt::ivar_set(y, iv_proc, ZT_VALUE_NIL); }
    } disarm{y};
    return zt_funcall(gen, id_call, 1, y);
  }
  zt_value args = get(self, iv_args);
  zt_value meth = get(self, iv_meth);
  long n = ZT_NIL_P(args) ? 0 : ary_len(args);
  return zt_funcall_passing_block(get(self, iv_recv), ZT_SYM_TO_ID(meth), (int)n,
                                  n ? ary_ptr(args) : nullptr);
}

// Without a block nothing is iterated: the result is self, or a new enumerator when arguments were
// given.
zt_value enumerator_each(int argc, const zt_value *argv, zt_value self) {
  check_initialized(self);
  if (argc > 0) {
    // an enumerator with more arguments appended
    zt_value e = zt_obj_alloc(zt_class_of(self));
    enumerator_initialize_copy(e, self);
    // After the copy both enumerators refer to the same argument array, so the append needs a
    // duplicate. With stored arguments [1], each(2, 3) gives the new one [1, 2, 3] and leaves self
    // at [1].
    zt_value args = zt_ary_dup(get(self, iv_args));
    zt_ary_cat(args, argv, argc);
    zt::ivar_set(e, iv_args, args);
    if (!zt_block_given_p()) return e;
    return run_each(e);
  }
  if (!zt_block_given_p()) return self;
  return run_each(self);
}

zt_value enumerator_with_index(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) zt_error_arity(argc, 0, 1);
  if (!zt_block_given_p()) return enum_for(self, "with_index", argc, argv);
  const zt::Block *blk = zt::current_block();
  zt_value start = argc && !ZT_NIL_P(argv[0]) ? argv[0] : ZT_INT2FIX(0);
  int64_t i = ZT_NUM2LONG(start);
  // The counter is captured by reference and advances once per element: with_index(5) over a, b
  // yields (a, 5), then (b, 6). The result is whatever the underlying each returns.
  return each(self, [&](int n, const zt_value *v) {
    zt_value pair[2] = {pack_args(n, v), ZT_LONG2NUM(i++)};
    return zt::yield_block(blk, 2, pair);
  });
}

zt_value enumerator_each_with_index(zt_value self) {
  // Checked here as well as in with_index so that the returned enumerator records each_with_index
  // as its method.
  if (!zt_block_given_p()) return enum_for(self, "each_with_index");
  return enumerator_with_index(0, nullptr, self);
}

// The same memo goes to the block with every element and is returned at the end; the result of
// each is dropped.
zt_value enumerator_with_object(zt_value self, zt_value memo) {
  if (!zt_block_given_p()) return enum_for(self, "with_object", 1, &memo);
  const zt::Block *blk = zt::current_block();
  each(self, [&](int n, const zt_value *v) {
    zt_value pair[2] = {pack_args(n, v), memo};
    return zt::yield_block(blk, 2, pair);
  });
  return memo;
}

// Never iterates to count. A native size function wins, then a proc in iv_size is called, and
// otherwise iv_size is returned as it is, nil meaning unknown.
zt_value enumerator_size(zt_value self) {
  zt_value fnv = get(self, iv_sizefn);
  if (ZT_FIXNUM_P(fnv)) {
    auto f = reinterpret_cast<zt_enumerator_size_func>((intptr_t)ZT_FIX2LONG(fnv));
    return f(get(self, iv_recv), get(self, iv_args), self);
  }
  zt_value sz = get(self, iv_size);
  if (!ZT_SPECIAL_CONST_P(sz) && zt_obj_is_proc(sz)) return zt_funcall(sz, id_call, 0);
  return sz;
}

// ------------------------------------------------------------ external iteration
zt_value next_body(zt_value self) {
  return each(self, [](int n, const zt_value *v) {
    zt::fiber_yield_value(pack_args(n, v));
    return ZT_VALUE_NIL;
  });
}

[[noreturn]] void raise_stop(zt_value result) {
  zt_value msg = zt_str_new_cstr("iteration reached an end");
  zt_value exc = zt_funcall(zt_eStopIteration, zt_intern("new"), 1, msg);
  zt::ivar_set(exc, zt_intern("result"), result);
  zt_exc_raise(exc);
}

// The next element, taken from the fiber.
zt_value step(zt_value self) {
  zt_value done = get(self, iv_done);
  // The result is wrapped in a one-element array so that an each returning nil, stored as [nil],
  // still counts as finished. Later calls raise again with the same result and do not rerun the
  // iteration.
  if (!ZT_NIL_P(done)) raise_stop(zt_ary_entry(done, 0));
  zt_value fib = get(self, iv_fib);
  if (ZT_NIL_P(fib)) {
    check_initialized(self);
    fib = zt::fiber_new_native(next_body, self);
    zt::ivar_set(self, iv_fib, fib);
  }
  bool ended = false;
  zt_value v;
  // An error raised inside the iteration surfaces here, in the caller of next or peek. The fiber
  // is forgotten only if it has terminated and is still the stored one, as a rewind during the
  // resume may have replaced it.
  try {
    v = zt::fiber_resume_value(fib, &ended);
  } catch (zt::Raise &) {
    // each raised: the next call starts over
    if (get(self, iv_fib) == fib && zt::fiber_terminated(fib)) zt::ivar_set(self, iv_fib, ZT_VALUE_NIL);
    throw;
  }
  if (ended) {
    zt::ivar_set(self, iv_fib, ZT_VALUE_NIL);
    zt::ivar_set(self, iv_done, zt_ary_new_from_values(1, &v));
    raise_stop(v);
  }
  return v;
}

// Fetches an element and parks it in iv_look, wrapped in an array so that a nil element differs
// from no lookahead. Over 1, 2: peek gives 1, next gives the parked 1 without touching the fiber,
// and the following next resumes it for 2.
zt_value enumerator_peek(zt_value self) {
  zt_value look = get(self, iv_look);
  if (!ZT_NIL_P(look)) return zt_ary_entry(look, 0);
  zt_value v = step(self);
  zt::ivar_set(self, iv_look, zt_ary_new_from_values(1, &v));
  return v;
}

zt_value enumerator_next(zt_value self) {
  zt_value look = get(self, iv_look);
  if (!ZT_NIL_P(look)) {
    zt::ivar_set(self, iv_look, ZT_VALUE_NIL);
    return zt_ary_entry(look, 0);
  }
  return step(self);
}

// All three parts of the cursor must go together: a leftover lookahead would be returned as the
// first element, and a leftover iv_done would make next raise at once.
zt_value enumerator_rewind(zt_value self) {
  zt::ivar_set(self, iv_fib, ZT_VALUE_NIL);  // an unfinished fiber is left to the collector
  zt::ivar_set(self, iv_look, ZT_VALUE_NIL);
  zt::ivar_set(self, iv_done, ZT_VALUE_NIL);
  return self;
}

zt_value enumerator_inspect(zt_value self) {
  std::string s = "#<";
  s += zt::class_name_of(zt::real_class(zt_class_of(self)));
  if (!ZT_NIL_P(get(self, iv_gen))) {
    s += ": #<Enumerator::Generator>:each>";
    return zt::str_new(s);
  }
  if (ZT_NIL_P(get(self, iv_meth))) return zt::str_new(s + ": uninitialized>");
  static zt_ident tag = zt_intern("inspect");
  // An enumerator can contain itself through its receiver or arguments. In that case the lambda is
  // not run, so s still holds only the opening and class name, and the undef marker selects the
  // "..." form below.
  zt_value r = exec_recursive(tag, self, 0, ZT_VALUE_UNDEF, [&]() -> zt_value {
    s += ": ";
    s += zt::inspect(get(self, iv_recv));
    s += ":";
    s += zt_id2name(ZT_SYM_TO_ID(get(self, iv_meth)));
    zt_value args = get(self, iv_args);
    if (!ZT_NIL_P(args) && ary_len(args) > 0) {
      s += "(";
      for (long i = 0; i < ary_len(args); i++) {
        if (i) s += ", ";
        s += zt::inspect(ary_ptr(args)[i]);
      }
      s += ")";
    }
    s += ">";
    return zt::str_new(s);
  });
  if (r == ZT_VALUE_UNDEF) return zt::str_new(s + ": ...>");
  return r;
}

// ------------------------------------------------------------ Yielder
zt_value yielder_yield(int argc, const zt_value *argv, zt_value self) {
  zt_value blk = get(self, iv_proc);
  if (!ZT_FIXNUM_P(blk)) zt_raise(zt_eLocalJumpError, "no block given (yield)");
  return zt::yield_block(reinterpret_cast<const zt::Block *>((intptr_t)ZT_FIX2LONG(blk)), argc, argv);
}

// Returns the yielder rather than the block's value, so that y << 1 << 2 chains.
zt_value yielder_push(zt_value self, zt_value v) {
  yielder_yield(1, &v, self);
  return self;
}

// ------------------------------------------------------------ Kernel#to_enum
zt_value obj_to_enum(int argc, const zt_value *argv, zt_value self) {
  zt_value meth = argc ? argv[0] : ZT_ID_TO_SYM(id_each);
  if (!ZT_SYMBOL_P(meth)) meth = ZT_ID_TO_SYM(zt::to_id(meth));
  zt_value e = zt_enumeratorize(self, meth, argc ? argc - 1 : 0, argc ? argv + 1 : nullptr);
  // The block is not run now; it is stored as the size and called by enumerator_size. That works
  // because zt_enumeratorize passes no native size function, which would take precedence.
  if (zt_block_given_p()) zt::ivar_set(e, iv_size, zt_block_proc());
  return e;
}

}  // namespace

namespace zt::coll {

zt_value enum_for(zt_value self, const char *meth, int argc, const zt_value *argv,
                  zt_enumerator_size_func size) {
  return zt_enumeratorize_with_size(self, ZT_ID_TO_SYM(zt_intern(meth)), argc, argv, size);
}

}  // namespace zt::coll

extern "C" {

// Fills the object directly without calling initialize, so a block given to the calling method is
// not mistaken for a generator.
zt_value zt_enumeratorize_with_size(zt_value obj, zt_value meth, int argc, const zt_value *argv,
                                    zt_enumerator_size_func size) {
  zt_value e = zt_obj_alloc(zt_cEnumerator);
  if (!ZT_SYMBOL_P(meth)) meth = ZT_ID_TO_SYM(zt::to_id(meth));
  return enumerator_init(e, obj, meth, argc, argv, size);
}

zt_value zt_enumeratorize(zt_value obj, zt_value meth, int argc, const zt_value *argv) {
  return zt_enumeratorize_with_size(obj, meth, argc, argv, nullptr);
}

}  // extern "C"

namespace zt {

void init_enumerator() {
  // hidden instance variables: no "@", so scripts never see them
  iv_recv = zt_intern("__enum_receiver");
  iv_meth = zt_intern("__enum_method");
  iv_args = zt_intern("__enum_args");
  iv_size = zt_intern("__enum_size");
  iv_sizefn = zt_intern("__enum_size_fn");
  iv_gen = zt_intern("__enum_generator");
  iv_fib = zt_intern("__enum_fiber");
  iv_look = zt_intern("__enum_lookahead");
  iv_done = zt_intern("__enum_done");
  iv_proc = zt_intern("__yielder_proc");
  id_call = zt_intern("call");
  id_each = zt_intern("each");
  id_size = zt_intern("size");

  zt_cEnumerator = zt_define_class("Enumerator", zt_cObject);
  zt_include_module(zt_cEnumerator, enumerable_module());
  define_private_methods(zt_cEnumerator, {
      {"initialize", fn(enumerator_initialize), -1},
      {"initialize_copy", fn(enumerator_initialize_copy), 1},
  });
  // An arity of -1 matches the (argc, argv, self) signature; a fixed count matches functions
  // taking self first and then that many values.
  define_methods(zt_cEnumerator, {
      {"each", fn(enumerator_each), -1},
      {"with_index", fn(enumerator_with_index), -1},
      {"each_with_index", fn(enumerator_each_with_index), 0},
      {"with_object", fn(enumerator_with_object), 1},
      {"each_with_object", fn(enumerator_with_object), 1},
      {"size", fn(enumerator_size), 0},
      {"next", fn(enumerator_next), 0},
      {"peek", fn(enumerator_peek), 0},
      {"rewind", fn(enumerator_rewind), 0},
      {"inspect", fn(enumerator_inspect), 0},
      {"to_s", fn(enumerator_inspect), 0},
  });

  cYielder = zt_define_class_under(zt_cEnumerator, "Yielder", zt_cObject);
  define_methods(cYielder, {
      {"yield", fn(yielder_yield), -1},
      {"call", fn(yielder_yield), -1},
      {"<<", fn(yielder_push), 1},
  });

  define_methods(zt_mKernel, {
      {"to_enum", fn(obj_to_enum), -1},
      {"enum_for", fn(obj_to_enum), -1},
  });
}

}  // namespace zt
