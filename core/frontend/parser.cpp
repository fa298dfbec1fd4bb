/*
 * Builds the syntax tree of a Program by recursive descent over tokens pulled one at a time from a
 * Lexer. do_parse sets up a Parser, and run parses statements, which lead down through
 * expressions, unary operators and primaries to postfix calls and blocks. Parser and lexer steer
 * each other: the parser sets lexer state before the next token is read, and the lexer asks back
 * whether a name is a local. Locals are resolved during the parse to a depth and an index through
 * a stack of scope frames. The first syntax error throws and ends the parse.
 */
#include "frontend/parser.h"

#include <pthread.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "frontend/lexer.h"

namespace zt {
// The interpreter's floor for the running stack (a fiber's, a thread's); unset, the
// parser uses its pthread's stack.
uintptr_t (*parser_stack_floor)() = nullptr;
}

namespace zt::frontend {

// Optional hook that warn() asks before it prints. While it is null, or returns false, warnings go
// to stderr.
bool (*parse_warnings_off)() = nullptr;

namespace {

// One level of the stack that resolves local names. The Scope is not owned: it sits in a tree
// node, in the Program or in outer_scopes_, so it must keep its address for as long as its frame
// is on the stack.
struct Frame {
    Scope* scope;
    bool hard;  // method / class / program level
};

// Precedence levels of binary operators (higher binds tighter).
enum Prec : int {
    // parse_binary asks for level + 1 to make an operator left-associative, so two neighbouring
    // levels must differ by at least 1. P_UMINUS is not handed out by binop_prec: it marks where
    // unary minus stands, looser than `**` and tighter than `*`, and parse_unary brings that about
    // itself.
    P_NONE = 0, P_RANGE = 3, P_OROP = 4, P_ANDOP = 5, P_EQ = 6, P_CMP = 7, P_BOR = 8,
    P_BAND = 9, P_SHIFT = 10, P_ADD = 11, P_MUL = 12, P_UMINUS = 13, P_POW = 14,
};

// Gives P_NONE for a token that is no binary operator, which ends the loop in parse_binary. `?`
// and `=` fall under that on purpose: parse_ternary and parse_operand handle them.
int binop_prec(T t) {
    switch (t) {
    case T::DOT2: case T::DOT3: return P_RANGE;
    case T::OROP: return P_OROP;
    case T::ANDOP: return P_ANDOP;
    case T::CMP: case T::EQ: case T::EQQ: case T::NEQ: case T::MATCH: case T::NMATCH: return P_EQ;
    case T::GT: case T::GEQ: case T::LT: case T::LEQ: return P_CMP;
    case T::PIPE: case T::CARET: return P_BOR;
    case T::AMP2: return P_BAND;
    case T::LSHFT: case T::RSHFT: return P_SHIFT;
    case T::PLUS: case T::MINUS: return P_ADD;
    case T::STAR2: case T::SLASH: case T::PERCENT: return P_MUL;
    case T::POW: return P_POW;
    default: return P_NONE;
    }
}

// Operators that may serve as a method name in def, alias, undef, a symbol or after a dot. Both
// token forms of a character are listed, such as STAR and STAR2, because either may turn up where
// a name is wanted and the token text is what becomes the name.
bool is_op_name_token(T t) {
    switch (t) {
    case T::PLUS: case T::MINUS: case T::STAR2: case T::STAR: case T::POW: case T::DSTAR:
    case T::SLASH: case T::PERCENT: case T::EQ: case T::EQQ: case T::NEQ: case T::MATCH:
    case T::NMATCH: case T::CMP: case T::LT: case T::LEQ: case T::GT: case T::GEQ:
    case T::LSHFT: case T::RSHFT: case T::AMP2: case T::AMPER: case T::PIPE: case T::CARET:
    case T::TILDE: case T::BANG: case T::UPLUS: case T::UMINUS: case T::AREF: case T::ASET:
    case T::BACKTICK:
        return true;
    default:
        return false;
    }
}

// Relies on the keywords being numbered without a gap from kCLASS (258) to k__ENCODING__ (306),
// modifier forms such as mIF included. A new keyword must go inside that run, and tIDENTIFIER,
// fixed at 307, must then move up.
bool is_keyword_token(T t) {
    int v = int(t);
    return v >= int(T::kCLASS) && v <= int(T::k__ENCODING__);
}

// Holds the state of a single parse. After a SyntaxError counters such as in_def_ may still be
// raised, so an instance is not meant to parse again.
class Parser {
public:
    // lex_ is declared before file_ and so is initialised first: the lexer gets its copy of `file`
    // before the string is moved into file_. Swapping the two fields would hand the lexer a
    // moved-from name. `prog` is kept as a bare pointer and must outlive the parser.
    Parser(std::string_view src, std::string file, int line, Program* prog, std::string default_enc = "")
        : lex_(src, file, line, std::move(default_enc)), file_(std::move(file)), prog_(prog) {
        prog_->encoding = lex_.source_encoding;
        // Lets the lexer ask, in the middle of a parse, whether a name is a known local. The
        // lambda captures `this`, so a Parser must stay where it was built. A name also has to be
        // declared before the token that follows it is read, or the lexer gets the old answer.
        lex_.is_local = [this](const std::string& n) { return lookup(n).has_value(); };
    }

    // `outer` lists the enclosing scopes from the outermost to the nearest, and the program's own
    // scope goes on top. With outer = {{a}, {b}}, lookup finds b at depth 1, index 0 and a at
    // depth 2, index 0. New top-level locals land in prog_->scope, not in the outer scopes.
    void run(const std::vector<std::vector<std::string>>& outer) {
        prog_->outer = outer;
        // Sized once before the loop, because frames_ keeps pointers to the elements and a later
        // growth of the vector would leave them dangling.
        outer_scopes_.resize(outer.size());
        for (size_t i = 0; i < outer.size(); ++i) {
            for (auto& n : outer[i]) outer_scopes_[i].locals.push_back(Name{n});
            frames_.push_back(Frame{&outer_scopes_[i], i == 0});
        }
        // Without outer scopes the program scope is itself the hard one. With them it is soft, so
        // that lookup can walk on into the outer locals.
        frames_.push_back(Frame{&prog_->scope, outer.empty()});
        prog_->body = parse_stmts();
        // parse_stmts also stops at tokens such as `end` or `}` that close some construct. At the
        // top level nothing is open, so a leftover token of that sort is an error.
        if (peek().type != T::END_OF_INPUT) unexpected("end-of-input");
        // These are results of the lexer's run through the source, so they are copied after the
        // last token has been read.
        prog_->has_data = lex_.end_seen;
        prog_->data = lex_.data;
        prog_->data_line = lex_.data_line;
    }

private:
    // ---- tokens -------------------------------------------------------------------
    Token& peek() {
        // Reads a token when none is held, so lexer state set while have_ is false still affects
        // it. The reference returned is to tok_, which the next read after a take() overwrites:
        // callers copy the line or the type first if they need it later.
        if (!have_) {
            tok_ = lex_.next();
            // The end of input may lie many blank lines below the code, so its line is replaced by
            // that of the last text, as worked out in do_parse.
            if (tok_.type == T::END_OF_INPUT) tok_.line = eof_line();
            have_ = true;
        }
        return tok_;
    }
    T pt() { return peek().type; }
    Token take() {
        // Makes sure a token is held, then gives it away without reading the next one. That gap,
        // with have_ false, is where callers adjust lex_.state for the coming token.
        peek();
        have_ = false;
        return std::move(tok_);
    }
    bool accept(T t) {
        if (pt() == t) {
            take();
            return true;
        }
        return false;
    }
    int eof_line() { return lex_.line_at(last_pos_hint()); }
    size_t last_pos_hint() { return src_size_hint_; }

    // Throws, so it also serves as the end of a branch that has no value to return. FrameGuard and
    // NestGuard undo their changes as the stack unwinds.
    [[noreturn]] void error(int line, std::string msg) { throw SyntaxError{file_, line, std::move(msg)}; }
    // a compile warning, as the language prints them (unless the core says warnings are off)
    void warn(int line, const char *msg) {
        if (parse_warnings_off && parse_warnings_off()) return;
        fprintf(stderr, "%s:%d: warning: %s\n", file_.c_str(), line, msg);
        fflush(stderr);
    }
    [[noreturn]] void unexpected(const char* expecting = nullptr) {
        // Blames the token now held. A caller that has already taken the offending token puts it
        // back first (have_ = true, tok_ = t), otherwise the token after it would be read and
        // reported with the wrong line.
        Token& t = peek();
        std::string m = "syntax error, unexpected " + token_name(t.type);
        if (expecting) m += std::string(", expecting ") + expecting;
        error(t.line, m);
    }
    Token expect(T t, const char* expecting) {
        if (pt() != t) unexpected(expecting);
        return take();
    }
    void skip_terms() {
        while (pt() == T::NL || pt() == T::SEMI) take();
    }
    void skip_nl() {
        while (pt() == T::NL) take();
    }
    bool at_term() { return pt() == T::NL || pt() == T::SEMI; }

    // ---- scopes -------------------------------------------------------------------
    std::optional<std::pair<int, int>> lookup(const std::string& n) {
        // Walks from the innermost frame outwards and counts the frames crossed. A hard frame is
        // still searched but ends the walk, so a method body cannot see the locals around its def.
        // In a block inside a method with locals [x, y], y gives depth 1, index 1.
        int depth = 0;
        for (size_t i = frames_.size(); i-- > 0;) {
            auto& l = frames_[i].scope->locals;
            for (size_t k = 0; k < l.size(); ++k)
                if (l[k].str == n) return std::make_pair(depth, int(k));
            if (frames_[i].hard) break;
            ++depth;
        }
        return std::nullopt;
    }
    int declare(const std::string& n) {
        // Appends without looking for an existing entry, so callers try lookup first. The index
        // returned is the position in the list and is stored in nodes, which means that entries
        // must not be removed or reordered.
        auto& l = frames_.back().scope->locals;
        l.push_back(Name{n});
        return int(l.size()) - 1;
    }
    int declare_param(const std::string& n, int line) {
        // Looks for duplicates in the current frame alone, so a block parameter may shadow a local
        // outside the block. `_` may be repeated; another name given twice is an error. Each
        // parameter gets its own slot, in order of appearance.
        auto& l = frames_.back().scope->locals;
        if (n != "_" && n[0] != '_' )
            for (auto& x : l)
                if (x.str == n) error(line, "duplicated argument name");
        if (n[0] == '_')
            for (auto& x : l)
                if (x.str == n && n != "_" ) error(line, "duplicated argument name");
        l.push_back(Name{n});
        return int(l.size()) - 1;
    }
    // Makes a scope current for the lifetime of the guard. Popping in the destructor keeps frames_
    // balanced when an error is thrown.
    struct FrameGuard {
        Parser* p;
        FrameGuard(Parser* p, Scope* s, bool hard) : p(p) { p->frames_.push_back(Frame{s, hard}); }
        ~FrameGuard() { p->frames_.pop_back(); }
    };
    // Resets the command nesting inside brackets, blocks and interpolation.
    struct NestGuard {
        Parser* p;
        int saved_cmd, saved_mlhs;
        // Inside brackets the surrounding command no longer matters: in `foo(bar 1 do end)` the
        // block may go to bar, although the same text without parentheses gives it to foo. The old
        // values return on the way out, also when an error is thrown.
        NestGuard(Parser* p) : p(p), saved_cmd(p->command_depth_), saved_mlhs(p->paren_mlhs_) {
            p->command_depth_ = 0;
            p->paren_mlhs_ = 0;
        }
        ~NestGuard() {
            p->command_depth_ = saved_cmd;
            p->paren_mlhs_ = saved_mlhs;
        }
    };

    // Nodes are created through the Program and handled as bare pointers. Nothing in the parser
    // deletes one, so a node that is replaced during the parse is just dropped from the tree.
    template <class N, class... A>
    N* mk(A&&... a) { return prog_->make<N>(std::forward<A>(a)...); }

    Node* seq(std::vector<Node*>& v, int line) {
        // An empty list gives nullptr, and callers must allow for that. A single statement is
        // returned without a wrapper. Otherwise the vector is moved from.
        if (v.empty()) return nullptr;
        if (v.size() == 1) return v[0];
        auto* s = mk<StmtsNode>(line);
        s->body = std::move(v);
        return s;
    }

