// Small C calls plug-ins make: formatting into a String, byte hashing, the unsigned conversion,
// character heads, the stack guard, and allocation without the interpreter lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "zolt/encoding.h"
#include "zolt/onigenc.h"
#include "zolt/thread.h"
#include "zolt/zolt.h"

namespace {

// Copies by pointer and length rather than up to the first NUL, so a comparison covers the
// String's full contents.
std::string bytes(zt_value s) { return std::string(zt_string_ptr(s), (size_t)zt_string_length(s)); }

// zt_protect passes its callback a single zt_value, so raised sends the address of its
// std::function in that word and this casts it back. The function object has to outlive the call,
// which holds because it is raised's own parameter.
zt_value run_thunk(zt_value arg) {
  (*(std::function<void()> *)(uintptr_t)arg)();
  return ZT_VALUE_NIL;
}

// Class and message of what f raised ("" when nothing).
std::string raised(std::function<void()> f) {
  int state = 0;
  zt_protect(run_thunk, (zt_value)(uintptr_t)&f, &state);
  // state stays 0 when f returns normally, and the empty result then means nothing was raised.
  if (!state) return "";
  zt_value exc = zt_errinfo();
  // Clearing the pending error after reading it keeps one expected exception from showing up in
  // later calls.
  zt_set_errinfo(ZT_VALUE_NIL);
  return std::string(zt_obj_classname(exc)) + ": " + bytes(zt_obj_as_string(zt_exc_message(exc)));
}

TEST(CApi, EncSprintfMakesAStringInTheEncoding) {
  zt_value s = zt_enc_sprintf(zt_usascii_encoding(), "%c%02d:%02d", '+', 5, 30);
  EXPECT_EQ("+05:30", bytes(s));
  EXPECT_EQ(zt_usascii_encoding(), zt_enc_get(s));
  // 12345678901 does not fit in 32 bits, so this also checks that %ld reads a full long, next to a
  // two-byte character copied through %s.
  zt_value u = zt_enc_sprintf(zt_utf8_encoding(), "%s-%ld", "\xc3\xa9", 12345678901L);
  EXPECT_EQ("\xc3\xa9-12345678901", bytes(u));
  EXPECT_EQ(zt_utf8_encoding(), zt_enc_get(u));
}

TEST(CApi, SnprintfAnswersTheFullLength) {
  char buf[8];
  // "hello 12345" needs 11 characters, but the 8-byte buffer holds seven and the NUL, leaving
  // "hello 1". A result not below the buffer size therefore tells the caller that the text was
  // cut.
  EXPECT_EQ(11, zolt_snprintf(buf, sizeof buf, "%s %d", "hello", 12345));
  EXPECT_STREQ("hello 1", buf);
  // A null buffer of size 0 only measures, which lets a caller size its buffer first.
  EXPECT_EQ(3, zolt_snprintf(nullptr, 0, "%03d", 7));
}

TEST(CApi, MemhashAgreesForEqualBytes) {
  // b is a separate copy, so equal hashes must come from the bytes and not from their address.
  std::string a = "the same bytes, twice", b = a;
  EXPECT_EQ(zt_memhash(a.data(), (long)a.size()), zt_memhash(b.data(), (long)b.size()));
  EXPECT_NE(zt_memhash(a.data(), (long)a.size()), zt_memhash(a.data(), (long)a.size() - 1));
  EXPECT_EQ(zt_memhash("", 0), zt_memhash(a.data(), 0));
}

TEST(CApi, Fix2uintRanges) {
  EXPECT_EQ(4294967295UL, zt_fix2uint(zt_int2inum(4294967295LL)));
  EXPECT_EQ(0UL, zt_fix2uint(ZT_INT2FIX(0)));
  EXPECT_EQ((unsigned long)-1L, zt_fix2uint(ZT_INT2FIX(-1)));  // wraps as a C conversion does
  // The accepted range joins signed and unsigned 32-bit values, from -2147483648 to 4294967295.
  // The two calls below go one past each end.
  EXPECT_EQ("", raised([] { zt_fix2uint(zt_int2inum(-2147483648LL)); }));
  EXPECT_EQ("RangeError: integer 4294967296 too big to convert to `unsigned int'",
            raised([] { zt_fix2uint(zt_int2inum(4294967296LL)); }));
  EXPECT_EQ("RangeError: integer -2147483649 too small to convert to `unsigned int'",
            raised([] { zt_fix2uint(zt_int2inum(-2147483649LL)); }));
}

TEST(CApi, Fix2uintRefusesNonIntegers) {
  // Nine characters cover just the class name, so the wording of the message is left open.
  EXPECT_EQ("TypeError", raised([] { zt_fix2uint(zt_str_new_cstr("x")); }).substr(0, 9));
  EXPECT_EQ("TypeError", raised([] { zt_fix2uint(ZT_VALUE_NIL); }).substr(0, 9));
}

// Runs three checks and joins their outcomes with "|": a tainted string at the starting level,
// then an untainted and a tainted one at level 1. The cut at 33 characters keeps exactly
// "SecurityError: Insecure operation".
zt_value safe_check_in_thread(void *) {
  zt_value plain = zt_str_new_cstr("plain"), dirty = zt_str_new_cstr("dirty");
  ZT_HEADER(dirty)->flags |= ZT_FLAG_TAINTED;
  std::string before = raised([&] { zt_check_safe_obj(dirty); });
  zt_set_safe_level(1);
  std::string clean = raised([&] { zt_check_safe_obj(plain); });
  std::string after = raised([&] { zt_check_safe_obj(dirty); });
  return zt_str_new_cstr((before + "|" + clean + "|" + after.substr(0, 33)).c_str());
}

TEST(CApi, CheckSafeObjRefusesTaintedAboveLevelZero) {
  // the safe level belongs to a thread: raise it in one of its own
  zt_value th = zt_thread_create(safe_check_in_thread, nullptr);
  EXPECT_EQ("||SecurityError: Insecure operation", bytes(zt_funcall(th, zt_intern("value"), 0)));
}

TEST(CApi, LeftAdjustCharHead) {
  const zt_uchar s[] = "a\xe3\x81\x82z";  // a, U+3042, z
  const zt_uchar *end = s + 5;
  zt_encoding_def *utf8 = zt_utf8_encoding();
  // Offsets 3 and 2 are continuation bytes of the three-byte character, so both move back to its
  // first byte at offset 1. Offsets 4 and 0 already start characters and stay put.
  EXPECT_EQ(s + 1, onigenc_get_left_adjust_char_head(utf8, s, s + 3, end));
  EXPECT_EQ(s + 1, onigenc_get_left_adjust_char_head(utf8, s, s + 2, end));
  EXPECT_EQ(s + 4, onigenc_get_left_adjust_char_head(utf8, s, s + 4, end));
  EXPECT_EQ(s, onigenc_get_left_adjust_char_head(utf8, s, s, end));
}

int depth_reached = 0;
void recurse(int depth) {
  // The volatile pad makes each frame take real stack space, and reading it after the recursive
  // call keeps that call from being turned into a loop.
  volatile char pad[512];
  pad[0] = (char)depth;
  depth_reached = depth;
  // The check comes before the next call, so the error is raised while there is still stack left
  // to handle it.
  zt_stack_check();
  if (depth < 100000000) recurse(depth + 1);
  (void)pad[0];
}

TEST(CApi, StackCheckRaisesBeforeTheStackEnds) {
  EXPECT_EQ("SystemStackError: stack level too deep", raised([] { recurse(0); }));
  // Rules out a guard that fires almost at once.
  EXPECT_GT(depth_reached, 100);
}

void *huge_alloc(void *) { return zolt_xmalloc((size_t)1 << 62); }

TEST(CApi, AllocationFailureOffTheLockAnswersNull) {
  // The same impossible request, 2^62 bytes, has two outcomes: without the interpreter lock the
  // caller gets null, while with it NoMemoryError is raised.
  void *p = zt_thread_call_without_gvl(huge_alloc, nullptr, nullptr, nullptr);
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ("NoMemoryError: failed to allocate memory", raised([] { zolt_xmalloc((size_t)1 << 62); }));
}

TEST(CApi, PercentLiWritesAValuesText) {
  // %li takes a zt_value here and writes its text, unlike standard printf, where it means a long;
  // %ld still prints plain longs. The arguments must follow the format's order, as in 3.14159
  // giving 3.14 and 31 giving 0x1f.
  zt_value name = zt_str_new_cstr("alice");
  EXPECT_EQ("can't find user for alice (3.14, x, 7%, -42, 0x1f)",
            bytes(zt_sprintf("can't find user for %li (%.2f, %s, %d%%, %ld, %#x)", name, 3.14159, "x", 7,
                             -42L, 31)));
  EXPECT_EQ("ArgumentError: unknown keyword: 12", raised([] { zt_raise(zt_eArgError, "unknown keyword: %li", ZT_INT2FIX(12)); }));
  EXPECT_EQ("[   ab]", bytes(zt_sprintf("[%*s]", 5, "ab")));
}

TEST(CApi, AttrGetTakesTheNameAsItIs) {
  zt_value o = zt_obj_alloc(zt_cObject);
  zt_iv_set(o, "mesg", ZT_INT2FIX(1));
  zt_iv_set(o, "@a", ZT_INT2FIX(2));
  // The lookup adds no "@", so "mesg" and "@a" are each found under exactly the name they were set
  // with.
  EXPECT_EQ(ZT_INT2FIX(1), zt_attr_get(o, zt_intern("mesg")));
  EXPECT_EQ(ZT_INT2FIX(2), zt_attr_get(o, zt_intern("@a")));
}

// The first deferred exception wins: a second one does not replace it while it is pending, and it
// must survive the collection. Raising it also clears it, so the next raise does nothing and the
// flag reads 0, 1, 0.
zt_value defer_in_thread(void *) {
  zt_value first = zt_exc_new(zt_eRuntimeError, "first", 5);
  int before = zt_thread_deferred_p();
  zt_thread_defer_exception(first);
  zt_thread_defer_exception(zt_exc_new(zt_eRuntimeError, "second", 6));
  zt_gc();
  int during = zt_thread_deferred_p();
  std::string r = raised([] { zt_thread_raise_deferred(); });
  std::string none = raised([] { zt_thread_raise_deferred(); });
  std::string out = std::to_string(before) + std::to_string(during) + std::to_string(zt_thread_deferred_p());
  return zt_str_new_cstr((out + "|" + r + "|" + none).c_str());
}

TEST(CApi, DeferredExceptionPerThread) {
  zt_value th = zt_thread_create(defer_in_thread, nullptr);
  EXPECT_EQ("010|RuntimeError: first|", bytes(zt_funcall(th, zt_intern("value"), 0)));
  EXPECT_EQ(0, zt_thread_deferred_p());
}

TEST(CApi, SafeLevelFromScriptsAndUpdates) {
  // The script raises the level inside its own thread, so the test's thread keeps its level. Going
  // from 0 to 1 works, but going back raises SecurityError, which becomes :refused.
  zt_value v = zt_eval_string("Thread.new { a = $SAFE; $SAFE = 1; b = $SAFE; c = (begin; $SAFE = 0; rescue SecurityError; :refused; end); [a, b, c] }.value");
  EXPECT_EQ("[0, 1, :refused]", bytes(zt_inspect(v)));
  EXPECT_EQ("", raised([] { zt_secure_update(zt_str_new_cstr("x")); }));
}

TEST(CApi, NegativeSizesAreMemoryErrors) {
  // Cast to size_t, -16 becomes a number just below the type's maximum, which must fail as an
  // allocation and not wrap to a small size.
  EXPECT_EQ("NoMemoryError: failed to allocate memory", raised([] { zolt_xmalloc((size_t)-16); }));
  EXPECT_EQ("EOFError: end of file reached", raised([] { zt_eof_error(); }));
}

TEST(CApi, RightAdjustCharHead) {
  const zt_uchar s[] = "a\xe3\x81\x82z";
  zt_encoding_def *utf8 = zt_utf8_encoding();
  // The counterpart of the left adjustment: from inside the character it moves forward to the next
  // head at offset 4, while an offset already on a head is kept.
  EXPECT_EQ(s + 4, onigenc_get_right_adjust_char_head(utf8, s, s + 2, s + 5));
  EXPECT_EQ(s + 1, onigenc_get_right_adjust_char_head(utf8, s, s + 1, s + 5));
}

TEST(CApi, StringsInTheLocaleAndExternalEncodings) {
  zt_value l = zt_locale_str_new_cstr("h\xc3\xa9");
  EXPECT_EQ(zt_locale_encoding(), zt_enc_get(l));
  zt_value x = zt_external_str_new("ab", 2);
  EXPECT_EQ(zt_default_external_encoding(), zt_enc_get(x));
  EXPECT_TRUE(ZT_OBJ_TAINTED(zt_filesystem_str_new_cstr("/tmp")));
  zt_value u16 = zt_str_export_to_enc(zt_str_new_cstr("hi"), zt_enc_find("UTF-16LE"));
  zt_value back = zt_str_export(u16);
  EXPECT_EQ("hi", bytes(back));
  zt_value bin = zt_str_new("\xff", 1);
  // Compares the values themselves, so the export must return the same String object and not an
  // equal copy.
  EXPECT_EQ(bin, zt_str_export(bin));
}

TEST(CApi, ScanArgsOptionalBeforeTrailing) {
  zt_value a = 0, b = 0;
  zt_value one[1] = {ZT_INT2FIX(80)};
  // "011" means no leading, one optional and one trailing required argument. A lone 80 goes to the
  // required b and leaves a nil; two arguments fill both in order.
  EXPECT_EQ(1, zt_scan_args(1, one, "011", &a, &b));
  EXPECT_EQ(ZT_VALUE_NIL, a);
  EXPECT_EQ(ZT_INT2FIX(80), b);
  zt_value two[2] = {ZT_INT2FIX(1), ZT_INT2FIX(2)};
  EXPECT_EQ(2, zt_scan_args(2, two, "011", &a, &b));
  EXPECT_EQ(ZT_INT2FIX(1), a);
  EXPECT_EQ(ZT_INT2FIX(2), b);
  EXPECT_EQ("ArgumentError: wrong number of arguments (0 for 1..2)", raised([] {
    zt_value x, y;
    zt_scan_args(0, nullptr, "011", &x, &y);
  }));
}

TEST(CApi, MemsizeOfStringsAndIvarTables) {
  EXPECT_EQ(0u, zt_str_memsize(zt_str_new_cstr("short")));
  zt_value big = zt_str_new(nullptr, 100);
  // At least 101 bytes: the 100 requested and a terminator.
  EXPECT_GE(zt_str_memsize(big), 101u);
  EXPECT_EQ(0u, zt_generic_ivar_memsize(zt_str_new_cstr("x")));
  zt_value s = zt_str_new_cstr("with ivar");
  zt_iv_set(s, "@a", ZT_INT2FIX(1));
  EXPECT_GT(zt_generic_ivar_memsize(s), 0u);
}

// A native method iterating with zt_block_call whose block function yields: the yield reaches
// the native method's own block, not the block function again.
zt_value doubled_each(zt_value self) {
  // The lambda captures nothing, so it converts to the plain function pointer that zt_block_call
  // takes.
  auto fn = [](zt_value elt, zt_value, int, const zt_value *, zt_value) -> zt_value {
    return zt_yield(ZT_INT2FIX(ZT_FIX2LONG(elt) * 2));
  };
  return zt_block_call(self, zt_intern("each"), 0, nullptr, fn, ZT_VALUE_NIL);
}

TEST(CApi, YieldInsideABlockCallBlockReachesTheMethodsBlock) {
  zt_define_method(zt_cArray, "zt_test_doubled_each", (zt_value(*)())doubled_each, 0);
  // Each element is doubled by the native method and then incremented by the script's block, so 1,
  // 2, 3 become 3, 5, 7.
  zt_value v = zt_eval_string("r = []; [1, 2, 3].zt_test_doubled_each { |x| r << x + 1 }; r");
  EXPECT_EQ("[3, 5, 7]", bytes(zt_inspect(v)));
  // A yield inside the thread's block still reaches the block given to zt_test_m, so 20 comes back
  // as 21.
  zt_value w = zt_eval_string("def zt_test_m; Thread.new { yield 20 }.value; end; zt_test_m { |x| x + 1 }");
  EXPECT_EQ(ZT_INT2FIX(21), w);
}

TEST(CApi, NewObjectRefusesImpossibleTypes) {
  // a free slot's zero word, the immediates' types, and flag bits without a type
  const std::pair<uint64_t, const char *> bad[] = {{0x0, "0x0"},   {0x10, "0x10"}, {0x11, "0x11"}, {0x15, "0x15"},
                                                   {0x1b, "0x1b"}, {0x1f, "0x1f"}, {0x2000, "0x0"}};
  // The message shows only the type bits, which is why 0x2000 is reported as 0x0.
  for (auto [flags, type] : bad)
    EXPECT_EQ(raised([&] { zt_newobj_of(zt_cObject, flags); }), std::string("ArgumentError: wrong object type ") + type);
  zt_value obj = zt_newobj_of(zt_cObject, T_OBJECT);
  EXPECT_EQ(ZT_BUILTIN_TYPE(obj), T_OBJECT);
  EXPECT_EQ(raised([&] { zt_obj_setup(obj, zt_cObject, 0); }), "ArgumentError: wrong object type 0x0");
  EXPECT_EQ(ZT_BUILTIN_TYPE(obj), T_OBJECT);  // left as it was
  EXPECT_EQ(zt_obj_setup(obj, zt_cObject, T_OBJECT), obj);
  // layout bits passed with a plain object's type are dropped: it starts with no slots
  zt_value bare = zt_newobj_of(zt_cObject, T_OBJECT | ZT_FLAG_USER(1) | ZT_FLAG_USER(2));
  EXPECT_EQ(ZT_HEADER(bare)->flags & (ZT_FLAG_USER(1) | ZT_FLAG_USER(2)), 0u);
  EXPECT_EQ(zt_ivar_get(bare, zt_intern("@a")), ZT_VALUE_NIL);
  // The first assignment has to create storage for an object that starts without slots, and
  // afterwards exactly one variable is listed.
  zt_ivar_set(bare, zt_intern("@a"), ZT_INT2FIX(1));
  EXPECT_EQ(zt_ivar_get(bare, zt_intern("@a")), ZT_INT2FIX(1));
  EXPECT_EQ(zt_array_length(zt_obj_instance_variables(bare)), 1);
}

}  // namespace
