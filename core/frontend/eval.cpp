// Expression and statement evaluation: literals, variables, assignment, control flow.
#include "frontend/eval.h"

#include <algorithm>

#include "array/array.h"
#include "encoding/enc_internal.h"
#include "numeric/numeric.h"
#include "thread/thread_internal.h"

namespace zt::frontend {

// Runs a parsed program by walking its node tree. exec takes a node in statement position and
// reports break, next, redo, retry and return by setting c.flow and handing back the value they
// carry, so its callers look at c.flow before they go on. eval takes a node in expression
// position, where a pending flow is turned into a thrown Jump by stmt_as_expr and throw_flow.
// Locals are slots reached through the Ctx, and evaluating anything may move them from the stack
// to an environment, so a slot address must not be kept across an eval. Pooled environments,
// literals and constant values cached on nodes are kept alive by the marking functions here.
Ids ids;

// ---------------------------------------------------------------- environments

// Environments of finished calls that no proc captured, by length: the next call of that
// size takes one instead of allocating (a block called per element allocates nothing for
// its locals). Only touched under the interpreter lock.
namespace {
// Lengths include the three header slots, so a pooled environment has at most 13 locals; longer
// ones are allocated for each call and left to the collector.
constexpr long POOL_MAX_LEN = 16;
constexpr int POOL_DEPTH = 32;
// Kept in slot 1 beside the fixnum tag bit. The scope's address shares that word, which works
// because a Scope is aligned and leaves its low bits zero.
constexpr zt_value ENV_CAPTURED = 2;
// A stack of free environments: n counts the valid entries, and free[n - 1] is handed out next.
// Entries at n and above are leftovers that must not be read or marked.
struct EnvPool {
  zt_value free[POOL_DEPTH];
  int n = 0;
};
EnvPool env_pool[POOL_MAX_LEN + 1];
}  // namespace

// Slot 0 is the parent, slot 1 the tagged scope, slot 2 the holder, and the locals start at slot
// 3: a scope with two locals needs length 5. Both the pooled and the fresh path deliver the locals
// as nil. A missing parent is stored as nil, which ends the walk in env_captured.
zt_value new_env(const Scope &scope, zt_value parent, zt_value holder) {
  long n = (long)scope.locals.size() + 3;
  zt_value e;
  if (n <= POOL_MAX_LEN && env_pool[n].n > 0) {
    e = env_pool[n].free[--env_pool[n].n];  // its slots were cleared on release
  } else {
    e = ary_new_hidden(n);
    zt_value *p = zt_array_ptr(e);
    // The slots are filled before the length is set, so the Array never shows a slot without a
    // value.
    for (long i = 3; i < n; i++) p[i] = ZT_VALUE_NIL;
    coll::ary_set_len(e, n);
  }
  zt_value *p = zt_array_ptr(e);
  p[0] = parent ? parent : ZT_VALUE_NIL;
  p[1] = (zt_value)(uintptr_t)&scope | 1;  // tagged like a fixnum: the collector skips it
  p[2] = holder ? holder : ZT_VALUE_NIL;
  return e;
}

// Moves a running body's locals from their stack slots to an environment. c.env and c.locals are
// switched together, so later reads and writes reach the copy, while an address into the old slots
// taken before this call no longer refers to the live variable.
zt_value ctx_materialize(Ctx &c) {
  // the stack slots stay reachable (the collector scans the machine stack) while it allocates
  zt_value e = new_env(*c.scope, c.penv, holder_of(c.owner));
  zt_value *slots = env_slots(e);
  for (size_t i = 0, n = c.scope->locals.size(); i < n; i++) slots[i] = c.locals[i];
  c.env = e;
  c.locals = slots;
  return e;
}

// The caller must be done with env, because the next call of the same length may receive it. A
// captured environment, a long one, or one that finds its pool full with 32 entries is simply left
// to the collector.
void release_env(zt_value env) {
  zt_value *p = zt_array_ptr(env);
  if (p[1] & ENV_CAPTURED) return;
  long n = (long)zt_array_length(env);
  if (n > POOL_MAX_LEN || env_pool[n].n == POOL_DEPTH) return;
  // cleared so that a pooled environment keeps nothing alive
  p[0] = ZT_VALUE_NIL;
  // The tag bit without a scope address: the slot still looks like a fixnum to the collector, and
  // the captured bit is clear.
  p[1] = 1;
  for (long i = 2; i < n; i++) p[i] = ZT_VALUE_NIL;
  env_pool[n].free[env_pool[n].n++] = env;
}

// A proc that holds env also reaches every parent through slot 0, so the whole chain has to stay
// out of the pool. If a parent were reused, the proc would see another call's locals.
void env_captured(zt_value env) {
  for (zt_value e = env; e && e != ZT_VALUE_NIL; e = env_parent(e)) {
    zt_value *p = zt_array_ptr(e);
    if (p[1] & ENV_CAPTURED) break;  // its parents are marked already
    p[1] |= ENV_CAPTURED;
  }
}

// A pooled environment may be referenced from nowhere but this static table, so it has to be
// marked here to survive until it is reused.
void env_pool_mark() {
  for (const EnvPool &pool : env_pool)
    for (int i = 0; i < pool.n; i++) mark_value(pool.free[i]);
}

// ---------------------------------------------------------------- line counting

// While collecting, each file run afterwards gets an Array in the table: nil for lines where
// no statement starts, else the number of times one started there.
zt_value coverages = ZT_VALUE_NIL;
uint64_t coverage_gen = 1;  // a program counts while its generation is the current one

void count_line(const Node *n) {
  zt_value a = (zt_value)n->prog->cov_lines;
  long i = n->line - 1;
  if (i < 0 || i >= zt_array_length(a)) return;
  zt_value *p = zt_array_ptr(a);
  if (ZT_FIXNUM_P(p[i]) && ZT_FIX2LONG(p[i]) < ZT_FIXNUM_MAX) p[i] = ZT_INT2FIX(ZT_FIX2LONG(p[i]) + 1);
}

void coverage_setup(Program *prog, std::string_view source, const std::string &file, int line) {
  if (ZT_NIL_P(coverages) || line != 1) return;
  long lines = 0;
  for (char ch : source) lines += ch == '\n';
  // A last line without a newline counts too: "a\nb" has one newline and gives 2 lines, and
  // "a\nb\n" gives 2 as well. An empty source gives 0.
  if (!source.empty() && source.back() != '\n') lines++;
  zt_value a = zt_ary_new_capa(lines);
  for (long i = 0; i < lines; i++) zt_ary_push(a, ZT_VALUE_NIL);
  // The zero is what lets count_line count there, since it skips entries that are not fixnums.
  // Several statements starting on one line share one counter.
  prog->each_node([&](const Node &n) {
    if (n.stmt && n.line >= 1 && n.line <= lines) zt_array_ptr(a)[n.line - 1] = ZT_INT2FIX(0);
  });
  zt_hash_aset(coverages, zt_str_new(file.data(), (long)file.size()), a);
  prog->info.cov_lines = a;
  // From here on the checks in exec and exec_stmt pass for this program. Changing coverage_gen
  // later stops the counting without a visit to the nodes.
  prog->info.cov_gen = coverage_gen;
}

// ---------------------------------------------------------------- literal caches

// Values cached on nodes (big integer literals, regexps without interpolation).
static std::vector<zt_value> &literal_values() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static auto *v = new std::vector<zt_value>;
  return *v;
}
void literals_mark() {
  for (zt_value v : literal_values()) mark_value(v);
}
// The value goes to two places: the list is what gets marked, while n->cache is a plain pointer
// for quick access. A value stored only on the node could be collected while the node still points
// to it.
static zt_value cache_literal(const Node *n, zt_value v) {
  // an eval'd program's holder marks its own
  if (n->prog && n->prog->holder) n->prog->literals.push_back(v);
  else literal_values().push_back(v);
  n->cache = reinterpret_cast<void *>(v);
  return v;
}

