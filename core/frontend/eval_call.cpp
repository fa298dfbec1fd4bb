// Method calls, blocks, argument binding, super and yield.
#include <alloca.h>

#include <algorithm>
#include <new>

#include "array/array.h"
#include "frontend/eval.h"
#include "thread/thread_internal.h"

namespace zt::frontend {

// ---------------------------------------------------------------- fixnum fast paths

static FastOp fast_op_of(zt_ident id) {
  if (id == ids.plus) return OP_PLUS;
  if (id == ids.minus) return OP_MINUS;
  if (id == ids.mul) return OP_MUL;
  if (id == ids.div) return OP_DIV;
  if (id == ids.mod) return OP_MOD;
  if (id == ids.lt) return OP_LT;
  if (id == ids.le) return OP_LE;
  if (id == ids.gt) return OP_GT;
  if (id == ids.ge) return OP_GE;
  if (id == ids.eq) return OP_EQ;
  if (id == ids.neq) return OP_NEQ;
  if (id == ids.band) return OP_AND;
  if (id == ids.bor) return OP_OR;
  if (id == ids.bxor) return OP_XOR;
  return OP_NONE;
}

uint64_t fast_serial = ~(uint64_t)0;
uint32_t fast_mask = 0;

// Recomputes which of Integer's operators are the native ones.
static __attribute__((noinline)) void fast_refresh(uint64_t s) {
  const zt_ident opids[OP_COUNT] = {0,      ids.plus, ids.minus, ids.mul,  ids.div, ids.mod, ids.lt,  ids.le,
                                    ids.gt, ids.ge,   ids.eq,    ids.neq,  ids.band, ids.bor, ids.bxor};
  uint32_t mask = 0;
  zt_value k = zt_class_of(ZT_INT2FIX(0));
  for (int i = 1; i < OP_COUNT; i++) {
    MethodEntry *me = find_method(k, opids[i]);
    if (me && me->kind == MethodKind::CFunc) mask |= 1u << i;
  }
  if ((mask & (1u << OP_NEQ)) && !(mask & (1u << OP_EQ))) mask &= ~(1u << OP_NEQ);
  fast_mask = mask;
  fast_serial = s;
}

// True while Integer's operator `op` is the native one.
static inline bool fast_ok(FastOp op) {
  uint64_t s = method_cache_serial();
  if (__builtin_expect(s != fast_serial, 0)) fast_refresh(s);
  return (fast_mask >> op) & 1;
}

zt_value send(zt_value recv, zt_ident mid, int argc, const zt_value *argv, zt::CallType type, const Block *blk) {
  return dispatch(recv, mid, argc, argv, blk, type);
}

zt_value binop(zt_value a, zt_ident op, zt_value b) {
  if (ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b)) {
    FastOp f = fast_op_of(op);
    if (f != OP_NONE && fast_ok(f))
      if (zt_value r = fix_binop(f, a, b); r != ZT_VALUE_UNDEF) return r;
  }
  return dispatch(a, op, 1, &b, nullptr, zt::CallType::Normal);
}

zt_value opasgn_binop_slow(const OpAsgnNode *n, zt_value a, zt_value b) {
  auto bits = reinterpret_cast<uintptr_t>(n->cache);
  if (!(bits & OPASGN_FAST_KNOWN)) {
    bits |= OPASGN_FAST_KNOWN | (uintptr_t)fast_op_of(nid(n->op)) << OPASGN_FAST_SHIFT;
    n->cache = reinterpret_cast<void *>(bits);
  }
  auto f = static_cast<FastOp>(bits >> OPASGN_FAST_SHIFT);
  if (f != OP_NONE && ZT_FIXNUM_P(a) && ZT_FIXNUM_P(b) && fast_ok(f))  // (fast_ok refreshes the mask)
    if (zt_value r = fix_binop(f, a, b); r != ZT_VALUE_UNDEF) return r;
  return dispatch(a, nid(n->op), 1, &b, nullptr, zt::CallType::Normal);
}

zt_value opasgn_binop(const OpAsgnNode *n, zt_value a, zt_value b) {
  if (zt_value r = opasgn_fast(n, a, b); r != ZT_VALUE_UNDEF) return r;
  return opasgn_binop_slow(n, a, b);
}

// ---------------------------------------------------------------- call sites

namespace {
struct CallInfo {
  zt_ident mid = 0;
  FastOp fastop = OP_NONE;
  zt::CallType type = zt::CallType::Normal;
  bool simple = false;  // no splat, block or block argument; at most 8 arguments
  bool direct = false;  // a fixnum operator whose operands are both read without evaluation
  bool str_aref = false;  // recv["literal"]
  bool local_leaf = false;  // `l.size`: no argument, a receiver read from a local of the call's own scope
  uint8_t argc = 0;     // number of arguments of a simple call
  // operands read without evaluating their nodes: a local of the call's own scope (its slot),
  // a fixnum literal (its value)
  int recv_slot = -1, arg_slot = -1;
  zt_value arg_fix = 0;
  uint64_t serial = ~(uint64_t)0;
  zt_value klass = 0;
  MethodEntry *me = nullptr;
  zt_value defined = 0;
  zt_value (*leaf)(zt_value) = nullptr;  // me's function when me is a leaf this call may run directly
  bool dead = false;  // its program was freed: dropped at the next marking
};
}  // namespace

static SiteRegistry<CallInfo> &call_infos() {
  static auto *r = new SiteRegistry<CallInfo>;
  return *r;
}
void call_infos_mark() {
  auto &r = call_infos();
  r.sweep();
  for (CallInfo *ci : r.sites) mark_value(ci->klass);
}
void call_sites_release(const std::vector<void *> &sites) { call_infos().release(sites); }

