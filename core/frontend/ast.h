// Syntax tree of the Zolt script front end.
//
// Every node has a kind and the source line where it starts. Nodes are owned by the
// Program (the parse result) and live as long as it does; pointers between nodes are plain
// non-owning pointers. A field documented as "nullable" may be nullptr; a body that is
// nullptr evaluates to nil.
//
// Names are stored as Name { str, id }: `id` is a cache slot the evaluator may fill with
// the interned identifier (the parser leaves it 0). Every node also carries a mutable
// `cache` pointer the evaluator may use freely (method or constant caches).
//
// Local variables: each Program, Def, Class, SClass and Module body has a hard Scope; each
// Block (including lambda bodies) has a Scope nested in the enclosing one. A scope lists
// its local variable names in declaration order (parameters first, in parameter order).
// A local reference or assignment carries (depth, index): depth = number of block scopes
// to walk up from the current one (0 = the innermost), index = position in that scope's
// `locals`.
//
// Argument lists (`args` vectors of Call, Super, Yield, AttrAsgn, Array, When values,
// Return-values Array) may contain Splat nodes (`*x`) and, for call arguments, a final Hash
// with braces == false that collects bare `key: v` / `k => v` / `**h` arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt::frontend {

struct Name {
    std::string str;
    mutable uint64_t id = 0;  // evaluator's interned-id cache
};

struct Scope {
    std::vector<Name> locals;  // in declaration order; slot i = locals[i]
};

enum class Kind : uint8_t {
    // literals
    Nil, True, False, Self,
    Integer,   // IntegerNode
    Float,     // FloatNode
    Str,       // StrNode: literal string (also ?c, __FILE__, %q, 'x', heredocs without #{})
    DStr,      // InterpNode: "a#{b}c"
    XStr,      // InterpNode: `cmd #{x}` and %x() (always an InterpNode, parts may be one Str)
    Sym,       // SymNode: :foo :"foo" :+
    DSym,      // InterpNode: :"a#{b}"
    Regex,     // RegexNode
    Array,     // ArrayNode: [a, *b], %w %W %i %I
    Hash,      // HashNode
    Range,     // RangeNode: a..b a...b
    // variables
    LVar,      // LVarNode
    IVar, GVar, CVar,  // VarNode (@x, $x, @@x)
    NthRef,    // NthRefNode: $1..$9 (and $10 ...)
    BackRef,   // BackRefNode: $& $` $' $+
    Const,     // ConstNode: Foo, a::Foo, ::Foo
    // assignment (for masgn / for / rescue targets the value field is nullptr)
    LAsgn,     // LAsgnNode
    IAsgn, GAsgn, CVAsgn,  // VarAsgnNode
    CDecl,     // CDeclNode: Foo = v, a::Foo = v, ::Foo = v
    AttrAsgn,  // AttrAsgnNode: a.b = v, a[i] = v
    OpAsgn,    // OpAsgnNode: x += v, x ||= v, a.b op= v, a[i] op= v, A::B ||= v
    MAsgn,     // MAsgnNode: a, (b, *c), d = v
    Mlhs,      // MlhsNode: target list of MAsgn / For / block parameter destructuring
    // calls
    Call,      // CallNode
    Super,     // SuperNode: super(...) / super a, b
    ZSuper,    // ZSuperNode: bare super (passes the method's own arguments)
    Yield,     // YieldNode
    Splat,     // SplatNode: *x in args, array literals, when lists, mlhs
    Block,     // BlockNode: { |p| ... } or do |p| ... end attached to a call, or a lambda body
    Lambda,    // LambdaNode: ->(x) { }
    And, Or,   // BinNode: a && b, a and b / a || b, a or b
    Defined,   // DefinedNode
    // statements and control flow
    Stmts,     // StmtsNode: sequence of two or more statements
    Begin,     // BeginNode: body with rescue / else / ensure clauses
    If,        // IfNode: if / unless / elsif / ?: / modifiers
    While,     // WhileNode: while / until / modifiers
    For,       // ForNode
    Case,      // CaseNode
    Return, Break, Next,  // JumpNode
    Redo, Retry,          // plain Node
    // definitions
    Def,       // DefNode: def name / def self.name / def obj.name
    Class,     // ClassNode
    SClass,    // SClassNode: class << obj
    Module,    // ModuleNode
    Alias,     // AliasNode
    Undef,     // UndefNode
    Params,    // ParamsNode (only reachable from Def / Block)
    Encoding,  // __ENCODING__ (plain Node)
};