    // ---- statements ---------------------------------------------------------------
    bool stmts_stop(T t) {
        // Tokens that close a statement list. The list doesn't check which construct is open: it
        // leaves the token in place, and the caller's expect() accepts it or reports it.
        switch (t) {
        case T::END_OF_INPUT: case T::kEND: case T::kELSE: case T::kELSIF: case T::kWHEN:
        case T::kRESCUE: case T::kENSURE: case T::RBRACE: case T::RPAREN: case T::tSTRING_DEND:
        case T::RBRACK: case T::kTHEN: case T::kIN: case T::kDO: case T::kDO_COND:
            return true;
        default:
            return false;
        }
    }

    Node* parse_stmts() {
        std::vector<Node*> v;
        // Leading newlines and semicolons are skipped here, so an empty body such as `begin; end`
        // gives nullptr. After a statement there must be a terminator or a closing token, which
        // makes `a = 1 b` an error.
        skip_terms();
        int line = peek().line;
        while (!stmts_stop(pt())) {
            Node* s = parse_stmt();
            if (s) {
                s->stmt = true;
                v.push_back(s);
            }
            if (at_term()) {
                skip_terms();
                continue;
            }
            if (stmts_stop(pt())) break;
            unexpected();
        }
        return seq(v, line);
    }

    // Modifiers are applied in a loop, each wrapping what came before. `a if b unless c` becomes
    // an unless node whose body is the whole `a if b`, so c is tested first.
    Node* parse_stmt() {
        DepthGuard dg(this);
        Token& t = peek();
        int line = t.line;
        Node* e;
        if (t.type == T::kALIAS) e = parse_alias();
        else if (t.type == T::kUNDEF) e = parse_undef();
        else if (t.type == T::klBEGIN || t.type == T::klEND) error(line, "BEGIN/END blocks are not supported");
        else e = parse_expr_stmt();
        for (;;) {
            T k = pt();
            if (k == T::mIF || k == T::mUNLESS) {
                int l = take().line;
                Node* c = parse_expr();
                // `unless` is an IfNode with the body in the else branch, which saves a node kind
                // of its own.
                auto* n = mk<IfNode>(l);
                n->cond = c;
                (k == T::mIF ? n->then_body : n->else_body) = e;
                e = n;
            } else if (k == T::mWHILE || k == T::mUNTIL) {
                int l = take().line;
                Node* c = parse_expr();
                auto* n = mk<WhileNode>(l);
                n->cond = c;
                n->body = e;
                n->negate = k == T::mUNTIL;
                // `begin ... end while c` runs its body before the first test. The plain flag
                // tells such a block from the BeginNode that rescue_mod builds, so `(a rescue b)
                // while c` still tests first.
                n->do_while = e && e->kind == Kind::Begin && e->as<BeginNode>()->plain;
                e = n;
            } else if (k == T::mRESCUE) {
                int l = take().line;
                Node* r = parse_expr();
                e = rescue_mod(e, r, l);
            } else {
                break;
            }
        }
        return e;
    }

    // Turns `body rescue value` into a BeginNode with one clause that has neither classes nor a
    // variable, the same shape as a bare `rescue` in a begin block.
    Node* rescue_mod(Node* body, Node* rescue, int line) {
        auto* b = mk<BeginNode>(line);
        b->body = body;
        RescueClause rc;
        rc.line = line;
        rc.body = rescue;
        b->rescues.push_back(std::move(rc));
        return b;
    }

    // Reads one name for alias or undef: a bare name, a keyword, an operator or a symbol. The
    // caller sets lex_.state for a following name, which works because no token is held when this
    // returns.
    std::string fitem() {
        Token t = take();
        if (t.type == T::tSYMBEG) return symbol_after_beg(t)->as<SymNode>()->name.str;
        if (t.type == T::tIDENTIFIER || t.type == T::tCONSTANT || t.type == T::tFID ||
            is_keyword_token(t.type) || is_op_name_token(t.type))
            return t.text;
        have_ = true;
        tok_ = t;
        unexpected();
    }

    Node* parse_alias() {
        int line = take().line;
        auto* a = mk<AliasNode>(line);
        if (pt() == T::tGVAR || pt() == T::tBACK_REF || pt() == T::tNTH_REF) {
            Token n = take();
            // The text of a tBACK_REF token comes without its `$`, unlike that of the other global
            // tokens, so it is put back to form the full name.
            a->new_name.str = n.type == T::tBACK_REF ? "$" + n.text : n.text;
            // Has to come after the first name is taken and before pt() reads the second one, so
            // that the second is read as a name.
            lex_.state = EXPR_FNAME;
            if (pt() != T::tGVAR && pt() != T::tBACK_REF && pt() != T::tNTH_REF) unexpected("tGVAR");
            Token o = take();
            a->old_name.str = o.type == T::tBACK_REF ? "$" + o.text : o.text;
            a->global = true;
            return a;
        }
        a->new_name.str = fitem();
        lex_.state = EXPR_FNAME;
        a->old_name.str = fitem();
        return a;
    }

    Node* parse_undef() {
        int line = take().line;
        auto* u = mk<UndefNode>(line);
        u->names.push_back(Name{fitem()});
        while (pt() == T::COMMA) {
            take();
            // The comma has been taken and no token is held, so this applies to the name about to
            // be read.
            lex_.state = EXPR_FNAME;
            u->names.push_back(Name{fitem()});
        }
        return u;
    }

    // Decides by the shape of a finished expression whether `=`, an operator assignment or a comma
    // may follow it as a target. It changes nothing; to_target does the conversion.
    bool assignable_kind(Node* n) {
        switch (n->kind) {
        case Kind::LVar: case Kind::IVar: case Kind::GVar: case Kind::CVar: case Kind::Const:
            return true;
        case Kind::Call: {
            auto* c = n->as<CallNode>();
            if (c->block || c->block_arg) return false;
            if (c->type == CallType::VCall) return true;
            // has_parens tells `a[1]`, which can be assigned to, from `a.[](1)`, which cannot.
            // parse_postfix leaves the flag false for the index form.
            if (c->recv && c->name.str == "[]" && !c->has_parens) return true;
            // The attribute form `a.b`. Operators drop out because their names don't start with a
            // letter or an underscore, `a.b()` because of its parentheses, and `a.b?` and `a.b!`
            // because of the last character.
            if (c->recv && c->args.empty() && !c->has_parens && !c->name.str.empty() &&
                (isalpha((unsigned char)c->name.str[0]) || c->name.str[0] == '_') &&
                c->name.str.back() != '?' && c->name.str.back() != '!')
                return true;
            return false;
        }
        case Kind::Nil: case Kind::Self: case Kind::True: case Kind::False: case Kind::NthRef:
        case Kind::BackRef:
            // Accepted here so that to_target can give an exact message such as "Can't assign to
            // nil" in place of a general one about the `=`.
            return true;  // reported by to_target
        default:
            return false;
        }
    }

    // Converts an expression into an assignment target (value == nullptr), declaring locals.
    Node* to_target(Node* n) {
        switch (n->kind) {
        case Kind::LVar: {
            auto* v = n->as<LVarNode>();
            auto* a = mk<LAsgnNode>(n->line);
            a->name.str = v->name.str;
            a->depth = v->depth;
            a->index = v->index;
            return a;
        }
        case Kind::IVar: case Kind::GVar: case Kind::CVar: {
            Kind k = n->kind == Kind::IVar ? Kind::IAsgn : n->kind == Kind::GVar ? Kind::GAsgn : Kind::CVAsgn;
            auto* a = mk<VarAsgnNode>(k, n->line);
            a->name.str = n->as<VarNode>()->name.str;
            return a;
        }
        case Kind::Const: {
            // Raised while a def is open. parse_class sets in_def_ to 0 for a `class << x` body,
            // so a constant may be assigned there even inside a method.
            if (in_def_ > 0) error(n->line, "dynamic constant assignment");
            auto* c = n->as<ConstNode>();
            auto* a = mk<CDeclNode>(n->line);
            a->scope = c->scope;
            a->top = c->top;
            a->name.str = c->name.str;
            return a;
        }
        case Kind::Call: {
            auto* c = n->as<CallNode>();
            if (c->type == CallType::VCall) {
                auto* a = mk<LAsgnNode>(n->line);
                a->name.str = c->name.str;
                // A bare name becomes a local as soon as it is a target. Callers convert before
                // they read the right-hand side, so in `x = x` the second x is already found as a
                // local.
                auto found = lookup(c->name.str);
                if (found) {
                    a->depth = found->first;
                    a->index = found->second;
                } else {
                    a->depth = 0;
                    a->index = declare(c->name.str);
                }
                return a;
            }
            // Both method names are kept, the writer and the reader: `a.b` gives name `b=` with
            // reader `b`, and `a[1]` gives `[]=` with reader `[]` and the index arguments copied.
            auto* a = mk<AttrAsgnNode>(n->line);
            a->recv = c->recv;
            a->safe_nav = c->safe_nav;
            if (c->name.str == "[]") {
                a->name.str = "[]=";
                a->reader.str = "[]";
                a->args = c->args;
            } else {
                a->name.str = c->name.str + "=";
                a->reader.str = c->name.str;
            }
            return a;
        }
        // A nested group such as `(a, b)` was converted while its parentheses were parsed, so it
        // passes through unchanged.
        case Kind::Mlhs:
            return n;
        case Kind::Nil: error(n->line, "Can't assign to nil");
        case Kind::Self: error(n->line, "Can't change the value of self");
        case Kind::True: error(n->line, "Can't assign to true");
        case Kind::False: error(n->line, "Can't assign to false");
        case Kind::NthRef:
            error(n->line, "Can't set variable $" + std::to_string(n->as<NthRefNode>()->nth));
        case Kind::BackRef:
            error(n->line, std::string("Can't set variable $") + n->as<BackRefNode>()->which);
        default:
            unexpected();
        }
    }

    // Fills in the value of a target made by to_target. An MlhsNode is left alone, because its
    // value is held by the MAsgnNode around it.
    static void set_value(Node* target, Node* v) {
        switch (target->kind) {
        case Kind::LAsgn: target->as<LAsgnNode>()->value = v; break;
        case Kind::IAsgn: case Kind::GAsgn: case Kind::CVAsgn: target->as<VarAsgnNode>()->value = v; break;
        case Kind::CDecl: target->as<CDeclNode>()->value = v; break;
        case Kind::AttrAsgn: target->as<AttrAsgnNode>()->value = v; break;
        default: break;
        }
    }
    static Node* get_value(Node* target) {
        switch (target->kind) {
        case Kind::LAsgn: return target->as<LAsgnNode>()->value;
        case Kind::IAsgn: case Kind::GAsgn: case Kind::CVAsgn: return target->as<VarAsgnNode>()->value;
        case Kind::CDecl: return target->as<CDeclNode>()->value;
        case Kind::AttrAsgn: return target->as<AttrAsgnNode>()->value;
        default: return nullptr;
        }
    }
    static bool is_asgn(Node* n) {
        return n && (n->kind == Kind::LAsgn || n->kind == Kind::IAsgn || n->kind == Kind::GAsgn ||
                     n->kind == Kind::CVAsgn || n->kind == Kind::CDecl || n->kind == Kind::AttrAsgn);
    }

    // Handles what is legal at statement level but not inside an argument list: multiple
    // assignment, and `a = 1, 2`. In `foo a = 1, 2` the comma separates arguments instead, since
    // parse_call_args doesn't come through here.
    Node* parse_expr_stmt() {
        int line = peek().line;
        if (pt() == T::STAR) return parse_masgn(nullptr, line);
        Node* e = parse_expr();
        // Happens for `(a, b) = v`: the parenthesised list comes back from parse_primary as an
        // MlhsNode. With a comma next, as in `(a, b), c = v`, the group becomes the first item of
        // a longer list.
        if (e && e->kind == Kind::Mlhs) {
            if (pt() == T::ASSIGN) {
                take();
                auto* m = mk<MAsgnNode>(line);
                m->lhs = e->as<MlhsNode>();
                m->value = parse_mrhs();
                return m;
            }
            return parse_masgn(e, line);
        }
        if (pt() == T::COMMA && e && assignable_kind(e)) return parse_masgn(e, line);
        // The comparison with last_assign_ ties the comma to the assignment that parse_operand
        // finished last. In `a = b = 1, 2` that is the outer one, so a receives the array made of
        // `b = 1` and 2.
        if (pt() == T::COMMA && is_asgn(e) && last_assign_ == e) {
            // a = 1, 2
            auto* arr = mk<ArrayNode>(line);
            Node* first = get_value(e);
            // `a = *b, 1` already holds an array that parse_asgn_rhs made around the splat, so
            // further values join it and give [*b, 1]. A written array has no such flag: `a = [1],
            // 2` gives [[1], 2].
            if (first && first->kind == Kind::Array && first->as<ArrayNode>()->from_splat) {
                arr = first->as<ArrayNode>();
            } else {
                arr->elements.push_back(first);
            }
            while (accept(T::COMMA)) arr->elements.push_back(parse_arg_or_splat());
            set_value(e, arr);
        }
        return e;
    }

