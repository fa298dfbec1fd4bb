/*
 * Renders a syntax tree as one line of parenthesized text. Each dump overload creates a fresh
 * Dumper, whose node method switches on the node's kind, appends a tag and the node's own data to
 * a shared output string, and recurses into the children through sp. The tree is only read. Kinds
 * that share a node layout take their tag from the kind_name table, while others write a fixed
 * tag, often to show a variant such as csend or until.
 */
#include "frontend/ast.h"

#include <cstdio>

namespace zt::frontend {

// The table is indexed by the numeric value of Kind, so its order has to follow the enum exactly.
const char* kind_name(Kind k) {
    static const char* const names[] = {
        "nil", "true", "false", "self", "int", "float", "str", "dstr", "xstr", "sym", "dsym",
        "regex", "array", "hash", "range", "lvar", "ivar", "gvar", "cvar", "nth_ref", "back_ref",
        "const", "lasgn", "iasgn", "gasgn", "cvasgn", "cdecl", "attrasgn", "opasgn", "masgn",
        "mlhs", "call", "super", "zsuper", "yield", "splat", "block", "lambda", "and", "or",
        "defined", "stmts", "begin", "if", "while", "for", "case", "return", "break", "next",
        "redo", "retry", "def", "class", "sclass", "module", "alias", "undef", "params",
        "encoding"};
    // Catches an entry that was added to only one side, provided Encoding stays the last
    // enumerator. Two swapped names would still compile.
    static_assert(sizeof names / sizeof *names == static_cast<int>(Kind::Encoding) + 1);
    // There is no range check, so k must be a real enumerator.
    return names[static_cast<int>(k)];
}

namespace {

// Builds a double-quoted form with printable ASCII only, so odd bytes and line breaks cannot
// disturb the one-line output.
std::string quote(const std::string& s) {
    std::string o = "\"";
    // Reading bytes as unsigned matters: with a signed char, 0xC3 would be negative and print as
    // FFFFFFC3 instead of C3.
    for (unsigned char c : s) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\t': o += "\\t"; break;
        case '\r': o += "\\r"; break;
        // 27 is the ASCII escape character.
        case 27: o += "\\e"; break;
        default:
            // Works on bytes, not characters, so a two-byte UTF-8 letter such as C3 A9 comes out
            // as \xC3\xA9. The four characters and the terminator fit in b.
            if (c < 0x20 || c >= 0x7f) {
                char b[8];
                snprintf(b, sizeof b, "\\x%02X", c);
                o += b;
            } else {
                o += char(c);
            }
        }
    }
    return o + "\"";
}

// Holds the text built so far. Its methods only append to out, so the order of calls is the order
// of the output.
struct Dumper {
    std::string out;

