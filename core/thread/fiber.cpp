// Fibers: each runs on a machine stack of its own, switched to by a few lines of assembly
// under the interpreter lock. A fiber has its own interpreter state (frames, $!, catch tags,
// Thread#[] keys) and its own C++ handler stack. The collector scans a suspended fiber's
// stack from the Fiber object's mark function, so an abandoned fiber is collected.
// Continuations (escape only) sit at the end.
#include <sys/mman.h>
#include <cxxabi.h>
#include <cstring>
#include <map>

#include "thread/thread_internal.h"
#include "vm/vm.h"
#include "zolt/cxx.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define ZT_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define ZT_FIBER_TSAN 1
#endif

namespace zt::coll {
void *recursion_state_new();
void recursion_state_free(void *p);
void recursion_state_switch(void *out, void *in);
}  // namespace zt::coll

#if !defined(__x86_64__)
#error "fibers: only the x86-64 switch is written"
#endif

// void zt_fiber_switch(void **save_sp, void *load_sp): the callee-saved registers go onto the
// outgoing stack, so a suspended context is its stack range alone.
extern "C" void zt_fiber_switch(void **save_sp, void *load_sp);
extern "C" void zt_fiber_trampoline();
asm(R"(
  .text
  .globl zt_fiber_switch
  .hidden zt_fiber_switch
  .type zt_fiber_switch,@function
zt_fiber_switch:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size zt_fiber_switch,.-zt_fiber_switch
  .globl zt_fiber_trampoline
  .hidden zt_fiber_trampoline
  .type zt_fiber_trampoline,@function
zt_fiber_trampoline:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  callq *%r13
  ud2
  .cfi_endproc
  .size zt_fiber_trampoline,.-zt_fiber_trampoline
)");