// What the evaluator keeps per program, reached from each of its nodes.
struct ProgramInfo {
    int enc_index = -1;  // the source encoding's index when a magic comment names one
    // The collector's handle of an eval'd program (0: the program lives for good), with the
    // values and call sites the evaluator cached on its nodes.
    uint64_t holder = 0;
    mutable std::vector<uint64_t> literals;
    mutable std::vector<void*> call_sites;
    mutable std::vector<void*> const_sites;
    // Line counting: the file's Array of counts while collecting in generation cov_gen
    uint64_t cov_lines = 0;
    uint64_t cov_gen = 0;
};

struct Node {
    Kind kind;
    int line;
    mutable void* cache = nullptr;  // free for the evaluator
    const ProgramInfo* prog = nullptr;  // the program the node belongs to
    bool stmt = false;                  // starts a statement (line counting)
    Node(Kind k, int l) : kind(k), line(l) {}
    virtual ~Node() = default;
    template <class T> T* as() { return static_cast<T*>(this); }
    template <class T> const T* as() const { return static_cast<const T*>(this); }
};

// ---- literals -------------------------------------------------------------------------

// Integer literal. If it fits in int64, `value` holds it and big == false. Otherwise big ==
// true and `text` holds the digits in `base` (2, 8, 10 or 16; no prefix, no underscores,
// lowercase, a leading '-' for a negated literal such as -0x8000_0000_0000_0001).
struct IntegerNode : Node {
    int64_t value = 0;
    bool big = false;
    std::string text;
    int base = 10;
    IntegerNode(int l) : Node(Kind::Integer, l) {}
};

struct FloatNode : Node {
    double value = 0;
    FloatNode(int l) : Node(Kind::Float, l) {}
};

// String bytes after escape processing. `unicode` is true when the literal contained a
// \u escape producing a non-ASCII character (the string must then be UTF-8). `binary` is
// true when it contained a \x / octal / \M- / \C- escape producing a byte >= 0x80.
struct StrNode : Node {
    std::string value;
    bool unicode = false;
    bool binary = false;
    mutable bool heap_form = false;      // too long to embed (the evaluator finds out)
    mutable uint64_t embed_flags = 0;    // else, once evaluated: the new String's flags
    mutable char embed[24];              // and its payload
    StrNode(int l) : Node(Kind::Str, l) {}
};

// Interpolated string / symbol / command (DStr, DSym, XStr). `parts` in order: a StrNode
// part is literal text; any other part is an expression (possibly a StmtsNode, or nullptr
// for an empty #{}) whose value is converted with to_s and appended.
struct InterpNode : Node {
    std::vector<Node*> parts;
    InterpNode(Kind k, int l) : Node(k, l) {}
};

struct SymNode : Node {
    Name name;
    SymNode(int l) : Node(Kind::Sym, l) {}
};

// Regexp literal. `parts` like InterpNode (a single StrNode when there is no interpolation).
// The source is the pattern text as written, with escapes left for the regexp engine
// (only "\/" is reduced to "/" for slash-delimited literals). `options` is the letter
// string after the terminator (subset of "imxonesu"); `flags` has i=1 x=2 m=4.
struct RegexNode : Node {
    std::vector<Node*> parts;
    std::string options;
    int flags = 0;
    bool once = false;  // 'o'
    RegexNode(int l) : Node(Kind::Regex, l) {}
};

// Array literal; elements may be SplatNode.
struct ArrayNode : Node {
    std::vector<Node*> elements;
    bool from_splat = false;  // built for `a = *b` (parser bookkeeping)
    ArrayNode(int l) : Node(Kind::Array, l) {}
};

