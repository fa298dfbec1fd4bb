// Method dispatch, native calls by arity, blocks, procs, iteration, catch/throw.
#include <utility>
#include <cstdarg>
#include <new>
#include <stdexcept>
#include <sys/resource.h>

#include "internal.h"
#include "vm/vm.h"
#include "thread/thread_internal.h"

namespace zt {

// Runs calls: methods of each kind, blocks, procs, and the jumps behind break and catch/throw. A
// call by name enters dispatch, which finds the method and checks visibility, then call_method
// runs it by kind, pushing a Frame for native bodies. Blocks go through yield_block, and procs
// hold a copy of a block. Control that leaves several levels travels as a C++ exception, so state
// is put back by destructors or catch clauses. The frame chain, the pending passed_block, the
// running native block and the catch tags live in the ThreadState that current points to, which
// init_thread_state must set first.
ThreadState *current = nullptr;

// Ids start at 1. Relaxed order is enough, because the counter only has to give distinct numbers
// and orders no other memory.
uint64_t ThreadState::next_state_id() {
  static std::atomic<uint64_t> n{1};
  return n.fetch_add(1, std::memory_order_relaxed);
}

// The classes along the whole cref chain are marked as well as the block's own values. The home
// frame is a bare pointer and is not followed.
void Block::mark() const {
  for (const Cref *c = cref; c; c = c->next) mark_value(c->klass);
  mark_value(self);
  mark_value(env);
  mark_value(data);
  mark_value(proc);
  mark_value(home_class);
}

// Follows home links out of nested blocks to the method around them. A block frame without a home
// answers itself.
Frame *Frame::method_frame() {
  Frame *f = this;
  while (f && f->kind == FrameKind::Block && f->home) f = f->home;
  return f;
}

// Building the exception can overflow again. The nested call then finds the flag set and simply
// returns, so the work goes on in the stack margin instead of recursing.
void stack_overflow() {
  static bool raising = false;  // building the error uses some of the margin
  if (!raising) {
    raising = true;
    zt_value exc;
    try {
      exc = make_exception(zt_eSysStackError, "stack level too deep");
    } catch (...) {
      // Without this reset one failure here would silence later overflows.
      raising = false;
      throw;
    }
    raising = false;
    raise_exc(exc);
  }
}

// Lowest frame address the parser may reach on the running stack: a quarter of the stack
// (at least 256 KiB) stays free for the caller, e.g. an eval deep in recursion.
extern uintptr_t (*parser_stack_floor)();  // core/frontend/parser.cpp
static uintptr_t stack_floor_of_current() {
  const ThreadState *t = current;
  // Unknown bounds give 0, and no address lies below that.
  if (!t || !t->stack_lo || t->stack_base <= t->stack_lo) return 0;
  // An 8 MiB stack keeps its lowest 2 MiB free; for a 512 KiB one the 256 KiB minimum applies.
  return t->stack_lo + std::max<uintptr_t>((t->stack_base - t->stack_lo) / 4, 256u << 10);
}

// f may point to a frame that is gone, so it is only compared, not read. Its address may have been
// reused by a newer frame, which the serial tells apart. The loop stops early because serials fall
// towards older frames.
bool frame_on_chain(const ThreadState &t, const Frame *f, uint64_t serial) {
  for (const Frame *p = t.cfp; p && p->serial >= serial; p = p->prev)
    if (p == f) return p->serial == serial;
  return false;
}

bool frame_alive(const Frame *f, uint64_t serial) { return frame_on_chain(*current, f, serial); }

void mark_vm_roots() {
  if (!current) return;
  mark_thread_state(*current);
  mark_symbols();
  mark_variables();
  mark_live_exceptions();
  mark_load_state();
}

void mark_threads_extra() { mark_other_threads(); }
void run_pending_finalizers() {}

// ------------------------------------------------------------- native calls

// Calls f(recv, a[0], ..., a[N-1]) through its exact function type.
template <size_t... I>
static zt_value call_fixed(zt_value (*fn)(), zt_value recv, const zt_value *a, std::index_sequence<I...>) {
  using F = zt_value (*)(zt_value, decltype((void)I, zt_value{})...);
  // The pack expands to a[0], a[1] and so on, one per index. The cast gives back the function's
  // real type, as a call through a different function type is undefined behaviour.
  return ((F)fn)(recv, a[I]...);
}

// The arity decides the native signature: -1 takes (argc, argv, recv), -2 takes (recv, array of
// arguments), and 0 to 15 take recv followed by that many separate values.
static zt_value call_cfunc(const MethodEntry *me, zt_value recv, int argc, const zt_value *argv) {
  int ar = me->arity;
  if (ar == -1) return ((zt_value(*)(int, const zt_value *, zt_value))me->cfunc)(argc, argv, recv);
  if (ar == -2) return ((zt_value(*)(zt_value, zt_value))me->cfunc)(recv, zt_ary_new_from_values(argc, argv));
  // The count must match before the switch, since call_fixed reads exactly that many entries of
  // argv.
  if (argc != ar) raise_arity(argc, ar, ar);
  const zt_value *a = argv;
  auto fn = me->cfunc;
  switch (ar) {
    case 0: return call_fixed(fn, recv, a, std::make_index_sequence<0>());
    case 1: return call_fixed(fn, recv, a, std::make_index_sequence<1>());
    case 2: return call_fixed(fn, recv, a, std::make_index_sequence<2>());
    case 3: return call_fixed(fn, recv, a, std::make_index_sequence<3>());
    case 4: return call_fixed(fn, recv, a, std::make_index_sequence<4>());
    case 5: return call_fixed(fn, recv, a, std::make_index_sequence<5>());
    case 6: return call_fixed(fn, recv, a, std::make_index_sequence<6>());
    case 7: return call_fixed(fn, recv, a, std::make_index_sequence<7>());
    case 8: return call_fixed(fn, recv, a, std::make_index_sequence<8>());
    case 9: return call_fixed(fn, recv, a, std::make_index_sequence<9>());
    case 10: return call_fixed(fn, recv, a, std::make_index_sequence<10>());
    case 11: return call_fixed(fn, recv, a, std::make_index_sequence<11>());
    case 12: return call_fixed(fn, recv, a, std::make_index_sequence<12>());
    case 13: return call_fixed(fn, recv, a, std::make_index_sequence<13>());
    case 14: return call_fixed(fn, recv, a, std::make_index_sequence<14>());
    case 15: return call_fixed(fn, recv, a, std::make_index_sequence<15>());
  }
  // Reached when an arity above 15 is called with the matching count, for example 16 arguments for
  // arity 16.
  zt_bug("bad arity %d", ar);
}

// The frame of a method that runs natively (C functions and define_method bodies).
static Frame native_frame(zt_value recv, zt_ident mid, int argc, const zt_value *argv, const Block *block,
                          const MethodEntry *me, zt_value defined_class) {
  Frame f;
  f.kind = FrameKind::CFunc;
  f.self = recv;
  f.me = me;
  f.defined_class = defined_class;
  f.mid = mid;
  // The block and argument pointers are borrowed, so what they point to must outlive the frame.
  f.block = block;
  f.argc = argc;
  f.argv = argv;
  return f;
}

// defined_class is the class where the lookup found me, not the receiver's class. super goes on
// from there.
zt_value call_method(zt_value recv, zt_ident mid, int argc, const zt_value *argv, const Block *block,
                     MethodEntry *me, zt_value defined_class) {
  check_interrupts();
  switch (me->kind) {
    case MethodKind::CFunc: {
      check_stack();
      Frame f = native_frame(recv, mid, argc, argv, block, me, defined_class);
      // Declared outside the try block, so the method's frame is still in place while the handlers
      // below raise their errors.
      FramePush push(f);
      try {
        return call_cfunc(me, recv, argc, argv);
      } catch (std::bad_alloc &) {
        // a native method's C++ allocation failed: a script-level NoMemoryError
        zt_memerror();
      } catch (std::length_error &) {
        zt_raise(zt_eArgError, "argument too big");
      }
    }
    case MethodKind::Ast:
      check_stack();
      return frontend::call_ast_method(me, recv, mid, argc, argv, block, defined_class);
    case MethodKind::AttrReader:
      // Attribute readers and writers run without a frame of their own, so the argument count is
      // checked right here.
      if (argc != 0) raise_arity(argc, 0, 0);
      return ivar_get(recv, me->attr_id);
    case MethodKind::AttrWriter:
      if (argc != 1) raise_arity(argc, 1, 1);
      return ivar_set(recv, me->attr_id, argv[0]);
    case MethodKind::BlockMethod: {
      check_stack();
      const Block *pb = proc_block(me->proc);
      Frame f = native_frame(recv, mid, argc, argv, block, me, defined_class);
      FramePush push(f);
      // The body runs with recv as self. The true argument asks for lambda treatment even if the
      // block came from a plain proc.
      if (pb->kind == BlockKind::Ast)
        return frontend::call_ast_block(pb, argc, argv, block, recv, true, nullptr);
      return yield_block(pb, argc, argv, block, recv);
    }
    case MethodKind::ZSuper: {
      // This entry has no body of its own and stands for the method of the same name further up,
      // so the search starts above the class that holds the entry.
      zt_value dc = 0;
      zt_value start = class_ext(defined_class)->super;
      MethodEntry *sme = start ? find_method(start, mid, &dc) : nullptr;
      if (!sme) raise_no_method(recv, mid, CallType::Super);
      // Passing dc on, the class where the real method was found, makes a super inside it continue
      // upwards from there instead of finding the same method again.
      return call_method(recv, mid, argc, argv, block, sme, dc);
    }
    case MethodKind::NotImpl:
      zt_raise(zt_eNotImpError, "%s() function is unimplemented on this machine", zt_id2name(mid));
    case MethodKind::Undef:
      break;
  }
  raise_no_method(recv, mid, CallType::Normal);
}

static zt_value method_missing(zt_value recv, zt_ident mid, int argc, const zt_value *argv,
                               const Block *block, CallType type) {
  zt_value dc = 0;
  MethodEntry *mm = find_method(zt_class_of(recv), id_method_missing, &dc);
  // The method_missing built into BasicObject is not called. The error is raised directly below,
  // where the call type is still known.
  if (mm && !(mm->kind == MethodKind::CFunc && mm->owner == zt_cBasicObject)) {
    RootedVector args;
    args.v.reserve((size_t)argc + 1);
    // The name goes in front of the arguments: foo(1, 2) becomes method_missing(:foo, 1, 2) with
    // an argc of 3.
    args.v.push_back(ZT_ID_TO_SYM(mid));
    args.v.insert(args.v.end(), argv, argv + argc);
    return call_method(recv, id_method_missing, argc + 1, args.v.data(), block, mm, dc);
  }
  raise_no_method(recv, mid, type);
}

[[noreturn]] static void visibility_error(zt_value recv, zt_ident mid, const char *what) {
  std::string name(id_name(mid));
  zt_value exc = make_exception(zt_eNoMethodError, std::string(what) + " method `" + name + "' called for " +
                                                       to_std_string(zt_any_to_s(recv)));
  ivar_set(exc, zt_intern("name"), ZT_ID_TO_SYM(mid));
  raise_exc(exc);
}

zt_value dispatch(zt_value recv, zt_ident mid, int argc, const zt_value *argv, const Block *block,
                  CallType type) {
  zt_value dc = 0;
  MethodEntry *me = find_method(zt_class_of(recv), mid, &dc);
  if (!me) return method_missing(recv, mid, argc, argv, block, type);
  // Visibility matters only for calls with an explicit receiver. FCall and Super pass whatever it
  // is.
  if (type == CallType::Normal && me->visi != ZT_NOEX_PUBLIC) {
    if (me->visi == ZT_NOEX_PRIVATE) {
      std::string name(id_name(mid));
      MethodEntry *mm = find_method(zt_class_of(recv), id_method_missing);
      // A method_missing written by the script gets the private call first; the error is for
      // objects without one.
      if (mm && !(mm->kind == MethodKind::CFunc && mm->owner == zt_cBasicObject))
        return method_missing(recv, mid, argc, argv, block, type);
      visibility_error(recv, mid, "private");
    }
    // A protected method may be called only where self is a kind of the method's owner. The
    // callee's frame is not pushed yet, so the top frame is the caller's.
    zt_value self = current->cfp ? current->cfp->self : ZT_VALUE_NIL;
    zt_value owner = real_class(me->owner);
    // For a method that comes from a module, the test is made against the module itself.
    if (ZT_BUILTIN_TYPE(me->owner) == T_MODULE) owner = me->owner;
    if (!ZT_TEST(zt_obj_is_kind_of(self, owner))) visibility_error(recv, mid, "protected");
  }
  return call_method(recv, mid, argc, argv, block, me, dc);
}

// Inside blocks, super belongs to the method around them, so block frames are left through their
// home links first. A frame without a method entry raises.
zt_value call_super(int argc, const zt_value *argv, const Block *block) {
  Frame *f = current->cfp;
  while (f && f->kind == FrameKind::Block) f = f->home;
  if (!f || !f->me) raise_str(zt_eRuntimeError, "super called outside of method");
  zt_value dc = f->defined_class;
  // An aliased method searches under its first name: if bar is an alias of foo, super in a call to
  // bar looks for foo.
  zt_ident mid = f->me->original_id ? f->me->original_id : f->mid;
  // The search begins above the class where the running method was found. Starting from the
  // receiver's class could find the running method again.
  zt_value start = dc ? class_ext(dc)->super : 0;
  zt_value found = 0;
  MethodEntry *me = start ? find_method(start, mid, &found) : nullptr;
  if (!me) {
    zt_value dc2 = 0;
    MethodEntry *mm = find_method(zt_class_of(f->self), id_method_missing, &dc2);
    if (mm && !(mm->kind == MethodKind::CFunc && mm->owner == zt_cBasicObject))
      return method_missing(f->self, mid, argc, argv, block, CallType::Super);
    raise_no_method(f->self, mid, CallType::Super);
  }
  return call_method(f->self, mid, argc, argv, block, me, found);
}

// -------------------------------------------------------------------- blocks

const Block *current_block() {
  // Finds the block given to the running method, not the block that is itself running. The
  // redirection below holds only while no frame was pushed since the native block started; a
  // method called from it has its own frame and its own block.
  Frame *top = current->cfp;
  // a native block function yields to the block of the method that made it (zt_block_call)
  if (const Block *cb = current->running_cblock; cb && cb->home && top == current->cblock_cfp &&
                                                  frame_alive(cb->home, cb->home_serial))
    top = cb->home;
  for (Frame *f = top; f; f = f->prev) {
    if (f->kind == FrameKind::Block) {
      // A script block yields to the block of the method it was written in, even if other methods
      // were called in between.
      Frame *h = f->home;
      while (h && h->kind == FrameKind::Block) h = h->home;
      return h ? h->block : nullptr;
    }
    // Eval code has no block of its own and sees that of the frame below it.
    if (f->kind == FrameKind::Eval) continue;
    return f->block;
  }
  return nullptr;
}

// Folds the yielded values into the first parameter of a native block function: nothing becomes
// nil, one value stays as it is, and 1, 2 becomes [1, 2]. The function gets the raw argc and argv
// as well.
static zt_value cblock_arg(int argc, const zt_value *argv) {
  if (argc == 0) return ZT_VALUE_NIL;
  if (argc == 1) return argv[0];
  return zt_ary_new_from_values(argc, argv);
}

// Declared ahead because the two functions call each other: a block that wraps a proc comes back
// to yield_block with the proc's inner block.
static __attribute__((noinline)) zt_value yield_other(const Block *block, int argc, const zt_value *argv,
                                                      const Block *blockarg, zt_value self_override,
                                                      const Cref *cref_override);

// A self_override of ZT_VALUE_UNDEF keeps the block's own self, so nil can be a real override. A
// null block is passed on too, and raises in yield_other.
zt_value yield_block(const Block *block, int argc, const zt_value *argv, const Block *blockarg,
                     zt_value self_override, const Cref *cref_override) {
  if (block && block->kind == BlockKind::Ast) {
    check_interrupts();
    return frontend::call_ast_block(block, argc, argv, blockarg,
                                    self_override == ZT_VALUE_UNDEF ? block->self : self_override, block->lambda,
                                    cref_override);
  }
  return yield_other(block, argc, argv, blockarg, self_override, cref_override);
}

// yield_block for every kind of block but a script one.
static zt_value yield_other(const Block *block, int argc, const zt_value *argv, const Block *blockarg,
                            zt_value self_override, const Cref *cref_override) {
  if (!block || block->kind == BlockKind::None) raise_str(zt_eLocalJumpError, "no block given (yield)");
  check_interrupts();
  switch (block->kind) {
    case BlockKind::Ast: break;  // yield_block runs these itself
    case BlockKind::CFunc: {
      const Block *saved = current->running_cblock;
      const Frame *saved_cfp = current->cblock_cfp;
      // current_block and zt_iter_break_value read these two fields to learn which native block is
      // running and where it started.
      current->running_cblock = block;
      current->cblock_cfp = current->cfp;
      struct Restore {
        const Block *s;
        const Frame *f;
        // Restoring in a destructor matters because break, throw and script errors leave the
        // function as C++ exceptions.
        ~Restore() {
          current->running_cblock = s;
          current->cblock_cfp = f;
        }
      } r{saved, saved_cfp};
      zt_value bp = blockarg ? proc_from_block(blockarg) : ZT_VALUE_NIL;
      return block->func(cblock_arg(argc, argv), block->data, argc, argv, bp);
    }
    case BlockKind::Proc: {
      const Block *pb = proc_block(block->proc);
      // An override has to reach the block inside the proc, and proc_call has no parameter for it.
      if (self_override != ZT_VALUE_UNDEF || cref_override)
        return yield_block(pb, argc, argv, blockarg, self_override, cref_override);
      return proc_call(block->proc, argc, argv, blockarg);
    }
    case BlockKind::Symbol: {
      if (argc < 1) raise_str(zt_eArgError, "no receiver given");
      // The first value is the receiver and the others its arguments: yielding "a", 1 to &:foo
      // calls "a".foo(1). As a Normal call it is refused for private methods.
      return dispatch(argv[0], block->sym, argc - 1, argv + 1, blockarg, CallType::Normal);
    }
    case BlockKind::None:
      break;
  }
  raise_str(zt_eLocalJumpError, "no block given (yield)");
}

int block_arity(const Block *b) {
  switch (b->kind) {
    case BlockKind::Ast: return frontend::ast_block_arity(b);
    // The recursion goes one level deep, since proc_from_block does not store a block of kind Proc
    // inside a proc.
    case BlockKind::Proc: return block_arity(proc_block(b->proc));
    case BlockKind::Symbol: return -1;
    default: return -1;
  }
}

// --------------------------------------------------------------------- procs

struct ProcData {
  // A copy, so the proc can outlive the Block it was made from, which is often a local variable.
  Block block;
  // Kept equal to block.lambda, as yield_block reads that field while proc_call reads this one.
  bool is_lambda;
};

static void proc_mark(void *p) { ((ProcData *)p)->block.mark(); }
static void proc_free(void *p) { delete (ProcData *)p; }
static size_t proc_size(const void *) { return sizeof(ProcData); }
// Its address is what identifies a proc: the type checks below compare against it before the data
// is cast to ProcData.
static const zt_data_descriptor proc_type = {"proc", proc_mark, proc_free, proc_size, {}, nullptr, nullptr};

zt_value proc_from_block(const Block *block, bool lambda) {
  if (!block || block->kind == BlockKind::None) return ZT_VALUE_NIL;
  // A block that came from a proc gives back that same object, so identity survives being passed
  // along, and the lambda argument has no effect on it.
  if (block->kind == BlockKind::Proc) return block->proc;
  // The script environment must be told that a proc now holds it, as the proc may be called after
  // the frame that made it has ended.
  if (block->kind == BlockKind::Ast && block->env) frontend::env_captured(block->env);
  ProcData *pd = new ProcData{*block, lambda || block->lambda};
  pd->block.lambda = pd->is_lambda;
  zt_value p = zt_data_typed_object_alloc(zt_cProc, pd, &proc_type);
  return p;
}

// The pointer leads into the proc's own data and is valid only while the proc is alive.
const Block *proc_block(zt_value proc) {
  auto *pd = (ProcData *)zt_check_typeddata(proc, &proc_type);
  return &pd->block;
}

zt_value proc_call(zt_value proc, int argc, const zt_value *argv, const Block *blockarg) {
  auto *pd = (ProcData *)zt_check_typeddata(proc, &proc_type);
  const Block *b = &pd->block;
  if (b->kind == BlockKind::Ast)
    return frontend::call_ast_block(b, argc, argv, blockarg, b->self, pd->is_lambda, nullptr);
  return yield_block(b, argc, argv, blockarg);
}

// The frame of new itself is on top, so current_block answers the block given to Proc.new.
static zt_value proc_s_new(int argc, const zt_value *argv, zt_value klass) {
  const Block *b = current_block();
  if (!b || b->kind == BlockKind::None) raise_str(zt_eArgError, "tried to create Proc object without a block");
  zt_value p = proc_from_block(b);
  if (klass != zt_cProc) {
    p = proc_from_block(b);
    ZT_HEADER(p)->cls = klass;
  }
  zt_obj_call_init(p, argc, argv);
  return p;
}

static zt_value proc_call_m(int argc, const zt_value *argv, zt_value self) {
  // A block given to call is handed to the proc's body as its block argument.
  const Block *blk = current_block();
  return proc_call(self, argc, argv, blk);
}
static zt_value proc_to_proc(zt_value self) { return self; }
static zt_value proc_lambda_p_m(zt_value self) {
  return ZT_BOOL(((ProcData *)zt_check_typeddata(self, &proc_type))->is_lambda);
}
static zt_value proc_arity_m(zt_value self) { return ZT_INT2FIX(zt_proc_arity(self)); }
static zt_value proc_inspect(zt_value self) {
  char buf[64];
  // The longest text has 35 characters (9 for the opening, 16 digits, 9 for " (lambda)" and the
  // closing bracket), so it fits the buffer.
  snprintf(buf, sizeof buf, "#<Proc:0x%016lx%s>", (unsigned long)self,
           ((ProcData *)zt_check_typeddata(self, &proc_type))->is_lambda ? " (lambda)" : "");
  return str_new(buf);
}

static zt_value f_proc(zt_value) {
  const Block *b = current_block();
  if (!b || b->kind == BlockKind::None) raise_str(zt_eArgError, "tried to create Proc object without a block");
  return proc_from_block(b);
}
static zt_value f_lambda(zt_value) {
  const Block *b = current_block();
  if (!b || b->kind == BlockKind::None) raise_str(zt_eArgError, "tried to create Proc object without a block");
  // lambda(&pr) does not change how pr treats its arguments: the proc comes back as it was.
  if (b->kind == BlockKind::Proc) return b->proc;
  return proc_from_block(b, true);
}
static zt_value f_block_given_p(zt_value) {
  // the caller's block: skip this native frame
  Frame *f = current->cfp ? current->cfp->prev : nullptr;
  // Eval frames are passed over. A block frame leads to its method through home, because the
  // frames below it belong to whoever yielded.
  while (f && (f->kind == FrameKind::Block || f->kind == FrameKind::Eval)) {
    if (f->kind == FrameKind::Block) {
      Frame *h = f->home;
      while (h && h->kind == FrameKind::Block) h = h->home;
      f = h;
      break;
    }
    f = f->prev;
  }
  return ZT_BOOL(f && f->block && f->block->kind != BlockKind::None);
}

// Kernel#catch / #throw
static zt_value f_catch(int argc, const zt_value *argv, zt_value) {
  // Without an argument a new object serves as the tag. The block receives it, so code there can
  // throw to exactly this catch.
  zt_value tag = argc > 0 ? argv[0] : zt_obj_new(zt_cObject);
  if (argc > 1) raise_arity(argc, 0, 1);
  const Block *b = current_block();
  current->catch_tags.push_back(tag);
  // The depth names this catch by its place in the stack of tags. With two active, a throw to the
  // outer one carries 1; the inner, at depth 2, passes the jump on.
  size_t depth = current->catch_tags.size();
  struct Pop {
    size_t d;
    // Cutting back to a size, not popping one entry, also drops tags left above this one.
    ~Pop() { current->catch_tags.resize(d - 1); }
  } pop{depth};
  try {
    return yield_block(b, 1, &tag);
  } catch (Jump &j) {
    if (j.tag == ZT_TAG_THROW && j.serial == depth) return j.value;
    throw;
  }
}

static zt_value f_throw(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_throw_obj(argv[0], argc > 1 ? argv[1] : ZT_VALUE_NIL);
}

static zt_value f_loop(zt_value self) {
  const Block *b = current_block();
  if (!b || b->kind == BlockKind::None) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("loop")), 0, nullptr);
  try {
    for (;;) yield_block(b, 0, nullptr);
  } catch (Raise &e) {
    // StopIteration ends the loop and its result becomes the loop's value; other script errors go
    // on. break is not a Raise and is not caught here.
    if (!ZT_TEST(zt_obj_is_kind_of(e.exc, zt_eStopIteration))) throw;
    return ivar_get(e.exc, zt_intern("result"));
  }
}

}  // namespace zt

