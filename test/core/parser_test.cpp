// Front end: lexer and parser, checked through the tree dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast.h"

namespace fe = zt::frontend;

namespace {

// Feeds small source texts to fe::parse and checks what comes back: two tables are walked row by
// row, and the tests after them look at single results. A Case row gives a text and the tree it
// must print through fe::dump, so a change in how a token is split, how operators bind or which
// slot a variable gets shows up as a changed string. An ErrCase row gives a text that must throw
// fe::SyntaxError, with the line and message expected. Other tests cover line numbers, trailing
// data, string flags and enclosing scopes.
struct Case {
    // Source text for one parse. It is a plain C string, so a real zero byte would cut it short.
    // The rows use raw literals, which leave an escape such as \n as a backslash and a letter for
    // the lexer to decode, and let heredoc rows hold their line breaks as they stand. With zt in
    // the delimiter, even a parenthesis followed by a quote does not end the literal.
    const char* src;
    // Expected output of fe::dump. Square brackets list the locals of a scope in slot order; the
    // two numbers after a variable are how many scopes out it lives and its slot there. In `x = 1;
    // [1].each { |y| [2].each { |z| x + y + z; w = 1 }; w }` the inner block reads x as 2 0, y as
    // 1 0 and z as 0 0, and stores w as 0 1. The last w stands outside that block, where the name
    // is unknown, so it prints as a vcall.
    const char* dump;
};

// (source, expected tree) pairs: scanner ambiguities, literals, calls and blocks,
// assignment forms, control flow, definitions, heredocs and layout.
const Case kCases[] = {
    {R"zt(x = 1; x -1)zt",
     R"zt((program [x] (stmts (lasgn x 0 0 (int 1)) (call (lvar x 0 0) - (int 1)))))zt"},
    {R"zt(foo -1)zt",
     R"zt((program (call nil foo (int -1))))zt"},
    {R"zt(x = 1; x [1])zt",
     R"zt((program [x] (stmts (lasgn x 0 0 (int 1)) (call (lvar x 0 0) [] (int 1)))))zt"},
    {R"zt(foo [1])zt",
     R"zt((program (call nil foo (array (int 1)))))zt"},
    {R"zt(foo[1])zt",
     R"zt((program (call (vcall foo) [] (int 1))))zt"},
    {R"zt(x = 1; x /2)zt",
     R"zt((program [x] (stmts (lasgn x 0 0 (int 1)) (call (lvar x 0 0) / (int 2)))))zt"},
    {R"zt(foo /2/)zt",
     R"zt((program (call nil foo (regex (str "2")))))zt"},
    {R"zt(foo / 2)zt",
     R"zt((program (call (vcall foo) / (int 2))))zt"},
    {R"zt(p -2.abs)zt",
     R"zt((program (call nil p (call (int -2) abs))))zt"},
    {R"zt(-2 ** 2)zt",
     R"zt((program (call (call (int 2) ** (int 2)) -@)))zt"},
    {R"zt(-x ** 2)zt",
     R"zt((program (call (call (vcall x) ** (int 2)) -@)))zt"},
    {R"zt(2 ** -1)zt",
     R"zt((program (call (int 2) ** (int -1))))zt"},
    {R"zt(!a == b)zt",
     R"zt((program (call (call (vcall a) !) == (vcall b))))zt"},
    {R"zt(a || b = c)zt",
     R"zt((program [b] (or (vcall a) (lasgn b 0 0 (vcall c)))))zt"},
    {R"zt(a && b || c)zt",
     R"zt((program (or (and (vcall a) (vcall b)) (vcall c))))zt"},
    {R"zt(1 + 2 * 3 - 4 / 5 % 6)zt",
     R"zt((program (call (call (int 1) + (call (int 2) * (int 3))) - (call (call (int 4) / (int 5)) % (int 6)))))zt"},
    {R"zt(a < b == c)zt",
     R"zt((program (call (call (vcall a) < (vcall b)) == (vcall c))))zt"},
    {R"zt(a | b ^ c & d << e)zt",
     R"zt((program (call (call (vcall a) | (vcall b)) ^ (call (vcall c) & (call (vcall d) << (vcall e))))))zt"},
    {R"zt(x = y ? 1 : 2)zt",
     R"zt((program [x] (lasgn x 0 0 (if (vcall y) (int 1) (int 2)))))zt"},
    {R"zt(c ?a)zt",
     R"zt((program (call nil c (str "a"))))zt"},
    {R"zt(c ?ab : d)zt",
     R"zt((program (if (vcall c) (vcall ab) (vcall d))))zt"},
    {R"zt(a = 1; a ? b : c)zt",
     R"zt((program [a] (stmts (lasgn a 0 0 (int 1)) (if (lvar a 0 0) (vcall b) (vcall c)))))zt"},
    {R"zt(?a)zt",
     R"zt((program (str "a")))zt"},
    {R"zt([?\n, ?\s, ?\C-a, ?\M-a])zt",
     R"zt((program (array (str "\n") (str " ") (str "\x01") (str "\xE1" :b))))zt"},
    {R"zt(1_000 + 0x1F + 0b101 + 0o17 + 017 + 0d99)zt",
     R"zt((program (call (call (call (call (call (int 1000) + (int 31)) + (int 5)) + (int 15)) + (int 15)) + (int 99))))zt"},
    {R"zt(1.5e3 + 2.0 + 1e-2)zt",
     R"zt((program (call (call (float 1500) + (float 2)) + (float 0.01))))zt"},
    {R"zt(12345678901234567890123)zt",
     R"zt((program (bigint 10 12345678901234567890123)))zt"},
    {R"zt(-0x8000_0000_0000_0000)zt",
     R"zt((program (int -9223372036854775808)))zt"},
    {R"zt(-9223372036854775808)zt",
     R"zt((program (int -9223372036854775808)))zt"},
    {R"zt(0x1_0000_0000_0000_0000)zt",
     R"zt((program (bigint 16 10000000000000000)))zt"},
    {R"zt("a#{b}c")zt",
     R"zt((program (dstr (str "a") (vcall b) (str "c"))))zt"},
    {R"zt("\n\t\s\e\0\x41\101\u00e9\u{41 42}\M-a\C-a\c?")zt",
     R"zt((program (str "\n\t \e\x00AA\xC3\xA9AB\xE1\x01\x7F" :u :b)))zt"},
    {R"zt('a\nb\'c\\')zt",
     R"zt((program (str "a\\nb'c\\")))zt"},
    {R"zt("a" 'b' "c#{d}")zt",
     R"zt((program (dstr (str "abc") (vcall d))))zt"},
    {R"zt("#@iv #$gv #@@cv #{}")zt",
     R"zt((program (dstr (ivar @iv) (str " ") (gvar $gv) (str " ") (cvar @@cv) (str " "))))zt"},
    {R"zt(`ls #{d}`)zt",
     R"zt((program (xstr (str "ls ") (vcall d))))zt"},
    {R"zt(%w(a b\ c (d)) + %W[x#{1}y z])zt",
     R"zt((program (call (array (str "a") (str "b c") (str "(d)")) + (array (dstr (str "x") (int 1) (str "y")) (str "z")))))zt"},
    {R"zt(%i<a b> + %I(c#{1}))zt",
     R"zt((program (call (array (sym a) (sym b)) + (array (dsym (str "c") (int 1))))))zt"},
    {R"zt(%q{a{b}c} + %Q|x#{1}|)zt",
     R"zt((program (call (str "a{b}c") + (dstr (str "x") (int 1)))))zt"},
    {R"zt(%x(ls))zt",
     R"zt((program (xstr (str "ls"))))zt"},
    {R"zt(%r!a/b!im)zt",
     R"zt((program (regex (str "a/b") /im)))zt"},
    {R"zt(/a\/b#{c}\d/x)zt",
     R"zt((program (regex (str "a/b") (vcall c) (str "\\d") /x)))zt"},
    {R"zt(:foo)zt",
     R"zt((program (sym foo)))zt"},
    {R"zt(:"a#{1}b")zt",
     R"zt((program (dsym (str "a") (int 1) (str "b"))))zt"},
    {R"zt([:+, :[]=, :-@, :!, :a?, :b=, :@iv, :$g, :@@cv, :class, :<=>, :**])zt",
     R"zt((program (array (sym +) (sym []=) (sym -@) (sym !) (sym a?) (sym b=) (sym @iv) (sym $g) (sym @@cv) (sym class) (sym <=>) (sym **))))zt"},
    {R"zt(%s(sym))zt",
     R"zt((program (sym sym)))zt"},
    {R"zt({ a: 1, "b": 2, c => 3, **d })zt",
     R"zt((program (hash ((sym a) => (int 1)) ((sym b) => (int 2)) ((vcall c) => (int 3)) (** (vcall d)))))zt"},
    {R"zt([1, *a, 2])zt",
     R"zt((program (array (int 1) (splat (vcall a)) (int 2))))zt"},
    {R"zt([1, a: 2])zt",
     R"zt((program (array (int 1) (hash ((sym a) => (int 2))))))zt"},
    {R"zt(1..2)zt",
     R"zt((program (range (int 1) (int 2))))zt"},
    {R"zt(1...x)zt",
     R"zt((program (erange (int 1) (vcall x))))zt"},
    {R"zt((1..2).to_a)zt",
     R"zt((program (call (range (int 1) (int 2)) to_a)))zt"},
    {R"zt(foo.bar 1, 2 do |x| x end)zt",
     R"zt((program (call (vcall foo) bar (int 1) (int 2) (block (params (req x)) [x] (lvar x 0 0)))))zt"},
    {R"zt(puts [1].map { |x| x })zt",
     R"zt((program (call nil puts (call (array (int 1)) map (block (params (req x)) [x] (lvar x 0 0))))))zt"},
    {R"zt(puts [1].map do |x| x end)zt",
     R"zt((program (call nil puts (call (array (int 1)) map) (block (params (req x)) [x] (lvar x 0 0)))))zt"},
    {R"zt(a b c do end)zt",
     R"zt((program (call nil a (call nil b (vcall c)) (block nil))))zt"},
    {R"zt(foo(1) do end)zt",
     R"zt((program (call nil foo (int 1) (block nil))))zt"},
    {R"zt(foo (1) { })zt",
     R"zt((program (call nil foo (int 1) (block nil))))zt"},
    {R"zt(foo (1), 2)zt",
     R"zt((program (call nil foo (int 1) (int 2))))zt"},
    {R"zt(puts (1 + 2) * 3)zt",
     R"zt((program (call nil puts (call (call (int 1) + (int 2)) * (int 3)))))zt"},
    {R"zt(foo a: 1, :b => 2, **h, &blk)zt",
     R"zt((program (call nil foo (bhash ((sym a) => (int 1)) ((sym b) => (int 2)) (** (vcall h))) (& (vcall blk)))))zt"},
    {R"zt(foo(*a, &:sym))zt",
     R"zt((program (call nil foo (splat (vcall a)) (& (sym sym)))))zt"},
    {R"zt(obj.meth(1).other arg)zt",
     R"zt((program (call (call (vcall obj) meth (int 1)) other (vcall arg))))zt"},
    {R"zt(a&.b(1))zt",
     R"zt((program (csend (vcall a) b (int 1))))zt"},
    {R"zt(f.(1))zt",
     R"zt((program (call (vcall f) call (int 1))))zt"},
    {R"zt(x.each do |a| end.map { })zt",
     R"zt((program (call (call (vcall x) each (block (params (req a)) [a] nil)) map (block nil))))zt"},
    {R"zt(Foo::Bar.new; Foo::bar; ::Top; Foo::Bar::Baz)zt",
     R"zt((program (stmts (call (const (const Foo) Bar) new) (call (const Foo) bar) (const :: Top) (const (const (const Foo) Bar) Baz))))zt"},
    {R"zt(Integer(x))zt",
     R"zt((program (call nil Integer (vcall x))))zt"},
    {R"zt(Foo [1]; Foo[1]; Foo -1)zt",
     R"zt((program (stmts (call nil Foo (array (int 1))) (call (const Foo) [] (int 1)) (call nil Foo (int -1)))))zt"},
    {R"zt(A::B [1]; A::B[1])zt",
     R"zt((program (stmts (call (const A) B (array (int 1))) (call (const (const A) B) [] (int 1)))))zt"},
    {R"zt(private def foo; end)zt",
     R"zt((program (call nil private (def foo (params) nil))))zt"},
    {R"zt(p ->(x) { x }; a.map(&method(:foo)))zt",
     R"zt((program (stmts (call nil p (lambda (params (req x)) [x] (lvar x 0 0))) (call (vcall a) map (& (call nil method (sym foo)))))))zt"},
    {R"zt(foo "a": 1, "b#{x}": 2)zt",
     R"zt((program (call nil foo (bhash ((sym a) => (int 1)) ((dsym (str "b") (vcall x)) => (int 2))))))zt"},
    {R"zt(x = 5; y = x ?x : 1)zt",
     R"zt((program [x y] (stmts (lasgn x 0 0 (int 5)) (lasgn y 0 1 (if (lvar x 0 0) (lvar x 0 0) (int 1))))))zt"},
    {R"zt(foo.[](1); self[0] = 1; self.x = 2)zt",
     R"zt((program (stmts (call (vcall foo) [] (int 1)) (attrasgn self []= (int 0) (int 1)) (attrasgn self x= (int 2)))))zt"},
    {R"zt(foo.bar = 1, 2)zt",
     R"zt((program (attrasgn (vcall foo) bar= (array (int 1) (int 2)))))zt"},
    {R"zt(a, b = b, a)zt",
     R"zt((program [a b] (masgn (mlhs (lasgn a 0 0) (lasgn b 0 1)) (array (lvar b 0 1) (lvar a 0 0)))))zt"},
    {R"zt(a, (b, *c), d = 1, 2)zt",
     R"zt((program [a b c d] (masgn (mlhs (lasgn a 0 0) (mlhs (lasgn b 0 1) (* (lasgn c 0 2))) (lasgn d 0 3)) (array (int 1) (int 2)))))zt"},
    {R"zt(*a, b = x)zt",
     R"zt((program [a b] (masgn (mlhs (* (lasgn a 0 0)) (lasgn b 0 1)) (vcall x))))zt"},
    {R"zt(a, = x)zt",
     R"zt((program [a] (masgn (mlhs (lasgn a 0 0) (*)) (vcall x))))zt"},
    {R"zt(a = *b)zt",
     R"zt((program [a] (lasgn a 0 0 (array (splat (vcall b))))))zt"},
    {R"zt(a = 1, 2)zt",
     R"zt((program [a] (lasgn a 0 0 (array (int 1) (int 2)))))zt"},
    {R"zt(a = *b, 1)zt",
     R"zt((program [a] (lasgn a 0 0 (array (splat (vcall b)) (int 1)))))zt"},
    {R"zt((a, b), c = x)zt",
     R"zt((program [a b c] (masgn (mlhs (mlhs (lasgn a 0 0) (lasgn b 0 1)) (lasgn c 0 2)) (vcall x))))zt"},
    {R"zt((a, b) = x)zt",
     R"zt((program [a b] (masgn (mlhs (lasgn a 0 0) (lasgn b 0 1)) (vcall x))))zt"},
    {R"zt(a.b, c[0] = 1, 2)zt",
     R"zt((program (masgn (mlhs (attrasgn (vcall a) b=) (attrasgn (vcall c) []= (int 0))) (array (int 1) (int 2)))))zt"},
    {R"zt(a.b = c)zt",
     R"zt((program (attrasgn (vcall a) b= (vcall c))))zt"},
    {R"zt(a[1] += 2)zt",
     R"zt((program (opasgn (attrasgn (vcall a) []= (int 1)) + (int 2))))zt"},
    {R"zt(a.b ||= 3)zt",
     R"zt((program (opasgn (attrasgn (vcall a) b=) || (int 3))))zt"},
    {R"zt(A::B = 1)zt",
     R"zt((program (cdecl (const A) B (int 1))))zt"},
    {R"zt(::C ||= 2)zt",
     R"zt((program (opasgn (cdecl :: C) || (int 2))))zt"},
    {R"zt(@a ||= [])zt",
     R"zt((program (opasgn (iasgn @a) || (array))))zt"},
    {R"zt($g += 1)zt",
     R"zt((program (opasgn (gasgn $g) + (int 1))))zt"},
    {R"zt(@@c &&= 1)zt",
     R"zt((program (opasgn (cvasgn @@c) && (int 1))))zt"},
    {R"zt(a&.b = 1)zt",
     R"zt((program (attrasgn&. (vcall a) b= (int 1))))zt"},
    {R"zt(x = y = 1)zt",
     R"zt((program [x y] (lasgn x 0 0 (lasgn y 0 1 (int 1)))))zt"},
    {R"zt(x = foo rescue nil)zt",
     R"zt((program [x] (lasgn x 0 0 (begin (vcall foo) (rescue () (nil))))))zt"},
    {R"zt(foo bar rescue baz)zt",
     R"zt((program (begin (call nil foo (vcall bar)) (rescue () (vcall baz)))))zt"},
    {R"zt(a = b if c rescue d)zt",
     R"zt((program [a] (begin (if (vcall c) (lasgn a 0 0 (vcall b)) nil) (rescue () (vcall d)))))zt"},
    {R"zt(foo { |a, (b, c), e = 1, *d, k: 2, **kw, &blk; l| l })zt",
     R"zt((program (call nil foo (block (params (req a) (req (mlhs (lasgn b 0 1) (lasgn c 0 2))) (opt e (int 1)) (rest d) (key k (int 2)) (kwrest kw) (blk blk)) [a b c e d k kw blk l] (lvar l 0 8)))))zt"},
    {R"zt(foo { |a, | a })zt",
     R"zt((program (call nil foo (block (params (req a) ,) [a] (lvar a 0 0)))))zt"},
    {R"zt(foo { || 1 })zt",
     R"zt((program (call nil foo (block (params) (int 1)))))zt"},
    {R"zt(proc { |;x| x = 1 })zt",
     R"zt((program (call nil proc (block (params) [x] (lasgn x 0 0 (int 1))))))zt"},
    {R"zt(a, *b = 1, 2, 3)zt",
     R"zt((program [a b] (masgn (mlhs (lasgn a 0 0) (* (lasgn b 0 1))) (array (int 1) (int 2) (int 3)))))zt"},
    {R"zt(f = ->(x, y = 2) { x + y })zt",
     R"zt((program [f] (lasgn f 0 0 (lambda (params (req x) (opt y (int 2))) [x y] (call (lvar x 0 0) + (lvar y 0 1))))))zt"},
    {R"zt(-> x do x end)zt",
     R"zt((program (lambda (params (req x)) [x] (lvar x 0 0))))zt"},
    {R"zt(-> { 1 })zt",
     R"zt((program (lambda (params) (int 1))))zt"},
    {R"zt(lambda { |x| x })zt",
     R"zt((program (call nil lambda (block (params (req x)) [x] (lvar x 0 0)))))zt"},
    {R"zt(x = 1; [1].each { |y| [2].each { |z| x + y + z; w = 1 }; w })zt",
     R"zt((program [x] (stmts (lasgn x 0 0 (int 1)) (call (array (int 1)) each (block (params (req y)) [y] (stmts (call (array (int 2)) each (block (params (req z)) [z w] (stmts (call (call (lvar x 2 0) + (lvar y 1 0)) + (lvar z 0 0)) (lasgn w 0 1 (int 1))))) (vcall w)))))))zt"},
    {R"zt(x = 1; def m; x; end)zt",
     R"zt((program [x] (stmts (lasgn x 0 0 (int 1)) (def m (params) (vcall x)))))zt"},
    {R"zt(a = a)zt",
     R"zt((program [a] (lasgn a 0 0 (lvar a 0 0))))zt"},
    {R"zt(foo = 1 if false; foo)zt",
     R"zt((program [foo] (stmts (if false (lasgn foo 0 0 (int 1)) nil) (lvar foo 0 0))))zt"},
    {R"zt(if a then b elsif c; d else e end)zt",
     R"zt((program (if (vcall a) (vcall b) (if (vcall c) (vcall d) (vcall e)))))zt"},
    {R"zt(unless a; b; else c; end)zt",
     R"zt((program (if (vcall a) (vcall c) (vcall b))))zt"},
    {R"zt(x unless y)zt",
     R"zt((program (if (vcall y) nil (vcall x))))zt"},
    {R"zt(z while w)zt",
     R"zt((program (while (vcall w) (vcall z))))zt"},
    {R"zt(begin; q; end while r)zt",
     R"zt((program (while-post (vcall r) (begin (vcall q)))))zt"},
    {R"zt(begin q end until r)zt",
     R"zt((program (until-post (vcall r) (begin (vcall q)))))zt"},
    {R"zt(while x do y end)zt",
     R"zt((program (while (vcall x) (vcall y))))zt"},
    {R"zt(until a; b; end)zt",
     R"zt((program (until (vcall a) (vcall b))))zt"},
    {R"zt(for i in 1..3 do p i end)zt",
     R"zt((program [i] (for (lasgn i 0 0) (range (int 1) (int 3)) (call nil p (lvar i 0 0)))))zt"},
    {R"zt(for a, b in h; end)zt",
     R"zt((program [a b] (for (mlhs (lasgn a 0 0) (lasgn b 0 1)) (vcall h) nil)))zt"},
    {R"zt(case x
when 1, *arr then :a
when String
  :b
else :c
end)zt",
     R"zt((program (case (vcall x) (when ((int 1) (splat (vcall arr))) (sym a)) (when ((const String)) (sym b)) (else (sym c)))))zt"},
    {R"zt(case
when a then 1
end)zt",
     R"zt((program (case nil (when ((vcall a)) (int 1)))))zt"},
    {R"zt(begin
  foo
rescue ArgumentError, TypeError => e
  retry
rescue => e2
  bar
else
  baz
ensure
  qux
end)zt",
     R"zt((program [e e2] (begin (vcall foo) (rescue ((const ArgumentError) (const TypeError)) (lasgn e 0 0) retry) (rescue () (lasgn e2 0 1) (vcall bar)) (else (vcall baz)) (ensure (vcall qux)))))zt"},
    {R"zt(def foo
  yield 1
rescue
  nil
ensure
  2
end)zt",
     R"zt((program (def foo (params) (begin (yield (int 1)) (rescue () (nil)) (ensure (int 2))))))zt"},
    {R"zt(foo do
  1
rescue
  2
end)zt",
     R"zt((program (call nil foo (block (begin (int 1) (rescue () (int 2)))))))zt"},
    {R"zt(foo(<<~EOS) do |x|
  body
EOS
  x
end)zt",
     R"zt((program (call nil foo (str "body\n") (block (params (req x)) [x] (lvar x 0 0)))))zt"},
    {R"zt(a.each do |x|
  next if x
  break x * 2
end)zt",
     R"zt((program (call (vcall a) each (block (params (req x)) [x] (stmts (if (lvar x 0 0) (next) nil) (break (call (lvar x 0 0) * (int 2))))))))zt"},
    {R"zt(return 1, 2)zt",
     R"zt((program (return (array (int 1) (int 2)))))zt"},
    {R"zt(break)zt",
     R"zt((program (break)))zt"},
    {R"zt(next *a)zt",
     R"zt((program (next (array (splat (vcall a))))))zt"},
    {R"zt(redo; retry)zt",
     R"zt((program (stmts redo retry)))zt"},
    {R"zt(def foo(a, b = 1, *rest, c, d:, e: 2, **kw, &blk) end)zt",
     R"zt((program (def foo (params (req a) (opt b (int 1)) (rest rest) (post c) (keyreq d) (key e (int 2)) (kwrest kw) (blk blk)) [a b rest c d e kw blk] nil)))zt"},
    {R"zt(def self.x(*, **) end)zt",
     R"zt((program (defs self x (params (rest) (kwrest)) nil)))zt"},
    {R"zt(def obj.y; end)zt",
     R"zt((program (defs (vcall obj) y (params) nil)))zt"},
    {R"zt(def ==(o) end)zt",
     R"zt((program (def == (params (req o)) [o] nil)))zt"},
    {R"zt(def [](i) end)zt",
     R"zt((program (def [] (params (req i)) [i] nil)))zt"},
    {R"zt(def []=(i, v) end)zt",
     R"zt((program (def []= (params (req i) (req v)) [i v] nil)))zt"},
    {R"zt(def -@; end)zt",
     R"zt((program (def -@ (params) nil)))zt"},
    {R"zt(def +@; end)zt",
     R"zt((program (def +@ (params) nil)))zt"},
    {R"zt(def !; end)zt",
     R"zt((program (def ! (params) nil)))zt"},
    {R"zt(def <=>(o) end)zt",
     R"zt((program (def <=> (params (req o)) [o] nil)))zt"},
    {R"zt(def x=(v) end)zt",
     R"zt((program (def x= (params (req v)) [v] nil)))zt"},
    {R"zt(def `(s) end)zt",
     R"zt((program (def ` (params (req s)) [s] nil)))zt"},
    {R"zt(def end; end)zt",
     R"zt((program (def end (params) nil)))zt"},
    {R"zt(def a b, c
end)zt",
     R"zt((program (def a (params (req b) (req c)) [b c] nil)))zt"},
    {R"zt(class Foo < Bar::Baz
  def f; end
end)zt",
     R"zt((program (class (const Foo) (const (const Bar) Baz) (def f (params) nil))))zt"},
    {R"zt(class ::Top; end)zt",
     R"zt((program (class (const :: Top) nil nil)))zt"},
    {R"zt(class << self; x = 1; end)zt",
     R"zt((program (sclass self [x] (lasgn x 0 0 (int 1)))))zt"},
    {R"zt(module A::B; end)zt",
     R"zt((program (module (const (const A) B) nil)))zt"},
    {R"zt(super; super(); super(1) { }; super 1, 2; super do end)zt",
     R"zt((program (stmts (zsuper) (super) (super (int 1) (block nil)) (super (int 1) (int 2)) (zsuper (block nil)))))zt"},
    {R"zt(def f; yield; yield(1, 2); yield [1]; end)zt",
     R"zt((program (def f (params) (stmts (yield) (yield (int 1) (int 2)) (yield (array (int 1)))))))zt"},
    {R"zt(alias new old)zt",
     R"zt((program (alias new old)))zt"},
    {R"zt(alias $a $b)zt",
     R"zt((program (valias $a $b)))zt"},
    {R"zt(alias :x :y)zt",
     R"zt((program (alias x y)))zt"},
    {R"zt(undef a, :b, c=)zt",
     R"zt((program (undef a b c=)))zt"},
    {R"zt(defined?(x))zt",
     R"zt((program (defined (vcall x))))zt"},
    {R"zt(defined? @y && z)zt",
     R"zt((program (defined (and (ivar @y) (vcall z)))))zt"},
    {R"zt(__FILE__ + __LINE__.to_s)zt",
     R"zt((program (call (str "t.zt") + (call (int 1) to_s))))zt"},
    {R"zt(not x)zt",
     R"zt((program (call (vcall x) !)))zt"},
    {R"zt(a and b or c)zt",
     R"zt((program (or (and (vcall a) (vcall b)) (vcall c))))zt"},
    {R"zt(x = <<EOS.strip + "y"
  a #{b}
EOS
z)zt",
     R"zt((program [x] (stmts (lasgn x 0 0 (call (call (dstr (str "  a ") (vcall b) (str "\n")) strip) + (str "y"))) (vcall z))))zt"},
    {R"zt(foo(<<A, <<-B)
1
A
  2
  B
bar)zt",
     R"zt((program (stmts (call nil foo (str "1\n") (str "  2\n")) (vcall bar))))zt"},
    {R"zt(x = <<~EOS
    a
      b

    c
  EOS)zt",
     R"zt((program [x] (lasgn x 0 0 (str "a\n  b\n\nc\n"))))zt"},
    {R"zt(s = <<'EOS'
a \n #{x}
EOS)zt",
     R"zt((program [s] (lasgn s 0 0 (str "a \\n #{x}\n"))))zt"},
    {R"zt(x = <<~"EOS"
  a\tb
    #{c}
  EOS)zt",
     R"zt((program [x] (lasgn x 0 0 (dstr (str "a\tb\n  ") (vcall c) (str "\n")))))zt"},
    {R"zt(a = b.
  c
d = e
  .f
  # comment
  .g)zt",
     R"zt((program [a d] (stmts (lasgn a 0 0 (call (vcall b) c)) (lasgn d 0 1 (call (call (vcall e) f) g)))))zt"},
    {R"zt(foo "a" \
  "b")zt",
     R"zt((program (call nil foo (str "ab"))))zt"},
    {R"zt(x = 1 +
  2)zt",
     R"zt((program [x] (lasgn x 0 0 (call (int 1) + (int 2)))))zt"},
    {R"zt(x = [1,
  2,
])zt",
     R"zt((program [x] (lasgn x 0 0 (array (int 1) (int 2)))))zt"},
    {R"zt(foo(
  1,
  2,
))zt",
     R"zt((program (call nil foo (int 1) (int 2))))zt"},
    {R"zt(p(x: 1))zt",
     R"zt((program (call nil p (bhash ((sym x) => (int 1))))))zt"},
    {R"zt(p(a: 1) { })zt",
     R"zt((program (call nil p (bhash ((sym a) => (int 1))) (block nil))))zt"},
    {R"zt($0; $!; $@; $~; $_; $1; $9; $&; $`; $'; $+; $:; $"; $;; $,; $/; $\; $*; $$; $?; $<; $>; $stdout; $-w)zt",
     R"zt((program (stmts (gvar $0) (gvar $!) (gvar $@) (gvar $~) (gvar $_) (nth_ref 1) (nth_ref 9) (back_ref &) (back_ref `) (back_ref ') (back_ref +) (gvar $:) (gvar $") (gvar $;) (gvar $,) (gvar $/) (gvar $\) (gvar $*) (gvar $$) (gvar $?) (gvar $<) (gvar $>) (gvar $stdout) (gvar $-w))))zt"},
    {R"zt(x = 1
=begin
comment
=end
y = 2)zt",
     R"zt((program [x y] (stmts (lasgn x 0 0 (int 1)) (lasgn y 0 1 (int 2)))))zt"},
};