    void node(const Node* n) {
        // An absent child prints as bare nil, which keeps it distinct from a real Nil node,
        // printed as (nil).
        if (!n) {
            out += "nil";
            return;
        }
        // There is no default case, so a Kind added without a case here would print nothing at
        // all.
        switch (n->kind) {
        case Kind::Nil: case Kind::True: case Kind::False: case Kind::Self: case Kind::Redo:
        case Kind::Retry: case Kind::Encoding:
            // Apart from nil, these leaf kinds print as bare words without parentheses, for
            // example self or retry.
            out += n->kind == Kind::Nil ? "(nil)" : std::string(kind_name(n->kind));
            return;
        case Kind::Integer: {
            auto* i = n->as<IntegerNode>();
            // A big literal is shown by its stored base and text, because value is used only for
            // literals without the big flag.
            if (i->big) out += "(bigint " + std::to_string(i->base) + " " + i->text + ")";
            else out += "(int " + std::to_string(i->value) + ")";
            return;
        }
        case Kind::Float: {
            char b[64];
            // 17 significant digits are enough to restore a double exactly, at the price of output
            // such as 0.10000000000000001 for 0.1.
            snprintf(b, sizeof b, "%.17g", n->as<FloatNode>()->value);
            out += std::string("(float ") + b + ")";
            return;
        }
        case Kind::Str: {
            auto* s = n->as<StrNode>();
            out += "(str " + quote(s->value);
            // The flags follow the quoted text, so a string with unicode set reads (str "a" :u).
            if (s->unicode) out += " :u";
            if (s->binary) out += " :b";
            out += ")";
            return;
        }
        // These three share InterpNode and differ only in the tag that open takes from the kind.
        case Kind::DStr: case Kind::XStr: case Kind::DSym:
            open(n);
            for (auto* p : n->as<InterpNode>()->parts) sp(p);
            close();
            return;
        case Kind::Sym:
            out += "(sym " + n->as<SymNode>()->name.str + ")";
            return;
        case Kind::Regex: {
            auto* r = n->as<RegexNode>();
            open(n);
            for (auto* p : r->parts) sp(p);
            // Options come after the parts and are left out when empty, so /i at the end is not
            // another part.
            if (!r->options.empty()) out += " /" + r->options;
            close();
            return;
        }
        case Kind::Array:
            open(n);
            for (auto* e : n->as<ArrayNode>()->elements) sp(e);
            close();
            return;
        case Kind::Hash: {
            auto* h = n->as<HashNode>();
            // bhash marks a hash written without braces.
            out += h->braces ? "(hash" : "(bhash";
            for (auto& [k, v] : h->pairs) {
                // A null key marks a double-splat entry, which prints as (** value) instead of
                // (key => value).
                if (k) {
                    out += " (";
                    // node is used instead of sp because the opening parenthesis must not be
                    // followed by a space.
                    node(k);
                    out += " => ";
                    node(v);
                    out += ")";
                } else {
                    out += " (**";
                    sp(v);
                    out += ")";
                }
            }
            close();
            return;
        }
        case Kind::Range: {
            auto* r = n->as<RangeNode>();
            out += r->exclusive ? "(erange" : "(range";
            // Both ends are printed without a null test, so a range lacking its upper end reads
            // (range (int 1) nil) and the positions stay fixed.
            sp(r->low);
            sp(r->high);
            close();
            return;
        }
        case Kind::LVar: {
            auto* v = n->as<LVarNode>();
            // The two numbers are depth and then index, so (lvar x 1 0) has depth 1 and index 0.
            out += "(lvar " + v->name.str + " " + std::to_string(v->depth) + " " + std::to_string(v->index) + ")";
            return;
        }
        case Kind::IVar: case Kind::GVar: case Kind::CVar:
            out += std::string("(") + kind_name(n->kind) + " " + n->as<VarNode>()->name.str + ")";
            return;
        case Kind::NthRef:
            out += "(nth_ref " + std::to_string(n->as<NthRefNode>()->nth) + ")";
            return;
        case Kind::BackRef:
            out += std::string("(back_ref ") + n->as<BackRefNode>()->which + ")";
            return;
        case Kind::Const: {
            auto* c = n->as<ConstNode>();
            out += "(const";
            // Distinguishes three forms: (const B) for a plain name, (const :: B) for a top-level
            // one, and (const (const A) B) for one with a scope. A set top flag hides scope.
            if (c->top) out += " ::";
            else if (c->scope) sp(c->scope);
            out += " " + c->name.str + ")";
            return;
        }
        case Kind::LAsgn: {
            auto* a = n->as<LAsgnNode>();
            out += "(lasgn " + a->name.str + " " + std::to_string(a->depth) + " " + std::to_string(a->index);
            // A null value is omitted, not shown as nil, so (lasgn a 0 1) is a target with nothing
            // assigned to it yet.
            if (a->value) sp(a->value);
            close();
            return;
        }
        case Kind::IAsgn: case Kind::GAsgn: case Kind::CVAsgn: {
            auto* a = n->as<VarAsgnNode>();
            out += std::string("(") + kind_name(n->kind) + " " + a->name.str;
            if (a->value) sp(a->value);
            close();
            return;
        }
        case Kind::CDecl: {
            auto* a = n->as<CDeclNode>();
            out += "(cdecl";
            // Uses the same top and scope notation as Const, followed by the value if there is
            // one.
            if (a->top) out += " ::";
            else if (a->scope) sp(a->scope);
            out += " " + a->name.str;
            if (a->value) sp(a->value);
            close();
            return;
        }
        case Kind::AttrAsgn: {
            auto* a = n->as<AttrAsgnNode>();
            out += a->safe_nav ? "(attrasgn&." : "(attrasgn";
            sp(a->recv);
            out += " " + a->name.str;
            // Arguments and value are printed in a row with no marker between them. When a value
            // is present, it is the last item.
            for (auto* x : a->args) sp(x);
            if (a->value) sp(a->value);
            close();
            return;
        }
        case Kind::OpAsgn: {
            auto* o = n->as<OpAsgnNode>();
            out += "(opasgn";
            // The target is dumped as a complete node, with the operator's text between it and the
            // operand.
            sp(o->target);
            out += " " + o->op.str;
            sp(o->value);
            close();
            return;
        }
        case Kind::MAsgn: {
            auto* m = n->as<MAsgnNode>();
            out += "(masgn";
            sp(m->lhs);
            sp(m->value);
            close();
            return;
        }
        case Kind::Mlhs: {
            auto* m = n->as<MlhsNode>();
            out += "(mlhs";
            for (auto* x : m->pre) sp(x);
            // The flag and the pointer are separate so that a nameless splat can be told from
            // none: it prints (*), a named one prints (* target), and without the flag nothing
            // appears.
            if (m->has_splat) {
                out += " (*";
                if (m->splat) sp(m->splat);
                out += ")";
            }
            for (auto* x : m->post) sp(x);
            close();
            return;
        }
        case Kind::Call: {
            auto* c = n->as<CallNode>();
            // A VCall prints just its name and returns early, so its receiver and arguments do not
            // show up in the dump.
            if (c->type == CallType::VCall) {
                out += "(vcall " + c->name.str + ")";
                return;
            }
            out += c->safe_nav ? "(csend" : "(call";
            // The receiver's place is kept even when it is null: a call without one reads (call
            // nil foo (int 1)), so the name cannot be mistaken for a receiver.
            sp(c->recv);
            out += " " + c->name.str;
            for (auto* a : c->args) sp(a);
            // A passed block argument is wrapped as (& expr), while a literal block further down
            // prints as its own node. That keeps the two apart.
            if (c->block_arg) {
                out += " (&";
                sp(c->block_arg);
                out += ")";
            }
            if (c->block) sp(c->block);
            close();
            return;
        }
        case Kind::Super: {
            auto* s = n->as<SuperNode>();
            out += "(super";
            for (auto* a : s->args) sp(a);
            if (s->block_arg) {
                out += " (&";
                sp(s->block_arg);
                out += ")";
            }
            if (s->block) sp(s->block);
            close();
            return;
        }
        // Carries no argument list, only an optional block, and its own tag separates it from a
        // super with zero arguments, which prints (super).
        case Kind::ZSuper:
            out += "(zsuper";
            if (n->as<ZSuperNode>()->block) sp(n->as<ZSuperNode>()->block);
            close();
            return;
        case Kind::Yield:
            out += "(yield";
            for (auto* a : n->as<YieldNode>()->args) sp(a);
            close();
            return;
        case Kind::Splat:
            out += "(splat";
            if (n->as<SplatNode>()->value) sp(n->as<SplatNode>()->value);
            close();
            return;
        case Kind::Block: {
            auto* b = n->as<BlockNode>();
            out += "(block";
            // Missing parameters and an empty local list leave no trace, but a missing body still
            // prints nil, so the smallest block is (block nil).
            if (b->params) sp(b->params);
            locals(b->scope);
            sp(b->body);
            close();
            return;
        }
        case Kind::Lambda: {
            // The inner BlockNode is unpacked here and its contents go directly under the lambda
            // tag, with no nested (block. The pointer is followed untested, so a LambdaNode must
            // have its block.
            auto* b = n->as<LambdaNode>()->block;
            out += "(lambda";
            if (b->params) sp(b->params);
            locals(b->scope);
            sp(b->body);
            close();
            return;
        }
        case Kind::And: case Kind::Or:
            open(n);
            sp(n->as<BinNode>()->left);
            sp(n->as<BinNode>()->right);
            close();
            return;
        case Kind::Defined:
            open(n);
            sp(n->as<DefinedNode>()->expr);
            close();
            return;
        case Kind::Stmts:
            open(n);
            // Statements keep their stored order, and an empty list prints as (stmts).
            for (auto* s : n->as<StmtsNode>()->body) sp(s);
            close();
            return;
        case Kind::Begin: {
            auto* b = n->as<BeginNode>();
            out += "(begin";
            sp(b->body);
            // Each clause prints its class list in inner parentheses, then the variable if
            // present, then the body. A clause without classes shows (), so the list cannot be
            // confused with the variable.
            for (auto& r : b->rescues) {
                out += " (rescue (";
                bool first = true;
                for (auto* c : r.classes) {
                    // The separator goes before every class but the first, so the list has no
                    // leading or trailing space.
                    if (!first) out += " ";
                    first = false;
                    node(c);
                }
                out += ")";
                if (r.var) sp(r.var);
                sp(r.body);
                out += ")";
            }
            if (b->else_body) {
                out += " (else";
                sp(b->else_body);
                out += ")";
            }
            // Tested by flag, not by pointer, so an ensure clause with an empty body still
            // appears, as (ensure nil).
            if (b->has_ensure) {
                out += " (ensure";
                sp(b->ensure_body);
                out += ")";
            }
            close();
            return;
        }
        case Kind::If: {
            auto* i = n->as<IfNode>();
            out += "(if";
            // All three slots are printed even when null. An if with only an else branch reads (if
            // cond nil else), which keeps the branches from being confused.
            sp(i->cond);
            sp(i->then_body);
            sp(i->else_body);
            close();
            return;
        }
        case Kind::While: {
            auto* w = n->as<WhileNode>();
            // The tag combines two independent flags: negate picks until over while, and do_while
            // adds -post, giving for example (until-post.
            out += w->negate ? "(until" : "(while";
            if (w->do_while) out += "-post";
            sp(w->cond);
            sp(w->body);
            close();
            return;
        }
        case Kind::For: {
            auto* f = n->as<ForNode>();
            out += "(for";
            sp(f->var);
            sp(f->iter);
            sp(f->body);
            close();
            return;
        }
        case Kind::Case: {
            auto* c = n->as<CaseNode>();
            out += "(case";
            // A case without a subject prints nil here, ahead of the when clauses.
            sp(c->subject);
            for (auto& w : c->whens) {
                out += " (when (";
                bool first = true;
                // Values are listed as in a rescue clause, so two values a and b give (when (a b)
                // body).
                for (auto* v : w.values) {
                    if (!first) out += " ";
                    first = false;
                    node(v);
                }
                out += ")";
                sp(w.body);
                out += ")";
            }
            if (c->else_body) {
                out += " (else";
                sp(c->else_body);
                out += ")";
            }
            close();
            return;
        }
        case Kind::Return: case Kind::Break: case Kind::Next:
            open(n);
            // A jump without a value prints only its tag, such as (break), which differs from
            // (break (nil)) with an explicit nil.
            if (n->as<JumpNode>()->value) sp(n->as<JumpNode>()->value);
            close();
            return;
        case Kind::Def: {
            auto* d = n->as<DefNode>();
            // A singleton method gets the tag defs, and its receiver comes before the name.
            if (d->singleton) {
                out += "(defs";
                sp(d->singleton);
            } else {
                out += "(def";
            }
            out += " " + d->name.str;
            // Params are not tested for null, so a def without them shows nil in this place,
            // unlike a block.
            sp(d->params);
            locals(d->scope);
            sp(d->body);
            close();
            return;
        }
        case Kind::Class: {
            auto* c = n->as<ClassNode>();
            out += "(class";
            sp(c->cpath);
            // A class without a superclass prints nil here, so the body is not taken for one.
            sp(c->superclass);
            locals(c->scope);
            sp(c->body);
            close();
            return;
        }
        case Kind::SClass: {
            auto* c = n->as<SClassNode>();
            out += "(sclass";
            sp(c->target);
            locals(c->scope);
            sp(c->body);
            close();
            return;
        }
        case Kind::Module: {
            auto* c = n->as<ModuleNode>();
            out += "(module";
            sp(c->cpath);
            locals(c->scope);
            sp(c->body);
            close();
            return;
        }
        case Kind::Alias: {
            auto* a = n->as<AliasNode>();
            // valias marks the form with the global flag. The new name comes first in both forms.
            out += std::string(a->global ? "(valias " : "(alias ") + a->new_name.str + " " + a->old_name.str + ")";
            return;
        }
        case Kind::Undef:
            out += "(undef";
            for (auto& nm : n->as<UndefNode>()->names) out += " " + nm.str;
            close();
            return;
        case Kind::Params: {
            auto* p = n->as<ParamsNode>();
            out += "(params";
            // Groups appear in a fixed order, each entry tagged with its role. Parameters a, b =
            // 1, *c, d: give (params (req a) (opt b (int 1)) (rest c) (keyreq d)).
            for (auto& x : p->pre) param("req", x);
            for (auto& x : p->opt) param("opt", x);
            // The has_ flags, not the names, decide whether rest, kwrest and block appear, so a
            // nameless rest still prints as (rest).
            if (p->has_rest) param("rest", p->rest);
            for (auto& x : p->post) param("post", x);
            // What makes a keyword required is the lack of a default value.
            for (auto& x : p->kw) param(x.default_value ? "key" : "keyreq", x);
            if (p->has_kwrest) param("kwrest", p->kwrest);
            if (p->has_block) param("blk", p->block);
            // A lone comma at the end records the excess_comma flag, which would otherwise be lost
            // in the dump.
            if (p->excess_comma) out += " ,";
            close();
            return;
        }
        }
    }