    Node* parse_arg_or_splat() {
        if (pt() == T::STAR) {
            int l = take().line;
            auto* s = mk<SplatNode>(l);
            s->value = parse_arg();
            return s;
        }
        return parse_arg();
    }

    // right-hand side of a multiple assignment
    Node* parse_mrhs() {
        // One plain value is returned as it is, for the assignment to take apart. A splat or a
        // comma makes an array: `a, b = *c` gives [*c]. A rescue modifier is taken here for a
        // single value; after a list it stays for parse_stmt and wraps the whole assignment.
        int line = peek().line;
        Node* first = parse_arg_or_splat();
        if (pt() != T::COMMA && first->kind != Kind::Splat) {
            if (pt() == T::mRESCUE) {
                int l = take().line;
                first = rescue_mod(first, parse_arg(), l);
            }
            return first;
        }
        auto* arr = mk<ArrayNode>(line);
        arr->elements.push_back(first);
        while (accept(T::COMMA)) arr->elements.push_back(parse_arg_or_splat());
        return arr;
    }

    // Parses one target and converts it at once, so names are declared from left to right. A
    // parenthesis starts a nested list, which may nest further.
    Node* parse_mlhs_item() {
        DepthGuard dg(this);
        if (pt() == T::LPAREN || pt() == T::LPAREN2 || pt() == T::LPAREN_ARG) {
            int line = take().line;
            auto* m = mk<MlhsNode>(line);
            parse_mlhs_list(m, T::RPAREN);
            expect(T::RPAREN, "')'");
            return m;
        }
        // Keeps a bare name from reading what follows as command arguments. parse_primary is used
        // because a target may end in `.b` or `[0]` but contains no binary operator.
        no_command_++;
        Node* e = parse_primary();
        no_command_--;
        if (!assignable_kind(e)) unexpected();
        return to_target(e);
    }

    void parse_mlhs_list(MlhsNode* m, T closer) {
        // Targets before the splat go to pre, those after it to post: `a, *b, c` gives pre [a],
        // splat b, post [c]. A second splat is an error. The closing token is left for the caller.
        for (;;) {
            if (pt() == T::STAR || pt() == T::STAR2) {
                take();
                if (m->has_splat) unexpected();
                m->has_splat = true;
                // A lone `*` takes values without storing them: has_splat is set while splat stays
                // null, so readers of the node must test both.
                if (pt() != T::COMMA && pt() != closer && pt() != T::ASSIGN && pt() != T::kIN)
                    m->splat = parse_mlhs_item();
            } else {
                Node* item = parse_mlhs_item();
                (m->has_splat ? m->post : m->pre).push_back(item);
            }
            if (pt() != T::COMMA) break;
            take();
            // Allows a trailing comma, as in `(a, b,)`.
            if (pt() == closer || pt() == T::ASSIGN || pt() == T::kIN) break;
        }
    }

    Node* parse_masgn(Node* first, int line) {
        // `first` is the expression in front of the comma, or null when the list starts with a
        // splat. It is converted before the rest is parsed, which declares its name in time for
        // the targets that follow.
        auto* m = mk<MlhsNode>(line);
        if (first) {
            m->pre.push_back(to_target(first));
            take();  // ','
            if (pt() != T::ASSIGN && pt() != T::kIN && pt() != T::RPAREN) parse_mlhs_list(m, T::RPAREN);
            else if (pt() == T::ASSIGN) { m->has_splat = true; }  // a, = v
        } else {
            parse_mlhs_list(m, T::RPAREN);
        }
        // Inside parentheses the list may be one part of a larger target, so the bare MlhsNode
        // goes back to the code that opened the parenthesis, and that code consumes the `)`.
        if (pt() == T::RPAREN && paren_mlhs_ > 0) return m;
        if (pt() != T::ASSIGN) unexpected("'='");
        take();
        auto* a = mk<MAsgnNode>(line);
        a->lhs = m;
        a->value = parse_mrhs();
        return a;
    }

    // ---- expressions --------------------------------------------------------------
    Node* parse_expr() {
        // `and` and `or` share one level and group to the left: `a or b and c` is `(a or b) and
        // c`. They bind looser than assignment, so `x = a and b` assigns a alone.
        Node* left = parse_not();
        while (pt() == T::kAND || pt() == T::kOR) {
            Token op = take();
            Node* right = parse_not();
            auto* b = mk<BinNode>(op.type == T::kAND ? Kind::And : Kind::Or, op.line);
            b->left = left;
            b->right = right;
            left = b;
        }
        return left;
    }

    // `not` covers a whole argument-level expression, so `not a == b` negates the comparison,
    // while `!a == b` negates a alone. Both become a call of the method `!`.
    Node* parse_not() {
        DepthGuard dg(this);
        if (pt() == T::kNOT) {
            int line = take().line;
            Node* e = parse_not();
            return call1(e, "!", nullptr, line);
        }
        return parse_arg();
    }

    CallNode* call1(Node* recv, std::string name, Node* arg, int line) {
        auto* c = mk<CallNode>(line);
        c->recv = recv;
        c->name.str = std::move(name);
        if (arg) c->args.push_back(arg);
        return c;
    }

    Node* parse_arg() { return parse_ternary(); }

    Node* parse_ternary() {
        // Starting at P_RANGE takes in every binary operator, so `a..b ? c : d` tests the range.
        // Both branches call parse_ternary again, which groups `a ? b : c ? d : e` to the right.
        Node* c = parse_binary(P_RANGE);
        if (pt() == T::QMARK) {
            int line = take().line;
            // Newlines are allowed after `?` and on both sides of `:`. One in front of the `?`
            // ends the expression instead.
            skip_nl();
            Node* a = parse_ternary();
            skip_nl();
            if (pt() == T::tLABEL) unexpected("':'");
            expect(T::COLON, "':'");
            skip_nl();
            Node* b = parse_ternary();
            auto* n = mk<IfNode>(line);
            n->cond = c;
            n->then_body = a;
            n->else_body = b;
            return n;
        }
        return c;
    }

    // Precedence climbing: takes operators of level min_prec or higher and leaves the rest to the
    // caller. For `2 + 3 * 4`, `+` (11) asks for a right side of level 12, which includes `3 * 4`.
    // For `2 - 3 - 4`, the second `-` (11) is below 12, so the result is `(2 - 3) - 4`.
    Node* parse_binary(int min_prec) {
        Node* left = parse_unary();
        for (int chain = 0;; ++chain) {
            T t = pt();
            int p = binop_prec(t);
            if (p == P_NONE || p < min_prec) break;
            // A long run such as `a + a + a` is parsed in this loop without recursion, so
            // DepthGuard doesn't see it, yet each round makes the tree one level deeper. The limit
            // bounds that depth.
            if (chain > 3000) error(peek().line, "syntax error, nesting too deep");
            Token op = take();
            if (p == P_RANGE) {
                // Ranges don't chain: `1..2..3` is rejected below. The right side takes everything
                // that binds tighter, so `a..b + 1` ends at `b + 1`.
                Node* right = parse_binary(P_RANGE + 1);
                auto* r = mk<RangeNode>(op.line);
                r->low = left;
                r->high = right;
                r->exclusive = t == T::DOT3;
                left = r;
                if (binop_prec(pt()) == P_RANGE) unexpected();
                continue;
            }
            // Asking for the same level again makes `**` group to the right: `2 ** 3 ** 2` is `2
            // ** (3 ** 2)`. The other operators ask for one level more and group to the left.
            Node* right = parse_binary(p == P_POW ? p : p + 1);
            // `&&` and `||` make the same node kinds as `and` and `or`. The difference lies in how
            // tightly they bind, not in the tree.
            if (t == T::ANDOP || t == T::OROP) {
                auto* b = mk<BinNode>(t == T::ANDOP ? Kind::And : Kind::Or, op.line);
                b->left = left;
                b->right = right;
                left = b;
            } else {
                // The operator becomes a method call named by the token text, so the lexer has to
                // supply the exact operator name there.
                left = call1(left, op.text, right, op.line);
            }
            // Equality operators don't chain: after `a == b`, another `==`, `!=` or `=~` is an
            // error.
            if (p == P_EQ && binop_prec(pt()) == P_EQ) unexpected();
        }
        return left;
    }

    // Lowest frame address the parser may reach on this thread: a quarter of the stack
    // (at least 256 KiB) stays free for the caller, e.g. an eval deep in recursion.
    static uintptr_t stack_floor() {
        // Asked on each check and not cached, since the running stack can change from one call to
        // the next when code runs on fibers.
        if (zt::parser_stack_floor) return zt::parser_stack_floor();
        // Computed once per thread. The address pthread gives is the low end of the stack, so an 8
        // MiB stack has its floor 2 MiB above that end, and a 512 KiB stack 256 KiB above it.
        thread_local uintptr_t floor = [] {
            pthread_attr_t a;
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_getattr_np(pthread_self(), &a) == 0) {
                pthread_attr_getstack(&a, &addr, &size);
                pthread_attr_destroy(&a);
            }
            // If the stack cannot be queried the floor is 0, which no frame address is below, and
            // the limit of 600 levels in DepthGuard is what remains.
            return addr ? (uintptr_t)addr + std::max<size_t>(size / 4, 256u << 10) : 0;
        }();
        return floor;
    }

    // Bounds the recursion in two ways: a count of guarded calls, and the distance to the stack
    // floor. The second also covers recursion that the count misses, such as a long chain of
    // ternaries, which grows through parse_ternary after each operand's guard is gone.
    struct DepthGuard {
        Parser* p;
        DepthGuard(Parser* p) : p(p) {
            // One level of parentheses costs three guards, in parse_stmt, parse_not and
            // parse_unary. A literal in 199 nested parentheses therefore reaches exactly 600 and
            // passes; one more level fails.
            if (++p->depth_ > 600) p->error(p->peek().line, "syntax error, nesting too deep");
            if ((uintptr_t)__builtin_frame_address(0) < stack_floor()) {
                // a shallow parse on a nearly full stack: the program recursed (through eval)
                SyntaxError e{p->file_, p->peek().line, "syntax error, nesting too deep"};
                e.stack_full = p->depth_ < 100;
                throw e;
            }
        }
        ~DepthGuard() { --p->depth_; }
    };

    // Prefix operators become calls without arguments. `!`, `~` and unary `+` take a single unary
    // operand, so `!a == b` compares `!a` with b. The default branch goes on to operands and
    // assignment.
    Node* parse_unary() {
        DepthGuard dg(this);
        Token& t = peek();
        int line = t.line;
        switch (t.type) {
        case T::BANG: {
            take();
            Node* e = parse_unary();
            return call1(e, "!", nullptr, line);
        }
        case T::TILDE: {
            take();
            return call1(parse_unary(), "~", nullptr, line);
        }
        case T::UPLUS: {
            take();
            return call1(parse_unary(), "+@", nullptr, line);
        }
        case T::UMINUS: {
            take();
            // The operand takes in `**` and nothing looser: `-a ** b` is `-(a ** b)`, while `-a *
            // b` is `(-a) * b`.
            Node* e = parse_binary(P_POW);
            return call1(e, "-@", nullptr, line);
        }
        case T::tUMINUS_NUM: {
            take();
            Token num = take();
            if (num.type != T::tINTEGER && num.type != T::tFLOAT) {
                have_ = true;
                tok_ = num;
                unexpected();
            }
            // A minus directly before a number normally belongs to the literal, but `**` binds
            // tighter: `-2 ** 2` is `-(2 ** 2)`, so the literal stays positive and the minus is
            // applied to the power.
            if (pt() == T::POW) {
                Node* lit = number(num, false);
                Token op = take();
                Node* right = parse_binary(P_POW);
                return call1(call1(lit, "**", right, op.line), "-@", nullptr, line);
            }
            // The sign goes in before any method call, so `-2.abs` calls abs on -2. number() needs
            // the sign itself to accept the lowest 64-bit value.
            Node* lit = number(num, true);
            return parse_postfix(lit);
        }
        case T::kDEFINED: {
            take();
            auto* d = mk<DefinedNode>(line);
            // With parentheses the operand ends at `)`, so `defined?(a) && b` tests a alone.
            // Without them parse_arg takes the whole of `a && b`.
            if (pt() == T::LPAREN2 || pt() == T::LPAREN_ARG || pt() == T::LPAREN) {
                take();
                NestGuard g(this);
                skip_nl();
                d->expr = parse_expr();
                skip_nl();
                expect(T::RPAREN, "')'");
                return parse_postfix(d);
            }
            d->expr = parse_arg();
            return d;
        }
        case T::kNOT: {
            take();
            Node* e = parse_arg();
            return call1(e, "!", nullptr, line);
        }
        default:
            return parse_operand();
        }
    }

