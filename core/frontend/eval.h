// Tree-walking evaluator of the script front end: state shared by its units.
#pragma once

#include "internal.h"
#include "frontend/ast.h"

namespace zt::frontend {

// A jump requested by a statement (return, break, next, redo, retry) travels up the
// statement evaluators as a flag on the context; only when it has to cross an expression
// or a native frame does it become a thrown Jump.
enum Flow : uint8_t { FLOW_NONE, FLOW_RETURN, FLOW_BREAK, FLOW_NEXT, FLOW_REDO, FLOW_RETRY };

struct Loop {  // identity of an active while/until/for loop
  char tag = 0;
};
struct RescueMark {  // identity of a running rescue clause (target of retry)
  char tag = 0;
};

// A call with a literal block that is still running: `break` in that block may unwind to it.
struct BlockSite {
  const void *node;
  BlockSite *prev;
};

// Per-invocation evaluation state of one body (program, method, block, class body, eval).
struct Ctx {
  static constexpr uint32_t MAGIC = 0x7a6c7476;
  uint32_t magic = MAGIC;
  uint8_t flow = FLOW_NONE;
  bool is_block = false;  // a block body: next/redo/break apply to it
  bool lambda = false;    // return and break leave this body
  Frame *frame = nullptr;
  // Locals live in the calling C++ frame (on the machine stack, which the collector scans)
  // until something needs them as an environment: a block, eval, local_variables. Then
  // ctx_env moves them to a hidden array [parent env, scope tag, holder, slot 0, ...].
  zt_value env = 0;            // that array, 0 while the locals are on the stack
  zt_value *locals = nullptr;  // slot 0 (on the stack, or &env[3])
  zt_value penv = 0;           // environment of the enclosing scope (blocks), else 0
  const Scope *scope = nullptr;
  const Node *owner = nullptr;  // the node whose scope it is (its program holds the scope)
  const Cref *cref = nullptr;
  const char *file = nullptr;
  const Block *blk = nullptr;  // the block being run
  const Block *outer = nullptr;  // the block yield reaches when the home runs in another thread
  Loop *loop = nullptr;
  RescueMark *rescue = nullptr;
  BlockSite *sites = nullptr;
  Ctx() = default;
  // (a member set by a constructor keeps the compiler from clearing the whole object with a
  // slow string store before the other members are set, once per call)
  explicit Ctx(Frame *f) : frame(f) {}
};

inline Ctx *ctx_of(const Frame *f) {
  if (!f || f->kind == FrameKind::CFunc || !f->eval) return nullptr;
  Ctx *c = static_cast<Ctx *>(f->eval);
  return c->magic == Ctx::MAGIC ? c : nullptr;
}

inline zt_ident nid(const Name &n) {
  if (!n.id) n.id = zt_intern2(n.str.data(), (long)n.str.size());
  return (zt_ident)n.id;
}

inline zt_value self_of(const Ctx &c) { return c.frame->self; }

// Keeps v on the stack until this point: callers that pass an array's element pointer must
// keep the array itself visible to the collector until the call returns.
inline void gc_guard(const zt_value &v) { (void)zt_gc_guarded_ptr(const_cast<zt_value *>(&v)); }

inline bool is_array_v(zt_value v) { return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_ARRAY; }
inline bool is_hash_v(zt_value v) { return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_HASH; }
inline bool is_string_v(zt_value v) { return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_STRING; }
inline bool is_module_v(zt_value v) {
  return !ZT_SPECIAL_CONST_P(v) && (ZT_BUILTIN_TYPE(v) == T_CLASS || ZT_BUILTIN_TYPE(v) == T_MODULE);
}

// ---- environments
// env[1] holds the scope pointer tagged with bit 0 (so the collector skips it) and bit 1
// once a proc has captured the environment (or one nested in it); env[2] the holder of an
// eval'd program the scope belongs to (nil for one that lives for good), so that a live
// environment keeps its program.
zt_value new_env(const Scope &scope, zt_value parent, zt_value holder);
inline zt_value holder_of(const Node *n) { return n && n->prog && n->prog->holder ? (zt_value)n->prog->holder : 0; }
// Hands the environment of a finished call back for reuse unless it was captured.
void release_env(zt_value env);
inline zt_value *env_slots(zt_value env) { return zt_array_ptr(env) + 3; }
inline zt_value env_parent(zt_value env) { return zt_array_ptr(env)[0]; }
inline const Scope *env_scope(zt_value env) {
  return reinterpret_cast<const Scope *>(zt_array_ptr(env)[1] & ~(zt_value)3);
}
// Releases a call's environment, if it has one by then, when the call ends (by return or by exception).
struct EnvRelease {
  const zt_value &env;
  ~EnvRelease() {
    if (env) release_env(env);
  }
};
inline void ctx_set_env(Ctx &c, zt_value env) {
  c.env = env;
  c.locals = env_slots(env);
  c.penv = env_parent(env) == ZT_VALUE_NIL ? 0 : env_parent(env);
  c.scope = env_scope(env);
}
// Runs a body's locals in `slots` (nil-filled, n of them) until an environment is needed.
inline void ctx_set_stack_locals(Ctx &c, const Scope &scope, const Node *owner, zt_value parent, zt_value *slots,
                                 size_t n) {
  for (size_t i = 0; i < n; i++) slots[i] = ZT_VALUE_NIL;
  c.locals = slots;
  c.penv = parent;
  c.scope = &scope;
  c.owner = owner;
}
// Bodies with more locals than this take a heap environment from the start.
constexpr size_t MAX_STACK_LOCALS = 32;
// The environment of c, made from its stack slots on first use; c's locals live in it from then on.
zt_value ctx_materialize(Ctx &c);
inline zt_value ctx_env(Ctx &c) { return c.env ? c.env : ctx_materialize(c); }
inline zt_value *lvar_slot(Ctx &c, int depth, int index) {
  if (depth == 0) return c.locals + index;
  zt_value e = c.penv;
  while (--depth > 0) e = env_parent(e);
  return env_slots(e) + index;
}

// Kind of an op-assign, cached on the node (in the low byte: opasgn_binop keeps more above it).
enum class OpKind : uintptr_t { Or = 1, And, Bin };
inline OpKind op_kind(const OpAsgnNode *n) {
  if (n->cache) return static_cast<OpKind>(reinterpret_cast<uintptr_t>(n->cache) & 0xff);
  const std::string &s = n->op.str;
  OpKind k = s == "||" ? OpKind::Or : s == "&&" ? OpKind::And : OpKind::Bin;
  n->cache = reinterpret_cast<void *>(static_cast<uintptr_t>(k));
  return k;
}

// ---- evaluation (eval.cpp)
zt_value eval(const Node *n, Ctx &c);  // expression
zt_value exec(const Node *n, Ctx &c);  // statement: may leave a pending flow on c
zt_value exec_stmts(const StmtsNode *n, Ctx &c);  // exec of a sequence that is no statement itself
[[noreturn]] void throw_flow(Ctx &c, zt_value v);
void assign(const Node *target, zt_value v, Ctx &c);
void assign_mlhs(const MlhsNode *m, zt_value ary, Ctx &c);
zt_value masgn_array(zt_value v);  // the array a multiple assignment spreads
zt_value eval_array_literal(const std::vector<Node *> &elems, Ctx &c);
// The frozen String a string literal gives, made once and kept on its node: only for look-ups
// that never hand it to script code.
zt_value str_key_literal(const Node *n);
// The String an interpolation gives, still without a class: nothing but the caller can reach it.
zt_value str_key_interp(const Node *n, Ctx &c);
[[noreturn]] void invalid_jump(Ctx &c, const Node *n, const char *what);

// ---- calls (eval_call.cpp)
zt_value eval_call(const CallNode *n, Ctx &c);
// eval where calls are common: a call goes straight to eval_call, on a branch of the caller's
// own, which predicts far better than the one shared jump of eval's dispatch
inline zt_value eval_expr(const Node *n, Ctx &c) {
  return n && n->kind == Kind::Call ? eval_call(static_cast<const CallNode *>(n), c) : eval(n, c);
}
zt_value eval_attrasgn(const AttrAsgnNode *n, Ctx &c);
zt_value eval_opasgn_attr(const OpAsgnNode *n, const AttrAsgnNode *t, Ctx &c);
zt_value eval_super(const SuperNode *n, Ctx &c);
zt_value eval_zsuper(const ZSuperNode *n, Ctx &c);
zt_value eval_yield(const YieldNode *n, Ctx &c);
zt_value eval_lambda(const LambdaNode *n, Ctx &c);
zt_value binop(zt_value a, zt_ident op, zt_value b);  // a op b with fixnum fast paths
zt_value opasgn_binop(const OpAsgnNode *n, zt_value a, zt_value b);  // binop for `x op= v` (after op_kind)
zt_value opasgn_binop_slow(const OpAsgnNode *n, zt_value a, zt_value b);  // (finds the node's fast operator)

// ---- fixnum fast paths (eval_call.cpp)
enum FastOp : uint8_t {
  OP_NONE, OP_PLUS, OP_MINUS, OP_MUL, OP_DIV, OP_MOD, OP_LT, OP_LE, OP_GT, OP_GE, OP_EQ, OP_NEQ, OP_AND, OP_OR, OP_XOR,
  OP_COUNT
};
// Which of Integer's operators are the native ones (bit per FastOp), valid while the method
// serial is fast_serial.
extern uint64_t fast_serial;
extern uint32_t fast_mask;

inline bool fixable(int64_t v) { return v >= ZT_FIXNUM_MIN && v <= ZT_FIXNUM_MAX; }

// Result of a op b for two fixnums, or UNDEF when the slow path must run (0 is false).
inline __attribute__((always_inline)) zt_value fix_binop(FastOp op, zt_value a, zt_value b) {
  int64_t x = ZT_FIX2LONG(a), y = ZT_FIX2LONG(b), r;
  switch (op) {
    case OP_PLUS: r = x + y; return fixable(r) ? ZT_INT2FIX(r) : ZT_VALUE_UNDEF;
    case OP_MINUS: r = x - y; return fixable(r) ? ZT_INT2FIX(r) : ZT_VALUE_UNDEF;
    case OP_MUL:
      if (__builtin_mul_overflow(x, y, &r) || !fixable(r)) return ZT_VALUE_UNDEF;
      return ZT_INT2FIX(r);
    case OP_DIV: {
      if (y == 0 || (y == -1 && x == ZT_FIXNUM_MIN)) return ZT_VALUE_UNDEF;
      int64_t q = x / y;
      if ((x % y != 0) && ((x < 0) != (y < 0))) q--;
      return ZT_INT2FIX(q);
    }
    case OP_MOD: {
      if (y == 0 || y == -1) return y == -1 ? ZT_INT2FIX(0) : ZT_VALUE_UNDEF;
      int64_t m = x % y;
      if (m != 0 && ((m < 0) != (y < 0))) m += y;
      return ZT_INT2FIX(m);
    }
    case OP_LT: return ZT_BOOL(x < y);
    case OP_LE: return ZT_BOOL(x <= y);
    case OP_GT: return ZT_BOOL(x > y);
    case OP_GE: return ZT_BOOL(x >= y);
    case OP_EQ: return ZT_BOOL(x == y);
    case OP_NEQ: return ZT_BOOL(x != y);
    case OP_AND: return ZT_INT2FIX(x & y);
    case OP_OR: return ZT_INT2FIX(x | y);
    case OP_XOR: return ZT_INT2FIX(x ^ y);
    default: return ZT_VALUE_UNDEF;
  }
}

// The fast operator of an op-assign is found once and kept on the node above its OpKind.
constexpr uintptr_t OPASGN_FAST_KNOWN = 0x100;
constexpr int OPASGN_FAST_SHIFT = 16;

// a op b of `x op= v` for two fixnums while the operator is the native one, else UNDEF.
// (the mask never has OP_NONE's bit, so a node whose operator is not known yet goes the slow way)
inline __attribute__((always_inline)) zt_value opasgn_fast(const OpAsgnNode *n, zt_value a, zt_value b) {
  auto f = static_cast<FastOp>(reinterpret_cast<uintptr_t>(n->cache) >> OPASGN_FAST_SHIFT);
  if (!(a & b & ZT_FIXNUM_FLAG) || method_cache_serial() != fast_serial || !((fast_mask >> f) & 1))
    return ZT_VALUE_UNDEF;
  if (f == OP_PLUS) {  // on the tagged words: 2x+1 + 2y overflows exactly when x + y is no fixnum
    int64_t r;
    return __builtin_add_overflow((int64_t)a, (int64_t)(b - 1), &r) ? ZT_VALUE_UNDEF : (zt_value)r;
  }
  return fix_binop(f, a, b);
}
zt_value send(zt_value recv, zt_ident mid, int argc, const zt_value *argv, zt::CallType type,
              const Block *blk = nullptr);
const Block *method_block(const Ctx &c);  // the block of the enclosing method
Frame *method_frame_of(const Ctx &c);     // the enclosing method (or top/class) frame
int params_arity(const ParamsNode *p);
void call_infos_mark();
void const_caches_mark();

// Per-node caches of every program; those of a freed program are flagged dead and deleted at
// the next marking (T has a `dead` member).
template <class T>
struct SiteRegistry {
  std::vector<T *> sites;
  size_t dead = 0;
  void add(T *s) { sites.push_back(s); }
  void release(const std::vector<void *> &freed) {
    for (void *p : freed) static_cast<T *>(p)->dead = true;
    dead += freed.size();
  }
  void sweep() {
    if (!dead) return;
    size_t k = 0;
    for (T *s : sites) {
      if (s->dead) delete s;
      else sites[k++] = s;
    }
    sites.resize(k);
    dead = 0;
  }
};

// ---- definitions, defined?, entry points (eval_define.cpp)
zt_value eval_def(const DefNode *n, Ctx &c);
zt_value eval_class(const ClassNode *n, Ctx &c);
zt_value eval_module(const ModuleNode *n, Ctx &c);
zt_value eval_sclass(const SClassNode *n, Ctx &c);
zt_value eval_alias(const AliasNode *n, Ctx &c);
zt_value eval_undef(const UndefNode *n, Ctx &c);
zt_value eval_defined(const DefinedNode *n, Ctx &c);
zt_value cvar_scope(const Ctx &c);
zt_value const_scope_value(const Node *scope, Ctx &c);  // a::B: `a` must be a class/module
bool const_defined_lexical(const Cref *cref, zt_ident id);

// literal caches and reusable environments (eval.cpp)
void literals_mark();
void env_pool_mark();
extern zt_value coverages;  // the table counted into, nil when not collecting
extern uint64_t coverage_gen;
void count_line(const Node *n);
void coverage_setup(Program *prog, std::string_view source, const std::string &file, int line);
void call_sites_release(const std::vector<void *> &sites);  // an eval'd program's, as it is freed
void const_sites_release(const std::vector<void *> &sites);  // the same for its constant caches

// identifiers interned at start-up
struct Ids {
  zt_ident each, to_s, to_proc, eqq, inherited, backtick, brackets, pre_match, post_match, captures,
      regexp_new, plus, minus, mul, div, mod, lt, le, gt, ge, eq, neq, band, bor, bxor, aset;
};
extern Ids ids;

}  // namespace zt::frontend