// Spaces and earlier assignments change how the same characters parse, and some rows come in pairs
// to pin this down. `x = 1; x -1` is a subtraction because x is a local by then, while `foo -1` is
// a call with the argument -1. A name becomes a local once it has been read as an assignment
// target, whether or not the assignment runs: `a = a` reads slot 0 on its right side, and `foo = 1
// if false; foo` ends with a local, not a call.
TEST(Parser, DumpTable) {
    for (const Case& c : kCases) {
        // Adds the source text to any failure reported during this pass of the loop. The rows
        // share the same lines of code, so the position of a failed check says nothing about which
        // row it was.
        SCOPED_TRACE(c.src);
        // The try sits inside the loop so that a row which throws counts as one failure and the
        // rows after it still run. Around the loop, the first syntax error would end the walk.
        try {
            // The file name and the default first line show up in the results: the row `__FILE__ +
            // __LINE__.to_s` expects the string t.zt and the integer 1. Changing the name here
            // means changing that row too.
            auto p = fe::parse(c.src, "t.zt");
            // The whole text is compared, so nesting shows precedence. For `-2 ** 2` the power is
            // the inner call and -@ the outer one, while in `2 ** -1` the -1 stays a literal
            // operand. A trailing rescue wraps what it binds to: in `x = foo rescue nil` that is
            // the value alone, inside the assignment, but in `a = b if c rescue d` it is the whole
            // if.
            EXPECT_EQ(fe::dump(*p), c.dump);
        } catch (const fe::SyntaxError& e) {
            // ADD_FAILURE records the failure and lets the test go on. The line and message are
            // streamed in because the trace gives the source but not the reason it was refused.
            ADD_FAILURE() << "SyntaxError at " << e.line << ": " << e.message;
        }
    }
}