    // Assignment is handled at operand level, so it may stand to the right of an operator: `1 + x
    // = 2` is `1 + (x = 2)`. An expression that cannot be a target leaves the `=` for a caller to
    // report.
    Node* parse_operand() {
        Node* n = parse_primary();
        T t = pt();
        if (t == T::ASSIGN && n->kind != Kind::Mlhs && assignable_kind(n)) {
            // Converting before the `=` is taken declares a new local before the lexer reads any
            // token of the right-hand side.
            Node* target = to_target(n);
            take();
            Node* v = parse_asgn_rhs();
            set_value(target, v);
            last_assign_ = target;
            return target;
        }
        if (t == T::tOP_ASGN && n->kind != Kind::Mlhs && assignable_kind(n)) {
            // The value is stored in the OpAsgnNode and the target keeps none. last_assign_ isn't
            // set either, so `a += 1, 2` is not gathered into an array.
            Node* target = to_target(n);
            Token op = take();
            auto* o = mk<OpAsgnNode>(op.line);
            o->target = target;
            o->op.str = op.text;
            o->value = parse_asgn_rhs();
            return o;
        }
        return n;
    }

    // A leading splat gives an array marked from_splat, which parse_expr_stmt can extend when a
    // comma follows. parse_arg in turn allows a further assignment, as in `a = b = 1`.
    Node* parse_asgn_rhs() {
        Node* v;
        if (pt() == T::STAR) {
            int l = take().line;
            auto* s = mk<SplatNode>(l);
            s->value = parse_arg();
            auto* arr = mk<ArrayNode>(l);
            arr->elements.push_back(s);
            arr->from_splat = true;
            v = arr;
        } else {
            v = parse_arg();
        }
        // Taken here, the modifier covers the value alone: `a = b rescue c` assigns c when b
        // raises. Left to parse_stmt it would wrap the assignment.
        if (pt() == T::mRESCUE) {
            int l = take().line;
            v = rescue_mod(v, parse_arg(), l);
        }
        return v;
    }

    // ---- primaries ----------------------------------------------------------------
    bool can_start_arg(const Token& t) {
        // Tells whether a name followed by this token starts a call without parentheses. Where the
        // lexer has two tokens for one character, the form for the start of an operand is listed:
        // STAR and LBRACK are here, STAR2 and LBRACK2 are not, so `a * b` and `a[0]` aren't taken
        // for commands.
        switch (t.type) {
        case T::tIDENTIFIER: case T::tFID: case T::tCONSTANT: case T::tIVAR: case T::tGVAR:
        case T::tCVAR: case T::tNTH_REF: case T::tBACK_REF: case T::tINTEGER: case T::tFLOAT:
        case T::tCHAR: case T::tSTRING_BEG: case T::tXSTRING_BEG: case T::tREGEXP_BEG:
        case T::tWORDS_BEG: case T::tQWORDS_BEG: case T::tSYMBOLS_BEG: case T::tQSYMBOLS_BEG:
        case T::tSYMBEG: case T::tLABEL: case T::tUMINUS_NUM: case T::UMINUS: case T::UPLUS:
        case T::TILDE: case T::LBRACK: case T::LPAREN_ARG: case T::STAR: case T::DSTAR:
        case T::AMPER: case T::COLON3: case T::LAMBDA: case T::kNIL: case T::kTRUE:
        case T::kFALSE: case T::kSELF: case T::k__FILE__: case T::k__LINE__:
        case T::k__ENCODING__: case T::kDEFINED: case T::kDEF: case T::kSUPER: case T::kYIELD:
        case T::kCASE: case T::kBEGIN: case T::kNOT:
            return true;
        case T::BANG:
            return t.spaced;
        default:
            return false;
        }
    }

    Node* parse_primary() {
        Node* n = parse_base_primary();
        return parse_postfix(n);
    }

    // Expects bare digits in t.text, with letters in lower case for bases above ten and no prefix.
    // A value that doesn't fit in 64 signed bits is kept as text with its base.
    Node* number(const Token& t, bool neg) {
        int line = t.line;
        if (t.type == T::tFLOAT) {
            auto* f = mk<FloatNode>(line);
            f->value = strtod(t.text.c_str(), nullptr);
            // Negating the parsed value also makes `-0.0` a negative zero.
            if (neg) f->value = -f->value;
            return f;
        }
        auto* n = mk<IntegerNode>(line);
        unsigned __int128 v = 0;
        bool overflow = false;
        for (char c : t.text) {
            // Digits sort before letters, so one comparison is enough: '7' gives 7 and 'f' gives
            // 15.
            int d = c <= '9' ? c - '0' : c - 'a' + 10;
            v = v * t.base + d;
            // Stops soon after the value has left the 64-bit range. v is at most 2^64 before each
            // step, so the multiplication stays far inside 128 bits however long the literal is.
            if (v > ((unsigned __int128)1 << 64)) {
                overflow = true;
                break;
            }
        }
        // The negative range reaches one further. 9223372036854775808 (2^63) is over the limit on
        // its own and becomes a big number, but with a minus it fits as the lowest int64_t.
        unsigned __int128 lim = neg ? ((unsigned __int128)1 << 63) : (((unsigned __int128)1 << 63) - 1);
        if (overflow || v > lim) {
            n->big = true;
            std::string s = t.text;
            // Big numbers are stored without leading zeros and with the sign in front of the
            // digits.
            size_t nz = s.find_first_not_of('0');
            s = nz == std::string::npos ? "0" : s.substr(nz);
            n->text = neg ? "-" + s : s;
            n->base = t.base;
        } else {
            // Negated in 128 bits, because -2^63 cannot be formed by negating an int64_t.
            n->value = neg ? (int64_t)(-(__int128)v) : (int64_t)v;
        }
        return n;
    }

    // Parses one primary without anything attached to it; parse_primary adds calls and indexes.
    // `t` refers to the held token, so the cases read what they need from it before taking it.
    Node* parse_base_primary() {
        Token& t = peek();
        int line = t.line;
        switch (t.type) {
        case T::tINTEGER: case T::tFLOAT: {
            Token n = take();
            return number(n, false);
        }
        case T::tSTRING_BEG: case T::tCHAR: return parse_strings();
        case T::tXSTRING_BEG: {
            Token b = take();
            auto* x = mk<InterpNode>(Kind::XStr, line);
            StrFlags fl;
            x->parts = string_parts(T::tSTRING_END, fl);
            take();
            // An empty command string gets one empty StrNode, so users of the node find at least
            // one part. The regex case below does the same.
            if (x->parts.empty()) {
                auto* s = mk<StrNode>(line);
                x->parts.push_back(s);
            }
            return x;
        }
        case T::tSYMBEG: {
            Token b = take();
            return symbol_after_beg(b);
        }
        case T::tREGEXP_BEG: {
            take();
            auto* r = mk<RegexNode>(line);
            StrFlags fl;
            r->parts = string_parts(T::tREGEXP_END, fl);
            Token e = take();
            r->options = e.text;
            // Letters become bits: `mi` gives 4 | 1 = 5. `o` sets a separate field. The full text
            // stays in options, so letters without a bit aren't lost.
            for (char c : e.text) {
                if (c == 'i') r->flags |= 1;
                else if (c == 'x') r->flags |= 2;
                else if (c == 'm') r->flags |= 4;
                else if (c == 'o') r->once = true;
            }
            if (r->parts.empty()) r->parts.push_back(mk<StrNode>(line));
            return r;
        }
        case T::tWORDS_BEG: case T::tQWORDS_BEG: case T::tSYMBOLS_BEG: case T::tQSYMBOLS_BEG:
            return parse_words();
        case T::LBRACK: case T::LBRACK2: {
            take();
            auto* a = mk<ArrayNode>(line);
            NestGuard g(this);
            CallArgs ca = parse_call_args(T::RBRACK, true);
            expect(T::RBRACK, "']'");
            if (ca.block_arg) error(line, "block argument should not be given");
            a->elements = std::move(ca.args);
            // `[1, a: 2]` gathers its pairs in a hash marked as braceless, which is the form of
            // keyword arguments. An array element is an ordinary hash, so the mark is reversed.
            if (!a->elements.empty() && a->elements.back()->kind == Kind::Hash)
                a->elements.back()->as<HashNode>()->braces = true;
            return a;
        }
        case T::LBRACE: case T::LBRACE_ARG: return parse_hash();
        case T::LAMBDA: return parse_lambda();
        case T::LPAREN: case T::LPAREN2: case T::LPAREN_ARG: {
            bool arg = t.type == T::LPAREN_ARG;
            take();
            Node* body;
            {
                NestGuard g(this);
                // Set after the guard has cleared it, and put back to the outer value when the
                // guard ends. It lets `(a, b)` return as a target list instead of failing for want
                // of an `=`.
                paren_mlhs_ = 1;
                body = parse_stmts();
            }
            // The body stopped at the `)`, which is already held, so this state applies to the
            // token after it.
            if (arg) lex_.state = EXPR_ENDARG;
            skip_nl();
            expect(T::RPAREN, "')'");
            // Empty parentheses are an expression with the value nil, not a missing node.
            if (!body) return mk<Node>(Kind::Nil, line);
            return body;
        }
        case T::tIDENTIFIER: case T::tFID: case T::tCONSTANT: return parse_identifier();
        case T::tIVAR: case T::tGVAR: case T::tCVAR: {
            Token v = take();
            Kind k = v.type == T::tIVAR ? Kind::IVar : v.type == T::tGVAR ? Kind::GVar : Kind::CVar;
            auto* n = mk<VarNode>(k, line);
            n->name.str = v.text;
            return n;
        }
        case T::tNTH_REF: {
            Token v = take();
            auto* n = mk<NthRefNode>(line);
            // The text starts with `$`, which is skipped: `$12` gives 12. For tBACK_REF below the
            // text has no `$`, so its first character is the one wanted.
            n->nth = atoi(v.text.c_str() + 1);
            return n;
        }
        case T::tBACK_REF: {
            Token v = take();
            auto* n = mk<BackRefNode>(line);
            n->which = v.text[0];
            return n;
        }
        case T::COLON3: {
            take();
            Token c = take();
            // `::A` is a constant from the top level. A call form such as `::A(1)` is refused.
            if (c.type == T::tCONSTANT && pt() != T::LPAREN2) {
                auto* n = mk<ConstNode>(line);
                n->top = true;
                n->name.str = c.text;
                return n;
            }
            have_ = true;
            tok_ = c;
            unexpected("tCONSTANT");
        }
        case T::kNIL: take(); return mk<Node>(Kind::Nil, line);
        case T::kTRUE: take(); return mk<Node>(Kind::True, line);
        case T::kFALSE: take(); return mk<Node>(Kind::False, line);
        case T::kSELF: take(); return mk<Node>(Kind::Self, line);
        case T::k__ENCODING__: take(); return mk<Node>(Kind::Encoding, line);
        case T::k__FILE__: {
            take();
            auto* s = mk<StrNode>(line);
            s->value = file_;
            return s;
        }
        case T::k__LINE__: {
            take();
            auto* n = mk<IntegerNode>(line);
            n->value = line;
            return n;
        }
        case T::kDEF: return parse_def();
        case T::kCLASS: return parse_class();
        case T::kMODULE: return parse_module();
        case T::kIF: case T::kUNLESS: return parse_if();
        case T::kWHILE: case T::kUNTIL: return parse_while();
        case T::kFOR: return parse_for();
        case T::kCASE: return parse_case();
        case T::kBEGIN: {
            take();
            BeginNode* b = parse_bodystmt(line);
            expect(T::kEND, "keyword_end");
            // Marks a written begin block. parse_stmt looks at this to make `begin ... end while
            // c` run its body first, so the node isn't passed through simplify.
            b->plain = true;
            return b;
        }
        case T::kRETURN: case T::kBREAK: case T::kNEXT: {
            Token k = take();
            Kind kind = k.type == T::kRETURN ? Kind::Return : k.type == T::kBREAK ? Kind::Break : Kind::Next;
            auto* j = mk<JumpNode>(kind, line);
            // These keywords are not method names, so `return (1)` or `return [1]` must read the
            // bracket as the start of the value. can_start_arg leaves such tokens out, hence the
            // longer test.
            if (can_start_arg(peek()) || pt() == T::LPAREN || pt() == T::LPAREN2 ||
                pt() == T::LBRACK2 || pt() == T::LBRACE || pt() == T::BANG) {
                CallArgs ca = parse_command_args();
                if (ca.block_arg) error(line, "block argument should not be given");
                // One plain value is stored directly. `return 1, 2` gives the array [1, 2], and
                // `return *a` gives [*a], since a splat cannot stand alone. Without a value
                // j->value keeps its default.
                if (ca.args.size() == 1 && ca.args[0]->kind != Kind::Splat) j->value = ca.args[0];
                else {
                    auto* a = mk<ArrayNode>(line);
                    a->elements = std::move(ca.args);
                    j->value = a;
                }
            }
            return j;
        }
        case T::kREDO: take(); return mk<Node>(Kind::Redo, line);
        case T::kRETRY: take(); return mk<Node>(Kind::Retry, line);
        case T::kYIELD: {
            take();
            auto* y = mk<YieldNode>(line);
            // With parentheses has_parens is set even for an empty list, so `yield()` and `yield`
            // can be told apart in the tree.
            if (pt() == T::LPAREN2) {
                take();
                CallArgs ca = parse_paren_args();
                y->args = std::move(ca.args);
                y->has_parens = true;
                if (ca.block_arg) error(line, "block argument should not be given");
            } else if (can_start_arg(peek()) && no_command_ == 0) {
                CallArgs ca = parse_command_args();
                y->args = std::move(ca.args);
                if (ca.block_arg) error(line, "block argument should not be given");
            }
            return y;
        }
        case T::kSUPER: {
            take();
            if (pt() == T::LPAREN2) {
                take();
                auto* s = mk<SuperNode>(line);
                CallArgs ca = parse_paren_args();
                s->args = std::move(ca.args);
                s->block_arg = ca.block_arg;
                s->has_parens = true;
                return s;
            }
            if (can_start_arg(peek()) && no_command_ == 0) {
                auto* s = mk<SuperNode>(line);
                CallArgs ca = parse_command_args();
                s->args = std::move(ca.args);
                s->block_arg = ca.block_arg;
                // Inside the arguments of an outer command the `do` belongs to that command, so it
                // is left alone while command_depth_ is above 0.
                if (pt() == T::kDO_BLOCK && command_depth_ == 0) s->block = parse_block();
                return s;
            }
            // Bare `super` gets its own node type, while `super()` is a SuperNode with an empty
            // list. The two must not be merged, or the parentheses would lose their meaning.
            return mk<ZSuperNode>(line);
        }
        default:
            unexpected();
        }
    }