// Hash literal or bare trailing hash argument (braces == false). A pair with
// key == nullptr is a double splat `**value`. `key: v` labels give SymNode keys; `"k": v`
// gives SymNode (or a DSym InterpNode) keys.
struct HashNode : Node {
    std::vector<std::pair<Node*, Node*>> pairs;
    bool braces = true;
    HashNode(int l) : Node(Kind::Hash, l) {}
};

struct RangeNode : Node {
    Node* low = nullptr;   // nullable (beginless)
    Node* high = nullptr;  // nullable (endless)
    bool exclusive = false;  // ...
    RangeNode(int l) : Node(Kind::Range, l) {}
};

// ---- variables ------------------------------------------------------------------------

struct LVarNode : Node {
    Name name;
    int depth = 0;  // block scopes up from the current scope
    int index = 0;  // slot in that scope's locals
    LVarNode(int l) : Node(Kind::LVar, l) {}
};

// IVar / GVar / CVar. name includes the sigil: "@x", "$x", "@@x" (also "$0", "$!", "$-w").
struct VarNode : Node {
    Name name;
    VarNode(Kind k, int l) : Node(k, l) {}
};

struct NthRefNode : Node {
    int nth = 0;  // $1 -> 1
    NthRefNode(int l) : Node(Kind::NthRef, l) {}
};

struct BackRefNode : Node {
    char which = '&';  // one of & ` ' +
    BackRefNode(int l) : Node(Kind::BackRef, l) {}
};

// Constant reference. scope == nullptr && !top: lexical lookup of `name`.
// scope != nullptr: scope::name. top: ::name.
struct ConstNode : Node {
    Node* scope = nullptr;
    bool top = false;
    Name name;
    ConstNode(int l) : Node(Kind::Const, l) {}
};

// ---- assignment -----------------------------------------------------------------------

struct LAsgnNode : Node {
    Name name;
    int depth = 0;
    int index = 0;
    Node* value = nullptr;  // nullptr when used as a target (masgn, for, rescue =>, op-asgn)
    LAsgnNode(int l) : Node(Kind::LAsgn, l) {}
};

// IAsgn / GAsgn / CVAsgn; name includes the sigil.
struct VarAsgnNode : Node {
    Name name;
    Node* value = nullptr;  // nullptr when used as a target
    VarAsgnNode(Kind k, int l) : Node(k, l) {}
};

// Constant assignment; scope/top as in ConstNode.
struct CDeclNode : Node {
    Node* scope = nullptr;
    bool top = false;
    Name name;
    Node* value = nullptr;  // nullptr when used as a target
    CDeclNode(int l) : Node(Kind::CDecl, l) {}
};

// recv.name(*args, value): `a.b = v` has name "b=", reader "b", args {}; `a[i, j] = v` has
// name "[]=", reader "[]", args {i, j}. recv is never nullptr (a SelfNode for self.x = v).
// The expression's value is `value`, not the method's result.
struct AttrAsgnNode : Node {
    Node* recv = nullptr;
    Name name;    // setter: "b=" or "[]="
    Name reader;  // getter used by op-assign: "b" or "[]"
    std::vector<Node*> args;
    Node* value = nullptr;  // nullptr when used as a target
    bool safe_nav = false;  // a&.b = v
    AttrAsgnNode(int l) : Node(Kind::AttrAsgn, l) {}
};

// target op= value. target is an LAsgn / IAsgn / GAsgn / CVAsgn / CDecl / AttrAsgn node with
// value == nullptr; the evaluator reads the target (for AttrAsgn: evaluates recv and args
// once, calls reader), then for op "||" assigns if falsy, "&&" assigns if truthy, otherwise
// calls method `op` ("+", "-", "*", "/", "%", "**", "<<", ">>", "&", "|", "^") on the old
// value with `value` and assigns the result.
struct OpAsgnNode : Node {
    Node* target = nullptr;
    Name op;
    Node* value = nullptr;
    OpAsgnNode(int l) : Node(Kind::OpAsgn, l) {}
};