// One text that must be refused, with the parts of the error that differ from row to row. The file
// name is the same for the whole table, so the loop holds it instead.
struct ErrCase {
    const char* src;
    int line;
    // Exact message, without a file name or line in front. Tokens appear under the parser's own
    // names: `end` is keyword_end, a number is tINTEGER, and running out of text is end-of-input.
    // The `expecting` part is there when the parser was waiting for a certain token, as with the
    // closing parenthesis of `foo(1, 2`. It is absent for `x = 1 + )`, where an operand was due
    // and many tokens could begin one.
    const char* message;
};

// Rows are grouped loosely: token sequences that do not fit the grammar, then tokens that cannot
// be read, such as 09 or an unclosed string, then text that is well formed but breaks a rule on
// names or places, such as a class inside a method. A few more of the first kinds close the table.
// Rows are parsed independently, so their order has no effect. `a == b == c` is refused because ==
// does not chain, yet the tree table accepts `a < b == c`, where < binds tighter.
const ErrCase kErrors[] = {
    {"end", 1, "syntax error, unexpected keyword_end, expecting end-of-input"},
    {"def f\n  1\n", 2, "syntax error, unexpected end-of-input, expecting keyword_end"},
    {"x = 1\nif x\n  y\n", 3, "syntax error, unexpected end-of-input, expecting keyword_end"},
    {"puts 1\nx = 1 + )\n", 2, "syntax error, unexpected ')'"},
    {"foo(1, 2", 1, "syntax error, unexpected end-of-input, expecting ')'"},
    {"[1, 2", 1, "syntax error, unexpected end-of-input, expecting ']'"},
    {"{ a: 1", 1, "syntax error, unexpected end-of-input, expecting '}'"},
    {"foo)", 1, "syntax error, unexpected ')', expecting end-of-input"},
    {"a +* b", 1, "syntax error, unexpected *"},
    {"case x; end", 1, "syntax error, unexpected keyword_end, expecting keyword_when"},
    {"a, b", 1, "syntax error, unexpected end-of-input, expecting '='"},
    {"\n\nx = \"abc\n\n", 3, "unterminated string meets end of file"},
    {"x = 'abc", 1, "unterminated string meets end of file"},
    {"%w(a", 1, "unterminated string meets end of file"},
    {"x = 1\n/abc", 2, "unterminated regexp meets end of file"},
    {"x = <<EOS\nabc\n", 1, "can't find string \"EOS\" anywhere before EOF"},
    {"%z(a)", 1, "unknown type of %string"},
    {"%", 1, "unterminated quoted string meets end of file"},
    {"0x", 1, "numeric literal without digits"},
    {"1__0", 1, "trailing `_' in number"},
    {"x = 09", 1, "Invalid octal digit"},
    {".5", 1, "no .<digit> floating literal anymore; put 0 before dot"},
    {"$%", 1, "`$%' is not allowed as a global variable name"},
    {"@1", 1, "`@1' is not allowed as an instance variable name"},
    {"@@x; @@2", 1, "`@@2' is not allowed as a class variable name"},
    {"foo ?", 1, "incomplete character syntax"},
    {"\"\\u{110000}\"", 1, "invalid Unicode codepoint (too large)"},
    {"\"\\u{41\"", 1, "unterminated Unicode escape"},
    {"\"\\uZZ\"", 1, "invalid Unicode escape"},
    {"x\n=begin\nnever closed\n", 2, "embedded document meets end of file"},
    {"def f(a, a); end", 1, "duplicated argument name"},
    {"proc { |x, x| }", 1, "duplicated argument name"},
    {"def f\n  C = 1\nend", 2, "dynamic constant assignment"},
    {"def f\n  class X; end\nend", 2, "class definition in method body"},
    {"class foo; end", 1, "class/module name must be CONSTANT"},
    {"self = 1", 1, "Can't change the value of self"},
    {"nil = 1", 1, "Can't assign to nil"},
    {"$1 = 2", 1, "Can't set variable $1"},
    {"def f(A); end", 1, "formal argument cannot be a constant"},
    {"def f(@a); end", 1, "formal argument cannot be an instance variable"},
    {"proc { |;@y| }", 1, "invalid local variable - @y"},
    {"x = 1 \\ 2", 1, "syntax error, unexpected '\\'"},
    {"1 2", 1, "syntax error, unexpected tINTEGER"},
    {"a == b == c", 1, "syntax error, unexpected =="},
    {"\x01", 1, "Invalid char `\\x01' in expression"},
};