    // Called with the symbol opener already taken. A token of string content or its end means the
    // quoted form `:"..."`; otherwise one name, operator, keyword or variable token follows.
    Node* symbol_after_beg(const Token& b) {
        int line = b.line;
        T t = pt();
        if (t == T::tSTRING_CONTENT || t == T::tSTRING_END || t == T::tSTRING_DBEG || t == T::tSTRING_DVAR) {
            StrFlags fl;
            auto parts = string_parts(T::tSTRING_END, fl);
            take();
            return make_sym(parts, line);
        }
        Token n = take();
        if (n.type == T::tIDENTIFIER || n.type == T::tCONSTANT || n.type == T::tFID || n.type == T::tIVAR ||
            n.type == T::tGVAR || n.type == T::tCVAR || is_keyword_token(n.type) || is_op_name_token(n.type) ||
            n.type == T::tNTH_REF) {
            auto* s = mk<SymNode>(line);
            s->name.str = n.text;
            // A symbol is a complete value. Without this the token after `:if` or `:+` would be
            // read in the state that the keyword or operator left behind.
            lex_.state = EXPR_END;
            return s;
        }
        if (n.type == T::tBACK_REF) {
            auto* s = mk<SymNode>(line);
            s->name.str = "$" + n.text;
            return s;
        }
        have_ = true;
        tok_ = n;
        unexpected();
    }

    // Parts that are all literal are joined into one fixed symbol, and no parts at all give an
    // empty name. Otherwise the parts are moved into a node that builds the symbol at run time.
    Node* make_sym(std::vector<Node*>& parts, int line) {
        bool all_lit = true;
        for (auto* p : parts)
            if (p->kind != Kind::Str) all_lit = false;
        if (all_lit) {
            auto* s = mk<SymNode>(line);
            for (auto* p : parts) s->name.str += p->as<StrNode>()->value;
            return s;
        }
        auto* d = mk<InterpNode>(Kind::DSym, line);
        d->parts = std::move(parts);
        return d;
    }

    // Filled by string_parts. unicode and binary are raised when any piece had such an escape;
    // label_able comes from the closing token.
    struct StrFlags {
        bool unicode = false, binary = false;
        bool label_able = false;
    };

    // Reads string pieces up to (not including) the end token.
    std::vector<Node*> string_parts(T end, StrFlags& fl) {
        // The end token is left for the caller, since a regex still needs the option letters in
        // its text. A word separator also ends the run, so parse_words can use this for one word
        // at a time.
        std::vector<Node*> parts;
        for (;;) {
            Token& t = peek();
            if (t.type == end) {
                fl.label_able = t.label_able;
                return parts;
            }
            if (t.type == T::tWORDS_SEP) return parts;
            if (t.type == T::tSTRING_CONTENT) {
                Token c = take();
                fl.unicode |= c.unicode;
                fl.binary |= c.binary;
                // Content may arrive in several tokens, and neighbours are joined in place with
                // their flags combined. An interpolated literal counts as a neighbour too: in
                // `"#{'a'}b"` the b is added to the node of 'a'.
                if (!parts.empty() && parts.back()->kind == Kind::Str) {
                    auto* s = parts.back()->as<StrNode>();
                    s->value += c.text;
                    s->unicode |= c.unicode;
                    s->binary |= c.binary;
                } else {
                    auto* s = mk<StrNode>(c.line);
                    s->value = std::move(c.text);
                    s->unicode = c.unicode;
                    s->binary = c.binary;
                    parts.push_back(s);
                }
                continue;
            }
            if (t.type == T::tSTRING_DVAR) {
                take();
                // The short form `#@a` takes the variable alone. Using parse_primary here would
                // also read a following `.b` or `[0]`, which is plain text inside a string.
                Node* v = parse_base_primary();
                parts.push_back(v);
                continue;
            }
            if (t.type == T::tSTRING_DBEG) {
                int line = take().line;
                Node* body;
                {
                    // `#{...}` holds a full statement list, cut off from the command or
                    // parentheses around the string. An empty one gives no node and adds no part.
                    NestGuard g(this);
                    body = parse_stmts();
                }
                if (pt() != T::tSTRING_DEND) unexpected("tSTRING_DEND");
                take();
                if (body) parts.push_back(body);
                else (void)line;
                continue;
            }
            if (t.type == T::END_OF_INPUT) unexpected();
            unexpected();
        }
    }

    Node* str_from_parts(std::vector<Node*>& parts, int line) {
        // No parts at all count as all literal, so `""` becomes an empty StrNode.
        bool all_lit = true;
        for (auto* p : parts)
            if (p->kind != Kind::Str) all_lit = false;
        if (all_lit) {
            auto* s = mk<StrNode>(line);
            for (auto* p : parts) {
                auto* q = p->as<StrNode>();
                s->value += q->value;
                s->unicode |= q->unicode;
                s->binary |= q->binary;
            }
            return s;
        }
        auto* d = mk<InterpNode>(Kind::DStr, line);
        d->parts = std::move(parts);
        return d;
    }

    // Joins adjacent literals, so `"a" "b"` gives the single string "ab". If one of them has
    // interpolation the result is a DStr made of the parts of both.
    Node* parse_strings() {
        int line = peek().line;
        std::vector<Node*> parts;
        bool label_able = false;
        for (;;) {
            if (pt() == T::tCHAR) {
                Token c = take();
                auto* s = mk<StrNode>(c.line);
                s->value = c.text;
                s->unicode = c.unicode;
                s->binary = c.binary;
                parts.push_back(s);
                label_able = false;
            } else if (pt() == T::tSTRING_BEG) {
                take();
                StrFlags fl;
                auto p = string_parts(T::tSTRING_END, fl);
                take();
                for (auto* x : p) parts.push_back(x);
                label_able = fl.label_able;
            } else {
                break;
            }
            if (pt() != T::tSTRING_BEG) break;
        }
        // merge adjacent literal parts
        std::vector<Node*> merged;
        for (auto* p : parts) {
            if (p->kind == Kind::Str && !merged.empty() && merged.back()->kind == Kind::Str) {
                auto* a = merged.back()->as<StrNode>();
                auto* b = p->as<StrNode>();
                if (a->line == b->line || true) {
                    auto* c = mk<StrNode>(a->line);
                    c->value = a->value + b->value;
                    c->unicode = a->unicode || b->unicode;
                    c->binary = a->binary || b->binary;
                    merged.back() = c;
                    continue;
                }
            }
            merged.push_back(p);
        }
        Node* s = str_from_parts(merged, line);
        // Stored last, because strings inside an interpolation come through here too and would
        // otherwise leave their own value behind. parse_hash and parse_call_args read it right
        // after the key.
        last_str_label_able_ = label_able;
        return s;
    }

    // Each run of parts between separators is one element: `%W[a#{x} b]` gives an interpolated
    // string and the plain string b. The symbol forms differ just in the node made for each word.
    Node* parse_words() {
        Token b = take();
        bool sym = b.type == T::tSYMBOLS_BEG || b.type == T::tQSYMBOLS_BEG;
        auto* a = mk<ArrayNode>(b.line);
        for (;;) {
            if (pt() == T::tSTRING_END) {
                take();
                break;
            }
            if (pt() == T::tWORDS_SEP) {
                take();
                continue;
            }
            int line = peek().line;
            StrFlags fl;
            auto parts = string_parts(T::tSTRING_END, fl);
            // A word that leaves no part, such as `#{}` alone, adds no element. The separator or
            // end token is still held and is dealt with in the next round.
            if (parts.empty()) continue;
            a->elements.push_back(sym ? make_sym(parts, line) : str_from_parts(parts, line));
        }
        return a;
    }

    Node* parse_hash() {
        int line = take().line;
        auto* h = mk<HashNode>(line);
        NestGuard g(this);
        // Each round reads one pair. The test for `}` at its start allows both an empty hash and a
        // trailing comma.
        for (;;) {
            skip_nl();
            if (pt() == T::RBRACE) break;
            if (pt() == T::tLABEL) {
                Token l = take();
                auto* k = mk<SymNode>(l.line);
                k->name.str = l.text;
                skip_nl();
                h->pairs.emplace_back(k, parse_arg());
            } else if (pt() == T::DSTAR) {
                take();
                // A null key marks `**value`, so users of pairs must test the key before reading
                // it.
                h->pairs.emplace_back(nullptr, parse_arg());
            } else {
                Node* k = parse_arg();
                // The form `"a": 1`. The flag belongs to the string parsed last, and the check of
                // the node kind makes sure that this string is the whole key and not the end of a
                // longer expression.
                if (pt() == T::COLON && last_str_label_able_ && (k->kind == Kind::Str || k->kind == Kind::DStr)) {
                    take();
                    k = str_to_sym(k);
                    skip_nl();
                    h->pairs.emplace_back(k, parse_arg());
                } else {
                    skip_nl();
                    expect(T::ASSOC, "=>");
                    skip_nl();
                    h->pairs.emplace_back(k, parse_arg());
                }
            }
            skip_nl();
            if (!accept(T::COMMA)) break;
        }
        skip_nl();
        expect(T::RBRACE, "'}'");
        return h;
    }

