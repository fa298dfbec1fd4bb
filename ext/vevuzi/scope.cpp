// Scopes and local variables: method-level scopes with nested block levels, the variable and
// parameter checks, unused-variable warnings and internal identifiers.
#include "vevuzi_internal.h"

namespace vevuzi {

// Tracks which local names are known while a source text is parsed. p->local_scope heads a stack
// of frames, and each frame holds chains of tables for arguments, variables and, in verbose mode,
// reads; local_push adds a frame, dyna_push adds one level to the chains. Lookups walk from the
// innermost level outwards and may mark a variable as read, which warn_unused_var consults when a
// level closes. Pushes and pops must nest, and the chains must move together, since slot i of used
// describes slot i of vars.
struct vtable {
  zt_ident *ids;
  int32_t pos;
  int32_t capacity;
  vtable *prev;
};

// used is null when the scope was opened outside verbose mode, and it then stays null for the
// block levels of that scope as well.
struct scope_frame {
  vtable *args;
  vtable *vars;
  vtable *used;
  scope_frame *prev;
};

namespace {

constexpr uint64_t kReadMark = (uint64_t)1 << 63;
vtable *const DVARS_TOPSCOPE = nullptr;
// A tag rather than an address, stored as prev under a scope's bottom variable table. It must not
// be dereferenced, so chain loops test POINTER_P instead of null.
vtable *const DVARS_INHERIT = reinterpret_cast<vtable *>(1);
inline bool POINTER_P(const vtable *t) { return reinterpret_cast<uintptr_t>(t) >= 4; }

vtable *vtable_alloc(vtable *prev) {
  auto *t = static_cast<vtable *>(zolt_xmalloc(sizeof(vtable)));
  t->pos = 0;
  // Must equal the slot count allocated below, since vtable_add grows the array only when pos
  // reaches capacity.
  t->capacity = 8;
  t->ids = static_cast<zt_ident *>(zolt_xmalloc2(8, sizeof(zt_ident)));
  t->prev = prev;
  return t;
}

void vtable_free(vtable *t) {
  if (!POINTER_P(t)) return;
  zolt_xfree(t->ids);
  zolt_xfree(t);
}

int vtable_size(const vtable *t) { return POINTER_P(t) ? t->pos : 0; }

// Capacity doubles when full: the ninth add finds pos 8 equal to capacity 8 and grows to 16 slots.
// The array may move then, so pointers into ids do not survive an add.
void vtable_add(vtable *t, zt_ident id) {
  if (!POINTER_P(t)) zt_bug("vtable_add: vtable is not allocated (%p)", (void *)t);
  if (t->pos == t->capacity) {
    t->capacity *= 2;
    t->ids = static_cast<zt_ident *>(zolt_xrealloc2(t->ids, t->capacity, sizeof(zt_ident)));
  }
  t->ids[t->pos++] = id;
}

// Gives the slot number plus one so that 0 can mean absent: an id in slot 0 yields 1. Callers that
// index used with the result subtract one first.
int vtable_included(const vtable *t, zt_ident id) {
  if (!POINTER_P(t)) return 0;
  for (int i = 0; i < t->pos; i++)
    if (t->ids[i] == id) return i + 1;
  return 0;
}

inline bool is_local_id(zt_ident id) {
  return id > ZT_ID_LAST_OP && (id & ZT_ID_SCOPE_MASK) == ZT_ID_LOCAL;
}
inline int id_class(zt_ident id) { return (int)(id & ZT_ID_SCOPE_MASK); }

bool is_private_local_id(zt_ident id) {
  if (id == ZT_ID_UNDERSCORE) return true;
  if (!is_local_id(id)) return false;
  const char *name = zt_id2name(id);
  return name && name[0] == '_';
}

void warn_unused_var(parser_record *p, scope_frame *local) {
  if (!local->used) return;
  vtable *vars = local->vars, *used = local->used;
  // Marks are matched to names by index alone, so tables of unequal length mean some add to vars
  // went without its used slot.
  if (vtable_size(vars) != vtable_size(used)) zt_bug("local->used->pos != local->vars->pos");
  int n = vtable_size(vars);
  for (int i = 0; i < n; i++) {
    zt_ident id = vars->ids[i];
    if (!id || (used->ids[i] & kReadMark) || is_private_local_id(id)) continue;
    const char *name = zt_id2name(id);
    warnS(p, "assigned but unused variable - %s", name ? name : "");
  }
}

bool verbose_p() { return ZT_TEST(*zt_zolt_verbose_ptr()); }

// Closes one level of each chain. The warning comes first because it reads the tables freed right
// after it. args must be a real table, as its prev is read unchecked.
void dyna_pop_1(parser_record *p, bool warn) {
  scope_frame *l = p->local_scope;
  if (l->used) {
    if (warn) warn_unused_var(p, l);
    vtable *t = l->used;
    l->used = t->prev;
    vtable_free(t);
  }
  vtable *t = l->args;
  l->args = t->prev;
  vtable_free(t);
  t = l->vars;
  l->vars = t->prev;
  vtable_free(t);
}

}  // namespace

// inherit only changes the tag beneath the first variable table, which makes local_id answer 0 for
// this scope. Verbosity is sampled here, so a later change affects only scopes opened after it.
void local_push(parser_record *p, int inherit) {
  auto *l = static_cast<scope_frame *>(zolt_xmalloc(sizeof(scope_frame)));
  l->prev = p->local_scope;
  l->args = vtable_alloc(DVARS_TOPSCOPE);
  l->vars = vtable_alloc(inherit ? DVARS_INHERIT : DVARS_TOPSCOPE);
  l->used = verbose_p() ? vtable_alloc(DVARS_TOPSCOPE) : nullptr;
  p->local_scope = l;
}

void local_pop(parser_record *p, bool warn) {
  scope_frame *l = p->local_scope;
  if (!l) return;
  if (l->used) {
    if (warn) warn_unused_var(p, l);
    vtable_free(l->used);
  }
  // a scope closed with block levels still open (an abandoned block) frees them too
  for (vtable *t = l->args; POINTER_P(t);) {
    vtable *prev = t->prev;
    vtable_free(t);
    t = prev;
  }
  for (vtable *t = l->vars; POINTER_P(t);) {
    vtable *prev = t->prev;
    vtable_free(t);
    t = prev;
  }
  p->local_scope = l->prev;
  zolt_xfree(l);
}

void free_scopes(parser_record *p) {
  while (scope_frame *l = p->local_scope) {
    for (vtable *t = l->used; POINTER_P(t);) {
      vtable *prev = t->prev;
      vtable_free(t);
      t = prev;
    }
    // local_pop frees whatever used points to, so the pointer is cleared once the chain is gone.
    l->used = nullptr;
    local_pop(p, false);
  }
}

size_t scopes_memsize(const parser_record *p) {
  size_t n = 0;
  for (const scope_frame *l = p->local_scope; l; l = l->prev) {
    n += sizeof(scope_frame);
    if (POINTER_P(l->vars)) n += 8 * (size_t)l->vars->capacity;
  }
  return n;
}

// The returned args table serves as a mark: dyna_pop finds this level again by its address, even
// if inner levels or scopes were left open.
vtable *dyna_push(parser_record *p) {
  scope_frame *l = p->local_scope;
  l->args = vtable_alloc(l->args);
  l->vars = vtable_alloc(l->vars);
  if (l->used) l->used = vtable_alloc(l->used);
  return l->args;
}

// Closes levels down to the marked one, then that one too. With levels A, B and C open and B as
// the mark, the loop closes C and the last line closes B.
void dyna_pop(parser_record *p, vtable *mark, bool warn) {
  while (p->local_scope && p->local_scope->args != mark) {
    dyna_pop_1(p, warn);
    // The frame's bottom level is gone, so the mark lies further out: drop the frame and go on in
    // the one before it.
    if (!p->local_scope->args) {
      scope_frame *l = p->local_scope;
      if (POINTER_P(l->vars)) vtable_free(l->vars);
      if (l->used) vtable_free(l->used);
      p->local_scope = l->prev;
      zolt_xfree(l);
    }
  }
  if (p->local_scope) dyna_pop_1(p, warn);
}

// Also true in a scope opened with inherit before any dyna_push, because the tag under its bottom
// table differs from DVARS_TOPSCOPE.
int dyna_in_block(parser_record *p) {
  const vtable *v = p->local_scope->vars;
  return POINTER_P(v) && v->prev != DVARS_TOPSCOPE;
}

// Arguments get no used slot, so they are never reported as unused.
int arg_var(parser_record *p, zt_ident id) {
  vtable_add(p->local_scope->args, id);
  return vtable_size(p->local_scope->args) - 1;
}

int local_var(parser_record *p, zt_ident id) {
  scope_frame *l = p->local_scope;
  vtable_add(l->vars, id);
  // Keeps used as long as vars. The cast through uint32_t leaves the top bit clear for kReadMark.
  if (l->used) vtable_add(l->used, (zt_ident)(uint32_t)p->source_line);
  return vtable_size(l->vars) - 1;
}

// Looks only at the bottom level of the current frame; the loop walks there with args and used
// kept abreast. A hit in vars counts as a read even when assignable asks, so assigning x twice
// outside a block leaves it marked.
int local_id(parser_record *p, zt_ident id) {
  const scope_frame *l = p->local_scope;
  vtable *args = l->args, *vars = l->vars, *used = l->used;
  while (POINTER_P(vars) && POINTER_P(vars->prev)) {
    args = args->prev;
    vars = vars->prev;
    if (used) used = used->prev;
  }
  if (!POINTER_P(vars)) return 0;
  if (vars->prev == DVARS_INHERIT) return 0;
  if (vtable_included(args, id)) return 1;
  int i = vtable_included(vars, id);
  if (i && used) used->ids[i - 1] |= kReadMark;
  return i != 0;
}

// Searches each level of the frame, the bottom one included. With get set, only a hit in the
// innermost level is marked as read; with get 0 a hit at any level is.
int dvar_defined(parser_record *p, zt_ident id, int get) {
  const scope_frame *l = p->local_scope;
  vtable *args = l->args, *vars = l->vars, *used = l->used;
  bool innermost = true;
  while (POINTER_P(vars)) {
    if (vtable_included(args, id)) return 1;
    if (int i = vtable_included(vars, id)) {
      if (used && (!get || innermost)) used->ids[i - 1] |= kReadMark;
      return 1;
    }
    args = args->prev;
    vars = vars->prev;
    if (used) used = used->prev;
    innermost = false;
  }
  return 0;
}

int dvar_curr(parser_record *p, zt_ident id) {
  const scope_frame *l = p->local_scope;
  return vtable_included(l->args, id) || vtable_included(l->vars, id);
}

// When dvar_defined finds the name, local_id is not run, so a variable of an outer level is
// reported as defined without being marked as read.
int lvar_defined(parser_record *p, zt_ident id) {
  return (dyna_in_block(p) && dvar_defined(p, id, 1)) || local_id(p, id);
}

// Kinds that need no declaration are accepted without a lookup. An unknown local gives 0 quietly,
// while an id of an unlisted kind is reported as an error.
int id_is_var(parser_record *p, zt_ident id) {
  if (id > ZT_ID_LAST_OP) {
    switch (id_class(id)) {
      case ZT_ID_INSTANCE:
      case ZT_ID_GLOBAL:
      case ZT_ID_CONST:
      case ZT_ID_CLASS:
        return 1;
      case ZT_ID_LOCAL:
        if (dyna_in_block(p) && dvar_defined(p, id, 0)) return 1;
        if (local_id(p, id)) return 1;
        return 0;
      default:
        break;
    }
  }
  const char *name = zt_id2name(id);
  compile_error(p, "identifier %s is not valid to get", name ? name : "");
  return 0;
}

// Declares a local on its first assignment. Each branch returns the plain value of v, so the
// result of an assign_error event does not replace it.
zt_value assignable(parser_record *p, zt_value v) {
  zt_ident id = get_id(v);
  if (!id) return get_value(v);
  // The cases are Token numbers, so these keywords are recognised by an id equal to their token
  // value.
  switch (id) {
    case keyword_self:
    case keyword_nil:
    case keyword_true:
    case keyword_false:
    case keyword__LINE__:
    case keyword__FILE__:
    case keyword__ENCODING__:
      dispatch1(p, EV_assign_error, v);
      return get_value(v);
    default:
      break;
  }
  if (is_local_id(id)) {
    if (dyna_in_block(p)) {
      // A new variable is made only when the current level, the outer levels and the bottom level
      // all miss; assigning to an outer variable inside a block therefore declares no second one.
      if (!dvar_curr(p, id) && !dvar_defined(p, id, 0) && !local_id(p, id)) local_var(p, id);
    } else if (!local_id(p, id)) {
      local_var(p, id);
    }
  } else if (id > ZT_ID_LAST_OP && (id_class(id) == ZT_ID_INSTANCE ||
                                    id_class(id) == ZT_ID_GLOBAL || id_class(id) == ZT_ID_CLASS)) {
    // nothing to declare
  } else if (id > ZT_ID_LAST_OP && id_class(id) == ZT_ID_CONST) {
    if (p->in_method || p->in_singleton) dispatch1(p, EV_assign_error, v);
  } else {
    const char *name = zt_id2name(id);
    compile_error(p, "identifier %s is not valid to set", name ? name : "");
  }
  return get_value(v);
}

// In a block, a name repeated in the same level is an error and one from an outer level only a
// warning. Outside a block, a name that is already known is an error. Underscore names skip all of
// this.
zt_ident shadowing_lvar(parser_record *p, zt_ident id) {
  if (is_private_local_id(id)) return id;
  if (dyna_in_block(p)) {
    if (dvar_curr(p, id)) {
      parser_yyerror(p, "duplicated argument name");
    } else if (dvar_defined(p, id, 1) || local_id(p, id)) {
      const char *name = zt_id2name(id);
      warningS(p, "shadowing outer local variable - %s", name ? name : "");
      scope_frame *l = p->local_scope;
      // The shadowing name is declared in this level at once, with its read mark already set, so
      // this entry draws no unused warning on top of the shadowing one.
      vtable_add(l->vars, id);
      if (l->used) vtable_add(l->used, (zt_ident)(uint32_t)p->source_line | kReadMark);
    }
  } else if (local_id(p, id)) {
    parser_yyerror(p, "duplicated argument name");
  }
  return id;
}

zt_ident formal_argument(parser_record *p, zt_ident id) { return shadowing_lvar(p, id); }

void new_bv(parser_record *p, zt_ident id) {
  if (!id) return;
  if (!is_local_id(id)) {
    const char *name = zt_id2name(id);
    compile_error(p, "invalid local variable - %s", name ? name : "");
    return;
  }
  shadowing_lvar(p, id);
  local_var(p, id);
}

// Derived from the number of names in the innermost level: two arguments and three variables give
// n = 5 and the id 399. The caller has to add a name to that level before asking again, or the
// same id comes back.
zt_ident internal_id(parser_record *p) {
  const scope_frame *l = p->local_scope;
  zt_ident n = (zt_ident)(vtable_size(l->args) + vtable_size(l->vars));
  return 8 * n + 359;
}

zt_value new_op_assign(parser_record *p, zt_value lhs, zt_value op, zt_value rhs) {
  return dispatch3(p, EV_opassign, lhs, op, rhs);
}

// Events run from the inside out: what the field handler returns becomes the target passed to
// opassign.
zt_value new_attr_op_assign(parser_record *p, zt_value recv, zt_value call_op, zt_value attr,
                            zt_value op, zt_value rhs) {
  zt_value field = dispatch3(p, EV_field, recv, call_op, attr);
  return dispatch3(p, EV_opassign, field, op, rhs);
}

}  // namespace vevuzi