constexpr int MAX_STACK_ARGS = 8;

static bool has_splat(const std::vector<Node *> &args) {
  for (const Node *a : args)
    if (a->kind == Kind::Splat) return true;
  return false;
}

static __attribute__((noinline)) CallInfo *new_call_info(const CallNode *n) {
  auto *ci = new CallInfo;
  ci->mid = nid(n->name);
  ci->type = n->type == frontend::CallType::FCall   ? zt::CallType::FCall
             : n->type == frontend::CallType::VCall ? zt::CallType::VCall
                                                    : zt::CallType::Normal;
  ci->simple = !n->block && !n->block_arg && n->args.size() <= MAX_STACK_ARGS && !has_splat(n->args);
  if (ci->simple) ci->argc = (uint8_t)n->args.size();
  if (n->args.size() == 1 && ci->simple) {
    ci->fastop = fast_op_of(ci->mid);
    const Node *a = n->args[0];
    if (a->kind == Kind::LVar && a->as<LVarNode>()->depth == 0) ci->arg_slot = a->as<LVarNode>()->index;
    if (a->kind == Kind::Integer) {
      auto *x = a->as<IntegerNode>();
      if (!x->big && x->value >= ZT_FIXNUM_MIN && x->value <= ZT_FIXNUM_MAX) ci->arg_fix = ZT_INT2FIX(x->value);
    }
    ci->str_aref = a->kind == Kind::Str && ci->mid == ids.brackets;
  }
  if (n->recv && n->recv->kind == Kind::LVar && n->recv->as<LVarNode>()->depth == 0)
    ci->recv_slot = n->recv->as<LVarNode>()->index;
  ci->direct = ci->fastop != OP_NONE && ci->recv_slot >= 0 && (ci->arg_fix || ci->arg_slot >= 0);
  ci->local_leaf = ci->simple && ci->argc == 0 && ci->recv_slot >= 0 && !n->safe_nav;
  call_infos().add(ci);
  if (n->prog && n->prog->holder) n->prog->call_sites.push_back(ci);
  n->cache = ci;
  return ci;
}

static inline __attribute__((always_inline)) zt_value invoke(CallInfo *ci, zt_value recv, int argc,
                                                           const zt_value *argv, const Block *blk) {
  zt_value klass = zt_class_of(recv);
  uint64_t serial = method_cache_serial();
  MethodEntry *me;
  zt_value dc;
  if (ci->klass == klass && ci->serial == serial) {
    me = ci->me;
    dc = ci->defined;
  } else {
    dc = 0;
    me = find_method(klass, ci->mid, &dc);
    ci->klass = klass;
    ci->serial = serial;
    ci->me = me;
    ci->defined = dc;
    ci->leaf = me && me->leaf && me->kind == MethodKind::CFunc &&
                       (ci->type != zt::CallType::Normal || me->visi == ZT_NOEX_PUBLIC)
                   ? reinterpret_cast<zt_value (*)(zt_value)>(me->cfunc)
                   : nullptr;
  }
  if (!me || (ci->type == zt::CallType::Normal && me->visi != ZT_NOEX_PUBLIC))
    return dispatch(recv, ci->mid, argc, argv, blk, ci->type);
  if (me->leaf && me->kind == MethodKind::CFunc && argc == 0)  // `s.bytesize`, `a.size`: no frame needed
    return reinterpret_cast<zt_value (*)(zt_value)>(me->cfunc)(recv);
  if (me->kind == MethodKind::Ast) {  // what call_method does for it, one call less
    // (the stack was checked on entry to the evaluator of the call, in the same C++ frame)
    check_interrupts();
    return call_ast_method(me, recv, ci->mid, argc, argv, blk, dc);
  }
  return call_method(recv, ci->mid, argc, argv, blk, me, dc);
}

// Argument list of a call: on the stack when short, else in a hidden array.
namespace {
struct ArgList {
  zt_value small[MAX_STACK_ARGS];
  zt_value ary = 0;
  int argc = 0;
  const zt_value *argv() const { return ary ? zt_array_ptr(ary) : small; }
};
}  // namespace

static void eval_args(const std::vector<Node *> &args, Ctx &c, ArgList &out) {
  if (args.size() <= MAX_STACK_ARGS && !has_splat(args)) {
    for (const Node *a : args) out.small[out.argc++] = eval(a, c);
    return;
  }
  out.ary = ary_new_hidden((long)args.size());
  for (const Node *a : args) {
    if (a->kind == Kind::Splat) {
      zt_value v = zt_Array(eval(a->as<SplatNode>()->value, c));
      for (long i = 0; i < coll::ary_len(v); i++) coll::ary_push_fast(out.ary, coll::ary_at(v, i));
    } else {
      zt_value v = eval(a, c);
      coll::ary_push_fast(out.ary, v);
    }
  }
  out.argc = (int)coll::ary_len(out.ary);
}

// &arg: nil gives no block, a Proc its own block, a Symbol a symbol block, else to_proc.
static const Block *block_from_value(zt_value v, Block &storage) {
  if (v == ZT_VALUE_NIL) return nullptr;
  if (ZT_SYMBOL_P(v)) {
    storage.kind = BlockKind::Symbol;
    storage.sym = zt_sym_to_id(v);
    return &storage;
  }
  if (!zt_obj_is_proc(v)) {
    zt_value p = zt_check_funcall(v, ids.to_proc, 0, nullptr);
    if (p == ZT_VALUE_UNDEF || !zt_obj_is_proc(p))
      raise_fmt(zt_eTypeError, "wrong argument type %s (expected Proc)", zt_obj_classname(v));
    v = p;
  }
  storage.kind = BlockKind::Proc;
  storage.proc = v;
  return &storage;
}