    Node* str_to_sym(Node* k) {
        if (k->kind == Kind::Str) {
            auto* s = mk<SymNode>(k->line);
            s->name.str = k->as<StrNode>()->value;
            return s;
        }
        auto* d = mk<InterpNode>(Kind::DSym, k->line);
        d->parts = k->as<InterpNode>()->parts;
        return d;
    }

    struct CallArgs {
        std::vector<Node*> args;
        Node* block_arg = nullptr;
    };

    // Arguments up to `closer` (paren / bracket forms) or up to the end of a command.
    CallArgs parse_call_args(T closer, bool bracketed) {
        // Keyword pairs are collected in one hash that counts as a single argument: `f(1, a: 2, b:
        // 3)` has the arguments 1 and a hash of two pairs. In the bracketed form newlines are
        // skipped and a trailing comma is allowed; without brackets a newline ends the list.
        CallArgs ca;
        HashNode* hash = nullptr;
        auto hash_here = [&](int line) {
            if (!hash) {
                hash = mk<HashNode>(line);
                // Separates gathered pairs from a written `{...}` argument, which parse_hash
                // builds without touching this flag.
                hash->braces = false;
            }
        };
        for (;;) {
            if (bracketed) {
                skip_nl();
                if (pt() == closer) break;
            }
            Token& t = peek();
            int line = t.line;
            // A block argument ends the list. If a comma follows, it is left there and the caller
            // finds it in place of the closer.
            if (t.type == T::AMPER) {
                take();
                ca.block_arg = parse_arg();
                if (bracketed) skip_nl();
                break;
            }
            if (t.type == T::STAR) {
                take();
                auto* s = mk<SplatNode>(line);
                s->value = parse_arg();
                ca.args.push_back(s);
            } else if (t.type == T::DSTAR) {
                take();
                hash_here(line);
                hash->pairs.emplace_back(nullptr, parse_arg());
            } else if (t.type == T::tLABEL) {
                Token l = take();
                hash_here(line);
                auto* k = mk<SymNode>(line);
                k->name.str = l.text;
                skip_nl();
                hash->pairs.emplace_back(k, parse_arg());
            } else {
                Node* e = parse_arg();
                if (pt() == T::ASSOC) {
                    take();
                    skip_nl();
                    hash_here(line);
                    hash->pairs.emplace_back(e, parse_arg());
                } else if (pt() == T::COLON && last_str_label_able_ &&
                           (e->kind == Kind::Str || e->kind == Kind::DStr)) {
                    take();
                    skip_nl();
                    hash_here(line);
                    hash->pairs.emplace_back(str_to_sym(e), parse_arg());
                } else {
                    // A plain argument after pairs closes the hash, so `f(a: 1, 2)` passes the
                    // hash first and then 2.
                    if (hash) {
                        ca.args.push_back(hash);
                        hash = nullptr;
                    }
                    ca.args.push_back(e);
                }
            }
            if (bracketed) skip_nl();
            if (pt() != T::COMMA) break;
            take();
        }
        if (hash) ca.args.push_back(hash);
        return ca;
    }

    CallArgs parse_paren_args() {
        NestGuard g(this);
        CallArgs ca = parse_call_args(T::RPAREN, true);
        expect(T::RPAREN, "')'");
        return ca;
    }

    // Marks the arguments of a call without parentheses. In `foo bar do ... end`, bar is parsed
    // with command_depth_ at 1 and leaves the `do`; the depth is back at 0 when foo's command_tail
    // looks at it, so foo gets the block.
    CallArgs parse_command_args() {
        uint64_t saved = lex_.cmdarg_stack;
        lex_.cmdarg_push(true);
        ++command_depth_;
        CallArgs ca = parse_call_args(T::END_OF_INPUT, false);
        --command_depth_;
        // Puts back the saved value instead of popping one bit, so the stack is right even if it
        // was pushed unevenly in between.
        lex_.cmdarg_stack = saved;
        return ca;
    }

    // Sorts a name into local variable, constant or call by what is known and what follows.
    // Parentheses directly after it make a call even if a local of that name exists.
    Node* parse_identifier() {
        Token id = take();
        int line = id.line;
        if (id.type == T::tIDENTIFIER) {
            auto found = lookup(id.text);
            if (found && pt() != T::LPAREN2) {
                auto* v = mk<LVarNode>(line);
                v->name.str = id.text;
                v->depth = found->first;
                v->index = found->second;
                return v;
            }
        }
        // A constant followed by a space and the start of an argument is a call, as in `Foo "1"`.
        // Without the space, or while commands are ruled out, it stays a constant.
        if (id.type == T::tCONSTANT && pt() != T::LPAREN2 &&
            !(can_start_arg(peek()) && peek().spaced && no_command_ == 0)) {
            auto* c = mk<ConstNode>(line);
            c->name.str = id.text;
            return c;
        }
        auto* c = mk<CallNode>(line);
        c->name.str = id.text;
        c->type = CallType::FCall;
        if (pt() == T::LPAREN2) {
            take();
            CallArgs ca = parse_paren_args();
            c->args = std::move(ca.args);
            c->block_arg = ca.block_arg;
            c->has_parens = true;
            return c;
        }
        // no_command_ is above 0 while an assignment target is read. There the name must stand
        // alone, or what follows it would be taken as arguments.
        if (can_start_arg(peek()) && no_command_ == 0) {
            CallArgs ca = parse_command_args();
            c->args = std::move(ca.args);
            c->block_arg = ca.block_arg;
            command_tail(c);
            return c;
        }
        // A lone name that isn't a local may still turn out to be a target: to_target turns a
        // VCall into a new local. Names of type tFID stay FCall and cannot be assigned to.
        if (id.type == T::tIDENTIFIER) c->type = CallType::VCall;
        return c;
    }

    void command_tail(CallNode* c) {
        // Finishes a command call. An LBRACE_ARG block is taken at any depth, a `do` block only
        // outside other commands. just_command_ then tells parse_postfix that this node is
        // complete.
        if ((pt() == T::kDO_BLOCK && command_depth_ == 0) || pt() == T::LBRACE_ARG) {
            if (c->block_arg) error(peek().line, "both block arg and actual block given");
            c->block = parse_block();
            just_command_ = c;
        } else {
            just_command_ = c;
        }
    }

    // False once a block is attached, so a second block is left as an unexpected token. Other
    // nodes, such as a local variable, take none.
    bool takes_block(Node* n) {
        if (n->kind == Kind::Call) {
            auto* c = n->as<CallNode>();
            return !c->block;
        }
        if (n->kind == Kind::Super) return !n->as<SuperNode>()->block;
        if (n->kind == Kind::ZSuper) return !n->as<ZSuperNode>()->block;
        return false;
    }

    void attach_block(Node* n, BlockNode* b) {
        if (n->kind == Kind::Call) {
            auto* c = n->as<CallNode>();
            if (c->block_arg) error(b->line, "both block arg and actual block given");
            c->block = b;
            // With a block it is certainly a method call. assignable_kind also refuses a call that
            // has a block.
            if (c->type == CallType::VCall) c->type = CallType::FCall;
        } else if (n->kind == Kind::Super) {
            auto* s = n->as<SuperNode>();
            if (s->block_arg) error(b->line, "both block arg and actual block given");
            s->block = b;
        } else {
            n->as<ZSuperNode>()->block = b;
        }
    }

    std::string method_name_after_dot() {
        Token n = take();
        if (n.type == T::tIDENTIFIER || n.type == T::tFID || n.type == T::tCONSTANT ||
            is_keyword_token(n.type) || is_op_name_token(n.type))
            return n.text;
        have_ = true;
        tok_ = n;
        unexpected();
    }

    // Adds method calls, constant lookups, indexes and blocks from left to right, each wrapping
    // the node so far: `a.b[0].c` ends as a call of c on the index of `a.b`. The limit on the
    // chain bounds the depth of the tree, which grows here without recursion.
    Node* parse_postfix(Node* n) {
        for (int chain = 0;; ++chain) {
            if (chain > 3000) error(peek().line, "syntax error, nesting too deep");
            // A command call with bare arguments takes nothing more after it. The mark is compared
            // by node and cleared at once, so it cannot affect a later expression.
            if (just_command_ == n) {
                just_command_ = nullptr;
                return n;
            }
            Token& t = peek();
            int line = t.line;
            switch (t.type) {
            case T::DOT: {
                bool safe = t.text == "&.";
                take();
                auto* c = mk<CallNode>(line);
                c->recv = n;
                c->safe_nav = safe;
                // `f.(1)` is short for `f.call(1)`.
                if (pt() == T::LPAREN2) {
                    c->name.str = "call";
                } else {
                    c->name.str = method_name_after_dot();
                    line = c->line;
                }
                if (pt() == T::LPAREN2) {
                    take();
                    CallArgs ca = parse_paren_args();
                    c->args = std::move(ca.args);
                    c->block_arg = ca.block_arg;
                    // Also recorded for an empty list. `a.b()` is thereby no assignment target,
                    // while `a.b` is.
                    c->has_parens = true;
                } else if (can_start_arg(peek()) && peek().spaced && no_command_ == 0) {
                    CallArgs ca = parse_command_args();
                    c->args = std::move(ca.args);
                    c->block_arg = ca.block_arg;
                    command_tail(c);
                    n = c;
                    continue;
                }
                n = c;
                continue;
            }
            case T::COLON2: {
                take();
                Token name = take();
                // `A::B` is a constant with a scope, while `A::B(1)` and `A::B "x"` are calls.
                // Other names after `::` make a call just as after a dot.
                if (name.type == T::tCONSTANT && pt() != T::LPAREN2 &&
                    !(can_start_arg(peek()) && peek().spaced && no_command_ == 0)) {
                    auto* c = mk<ConstNode>(line);
                    c->scope = n;
                    c->name.str = name.text;
                    n = c;
                    continue;
                }
                if (name.type != T::tIDENTIFIER && name.type != T::tFID && name.type != T::tCONSTANT &&
                    !is_op_name_token(name.type) && !is_keyword_token(name.type)) {
                    have_ = true;
                    tok_ = name;
                    unexpected();
                }
                auto* c = mk<CallNode>(line);
                c->recv = n;
                c->name.str = name.text;
                if (pt() == T::LPAREN2) {
                    take();
                    CallArgs ca = parse_paren_args();
                    c->args = std::move(ca.args);
                    c->block_arg = ca.block_arg;
                    c->has_parens = true;
                } else if (can_start_arg(peek()) && peek().spaced && no_command_ == 0) {
                    CallArgs ca = parse_command_args();
                    c->args = std::move(ca.args);
                    c->block_arg = ca.block_arg;
                    command_tail(c);
                }
                n = c;
                continue;
            }
            case T::LBRACK2: {
                if (n->kind == Kind::Mlhs) return n;
                take();
                auto* c = mk<CallNode>(line);
                c->recv = n;
                // has_parens is left alone here. assignable_kind takes that as the sign of the
                // index form, and so allows `a[1] = 2`.
                c->name.str = "[]";
                NestGuard g(this);
                CallArgs ca = parse_call_args(T::RBRACK, true);
                expect(T::RBRACK, "']'");
                c->args = std::move(ca.args);
                if (ca.block_arg) c->block_arg = ca.block_arg;
                n = c;
                continue;
            }
            case T::LBRACE2:
                if (!takes_block(n)) return n;
                attach_block(n, parse_block());
                continue;
            case T::kDO:
                // Unlike kDO_BLOCK below, this token attaches to the nearest call whatever the
                // command depth. kDO_COND has no case, so the `do` of a loop falls to the default
                // and ends the expression.
                if (!takes_block(n)) return n;
                attach_block(n, parse_block());
                continue;
            case T::kDO_BLOCK:
                // Leaving the node alone hands the `do` up to the outermost command, whose
                // command_tail takes it.
                if (command_depth_ > 0 || !takes_block(n)) return n;
                attach_block(n, parse_block());
                continue;
            default:
                return n;
            }
        }
    }