// Target list. pre / post items are assignment nodes with value == nullptr or nested
// MlhsNode. has_splat: a `*` item; splat is its target (nullptr for a bare `*`).
struct MlhsNode : Node {
    std::vector<Node*> pre;
    bool has_splat = false;
    Node* splat = nullptr;
    std::vector<Node*> post;
    MlhsNode(int l) : Node(Kind::Mlhs, l) {}
};

// lhs = value. For `a, b = 1, 2` (several right-hand values or a splat) value is an
// ArrayNode; otherwise it is the single expression (converted with to_ary by the
// evaluator). The expression's value is the right-hand value (the array for several).
struct MAsgnNode : Node {
    MlhsNode* lhs = nullptr;
    Node* value = nullptr;
    MAsgnNode(int l) : Node(Kind::MAsgn, l) {}
};

// ---- calls ----------------------------------------------------------------------------

enum class CallType : uint8_t {
    Normal,  // recv.name(...) (recv != nullptr)
    FCall,   // name(...) / name arg (no receiver: private methods allowed)
    VCall,   // bare identifier with no arguments, parentheses or receiver
};

// Method call. Unary operators are calls with names "-@", "+@", "!", "~"; binary operators
// are calls with one argument ("+", "==", "!=", "=~", "!~", "<=>", "[]", ...). `not x` and
// `!x` are calls of "!". obj.() is a call of "call". `foo` alone is a VCall; `foo()`,
// `foo?`, `foo 1`, `Foo(1)` are FCalls; recv::name(...) is a Normal call.
struct CallNode : Node {
    Node* recv = nullptr;  // nullable (FCall / VCall)
    Name name;
    std::vector<Node*> args;
    Node* block_arg = nullptr;  // expression after &, nullable
    struct BlockNode* block = nullptr;  // literal block, nullable
    CallType type = CallType::Normal;
    bool safe_nav = false;    // &.
    bool has_parens = false;  // arguments were written in parentheses
    CallNode(int l) : Node(Kind::Call, l) {}
};

struct SuperNode : Node {
    std::vector<Node*> args;
    Node* block_arg = nullptr;
    struct BlockNode* block = nullptr;
    bool has_parens = false;
    SuperNode(int l) : Node(Kind::Super, l) {}
};

// Bare `super` (optionally with a literal block): passes the current method's arguments.
struct ZSuperNode : Node {
    struct BlockNode* block = nullptr;
    ZSuperNode(int l) : Node(Kind::ZSuper, l) {}
};

struct YieldNode : Node {
    std::vector<Node*> args;
    bool has_parens = false;
    YieldNode(int l) : Node(Kind::Yield, l) {}
};

struct SplatNode : Node {
    Node* value = nullptr;  // nullptr only for a bare `*` in an mlhs
    SplatNode(int l) : Node(Kind::Splat, l) {}
};

// One formal parameter. `index` is its slot in the owning scope. For a destructuring block
// or method parameter `(a, (b, c))`, name is empty and `destructure` holds the targets
// (LAsgn nodes with value == nullptr); `index` is then -1.
struct Param {
    Name name;
    int index = -1;
    Node* default_value = nullptr;  // optional params; keyword params (nullptr = required kw)
    MlhsNode* destructure = nullptr;
    int line = 0;
};

// def f(pre..., opt = 1..., *rest, post..., k:, k2: 2, **kw, &blk)
// An anonymous `*` / `**` has has_rest / has_kwrest set and an empty name (index -1).
struct ParamsNode : Node {
    std::vector<Param> pre;
    std::vector<Param> opt;
    bool has_rest = false;
    Param rest;
    std::vector<Param> post;
    std::vector<Param> kw;
    bool has_kwrest = false;
    Param kwrest;
    bool has_block = false;
    Param block;
    bool excess_comma = false;  // |a,|  (block-only: behaves like |a, *|)
    mutable int8_t simple = -1;  // evaluator's cache: only plain required parameters (1) or not (0)
    ParamsNode(int l) : Node(Kind::Params, l) {}
};

