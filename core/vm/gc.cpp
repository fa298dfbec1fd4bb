// Heap of 40-byte slots in walkable pages and a conservative mark-and-sweep collector.
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <sys/mman.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/resource.h>

#include "internal.h"
#include "string/line_pool.h"
#include "vm/vm.h"
#include "zolt/thread.h"
#include "zolt/st.h"

namespace zt {

namespace {

constexpr size_t PAGE_BYTES = 64 * 1024;
constexpr size_t SLOT_SIZE = sizeof(zt_heap_slot);
constexpr size_t SLOTS_PER_PAGE = PAGE_BYTES / SLOT_SIZE;
constexpr size_t MARK_WORDS = (SLOTS_PER_PAGE + 63) / 64;
static_assert(SLOT_SIZE == 40, "heap slots are 40 bytes");

struct Page {
  zt_heap_slot *slots;
  uint64_t marks[MARK_WORDS] = {};
  size_t number;  // order of creation; pages are never unmapped
  bool fresh = true;  // never allocated from: its slots are not linked yet
  bool marked(size_t i) const { return marks[i >> 6] >> (i & 63) & 1; }
  void mark(size_t i) { marks[i >> 6] |= (uint64_t)1 << (i & 63); }
};

struct Heap {
  std::vector<Page *> pages;                 // sorted by address
  std::vector<Page *> by_number;             // in order of creation
  uintptr_t lo = UINTPTR_MAX, hi = 0;        // address range of all pages
  zt_heap_slot *free_head = nullptr;  // free slots: flags 0, the next free slot in payload[0]
  size_t free_count = 0;
  std::vector<Page *> unswept;  // pages the last collection left to sweep, the next one last
  // pages never allocated from, the next one last: counted free, linked on first use, so
  // that memory no object has used yet is not touched
  std::vector<Page *> fresh;
  size_t live = 0;  // slots the last marking found
  size_t allocated_since_gc = 0;
  std::atomic<size_t> malloc_since_gc{0};  // also counted by allocations off the lock
  size_t live_bytes = 0;                   // slots and side buffers the last marking found
  size_t trigger = 8 << 20;                // bytes allocated (slots and side) that start the next collection
  size_t collections = 0;
  bool stress = false;
  int disabled = 0;
  bool during_gc = false;
  std::vector<zt_value> mark_stack;
  std::vector<zt_value *> addresses;
  std::vector<zt_value> mark_objects;
  TypeMark type_mark[32] = {};
  TypeFree type_free[32] = {};
};

Heap *g_heap = nullptr;
__attribute__((noinline)) Heap &heap_init() {
  static Heap *h = new Heap;
  g_heap = h;
  return *h;
}
inline Heap &heap() { return __builtin_expect(g_heap != nullptr, 1) ? *g_heap : heap_init(); }

constexpr size_t MIN_TRIGGER = 8 << 20;  // bytes of allocation between collections of a small heap
constexpr size_t CHUNK_PAGES = 16;       // pages are mapped this many at a time
constexpr size_t MARK_RUN = 4096;        // roots marked between drains of the mark stack
// a mark stack that grew past this many entries is given back after the collection
constexpr size_t MARK_STACK_KEEP = 1 << 16;

// Two-level map from a 64 KB-aligned address to its page: l1 by bits 32-46, l2 by bits 16-31.
Page **page_l1[1 << 15];
inline Page *page_lookup(uintptr_t p) {
  if (p >> 47) return nullptr;
  Page **l2 = page_l1[p >> 32];
  return l2 ? l2[(p >> 16) & 0xffff] : nullptr;
}

RootList *root_head = nullptr;

// Pages come from their own mappings, apart from malloc's arenas (where each would leave a
// hole of up to a page among the small blocks); fresh pages are zero.
char *chunk_next = nullptr, *chunk_end = nullptr;
void *map_page() {
  if (chunk_next == chunk_end) {
    size_t len = CHUNK_PAGES * PAGE_BYTES;
    void *m = mmap(nullptr, len + PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    uintptr_t a = (uintptr_t)m, start = (a + PAGE_BYTES - 1) & ~(uintptr_t)(PAGE_BYTES - 1);
    if (start > a) munmap(m, start - a);
    if (start + len < a + len + PAGE_BYTES) munmap((void *)(start + len), a + len + PAGE_BYTES - (start + len));
    chunk_next = (char *)start;
    chunk_end = chunk_next + len;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_register_root_region(chunk_next, len);  // slots hold the only pointers to their buffers
#endif
  }
  void *p = chunk_next;
  chunk_next += PAGE_BYTES;
  return p;
}

void add_page() {
  Heap &h = heap();
  void *mem = map_page();
  if (!mem) zt_memerror();
  Page *p = new Page;
  p->slots = (zt_heap_slot *)mem;
  p->number = h.pages.size();
  h.by_number.push_back(p);
  h.pages.insert(std::upper_bound(h.pages.begin(), h.pages.end(), p,
                                  [](Page *a, Page *b) { return a->slots < b->slots; }),
                 p);
  uintptr_t a = (uintptr_t)mem;
  if (a >> 47) zt_bug("heap page above the 47-bit address space");
  if (!page_l1[a >> 32]) {
    page_l1[a >> 32] = (Page **)calloc((size_t)1 << 16, sizeof(Page *));
    if (!page_l1[a >> 32]) zt_memerror();
  }
  page_l1[a >> 32][(a >> 16) & 0xffff] = p;
  h.lo = std::min(h.lo, (uintptr_t)mem);
  h.hi = std::max(h.hi, (uintptr_t)mem + PAGE_BYTES);
  h.fresh.push_back(p);
  h.free_count += SLOTS_PER_PAGE;
}

// Links the slots of the next fresh page in front of the free list (already counted free).
void link_fresh(Heap &h) {
  Page *p = h.fresh.back();
  h.fresh.pop_back();
  p->fresh = false;
  std::memset(p->marks, 0, sizeof p->marks);
  for (size_t i = SLOTS_PER_PAGE; i-- > 0;) {
    p->slots[i].payload[0] = (uint64_t)(uintptr_t)h.free_head;
    h.free_head = &p->slots[i];
  }
}

inline Page *page_of(uintptr_t p) { return page_lookup(p); }

inline bool set_mark(zt_value v) {
  uintptr_t base = v & ~(uintptr_t)(PAGE_BYTES - 1);
  Page *pg = page_of(base);
  if (!pg) return false;
  size_t idx = (v - base) / SLOT_SIZE;
  if (pg->marked(idx)) return false;
  pg->mark(idx);
  heap().live++;
  return true;
}

// An address anywhere inside a live slot marks that slot.
void mark_conservative(uintptr_t w) {
  if (w >= retired_lo && w < retired_hi) mark_retired_entry_at(w);
  Heap &h = heap();
  if (w < h.lo || w >= h.hi) return;
  uintptr_t base = w & ~(uintptr_t)(PAGE_BYTES - 1);
  if (!page_lookup(base)) return;
  size_t idx = (w - base) / SLOT_SIZE;
  if (idx >= SLOTS_PER_PAGE) return;
  zt_heap_slot *s = (zt_heap_slot *)(base + idx * SLOT_SIZE);
  if (s->basic.flags == 0) return;
  mark_value((zt_value)(uintptr_t)s);
}

// The stack scan reads every word of the stack, including the sanitizer's red zones, and the
// stacks of threads that run without the lock meanwhile: their words are only candidates, so
// these reads are left out of the thread sanitizer's view.
__attribute__((no_sanitize_address, no_sanitize("thread"))) void mark_range(const void *lo, const void *hi) {
  uintptr_t a = ((uintptr_t)lo + 7) & ~(uintptr_t)7, b = (uintptr_t)hi;
  for (; a + sizeof(uintptr_t) <= b; a += sizeof(uintptr_t)) mark_conservative(*(const uintptr_t *)a);
}

void mark_children(zt_value v) {
  zt_heap_slot *s = ZT_SLOT(v);
  mark_value(s->basic.cls);
  int t = (int)(s->basic.flags & T_MASK);
  switch (t) {  // side buffers, for the pace of the next collection
    case T_ARRAY:
      if (!(s->basic.flags & ZT_ARRAY_INPLACE_FLAG))  // arrays always own their buffer
        heap().live_bytes += (size_t)((zt_array_object *)s)->as.heap.capa * sizeof(zt_value);
      break;
    case T_HASH:
      if (auto *t2 = ((zt_hash_object *)s)->ntbl) heap().live_bytes += st_memsize(t2);
      break;
    case T_STRING: heap().live_bytes += zt_str_memsize(v); break;
    default: break;
  }
  if (t == T_NODE) {  // the kind bits overlap the object flags
    node_mark(v);
    return;
  }
  if (s->basic.flags & ZT_FLAG_EXTERNAL_IVARS) ivars_mark(v);
  switch (t) {
    case T_OBJECT:
      ivars_mark(v);
      break;
    case T_CLASS:
    case T_MODULE:
    case T_ICLASS:
      class_mark(v);
      break;
    case T_DATA: {
      auto *d = (zt_data_object *)s;
      if ((uintptr_t)d->dfree == 1) {
        auto *td = (zt_typed_data_object *)s;
        if (td->type && td->type->mark && d->data) td->type->mark(d->data);
      } else if (d->dmark && d->data) {
        d->dmark(d->data);
      }
      break;
    }
    case T_RATIONAL:
    case T_COMPLEX:
      mark_value(s->payload[0]);
      mark_value(s->payload[1]);
      break;
    case T_STRUCT: {
      long n = struct_len(v);
      zt_value *p = struct_ptr(v);
      for (long i = 0; i < n; i++) mark_value(p[i]);
      break;
    }
    default:
      break;
  }
  if (TypeMark m = heap().type_mark[t]) m(v);
}

// Objects pass through a small FIFO on their way from the mark stack, prefetched as they
// enter it, so that the header is in the cache when their children are marked.
void drain() {
  Heap &h = heap();
  while (!h.mark_stack.empty()) {
    zt_value v = h.mark_stack.back();
    h.mark_stack.pop_back();
    mark_children(v);
  }
}

void free_slot(zt_heap_slot *s) {
  Heap &h = heap();
  zt_value v = (zt_value)(uintptr_t)s;
  int t = (int)(s->basic.flags & T_MASK);
  if (t == T_NODE) {
    s->basic.flags = 0;
    s->basic.cls = 0;
    return;
  }
  if (s->basic.flags & FLAG_FINALIZER) object_space_finalizer_sweep_hook(v);
  if (s->basic.flags & ZT_FLAG_EXTERNAL_IVARS) ivars_free(v);
  switch (t) {
    case T_OBJECT:
      ivars_free(v);
      break;
    case T_DATA: {
      auto *d = (zt_data_object *)s;
      zt_data_func f;
      if ((uintptr_t)d->dfree == 1)
        f = ((zt_typed_data_object *)s)->type ? ((zt_typed_data_object *)s)->type->free : nullptr;
      else
        f = d->dfree;
      if (d->data && f) {
        if (f == ZT_FREE_BY_CORE)
          zolt_xfree(d->data);
        else
          f(d->data);
      }
      break;
    }
    case T_STRUCT:
      if (!(s->basic.flags & ZT_STRUCT_EMBED_LEN_MASK)) zolt_xfree((void *)s->payload[1]);
      break;
    default:
      break;
  }
  if (TypeFree f = h.type_free[t]) f(v);
  s->basic.flags = 0;  // new_object clears the payload
  s->basic.cls = 0;
}

// A dead string in its embedded form that is neither frozen nor finalized nor has instance
// variables needs no work beyond giving back its slot (str_free_buffer has nothing to do).
constexpr uint64_t PLAIN_STRING_MASK =
    T_MASK | ZT_STRING_HEAP_FLAG | ZT_FLAG_FROZEN | FLAG_FINALIZER | ZT_FLAG_EXTERNAL_IVARS;
// Such a string in its heap form whose buffer came from the line pool gives it straight back.
constexpr uint64_t POOLED_STRING = T_STRING | ZT_STRING_HEAP_FLAG | STR_POOLED;

// Frees the page's unmarked objects and links its free slots in address order in front of
// the free list; clears the marks.
void sweep_page(Heap &h, Page *pg) {
  zt_heap_slot *head = h.free_head, **tail = &head;
  size_t freed = 0;
  for (size_t w = 0; w < MARK_WORDS; w++) {
    size_t lo = w * 64, n = std::min<size_t>(64, SLOTS_PER_PAGE - lo);
    uint64_t m = pg->marks[w];
    if (m == (n == 64 ? ~(uint64_t)0 : ((uint64_t)1 << n) - 1)) continue;  // all live
    for (size_t i = lo; i < lo + n; i++) {
      zt_heap_slot *s = &pg->slots[i];
      __builtin_prefetch(s + 24, 1);
      if (m >> (i - lo) & 1) continue;
      uint64_t f = s->basic.flags;
      if (f != 0) {
        if ((f & PLAIN_STRING_MASK) == T_STRING ||
            ((f & (PLAIN_STRING_MASK | STR_NOFREE | STR_SHARED | STR_POOLED)) == POOLED_STRING &&
             line_pool().give(((zt_string_object *)s)->as.heap.ptr, ((zt_string_object *)s)->as.heap.aux.capa))) {
          s->basic.flags = 0;
          s->basic.cls = 0;
        } else {
          free_slot(s);
        }
      }
      *tail = s;
      tail = (zt_heap_slot **)&s->payload[0];
      freed++;
    }
  }
  *tail = h.free_head;
  h.free_head = head;
  h.free_count += freed;
  std::memset(pg->marks, 0, sizeof pg->marks);
}

// A collection only marks; the pages are swept one at a time as allocation needs their
// slots, while they are still in the cache for it. Whatever looks at the heap as a whole
// (a walk, the counts, the next collection) sweeps the rest first.
bool sweep_next(Heap &h) {
  if (h.unswept.empty()) return false;
  Page *pg = h.unswept.back();
  h.unswept.pop_back();
  bool was = h.during_gc;
  h.during_gc = true;  // free functions run as in a collection
  sweep_page(h, pg);
  h.during_gc = was;
  return true;
}

void finish_sweep() {
  Heap &h = heap();
  while (sweep_next(h)) {
  }
}

__attribute__((noinline)) void mark_machine_stack() {
  jmp_buf regs;
  setjmp(regs);
  mark_range(&regs, (char *)&regs + sizeof regs);
  volatile uintptr_t here = 0;
  uintptr_t lo = (uintptr_t)&here, hi = current ? current->stack_base : lo;
  if (hi > lo) mark_range((const void *)lo, (const void *)hi);
  mark_threads_extra();
}

void mark_roots() {
  Heap &h = heap();
  for (zt_value *a : h.addresses) mark_value(*a);
  for (zt_value v : h.mark_objects) mark_value(v);
  for (RootList *r = root_head; r; r = r->next) r->mark();
  mark_vm_roots();
  frontend::mark_roots();
  mark_machine_stack();
}

}  // namespace

// While set, marking reports children instead (heap_children_of).
void (*mark_redirect)(zt_value, void *) = nullptr;
void *mark_redirect_data = nullptr;

void mark_value(zt_value v) {
  if (v == 0 || ZT_SPECIAL_CONST_P(v)) return;
  if (mark_redirect) {
    mark_redirect(v, mark_redirect_data);
    return;
  }
  if (!set_mark(v)) return;
  heap().mark_stack.push_back(v);
}

void set_type_ops(int type, TypeMark mark, TypeFree free) {
  heap().type_mark[type & T_MASK] = mark;
  heap().type_free[type & T_MASK] = free;
}

bool gc_marking() { return heap().during_gc && !mark_redirect; }

bool is_heap_pointer(uintptr_t p) {
  if (p & 7) return false;
  finish_sweep();
  if (p < heap().lo || p >= heap().hi) return false;
  uintptr_t base = p & ~(uintptr_t)(PAGE_BYTES - 1);
  if (!page_lookup(base)) return false;
  if ((p - base) % SLOT_SIZE) return false;
  if ((p - base) / SLOT_SIZE >= SLOTS_PER_PAGE) return false;
  return ((zt_heap_slot *)p)->basic.flags != 0;
}

bool gc_marked(zt_value v) {
  if (v == 0 || ZT_SPECIAL_CONST_P(v)) return true;
  uintptr_t base = v & ~(uintptr_t)(PAGE_BYTES - 1);
  Page *pg = page_of(base);
  return !pg || pg->marked((v - base) / SLOT_SIZE);
}

namespace {

// Marks and leaves the sweep to allocation (sweep_next).
void collect_lazy() {
  Heap &h = heap();
  if (h.during_gc || h.disabled) return;
  finish_sweep();  // the marking below tests free slots by their zero flags
  h.during_gc = true;
  h.live_bytes = 0;
  h.live = 0;
  method_entries_before_mark();
  mark_roots();
  drain();
  if (h.mark_stack.capacity() > MARK_STACK_KEEP) std::vector<zt_value>().swap(h.mark_stack);
  method_entries_after_mark();
  classes_before_sweep();
  h.free_head = nullptr;
  h.free_count = h.fresh.size() * SLOTS_PER_PAGE;
  h.unswept.clear();
  for (auto it = h.pages.rbegin(); it != h.pages.rend(); ++it)
    if (!(*it)->fresh) h.unswept.push_back(*it);
  h.collections++;
  h.allocated_since_gc = 0;
  h.malloc_since_gc.store(0, std::memory_order_relaxed);
  size_t total = h.pages.size() * SLOTS_PER_PAGE;
  // keep about a third of the heap free after each collection
  while (total - h.live < total / 3) {
    add_page();
    total += SLOTS_PER_PAGE;
  }
  h.live_bytes += h.live * SLOT_SIZE;
  h.trigger = std::max<size_t>(MIN_TRIGGER, h.live_bytes);
  h.during_gc = false;
  run_pending_finalizers();
}

}  // namespace

void collect() {
  collect_lazy();
  if (!heap().during_gc) finish_sweep();
}

namespace {
// A collection that side buffers brought about sweeps at once: their memory comes back only
// when the objects holding them are freed.
void collect_paced(Heap &h) {
  bool by_malloc = h.malloc_since_gc.load(std::memory_order_relaxed) > h.allocated_since_gc * SLOT_SIZE;
  collect_lazy();
  if (by_malloc && !h.during_gc) finish_sweep();
}

inline void refill(Heap &h) {
  while (!h.free_head && sweep_next(h)) {
  }
  if (h.free_head) return;
  if (h.fresh.empty()) add_page();
  link_fresh(h);
}
}  // namespace

void gc_maybe() {
  Heap &h = heap();
  if (h.stress) {
    collect_lazy();
    return;
  }
  if (h.allocated_since_gc * SLOT_SIZE + h.malloc_since_gc.load(std::memory_order_relaxed) >= h.trigger)
    collect_paced(h);
}

// A lost update from a thread off the lock only delays a collection a little.
inline void count_malloc(size_t n) {
  auto &m = heap().malloc_since_gc;
  m.store(m.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void add_heap_pressure(size_t bytes) { count_malloc(bytes); }
void add_live_bytes(size_t bytes) { heap().live_bytes += bytes; }

size_t gc_count() { return heap().collections; }

zt_value new_object(zt_value klass, uint64_t flags) {
  Heap &h = heap();
  if (h.stress && !h.during_gc && !h.disabled) collect_lazy();
  else if (!h.during_gc && !h.disabled &&
           h.allocated_since_gc * SLOT_SIZE + h.malloc_since_gc.load(std::memory_order_relaxed) >= h.trigger)
    collect_paced(h);
  if (__builtin_expect(!h.free_head, 0)) refill(h);
  zt_heap_slot *s = h.free_head;
  h.free_head = (zt_heap_slot *)(uintptr_t)s->payload[0];
  h.free_count--;
  h.allocated_since_gc++;
  s->basic.flags = flags;
  s->basic.cls = klass;
  s->payload[0] = s->payload[1] = s->payload[2] = 0;
  return (zt_value)(uintptr_t)s;
}

void heap_each_object(const std::function<void(zt_value)> &fn) {
  finish_sweep();
  Heap &h = heap();
  std::vector<Page *> pages = h.pages;
  for (Page *pg : pages)
    for (size_t i = 0; i < SLOTS_PER_PAGE; i++) {
      zt_heap_slot *s = &pg->slots[i];
      if (s->basic.flags != 0) fn((zt_value)(uintptr_t)s);
    }
}

void heap_each_page(const std::function<bool(void *, void *)> &fn) {
  finish_sweep();
  std::vector<Page *> pages = heap().pages;
  for (Page *pg : pages)
    if (!fn(pg->slots, pg->slots + SLOTS_PER_PAGE)) break;
}

void heap_children_of(zt_value obj, void (*cb)(zt_value, void *), void *data) {
  Heap &h = heap();
  auto saved = mark_redirect;
  void *saved_data = mark_redirect_data;
  h.disabled++;
  mark_redirect = cb;
  mark_redirect_data = data;
  struct Restore {
    Heap &h;
    void (*f)(zt_value, void *);
    void *d;
    ~Restore() {
      mark_redirect = f;
      mark_redirect_data = d;
      h.disabled--;
    }
  } restore{h, saved, saved_data};
  mark_children(obj);
}

long heap_slot_ordinal(zt_value v) {
  if (v & 7) return -1;
  uintptr_t base = v & ~(uintptr_t)(PAGE_BYTES - 1);
  Page *pg = page_lookup(base);
  if (!pg || (v - base) % SLOT_SIZE || (v - base) / SLOT_SIZE >= SLOTS_PER_PAGE) return -1;
  return (long)(pg->number * SLOTS_PER_PAGE + (v - base) / SLOT_SIZE);
}

zt_value heap_slot_at(size_t ordinal) {
  Page *pg = heap().by_number[ordinal / SLOTS_PER_PAGE];
  return (zt_value)(uintptr_t)&pg->slots[ordinal % SLOTS_PER_PAGE];
}

void heap_stat(size_t *total, size_t *free_count, size_t *pages) {
  finish_sweep();
  Heap &h = heap();
  *total = h.pages.size() * SLOTS_PER_PAGE;
  *free_count = h.free_count;
  *pages = h.pages.size();
}

bool gc_stress() { return heap().stress; }
void gc_set_stress(bool on) { heap().stress = on; }

RootList::RootList() {
  next = root_head;
  if (root_head) root_head->prev = this;
  root_head = this;
}
RootList::~RootList() {
  if (prev) prev->next = next;
  else root_head = next;
  if (next) next->prev = prev;
}
namespace rx {
void purge_holds(uintptr_t lo, uintptr_t hi);
}
// Every core type that links itself into a global list from the machine stack must be
// unlinked here too.
void purge_stack_range(uintptr_t lo, uintptr_t hi) {
  auto in = [&](const void *p) { return (uintptr_t)p >= lo && (uintptr_t)p < hi; };
  for (RootList *r = root_head; r;) {
    RootList *next = r->next;
    if (in(r)) {
      if (r->prev) r->prev->next = r->next;
      else root_head = r->next;
      if (r->next) r->next->prev = r->prev;
      r->prev = r->next = nullptr;
    }
    r = next;
  }
  auto &a = heap().addresses;
  a.erase(std::remove_if(a.begin(), a.end(), [&](zt_value *p) { return in(p); }), a.end());
  purge_live_exceptions(lo, hi);
  rx::purge_holds(lo, hi);
}

void mark_run(size_t n) {
  if (n % MARK_RUN == 0 && gc_marking()) drain();
}

void RootedVector::mark() {
  size_t n = 0;
  for (zt_value x : v) {
    mark_value(x);
    mark_run(++n);
  }
}

void init_gc() {
  for (int i = 0; i < 4; i++) add_page();
  for (int t : {T_CLASS, T_MODULE, T_ICLASS}) set_type_ops(t, nullptr, class_free);
}

// ZOLT_GC_STRESS=1 collects at every allocation once start-up is done.
void gc_stress_from_env() {
  const char *s = getenv("ZOLT_GC_STRESS");
  heap().stress = s && *s && strcmp(s, "0") != 0;
}

}  // namespace zt

using namespace zt;

extern "C" {

void *zolt_xmalloc(size_t n) {
  if (n == 0) n = 1;
  // a size that is negative as a signed number is a widened negative count
  if ((int64_t)n < 0) {
    if (!zt_thread_current_holds_gvl()) return nullptr;
    zt_memerror();
  }
  count_malloc(n);
  void *p = malloc(n);
  if (!p) {
    // off the interpreter lock nothing may collect or raise: the caller sees NULL
    if (!zt_thread_current_holds_gvl()) return nullptr;
    collect();
    p = malloc(n);
    if (!p) zt_memerror();
  }
  return p;
}
void *zolt_xmalloc2(size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) zt_raise(zt_eArgError, "malloc: possible integer overflow");
  return zolt_xmalloc(n * size);
}
void *zolt_xcalloc(size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) zt_raise(zt_eArgError, "malloc: possible integer overflow");
  void *p = zolt_xmalloc(n * size);
  if (p) std::memset(p, 0, n * size != 0 ? n * size : 1);
  return p;
}
void *zolt_xrealloc(void *p, size_t n) {
  if (n == 0) n = 1;
  if ((int64_t)n < 0) {
    if (!zt_thread_current_holds_gvl()) return nullptr;
    zt_memerror();
  }
  count_malloc(n);
  void *q = realloc(p, n);
  if (!q) {
    if (!zt_thread_current_holds_gvl()) return nullptr;
    collect();
    q = realloc(p, n);
    if (!q) zt_memerror();
  }
  return q;
}
void *zolt_xrealloc2(void *p, size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) zt_raise(zt_eArgError, "realloc: possible integer overflow");
  return zolt_xrealloc(p, n * size);
}
void zolt_xfree(void *p) { free(p); }
char *zolt_strdup(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = (char *)zolt_xmalloc(n);
  memcpy(p, s, n);
  return p;
}

void zt_gc(void) { collect(); }
void zt_gc_start(void) { collect(); }
void zt_gc_mark(zt_value v) { mark_value(v); }
void zt_gc_mark_maybe(zt_value v) { mark_conservative(v); }
void zt_gc_mark_locations(const zt_value *start, const zt_value *end) { mark_range(start, end); }
void zt_gc_register_address(zt_value *addr) { heap().addresses.push_back(addr); }
void zt_gc_unregister_address(zt_value *addr) {
  auto &a = heap().addresses;
  auto it = std::find(a.begin(), a.end(), addr);
  if (it != a.end()) a.erase(it);
}
void zt_gc_register_mark_object(zt_value v) { heap().mark_objects.push_back(v); }
void zt_global_variable(zt_value *addr) { heap().addresses.push_back(addr); }
int zt_gc_enable(void) {
  int was = heap().disabled != 0;
  heap().disabled = 0;
  return was;
}
int zt_gc_disable(void) {
  int was = heap().disabled != 0;
  heap().disabled = 1;
  return was;
}
void zt_gc_force_recycle(zt_value) {}
int zt_during_gc(void) { return heap().during_gc; }

}  // extern "C"