    // ---- blocks and parameters ----------------------------------------------------
    BlockNode* parse_block() {
        // The scope is pushed before the parameters are read, so they become the first locals of
        // the block. It is a soft frame: the body sees the locals around it, one depth further
        // out.
        Token open = take();
        bool brace = open.type == T::LBRACE2 || open.type == T::LBRACE_ARG || open.type == T::tLAMBEG;
        auto* b = mk<BlockNode>(open.line);
        b->brace = brace;
        FrameGuard fg(this, &b->scope, false);
        NestGuard g(this);
        // `||` arrives as a single token. It gives an empty ParamsNode, while a block without bars
        // keeps params unset, so the two forms stay distinct.
        if (pt() == T::OROP) {
            take();
            b->params = mk<ParamsNode>(open.line);
        } else if (pt() == T::PIPE) {
            int line = take().line;
            b->params = parse_params(T::PIPE, true, line);
            expect(T::PIPE, "'|'");
        }
        if (brace) {
            b->body = parse_stmts();
            expect(T::RBRACE, "'}'");
        } else {
            // A `do` block may have rescue, else and ensure clauses. The brace form above takes
            // plain statements and stops at `}`.
            BeginNode* body = parse_bodystmt(open.line);
            expect(T::kEND, "keyword_end");
            b->body = simplify(body);
        }
        return b;
    }

    // Drops the BeginNode when it has no clauses, leaving the bare body, which is null if empty.
    // has_ensure is tested because an empty ensure has a null body too.
    Node* simplify(BeginNode* b) {
        if (b->rescues.empty() && !b->else_body && !b->has_ensure) return b->body;
        return b;
    }

    // Checks that a token can name a parameter, with an exact message for each kind of variable,
    // and declares it in the current frame. The frame must already be the one of the method or
    // block.
    Param make_param(const Token& t) {
        Param p;
        p.line = t.line;
        if (t.type == T::tCONSTANT) error(t.line, "formal argument cannot be a constant");
        if (t.type == T::tIVAR) error(t.line, "formal argument cannot be an instance variable");
        if (t.type == T::tGVAR) error(t.line, "formal argument cannot be a global variable");
        if (t.type == T::tCVAR) error(t.line, "formal argument cannot be a class variable");
        if (t.type != T::tIDENTIFIER) {
            have_ = true;
            tok_ = t;
            unexpected();
        }
        p.name.str = t.text;
        p.index = declare_param(t.text, t.line);
        return p;
    }

    // Called after the `(` and leaves the `)` to the caller. For `(a, (b, *c), d)` the outer node
    // has a, a nested node and d in pre, and the nested one has b in pre and c as its splat. The
    // names become ordinary locals of the current frame.
    MlhsNode* parse_param_destructure(int line) {
        DepthGuard dg(this);
        auto* m = mk<MlhsNode>(line);
        for (;;) {
            if (pt() == T::STAR || pt() == T::STAR2) {
                take();
                m->has_splat = true;
                if (pt() == T::tIDENTIFIER) {
                    Token t = take();
                    auto* a = mk<LAsgnNode>(t.line);
                    a->name.str = t.text;
                    a->index = declare_param(t.text, t.line);
                    m->splat = a;
                }
            } else if (pt() == T::LPAREN || pt() == T::LPAREN2 || pt() == T::LPAREN_ARG) {
                int l = take().line;
                Node* inner = parse_param_destructure(l);
                expect(T::RPAREN, "')'");
                (m->has_splat ? m->post : m->pre).push_back(inner);
            } else {
                Token t = take();
                if (t.type != T::tIDENTIFIER) {
                    have_ = true;
                    tok_ = t;
                    unexpected();
                }
                auto* a = mk<LAsgnNode>(t.line);
                a->name.str = t.text;
                a->index = declare_param(t.text, t.line);
                (m->has_splat ? m->post : m->pre).push_back(a);
            }
            if (!accept(T::COMMA)) break;
        }
        return m;
    }

    // Parameters up to `closer` (not consumed). block: block-parameter rules (primary
    // defaults, destructuring, `|a,|`, `; locals`).
    ParamsNode* parse_params(T closer, bool block, int line) {
        // Sorts parameters by position: `a, b = 1, *c, d` gives pre [a], opt [b], rest c, post
        // [d]. A plain name goes to post once an optional or a rest parameter has been seen. Index
        // numbers follow the order of writing.
        auto* ps = mk<ParamsNode>(line);
        auto at_end = [&] {
            T t = pt();
            if (t == closer) return true;
            // Parameters without parentheses end with the line, and a semicolon counts as the end
            // of it.
            if (closer == T::NL) return t == T::NL || t == T::SEMI;
            return false;
        };
        if (closer == T::RPAREN || closer == T::PIPE) skip_nl();
        while (!at_end()) {
            if (block && pt() == T::SEMI) break;
            Token t = take();
            int pl = t.line;
            if ((t.type == T::STAR || t.type == T::STAR2)) {
                if (ps->has_rest) error(pl, "syntax error, unexpected *");
                ps->has_rest = true;
                // The line is set first for an unnamed `*`. With a name the whole Param is
                // replaced by the one from make_param.
                ps->rest.line = pl;
                if (pt() == T::tIDENTIFIER) ps->rest = make_param(take());
            } else if (t.type == T::DSTAR || t.type == T::POW) {
                ps->has_kwrest = true;
                ps->kwrest.line = pl;
                if (pt() == T::tIDENTIFIER) ps->kwrest = make_param(take());
            } else if (t.type == T::AMPER || t.type == T::AMP2) {
                ps->has_block = true;
                ps->block = make_param(take());
            } else if (t.type == T::tLABEL) {
                Param p;
                p.line = pl;
                p.name.str = t.text;
                p.index = declare_param(t.text, pl);
                // A keyword without a default is followed directly by a comma or an end of the
                // list; default_value then stays unset, which marks it as required.
                T n = pt();
                if (!(n == T::COMMA || n == closer || n == T::NL || n == T::SEMI || n == T::RPAREN ||
                      n == T::PIPE)) {
                    // In a block the default is limited to a primary. A full expression would take
                    // the closing `|` of `|a: 1|` for the binary operator.
                    p.default_value = block ? parse_primary() : parse_arg();
                }
                ps->kw.push_back(p);
            } else if (block && (t.type == T::LPAREN || t.type == T::LPAREN2 || t.type == T::LPAREN_ARG)) {
                Param p;
                p.line = pl;
                p.destructure = parse_param_destructure(pl);
                expect(T::RPAREN, "')'");
                (ps->has_rest || !ps->opt.empty() ? ps->post : ps->pre).push_back(p);
            } else {
                Param p = make_param(t);
                if (pt() == T::ASSIGN) {
                    // The name is declared by now, and so are the ones before it, so a default may
                    // refer to earlier parameters.
                    take();
                    p.default_value = block ? parse_primary() : parse_arg();
                    if (ps->has_rest) error(pl, "syntax error, unexpected '='");
                    ps->opt.push_back(p);
                } else {
                    (ps->has_rest || !ps->opt.empty() ? ps->post : ps->pre).push_back(p);
                }
            }
            if (closer == T::RPAREN || closer == T::PIPE) skip_nl();
            if (!accept(T::COMMA)) break;
            if (closer == T::RPAREN) skip_nl();
            // `|a,|` is not the same as `|a|`, so the extra comma is recorded before the loop
            // ends.
            if (block && pt() == closer) {
                ps->excess_comma = true;
                break;
            }
        }
        if (block && pt() == T::SEMI) {
            // Names after `;` are locals of the block: they get a slot through declare_param,
            // which also refuses a clash with a parameter, but they aren't added to the
            // ParamsNode.
            take();
            for (;;) {
                Token t = take();
                if (t.type != T::tIDENTIFIER) {
                    if (t.type == T::tIVAR || t.type == T::tGVAR || t.type == T::tCVAR || t.type == T::tCONSTANT)
                        error(t.line, "invalid local variable - " + t.text);
                    have_ = true;
                    tok_ = t;
                    unexpected();
                }
                declare_param(t.text, t.line);
                if (!accept(T::COMMA)) break;
            }
        }
        return ps;
    }

    Node* parse_lambda() {
        int line = take().line;
        auto* l = mk<LambdaNode>(line);
        auto* b = mk<BlockNode>(line);
        l->block = b;
        int saved_beg = lex_.lambda_beg;
        // Has to happen before the token after `->` is read. The lexer needs the new depth to
        // return tLAMBEG or kDO_LAMBDA for the opener of this body rather than an ordinary brace
        // or `do`.
        ++lex_.paren_depth;
        lex_.lambda_beg = lex_.paren_depth;
        FrameGuard fg(this, &b->scope, false);
        NestGuard g(this);
        if (pt() == T::LPAREN2 || pt() == T::LPAREN || pt() == T::LPAREN_ARG) {
            int pl = take().line;
            b->params = parse_params(T::RPAREN, false, pl);
            expect(T::RPAREN, "')'");
        } else if (pt() != T::tLAMBEG && pt() != T::kDO_LAMBDA) {
            // Bare parameters end where no comma follows, so this also works when the body starts
            // with `do` and the closer given is never met.
            b->params = parse_params(T::tLAMBEG, false, line);
        }
        if (!b->params) b->params = mk<ParamsNode>(line);
        // Makes sure the opener of the body has been read while lambda_beg still holds this
        // lambda's depth. The outer value comes back after that, in time for the body.
        peek();
        lex_.lambda_beg = saved_beg;
        if (pt() == T::tLAMBEG) {
            take();
            b->brace = true;
            b->body = parse_stmts();
            expect(T::RBRACE, "'}'");
        } else if (pt() == T::kDO_LAMBDA) {
            take();
            BeginNode* body = parse_bodystmt(line);
            expect(T::kEND, "keyword_end");
            b->body = simplify(body);
        } else {
            unexpected("tLAMBEG");
        }
        return l;
    }

    // ---- compound statements ------------------------------------------------------
    BeginNode* parse_bodystmt(int line) {
        // Shared by begin, def, class, module and `do` bodies. It reads the body and its clauses
        // in the order rescue, else, ensure, and leaves the `end` to the caller.
        auto* b = mk<BeginNode>(line);
        b->body = parse_stmts();
        while (pt() == T::kRESCUE) {
            RescueClause rc;
            rc.line = take().line;
            // The list may be empty, as in `rescue` alone or `rescue => e`; classes is then empty.
            // `=>` is no binary operator, so parse_arg stops in front of it.
            while (!at_term() && pt() != T::kTHEN && pt() != T::ASSOC) {
                rc.classes.push_back(parse_arg_or_splat());
                if (!accept(T::COMMA)) break;
                skip_nl();
            }
            if (accept(T::ASSOC)) {
                // The variable can be any target, such as `@e` or `a.b`. Command calls are ruled
                // out so that what follows isn't read as arguments.
                no_command_++;
                Node* v = parse_primary();
                no_command_--;
                if (!assignable_kind(v)) unexpected();
                rc.var = to_target(v);
            }
            // `then` may follow on the same line, or after a line end. One of the two is needed,
            // or the body would run into the class list.
            if (!accept(T::kTHEN)) {
                if (!at_term()) unexpected();
                skip_terms();
                accept(T::kTHEN);
            }
            rc.body = parse_stmts();
            b->rescues.push_back(std::move(rc));
        }
        if (pt() == T::kELSE) {
            int l = take().line;
            if (b->rescues.empty()) warn(l, "else without rescue is useless");
            b->else_body = parse_stmts();
        }
        if (pt() == T::kENSURE) {
            take();
            // Recorded apart from the body, which is null for an empty ensure.
            b->has_ensure = true;
            b->ensure_body = parse_stmts();
        }
        return b;
    }

    void parse_then() {
        // Accepts `then`, a line end, or a line end followed by `then`.
        if (accept(T::kTHEN)) return;
        if (!at_term()) unexpected("keyword_then");
        skip_terms();
        accept(T::kTHEN);
    }

    Node* parse_if() {
        Token k = take();
        auto* n = mk<IfNode>(k.line);
        n->cond = parse_expr();
        parse_then();
        Node* body = parse_stmts();
        // For `unless` the branches are swapped: the body is the else branch, and a later `else`
        // becomes the then branch.
        if (k.type == T::kUNLESS) n->else_body = body;
        else n->then_body = body;
        if (k.type == T::kIF && pt() == T::kELSIF) {
            // The whole chain shares one `end`, and the last parse_if_tail takes it. Expecting
            // another here would take the `end` of the construct around it.
            n->else_body = parse_if_tail();
            return n;
        }
        if (accept(T::kELSE)) {
            Node* e = parse_stmts();
            if (k.type == T::kUNLESS) n->then_body = e;
            else n->else_body = e;
        }
        expect(T::kEND, "keyword_end");
        return n;
    }