// The reverse of DumpTable: throwing is the pass and returning a tree is the failure. An exception
// of a type other than fe::SyntaxError is not caught here and would end the test at that row.
TEST(Parser, SyntaxErrors) {
    for (const ErrCase& c : kErrors) {
        SCOPED_TRACE(c.src);
        try {
            // The handler expects this name back in the error, which shows that the error carries
            // the name passed to this call. It differs from the t.zt of the other tests, so a
            // fixed name would be noticed.
            auto p = fe::parse(c.src, "bad.zt");
            // Reached when nothing was thrown. The checks on the error run in the handler alone,
            // so without this line a text that is wrongly accepted would pass in silence. Printing
            // the tree shows how the parser understood it.
            ADD_FAILURE() << "parsed: " << fe::dump(*p);
        } catch (const fe::SyntaxError& e) {
            EXPECT_EQ(e.file, "bad.zt");
            // EXPECT does not leave the test, so a wrong line still lets the message be compared,
            // and one run shows both differences for a row.
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.message, c.message);
        }
    }
}

TEST(Parser, LinesOfNodes) {
    auto p = fe::parse("a = 1\n\nfoo(a,\n  2)\n\ndef f\n  x\nend\n", "t.zt", 10);
    // Several statements are gathered in a StmtsNode, while a lone statement is the body itself,
    // which is why many trees in the table have no stmts. The cast fits here because the text has
    // three statements. s is a pointer into the tree behind p, so keep p in scope while s is used.
    auto* s = p->body->as<fe::StmtsNode>();
    // ASSERT leaves the test when the count is wrong; otherwise the indexes below could read past
    // the end of the body.
    ASSERT_EQ(s->body.size(), 3u);
    EXPECT_EQ(s->body[0]->line, 10);
    EXPECT_EQ(s->body[1]->line, 12);
    // An argument has its own line rather than that of its call: the call begins on 12, but the 2
    // is written one line further down.
    EXPECT_EQ(s->body[1]->as<fe::CallNode>()->args[1]->line, 13);
    auto* d = s->body[2]->as<fe::DefNode>();
    EXPECT_EQ(d->line, 15);
    // The method holds a single statement, so body is the node for x itself and its line can be
    // read without going through a StmtsNode.
    EXPECT_EQ(d->body->line, 16);
    // Taken from the closing `end`, not from the last statement: the body is on 16, the keyword on
    // 17. Together with line this gives the method's full extent, 15 to 17.
    EXPECT_EQ(d->end_line, 17);
}