// ---------------------------------------------------------------- literals

static zt_value eval_integer(const IntegerNode *n) {
  // There are three cases: a value in fixnum range is tagged on the spot, a larger one that still
  // fits the node's value field is converted on each evaluation, and a big one is parsed from its
  // digits once and then cached.
  if (!n->big) {
    if (n->value >= ZT_FIXNUM_MIN && n->value <= ZT_FIXNUM_MAX) return ZT_INT2FIX(n->value);
    return zt_int2inum(n->value);
  }
  if (n->cache) return reinterpret_cast<zt_value>(n->cache);
  return cache_literal(n, zt_cstr_to_inum(n->text.c_str(), n->base, 0));
}

// A Fixnum with the built-in to_s goes into an ASCII-compatible buf as its digits, as the
// String it would make would.
static bool append_fixnum(zt_value buf, zt_value v) {
  // Returning false leaves buf untouched, and append_value then takes the general route through
  // to_s.
  if (!fixnum_to_s_native() || !enc::ascii_compat(enc::of_str(buf))) return false;
  // The longest text is -9223372036854775808 with 20 characters, so 24 bytes are enough.
  char d[24], *e = d + sizeof d, *p = e;
  int64_t n = ZT_FIX2LONG(v);
  // The negation is done on unsigned values because the smallest int64_t has no positive
  // counterpart and negating it directly would overflow. For -5 this computes 0 - (2^64 - 5),
  // which wraps to 5.
  uint64_t u = n < 0 ? (uint64_t)0 - (uint64_t)n : (uint64_t)n;
  // Digits are written backwards from the end of the buffer. The body runs before the test, so 0
  // still yields one digit.
  do *--p = (char)('0' + u % 10); while (u /= 10);
  if (n < 0) *--p = '-';
  // This has to be worked out before the append, which makes the length nonzero. Digits and a
  // minus sign are ASCII, so the result is known to be 7-bit exactly when the buffer was empty or
  // already known to be 7-bit.
  bool ascii = zt_string_length(buf) == 0 || enc::coderange_known(buf) == enc::CR_7BIT;
  zt_str_cat(buf, p, (long)(e - p));
  if (ascii) enc::set_coderange(buf, enc::CR_7BIT);
  return true;
}

// A String is appended as it is; for other values to_s is called in function-call form. When that
// does not return a String, the result is dropped and zt_any_to_s supplies the text.
static void append_value(zt_value buf, zt_value v) {
  if (ZT_FIXNUM_P(v) && append_fixnum(buf, v)) return;
  if (!is_string_v(v)) {
    zt_value s = send(v, ids.to_s, 0, nullptr, zt::CallType::FCall);
    v = is_string_v(s) ? s : zt_any_to_s(v);
  }
  zt_str_append(buf, v);
}

// The encoding of a literal: its source's, UTF-8 when it holds a \u escape.
static int literal_enc(const Node *n) {
  if (n->kind == Kind::Str && n->as<StrNode>()->unicode) return ENCIDX_UTF8;
  return n->prog && n->prog->enc_index >= 0 ? n->prog->enc_index : ENCIDX_UTF8;
}

// Each evaluation makes a new String. The first one tries to build a template on the node; nonzero
// embed_flags mean it exists and later evaluations copy from it. heap_form records that the text
// did not fit one, so the attempt is not repeated.
static zt_value eval_str(const StrNode *n) {
  if (__builtin_expect(n->embed_flags != 0, 1)) return str_new_embedded(n->embed_flags, n->embed);
  if (!n->heap_form) {
    if (str_embed_template(n->value, literal_enc(n), &n->embed_flags, n->embed))
      return str_new_embedded(n->embed_flags, n->embed);
    n->heap_form = true;
  }
  return str_new(n->value, literal_enc(n));
}

// Unlike eval_str, this returns the same frozen String for every evaluation of the node, so
// callers must not modify it.
zt_value str_key_literal(const Node *n) {
  if (n->cache) return reinterpret_cast<zt_value>(n->cache);
  zt_value s = str_new(n->as<StrNode>()->value, literal_enc(n));
  ZT_HEADER(s)->flags |= ZT_FLAG_FROZEN;
  return cache_literal(n, s);
}

// With hidden set, the String is made without a class (no heap walk finds it) and the caller
// gives it one.
static zt_value eval_interp(const Node *n, const std::vector<Node *> &parts, Ctx &c, bool hidden = false) {
  int enc = literal_enc(n);
  for (const Node *p : parts)
    if (p && p->kind == Kind::Str && p->as<StrNode>()->unicode) enc = ENCIDX_UTF8;
  zt_value buf = str_new("", enc);
  if (hidden) ZT_HEADER(buf)->cls = 0;
  for (const Node *p : parts) {
    if (p && p->kind == Kind::Str) {
      const std::string &s = p->as<StrNode>()->value;
      zt_str_cat(buf, s.data(), (long)s.size());
    } else {
      // An empty interpolation can arrive as a null part: eval turns it into nil, and nil's to_s
      // is appended.
      zt_value v = eval(p, c);
      append_value(buf, v);
    }
  }
  return buf;
}

zt_value str_key_interp(const Node *n, Ctx &c) { return eval_interp(n, n->as<InterpNode>()->parts, c, true); }

static zt_value eval_regex(const RegexNode *n, Ctx &c) {
  // The cache is filled for a pattern without interpolation or with the once option. In the second
  // case a hit also means that the interpolated expressions are not evaluated again.
  if (n->cache) return reinterpret_cast<zt_value>(n->cache);
  if (!zt_cRegexp) raise_str(zt_eNotImpError, "regular expressions are not available");
  // A literal is a pattern with no parts or with a single Str part; anything else is evaluated as
  // interpolation.
  bool literal = n->parts.size() <= 1 && (n->parts.empty() || (n->parts[0] && n->parts[0]->kind == Kind::Str));
  // /e, /s and /u fix the pattern to EUC-JP, Windows-31J or UTF-8; /n makes it binary
  int enc = n->prog && n->prog->enc_index >= 0 ? n->prog->enc_index : ENCIDX_UTF8, flags = n->flags;
  bool forced = false;
  // When several of these letters are given, the last one decides enc while their flag bits add
  // up. If the named encoding is not found, enc keeps its earlier value.
  for (char o : n->options) {
    const char *name = o == 'e' ? "EUC-JP" : o == 's' ? "Windows-31J" : o == 'u' ? "UTF-8" : nullptr;
    if (name) {
      int i = zt_enc_find_index(name);
      if (i >= 0) enc = i;
      flags |= 16;
      forced = true;
    } else if (o == 'n') {
      enc = ENCIDX_ASCII8BIT;
      flags |= 32;
      forced = true;
    }
  }
  zt_value src = literal ? str_new(n->parts.empty() ? "" : n->parts[0]->as<StrNode>()->value, enc)
                         : eval_interp(n, n->parts, c);
  // interpolated text brings its encoding in, as it does to a string literal
  if (!literal && forced) set_enc_index(src, enc);
  zt_value args[2] = {src, ZT_INT2FIX(flags)};
  zt_value re = send(zt_cRegexp, ids.regexp_new, 2, args, zt::CallType::Normal);
  if (literal || n->once) cache_literal(n, re);
  return re;
}