using namespace zt;

extern "C" {

void zt_stack_check(void) { check_stack(); }

zt_value zt_cProc, zt_cMethod;

zt_value zt_funcall2(zt_value recv, zt_ident mid, int argc, const zt_value *argv) {
  const Block *b = current->passed_block;
  // Cleared before the call, so the pending block goes to this method alone and not to calls made
  // inside it.
  current->passed_block = nullptr;
  return dispatch(recv, mid, argc, argv, b, CallType::FCall);
}
zt_value zt_funcallv(zt_value recv, zt_ident mid, int argc, const zt_value *argv) {
  return zt_funcall2(recv, mid, argc, argv);
}
zt_value zt_funcall3(zt_value recv, zt_ident mid, int argc, const zt_value *argv) {
  const Block *b = current->passed_block;
  current->passed_block = nullptr;
  // Same as zt_funcall2, but as a call with an explicit receiver, so private and protected methods
  // are checked.
  return dispatch(recv, mid, argc, argv, b, CallType::Normal);
}
zt_value zt_funcall(zt_value recv, zt_ident mid, int n, ...) {
  zt_value args[16];
  if (n > 16) zt_raise(zt_eArgError, "too many arguments to zt_funcall");
  va_list ap;
  va_start(ap, n);
  // Each extra argument must be passed as a zt_value; a plain int would be read with the wrong
  // type.
  for (int i = 0; i < n; i++) args[i] = va_arg(ap, zt_value);
  va_end(ap);
  return zt_funcall2(recv, mid, n, args);
}
zt_value zt_funcall_passing_block(zt_value recv, zt_ident mid, int argc, const zt_value *argv) {
  // A block left pending for another call must not stay behind, as this call uses the current
  // method's block instead.
  current->passed_block = nullptr;
  return dispatch(recv, mid, argc, argv, current_block(), CallType::Normal);
}
zt_value zt_funcall_with_block(zt_value recv, zt_ident mid, int argc, const zt_value *argv,
                               zt_value procval) {
  current->passed_block = nullptr;
  if (procval == ZT_VALUE_NIL) return dispatch(recv, mid, argc, argv, nullptr, CallType::Normal);
  // The wrapper can live on the stack: if the callee turns its block into a proc, proc_from_block
  // hands back procval itself.
  Block b(BlockKind::Proc);
  b.proc = procval;
  return dispatch(recv, mid, argc, argv, &b, CallType::Normal);
}
zt_value zt_apply(zt_value recv, zt_ident mid, zt_value args) {
  // The copy keeps the argument list steady if the called method changes the original array.
  zt_value a = zt_ary_dup(check_array(args));
  return zt_funcall2(recv, mid, (int)zt_array_length(a), zt_array_ptr(a));
}
zt_value zt_call_super(int argc, const zt_value *argv) {
  Frame *f = current->cfp;
  // The running method's own block is passed on to the super method.
  return call_super(argc, argv, f ? f->block : nullptr);
}
zt_value zt_check_funcall(zt_value recv, zt_ident mid, int argc, const zt_value *argv) {
  zt_value klass = zt_class_of(recv);
  MethodEntry *rt = find_method(klass, id_respond_to);
  // Only a respond_to? replaced by the script is asked, and its refusal is final. For Kernel's own
  // the method lookup below gives the answer. The second argument, true, includes private methods.
  if (rt && !(rt->kind == MethodKind::CFunc && rt->owner == zt_mKernel)) {
    zt_value args[2] = {ZT_ID_TO_SYM(mid), ZT_VALUE_TRUE};
    if (!ZT_TEST(zt_funcall2(recv, id_respond_to, 2, args))) return ZT_VALUE_UNDEF;
  }
  zt_value dc = 0;
  MethodEntry *me = find_method(klass, mid, &dc);
  if (!me) {
    MethodEntry *rtm = find_method(klass, id_respond_to_missing);
    if (rtm && !(rtm->kind == MethodKind::CFunc && rtm->owner == zt_mKernel)) {
      zt_value args[2] = {ZT_ID_TO_SYM(mid), ZT_VALUE_TRUE};
      // Without a method, method_missing is tried only if the script's respond_to_missing? agrees.
      // Otherwise the answer is ZT_VALUE_UNDEF, which a caller can tell from a method that
      // returned nil.
      if (ZT_TEST(zt_funcall2(recv, id_respond_to_missing, 2, args)))
        return method_missing(recv, mid, argc, argv, nullptr, CallType::FCall);
    }
    return ZT_VALUE_UNDEF;
  }
  current->passed_block = nullptr;
  return call_method(recv, mid, argc, argv, nullptr, me, dc);
}
zt_value zt_current_receiver(void) { return current->cfp ? current->cfp->self : ZT_VALUE_NIL; }
zt_ident zt_frame_this_func(void) {
  Frame *f = current->cfp;
  while (f && f->kind == FrameKind::Block) f = f->home;
  // The name the method was first defined under. zt_frame_callee gives the name used in the call,
  // so the two differ for an alias.
  return f && f->me ? f->me->original_id : 0;
}
zt_ident zt_frame_callee(void) {
  Frame *f = current->cfp;
  while (f && f->kind == FrameKind::Block) f = f->home;
  return f ? f->mid : 0;
}

void zt_error_arity(int argc, int min, int max) { raise_arity(argc, min, max); }

// The format lists, in this order, digits for leading, optional and trailing arguments, "*" with
// an optional trailing digit, ":" for an options hash and "&" for the block. The pointers follow
// in the same order. With "12:" and (a, b, {k: 1}), the optionals get b and nil, the hash is set
// apart and the result is 3.
int zt_scan_args(int argc, const zt_value *argv, const char *fmt, ...) {
  const char *p = fmt;
  int n_lead = 0, n_opt = 0, n_trail = 0;
  bool rest = false, hash = false, block = false;
  if (*p >= '0' && *p <= '9') {
    n_lead = *p++ - '0';
    if (*p >= '0' && *p <= '9') n_opt = *p++ - '0';
    if (*p >= '0' && *p <= '9') n_trail = *p++ - '0';  // "011": trailing mandatory ones
  }
  if (*p == '*' && n_trail == 0) {
    rest = true;
    p++;
    if (*p >= '0' && *p <= '9') n_trail = *p++ - '0';
  }
  if (*p == ':') {
    hash = true;
    p++;
  }
  if (*p == '&') {
    block = true;
    p++;
  }
  if (*p) zt_bug("bad scan arg format: %s", fmt);
  zt_value opts = ZT_VALUE_NIL;
  int n_mand = n_lead + n_trail;
  // The hash is taken only from arguments beyond the mandatory ones: for "1:" and a single hash,
  // that hash is the mandatory argument and the options are nil.
  if (hash && argc > n_mand) {
    zt_value last = argv[argc - 1];
    zt_value h = zt_check_hash_type(last);
    if (h != ZT_VALUE_NIL) {
      opts = h;
      argc--;
    }
  }
  if (argc < n_mand || (!rest && argc > n_mand + n_opt)) raise_arity(argc, n_mand, rest ? -1 : n_mand + n_opt);
  va_list ap;
  va_start(ap, fmt);
  int i = 0;
  for (int k = 0; k < n_lead; k++) {
    zt_value *v = va_arg(ap, zt_value *);
    // A null pointer skips a value the caller does not want, but its argument is still used up.
    if (v) *v = argv[i];
    i++;
  }
  for (int k = 0; k < n_opt; k++) {
    zt_value *v = va_arg(ap, zt_value *);
    // Optional arguments are filled only from what the trailing ones leave over. With "011" and
    // one argument, the optional is nil and the trailing one gets it.
    if (i < argc - n_trail) {
      if (v) *v = argv[i];
      i++;
    } else if (v) {
      *v = ZT_VALUE_NIL;
    }
  }
  if (rest) {
    zt_value *v = va_arg(ap, zt_value *);
    // The rest array takes the middle: "1*1" with five arguments gives it three.
    int n = argc - i - n_trail;
    if (n < 0) n = 0;
    if (v) *v = zt_ary_new_from_values(n, argv + i);
    i += n;
  }
  for (int k = 0; k < n_trail; k++) {
    zt_value *v = va_arg(ap, zt_value *);
    if (v) *v = argv[i];
    i++;
  }
  if (hash) {
    zt_value *v = va_arg(ap, zt_value *);
    if (v) *v = opts;
  }
  if (block) {
    zt_value *v = va_arg(ap, zt_value *);
    if (v) *v = zt_block_given_p() ? zt_block_proc() : ZT_VALUE_NIL;
  }
  va_end(ap);
  // The hash is counted back in, so the caller gets the argc it passed.
  return argc + (opts != ZT_VALUE_NIL ? 1 : 0);
}

int zt_block_given_p(void) {
  const Block *b = current_block();
  return b && b->kind != BlockKind::None;
}
void zt_need_block(void) {
  if (!zt_block_given_p()) raise_str(zt_eLocalJumpError, "no block given");
}
zt_value zt_yield(zt_value val) {
  // ZT_VALUE_UNDEF yields no value at all, which differs from yielding nil.
  if (val == ZT_VALUE_UNDEF) return yield_block(current_block(), 0, nullptr);
  return yield_block(current_block(), 1, &val);
}
zt_value zt_yield_values(int n, ...) {
  zt_value args[16];
  if (n > 16) zt_raise(zt_eArgError, "too many values to yield");
  va_list ap;
  va_start(ap, n);
  for (int i = 0; i < n; i++) args[i] = va_arg(ap, zt_value);
  va_end(ap);
  return yield_block(current_block(), n, args);
}
zt_value zt_yield_values2(int argc, const zt_value *argv) { return yield_block(current_block(), argc, argv); }
zt_value zt_yield_splat(zt_value ary) {
  zt_value a = check_array(ary);
  // The elements become separate block arguments: [1, 2] yields two values, not one array.
  return yield_block(current_block(), (int)zt_array_length(a), zt_array_ptr(a));
}
zt_value zt_block_proc(void) { return proc_from_block(current_block()); }
zt_value zt_block_lambda(void) { return proc_from_block(current_block(), true); }
zt_value zt_proc_new(zt_block_call_func func, zt_value val) {
  Block b(BlockKind::CFunc);
  b.func = func;
  b.data = val;
  b.self = current->cfp ? current->cfp->self : ZT_VALUE_NIL;
  // The proc copies the block, so b may be a local. It has no home frame, which means
  // current_block does not redirect from inside func.
  return proc_from_block(&b);
}
zt_value zt_proc_call(zt_value proc, zt_value args) {
  zt_value a = check_array(args);
  return proc_call(proc, (int)zt_array_length(a), zt_array_ptr(a), nullptr);
}
zt_value zt_proc_call_with_block(zt_value proc, int argc, const zt_value *argv, zt_value passed_proc) {
  if (passed_proc == ZT_VALUE_NIL) return proc_call(proc, argc, argv, nullptr);
  Block b(BlockKind::Proc);
  b.proc = passed_proc;
  return proc_call(proc, argc, argv, &b);
}
int zt_proc_arity(zt_value proc) {
  auto *pd = (ProcData *)zt_check_typeddata(proc, &proc_type);
  int a = block_arity(&pd->block);
  if (!pd->is_lambda && a < 0 && pd->block.kind == BlockKind::Ast) return a;
  return a;
}
zt_value zt_proc_lambda_p(zt_value proc) { return proc_lambda_p_m(proc); }
int zt_obj_is_proc(zt_value proc) { return zt_typeddata_is_kind_of(proc, &proc_type); }

zt_value zt_block_call(zt_value obj, zt_ident mid, int argc, const zt_value *argv,
                       zt_block_call_func bl_proc, zt_value data2) {
  Block b(BlockKind::CFunc);
  b.func = bl_proc;
  b.data = data2;
  b.self = current->cfp ? current->cfp->self : ZT_VALUE_NIL;
  // Home and serial let bl_proc yield to the block of the method that called zt_block_call. The
  // serial shows whether that frame is still running.
  b.home = current->cfp;
  b.home_serial = current->cfp ? current->cfp->serial : 0;
  if (!bl_proc) return dispatch(obj, mid, argc, argv, nullptr, CallType::FCall);
  try {
    return dispatch(obj, mid, argc, argv, &b, CallType::FCall);
  } catch (Jump &j) {
    // The address of b identifies this iteration. A break meant for an outer one does not match
    // and goes on up.
    if (j.tag == ZT_TAG_BREAK && j.target == &b) return j.value;
    throw;
  }
}

zt_value zt_iterate(zt_value (*it_proc)(zt_value), zt_value data1, zt_block_call_func bl_proc,
                    zt_value data2) {
  Block b(BlockKind::CFunc);
  b.func = bl_proc;
  b.data = data2;
  b.self = current->cfp ? current->cfp->self : ZT_VALUE_NIL;
  // it_proc receives the block through passed_block, and the first zt_funcall2 or zt_funcall3
  // inside takes it. It may also return without such a call, so each way out puts back the block
  // that was pending before.
  const Block *saved = current->passed_block;
  current->passed_block = &b;
  try {
    zt_value r = it_proc(data1);
    current->passed_block = saved;
    return r;
  } catch (Jump &j) {
    current->passed_block = saved;
    if (j.tag == ZT_TAG_BREAK && j.target == &b) return j.value;
    throw;
  } catch (...) {
    current->passed_block = saved;
    throw;
  }
}

zt_value zt_each(zt_value obj) { return zt_funcall2(obj, id_each, 0, nullptr); }

void zt_iter_break(void) { zt_iter_break_value(ZT_VALUE_NIL); }
void zt_iter_break_value(zt_value val) {
  // With no native block running there is nothing for the jump to end, so it raises instead.
  if (!current->running_cblock) raise_str(zt_eLocalJumpError, "break from proc-closure");
  throw Jump(ZT_TAG_BREAK, val, current->running_cblock);
}

zt_value zt_catch_obj(zt_value tag, zt_block_call_func func, zt_value data) {
  current->catch_tags.push_back(tag);
  // The same numbering as in Kernel#catch, so script and native catches can be nested freely and
  // zt_throw_obj finds both.
  size_t depth = current->catch_tags.size();
  struct Pop {
    size_t d;
    ~Pop() { current->catch_tags.resize(d - 1); }
  } pop{depth};
  try {
    return func(tag, data, 0, nullptr, ZT_VALUE_NIL);
  } catch (Jump &j) {
    if (j.tag == ZT_TAG_THROW && j.serial == depth) return j.value;
    throw;
  }
}
zt_value zt_catch(const char *tag, zt_block_call_func func, zt_value data) {
  return zt_catch_obj(ZT_ID_TO_SYM(zt_intern(tag)), func, data);
}
void zt_throw_obj(zt_value tag, zt_value val) {
  auto &tags = current->catch_tags;
  // The search runs from the innermost tag outwards, so the nearest catch wins when equal tags are
  // nested. The i + 1 matches the depth the catch recorded. If no tag matches, the error is raised
  // here, before anything is unwound.
  for (size_t i = tags.size(); i-- > 0;) {
    if (tags[i] == tag || obj_equal(tags[i], tag)) {
      throw Jump(ZT_TAG_THROW, val, nullptr, i + 1);
    }
  }
  zt_value desc = zt_inspect(tag);
  zt_raise(zt_eArgError, "uncaught throw %s", zt_string_ptr(desc));
}
void zt_throw(const char *tag, zt_value val) { zt_throw_obj(ZT_ID_TO_SYM(zt_intern(tag)), val); }

}  // extern "C"