TEST(Parser, HeredocKeepsLineNumbers) {
    auto p = fe::parse("x = <<A + <<B\none\nA\ntwo\nB\ny = __LINE__\n", "t.zt");
    auto* s = p->body->as<fe::StmtsNode>();
    ASSERT_EQ(s->body.size(), 2u);
    EXPECT_EQ(s->body[1]->line, 6);
    // __LINE__ has become an integer literal by the time the tree exists, so this checks the
    // lexer's count apart from the line stored in the node. In `y 0 1`, 0 means the current scope
    // and 1 is the slot after x. The argument is a single node here, so the text has no program
    // wrapper around it.
    EXPECT_EQ(fe::dump(s->body[1]), "(lasgn y 0 1 (int 6))");
}

// A line that consists of __END__ ends the program, and what follows is stored as it stands. The
// words after the mark never become calls in the tree.
TEST(Parser, DataAfterEnd) {
    auto p = fe::parse("p 1\n__END__\nline one\nline two\n", "t.zt");
    EXPECT_TRUE(p->has_data);
    // The data begins after the line break that ends the __END__ line, and it keeps its own
    // breaks, including the last one.
    EXPECT_EQ(p->data, "line one\nline two\n");
    EXPECT_EQ(p->data_line, 3);
    EXPECT_EQ(fe::dump(*p), "(program (call nil p (int 1)))");
    // The mark has to fill its line. Behind `x = ` it is an ordinary name, so the text parses
    // without an error and no data is recorded.
    auto q = fe::parse("x = __END__\n", "t.zt");
    EXPECT_FALSE(q->has_data);
}