zt_value eval_array_literal(const std::vector<Node *> &elems, Ctx &c) {
  // Literals can nest, and each level recurses through eval to here, so the stack depth is checked
  // on entry.
  check_stack();
  zt_value a = zt_ary_new_capa((long)elems.size());
  for (const Node *e : elems) {
    if (e->kind == Kind::Splat) {
      zt_value v = zt_Array(eval(e->as<SplatNode>()->value, c));
      zt_ary_cat(a, zt_array_ptr(v), (long)zt_array_length(v));
      // zt_ary_cat receives only a pointer into v's storage. The guard keeps v itself visible to
      // the stack scan until the copy is done; otherwise the compiler may drop it early.
      gc_guard(v);
    } else {
      zt_value v = eval(e, c);
      zt_ary_push(a, v);
    }
  }
  return a;
}

static zt_value eval_hash(const HashNode *n, Ctx &c) {
  zt_value h = zt_hash_new();
  // A pair without a key stands for `**src`, whose number of entries is not known yet, so the size
  // is reserved only when there is no such pair.
  if (std::none_of(n->pairs.begin(), n->pairs.end(), [](auto &pr) { return !pr.first; }))
    zt::coll::hash_reserve(h, (long)n->pairs.size());
  for (auto &pr : n->pairs) {
    if (!pr.first) {
      zt_value src = check_hash(eval(pr.second, c));
      // The keys are collected into an Array of their own before anything is stored. Pairs are
      // stored in source order and a later one replaces an earlier: `{a: 1, **{a: 2}}` ends with a
      // as 2.
      zt_value keys = zt_hash_keys(src);
      for (long i = 0; i < (long)zt_array_length(keys); i++) {
        zt_value k = zt_array_ptr(keys)[i];
        zt_hash_aset(h, k, zt_hash_aref(src, k));
      }
      continue;
    }
    // a string literal key is made frozen at once: aset keeps a frozen key as it is
    zt_value k;
    if (pr.first->kind == Kind::Str) {
      k = str_new(pr.first->as<StrNode>()->value, literal_enc(pr.first));
      ZT_HEADER(k)->flags |= ZT_FLAG_FROZEN;
    } else {
      k = eval(pr.first, c);
    }
    zt_value v = eval(pr.second, c);
    zt_hash_aset(h, k, v);
  }
  return h;
}

// ---------------------------------------------------------------- variables

static zt_value backref_value() { return zt_backref_get(); }