namespace zt {

void init_proc() {
  zt_cProc = zt_define_class("Proc", zt_cObject);
  // An instance made by a plain allocator would have no ProcData behind it, so procs come only
  // from blocks.
  zt_undef_alloc_func(zt_cProc);
  define_singleton_methods(zt_cProc, {{"new", fn(proc_s_new), -1}});
  define_methods(zt_cProc, {
                               {"call", fn(proc_call_m), -1},
                               {"[]", fn(proc_call_m), -1},
                               {"===", fn(proc_call_m), -1},
                               {"yield", fn(proc_call_m), -1},
                               {"to_proc", fn(proc_to_proc), 0},
                               {"lambda?", fn(proc_lambda_p_m), 0},
                               {"arity", fn(proc_arity_m), 0},
                               {"inspect", fn(proc_inspect), 0},
                               {"to_s", fn(proc_inspect), 0},
                           });
  define_private_methods(zt_mKernel, {
                                         {"proc", fn(f_proc), 0},
                                         {"lambda", fn(f_lambda), 0},
                                         {"block_given?", fn(f_block_given_p), 0},
                                         {"iterator?", fn(f_block_given_p), 0},
                                         {"catch", fn(f_catch), -1},
                                         {"throw", fn(f_throw), -1},
                                         {"loop", fn(f_loop), 0},
                                     });
}

// base is an address in the caller's frame, from which the bounds of the main stack are worked
// out. They assume a stack that grows downwards.
void init_thread_state(volatile zt_value *base) {
  static ThreadState main_thread;
  parser_stack_floor = stack_floor_of_current;
  current = &main_thread;
  main_thread.stack_base = (uintptr_t)base + 256;  // the caller's frame too
  struct rlimit rl;
  // Used when the system gives no limit or an unlimited one; larger limits are capped at 1 GiB.
  size_t size = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) size = rl.rlim_cur;
  if (size > (1u << 30)) size = 1u << 30;
  // An eighth of the stack is held back for handling an overflow, at least 256 KiB and at most 2
  // MiB. With 8 MiB the margin is 1 MiB, so stack_limit lies 7 MiB below base and stack_lo 8 MiB
  // below it.
  size_t margin = size / 8 > (256u << 10) ? size / 8 : (256u << 10);
  if (margin > (2u << 20)) margin = 2u << 20;
  main_thread.stack_limit = (uintptr_t)base - size + margin;
  main_thread.stack_lo = (uintptr_t)base - size;
}

}  // namespace zt

namespace zt {
// $~ and $_ belong to the innermost script-level method frame: native frames use their caller's.
static Frame *svar_frame() {
  Frame *f = current->cfp;
  while (f && f->kind == FrameKind::CFunc) f = f->prev;
  // Blocks share the variables of the method around them, so a match made inside a block is
  // visible after it.
  return f ? f->method_frame() : nullptr;
}
}  // namespace zt

extern "C" {
zt_value zt_backref_get(void) {
  Frame *f = svar_frame();
  return f ? f->backref : ZT_VALUE_NIL;
}
void zt_backref_set(zt_value val) {
  // With no script frame on the chain there is nowhere to keep the value, so it is dropped;
  // reading then gives nil.
  if (Frame *f = svar_frame()) f->backref = val;
}
zt_value zt_lastline_get(void) {
  Frame *f = svar_frame();
  return f ? f->lastline : ZT_VALUE_NIL;
}
void zt_lastline_set(zt_value val) {
  if (Frame *f = svar_frame()) f->lastline = val;
}
}