// Block literal. params nullptr when written without |...|. scope.locals starts with the
// parameter names, then block-local names (`; x`), then locals first assigned inside.
struct BlockNode : Node {
    ParamsNode* params = nullptr;
    Scope scope;
    Node* body = nullptr;  // nullable; a BeginNode when the do-block has rescue/ensure
    bool brace = false;    // { } rather than do ... end
    BlockNode(int l) : Node(Kind::Block, l) {}
};

// ->(params) { body } / -> params do body end. block->params is never nullptr here.
struct LambdaNode : Node {
    BlockNode* block = nullptr;
    LambdaNode(int l) : Node(Kind::Lambda, l) {}
};

// And / Or
struct BinNode : Node {
    Node* left = nullptr;
    Node* right = nullptr;
    BinNode(Kind k, int l) : Node(k, l) {}
};

// defined?(expr): the evaluator classifies expr without evaluating it.
struct DefinedNode : Node {
    Node* expr = nullptr;
    DefinedNode(int l) : Node(Kind::Defined, l) {}
};

// ---- statements -----------------------------------------------------------------------

// Two or more statements; the value is the last one's.
struct StmtsNode : Node {
    std::vector<Node*> body;
    StmtsNode(int l) : Node(Kind::Stmts, l) {}
};

// rescue Klass, *list => var; body. classes empty = StandardError. var is an assignment
// target (value == nullptr), nullable.
struct RescueClause {
    int line = 0;
    std::vector<Node*> classes;
    Node* var = nullptr;
    Node* body = nullptr;
};

// begin body rescue ... else ... ensure ... end (also def / do-block bodies with clauses and
// the `x rescue y` modifier, which has one clause with no classes). A `begin ... end`
// without clauses is still a BeginNode (plain == true, rescues empty).
struct BeginNode : Node {
    Node* body = nullptr;
    std::vector<RescueClause> rescues;
    Node* else_body = nullptr;
    Node* ensure_body = nullptr;  // nullptr = no ensure clause
    bool has_ensure = false;      // an ensure clause was written (even if empty)
    bool plain = false;           // written as begin ... end (clauses may be empty)
    BeginNode(int l) : Node(Kind::Begin, l) {}
};

// if cond then then_body else else_body end. `unless` is an IfNode with the branches
// swapped; elsif chains nest in else_body; `c ? a : b` is an IfNode.
struct IfNode : Node {
    Node* cond = nullptr;
    Node* then_body = nullptr;  // nullable
    Node* else_body = nullptr;  // nullable
    IfNode(int l) : Node(Kind::If, l) {}
};

// while cond / until cond (negate). do_while: `begin ... end while c` (body runs first).
struct WhileNode : Node {
    Node* cond = nullptr;
    Node* body = nullptr;  // nullable
    bool negate = false;
    bool do_while = false;
    WhileNode(int l) : Node(Kind::While, l) {}
};

// for var in iter; body; end. var is an assignment target (value nullptr) or MlhsNode; the
// body shares the enclosing scope (no new scope).
struct ForNode : Node {
    Node* var = nullptr;
    Node* iter = nullptr;
    Node* body = nullptr;
    ForNode(int l) : Node(Kind::For, l) {}
};

// when v1, *v2 then body. Without a case subject each value is tested for truth.
struct WhenClause {
    int line = 0;
    std::vector<Node*> values;
    Node* body = nullptr;
};

struct CaseNode : Node {
    Node* subject = nullptr;  // nullable
    std::vector<WhenClause> whens;
    Node* else_body = nullptr;
    CaseNode(int l) : Node(Kind::Case, l) {}
};

// Return / Break / Next. value nullable; several values or a splat give an ArrayNode.
struct JumpNode : Node {
    Node* value = nullptr;
    JumpNode(Kind k, int l) : Node(k, l) {}
};

// ---- definitions ----------------------------------------------------------------------