// `$2` is evaluated as m[2] on the last match, and is nil without a match.
static zt_value eval_nth_ref(const NthRefNode *n) {
  zt_value m = backref_value();
  if (m == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  zt_value i = ZT_INT2FIX(n->nth);
  return send(m, ids.brackets, 1, &i, zt::CallType::FCall);
}

static zt_value eval_back_ref(const BackRefNode *n) {
  zt_value m = backref_value();
  if (m == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  switch (n->which) {
    case '&': {
      zt_value i = ZT_INT2FIX(0);
      return send(m, ids.brackets, 1, &i, zt::CallType::FCall);
    }
    case '`': return send(m, ids.pre_match, 0, nullptr, zt::CallType::FCall);
    case '\'': return send(m, ids.post_match, 0, nullptr, zt::CallType::FCall);
    default: {
      zt_value caps = send(m, ids.captures, 0, nullptr, zt::CallType::FCall);
      if (!is_array_v(caps)) return ZT_VALUE_NIL;
      // Searches from the end for the last group that took part in the match: captures of ["a",
      // "b", nil] give "b", and nil if no group matched.
      for (long i = (long)zt_array_length(caps); i-- > 0;)
        if (zt_array_ptr(caps)[i] != ZT_VALUE_NIL) return zt_array_ptr(caps)[i];
      return ZT_VALUE_NIL;
    }
  }
}

// Evaluates the left side of `A::X` and insists on a class or module, so `5::X` raises TypeError
// before any constant is looked up.
zt_value const_scope_value(const Node *scope, Ctx &c) {
  zt_value k = eval(scope, c);
  if (!is_module_v(k))
    raise_fmt(zt_eTypeError, "%s is not a class/module", to_s(zt_inspect(k)).c_str());
  return k;
}

// A lexical constant's value, cached on its node until any constant or ancestry changes.
namespace {
// An entry counts only while its serial equals const_serial. const_caches_mark skips the values of
// other entries, so a stale value may already be collected, and the serial must be compared before
// value is used.
struct ConstCache {
  uint64_t serial = 0;
  const Cref *cref = nullptr;
  zt_value value = ZT_VALUE_NIL;
  bool dead = false;  // its program was freed: dropped at the next marking
};
SiteRegistry<ConstCache> &const_caches() {
  static auto *r = new SiteRegistry<ConstCache>;
  return *r;
}
}  // namespace

void const_caches_mark() {
  auto &r = const_caches();
  // Sweeping comes first so that the loop below does not meet entries whose program was freed.
  r.sweep();
  for (ConstCache *cc : r.sites)
    if (cc->serial == const_serial) mark_value(cc->value);
}

void const_sites_release(const std::vector<void *> &sites) { const_caches().release(sites); }

static zt_value eval_const(const ConstNode *n, Ctx &c) {
  zt_ident id = nid(n->name);
  if (n->top) return const_get_under(zt_cObject, id, false);
  if (n->scope) return const_get_under(const_scope_value(n->scope, c), id, true);
  auto *cc = static_cast<ConstCache *>(n->cache);
  // Both comparisons are needed: the serial notices changed constants, and the cref notices that
  // the same node is running in a different lexical scope.
  if (cc && cc->serial == const_serial && cc->cref == c.cref) return cc->value;
  zt_value v;
  // A constant that is not found goes to const_lookup and leaves the cache alone, so the next
  // evaluation looks it up again.
  if (!const_lookup_found(c.cref, id, &v)) return const_lookup(c.cref, id);
  if (!cc) {
    cc = new ConstCache;
    const_caches().add(cc);
    // An eval'd program can be freed before the interpreter ends, so it keeps a list of its cache
    // entries to be released with it.
    if (n->prog && n->prog->holder) n->prog->const_sites.push_back(cc);
    n->cache = cc;
  }
  cc->serial = const_serial;  // read after the look-up: an autoload it ran has bumped it
  cc->cref = c.cref;
  cc->value = v;
  return v;
}

static void cdecl_set(const CDeclNode *n, zt_value v, Ctx &c) {
  // `::X = v` sets on Object, `A::X = v` on A, and a plain `X = v` on the class of the innermost
  // lexical scope.
  zt_value k = n->top ? zt_cObject : n->scope ? const_scope_value(n->scope, c) : c.cref->klass;
  zt_const_set(k, nid(n->name), v);
}

// ---------------------------------------------------------------- assignment

zt_value masgn_array(zt_value v) {
  // An Array is passed on uncopied, so the assignment that follows must only read it. A value that
  // does not convert is wrapped: `a, b = 1` assigns from [1].
  if (is_array_v(v)) return v;
  zt_value a = zt_check_array_type(v);
  if (a != ZT_VALUE_NIL) return a;
  return zt_ary_new_from_values(1, &v);
}

void assign_mlhs(const MlhsNode *m, zt_value ary, Ctx &c) {
  long npre = (long)m->pre.size(), npost = (long)m->post.size();
  for (long i = 0; i < npre; i++) assign(m->pre[i], coll::ary_at(ary, i), c);
  if (!m->has_splat) return;
  // Read only after the leading targets are assigned, since assigning to an attribute runs a
  // method that may change the Array.
  long len = coll::ary_len(ary);
  // For `a, *b, c = 1, 2, 3, 4` this is max(1, 4 - 1) = 3, so b gets [2, 3] and c takes index 3.
  // With the single value 1 it is max(1, 0) = 1: b gets an empty Array and c takes index 1, past
  // the end. The max keeps trailing targets from reusing elements already given to the leading
  // ones.
  long rest_end = std::max(npre, len - npost);
  // A bare `*` has no target: its elements are skipped, yet they still shift where the trailing
  // targets start.
  if (m->splat) {
    zt_value rest = rest_end > npre ? zt_ary_subseq(ary, npre, rest_end - npre) : zt_ary_new();
    if (rest == ZT_VALUE_NIL) rest = zt_ary_new();
    assign(m->splat, rest, c);
  }
  for (long i = 0; i < npost; i++) assign(m->post[i], coll::ary_at(ary, rest_end + i), c);
}

void assign(const Node *t, zt_value v, Ctx &c) {
  switch (t->kind) {
    case Kind::LAsgn: {
      auto *n = t->as<LAsgnNode>();
      *lvar_slot(c, n->depth, n->index) = v;
      return;
    }
    case Kind::IAsgn: ivar_set(self_of(c), nid(t->as<VarAsgnNode>()->name), v); return;
    case Kind::GAsgn: gvar_set(nid(t->as<VarAsgnNode>()->name), v); return;
    case Kind::CVAsgn: zt_cvar_set(cvar_scope(c), nid(t->as<VarAsgnNode>()->name), v); return;
    case Kind::CDecl: cdecl_set(t->as<CDeclNode>(), v, c); return;
    case Kind::AttrAsgn: {
      auto *n = t->as<AttrAsgnNode>();
      // By this point v has been evaluated, so in `a.x, b.y = 1, 2` the receivers are evaluated
      // after the right-hand side and one at a time, each just before its own setter call.
      zt_value recv = eval(n->recv, c);
      if (n->safe_nav && recv == ZT_VALUE_NIL) return;
      zt_value args = eval_array_literal(n->args, c);
      // The assigned value becomes the last argument, after any index arguments: `a[1] = 5` passes
      // 1 and 5. A receiver written as `self` gets a function-style call, which may reach private
      // setters.
      zt_ary_push(args, v);
      send(recv, nid(n->name), (int)zt_array_length(args), zt_array_ptr(args),
           n->recv->kind == Kind::Self ? zt::CallType::FCall : zt::CallType::Normal);
      // send was given only a pointer into args, so the Array itself has to be kept alive until
      // the call is over.
      gc_guard(args);
      return;
    }
    case Kind::Mlhs: assign_mlhs(t->as<MlhsNode>(), masgn_array(v), c); return;
    case Kind::Splat: {
      auto *s = t->as<SplatNode>();
      if (s->value) assign(s->value, zt_Array(v), c);
      return;
    }
    default: raise_fmt(zt_eNotImpError, "cannot assign to %s", kind_name(t->kind));
  }
}

// The right-hand side is complete before the first target changes, which makes `a, b = b, a` swap.
// The expression's value is the right-hand side itself, not the converted Array: `(a, b = 1)` is
// 1. An Array literal was just built here and needs no conversion.
static zt_value eval_masgn(const MAsgnNode *n, Ctx &c) {
  zt_value v = eval(n->value, c);
  zt_value ary = n->value->kind == Kind::Array ? v : masgn_array(v);
  assign_mlhs(n->lhs, ary, c);
  return v;
}


// Reads the target of an op-assign; `||=` and `&&=` treat an undefined variable as nil.
static zt_value opasgn_read(const Node *t, Ctx &c, bool lenient) {
  switch (t->kind) {
    case Kind::LAsgn: {
      auto *n = t->as<LAsgnNode>();
      return *lvar_slot(c, n->depth, n->index);
    }
    case Kind::IAsgn: return ivar_get(self_of(c), nid(t->as<VarAsgnNode>()->name));
    case Kind::GAsgn: return gvar_get(nid(t->as<VarAsgnNode>()->name));
    case Kind::CVAsgn: {
      zt_value k = cvar_scope(c);
      zt_ident id = nid(t->as<VarAsgnNode>()->name);
      // Class variables are the one kind here that consults lenient: without this test, `@@x ||=
      // 1` on an unset variable would go on to zt_cvar_get.
      if (lenient && !ZT_TEST(zt_cvar_defined(k, id))) return ZT_VALUE_NIL;
      return zt_cvar_get(k, id);
    }
    default: raise_fmt(zt_eNotImpError, "cannot op-assign to %s", kind_name(t->kind));
  }
}

// `x op= v` on the local x.
static inline __attribute__((always_inline)) zt_value opasgn_local(const OpAsgnNode *n, const LAsgnNode *lv, Ctx &c) {
  zt_value *slot = lvar_slot(c, lv->depth, lv->index);
  // The old value is read before the right side runs, so with x as 1, `x += (x = 5)` computes 1 +
  // 5 and stores 6.
  zt_value old = *slot;
  const Node *v = n->value;
  zt_value rhs;
  if (v->kind == Kind::Integer && !v->as<IntegerNode>()->big && fixable(v->as<IntegerNode>()->value))  // `n += 1`
    rhs = ZT_INT2FIX(v->as<IntegerNode>()->value);
  else
    rhs = eval_expr(v, c);
  // ZT_VALUE_UNDEF is the fast path's way of declining; it is not a result and must not reach the
  // slot.
  zt_value nv = opasgn_fast(n, old, rhs);
  if (__builtin_expect(nv == ZT_VALUE_UNDEF, 0)) nv = opasgn_binop_slow(n, old, rhs);
  // a slot of this body's own may have moved to an environment meanwhile (one of an enclosing
  // scope is in its environment already and stays where it is)
  if (lv->depth == 0) slot = c.locals + lv->index;
  *slot = nv;
  return nv;
}

static __attribute__((noinline)) zt_value eval_opasgn(const OpAsgnNode *n, Ctx &c) {
  const Node *t = n->target;
  if (t->kind == Kind::AttrAsgn) return eval_opasgn_attr(n, t->as<AttrAsgnNode>(), c);
  OpKind k = op_kind(n);
  if (t->kind == Kind::CDecl) {
    auto *cd = t->as<CDeclNode>();
    // The scope expression is evaluated once and used for both the read and the write, so `A::X
    // ||= 1` evaluates A a single time. Zero means a plain name, which is looked up lexically.
    zt_value scope = cd->top ? zt_cObject : cd->scope ? const_scope_value(cd->scope, c) : 0;
    zt_ident id = nid(cd->name);
    zt_value old = ZT_VALUE_NIL;
    bool defined = scope ? zt_const_defined(scope, id) : const_defined_lexical(c.cref, id);
    // an undefined constant reads as nil for ||= and &&=, and raises NameError otherwise
    if (defined || k == OpKind::Bin) old = scope ? const_get_under(scope, id, false) : const_lookup(c.cref, id);
    zt_value nv;
    if (k == OpKind::Or) {
      if (defined && ZT_TEST(old)) return old;
      nv = eval(n->value, c);
    } else if (k == OpKind::And) {
      if (!ZT_TEST(old)) return old;
      nv = eval(n->value, c);
    } else {
      zt_value rhs = eval(n->value, c);
      nv = binop(old, nid(n->op), rhs);
    }
    // A plain name is read through the lexical scopes but written to the innermost class. With X
    // as 1 outside, `X += 1` inside class B leaves the outer X alone and sets B::X to 2.
    zt_const_set(scope ? scope : c.cref->klass, id, nv);
    return nv;
  }
  if (t->kind == Kind::LAsgn && k == OpKind::Bin) return opasgn_local(n, t->as<LAsgnNode>(), c);  // x op= v
  zt_value old = opasgn_read(t, c, k != OpKind::Bin);
  zt_value nv;
  if (k == OpKind::Or) {
    // The short circuit skips the assignment as well as the right side, so the target is not
    // written again with its old value.
    if (ZT_TEST(old)) return old;
    nv = eval(n->value, c);
  } else if (k == OpKind::And) {
    if (!ZT_TEST(old)) return old;
    nv = eval(n->value, c);
  } else {
    zt_value rhs = eval(n->value, c);
    nv = binop(old, nid(n->op), rhs);
  }
  assign(t, nv, c);
  return nv;
}

// ---------------------------------------------------------------- control flow

[[noreturn]] void invalid_jump(Ctx &c, const Node *n, const char *what) {
  raise_str(zt_eSyntaxError, std::string(c.file ? c.file : "-") + ":" + std::to_string(n->line) + ": Invalid " + what);
}

// The inverse of tag_of_flow; a new kind of jump has to be added to both. Anything unlisted is
// treated as a return in either direction.
static int flow_of_tag(int tag) {
  switch (tag) {
    case ZT_TAG_BREAK: return FLOW_BREAK;
    case ZT_TAG_NEXT: return FLOW_NEXT;
    case ZT_TAG_REDO: return FLOW_REDO;
    case ZT_TAG_RETRY: return FLOW_RETRY;
    default: return FLOW_RETURN;
  }
}
static int tag_of_flow(int f) {
  switch (f) {
    case FLOW_BREAK: return ZT_TAG_BREAK;
    case FLOW_NEXT: return ZT_TAG_NEXT;
    case FLOW_REDO: return ZT_TAG_REDO;
    case FLOW_RETRY: return ZT_TAG_RETRY;
    default: return ZT_TAG_RETURN;
  }
}

// Turns a pending flow into an exception and does not return. break, next and redo go to the
// innermost loop, or to the frame when there is none; retry goes to the active rescue clause and
// return to the frame.
void throw_flow(Ctx &c, zt_value v) {
  int f = c.flow;
  // Must be cleared before the throw: an ensure clause that runs as the Jump passes tests c.flow
  // to learn whether it jumped itself, and a leftover value would pass for its own.
  c.flow = FLOW_NONE;
  switch (f) {
    case FLOW_BREAK:
    case FLOW_NEXT:
    case FLOW_REDO:
      if (c.loop) throw Jump(tag_of_flow(f), v, c.loop, 0);
      throw Jump(tag_of_flow(f), v, c.frame, c.frame->serial);
    case FLOW_RETRY: throw Jump(ZT_TAG_RETRY, v, c.rescue, 0);
    default: throw Jump(ZT_TAG_RETURN, v, c.frame, c.frame->serial);
  }
}

// `return` in a proc leaves the method (or lambda) the proc was made in: the target its block
// recorded when it was made (the frames between may have ended since), while it still runs.
[[noreturn]] static void return_from_proc(Ctx &c, zt_value v) {
  const Block *b = c.blk;
  Frame *h = b && b->ret_home && frame_alive(b->ret_home, b->ret_serial) ? b->ret_home : nullptr;
  if (!h || h->kind == FrameKind::Class) raise_str(zt_eLocalJumpError, "unexpected return");
  throw Jump(ZT_TAG_RETURN, v, h, h->serial);
}

// `break` in a proc ends the call the block literal was given to.
[[noreturn]] static void break_from_proc(Ctx &c, zt_value v) {
  const Block *b = c.blk;
  if (b && b->kind == BlockKind::Ast && b->home && frame_alive(b->home, b->home_serial)) {
    // The literal's call is still running only if its node is among the home context's active
    // block sites. If that call has returned, as for a proc that was stored, no site matches and
    // LocalJumpError is raised. The home's serial travels with the Jump because each activation of
    // the method shares the same node.
    if (Ctx *hc = ctx_of(b->home))
      for (BlockSite *s = hc->sites; s; s = s->prev)
        if (s->node == b->node) throw Jump(ZT_TAG_BREAK, v, b->node, b->home_serial);
  }
  raise_str(zt_eLocalJumpError, "break from proc-closure");
}

static zt_value exec_jump(const Node *n, Ctx &c) {
  switch (n->kind) {
    case Kind::Return: {
      // The operand is evaluated before c.flow is set, so code run for the operand does not find a
      // flow already pending.
      zt_value v = eval(n->as<JumpNode>()->value, c);
      // In a plain block, `return` has to leave other calls on the way to its method, so it
      // throws. In a method or lambda body, setting c.flow is enough.
      if (c.is_block && !c.lambda) return_from_proc(c, v);
      if (c.frame->kind == FrameKind::Class) raise_str(zt_eLocalJumpError, "unexpected return");
      c.flow = FLOW_RETURN;
      return v;
    }
    case Kind::Break: {
      zt_value v = eval(n->as<JumpNode>()->value, c);
      // A loop inside a block comes first: break then ends the loop and not the block's call.
      if (c.loop || (c.is_block && c.lambda)) {
        c.flow = FLOW_BREAK;
        return v;
      }
      if (c.is_block) break_from_proc(c, v);
      invalid_jump(c, n, "break");
    }
    case Kind::Next: {
      zt_value v = eval(n->as<JumpNode>()->value, c);
      if (!c.loop && !c.is_block) invalid_jump(c, n, "next");
      c.flow = FLOW_NEXT;
      return v;
    }
    case Kind::Redo:
      if (!c.loop && !c.is_block) invalid_jump(c, n, "redo");
      c.flow = FLOW_REDO;
      return ZT_VALUE_NIL;
    default:  // Retry
      // c.rescue is set only while a rescue clause's body runs, so retry elsewhere is a
      // SyntaxError.
      if (!c.rescue) invalid_jump(c, n, "retry");
      c.flow = FLOW_RETRY;
      return ZT_VALUE_NIL;
  }
}

namespace {
// Makes a loop the target of break, next and redo for the lifetime of this object. The destructor
// puts the outer loop back even when a Jump or an exception leaves the loop.
struct LoopScope {
  Ctx &c;
  Loop *saved;
  LoopScope(Ctx &cx, Loop *l) : c(cx), saved(cx.loop) { cx.loop = l; }
  ~LoopScope() { c.loop = saved; }
};
// Does for retry what LoopScope does for break: while the body of a rescue clause runs, its mark
// is the one that c.rescue points to.
struct RescueScope {
  Ctx &c;
  RescueMark *saved;
  RescueScope(Ctx &cx, RescueMark *m) : c(cx), saved(cx.rescue) { cx.rescue = m; }
  ~RescueScope() { c.rescue = saved; }
};
}  // namespace

static zt_value exec_while(const WhileNode *n, Ctx &c) {
  // Only the address matters; it is how a Jump names this activation of the loop.
  Loop loop;
  LoopScope scope(c, &loop);
  // For a do-while loop the first pass skips the condition; redo uses the same switch.
  bool skip_cond = n->do_while;
  for (;;) {
    zt_value v;
    int flow;
    // a busy loop of fast-path arithmetic still yields the lock and sees signals
    check_interrupts();
    try {
      if (!skip_cond) {
        zt_value cond = eval(n->cond, c);
        // ZT_TEST gives the condition's truth and negate marks `until`: `while` ends when the
        // condition is false and `until` when it is true. Both then give nil.
        if ((bool)ZT_TEST(cond) == n->negate) return ZT_VALUE_NIL;
      }
      skip_cond = false;
      v = exec(n->body, c);
      flow = c.flow;
    } catch (Jump &j) {
      // A jump inside an expression, such as `foo(break)`, arrives as an exception, whereas one in
      // statement position arrives in c.flow. Both are reduced to the local flow and handled by
      // one switch. A Jump aimed at another target passes through.
      if (j.target != &loop) throw;
      v = j.value;
      flow = flow_of_tag(j.tag);
    }
    switch (flow) {
      case FLOW_NONE: break;
      case FLOW_NEXT: c.flow = FLOW_NONE; break;
      case FLOW_REDO:
        c.flow = FLOW_NONE;
        // redo repeats the body without testing the condition again.
        skip_cond = true;
        break;
      case FLOW_BREAK: c.flow = FLOW_NONE; return v;
      default: c.flow = (uint8_t)flow; return v;  // return / retry leave the loop
    }
  }
}

namespace {
// Lives on exec_for's stack and reaches for_body through the block's data word, so it is valid
// only while that `each` call runs. The loop member is the identity used by jumps.
struct ForState {
  const ForNode *n;
  Ctx *c;
  Loop loop;
};
}  // namespace

static zt_value for_body(zt_value, zt_value data, int argc, const zt_value *argv, zt_value) {
  // Removes the tag bit that exec_for added so that the pointer looks like a fixnum.
  auto *st = reinterpret_cast<ForState *>(data & ~(zt_value)1);
  Ctx &c = *st->c;
  // When `each` yields 1 and 2, v is [1, 2]: a single loop variable receives the Array, while `for
  // a, b in x` takes it apart in assign.
  zt_value v = argc == 1 ? argv[0] : argc == 0 ? ZT_VALUE_NIL : zt_ary_new_from_values(argc, argv);
  Frame f;
  f.kind = FrameKind::Block;
  f.self = c.frame->self;
  f.home = c.frame;
  f.cref = c.cref;
  f.file = c.file;
  f.line = st->n->line;
  f.eval = &c;
  FramePush push(f);
  // The variable is set in the surrounding context, so it keeps its value after the loop. This
  // stands outside the redo loop, so redo sees the variable as the body left it.
  assign(st->n->var, v, c);
  int flow;
  zt_value r;
  {
    LoopScope scope(c, &st->loop);
    for (;;) {
      try {
        r = exec(st->n->body, c);
        flow = c.flow;
        // The flow is moved to a local because the way out leads through `each`, which does not
        // look at c.flow.
        c.flow = FLOW_NONE;
      } catch (Jump &j) {
        if (j.target != &st->loop) throw;
        r = j.value;
        flow = flow_of_tag(j.tag);
      }
      if (flow != FLOW_REDO) break;
    }
  }
  if (flow == FLOW_NONE || flow == FLOW_NEXT) return r;
  // A break has to end the running `each`, so it is thrown even from statement position; exec_for
  // recognises its own loop's address and returns the value.
  if (flow == FLOW_BREAK) throw Jump(ZT_TAG_BREAK, r, &st->loop, 0);
  // return and retry are put back into c.flow for throw_flow. Their targets are the frame and the
  // rescue clause, so they pass through `each` and out of exec_for.
  c.flow = (uint8_t)flow;
  throw_flow(c, r);
}

static zt_value exec_for(const ForNode *n, Ctx &c) {
  ForState st{n, &c, {}};
  zt_value iter = eval(n->iter, c);
  Block b(BlockKind::CFunc);
  b.func = for_body;
  b.data = (zt_value)(uintptr_t)&st | 1;
  b.self = c.frame->self;
  c.frame->line = n->line;
  try {
    send(iter, ids.each, 0, nullptr, zt::CallType::Normal, &b);
  } catch (Jump &j) {
    if (j.tag == ZT_TAG_BREAK && j.target == &st.loop) return j.value;
    throw;
  }
  return iter;
}

static bool case_match(zt_value pattern, zt_value subject, bool has_subject) {
  // A `case` without a subject takes the first `when` value that is true.
  if (!has_subject) return ZT_TEST(pattern);
  // An identical fixnum or symbol matches without calling `===`. Other patterns, including nil,
  // true and false, go through the call with the pattern as receiver.
  if (ZT_SPECIAL_CONST_P(pattern) && pattern == subject && (ZT_FIXNUM_P(pattern) || ZT_SYMBOL_P(pattern)))
    return true;
  return ZT_TEST(send(pattern, ids.eqq, 1, &subject, zt::CallType::Normal));
}

static zt_value exec_case(const CaseNode *n, Ctx &c) {
  bool has_subject = n->subject != nullptr;
  zt_value subject = has_subject ? eval(n->subject, c) : ZT_VALUE_NIL;
  for (const WhenClause &w : n->whens) {
    c.frame->line = w.line;
    for (const Node *v : w.values) {
      if (v->kind == Kind::Splat) {
        zt_value a = zt_Array(eval(v->as<SplatNode>()->value, c));
        // The length is read again on each turn because `===` can run program code that changes
        // the Array.
        for (long i = 0; i < coll::ary_len(a); i++)
          if (case_match(coll::ary_at(a, i), subject, has_subject)) return exec(w.body, c);
      } else if (case_match(eval(v, c), subject, has_subject)) {
        return exec(w.body, c);
      }
    }
  }
  return exec(n->else_body, c);
}

static bool rescue_class_matches(zt_value k, zt_value exc) {
  if (!is_module_v(k)) raise_str(zt_eTypeError, "class or module required for rescue clause");
  return ZT_TEST(send(k, ids.eqq, 1, &exc, zt::CallType::Normal));
}

// Clauses are tried in source order and the first match wins. Their class expressions are
// evaluated only now, after an exception has arrived, so an error in one of them does not show
// while the body succeeds.
static const RescueClause *find_rescue(const BeginNode *n, zt_value exc, Ctx &c) {
  for (const RescueClause &rc : n->rescues) {
    c.frame->line = rc.line;
    // A clause without classes takes StandardError and its subclasses only.
    if (rc.classes.empty()) {
      if (ZT_TEST(zt_obj_is_kind_of(exc, zt_eStandardError))) return &rc;
      continue;
    }
    for (const Node *k : rc.classes) {
      if (k->kind == Kind::Splat) {
        zt_value a = zt_Array(eval(k->as<SplatNode>()->value, c));
        for (long i = 0; i < coll::ary_len(a); i++)
          if (rescue_class_matches(coll::ary_at(a, i), exc)) return &rc;
      } else if (rescue_class_matches(eval(k, c), exc)) {
        return &rc;
      }
    }
  }
  return nullptr;
}

static zt_value exec_rescue(const BeginNode *n, Ctx &c) {
  if (n->rescues.empty()) {
    zt_value v = exec(n->body, c);
    // The else clause is skipped when the body left through break, next, return or the like, as
    // c.flow is then set.
    if (!c.flow && n->else_body) v = exec(n->else_body, c);
    return v;
  }
  zt_value saved_err = current->errinfo;
  for (;;) {
    const RescueClause *rc = nullptr;
    zt_value exc = ZT_VALUE_NIL;
    zt_value v = ZT_VALUE_NIL;
    // Only the body is guarded. The else clause runs outside this try, so an exception it raises
    // is not caught by the clauses beside it. Jumps are not Raise objects and pass by.
    try {
      v = exec(n->body, c);
    } catch (Raise &e) {
      exc = e.exc;
      rc = find_rescue(n, exc, c);
      if (!rc) throw;
    }
    if (!rc) {
      if (c.flow || !n->else_body) return v;
      return exec(n->else_body, c);
    }
    // Set before the variable is assigned and the clause runs, so both already see the new current
    // exception.
    current->errinfo = exc;
    if (rc->var) assign(rc->var, exc, c);
    RescueMark mark;
    bool retry = false;
    {
      RescueScope scope(c, &mark);
      try {
        v = exec(rc->body, c);
      } catch (Jump &j) {
        // retry from inside an expression arrives as a Jump to this mark; as a plain statement it
        // arrives in c.flow. Either way the outer loop runs the body again, after errinfo has been
        // restored.
        if (j.tag != ZT_TAG_RETRY || j.target != &mark) throw;
        retry = true;
      }
    }
    if (c.flow == FLOW_RETRY) {
      c.flow = FLOW_NONE;
      retry = true;
    }
    current->errinfo = saved_err;
    if (!retry) return v;
  }
}

static zt_value exec_begin(const BeginNode *n, Ctx &c) {
  if (!n->has_ensure) return exec_rescue(n, c);
  zt_value v;
  zt_value saved_err = current->errinfo;
  try {
    v = exec_rescue(n, c);
  } catch (...) {
    // the ensure clause runs while the exception or jump passes; its own jump wins
    zt_value ev = exec(n->ensure_body, c);
    // A jump made by the ensure clause replaces what was passing: a `return` there drops the
    // exception, and errinfo goes back to its value from before the body.
    if (c.flow) {
      current->errinfo = saved_err;
      return ev;
    }
    throw;
  }
  // With `return 1` in the body, c.flow is already FLOW_RETURN here. Left set, it would make
  // exec_stmts stop after the first statement of the ensure clause. It is put aside and restored
  // afterwards with the body's value, unless the ensure clause jumps itself.
  uint8_t pending = c.flow;
  c.flow = FLOW_NONE;
  zt_value ev = exec(n->ensure_body, c);
  if (c.flow) return ev;
  c.flow = pending;
  return v;
}

// ---------------------------------------------------------------- dispatchers

static zt_value exec_opasgn(const OpAsgnNode *n, Ctx &c);

// A statement of a sequence: the commonest kinds without a call of exec.
static inline __attribute__((always_inline)) zt_value exec_stmt(const Node *n, Ctx &c) {
  if (n->kind != Kind::Call && n->kind != Kind::OpAsgn) return exec(n, c);
  // exec does the counting for other kinds; these two bypass it and have to be counted here, once.
  if (n->stmt && n->prog->cov_gen == coverage_gen) count_line(n);
  if (n->kind == Kind::Call) return eval_call(n->as<CallNode>(), c);
  return exec_opasgn(n->as<OpAsgnNode>(), c);
}

// Stops at the first statement that leaves a flow pending and returns its value; otherwise the
// last statement's value is the result. An empty list gives nil.
__attribute__((noinline)) zt_value exec_stmts(const StmtsNode *n, Ctx &c) {
  zt_value v = ZT_VALUE_NIL;
  for (const Node *s : n->body) {
    c.frame->line = s->line;
    v = exec_stmt(s, c);
    if (c.flow) return v;
  }
  return v;
}

// The branch is run with exec, so a break or return in it stays a cheap flow and needs no
// exception. An absent branch is null and gives nil.
static __attribute__((noinline)) zt_value exec_if(const IfNode *x, Ctx &c) {
  zt_value cond = eval_expr(x->cond, c);
  return exec(ZT_TEST(cond) ? x->then_body : x->else_body, c);
}

static __attribute__((noinline)) zt_value exec_node(const Node *n, Ctx &c) {
  switch (n->kind) {
    case Kind::And: {
      auto *x = n->as<BinNode>();
      zt_value l = eval(x->left, c);
      // The right side goes through exec, so `x and return` sets c.flow. eval_node evaluates it
      // with eval for the same node in an expression, where the jump is thrown.
      return ZT_TEST(l) ? exec(x->right, c) : l;
    }
    case Kind::Or: {
      auto *x = n->as<BinNode>();
      zt_value l = eval(x->left, c);
      return ZT_TEST(l) ? l : exec(x->right, c);
    }
    case Kind::Begin: return exec_begin(n->as<BeginNode>(), c);
    case Kind::While: return exec_while(n->as<WhileNode>(), c);
    case Kind::Case: return exec_case(n->as<CaseNode>(), c);
    default: return exec_jump(n, c);
  }
}

// `x op= v` on a local as a statement (`n += 1` in a loop or a block), without eval_node's frame.
static __attribute__((noinline)) zt_value exec_opasgn(const OpAsgnNode *n, Ctx &c) {
  const Node *t = n->target;
  if (t->kind != Kind::LAsgn || op_kind(n) != OpKind::Bin) return eval_opasgn(n, c);
  return opasgn_local(n, t->as<LAsgnNode>(), c);
}

// Only dispatches (the cases with a frame of their own are out of line).
zt_value exec(const Node *n, Ctx &c) {
  if (!n) return ZT_VALUE_NIL;
  if (n->stmt && n->prog->cov_gen == coverage_gen) count_line(n);
  if (n->kind == Kind::Call) return eval_call(n->as<CallNode>(), c);  // (see eval_expr)
  switch (n->kind) {
    case Kind::Stmts: return exec_stmts(n->as<StmtsNode>(), c);
    case Kind::If: return exec_if(n->as<IfNode>(), c);
    case Kind::OpAsgn: return exec_opasgn(n->as<OpAsgnNode>(), c);
    case Kind::And:
    case Kind::Or:
    case Kind::Begin:
    case Kind::While:
    case Kind::Case:
    case Kind::Return:
    case Kind::Break:
    case Kind::Next:
    case Kind::Redo:
    case Kind::Retry: return exec_node(n, c);
    // eval_node sends control-flow kinds back to exec through stmt_as_expr. A kind listed there
    // must also have its own case above; falling through to here, it would recurse without end.
    default: return eval(n, c);
  }
}

static zt_value stmt_as_expr(const Node *n, Ctx &c) {
  check_stack();
  zt_value v = exec(n, c);
  // The C++ code that evaluates operands and arguments does not test c.flow, so in `foo(return 1)`
  // only an exception stops the call from going ahead.
  if (c.flow) throw_flow(c, v);
  return v;
}

static __attribute__((noinline)) zt_value eval_node(const Node *n, Ctx &c);

// The commonest nodes, without the frame the general case needs.
zt_value eval(const Node *n, Ctx &c) {
  if (!n) return ZT_VALUE_NIL;
  switch (n->kind) {
    case Kind::Nil: return ZT_VALUE_NIL;
    case Kind::Self: return self_of(c);
    case Kind::LVar: {
      auto *x = n->as<LVarNode>();
      return *lvar_slot(c, x->depth, x->index);
    }
    case Kind::Integer: {
      auto *x = n->as<IntegerNode>();
      // Values outside the fixnum range need an object and fall through to eval_integer.
      if (!x->big && x->value >= ZT_FIXNUM_MIN && x->value <= ZT_FIXNUM_MAX) return ZT_INT2FIX(x->value);
      break;
    }
    case Kind::Call: return eval_call(n->as<CallNode>(), c);
    default: break;
  }
  return eval_node(n, c);
}

static zt_value eval_node(const Node *n, Ctx &c) {
  switch (n->kind) {
    case Kind::Nil: return ZT_VALUE_NIL;
    case Kind::True: return ZT_VALUE_TRUE;
    case Kind::False: return ZT_VALUE_FALSE;
    case Kind::Self: return self_of(c);
    case Kind::Integer: return eval_integer(n->as<IntegerNode>());
    case Kind::Float: return zt_float_new(n->as<FloatNode>()->value);
    case Kind::Str: return eval_str(n->as<StrNode>());
    case Kind::DStr: return eval_interp(n, n->as<InterpNode>()->parts, c);
    case Kind::XStr: {
      zt_value s = eval_interp(n, n->as<InterpNode>()->parts, c);
      // Runs the command by calling the backtick method on self, so a definition on self's class
      // takes effect.
      return send(self_of(c), ids.backtick, 1, &s, zt::CallType::FCall);
    }
    case Kind::Sym: {
      // a quoted symbol with characters of a non-UTF-8 source is a symbol of that encoding
      const Name &nm = n->as<SymNode>()->name;
      int enc = literal_enc(n);
      // The id has to be filled in before nid below uses the name. A name made of ASCII bytes only
      // needs no encoding of its own and is left to nid.
      if (!nm.id && enc != ENCIDX_UTF8)
        for (unsigned char ch : nm.str)
          if (ch >= 0x80) {
            nm.id = zt_intern3(nm.str.data(), (long)nm.str.size(), zt_enc_from_index(enc));
            break;
          }
      return ZT_ID_TO_SYM(nid(nm));
    }
    case Kind::DSym: return ZT_ID_TO_SYM(zt_intern_str(eval_interp(n, n->as<InterpNode>()->parts, c)));
    case Kind::Regex: return eval_regex(n->as<RegexNode>(), c);
    case Kind::Array: return eval_array_literal(n->as<ArrayNode>()->elements, c);
    case Kind::Hash: return eval_hash(n->as<HashNode>(), c);
    case Kind::Range: {
      auto *r = n->as<RangeNode>();
      zt_value lo = eval(r->low, c);
      zt_value hi = eval(r->high, c);
      return zt_range_new(lo, hi, r->exclusive);
    }
    case Kind::LVar: {
      auto *x = n->as<LVarNode>();
      return *lvar_slot(c, x->depth, x->index);
    }
    case Kind::IVar: return ivar_get(self_of(c), nid(n->as<VarNode>()->name));
    case Kind::GVar: return gvar_get(nid(n->as<VarNode>()->name));
    case Kind::CVar: return zt_cvar_get(cvar_scope(c), nid(n->as<VarNode>()->name));
    case Kind::NthRef: return eval_nth_ref(n->as<NthRefNode>());
    case Kind::BackRef: return eval_back_ref(n->as<BackRefNode>());
    case Kind::Const: return eval_const(n->as<ConstNode>(), c);
    case Kind::LAsgn: {
      auto *x = n->as<LAsgnNode>();
      // The value comes first and the slot is looked up afterwards, because evaluating the value
      // may move the locals to an environment.
      zt_value v = eval(x->value, c);
      *lvar_slot(c, x->depth, x->index) = v;
      return v;
    }
    case Kind::IAsgn: {
      auto *x = n->as<VarAsgnNode>();
      zt_value v = eval(x->value, c);
      return ivar_set(self_of(c), nid(x->name), v);
    }
    case Kind::GAsgn: {
      auto *x = n->as<VarAsgnNode>();
      zt_value v = eval(x->value, c);
      gvar_set(nid(x->name), v);
      return v;
    }
    case Kind::CVAsgn: {
      auto *x = n->as<VarAsgnNode>();
      zt_value v = eval(x->value, c);
      zt_cvar_set(cvar_scope(c), nid(x->name), v);
      return v;
    }
    case Kind::CDecl: {
      auto *x = n->as<CDeclNode>();
      zt_value v = eval(x->value, c);
      cdecl_set(x, v, c);
      return v;
    }
    case Kind::AttrAsgn: return eval_attrasgn(n->as<AttrAsgnNode>(), c);
    case Kind::OpAsgn: return eval_opasgn(n->as<OpAsgnNode>(), c);
    case Kind::MAsgn: return eval_masgn(n->as<MAsgnNode>(), c);
    case Kind::Call: return eval_call(n->as<CallNode>(), c);
    case Kind::Super: return eval_super(n->as<SuperNode>(), c);
    case Kind::ZSuper: return eval_zsuper(n->as<ZSuperNode>(), c);
    case Kind::Yield: return eval_yield(n->as<YieldNode>(), c);
    case Kind::Splat: return zt_Array(eval(n->as<SplatNode>()->value, c));
    case Kind::Lambda: return eval_lambda(n->as<LambdaNode>(), c);
    case Kind::And: {
      auto *x = n->as<BinNode>();
      zt_value l = eval(x->left, c);
      return ZT_TEST(l) ? eval(x->right, c) : l;
    }
    case Kind::Or: {
      auto *x = n->as<BinNode>();
      zt_value l = eval(x->left, c);
      return ZT_TEST(l) ? l : eval(x->right, c);
    }
    case Kind::Defined: return eval_defined(n->as<DefinedNode>(), c);
    case Kind::Stmts:
    case Kind::Begin:
    case Kind::If:
    case Kind::While:
    case Kind::Case:
    case Kind::Return:
    case Kind::Break:
    case Kind::Next:
    case Kind::Redo:
    case Kind::Retry: return stmt_as_expr(n, c);
    case Kind::For: return exec_for(n->as<ForNode>(), c);
    case Kind::Def: return eval_def(n->as<DefNode>(), c);
    case Kind::Class: return eval_class(n->as<ClassNode>(), c);
    case Kind::SClass: return eval_sclass(n->as<SClassNode>(), c);
    case Kind::Module: return eval_module(n->as<ModuleNode>(), c);
    case Kind::Alias: return eval_alias(n->as<AliasNode>(), c);
    case Kind::Undef: return eval_undef(n->as<UndefNode>(), c);
    case Kind::Encoding: return zt_enc_from_encoding(zt_enc_from_index(literal_enc(n)));
    // These nodes have meaning only as parts of others, which read them directly; reaching one
    // here ends in the error below.
    case Kind::Block:
    case Kind::Mlhs:
    case Kind::Params: break;
  }
  raise_fmt(zt_eNotImpError, "cannot evaluate %s", kind_name(n->kind));
}

}  // namespace zt::frontend