TEST(Parser, StringFlags) {
    // The doubled backslashes hand the parser real escapes to decode, while the é in single quotes
    // arrives as its UTF-8 bytes. The first and last strings thus end up with the same bytes by
    // different routes, and the flags record the route as well as the result.
    auto p = fe::parse("[\"\\u00e9\", \"\\u0041\", \"\\xff\", 'é']", "t.zt");
    // The text is one statement, so the program body is the array itself. e is a reference into
    // that node, not a copy, and depends on p staying in scope.
    auto& e = p->body->as<fe::ArrayNode>()->elements;
    ASSERT_EQ(e.size(), 4u);
    auto* a = e[0]->as<fe::StrNode>();
    EXPECT_TRUE(a->unicode);
    EXPECT_EQ(a->value, "\xC3\xA9");
    EXPECT_FALSE(e[1]->as<fe::StrNode>()->unicode);
    // \xff yields a single byte that is not valid UTF-8 by itself. The flag marks the string, and
    // the byte is stored unchanged, not turned into the two bytes of U+00FF.
    EXPECT_TRUE(e[2]->as<fe::StrNode>()->binary);
    EXPECT_EQ(e[2]->as<fe::StrNode>()->value, "\xff");
    // The é was typed directly and not escaped, so the flag stays clear although the value equals
    // that of the first element.
    EXPECT_FALSE(e[3]->as<fe::StrNode>()->unicode);
    EXPECT_EQ(e[3]->as<fe::StrNode>()->value, "\xC3\xA9");
}