namespace zt {

namespace {

// libsupc++'s per-thread handler stack
struct EhGlobals {
  void *caught;
  unsigned int uncaught;
};

enum class FSt : uint8_t { Created, Running, Suspended, Terminated };

struct FiberRec {
  ThreadState own;
  ThreadState *ts = &own;  // a root record: the thread's own state
  bool root = false;
  FSt st = FSt::Created;
  zt_value self = ZT_VALUE_NIL;
  zt_value proc = ZT_VALUE_NIL;   // nil: not initialised
  zt_value (*body)(zt_value) = nullptr;  // a native fiber: body(proc)
  zt_value owner = ZT_VALUE_NIL;  // the Thread that made it
  zt_value value = ZT_VALUE_NIL;  // first resume's arguments, then the block's value
  FiberRec *prev = nullptr;       // resumer, which the fiber returns to
  void *sp = nullptr;             // saved stack pointer while not running
  char *lo = nullptr;             // stack (none for a root, or before the first resume)
  size_t size = 0;
  EhGlobals eh{nullptr, 0};
  void *rec = coll::recursion_state_new();
  std::exception_ptr exc;  // what ended the fiber
  const void *asan_bottom = nullptr;  // a root's stack, as the sanitizer reported it
  size_t asan_size = 0;
  void *asan_fake = nullptr;
  void *tsan = nullptr;
  FiberRec *lprev = nullptr, *lnext = nullptr;  // root records
  ~FiberRec() { coll::recursion_state_free(rec); }
};

zt_value cFiber = 0, eFiberError = 0;
FiberRec *live_head = nullptr;                // the threads' root records
std::map<uintptr_t, FiberRec *> stacks;       // other fibers with a context, by stack's low end

void live_link(FiberRec *f) {
  f->lnext = live_head;
  if (live_head) live_head->lprev = f;
  live_head = f;
}
void live_unlink(FiberRec *f) {
  if (f->lprev) f->lprev->lnext = f->lnext;
  else if (live_head == f) live_head = f->lnext;
  if (f->lnext) f->lnext->lprev = f->lprev;
  f->lprev = f->lnext = nullptr;
}

// ---------------------------------------------------------------- stacks

#if defined(ZT_FIBER_ASAN)
constexpr size_t STACK_SIZE = 16u << 20;  // its frames are several times larger
#elif defined(ZT_FIBER_TSAN)
constexpr size_t STACK_SIZE = 4u << 20;
#else
constexpr size_t STACK_SIZE = 2u << 20;
#endif
constexpr size_t GUARD = 4096;
constexpr size_t POOL_MAX = 8;
std::vector<char *> pool;  // usable low ends, reused last first
size_t stacks_mapped = 0, collect_at = 4096;

void unmap_stack(char *lo) {
#ifdef ZT_FIBER_ASAN
  ASAN_UNPOISON_MEMORY_REGION(lo, STACK_SIZE);
#endif
  munmap(lo - GUARD, STACK_SIZE + GUARD);
  stacks_mapped--;
}

char *map_stack() {
  if (stacks_mapped >= collect_at) {
    collect();
    collect_at = stacks_mapped + 4096;
  }
  if (!pool.empty()) {
    char *lo = pool.back();
    pool.pop_back();
    return lo;
  }
  for (int attempt = 0; attempt < 2; attempt++) {
    void *m = mmap(nullptr, STACK_SIZE + GUARD, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (m != MAP_FAILED) {
      if (mprotect(m, GUARD, PROT_NONE) != 0) {
        munmap(m, STACK_SIZE + GUARD);
      } else {
        stacks_mapped++;
        add_heap_pressure(STACK_SIZE / 16);
        return (char *)m + GUARD;
      }
    }
    if (attempt == 0) {
      collect();
      if (!pool.empty()) {
        char *lo = pool.back();
        pool.pop_back();
        return lo;
      }
    }
  }
  zt_raise(eFiberError, "can't alloc machine stack to fiber");
}

void release_stack(FiberRec *f) {
  if (!f->lo) return;
  stacks.erase((uintptr_t)f->lo);
#ifdef ZT_FIBER_TSAN
  if (f->tsan) __tsan_destroy_fiber(f->tsan);
  f->tsan = nullptr;
#endif
  if (pool.size() < POOL_MAX) {
#ifdef ZT_FIBER_ASAN
    ASAN_UNPOISON_MEMORY_REGION(f->lo, STACK_SIZE);  // frames that never returned left poison
#endif
    pool.push_back(f->lo);
  } else {
    unmap_stack(f->lo);
  }
  f->lo = nullptr;
  f->sp = nullptr;
}

// ---------------------------------------------------------------- objects

void fiber_mark(void *p) {
  auto *f = (FiberRec *)p;
  mark_value(f->proc);
  mark_value(f->owner);
  mark_value(f->value);
  mark_value(f->ts->locals);
  if (f->prev) mark_value(f->prev->self);
  if (f->lo) add_live_bytes(STACK_SIZE / 16);  // what its stack added as pressure
  if (f->st == FSt::Suspended && f->sp) {
    uintptr_t top = f->root ? f->ts->stack_base : (uintptr_t)(f->lo + f->size);
    if (top > (uintptr_t)f->sp) zt_gc_mark_locations((const zt_value *)f->sp, (const zt_value *)top);
    mark_thread_state(*f->ts);
  }
}

// A fiber abandoned inside catch handlers (an ensure clause with an exception or a jump
// passing): the handlers are ended for it, so their exceptions are freed as if they had finished.
void end_abandoned_catches(FiberRec *f) {
  if (!f->eh.caught) return;
  auto *g = (EhGlobals *)abi::__cxa_get_globals();
  EhGlobals saved = *g;
  *g = f->eh;
  while (g->caught) abi::__cxa_end_catch();
  *g = saved;
  f->eh = {nullptr, 0};
}

void fiber_free(void *p) {
  auto *f = (FiberRec *)p;
  live_unlink(f);
  if (f->lo) {
    // abandoned while suspended: nothing on its stack will unwind
    end_abandoned_catches(f);
    purge_stack_range((uintptr_t)f->lo, (uintptr_t)(f->lo + f->size));
    release_stack(f);
  }
  delete f;
}

size_t fiber_memsize(const void *p) {
  auto *f = (const FiberRec *)p;
  return sizeof(FiberRec) + (f->lo ? f->size : 0);
}

const zt_data_descriptor fiber_type = {
    "fiber", (zt_data_func)fiber_mark, (zt_data_func)fiber_free,
    (size_t(*)(const void *))fiber_memsize, {nullptr, nullptr}, nullptr, nullptr};

FiberRec *get_fiber(zt_value obj) { return (FiberRec *)zt_check_typeddata(obj, &fiber_type); }

// The thread's root record, made on first use.
FiberRec *root_of(ZThread *th) {
  zt_value &slot = thread_root_fiber_slot(th);
  if (slot != ZT_VALUE_NIL) return (FiberRec *)ZT_DATA_PTR(slot);
  auto *f = new FiberRec;
  f->root = true;
  f->ts = thread_root_state(th);
  f->st = FSt::Running;
  f->owner = thread_object(th);
  f->proc = ZT_VALUE_TRUE;
#ifdef ZT_FIBER_TSAN
  f->tsan = __tsan_get_current_fiber();
#endif
  f->self = zt_data_typed_object_alloc(cFiber, f, &fiber_type);
  slot = f->self;
  live_link(f);
  return f;
}

FiberRec *current_fiber() {
  ZThread *th = current_thread();
  zt_value cur = thread_fiber_slot(th);
  if (cur != ZT_VALUE_NIL) return (FiberRec *)ZT_DATA_PTR(cur);
  FiberRec *r = root_of(th);
  thread_fiber_slot(th) = r->self;
  return r;
}

zt_value pack(int argc, const zt_value *argv) {
  if (argc == 0) return ZT_VALUE_NIL;
  if (argc == 1) return argv[0];
  return zt_ary_new_from_values(argc, argv);
}

// ---------------------------------------------------------------- the switch

void after_switch();

// What a switch hands over; read at once on the other side, under the lock.
zt_value handoff = ZT_VALUE_NIL;
std::exception_ptr handoff_exc;
FiberRec *switched_from = nullptr;
bool handoff_dead = false;  // the value was meant for a fiber that has ended

void raw_switch(FiberRec *from, FiberRec *to, bool ending) {
  auto *g = (EhGlobals *)abi::__cxa_get_globals();
  from->eh = *g;
  *g = to->eh;
  coll::recursion_state_switch(from->rec, to->rec);
  if (from->st != FSt::Terminated) from->st = FSt::Suspended;
  to->st = FSt::Running;
  thread_switch_state(to->ts);
  thread_fiber_slot(current_thread()) = to->self;
  switched_from = from;
#ifdef ZT_FIBER_ASAN
  __sanitizer_start_switch_fiber(ending ? nullptr : &from->asan_fake, to->lo ? to->lo : to->asan_bottom,
                                 to->lo ? to->size : to->asan_size);
#else
  (void)ending;
#endif
#ifdef ZT_FIBER_TSAN
  __tsan_switch_to_fiber(to->tsan, 0);
#endif
  zt_fiber_switch(&from->sp, to->sp);
#ifdef ZT_FIBER_ASAN
  const void *b;
  size_t s;
  __sanitizer_finish_switch_fiber(from->asan_fake, &b, &s);
#endif
  if (thread_kill_moves_here(switched_from->ts->id)) {
    after_switch();
    handoff = ZT_VALUE_NIL;
    handoff_exc = nullptr;
    throw Jump(ZT_TAG_FATAL, ZT_VALUE_NIL, current_thread());
  }
}

// Runs in the context switched to: gives back the stack of a fiber that just ended.
void after_switch() {
  FiberRec *came = switched_from;
  switched_from = nullptr;
  if (came && came->st == FSt::Terminated) release_stack(came);
}

zt_value switch_to(FiberRec *to, zt_value v) {
  FiberRec *from = current_fiber();
  handoff = v;
  raw_switch(from, to, false);
  after_switch();
  zt_value r = handoff;
  handoff = ZT_VALUE_NIL;
  if (handoff_dead) {
    handoff_dead = false;
    zt_raise(eFiberError, "dead fiber called");
  }
  if (handoff_exc) {
    std::exception_ptr p = std::move(handoff_exc);
    handoff_exc = nullptr;
    std::rethrow_exception(p);
  }
  return r;
}

extern "C" void zt_fiber_entry(FiberRec *f);

void prepare_stack(FiberRec *f) {
  f->lo = map_stack();
  f->size = STACK_SIZE;
  ThreadState &t = f->own;
  t.stack_lo = (uintptr_t)f->lo;
  t.stack_base = (uintptr_t)(f->lo + f->size);
  size_t margin = std::min<size_t>(std::max<size_t>(f->size / 8, 128 * 1024), 1 << 20);
  t.stack_limit = (uintptr_t)f->lo + margin;
  uintptr_t top = ((uintptr_t)(f->lo + f->size)) & ~(uintptr_t)15;
  uint64_t *sp = (uint64_t *)top;
  *--sp = 0;                                    // padding: the trampoline starts aligned
  *--sp = 0;                                    // its return address: unwinding ends here
  *--sp = (uint64_t)(uintptr_t)zt_fiber_trampoline;  // popped by ret
  *--sp = 0;                                    // rbp
  *--sp = 0;                                    // rbx
  *--sp = (uint64_t)(uintptr_t)f;               // r12: argument
  *--sp = (uint64_t)(uintptr_t)zt_fiber_entry;  // r13: entry
  *--sp = 0;                                    // r14
  *--sp = 0;                                    // r15
  uint32_t mx;
  uint16_t cw;
  asm volatile("stmxcsr %0" : "=m"(mx));
  asm volatile("fnstcw %0" : "=m"(cw));
  --sp;
  std::memcpy(sp, &mx, 4);
  std::memcpy((char *)sp + 4, &cw, 2);
  f->sp = sp;
#ifdef ZT_FIBER_TSAN
  f->tsan = __tsan_create_fiber(0);
#endif
  stacks.emplace((uintptr_t)f->lo, f);
}

zt_value fiber_switch_in(FiberRec *f, int argc, const zt_value *argv, bool transfer) {
  FiberRec *cur = current_fiber();
  if (f->proc == ZT_VALUE_NIL) zt_raise(eFiberError, "uninitialized fiber");
  if (!transfer && (f->prev || f->root || f == cur)) zt_raise(eFiberError, "double resume");
  if (f->owner != thread_object(current_thread())) zt_raise(eFiberError, "fiber called across threads");
  if (f->st == FSt::Terminated) zt_raise(eFiberError, "dead fiber called");
  if (f == cur) return pack(argc, argv);
  zt_value v;
  if (f->st == FSt::Created) {
    if (!f->lo) prepare_stack(f);
    v = zt_ary_new_from_values(argc, argv);
  } else {
    v = pack(argc, argv);
  }
  if (!transfer) f->prev = cur;
  return switch_to(f, v);
}

}  // namespace

extern "C" void zt_fiber_entry(FiberRec *f) {
  FiberRec *came = switched_from;
#ifdef ZT_FIBER_ASAN
  const void *b = nullptr;
  size_t s = 0;
  __sanitizer_finish_switch_fiber(nullptr, &b, &s);
  if (came && came->root && !came->asan_bottom) {
    came->asan_bottom = b;
    came->asan_size = s;
  }
#endif
  (void)came;
  after_switch();
  {
    zt_value args = handoff;
    handoff = ZT_VALUE_NIL;
    const char *jump = nullptr;
    Frame top;
    top.kind = FrameKind::Top;
    top.self = main_object;
    top.cref = top_cref();
    top.file = "<fiber>";
    FramePush push(top);
    try {
      f->value = f->body ? f->body(f->proc)
                         : proc_call(f->proc, (int)zt_array_length(args), zt_array_ptr(args), nullptr);
    } catch (Jump &j) {
      if (j.tag == ZT_TAG_FATAL) f->exc = std::current_exception();
      else jump = j.tag == ZT_TAG_BREAK ? "break from proc-closure"
                  : j.tag == ZT_TAG_RETURN ? "unexpected return"
                  : "unexpected jump";
    } catch (...) {
      f->exc = std::current_exception();
    }
    if (jump) {
      try {
        raise_str(zt_eLocalJumpError, jump);
      } catch (...) {
        f->exc = std::current_exception();
      }
    }
    (void)args;
  }
  f->st = FSt::Terminated;
  FiberRec *to = f->prev;
  f->prev = nullptr;
  if (!to || to->st == FSt::Terminated) {
    // No resumer, or it ended while this fiber waited in a transfer: the root fiber takes over.
    // A value has nowhere to go, so the root gets a FiberError; an exception goes on as it is.
    handoff_dead = to && !f->exc;
    to = root_of(current_thread());
  }
  handoff = f->exc ? ZT_VALUE_NIL : f->value;
  handoff_exc = std::move(f->exc);
  f->exc = nullptr;
  raw_switch(f, to, true);
  __builtin_trap();
}

// A frame lives on the stack of the fiber that pushed it: one lookup finds the only chain to
// walk. Frames off every fiber stack belong to a thread's own stack (its root record).
bool frame_alive_in_fiber(const Frame *fr, uint64_t serial) {
  auto it = stacks.upper_bound((uintptr_t)fr);
  if (it != stacks.begin()) {
    FiberRec *f = std::prev(it)->second;
    if ((uintptr_t)fr < (uintptr_t)(f->lo + f->size))
      return f->ts != current && f->st == FSt::Suspended && frame_on_chain(*f->ts, fr, serial);
  }
  for (FiberRec *f = live_head; f; f = f->lnext)
    if (f->ts != current && f->st == FSt::Suspended && frame_on_chain(*f->ts, fr, serial)) return true;
  return false;
}

zt_value fiber_new_native(zt_value (*body)(zt_value), zt_value arg) {
  auto *f = new FiberRec;
  f->self = zt_data_typed_object_alloc(cFiber, f, &fiber_type);
  f->body = body;
  f->proc = arg;
  f->owner = thread_object(current_thread());
  f->own.safe_level = current->safe_level;
  f->own.frame_serial = f->own.id << 32;
  return f->self;
}

zt_value fiber_resume_value(zt_value fiber, bool *ended) {
  FiberRec *f = get_fiber(fiber);
  zt_value v = fiber_switch_in(f, 0, nullptr, false);
  *ended = f->st == FSt::Terminated;
  return v;
}

bool fiber_terminated(zt_value fiber) { return get_fiber(fiber)->st == FSt::Terminated; }

zt_value fiber_yield_value(zt_value v) {
  FiberRec *cur = current_fiber();
  if (cur->root) zt_raise(eFiberError, "can't yield from root fiber");
  FiberRec *to = cur->prev ? cur->prev : root_of(current_thread());
  cur->prev = nullptr;
  // the resumer ended while this fiber waited in a transfer
  if (to->st == FSt::Terminated) zt_raise(eFiberError, "dead fiber called");
  return switch_to(to, v);
}

namespace {

// ---------------------------------------------------------------- script methods

zt_value fiber_alloc(zt_value klass) {
  auto *f = new FiberRec;
  f->self = zt_data_typed_object_alloc(klass, f, &fiber_type);
  return f->self;
}

zt_value fiber_initialize(zt_value self) {
  FiberRec *f = get_fiber(self);
  if (!zt_block_given_p()) zt_raise(zt_eArgError, "tried to create Proc object without a block");
  if (f->root || f->st != FSt::Created) zt_raise(eFiberError, "cannot initialize a started fiber");
  f->proc = zt_block_proc();
  f->owner = thread_object(current_thread());
  f->own.safe_level = current->safe_level;
  f->own.frame_serial = f->own.id << 32;
  return self;
}

zt_value fiber_resume(int argc, const zt_value *argv, zt_value self) {
  return fiber_switch_in(get_fiber(self), argc, argv, false);
}

zt_value fiber_s_yield(int argc, const zt_value *argv, zt_value) {
  return fiber_yield_value(pack(argc, argv));
}

zt_value fiber_alive_p(zt_value self) {
  FiberRec *f = get_fiber(self);
  return f->st == FSt::Terminated ? ZT_VALUE_FALSE : ZT_VALUE_TRUE;
}

zt_value fiber_s_current(zt_value) { return current_fiber()->self; }

zt_value fiber_transfer(int argc, const zt_value *argv, zt_value self) {
  return fiber_switch_in(get_fiber(self), argc, argv, true);
}

// ---------------------------------------------------------------- continuations

struct ContRec {
  uint64_t state_id;
  zt_value thread;
  bool active;
};
zt_value cContinuation = 0;

void cont_mark(void *p) { mark_value(((ContRec *)p)->thread); }
void cont_free(void *p) { delete (ContRec *)p; }
size_t cont_memsize(const void *) { return sizeof(ContRec); }
const zt_data_descriptor cont_type = {
    "continuation", (zt_data_func)cont_mark, (zt_data_func)cont_free,
    (size_t(*)(const void *))cont_memsize, {nullptr, nullptr}, nullptr, nullptr};

zt_value f_callcc(zt_value) {
  const Block *blk = current_block();
  if (!blk) zt_raise(zt_eLocalJumpError, "no block given (yield)");
  auto *rec = new ContRec{current->id, thread_object(current_thread()), true};
  zt_value k = zt_data_typed_object_alloc(cContinuation, rec, &cont_type);
  struct Off {
    ContRec *r;
    ~Off() { r->active = false; }
  } off{rec};
  try {
    return yield_block(blk, 1, &k);
  } catch (Jump &j) {
    if (j.tag == ZT_TAG_THROW && j.target == rec) return j.value;
    throw;
  }
}

zt_value cont_call(int argc, const zt_value *argv, zt_value self) {
  auto *rec = (ContRec *)zt_check_typeddata(self, &cont_type);
  if (rec->thread != thread_object(current_thread()))
    zt_raise(zt_eRuntimeError, "continuation called across threads");
  if (rec->state_id != current->id) zt_raise(zt_eRuntimeError, "continuation called across fiber");
  if (!rec->active)
    zt_raise(zt_eNotImpError, "continuation re-entry is not supported: its callcc has returned");
  throw Jump(ZT_TAG_THROW, pack(argc, argv), rec, 0);
}

}  // namespace

void init_fiber() {
  cFiber = zt_define_class("Fiber", zt_cObject);
  eFiberError = zt_define_class("FiberError", zt_eStandardError);
  zt_define_alloc_func(cFiber, fiber_alloc);
  zt_define_private_method(cFiber, "initialize", fn(fiber_initialize), 0);
  define_methods(cFiber, {{"resume", fn(fiber_resume), -1}});
  define_singleton_methods(cFiber, {{"yield", fn(fiber_s_yield), -1}});
}

}  // namespace zt

using namespace zt;

extern "C" ZT_API void zolt_Init_Fiber_as_Coroutine(void) {
  static bool done = false;
  if (done) return;
  done = true;
  define_methods(cFiber, {
                             {"alive?", fn(fiber_alive_p), 0},
                             {"transfer", fn(fiber_transfer), -1},
                         });
  define_singleton_methods(cFiber, {{"current", fn(fiber_s_current), 0}});
}

extern "C" ZT_API void zolt_Init_Continuation_body(void) {
  static bool done = false;
  if (done) return;
  done = true;
  cContinuation = zt_define_class("Continuation", zt_cObject);
  zt_undef_alloc_func(cContinuation);
  zt_undef_method(zt_singleton_class(cContinuation), "new");
  define_methods(cContinuation, {
                                    {"call", fn(cont_call), -1},
                                    {"[]", fn(cont_call), -1},
                                });
  zt_define_global_function("callcc", fn(f_callcc), 0);
}