    // elsif ... [else ...] end
    Node* parse_if_tail() {
        // Each elsif adds a level of recursion and of tree, so it is counted.
        DepthGuard dg(this);
        Token k = take();  // elsif
        auto* n = mk<IfNode>(k.line);
        n->cond = parse_expr();
        parse_then();
        n->then_body = parse_stmts();
        if (pt() == T::kELSIF) {
            n->else_body = parse_if_tail();
            return n;
        }
        if (accept(T::kELSE)) n->else_body = parse_stmts();
        expect(T::kEND, "keyword_end");
        return n;
    }

    void parse_do_cond() {
        // The condition ends with `do` or with a line end. A `do` is accepted here in the form the
        // lexer gives it while cond_stack is set.
        if (accept(T::kDO_COND)) return;
        if (!at_term()) unexpected("keyword_do_cond");
        skip_terms();
    }

    Node* parse_while() {
        Token k = take();
        auto* n = mk<WhileNode>(k.line);
        n->negate = k.type == T::kUNTIL;
        // Pushed before the first token of the condition is read, so that a `do` in it is seen as
        // the start of the loop body and not as a block.
        lex_.cond_push(true);
        n->cond = parse_expr();
        // Makes sure the token that ends the condition was read with the flag still set. Popping
        // earlier could turn the loop's `do` into a block opener.
        peek();
        lex_.cond_pop();
        parse_do_cond();
        n->body = parse_stmts();
        expect(T::kEND, "keyword_end");
        return n;
    }

    Node* parse_for() {
        int line = take().line;
        auto* f = mk<ForNode>(line);
        // No frame is pushed for a loop, so its variable is declared in the scope around it and
        // can still be used afterwards.
        Node* first = parse_mlhs_item();
        if (pt() == T::COMMA) {
            auto* m = mk<MlhsNode>(line);
            m->pre.push_back(first);
            take();
            // Given kIN as the closer, so a trailing comma before `in` is allowed.
            parse_mlhs_list(m, T::kIN);
            f->var = m;
        } else {
            f->var = first;
        }
        expect(T::kIN, "keyword_in");
        lex_.cond_push(true);
        f->iter = parse_expr();
        peek();
        lex_.cond_pop();
        parse_do_cond();
        f->body = parse_stmts();
        expect(T::kEND, "keyword_end");
        return f;
    }

    Node* parse_case() {
        int line = take().line;
        auto* c = mk<CaseNode>(line);
        // Without a subject the field is left unset and each `when` value stands for itself. At
        // least one `when` is required.
        if (!at_term() && pt() != T::kWHEN) c->subject = parse_expr();
        skip_terms();
        if (pt() != T::kWHEN) unexpected("keyword_when");
        while (pt() == T::kWHEN) {
            WhenClause w;
            w.line = take().line;
            for (;;) {
                w.values.push_back(parse_arg_or_splat());
                if (!accept(T::COMMA)) break;
                // A newline is allowed after a comma, so a long list of values may run over
                // several lines.
                skip_nl();
            }
            parse_then();
            w.body = parse_stmts();
            c->whens.push_back(std::move(w));
        }
        if (accept(T::kELSE)) c->else_body = parse_stmts();
        expect(T::kEND, "keyword_end");
        return c;
    }

    // Each further name wraps the one before as its scope: `A::B::C` gives C with scope B, which
    // has scope A. The node returned is the last name.
    ConstNode* parse_cpath() {
        int line = peek().line;
        ConstNode* c = nullptr;
        if (accept(T::COLON3)) {
            Token n = expect(T::tCONSTANT, "tCONSTANT");
            c = mk<ConstNode>(line);
            c->top = true;
            c->name.str = n.text;
        } else {
            Token n = take();
            if (n.type != T::tCONSTANT) {
                have_ = true;
                tok_ = n;
                if (n.type == T::tIDENTIFIER) error(n.line, "class/module name must be CONSTANT");
                unexpected();
            }
            c = mk<ConstNode>(line);
            c->name.str = n.text;
        }
        while (pt() == T::COLON2) {
            take();
            Token n = expect(T::tCONSTANT, "tCONSTANT");
            auto* d = mk<ConstNode>(n.line);
            d->scope = c;
            d->name.str = n.text;
            c = d;
        }
        return c;
    }

    Node* parse_class() {
        int line = take().line;
        if (pt() == T::LSHFT) {
            take();
            auto* s = mk<SClassNode>(line);
            // The target is parsed before the new frame is pushed, so it can use the locals
            // outside. The hard frame then hides them from the body.
            s->target = parse_expr();
            if (!at_term()) unexpected();
            skip_terms();
            int saved_def = in_def_;
            // The body is not method code even when it stands in a method, so constants may be
            // assigned and classes defined in it. The count is put back afterwards.
            in_def_ = 0;
            {
                FrameGuard fg(this, &s->scope, true);
                s->body = simplify(parse_bodystmt(line));
            }
            in_def_ = saved_def;
            expect(T::kEND, "keyword_end");
            return s;
        }
        if (in_def_ > 0) error(line, "class definition in method body");
        auto* c = mk<ClassNode>(line);
        c->cpath = parse_cpath();
        // The superclass may be any expression and is parsed in the surrounding scope, before the
        // class frame is pushed.
        if (accept(T::LT)) c->superclass = parse_expr();
        if (!at_term()) unexpected();
        skip_terms();
        {
            FrameGuard fg(this, &c->scope, true);
            c->body = simplify(parse_bodystmt(line));
        }
        expect(T::kEND, "keyword_end");
        return c;
    }

    Node* parse_module() {
        int line = take().line;
        if (in_def_ > 0) error(line, "module definition in method body");
        auto* m = mk<ModuleNode>(line);
        m->cpath = parse_cpath();
        if (!at_term()) unexpected();
        skip_terms();
        {
            FrameGuard fg(this, &m->scope, true);
            m->body = simplify(parse_bodystmt(line));
        }
        expect(T::kEND, "keyword_end");
        return m;
    }

    std::string def_name_from(const Token& t) {
        if (t.type == T::tIDENTIFIER || t.type == T::tCONSTANT || t.type == T::tFID ||
            is_keyword_token(t.type) || is_op_name_token(t.type))
            return t.text;
        have_ = true;
        tok_ = t;
        unexpected();
    }

    Node* parse_def() {
        int line = take().line;
        auto* d = mk<DefNode>(line);
        Token first = take();
        // Asking for the next token is what tells `def a.b` from `def a`. It also means that in
        // the plain form the token after the name has already been read.
        if (pt() == T::DOT && (first.type == T::kSELF || first.type == T::tIDENTIFIER ||
                               first.type == T::tCONSTANT || first.type == T::tIVAR ||
                               first.type == T::tGVAR || first.type == T::tCVAR)) {
            switch (first.type) {
            case T::kSELF: d->singleton = mk<Node>(Kind::Self, first.line); break;
            case T::tIDENTIFIER: {
                // Resolved before the method's frame is pushed, so the object in `def x.y` is
                // found among the locals around the def. An unknown name becomes a call.
                auto found = lookup(first.text);
                if (found) {
                    auto* v = mk<LVarNode>(first.line);
                    v->name.str = first.text;
                    v->depth = found->first;
                    v->index = found->second;
                    d->singleton = v;
                } else {
                    auto* c = mk<CallNode>(first.line);
                    c->name.str = first.text;
                    c->type = CallType::VCall;
                    d->singleton = c;
                }
                break;
            }
            case T::tCONSTANT: {
                auto* c = mk<ConstNode>(first.line);
                c->name.str = first.text;
                d->singleton = c;
                break;
            }
            default: {
                Kind k = first.type == T::tIVAR ? Kind::IVar : first.type == T::tGVAR ? Kind::GVar : Kind::CVar;
                auto* v = mk<VarNode>(k, first.line);
                v->name.str = first.text;
                d->singleton = v;
            }
            }
            take();
            // The dot has just been taken, so the method name is the next token to be read and
            // gets the state for names.
            lex_.state = EXPR_FNAME;
            d->name.str = def_name_from(take());
        } else {
            d->name.str = def_name_from(first);
        }
        // In the `a.b` form nothing has been read after the name, so the state can still be set.
        // In the plain form that token is already held, and a change now would hit the one after
        // it.
        if (!have_) lex_.state = EXPR_ENDFN;
        FrameGuard fg(this, &d->scope, true);
        NestGuard g(this);
        // A count rather than a flag, since a def may contain another def and the inner one's end
        // must not clear the outer one.
        ++in_def_;
        if (pt() == T::LPAREN2 || pt() == T::LPAREN || pt() == T::LPAREN_ARG) {
            int pl = take().line;
            d->params = parse_params(T::RPAREN, false, pl);
            expect(T::RPAREN, "')'");
        } else if (at_term()) {
            d->params = mk<ParamsNode>(line);
        } else {
            // Parameters without parentheses run to the end of the line. The terminator is left in
            // place, and parse_stmts skips it at the start of the body.
            d->params = parse_params(T::NL, false, line);
            if (!at_term()) unexpected();
        }
        BeginNode* body = parse_bodystmt(line);
        d->body = simplify(body);
        // Read while the `end` is still the held token.
        d->end_line = peek().line;
        expect(T::kEND, "keyword_end");
        --in_def_;
        return d;
    }

    Lexer lex_;
    std::string file_;
    Program* prog_;
    // The one token of lookahead. It is valid while have_ is true; after a take() its text has
    // been moved out.
    Token tok_;
    bool have_ = false;
    std::vector<Frame> frames_;
    std::vector<Scope> outer_scopes_;
    // Number of open command calls without parentheses. Above 0 a kDO_BLOCK is left for the
    // outermost of them.
    int command_depth_ = 0;
    // Above 0 while a target is read, where names take no bare arguments. A count, so nested
    // targets work.
    int no_command_ = 0;
    int paren_mlhs_ = 0;
    int in_def_ = 0;
    int depth_ = 0;
    // These two remember nodes by address, to tell a caller further up which node was just
    // finished. They are compared, not followed.
    Node* last_assign_ = nullptr;
    Node* just_command_ = nullptr;
    bool last_str_label_able_ = false;

public:
    // Offset of the last text in the source, not its size. It has to be set before run, since
    // peek() uses it for the line of the end of input.
    size_t src_size_hint_ = 0;
};

}  // namespace

static std::unique_ptr<Program> do_parse(std::string_view source, std::string file, int line,
                                         const std::vector<std::vector<std::string>>& outer,
                                         std::string default_enc = "") {
    // The tree is owned here, so a SyntaxError thrown from run frees what was built so far. `file`
    // is copied twice before the parse, once for the tree and once for the parser.
    auto prog = std::make_unique<Program>();
    prog->file = file;
    Parser p(source, file, line, prog.get(), std::move(default_enc));
    // For "x = (" followed by two newlines the size is 7 and the hint comes down to 5, so the
    // offset is 4 and the missing `)` is reported on the line of the `(`.
    size_t hint = source.size();
    // the end of input is reported on the last line holding text
    while (hint > 0 && (source[hint - 1] == '\n' || source[hint - 1] == ' ' || source[hint - 1] == '\t' ||
                        source[hint - 1] == '\r'))
        --hint;
    // Data after the marker is not code, so the end is moved back in front of it. For an empty
    // source the offset stays 0 instead of wrapping round.
    size_t end = source.find("\n__END__");
    if (end != std::string_view::npos && end < hint) hint = end;
    p.src_size_hint_ = hint == 0 ? 0 : hint - 1;
    p.run(outer);
    return prog;
}

// Parses a whole program: with no outer scopes, its own scope is the hard one.
std::unique_ptr<Program> parse(std::string_view source, std::string file, int first_line) {
    return do_parse(source, std::move(file), first_line, {});
}

// Parses code that runs inside existing scopes, such as an eval. The lists go from the outermost
// scope to the nearest, and the order of names in each must match the slots at run time, since
// nodes refer to them by depth and index.
std::unique_ptr<Program> parse_with_scope(std::string_view source, std::string file, int first_line,
                                          const std::vector<std::vector<std::string>>& outer_locals,
                                          std::string default_enc) {
    return do_parse(source, std::move(file), first_line, outer_locals, std::move(default_enc));
}

}  // namespace zt::frontend