Frame *method_frame_of(const Ctx &c) {
  Frame *f = c.frame;
  while (f && f->kind == FrameKind::Block) f = f->home;
  return f;
}

const Block *method_block(const Ctx &c) {
  for (Frame *b = c.frame; b && b->kind == FrameKind::Block; b = b->home)
    if (!b->home)
      if (Ctx *bc = ctx_of(b); bc && bc->outer) return bc->outer;
  Frame *f = method_frame_of(c);
  if (!f) return nullptr;
  if (f->kind == FrameKind::Eval) {
    // eval'd code yields to the block of the method that called eval
    if (Ctx *ec = ctx_of(f); ec && ec->blk) return ec->blk;
  }
  return f->block;
}

static void init_ast_block(Block &b, const BlockNode *bn, Ctx &c) {
  b.kind = BlockKind::Ast;
  b.self = c.frame->self;
  b.node = bn;
  b.env = ctx_env(c);  // its body reaches these locals through the environment
  b.cref = c.cref;
  b.home = c.frame;
  b.home_serial = c.frame->serial;
  // `return` leaves the making method, top level, eval, class body or lambda body; a block made
  // in another block's body returns where that block does (every script block records it)
  if (c.frame->kind != FrameKind::Block || c.lambda) {
    b.ret_home = c.frame;
    b.ret_serial = c.frame->serial;
  } else if (c.is_block && c.blk) {
    b.ret_home = c.blk->ret_home;
    b.ret_serial = c.blk->ret_serial;
  }
  Frame *mf = method_frame_of(c);
  b.home_class = mf ? mf->defined_class : 0;
  bn->cache = const_cast<char *>(c.file);
}

// Runs fn(&block) for a call with a literal block; `break` in the block ends the call.
template <typename F>
static zt_value with_literal_block(const BlockNode *bn, Ctx &c, F &&fn) {
  Block b(BlockKind::Ast);
  init_ast_block(b, bn, c);
  BlockSite site{bn, c.sites};
  c.sites = &site;
  struct Pop {
    Ctx &c;
    BlockSite *prev;
    ~Pop() { c.sites = prev; }
  } pop{c, site.prev};
  try {
    return fn(&b);
  } catch (Jump &j) {
    if (j.tag == ZT_TAG_BREAK && j.target == bn && j.serial == c.frame->serial) return j.value;
    throw;
  }
}

// A call of two to eight plain arguments.
static __attribute__((noinline)) zt_value eval_call_args(const CallNode *n, Ctx &c, CallInfo *ci, zt_value recv) {
  int na = ci->argc;
  zt_value argv[MAX_STACK_ARGS];
  for (int i = 0; i < na; i++) argv[i] = eval_expr(n->args[i], c);
  c.frame->line = n->line;
  return invoke(ci, recv, na, argv, nullptr);
}

// A plain Hash with the built-in [] and []=: a string literal key needs no new String there
// (see hash_aref_literal) unless a default proc or a redefined method may keep it.
static inline bool plain_hash(zt_value v) {
  return !ZT_SPECIAL_CONST_P(v) && ZT_BUILTIN_TYPE(v) == T_HASH && zt_class_of(v) == zt_cHash;
}

static __attribute__((noinline)) bool str_aref(const CallNode *n, zt_value recv, zt_value *val) {
  return plain_hash(recv) && coll::hash_aref_builtin() &&
         coll::hash_aref_literal(recv, str_key_literal(n->args[0]), val);
}

// A call with a splat, more than eight arguments, a block or a block argument.
static __attribute__((noinline)) zt_value eval_call_general(const CallNode *n, Ctx &c, CallInfo *ci, zt_value recv);

