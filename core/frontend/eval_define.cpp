// Definitions (def, class, module, alias, undef), defined?, and the front end's entry points.
#include <memory>

#include "array/array.h"
#include "frontend/eval.h"
#include "frontend/parser.h"
#include "vm/vm.h"

namespace zt::frontend {

namespace {
// compile warnings follow $VERBOSE as the core's other warnings do (-W0 silences them)
struct WarningSwitch {
  // The lambda reads zt::verbose_flag on each call, so a script that changes $VERBOSE while
  // running affects later warnings. Only nil turns them off; false does not.
  WarningSwitch() { parse_warnings_off = [] { return zt::verbose_flag == ZT_VALUE_NIL; }; }
} warning_switch;

// a magic comment's encoding, as the lexer reads a source in it
struct SourceEncodings {
  // Encodings cross these hooks as an opaque const void *. The second and third hook cast it
  // straight back to zt_encoding_def, so they must be given only a pointer that
  // find_source_encoding returned, and not its null.
  SourceEncodings() {
    find_source_encoding = [](const std::string &name) -> const void * {
      zt_encoding_def *e = zt_enc_find(name.c_str());
      return e && e->min_length == 1 && !zt_enc_dummy_p(e) ? e : nullptr;
    };
    source_char_len = [](const void *enc, const unsigned char *p, size_t avail) {
      auto *e = static_cast<const zt_encoding_def *>(enc);
      int n = e->mbc_enc_len(p, p + avail, e);
      // A result of 0 means no whole character here: either the bytes are invalid or the character
      // runs past the end, as when a 3-byte character has only 2 bytes available.
      return n > 0 && (size_t)n <= avail ? n : 0;
    };
    note_source_name = [](const void *enc, const std::string &name) {
      // Called for its side effect: the name gets interned under the source's encoding, and the
      // returned id is not needed.
      zt_intern3(name.data(), (long)name.size(), (zt_encoding_def *)const_cast<void *>(enc));
    };
  }
} source_encodings;

// The index of a magic comment's encoding; raises for one a source can't be read in.
int source_encoding_index(const std::string &name) {
  int idx = zt_enc_find_index(name.c_str());
  if (idx < 0) zt_raise(zt_eArgError, "unknown encoding name - %s", name.c_str());
  // a source is read as ASCII text with characters of its encoding among it
  zt_encoding_def *e = zt_enc_from_index(idx);
  if (!e || e->min_length != 1 || zt_enc_dummy_p(e)) zt_raise(zt_eArgError, "%s is not ASCII compatible", e ? e->name : name.c_str());
  return idx;
}

// Refuses a source whose magic comment names such an encoding before any of it is parsed,
// so that a later line's syntax error can't hide it.
void check_magic_encoding(std::string_view source, int line) {
  if (line != 1) return;
  std::string name = magic_encoding(source);
  // The index is dropped; the call is made only because it raises for an unusable name.
  if (!name.empty()) source_encoding_index(name);
}

// Resolves the magic comment's encoding of a program before it runs.
void resolve_encoding(Program *prog) {
  // Without a magic comment enc_index keeps its present value, which define_data tests with >= 0
  // before using it.
  if (prog->encoding.empty()) return;
  prog->info.enc_index = source_encoding_index(prog->encoding);
}
}  // namespace

// Walks outward past singleton classes of plain objects. The singleton class of a class or module
// stops the walk, and so does the outermost cref, so the result is Object only when there is no
// cref at all.
zt_value cvar_scope(const Ctx &c) {
  const Cref *cr = c.cref;
  // class variables of a singleton class body or instance_eval belong to the lexical class
  while (cr && cr->next && is_singleton(cr->klass) && !is_module_v(class_ext(cr->klass)->attached)) cr = cr->next;
  return cr ? cr->klass : zt_cObject;
}

// ---------------------------------------------------------------- def

zt_value eval_def(const DefNode *n, Ctx &c) {
  zt_ident id = nid(n->name);
  // This stores the pointer and does not copy the text. For programs started in run_source or
  // eval_string it points into Program::file, so it is good only while that Program lives.
  n->cache = const_cast<char *>(c.file);
  auto *me = new MethodEntry;
  me->kind = MethodKind::Ast;
  me->body = n;
  me->cref = c.cref;
  me->arity = params_arity(n->params);
  me->id = me->original_id = id;
  zt_value target;
  bool modfunc = false;
  if (n->singleton) {
    zt_value obj = eval(n->singleton, c);
    // These immediates can't carry a singleton class. The entry has not been handed to add_method
    // yet, so it is deleted before the raise leaves this function.
    if (ZT_FIXNUM_P(obj) || ZT_SYMBOL_P(obj) || ZT_FLONUM_P(obj)) {
      delete me;
      raise_fmt(zt_eTypeError, "can't define singleton method \"%s\" for %s", zt_id2name(id),
                zt_obj_classname(obj));
    }
    target = singleton_class_of(obj);
  } else {
    target = c.cref ? c.cref->klass : zt_cObject;
    Frame *f = c.frame;
    // Module#private and friends set the caller's frame; blocks count for class_eval bodies
    if (f->kind != FrameKind::Method) {
      me->visi = f->visi;
      modfunc = f->module_function;
    }
  }
  add_method(target, id, me);
  // Under module_function one def makes two entries: the one in target keeps the frame's
  // visibility, while a separate public copy goes on target's singleton class. They must be
  // distinct objects, since their visibilities differ.
  if (modfunc) {
    auto *copy = new MethodEntry(*me);
    copy->visi = ZT_NOEX_PUBLIC;
    add_method(singleton_class_of(target), id, copy);
  }
  // The hook runs once per def, after both entries are in place, and names target even when a
  // module_function copy was added.
  method_defined_hook(target, id);
  return ZT_ID_TO_SYM(id);
}

// ---------------------------------------------------------------- class bodies

static zt_value run_body(zt_value k, const Scope &scope, const Node *body, int line, Ctx &c) {
  Frame f;
  f.kind = FrameKind::Class;
  f.self = k;
  f.cref = cref_push(k, c.cref);
  f.file = c.file;
  f.line = line;
  // Each opening of a class starts public again, so a bare "private" ends with the body it was
  // written in.
  f.visi = ZT_NOEX_PUBLIC;
  FramePush push(f);
  Ctx bc(&f);
  bc.cref = f.cref;
  bc.file = c.file;
  // The parent environment is 0: a class body can't see the locals around it. The holder keeps an
  // eval'd program alive as long as this environment is.
  ctx_set_env(bc, new_env(scope, 0, holder_of(body)));
  f.eval = &bc;
  zt_value v = exec(body, bc);
  // The flow state sits in bc, which dies on return, so a pending jump has to be thrown onward
  // here or it would be lost.
  if (bc.flow) throw_flow(bc, v);
  return v;
}

// Finds where the name is looked up and defined: "class ::A" gives Object, "class A::B" gives the
// value of A, and a bare "class B" gives the innermost open class or module.
static zt_value cpath_target(const ConstNode *cp, Ctx &c) {
  if (cp->top) return zt_cObject;
  if (cp->scope) return const_scope_value(cp->scope, c);
  return c.cref ? c.cref->klass : zt_cObject;
}

zt_value eval_class(const ClassNode *n, Ctx &c) {
  zt_value under = cpath_target(n->cpath, c);
  zt_ident id = nid(n->cpath->name);
  // Zero means no superclass was written. Reopening a class then skips the mismatch check, and a
  // new class gets Object.
  zt_value super = 0;
  if (n->superclass) {
    super = eval(n->superclass, c);
    if (ZT_SPECIAL_CONST_P(super) || ZT_BUILTIN_TYPE(super) != T_CLASS)
      raise_fmt(zt_eTypeError, "superclass must be a Class (%s given)", zt_obj_classname(super));
  }
  zt_value k;
  if (zt_const_defined_at(under, id)) {
    k = zt_const_get_at(under, id);
    if (ZT_SPECIAL_CONST_P(k) || ZT_BUILTIN_TYPE(k) != T_CLASS)
      raise_fmt(zt_eTypeError, "%s is not a class", n->cpath->name.str.c_str());
    // With an existing A < B, both "class A" and "class A < B" reopen it, while "class A < C"
    // raises.
    if (super && real_class(class_ext(k)->super) != super)
      raise_fmt(zt_eTypeError, "superclass mismatch for class %s", n->cpath->name.str.c_str());
  } else {
    zt_value s = super ? super : zt_cObject;
    k = zt_class_new(s);
    // The constant is set before the inherited hook is sent, so the hook can already reach the
    // class by its name.
    zt_const_set(under, id, k);
    zt_value arg = k;
    // Sent only for a new class and before its body runs, so the hook sees none of the methods the
    // body will define. Reopening sends nothing.
    send(s, ids.inherited, 1, &arg, zt::CallType::FCall);
  }
  return run_body(k, n->scope, n->body, n->line, c);
}

zt_value eval_module(const ModuleNode *n, Ctx &c) {
  zt_value under = cpath_target(n->cpath, c);
  zt_ident id = nid(n->cpath->name);
  zt_value m;
  if (zt_const_defined_at(under, id)) {
    m = zt_const_get_at(under, id);
    // A class under this name is refused too, since its type is T_CLASS and not T_MODULE.
    if (ZT_SPECIAL_CONST_P(m) || ZT_BUILTIN_TYPE(m) != T_MODULE)
      raise_fmt(zt_eTypeError, "%s is not a module", n->cpath->name.str.c_str());
  } else {
    m = zt_module_new();
    zt_const_set(under, id, m);
  }
  return run_body(m, n->scope, n->body, n->line, c);
}

zt_value eval_sclass(const SClassNode *n, Ctx &c) {
  zt_value obj = eval(n->target, c);
  zt_value k = singleton_class_of(obj);
  return run_body(k, n->scope, n->body, n->line, c);
}

zt_value eval_alias(const AliasNode *n, Ctx &c) {
  // Global aliases belong to no class, so they return before a class is chosen and no method hook
  // runs.
  if (n->global) {
    gvar_alias(nid(n->new_name), nid(n->old_name));
    return ZT_VALUE_NIL;
  }
  zt_value k = c.cref ? c.cref->klass : zt_cObject;
  zt_ident nn = nid(n->new_name);
  zt_alias(k, nn, nid(n->old_name));
  method_defined_hook(k, nn);
  return ZT_VALUE_NIL;
}

zt_value eval_undef(const UndefNode *n, Ctx &c) {
  zt_value k = c.cref ? c.cref->klass : zt_cObject;
  // Names are handled left to right; if one raises, those before it stay undefined.
  for (const Name &nm : n->names) zt_undef(k, nid(nm));
  return ZT_VALUE_NIL;
}

// ---------------------------------------------------------------- defined?

static zt_value dstr(const char *s) {
  zt_value v = str_new(s, ENCIDX_USASCII);
  return zt_obj_freeze(v);
}

// Evaluates n, answering false instead of raising.
static bool try_eval(const Node *n, Ctx &c, zt_value *out) {
  // The error slot is put back after a caught Raise, so that defined? leaves no trace in it. Only
  // Raise is caught; a Jump passes through to its own target.
  zt_value saved = current->errinfo;
  try {
    *out = eval(n, c);
    return true;
  } catch (Raise &) {
    current->errinfo = saved;
    return false;
  }
}

// Asks each enclosing scope from the inside out, leaving out the outermost one, then the innermost
// class through zt_const_defined, and last Object.
bool const_defined_lexical(const Cref *cref, zt_ident id) {
  for (const Cref *cr = cref; cr && cr->next; cr = cr->next)
    if (zt_const_defined_at(cr->klass, id)) return true;
  zt_value k = cref ? cref->klass : zt_cObject;
  return zt_const_defined(k, id) || zt_const_defined(zt_cObject, id);
}

static bool method_visible(zt_value recv, zt_ident mid, bool fcall, Ctx &c) {
  MethodEntry *me = find_method(zt_class_of(recv), mid);
  // Having no method entry does not settle it: the object's own respond_to answer decides, with
  // fcall passed along.
  if (!me) return zt_obj_respond_to(recv, mid, fcall) != 0;
  if (fcall || me->visi == ZT_NOEX_PUBLIC) return true;
  if (me->visi == ZT_NOEX_PROTECTED) {
    // The owner is reduced to an ordinary class before the kind-of test, unless it is a module,
    // which is used as it stands. The test is on the caller's self and not on recv.
    zt_value owner = ZT_BUILTIN_TYPE(me->owner) == T_MODULE ? me->owner : real_class(me->owner);
    return ZT_TEST(zt_obj_is_kind_of(self_of(c), owner));
  }
  // What reaches this point is neither public nor protected and was called with an explicit
  // receiver.
  return false;
}

static const char *defined_kind(const Node *n, Ctx &c);

static bool args_defined(const std::vector<Node *> &args, Ctx &c) {
  for (const Node *a : args) {
    // A splat is judged by the expression inside it; one with no expression counts as defined.
    const Node *x = a->kind == Kind::Splat ? a->as<SplatNode>()->value : a;
    if (x && !defined_kind(x, c)) return false;
  }
  return true;
}

static bool super_defined(Ctx &c) {
  Frame *mf = method_frame_of(c);
  if (!mf || !mf->me || !mf->defined_class) return false;
  // The original name goes first, so that super is looked up under the name the method was defined
  // with, and the frame's name serves only when there is none.
  zt_ident mid = mf->me->original_id ? mf->me->original_id : mf->mid;
  zt_value start = class_ext(mf->defined_class)->super;
  return start && find_method(start, mid);
}

// Returns a static description, or null for undefined. It is not free of side effects: receivers
// and constant scopes are really evaluated, though errors they raise become null.
static const char *defined_kind(const Node *n, Ctx &c) {
  switch (n->kind) {
    case Kind::Nil: return "nil";
    case Kind::True: return "true";
    case Kind::False: return "false";
    case Kind::Self: return "self";
    case Kind::LVar: return "local-variable";
    case Kind::IVar: return ivar_defined(self_of(c), nid(n->as<VarNode>()->name)) ? "instance-variable" : nullptr;
    case Kind::GVar: return gvar_defined(nid(n->as<VarNode>()->name)) ? "global-variable" : nullptr;
    case Kind::CVar:
      return ZT_TEST(zt_cvar_defined(cvar_scope(c), nid(n->as<VarNode>()->name))) ? "class variable" : nullptr;
    case Kind::NthRef:
    case Kind::BackRef: {
      zt_value v;
      if (!try_eval(n, c, &v)) return nullptr;
      // A nil value counts as undefined, as when the last match had no such group.
      return v != ZT_VALUE_NIL ? "global-variable" : nullptr;
    }
    case Kind::Const: {
      auto *k = n->as<ConstNode>();
      zt_ident id = nid(k->name);
      if (k->top) return zt_const_defined(zt_cObject, id) ? "constant" : nullptr;
      if (!k->scope) return const_defined_lexical(c.cref, id) ? "constant" : nullptr;
      // The scope is checked before it is evaluated. For A::B::C this recursion settles A, then
      // A::B, and only then is A::B evaluated to look for C.
      if (!defined_kind(k->scope, c)) return nullptr;
      zt_value s;
      if (!try_eval(k->scope, c, &s)) return nullptr;
      if (!is_module_v(s)) return nullptr;
      return zt_const_defined_from(s, id) ? "constant" : nullptr;
    }
    case Kind::Call: {
      auto *call = n->as<CallNode>();
      // Arguments are only checked, and before the receiver is touched: for foo(bar) the method
      // bar must exist but is not called.
      if (!args_defined(call->args, c)) return nullptr;
      zt_ident mid = nid(call->name);
      if (!call->recv) return method_visible(self_of(c), mid, true, c) ? "method" : nullptr;
      if (!defined_kind(call->recv, c)) return nullptr;
      zt_value recv;
      // The receiver has to be run to learn its class. For a.b.c this calls a and b, but c itself
      // is only looked up.
      if (!try_eval(call->recv, c, &recv)) return nullptr;
      return method_visible(recv, mid, false, c) ? "method" : nullptr;
    }
    case Kind::Yield: {
      const Block *b = method_block(c);
      return b && b->kind != BlockKind::None ? "yield" : nullptr;
    }
    case Kind::Super:
    case Kind::ZSuper: return super_defined(c) ? "super" : nullptr;
    // Nothing is assigned and the right-hand side is not evaluated; the node's kind alone gives
    // the answer.
    case Kind::LAsgn:
    case Kind::IAsgn:
    case Kind::GAsgn:
    case Kind::CVAsgn:
    case Kind::CDecl:
    case Kind::AttrAsgn:
    case Kind::OpAsgn:
    case Kind::MAsgn: return "assignment";
    case Kind::Defined: return "expression";
    default: return "expression";
  }
}

zt_value eval_defined(const DefinedNode *n, Ctx &c) {
  if (!n->expr) return dstr("nil");
  const char *k = defined_kind(n->expr, c);
  return k ? dstr(k) : ZT_VALUE_NIL;
}

// ---------------------------------------------------------------- programs

static std::vector<std::unique_ptr<Program>> &programs() {
  static auto *v = new std::vector<std::unique_ptr<Program>>;
  return *v;
}

[[noreturn]] static void raise_syntax(const SyntaxError &e) {
  raise_str(zt_eSyntaxError, e.file + ":" + std::to_string(e.line) + ": " + e.message);
}

// DATA: the main script's file, positioned after its __END__ line.
static void define_data(const Program *prog, std::string_view source, const std::string &file) {
  static zt_ident id_data = zt_intern("DATA");
  // The size test keeps the subtraction in the seek below from wrapping, and an existing DATA is
  // left alone.
  if (!prog->has_data || prog->data.size() > source.size() || zt_const_defined_at(zt_cObject, id_data)) return;
  zt_value name = gvar_get(zt_intern("$0"));
  // Only the file named by $0 gets DATA; a library with its own __END__ returns here.
  if (!is_string_v(name) || to_std_string(name) != file) return;
  zt_value saved = current->errinfo;
  try {
    zt_value path = str_new(file);
    zt_value io = zt_funcall(const_get_under(zt_cObject, zt_intern("File"), false), zt_intern("open"), 1, path);
    // The data is the tail of the source: with 120 bytes of source and 20 of data, the file is
    // positioned at byte 100.
    zt_funcall(io, zt_intern("seek"), 1, ZT_INT2FIX((long)(source.size() - prog->data.size())));
    // read in the source's encoding
    if (prog->info.enc_index >= 0)
      zt_funcall(io, zt_intern("set_encoding"), 1, zt_enc_from_encoding(zt_enc_from_index(prog->info.enc_index)));
    zt_const_set(zt_cObject, id_data, io);
  } catch (Raise &) {
    current->errinfo = saved;  // no File class yet: the script runs without DATA
  }
}

zt_value run_source(std::string_view source, const std::string &file, int line) {
  Program *prog;
  {
    // its errors name the script
    Frame f;
    // This frame lasts only for the check. The one the program runs in is built after parsing,
    // because it needs prog->file.
    f.kind = FrameKind::Top;
    f.self = main_object;
    f.cref = top_cref();
    f.file = file.c_str();
    f.line = line;
    f.visi = ZT_NOEX_PRIVATE;
    FramePush push(f);
    check_magic_encoding(source, line);
  }
  try {
    // The program is kept for good, since methods defined by it point into its tree. A syntax
    // error throws before anything is added.
    programs().push_back(parse(source, file, line));
    prog = programs().back().get();
  } catch (SyntaxError &e) {
    if (e.stack_full) zt_raise(zt_eSysStackError, "stack level too deep");
    raise_syntax(e);
  }
  coverage_setup(prog, source, file, line);
  Frame f;
  f.kind = FrameKind::Top;
  f.self = main_object;
  f.cref = top_cref();
  // Uses the program's own copy of the name, since the caller's string may be gone while methods
  // still refer to it.
  f.file = prog->file.c_str();
  f.line = line;
  f.visi = ZT_NOEX_PRIVATE;
  FramePush push(f);
  resolve_encoding(prog);  // its errors name the script
  Ctx c(&f);
  c.cref = f.cref;
  c.file = f.file;
  ctx_set_env(c, new_env(prog->scope, 0, 0));
  f.eval = &c;
  // Must follow resolve_encoding, whose enc_index it reads, and precede exec, so the script finds
  // DATA from its first line.
  define_data(prog, source, file);
  try {
    zt_value v = exec(prog->body, c);
    c.flow = FLOW_NONE;
    return v;
  } catch (Jump &j) {
    // Only a return aimed at this very frame ends the program with its value. The serial is
    // compared as well as the address, because a later frame can occupy the same stack address.
    if (j.tag == ZT_TAG_RETURN && j.target == &f && j.serial == f.serial) return j.value;
    throw;
  }
}

// The innermost script frame below the native frame of eval / instance_eval.
static Ctx *caller_ctx() {
  Frame *f = current->cfp;
  while (f && f->kind == FrameKind::CFunc) f = f->prev;
  return ctx_of(f);
}

// An eval'd program belongs to a hidden data object: the environments of its scopes, the
// methods defined from it and Method objects for them mark it; once none does, the
// collector frees the program with its cached values and call sites.
static void program_mark(void *p) {
  for (zt_value v : static_cast<Program *>(p)->info.literals) mark_value(v);
}
static void program_free(void *p) {
  auto *prog = static_cast<Program *>(p);
  // Both lists are stored inside the program, so they must be released before it is deleted.
  call_sites_release(prog->info.call_sites);
  const_sites_release(prog->info.const_sites);
  delete prog;
}
static const zt_data_descriptor program_type = {"program", program_mark, program_free, nullptr, {}, nullptr, nullptr};

void mark_body_program(const void *body) {
  if (zt_value h = holder_of(static_cast<const Node *>(body))) mark_value(h);
}

zt_value eval_string(zt_value self, std::string_view source, const std::string &file, int line, const Cref *cref,
                     int enc_index) {
  Ctx *cc = caller_ctx();
  // Ends up outermost scope first, because the walk goes outward and inserts at the front: a block
  // with local b in a method with local a gives {{a}, {b}}.
  std::vector<std::vector<std::string>> outer;
  if (cc) {
    for (zt_value e = ctx_env(*cc); e && e != ZT_VALUE_NIL; e = env_parent(e)) {
      std::vector<std::string> names;
      for (const Name &nm : env_scope(e)->locals) names.push_back(nm.str);
      outer.insert(outer.begin(), std::move(names));
    }
  }
  check_magic_encoding(source, line);
  std::unique_ptr<Program> parsed;
  try {
    // a string in another encoding is read in it (US-ASCII and binary text as UTF-8)
    std::string enc;
    if (enc_index >= 0 && enc_index != ENCIDX_UTF8 && enc_index != ENCIDX_USASCII && enc_index != ENCIDX_ASCII8BIT)
      if (zt_encoding_def *e = zt_enc_from_index(enc_index)) enc = e->name;
    parsed = parse_with_scope(source, file, line, outer, enc);
  } catch (SyntaxError &e) {
    if (e.stack_full) zt_raise(zt_eSysStackError, "stack level too deep");
    raise_syntax(e);
  }
  Program *prog = parsed.get();
  zt_value holder = zt_data_typed_object_alloc(0, prog, &program_type);
  // Ownership passes to the holder only once its allocation has succeeded; until then the
  // unique_ptr would free the program. From here on program_free deletes it.
  parsed.release();
  prog->info.holder = holder;
  resolve_encoding(prog);
  Frame f;
  f.kind = FrameKind::Eval;
  f.self = self;
  // An explicit cref wins, then the caller's, then the top level.
  f.cref = cref ? cref : cc ? cc->cref : top_cref();
  f.file = prog->file.c_str();
  f.line = line;
  Frame *cf = cc ? cc->frame : nullptr;
  f.visi = ZT_NOEX_PUBLIC;
  // An eval directly in a class body or at top level takes over the current visibility, so a def
  // after "private" is private there too. Given a different cref it starts public. The value is
  // copied in and not written back.
  if (cf && (cf->kind == FrameKind::Class || cf->kind == FrameKind::Top) && (!cref || cref == cc->cref))
    f.visi = cf->visi;
  // Taking on the caller's method, defining class and arguments lets code in the string act as
  // part of that method.
  if (cf) {
    f.me = cf->me;
    f.defined_class = cf->defined_class;
    f.mid = cf->mid;
    f.argc = cf->argc;
    f.argv = cf->argv;
  }
  FramePush push(f);
  Ctx c(&f);
  c.cref = f.cref;
  c.file = f.file;
  c.blk = cc ? method_block(*cc) : nullptr;
  // A non-empty outer implies that cc is set, so cc->env is reached only when there is a caller.
  // It becomes the parent scope, through which the string's code shares the caller's locals.
  ctx_set_env(c, new_env(prog->scope, outer.empty() ? 0 : cc->env, holder));
  f.eval = &c;
  try {
    zt_value v = exec(prog->body, c);
    c.flow = FLOW_NONE;
    // The program is used through a raw pointer, so the holder must stay visible to the collector
    // until exec has finished.
    gc_guard(holder);
    return v;
  } catch (Jump &j) {
    if (j.tag == ZT_TAG_RETURN && j.target == &f && j.serial == f.serial) return j.value;
    throw;
  }
}

// Kernel#local_variables: the names visible in the caller's scopes.
static zt_value f_local_variables(zt_value) {
  zt_value out = zt_ary_new();
  Ctx *cc = caller_ctx();
  if (!cc) return out;
  for (zt_value e = ctx_env(*cc); e && e != ZT_VALUE_NIL; e = env_parent(e)) {
    for (const Name &nm : env_scope(e)->locals) {
      // Keeps names that start with an underscore, a lower-case letter or a non-ASCII byte; other
      // entries in a scope's table are not reported.
      if (nm.str.empty() || !(nm.str[0] == '_' || (nm.str[0] >= 'a' && nm.str[0] <= 'z') || (unsigned char)nm.str[0] >= 0x80))
        continue;
      zt_value s = ZT_ID_TO_SYM(nid(nm));
      // Scopes are walked from the inside out, so a shadowed name is listed once, at its innermost
      // position.
      if (!ZT_TEST(zt_ary_includes(out, s))) zt_ary_push(out, s);
    }
  }
  return out;
}

// Eval'd programs are not in programs(); their holders mark them. The line arrays are marked apart
// from the coverages hash, since that hash can be replaced or reset while a program still holds
// its array.
void mark_roots() {
  mark_value(coverages);
  for (auto &p : programs())
    if (p->info.cov_lines) mark_value((zt_value)p->info.cov_lines);
  literals_mark();
  env_pool_mark();
  call_infos_mark();
  const_caches_mark();
}

// Must run before any program does: eval_class, for one, sends ids.inherited.
void init() {
  ids.each = zt_intern("each");
  ids.to_s = zt_intern("to_s");
  ids.to_proc = zt_intern("to_proc");
  ids.eqq = zt_intern("===");
  ids.inherited = zt_intern("inherited");
  ids.backtick = zt_intern("`");
  ids.brackets = zt_intern("[]");
  ids.aset = zt_intern("[]=");
  ids.pre_match = zt_intern("pre_match");
  ids.post_match = zt_intern("post_match");
  ids.captures = zt_intern("captures");
  ids.regexp_new = zt_intern("new");
  ids.plus = zt_intern("+");
  ids.minus = zt_intern("-");
  ids.mul = zt_intern("*");
  ids.div = zt_intern("/");
  ids.mod = zt_intern("%");
  ids.lt = zt_intern("<");
  ids.le = zt_intern("<=");
  ids.gt = zt_intern(">");
  ids.ge = zt_intern(">=");
  ids.eq = zt_intern("==");
  ids.neq = zt_intern("!=");
  ids.band = zt_intern("&");
  ids.bor = zt_intern("|");
  ids.bxor = zt_intern("^");
  define_private_methods(zt_mKernel, {{"local_variables", fn(f_local_variables), 0}});
}

}  // namespace zt::frontend

// Line counting for the coverage plug-in.
extern "C" {
ZT_API zt_value zt_get_coverages(void) { return zt::frontend::coverages; }
// The generation moves on with every call, even if the same hash is set again.
ZT_API void zt_set_coverages(zt_value hash) {
  zt::frontend::coverages = hash;
  zt::frontend::coverage_gen++;
}
ZT_API void zt_reset_coverages(void) {
  zt::frontend::coverages = ZT_VALUE_NIL;
  zt::frontend::coverage_gen++;
}
}
