// Core-internal interfaces shared by the units of libzolt. Plug-ins never include this.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <unordered_map>
#include <exception>

#include "zolt/zolt.h"
#include "zolt/st.h"

namespace zt {

// Deletes every entry (a T *) of an entry table, then the table.
template <class T>
void free_entry_table(st_table *&t) {
  if (!t) return;
  st_foreach(t, [](st_data_t, st_data_t e, st_data_t) -> int {
    delete (T *)e;
    return ST_CONTINUE;
  }, 0);
  st_free_table(t);
  t = nullptr;
}

// ---------------------------------------------------------------- heap
// Allocates a zeroed slot with the given class and flags (type in bits 0-4).
zt_value new_object(zt_value klass, uint64_t flags);
bool is_heap_pointer(uintptr_t p);  // a live slot address
void gc_maybe();                     // for GC.stress and thresholds; called by new_object
size_t gc_count();
void add_heap_pressure(size_t bytes);  // side allocations count towards the next collection
void add_live_bytes(size_t bytes);     // a mark function's side memory: the next collection waits longer

// Roots for C++ containers that hold values outside the machine stack.
struct RootList {
  RootList *prev = nullptr, *next = nullptr;
  virtual void mark() = 0;
  RootList();
  virtual ~RootList();
  RootList(const RootList &) = delete;
  RootList &operator=(const RootList &) = delete;
};
// A std::vector of values that the collector marks while it lives.
struct RootedVector : RootList {
  std::vector<zt_value> v;
  void mark() override;
};

// Marks a value; tolerant of specials and 0.
void mark_value(zt_value v);
// C printf text; "%li" takes a value and writes its to_s.
std::string format_c(const char *fmt, va_list ap);
void node_mark(zt_value n);  // a parse-tree node's operands, by kind

// Per-type hooks the collector calls: mark the values an object holds, and release its side
// allocations at sweep. Each unit registers the hooks of the types it owns in its init_*.
using TypeMark = void (*)(zt_value obj);
using TypeFree = void (*)(zt_value obj);
void set_type_ops(int type, TypeMark mark, TypeFree free);

// T_STRUCT layout (also used by Range): 1 to 3 members in place, their count in
// ZT_STRUCT_EMBED_LEN_MASK; else word 1 the count and word 2 the member array (null when empty).
inline long struct_len(zt_value s) {
  auto f = ZT_HEADER(s)->flags;
  if (f & ZT_STRUCT_EMBED_LEN_MASK) return (long)((f & ZT_STRUCT_EMBED_LEN_MASK) >> ZT_STRUCT_EMBED_LEN_SHIFT);
  return (long)ZT_SLOT(s)->payload[0];
}
inline zt_value *struct_ptr(zt_value s) {
  if (ZT_HEADER(s)->flags & ZT_STRUCT_EMBED_LEN_MASK) return (zt_value *)ZT_SLOT(s)->payload;
  return (zt_value *)ZT_SLOT(s)->payload[1];
}
zt_value struct_alloc(zt_value klass, long n);  // members set to nil

// --------------------------------------------------------------- strings
// Encoding index and code range live in the string's flags word.
constexpr int ENC_SHIFT = 32;
constexpr uint64_t ENC_MASK = 0xffffULL << ENC_SHIFT;
constexpr int CR_SHIFT = 48;
constexpr uint64_t CR_MASK = 3ULL << CR_SHIFT;  // 0 unknown, 1 7bit, 2 valid, 3 broken
constexpr uint64_t STR_NOFREE = ZT_FLAG_USER(7);   // heap bytes not owned (static or shared)
constexpr uint64_t STR_TMPLOCK = ZT_FLAG_USER(8);  // locked by zt_str_locktmp
constexpr uint64_t STR_SHARED = ZT_FLAG_USER(9);   // aux.shared holds the owner
constexpr uint64_t STR_FSTR = ZT_FLAG_USER(10);    // interned frozen string
inline int enc_index(zt_value str) { return (int)((ZT_HEADER(str)->flags & ENC_MASK) >> ENC_SHIFT); }
inline void set_enc_index(zt_value str, int idx) {
  auto &f = ZT_HEADER(str)->flags;
  f = (f & ~(ENC_MASK | CR_MASK)) | ((uint64_t)idx << ENC_SHIFT);
}
enum : int { ENCIDX_ASCII8BIT = 0, ENCIDX_UTF8 = 1, ENCIDX_USASCII = 2 };

inline std::string_view str_view(zt_value s) {
  return {zt_string_ptr(s), (size_t)zt_string_length(s)};
}
zt_value str_new(std::string_view s, int encidx = ENCIDX_UTF8);
zt_value str_new_class(zt_value klass, std::string_view s, int encidx = ENCIDX_UTF8);
// The flags word and payload of a new embedded String of s, made once for a literal (false
// when s is too long to embed); str_new_embedded makes the String from them.
bool str_embed_template(std::string_view s, int encidx, uint64_t *flags, char bytes[24]);
zt_value str_new_embedded(uint64_t flags, const char *bytes);
// A new String of the bytes of a line read by IO: its buffer, past the embedded lengths, comes
// from a pool of recycled ones.
zt_value str_new_cut(std::string_view s, int encidx);
// A new String taking buf (from zolt_xmalloc, capa + 1 bytes, n <= capa) without a copy; a
// large slack goes back first.
zt_value str_new_owned(char *buf, long n, long capa, int encidx);
// dst (modifiable) takes the bytes of src, a fresh String no one else holds, without a copy.
void str_adopt_bytes(zt_value dst, zt_value src);
std::string to_std_string(zt_value str);  // the bytes of a String (no conversion)
// obj.to_s as a C++ string (calls to_s when obj is not a String)
std::string to_s(zt_value obj);
// obj.inspect as a C++ string
std::string inspect(zt_value obj);
void str_free_buffer(zt_value str);  // collector: release the bytes at sweep

// ---------------------------------------------------------------- arrays
zt_value ary_new_hidden(long capa);  // class word 0
void ary_free_buffer(zt_value ary);
void ary_mark(zt_value ary);

// ----------------------------------------------------------------- hashes
// Insertion-ordered table of the core; also the st_ API the plug-ins call.
void hash_mark(zt_value hash);
void hash_free(zt_value hash);
uint64_t hash_value(zt_value key);  // key.hash as a machine word (fast for builtins)
bool eql_value(zt_value a, zt_value b);

// ---------------------------------------------------------------- numbers
void bignum_free(zt_value big);
zt_value float_new_heap(double d);

// ---------------------------------------------------------------- classes
enum class MethodKind : uint8_t {
  CFunc,       // native function with an arity
  Ast,         // body from the front end
  AttrReader,  // returns ivar attr_id
  AttrWriter,  // sets ivar attr_id
  BlockMethod, // define_method with a proc
  ZSuper,      // visibility change in a subclass: calls super
  Undef,       // undef_method: stops the search
  NotImpl,     // raises NotImplementedError
};

// Collector state of an entry taken out of its table; a copy of an entry starts afresh.
struct EntryGcState {
  bool retired = false;  // out of every table: freed by the first collection nothing holds it at
  bool marked = false;   // held during the collection under way
  EntryGcState() = default;
  EntryGcState(const EntryGcState &) {}
  EntryGcState &operator=(const EntryGcState &) { return *this; }
};

struct MethodEntry {
  MethodKind kind;
  uint8_t visi = ZT_NOEX_PUBLIC;
  bool leaf = false;      // CFunc of arity 0 that needs no frame: it cannot raise, yield or call out
  EntryGcState gc;
  int arity = 0;          // CFunc: -2, -1, 0..15; others: script arity
  zt_ident id = 0;        // name it was defined under
  zt_ident original_id = 0;
  zt_value owner = 0;     // the class or module whose table holds it
  zt_value (*cfunc)() = nullptr;
  zt_ident attr_id = 0;   // AttrReader/AttrWriter
  zt_value proc = 0;      // BlockMethod
  const void *body = nullptr;  // Ast: the front end's def node
  const void *cref = nullptr;  // Ast: lexical scope at definition (a Cref*)
};

struct ConstEntry {
  zt_value value = ZT_VALUE_UNDEF;  // UNDEF while an autoload is pending
  std::string autoload;             // feature to require on first use
  bool is_private = false;
};

struct IvarTable {
  // small linear table: (id, value) pairs in definition order
  std::vector<std::pair<zt_ident, zt_value>> items;
  zt_value *find(zt_ident id) {
    for (auto &p : items)
      if (p.first == id) return &p.second;
    return nullptr;
  }
};

// The public record (super: next in the ancestry, class, iclass or 0) comes first, so word 1
// of a class points at both.
struct ClassExt : zt_class_ext_record {
  ClassExt() : zt_class_ext_record{} {}
  zt_value module = 0;           // for an iclass: the module it stands for
  zt_value attached = 0;         // for a singleton class: its object
  zt_value name = ZT_VALUE_NIL;  // full path once named (frozen String)
  zt_ident basename = 0;
  zt_value lexical_parent = 0;
  zt_alloc_func_t allocator = nullptr;
  bool alloc_undefined = false;
  std::vector<std::pair<zt_ident, zt_value>> cvars;
  std::vector<zt_value> subclasses;  // weak-ish: direct subclasses, for cache clearing
  std::vector<zt_ident> iv_names;    // instances' variable names by slot, as in iv_index_tbl
  bool in_scope = false;             // some lexical scope record names it
  // Constants live in the record's const_tbl (id -> ConstEntry *), in definition order.
  ConstEntry *find_const(zt_ident id) {
    st_data_t v;
    return const_tbl && st_lookup(const_tbl, (st_data_t)id, &v) ? (ConstEntry *)v : nullptr;
  }
  ConstEntry *add_const(zt_ident id, const ConstEntry &ce);
  bool remove_const(zt_ident id, zt_value *value);  // false when it has none of that name
  std::vector<std::pair<zt_ident, ConstEntry *>> const_list() const;
  void clear_consts();
};

static_assert(sizeof(zt_class_ext_record) == ZT_CLASS_EXT_RECORD_SIZE, "class record size");
inline ClassExt *class_ext(zt_value klass) { return (ClassExt *)ZT_SLOT(klass)->payload[0]; }
// Methods live in word 2 (m_tbl), an entry table id -> MethodEntry * in definition order;
// an iclass shares its module's table.
inline st_table *&method_table(zt_value klass) { return ((zt_class_object *)ZT_SLOT(klass))->m_tbl; }
inline MethodEntry *method_at(zt_value klass, zt_ident id) {
  st_data_t v;
  st_table *t = method_table(klass);
  return t && st_lookup(t, (st_data_t)id, &v) ? (MethodEntry *)v : nullptr;
}
// A copy in order, for loops that may run code or change the table.
std::vector<std::pair<zt_ident, MethodEntry *>> method_list(zt_value klass);
// Puts me under id without the checks and hooks of add_method; a replaced entry is retired.
void method_table_put(zt_value klass, zt_ident id, MethodEntry *me);
inline bool is_singleton(zt_value klass) {
  return (ZT_HEADER(klass)->flags & ZT_FLAG_SINGLETON) != 0;
}

// Method search along the ancestry. defined_class receives the class or iclass whose table held it.
MethodEntry *search_method(zt_value klass, zt_ident id, zt_value *defined_class = nullptr);
// Cached lookup; nullptr when missing or undefined.
MethodEntry *find_method(zt_value klass, zt_ident id, zt_value *defined_class = nullptr);
void add_method(zt_value klass, zt_ident id, MethodEntry *me);  // takes ownership, clears caches
// An entry no table holds any more (replaced or removed): frames, Method objects and native
// callers may still run it, so a collection frees it once none of them holds it.
void retire_method_entry(MethodEntry *me);
MethodEntry *new_cfunc_entry(zt_ident id, zt_value (*fn)(), int arity, int visi);
void clear_method_cache();
extern uint64_t g_method_serial;  // changes whenever any method table or ancestry changes
inline uint64_t method_cache_serial() { return g_method_serial; }
// Whether klass's method id is still the native fn (and public, when asked), looked up again
// only when klass or the method serial changes: a fast path that skips the call keeps one.
struct NativeMethodCheck {
  uint64_t serial = ~(uint64_t)0;
  zt_value klass = 0;
  bool ok = false;
};
inline bool native_method_p(NativeMethodCheck &c, zt_value klass, zt_ident id, zt_value (*fn)(),
                            bool public_only = false) {
  if (__builtin_expect(c.serial != g_method_serial || c.klass != klass, 0)) {
    MethodEntry *me = find_method(klass, id);
    c.ok = me && me->kind == MethodKind::CFunc && me->cfunc == fn && (!public_only || me->visi == ZT_NOEX_PUBLIC);
    c.klass = klass;
    c.serial = g_method_serial;
  }
  return c.ok;
}
extern zt_value main_object;     // self at the top level ("main")
zt_value class_boot(zt_value super);  // a new class without inherited hook or name
zt_value make_metaclass(zt_value klass);
zt_value iclass_new(zt_value module, zt_value super);
zt_value real_class(zt_value klass);  // skips singletons and iclasses
std::string class_name_of(zt_value klass);  // "Foo::Bar", or "#<Class:0x...>" when anonymous
zt_value singleton_class_of(zt_value obj);
void include_module_at(zt_value klass, zt_value module);
void method_defined_hook(zt_value klass, zt_ident id);  // method_added / singleton_method_added
std::string_view id_name(zt_ident id);  // empty when the identifier has no name
void set_class_path(zt_value klass, zt_value under, zt_ident id);

// ----------------------------------------------------------- frames, blocks
// Lexical scope for constant lookup and `def` targets. Crefs are made once per
// (class, enclosing cref) and live for the process.
struct Cref {
  zt_value klass;
  const Cref *next;
};
const Cref *cref_push(zt_value klass, const Cref *next);
const Cref *top_cref();  // the top-level lexical scope (Object)

struct Frame;

enum class BlockKind : uint8_t { None, Ast, CFunc, Proc, Symbol };

struct Block {
  BlockKind kind = BlockKind::None;
  bool lambda = false;
  zt_value self = ZT_VALUE_NIL;
  // Ast
  const void *node = nullptr;  // the front end's block node
  zt_value env = 0;            // captured local environment (GC object)
  const Cref *cref = nullptr;
  Frame *home = nullptr;       // frame that made the block (for return and break)
  uint64_t home_serial = 0;
  Frame *ret_home = nullptr;   // what `return` in it leaves: the method or lambda body around it
  uint64_t ret_serial = 0;
  zt_value home_class = 0;     // defined class of the home method (for super in blocks)
  // CFunc
  zt_block_call_func func = nullptr;
  zt_value data = ZT_VALUE_NIL;
  // Proc / Symbol
  zt_value proc = 0;
  zt_ident sym = 0;
  Block() = default;
  // (a member set by a constructor keeps the compiler from clearing the whole object with a
  // slow string store before the other members are set)
  explicit Block(BlockKind k) : kind(k) {}
  void mark() const;
};

enum class FrameKind : uint8_t { Top, Method, CFunc, Block, Class, Eval };

struct Frame {
  Frame *prev = nullptr;
  FrameKind kind = FrameKind::Method;
  uint64_t serial = 0;
  zt_value self = ZT_VALUE_NIL;
  const MethodEntry *me = nullptr;  // nullptr for top level, class bodies, blocks of no method
  zt_value defined_class = 0;       // where me was found (for super)
  zt_ident mid = 0;                 // name it was called by
  const Block *block = nullptr;     // block given to this call
  int argc = 0;
  const zt_value *argv = nullptr;
  const Cref *cref = nullptr;
  const char *file = nullptr;
  int line = 0;
  Frame *home = nullptr;            // Block frames: the frame the block was made in
  zt_value backref = ZT_VALUE_NIL;  // $~
  zt_value lastline = ZT_VALUE_NIL; // $_
  uint8_t visi = ZT_NOEX_PUBLIC;    // default visibility of `def` in a class body
  bool module_function = false;
  void *eval = nullptr;             // front end's per-frame state
  Frame *method_frame();            // innermost frame that holds $~ (this, or its home)
};

struct ThreadState {
  Frame *cfp = nullptr;            // current frame
  const Block *passed_block = nullptr;  // block for the next call made by native code
  zt_value errinfo = ZT_VALUE_NIL; // $!
  uintptr_t stack_base = 0;
  uintptr_t stack_limit = 0;       // SystemStackError below this
  uint64_t frame_serial = 0;
  int safe_level = 0;
  std::exception_ptr pending;      // what zt_protect caught, for zt_jump_tag
  const Block *running_cblock = nullptr;  // native block being run (target of zt_iter_break)
  const Frame *cblock_cfp = nullptr;      // the frame that was on top when it started
  std::vector<zt_value> catch_tags;       // active catch tags, innermost last
  uintptr_t stack_lo = 0;          // lowest usable address of the machine stack
  zt_value locals = ZT_VALUE_NIL;  // Thread#[] keys (per fiber)
  uint64_t id = next_state_id();   // unique among all states ever made
  static uint64_t next_state_id();
};
extern ThreadState *current;  // the running interpreter thread
inline ThreadState &ts() { return *current; }

// RAII push of a frame onto the current thread.
struct FramePush {
  Frame &f;
  explicit FramePush(Frame &fr) : f(fr) {
    fr.prev = current->cfp;
    fr.serial = ++current->frame_serial;
    if (fr.prev) {
      if (!fr.file) fr.file = fr.prev->file;
      if (!fr.line) fr.line = fr.prev->line;
    }
    current->cfp = &fr;
  }
  ~FramePush() { current->cfp = f.prev; }
};

void stack_overflow();  // raises SystemStackError (unless already building one)
// Raises SystemStackError when the machine stack is nearly full.
inline void check_stack() {
  if (__builtin_expect(current && (uintptr_t)__builtin_frame_address(0) < current->stack_limit, 0)) stack_overflow();
}
bool frame_alive(const Frame *f, uint64_t serial);
// Whether f, pushed with serial, is still on t's chain. Serials grow toward the top of a
// chain, so the walk ends at the first frame older than f.
bool frame_on_chain(const ThreadState &t, const Frame *f, uint64_t serial);
bool frame_alive_in_other_thread(const Frame *f, uint64_t serial);  // runs in another thread
bool frame_alive_in_fiber(const Frame *f, uint64_t serial);
// Native fibers (core/thread/fiber.cpp): body(arg) runs on the fiber; resuming answers what
// it hands back by fiber_yield_value, or its value when it ends (*ended set).
zt_value fiber_new_native(zt_value (*body)(zt_value), zt_value arg);
zt_value fiber_resume_value(zt_value fiber, bool *ended);
zt_value fiber_yield_value(zt_value v);
bool fiber_terminated(zt_value fiber);  // a suspended context (core/thread/fiber.cpp)
// Unlinks the roots and live exceptions whose own address lies in [lo, hi): a machine stack
// that goes away without unwinding (an abandoned fiber).
void purge_stack_range(uintptr_t lo, uintptr_t hi);
void purge_live_exceptions(uintptr_t lo, uintptr_t hi);

// Calls a method entry found for recv. Pushes the frame for native methods.
zt_value call_method(zt_value recv, zt_ident mid, int argc, const zt_value *argv,
                     const Block *block, MethodEntry *me, zt_value defined_class);
// Full dispatch: lookup, visibility (when fcall is false), method_missing.
enum class CallType : uint8_t { Normal, FCall, VCall, Super };
zt_value dispatch(zt_value recv, zt_ident mid, int argc, const zt_value *argv,
                  const Block *block, CallType type = CallType::FCall);
zt_value call_super(int argc, const zt_value *argv, const Block *block);
// self_override (UNDEF: the block's own self) and cref_override serve instance_eval/class_eval.
zt_value yield_block(const Block *block, int argc, const zt_value *argv,
                     const Block *blockarg = nullptr, zt_value self_override = ZT_VALUE_UNDEF,
                     const Cref *cref_override = nullptr);
// Yields each value next(data) gives, until it gives UNDEF, to block as its one argument, as
// yield_block would one by one; a script block's frame is set up once for the whole run.
void yield_block_each(const Block *block, zt_value (*next)(void *), void *data);
// The same for two values a round: next(data, pair) fills pair and answers false at the end.
void yield_block_each2(const Block *block, bool (*next)(void *, zt_value *), void *data);
const Block *current_block();  // block of the innermost method frame
zt_value proc_from_block(const Block *block, bool lambda = false);
const Block *proc_block(zt_value proc);  // the block a Proc holds
zt_value proc_call(zt_value proc, int argc, const zt_value *argv, const Block *blockarg);
int block_arity(const Block *block);

// The front end provides these (core/frontend).
namespace frontend {
zt_value call_ast_method(const MethodEntry *me, zt_value self, zt_ident mid, int argc,
                         const zt_value *argv, const Block *block, zt_value defined_class);
// Runs an Ast block. self is the block's self (or the override); cref is nullptr for the
// block's own lexical scope. lambda_semantics: strict arity and `return` leaves the block.
zt_value call_ast_block(const Block *block, int argc, const zt_value *argv,
                        const Block *blockarg, zt_value self, bool lambda_semantics,
                        const Cref *cref);
int ast_method_arity(const MethodEntry *me);
int ast_block_arity(const Block *block);
zt_value ast_method_parameters(const MethodEntry *me);
// Runs a whole file or string at top level; raises SyntaxError on a parse error.
zt_value run_source(std::string_view source, const std::string &file, int line);
// enc_index: the encoding of the source string (-1: UTF-8); a magic comment in it wins.
zt_value eval_string(zt_value self, std::string_view source, const std::string &file, int line,
                     const Cref *cref, int enc_index = -1);
void mark_roots();  // front end's literal caches and reusable environments
void mark_body_program(const void *body);  // keeps the eval'd program of an Ast method body
void env_captured(zt_value env);  // a proc holds env: it and its parents are never reused
void init();
}  // namespace frontend

// ---------------------------------------------------------------- errors
// Every raise throws this. Live instances are collector roots.
struct Raise : std::exception {
  zt_value exc;
  explicit Raise(zt_value e);
  Raise(const Raise &o);
  ~Raise() override;
  const char *what() const noexcept override { return "zolt exception"; }
  Raise *prev_live = nullptr, *next_live = nullptr;
};

// Non-local control flow: break, next, return, retry, redo, throw.
struct Jump : std::exception {
  int tag;                 // ZT_TAG_*
  zt_value value;
  const void *target;      // frame, block or catch tag identity
  uint64_t serial;
  Jump(int t, zt_value v, const void *tgt, uint64_t s = 0);
  Jump(const Jump &o);
  ~Jump() override;
  const char *what() const noexcept override { return "zolt jump"; }
  Jump *prev_live = nullptr, *next_live = nullptr;
};


[[noreturn]] void raise_exc(zt_value exc);
[[noreturn]] void raise_fmt(zt_value klass, const char *fmt, ...) ZT_PRINTF(2, 3);
[[noreturn]] void raise_str(zt_value klass, std::string_view msg);
[[noreturn]] void raise_arity(int argc, int min, int max);
[[noreturn]] void raise_type_conversion(zt_value obj, const char *to);  // can't convert X into Y
[[noreturn]] void raise_no_method(zt_value recv, zt_ident mid, CallType type);
zt_value make_exception(zt_value klass, std::string_view msg);
void set_backtrace_if_missing(zt_value exc);
zt_value backtrace_array(int skip = 0);  // ["file:line:in `meth'", ...]
std::string format_error_report(zt_value exc);  // what an uncaught exception prints

// -------------------------------------------------------------- variables
zt_value ivar_get(zt_value obj, zt_ident id);  // nil when unset
zt_value ivar_set(zt_value obj, zt_ident id, zt_value v);
bool ivar_defined(zt_value obj, zt_ident id);
IvarTable *ivar_table(zt_value obj, bool create);  // generic ones: not for a T_OBJECT
// obj's variables (hidden ids included) in the order it got them
void ivar_list(zt_value obj, std::vector<std::pair<zt_ident, zt_value>> &out);
void ivar_copy(zt_value dest, zt_value src);  // src's variables onto dest (a fresh copy)
bool ivar_remove(zt_value obj, zt_ident id, zt_value *out);
void ivars_mark(zt_value obj);
void ivars_free(zt_value obj);
zt_value const_lookup(const Cref *cref, zt_ident id);  // lexical, then ancestry, then Object
bool const_lookup_found(const Cref *cref, zt_ident id, zt_value *out);  // the same without const_missing
extern uint64_t const_serial;  // changes whenever a constant or an ancestry changes
zt_value const_get_under(zt_value klass, zt_ident id, bool exclude_object);
zt_value gvar_get(zt_ident id);
zt_value gvar_set(zt_ident id, zt_value v);
bool gvar_defined(zt_ident id);
void gvar_alias(zt_ident newname, zt_ident oldname);

// ---------------------------------------------------------------- loading
struct LoadState;
zt_value require_feature(std::string_view feature);  // true when newly loaded
void load_file(const std::string &path);
std::string find_executable_dir();
std::string default_plugin_dir();
int signal_of_exception(zt_value exc);  // the signal number of a SignalException, else 0
void end_by_signal(int sig);            // ends the process by sig (returns if it survives)  // lib/ beside libzolt.so (build tree) or zolt/ (installed)
// enc/<file>.so on the load path, ZOLT_LIBPATH, then beside the core ("" when missing).
std::string encoding_plugin_path(const std::string &file);
void at_exit_run();

// ----------------------------------------------------------- conversions
zt_value check_string(zt_value v);  // to_str or TypeError
zt_value check_array(zt_value v);   // to_ary or TypeError
zt_value check_hash(zt_value v);
int64_t to_long(zt_value v);
zt_ident to_id(zt_value name);      // Symbol or String to identifier, else TypeError
bool obj_equal(zt_value a, zt_value b);  // a == b via dispatch (fast paths for builtins)
zt_value obj_cmp(zt_value a, zt_value b);  // a <=> b

// ---------------------------------------------------------- initialisation
// Each unit has an init_* called in order by zolt_init.
void init_gc();
void init_symbols();
void init_object();   // BasicObject, Object, Module, Class, Kernel basics, NilClass, booleans
void init_errors();
void init_eval();     // calls, blocks, procs, catch/throw
void init_variables();
void init_string();
void init_symbol_class();
void init_numeric();
void init_bignum();
void init_array();
void init_hash();
void init_range();
void init_enum();
void init_comparable();
void init_struct();
void init_load();
void init_gc_module();
void init_kernel_io();  // puts, print, p and the minimal $stdout/$stderr
void init_proc();
void init_enumerator();
void init_encoding_core();
void init_regexp();
void init_time();
void init_marshal();
void init_pack();    // Array#pack, String#unpack (after init_array)
void init_random();
void init_transcode();  // String#encode (after init_encoding_core)
// str converted from the encoding from_idx to to_idx; opt: nil or the options hash.
zt_value encode_string(zt_value str, int to_idx, int from_idx, zt_value opt);  // Kernel#rand, srand, Random
// Regexp search from a byte offset; sets $~ when asked; -1 when there is no match.
long reg_search(zt_value re, zt_value str, long pos, bool set_backref, zt_value *match_out);

// Declarative method tables: {name, fn, arity} registered by one loop.
struct MethodDef {
  const char *name;
  zt_value (*fn)();
  int arity;
};
void define_methods(zt_value klass, std::initializer_list<MethodDef> defs);
void define_singleton_methods(zt_value obj, std::initializer_list<MethodDef> defs);
void define_private_methods(zt_value klass, std::initializer_list<MethodDef> defs);
// Flags klass's own native methods of these names as leaves (see MethodEntry::leaf).
void mark_leaf_methods(zt_value klass, std::initializer_list<const char *> names);
template <typename F>
inline zt_value (*fn(F *f))() {
  return reinterpret_cast<zt_value (*)()>(reinterpret_cast<void (*)()>(f));
}

extern zt_value sym_cache_dummy;

}  // namespace zt