// Any call but a fixnum operator on two operands read without evaluation.
static __attribute__((noinline)) zt_value eval_call_full(const CallNode *n, Ctx &c, CallInfo *ci) {
  check_stack();  // long operator chains nest deeply before any method runs
  zt_value recv;
  if (n->recv) {
    recv = ci->recv_slot >= 0 ? c.locals[ci->recv_slot] : eval_expr(n->recv, c);
    if (n->safe_nav && recv == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  } else {
    recv = c.frame->self;
  }
  if (!ci->simple) return eval_call_general(n, c, ci, recv);
  int na = ci->argc;
  if (na == 0) {
    c.frame->line = n->line;
    return invoke(ci, recv, 0, nullptr, nullptr);
  }
  if (na != 1) return eval_call_args(n, c, ci, recv);
  if (ci->str_aref) {
    zt_value v;
    if (str_aref(n, recv, &v)) return v;
  }
  zt_value a = ci->arg_fix ? ci->arg_fix : ci->arg_slot >= 0 ? c.locals[ci->arg_slot] : eval_expr(n->args[0], c);
  if (ci->fastop && ZT_FIXNUM_P(recv) && ZT_FIXNUM_P(a) && fast_ok(ci->fastop))
    if (zt_value r = fix_binop(ci->fastop, recv, a); r != ZT_VALUE_UNDEF) return r;
  c.frame->line = n->line;
  return invoke(ci, recv, 1, &a, nullptr);
}

// `n < 2`, `i + 1`, `a * b` on locals and fixnum literals: no stack frame, no child node.
// (it calls nothing but the full path or a leaf, both as its last act, so it needs no saved registers)
zt_value eval_call(const CallNode *n, Ctx &c) {
  auto *ci = static_cast<CallInfo *>(n->cache);
  if (!ci) return eval_call_full(n, c, new_call_info(n));
  if (ci->direct) {
    zt_value recv = c.locals[ci->recv_slot];
    zt_value a = ci->arg_fix ? ci->arg_fix : c.locals[ci->arg_slot];
    if (ZT_FIXNUM_P(recv) && ZT_FIXNUM_P(a) && method_cache_serial() == fast_serial &&
        ((fast_mask >> ci->fastop) & 1))
      if (zt_value r = fix_binop(ci->fastop, recv, a); r != ZT_VALUE_UNDEF) return r;
  } else if (ci->local_leaf) {  // a leaf native the cache still holds for the receiver's class
    zt_value recv = c.locals[ci->recv_slot];
    if (ci->leaf && ci->klass == zt_class_of(recv) && ci->serial == method_cache_serial()) {
      c.frame->line = n->line;
      return ci->leaf(recv);
    }
  }
  return eval_call_full(n, c, ci);
}

static zt_value eval_call_general(const CallNode *n, Ctx &c, CallInfo *ci, zt_value recv) {
  ArgList args;
  eval_args(n->args, c, args);
  if (n->block) {
    c.frame->line = n->line;
    zt_value r = with_literal_block(n->block, c, [&](const Block *b) {
      return invoke(ci, recv, args.argc, args.argv(), b);
    });
    gc_guard(args.ary);
    return r;
  }
  Block storage(BlockKind::None);
  const Block *blk = nullptr;
  if (n->block_arg) blk = block_from_value(eval(n->block_arg, c), storage);
  c.frame->line = n->line;
  zt_value r = invoke(ci, recv, args.argc, args.argv(), blk);
  gc_guard(args.ary);
  return r;
}

zt_value eval_attrasgn(const AttrAsgnNode *n, Ctx &c) {
  zt_value recv = eval(n->recv, c);
  if (n->safe_nav && recv == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  zt::CallType type = n->recv->kind == Kind::Self ? zt::CallType::FCall : zt::CallType::Normal;
  if (n->args.empty()) {
    zt_value v = eval(n->value, c);
    c.frame->line = n->line;
    send(recv, nid(n->name), 1, &v, type);
    return v;
  }
  if (n->args.size() == 1 && n->args[0]->kind == Kind::Str && nid(n->name) == ids.aset) {
    zt_value v = eval(n->value, c);
    if (plain_hash(recv) && coll::hash_aset_builtin() &&
        coll::hash_aset_literal(recv, str_key_literal(n->args[0]), v))
      return v;
    zt_value argv[2] = {eval(n->args[0], c), v};
    c.frame->line = n->line;
    send(recv, ids.aset, 2, argv, type);
    return v;
  }
  if (n->args.size() == 1 && n->args[0]->kind == Kind::DStr && nid(n->name) == ids.aset) {
    // the new key String gets its class only once the value is made: no script code meets it
    // before a plain Hash keeps it as it is
    zt_value k = str_key_interp(n->args[0], c);
    zt_value v = eval(n->value, c);
    ZT_HEADER(k)->cls = zt_cString;
    if (plain_hash(recv) && coll::hash_aset_builtin() && coll::hash_aset_fresh(recv, k, v)) return v;
    zt_value argv[2] = {k, v};
    c.frame->line = n->line;
    send(recv, ids.aset, 2, argv, type);
    return v;
  }
  zt_value args = eval_array_literal(n->args, c);
  zt_value v = eval(n->value, c);
  zt_ary_push(args, v);
  c.frame->line = n->line;
  send(recv, nid(n->name), (int)zt_array_length(args), zt_array_ptr(args), type);
  gc_guard(args);
  return v;
}

zt_value eval_opasgn_attr(const OpAsgnNode *n, const AttrAsgnNode *t, Ctx &c) {
  zt_value recv = eval(t->recv, c);
  if (t->safe_nav && recv == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  zt::CallType type = t->recv->kind == Kind::Self ? zt::CallType::FCall : zt::CallType::Normal;
  zt_value args = eval_array_literal(t->args, c);
  c.frame->line = n->line;
  zt_value old = send(recv, nid(t->reader), (int)zt_array_length(args), zt_array_ptr(args), type);
  OpKind k = op_kind(n);
  zt_value nv;
  if (k == OpKind::Or) {
    if (ZT_TEST(old)) return old;
    nv = eval(n->value, c);
  } else if (k == OpKind::And) {
    if (!ZT_TEST(old)) return old;
    nv = eval(n->value, c);
  } else {
    zt_value rhs = eval(n->value, c);
    nv = binop(old, nid(n->op), rhs);
  }
  zt_ary_push(args, nv);
  send(recv, nid(t->name), (int)zt_array_length(args), zt_array_ptr(args), type);
  gc_guard(args);
  return nv;
}

// ---------------------------------------------------------------- super and yield

// super without a literal block passes `&arg` when given, else the method's own block.
static const Block *super_block(const Node *block_arg, Ctx &c, Block &storage) {
  if (block_arg) return block_from_value(eval(block_arg, c), storage);
  return method_block(c);
}

zt_value eval_super(const SuperNode *n, Ctx &c) {
  ArgList args;
  eval_args(n->args, c, args);
  c.frame->line = n->line;
  zt_value r;
  if (n->block) {
    r = with_literal_block(n->block, c, [&](const Block *b) { return call_super(args.argc, args.argv(), b); });
  } else {
    Block storage(BlockKind::None);
    r = call_super(args.argc, args.argv(), super_block(n->block_arg, c, storage));
  }
  gc_guard(args.ary);
  return r;
}

// Bare super passes the method's parameters as they are now.
zt_value eval_zsuper(const ZSuperNode *n, Ctx &c) {
  Frame *mf = method_frame_of(c);
  if (!mf || !mf->me) raise_str(zt_eRuntimeError, "super called outside of method");
  if (mf->me->kind != MethodKind::Ast)
    raise_str(zt_eRuntimeError,
              "implicit argument passing of super from method defined by define_method() is not supported. "
              "Specify all arguments explicitly.");
  Ctx *mc = mf->kind == FrameKind::Method ? ctx_of(mf) : nullptr;  // eval frames: the call's arguments
  auto *def = static_cast<const DefNode *>(mf->me->body);
  const ParamsNode *p = def->params;
  zt_value args = ary_new_hidden(mf->argc + 2);
  auto local = [&](const Param &prm, int pos) -> zt_value {
    if (prm.index >= 0 && mc) return mc->locals[prm.index];
    return pos >= 0 && pos < mf->argc ? mf->argv[pos] : ZT_VALUE_NIL;
  };
  int pos = 0;
  for (const Param &prm : p->pre) coll::ary_push_fast(args, local(prm, pos++));
  for (const Param &prm : p->opt) coll::ary_push_fast(args, local(prm, pos++));
  if (p->has_rest) {
    if (p->rest.index >= 0 && mc) {
      zt_value r = mc->locals[p->rest.index];
      if (is_array_v(r))
        for (long i = 0; i < coll::ary_len(r); i++) coll::ary_push_fast(args, coll::ary_at(r, i));
    } else {
      // anonymous rest: the arguments it took, from the call's own list
      int argc = mf->argc;
      if ((!p->kw.empty() || p->has_kwrest) && argc > 0 && is_hash_v(mf->argv[argc - 1])) argc--;
      int npre = (int)p->pre.size(), npost = (int)p->post.size(), nopt = (int)p->opt.size();
      int avail = std::max(0, argc - npre - npost);
      int start = npre + std::min(nopt, avail);
      for (int i = start; i < argc - npost; i++) coll::ary_push_fast(args, mf->argv[i]);
    }
  }
  for (const Param &prm : p->post) coll::ary_push_fast(args, local(prm, -1));
  if (!p->kw.empty() || p->has_kwrest) {
    zt_value h = zt_hash_new();
    for (const Param &prm : p->kw) zt_hash_aset(h, ZT_ID_TO_SYM(nid(prm.name)), local(prm, -1));
    if (p->has_kwrest && p->kwrest.index >= 0 && mc) {
      zt_value kr = mc->locals[p->kwrest.index];
      if (is_hash_v(kr)) {
        zt_value keys = zt_hash_keys(kr);
        for (long i = 0; i < coll::ary_len(keys); i++)
          zt_hash_aset(h, coll::ary_at(keys, i), zt_hash_aref(kr, coll::ary_at(keys, i)));
      }
    }
    if (zt_hash_size_num(h) > 0) coll::ary_push_fast(args, h);
  }
  c.frame->line = n->line;
  int argc = (int)coll::ary_len(args);
  zt_value r;
  if (n->block)
    r = with_literal_block(n->block, c, [&](const Block *b) { return call_super(argc, zt_array_ptr(args), b); });
  else
    r = call_super(argc, zt_array_ptr(args), mf->block);
  gc_guard(args);
  return r;
}

zt_value eval_yield(const YieldNode *n, Ctx &c) {
  const Block *blk = method_block(c);
  if (!blk || blk->kind == BlockKind::None) raise_str(zt_eLocalJumpError, "no block given (yield)");
  if (n->args.size() == 1 && n->args[0]->kind != Kind::Splat) {
    zt_value a = eval(n->args[0], c);
    c.frame->line = n->line;
    return yield_block(blk, 1, &a);
  }
  ArgList args;
  eval_args(n->args, c, args);
  c.frame->line = n->line;
  zt_value r = yield_block(blk, args.argc, args.argv());
  gc_guard(args.ary);
  return r;
}

zt_value eval_lambda(const LambdaNode *n, Ctx &c) {
  Block b(BlockKind::Ast);
  init_ast_block(b, n->block, c);
  b.lambda = true;
  return proc_from_block(&b, true);
}

// ---------------------------------------------------------------- parameters

enum class Bind { Method, Lambda, Proc };

static void set_param(Ctx &c, const Param &p, zt_value v) {
  if (p.destructure) {
    assign_mlhs(p.destructure, masgn_array(v), c);
    return;
  }
  if (p.index >= 0) c.locals[p.index] = v;
}

static std::string key_name(zt_value k) {
  if (ZT_SYMBOL_P(k)) return std::string(id_name(zt_sym_to_id(k)));
  return inspect(k);
}

static void bind_keywords(Ctx &c, const ParamsNode *p, zt_value kwh) {
  std::vector<std::string> missing;
  for (const Param &prm : p->kw) {
    zt_value key = ZT_ID_TO_SYM(nid(prm.name));
    zt_value v = kwh != ZT_VALUE_NIL ? zt_hash_lookup2(kwh, key, ZT_VALUE_UNDEF) : ZT_VALUE_UNDEF;
    if (v == ZT_VALUE_UNDEF) {
      if (!prm.default_value) {
        missing.push_back(prm.name.str);
        continue;
      }
      v = eval(prm.default_value, c);
    }
    if (prm.index >= 0) c.locals[prm.index] = v;
  }
  if (!missing.empty()) {
    std::string msg = missing.size() == 1 ? "missing keyword: " : "missing keywords: ";
    for (size_t i = 0; i < missing.size(); i++) msg += (i ? ", " : "") + missing[i];
    raise_str(zt_eArgError, msg);
  }
  zt_value rest = p->has_kwrest ? zt_hash_new() : ZT_VALUE_NIL;
  if (kwh != ZT_VALUE_NIL) {
    std::vector<std::string> unknown;
    zt_value keys = zt_hash_keys(kwh);
    for (long i = 0; i < coll::ary_len(keys); i++) {
      zt_value k = coll::ary_at(keys, i);
      bool known = false;
      if (ZT_SYMBOL_P(k))
        for (const Param &prm : p->kw)
          if (nid(prm.name) == zt_sym_to_id(k)) known = true;
      if (known) continue;
      if (p->has_kwrest) zt_hash_aset(rest, k, zt_hash_aref(kwh, k));
      else unknown.push_back(key_name(k));
    }
    if (!unknown.empty()) {
      std::string msg = unknown.size() == 1 ? "unknown keyword: " : "unknown keywords: ";
      for (size_t i = 0; i < unknown.size(); i++) msg += (i ? ", " : "") + unknown[i];
      raise_str(zt_eArgError, msg);
    }
  }
  if (p->has_kwrest && p->kwrest.index >= 0) c.locals[p->kwrest.index] = rest;
}

static bool simple_params(const ParamsNode *p) {
  if (!p->opt.empty() || p->has_rest || !p->post.empty() || !p->kw.empty() || p->has_kwrest || p->has_block ||
      p->excess_comma)
    return false;
  for (const Param &prm : p->pre)
    if (prm.destructure) return false;
  return true;
}

static void bind_params(Ctx &c, const ParamsNode *p, int argc, const zt_value *argv, const Block *blk, Bind mode) {
  if (!p) {
    if (mode != Bind::Proc && argc != 0) raise_arity(argc, 0, 0);
    return;
  }
  int npre = (int)p->pre.size(), nopt = (int)p->opt.size(), npost = (int)p->post.size();
  if (p->simple < 0) p->simple = simple_params(p) ? 1 : 0;
  if (p->simple) {
    if (mode != Bind::Proc) {
      if (argc != npre) raise_arity(argc, npre, npre);
      for (int i = 0; i < npre; i++) c.locals[p->pre[i].index] = argv[i];
      return;
    }
    // a block of plain parameters: missing ones are nil, extra ones dropped; one array argument
    // spreads over several parameters (no code runs while they are bound, so it needs no copy)
    if (argc == 1 && npre > 1) {
      zt_value a = argv[0];
      zt_value ary = is_array_v(a) ? a : zt_check_array_type(a);
      if (ary != ZT_VALUE_NIL) {
        long n = coll::ary_len(ary);
        for (int i = 0; i < npre; i++)
          if (p->pre[i].index >= 0) c.locals[p->pre[i].index] = i < n ? coll::ary_at(ary, i) : ZT_VALUE_NIL;
        gc_guard(ary);
        return;
      }
    }
    for (int i = 0; i < npre; i++)
      if (p->pre[i].index >= 0) c.locals[p->pre[i].index] = i < argc ? argv[i] : ZT_VALUE_NIL;
    return;
  }
  zt_value holder = 0;  // keeps a spread array reachable
  if (mode == Bind::Proc && argc == 1 &&
      (npre + npost + nopt > 1 || p->excess_comma || (p->has_rest && npre + npost + nopt > 0))) {
    zt_value a = argv[0];
    zt_value ary = is_array_v(a) ? a : zt_check_array_type(a);
    if (ary != ZT_VALUE_NIL) {
      holder = zt_ary_dup(ary);
      argc = (int)zt_array_length(holder);
      argv = zt_array_ptr(holder);
    }
  }
  zt_value kwh = ZT_VALUE_NIL;
  bool haskw = !p->kw.empty() || p->has_kwrest;
  if (haskw && argc > npre + npost && is_hash_v(argv[argc - 1])) {
    kwh = argv[argc - 1];
    argc--;
  }
  if (mode != Bind::Proc) {
    int min = npre + npost, max = p->has_rest ? -1 : min + nopt;
    if (argc < min || (max >= 0 && argc > max)) raise_arity(argc, min, max);
  } else if (!p->has_rest && argc > npre + nopt + npost) {
    argc = npre + nopt + npost;
  }
  int avail = std::max(0, argc - npre - npost);
  int nopt_used = std::min(nopt, avail);
  int nrest = avail - nopt_used;
  int i = 0;
  for (int k = 0; k < npre; k++) set_param(c, p->pre[k], i < argc ? argv[i++] : ZT_VALUE_NIL);
  for (int k = 0; k < nopt_used; k++) set_param(c, p->opt[k], argv[i++]);
  zt_value rest = ZT_VALUE_NIL;
  if (p->has_rest) rest = zt_ary_new_from_values(nrest, argv + i);
  i += nrest;
  for (int k = 0; k < npost; k++) set_param(c, p->post[k], i < argc ? argv[i++] : ZT_VALUE_NIL);
  if (p->has_rest && p->rest.index >= 0) c.locals[p->rest.index] = rest;
  for (int k = nopt_used; k < nopt; k++) {
    zt_value v = eval(p->opt[k].default_value, c);
    set_param(c, p->opt[k], v);
  }
  if (haskw) bind_keywords(c, p, kwh);
  if (p->has_block && p->block.index >= 0) c.locals[p->block.index] = proc_from_block(blk);
  gc_guard(holder);
}

int params_arity(const ParamsNode *p) {
  if (!p) return 0;
  int req = (int)(p->pre.size() + p->post.size());
  bool reqkw = false;
  for (const Param &k : p->kw)
    if (!k.default_value) reqkw = true;
  if (reqkw) req++;
  bool opt = !p->opt.empty() || p->has_rest || (!reqkw && (!p->kw.empty() || p->has_kwrest));
  return opt ? -(req + 1) : req;
}

// ---------------------------------------------------------------- entry points

zt_value call_ast_method(const MethodEntry *me, zt_value self, zt_ident mid, int argc, const zt_value *argv,
                         const Block *block, zt_value defined_class) {
  auto *def = static_cast<const DefNode *>(me->body);
  Frame f;
  f.kind = FrameKind::Method;
  f.self = self;
  f.me = me;
  f.defined_class = defined_class;
  f.mid = mid;
  f.block = block;
  f.argc = argc;
  f.argv = argv;
  f.cref = static_cast<const Cref *>(me->cref);
  f.file = static_cast<const char *>(def->cache);
  f.line = def->line;
  FramePush push(f);
  Ctx c(&f);
  c.cref = f.cref;
  c.file = f.file;
  size_t nlocals = def->scope.locals.size();
  if (nlocals <= MAX_STACK_LOCALS)
    ctx_set_stack_locals(c, def->scope, def, 0, static_cast<zt_value *>(alloca(nlocals * sizeof(zt_value))), nlocals);
  else
    ctx_set_env(c, new_env(def->scope, 0, holder_of(def)));
  EnvRelease release{c.env};
  f.eval = &c;
  const ParamsNode *p = def->params;
  if (p && p->simple == 1 && argc == (int)p->pre.size())  // plain parameters, as many as given
    for (int i = 0; i < argc; i++) c.locals[p->pre[i].index] = argv[i];
  else
    bind_params(c, p, argc, argv, block, Bind::Method);
  try {
    return exec(def->body, c);
  } catch (Jump &j) {
    if (j.tag == ZT_TAG_RETURN && j.target == &f && j.serial == f.serial) return j.value;
    throw;
  }
}

// Whether the frame that made the block still runs. Most blocks are called by their home
// frame's own callee (each, times, a method that yields), so one look at the top of the chain
// settles it; frame_alive walks the chain and gives the same answer there.
static inline bool home_alive(const Block *b) {
  const Frame *h = b->home, *top = current->cfp;
  if (top == h || (top && top->prev == h)) return h->serial == b->home_serial;
  return frame_alive(h, b->home_serial);
}

zt_value call_ast_block(const Block *block, int argc, const zt_value *argv, const Block *blockarg, zt_value self,
                        bool lambda_semantics, const Cref *cref) {
  check_stack();
  auto *bn = static_cast<const BlockNode *>(block->node);
  Frame f;
  f.kind = FrameKind::Block;
  f.self = self;
  f.block = blockarg;
  f.argc = argc;
  f.argv = argv;
  f.cref = cref ? cref : block->cref;
  f.home = block->home && home_alive(block) ? block->home : nullptr;
  // a define_method body: its method frame stands in for the home, so super finds the method
  if (Frame *caller = current->cfp; lambda_semantics && caller && caller->kind == FrameKind::CFunc && caller->me &&
                                    caller->me->kind == MethodKind::BlockMethod && proc_block(caller->me->proc) == block)
    f.home = caller;
  // a block made in a method of another thread (Thread.new { yield }): yield reaches that
  // method's block, held as a proc since the method may return while this block runs
  alignas(Block) unsigned char outer_room[sizeof(Block)];  // built only when needed
  Block *outer = nullptr;
  if (!f.home && block->home && frame_alive_in_other_thread(block->home, block->home_serial)) {
    Frame *mf = block->home;
    while (mf && mf->kind == FrameKind::Block) mf = mf->home;
    if (mf && mf->block && mf->block->kind != BlockKind::None) {
      outer = new (outer_room) Block;
      outer->kind = BlockKind::Proc;
      outer->proc = mf->block->kind == BlockKind::Proc ? mf->block->proc : proc_from_block(mf->block);
    }
  }
  f.file = static_cast<const char *>(bn->cache);
  f.line = bn->line;
  FramePush push(f);
  Ctx c(&f);
  c.cref = f.cref;
  c.file = f.file;
  c.blk = block;
  c.outer = outer;
  c.is_block = true;
  c.lambda = lambda_semantics;
  size_t nlocals = bn->scope.locals.size();
  if (nlocals <= MAX_STACK_LOCALS)
    ctx_set_stack_locals(c, bn->scope, bn, block->env, static_cast<zt_value *>(alloca(nlocals * sizeof(zt_value))),
                         nlocals);
  else
    ctx_set_env(c, new_env(bn->scope, block->env, holder_of(bn)));
  EnvRelease release{c.env};
  f.eval = &c;
  const ParamsNode *p = bn->params;
  if (p && p->simple == 1 && argc == (int)p->pre.size()) {  // plain parameters, as many as given
    for (int i = 0; i < argc; i++)
      if (int k = p->pre[i].index; k >= 0) c.locals[k] = argv[i];
  } else {
    bind_params(c, p, argc, argv, blockarg, lambda_semantics ? Bind::Lambda : Bind::Proc);
  }
  for (;;) {
    zt_value v;
    try {
      v = exec(bn->body, c);
    } catch (Jump &j) {
      if (j.target != &f || j.serial != f.serial) throw;
      if (j.tag == ZT_TAG_REDO) continue;
      return j.value;
    }
    if (c.flow == FLOW_REDO) {
      c.flow = FLOW_NONE;
      continue;
    }
    c.flow = FLOW_NONE;
    return v;
  }
}

}  // namespace zt::frontend

namespace zt {
using namespace frontend;

// Runs block once for every set of N values next(args) gives (until it answers false), as
// yield_block would one by one; a script block's frame is set up once for the whole run.
template <int N, typename Next>
static inline __attribute__((always_inline)) void block_rounds(const Block *block, Next next) {
  zt_value args[N];
  // the frame is kept for a plain script block whose home is below this call on this thread's
  // chain (so it stays alive throughout); any other block goes by yield_block
  if (!block || block->kind != BlockKind::Ast || block->lambda || !block->home || !home_alive(block)) {
    while (next(args)) yield_block(block, N, args);
    return;
  }
  check_stack();
  auto *bn = static_cast<const BlockNode *>(block->node);
  size_t nlocals = bn->scope.locals.size();
  zt_value *slots = nlocals <= MAX_STACK_LOCALS ? static_cast<zt_value *>(alloca(nlocals * sizeof(zt_value))) : nullptr;
  const ParamsNode *p = bn->params;
  if (p && p->simple < 0) p->simple = simple_params(p) ? 1 : 0;
  bool plain = p && p->simple == 1 && p->pre.size() == N;  // |l|, |k, v|
  int pslot = plain ? p->pre[0].index : -1;
  if (N == 1 && plain && nlocals == 1 && pslot == 0) nlocals = 0;  // its one local is the parameter: none to clear
  // a body of several statements goes straight to their sequence
  bool seq = bn->body && bn->body->kind == Kind::Stmts && !bn->body->stmt;
  Frame f;
  f.kind = FrameKind::Block;
  f.self = block->self;
  f.argc = N;
  f.cref = block->cref;
  f.home = block->home;
  f.file = static_cast<const char *>(bn->cache);
  f.argv = args;
  // the state of one call of the block; what a round may change is set again at its start
  Ctx c(&f);
  c.cref = f.cref;
  c.file = f.file;
  c.blk = block;
  c.is_block = true;
  c.scope = &bn->scope;
  c.owner = bn;
  c.penv = block->env;
  f.eval = &c;
  for (;;) {
    if (!next(args)) return;
    check_interrupts();
    // what one call of the block would start from: a new serial (procs and jumps made in an
    // earlier round see that frame ended), its own line and $~ / $_, nil locals
    f.line = bn->line;
    f.backref = f.lastline = ZT_VALUE_NIL;
    f.visi = ZT_NOEX_PUBLIC;
    f.module_function = false;
    FramePush push(f);
    c.flow = FLOW_NONE;
    if (slots) {
      for (size_t i = 0; i < nlocals; i++) slots[i] = ZT_VALUE_NIL;
      c.env = 0;
      c.locals = slots;
    } else {
      ctx_set_env(c, new_env(bn->scope, block->env, holder_of(bn)));
    }
    EnvRelease release{c.env};
    if (plain) {
      if (pslot >= 0) c.locals[pslot] = args[0];
      for (int i = 1; i < N; i++)
        if (int k = p->pre[i].index; k >= 0) c.locals[k] = args[i];
    } else {
      bind_params(c, p, N, args, nullptr, Bind::Proc);
    }
    for (;;) {
      try {
        if (seq) exec_stmts(bn->body->as<StmtsNode>(), c);
        else exec(bn->body, c);
      } catch (Jump &j) {
        if (j.target != &f || j.serial != f.serial) throw;
        if (j.tag == ZT_TAG_REDO) continue;
        break;
      }
      if (c.flow == FLOW_REDO) {
        c.flow = FLOW_NONE;
        continue;
      }
      break;
    }
  }
}

void yield_block_each(const Block *block, zt_value (*next)(void *), void *data) {
  block_rounds<1>(block, [next, data](zt_value *args) { return (args[0] = next(data)) != ZT_VALUE_UNDEF; });
}

void yield_block_each2(const Block *block, bool (*next)(void *, zt_value *), void *data) {
  block_rounds<2>(block, [next, data](zt_value *args) { return next(data, args); });
}

}  // namespace zt

namespace zt::frontend {

int ast_method_arity(const MethodEntry *me) { return params_arity(static_cast<const DefNode *>(me->body)->params); }

int ast_block_arity(const Block *block) {
  auto *bn = static_cast<const BlockNode *>(block->node);
  return params_arity(bn->params);
}

zt_value ast_method_parameters(const MethodEntry *me) {
  const ParamsNode *p = static_cast<const DefNode *>(me->body)->params;
  zt_value out = zt_ary_new();
  auto add = [&](const char *kind, const Param *prm) {
    zt_value pair = zt_ary_new();
    zt_ary_push(pair, ZT_ID_TO_SYM(zt_intern(kind)));
    if (prm && !prm->name.str.empty()) zt_ary_push(pair, ZT_ID_TO_SYM(nid(prm->name)));
    zt_ary_push(out, pair);
  };
  for (const Param &x : p->pre) add("req", &x);
  for (const Param &x : p->opt) add("opt", &x);
  if (p->has_rest) add("rest", &p->rest);
  for (const Param &x : p->post) add("req", &x);
  for (const Param &x : p->kw) add(x.default_value ? "key" : "keyreq", &x);
  if (p->has_kwrest) add("keyrest", &p->kwrest);
  if (p->has_block) add("block", &p->block);
  return out;
}

}  // namespace zt::frontend