// def [singleton.]name(params) body end. singleton: nullptr for an instance method, a
// SelfNode / expression for def self.x / def obj.x. params is never nullptr.
struct DefNode : Node {
    Node* singleton = nullptr;
    Name name;
    ParamsNode* params = nullptr;
    Scope scope;
    Node* body = nullptr;  // nullable; a BeginNode when the body has rescue/ensure
    int end_line = 0;
    DefNode(int l) : Node(Kind::Def, l) {}
};

struct ClassNode : Node {
    ConstNode* cpath = nullptr;
    Node* superclass = nullptr;  // nullable
    Scope scope;
    Node* body = nullptr;
    ClassNode(int l) : Node(Kind::Class, l) {}
};

struct SClassNode : Node {
    Node* target = nullptr;
    Scope scope;
    Node* body = nullptr;
    SClassNode(int l) : Node(Kind::SClass, l) {}
};

struct ModuleNode : Node {
    ConstNode* cpath = nullptr;
    Scope scope;
    Node* body = nullptr;
    ModuleNode(int l) : Node(Kind::Module, l) {}
};

// alias new old (method names, as written: "+", "[]=", "x=") or alias $new $old (global).
struct AliasNode : Node {
    Name new_name;
    Name old_name;
    bool global = false;
    AliasNode(int l) : Node(Kind::Alias, l) {}
};

struct UndefNode : Node {
    std::vector<Name> names;
    UndefNode(int l) : Node(Kind::Undef, l) {}
};

// ---- parse result ---------------------------------------------------------------------

struct Program {
    std::string file;
    Node* body = nullptr;  // nullable (empty program)
    Scope scope;           // top-level locals
    // parse_with_scope: names of the enclosing scopes (outermost first); the program's own
    // scope behaves as a block nested in the last of them, so a reference to outer scope k
    // (0-based from the outermost) has depth = outer.size() - k.
    std::vector<std::vector<std::string>> outer;
    bool has_data = false;  // __END__ seen
    std::string data;       // text after the __END__ line
    int data_line = 0;      // line number of the first line of data

    // The encoding a magic comment on the first line (or the second after "#!") names, as
    // written ("" when none); the core resolves it into enc_index before running.
    std::string encoding;
    ProgramInfo info;

    template <class T, class... A>
    T* make(A&&... a) {
        auto p = std::make_unique<T>(std::forward<A>(a)...);
        T* raw = p.get();
        raw->prog = &info;
        nodes_.push_back(std::move(p));
        return raw;
    }
    template <class F>
    void each_node(F f) const {
        for (const auto& n : nodes_) f(*n);
    }

private:
    std::vector<std::unique_ptr<Node>> nodes_;
};

// Parse errors: FILE:LINE: MESSAGE is printed by the caller.
struct SyntaxError {
    std::string file;
    int line = 0;
    std::string message;
    bool stack_full = false;  // the machine stack ran out, not the program's nesting
    const char* what() const noexcept { return message.c_str(); }
};

std::unique_ptr<Program> parse(std::string_view source, std::string file, int first_line = 1);
// The encoding name of a magic comment on the first line (or the second after "#!"): the
// word after "coding:" or "coding=" ("" when there is none).
std::string magic_encoding(std::string_view source);
// Set by the core: the source encoding of a name (null when unknown), and the byte length of
// the character at p in it (0 when the bytes form none). Unset, a non-UTF-8 source is read
// byte by byte.
extern const void* (*find_source_encoding)(const std::string& name);
extern int (*source_char_len)(const void* enc, const unsigned char* p, size_t avail);
// Set by the core: called for each name that has characters of such an encoding.
extern void (*note_source_name)(const void* enc, const std::string& name);
// default_enc: the source encoding when no magic comment names one ("" for UTF-8).
std::unique_ptr<Program> parse_with_scope(std::string_view source, std::string file, int first_line,
                                          const std::vector<std::vector<std::string>>& outer_locals,
                                          std::string default_enc = "");

// S-expression dump, for tests and debugging.
std::string dump(const Node* n);
std::string dump(const Program& p);

const char* kind_name(Kind k);

}  // namespace zt::frontend