// Parses text as code that runs inside existing scopes, whose local names are handed over. The
// text still gets a scope of its own, at depth 0, and new names go there.
TEST(Parser, OuterScopes) {
    // The outermost scope comes first and the nearest one last. Counted from the program's own
    // scope, {c} is one step out and {a, b} two, so c is 1 0, a is 2 0 and b is 2 1. Passing the
    // lists in the opposite order would give a the depth 1 and c the depth 2.
    std::vector<std::vector<std::string>> outer = {{"a", "b"}, {"c"}};
    auto p = fe::parse_with_scope("a + c; d = b; [1].each { d + a }", "(eval)", 1, outer);
    // The block adds one scope, so depths read inside it grow by one: a goes from 2 to 3, and d,
    // which is 0 0 in the program, is read as 1 0. The list after program holds d alone, because
    // names from the outer scopes are used but not declared again. The block declares nothing and
    // prints no list.
    EXPECT_EQ(fe::dump(*p),
              "(program [d] (stmts (call (lvar a 2 0) + (lvar c 1 0)) (lasgn d 0 0 (lvar b 2 1)) "
              "(call (array (int 1)) each (block (call (lvar d 1 0) + (lvar a 3 0))))))");
    // names that are not in scope stay method calls, and `x -1` follows the scope
    auto q = fe::parse_with_scope("x -1; y -1", "(eval)", 1, {{"x"}});
    // x comes from the outer scope, so `x -1` is a subtraction even though the text never assigns
    // x. y is unknown, so the same spacing makes -1 an argument of a call. Names passed in must
    // therefore be known before the text is scanned, not looked up afterwards.
    EXPECT_EQ(fe::dump(*q), "(program (stmts (call (lvar x 1 0) - (int 1)) (call nil y (int -1))))");
}

// A block can see the locals around it, while a class or method body starts afresh. This text
// nests a block in a method in a class to check both rules in one tree.
TEST(Parser, ScopesOfDefinitions) {
    auto p = fe::parse("a = 1\nclass C\n  b = 2\n  def m(x)\n    y = x\n    proc { |z| y + z + a }\n  end\nend",
                       "t.zt");
    // Slots restart at 0 in the class, where b is 0 0, and again in the method, where the
    // parameter x takes slot 0 and y slot 1. The block looks outward and finds y at 1 1, one scope
    // out in the second slot, with its own z at 0 0. The search ends at the method, so a, assigned
    // at the top level, is not found and becomes a vcall.
    EXPECT_EQ(fe::dump(*p),
              "(program [a] (stmts (lasgn a 0 0 (int 1)) (class (const C) nil [b] (stmts (lasgn b 0 0 (int 2)) "
              "(def m (params (req x)) [x y] (stmts (lasgn y 0 1 (lvar x 0 0)) (call nil proc (block (params "
              "(req z)) [z] (call (call (lvar y 1 1) + (lvar z 0 0)) + (vcall a))))))))))");
}

}  // namespace