    void param(const char* what, const Param& p) {
        out += std::string(" (") + what;
        // A destructuring pattern takes the place of the name. With neither, only the role is
        // printed.
        if (p.destructure) sp(p.destructure);
        else if (!p.name.str.empty()) out += " " + p.name.str;
        if (p.default_value) sp(p.default_value);
        out += ")";
    }
    void locals(const Scope& s) {
        // An empty scope prints nothing, not even brackets. Otherwise the names appear in stored
        // order, as in [a b].
        if (s.locals.empty()) return;
        out += " [";
        for (size_t i = 0; i < s.locals.size(); ++i) {
            if (i) out += " ";
            out += s.locals[i].str;
        }
        out += "]";
    }
    // Writes the parenthesis and tag only. The caller must finish with close, or the output is
    // left unbalanced.
    void open(const Node* n) { out += std::string("(") + kind_name(n->kind); }
    void close() { out += ")"; }
    // Does not filter out null: node turns it into nil. Callers that want an absent child left out
    // have to test for it first.
    void sp(const Node* n) {
        out += " ";
        node(n);
    }
};

}  // namespace

// Accepts a null pointer, for which the result is nil.
std::string dump(const Node* n) {
    Dumper d;
    d.node(n);
    return d.out;
}

// Program is not passed to node, so its wrapper is written by hand here: the tag, the top-level
// locals if there are some, then the body, as in (program [a] body).
std::string dump(const Program& p) {
    Dumper d;
    d.out = "(program";
    d.locals(p.scope);
    d.sp(p.body);
    d.out += ")";
    return d.out;
}

}  // namespace zt::frontend
