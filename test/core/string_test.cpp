// C-API behaviour of strings and encodings: storage forms, length changes, locks, sharing,
// the encoding registry and length convention, inspect, and format against Python's %.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zolt/zolt.h"

namespace {

// A temp file name of this process's own, so parallel runs never share one.
std::string temp_path(const char *name) {
  return testing::TempDir() + name + "." + std::to_string(getpid());
}

// Reads the header flag that tells whether the bytes live in a separate heap buffer or inside the
// object's own slot.
bool heap_form(zt_value s) { return (ZT_HEADER(s)->flags & ZT_STRING_HEAP_FLAG) != 0; }
// Copies by the stored length rather than up to the first NUL, so strings with embedded zero bytes
// compare in full.
std::string bytes(zt_value s) { return std::string(zt_string_ptr(s), (size_t)zt_string_length(s)); }

// Both fields stay empty when nothing was raised, so a test can check for success by comparing
// with "".
struct Caught {
  std::string klass, message;
};

// zt_protect accepts only a plain function with one zt_value argument, so the address of the
// std::function is passed as that value and cast back here. The object lives in the frame of
// caught, which outlasts the call.
zt_value run_thunk(zt_value arg) {
  (*(std::function<void()> *)(uintptr_t)arg)();
  return ZT_VALUE_NIL;
}

// Runs f; returns the class and message of what it raised ("" when nothing).
Caught caught(std::function<void()> f) {
  int state = 0;
  zt_protect(run_thunk, (zt_value)(uintptr_t)&f, &state);
  if (!state) return {};
  // The exception is fetched first and then cleared, so it does not stay behind as the pending
  // error for later calls.
  zt_value exc = zt_errinfo();
  zt_set_errinfo(ZT_VALUE_NIL);
  return {zt_obj_classname(exc), bytes(zt_obj_as_string(zt_exc_message(exc)))};
}

// Formats one argument, passing its address as an argument list of length 1.
std::string fmt1(const char *f, zt_value arg) {
  zt_value s = zt_str_new_cstr(f);
  return bytes(zt_str_format(1, &arg, s));
}

// Output of a Python 3 program, or "" when Python is missing.
std::string python(const std::string &program) {
  std::string path = temp_path("zolt_string_test.py");
  {
    // The inner block closes the stream, which flushes the script to disk before Python is started
    // on it.
    std::ofstream out(path);
    out << program;
  }
  // Error output is dropped, so a script that stops halfway yields only the lines printed so far.
  // Callers skip on empty output and compare the line count with the number they expect.
  std::string cmd = "/usr/bin/python3 " + path + " 2>/dev/null";
  std::string r;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.append(buf, n);
    pclose(p);
  }
  std::remove(path.c_str());
  return r;
}

// A final newline adds no empty element: "a\nb\n" gives "a" and "b", because the start then equals
// the size and the loop ends. Empty lines in the middle are kept, so line numbers still match case
// numbers.
std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> v;
  size_t a = 0;
  while (a < s.size()) {
    size_t b = s.find('\n', a);
    if (b == std::string::npos) b = s.size();
    v.push_back(s.substr(a, b - a));
    a = b + 1;
  }
  return v;
}

TEST(StringStorage, EmbeddedUpTo23BytesHeapFrom24) {
  std::string s23(23, 'x'), s24(24, 'y');
  // Lengths 23 and 24 are the two sides of the boundary between the forms.
  zt_value a = zt_str_new(s23.data(), 23), b = zt_str_new(s24.data(), 24);
  EXPECT_FALSE(heap_form(a));
  EXPECT_TRUE(heap_form(b));
  // Index 23 is one past the last byte, so this checks the terminator that follows the contents
  // even when the slot is full.
  EXPECT_EQ(zt_string_ptr(a)[23], '\0');
  EXPECT_EQ(zt_string_ptr(b)[24], '\0');
  EXPECT_EQ(bytes(a), s23);
  EXPECT_EQ(bytes(b), s24);
  // growing across the boundary moves the bytes out of the slot
  zt_str_cat(a, "z", 1);
  EXPECT_TRUE(heap_form(a));
  EXPECT_EQ(bytes(a), s23 + "z");
  EXPECT_EQ(zt_string_ptr(a)[24], '\0');
}

TEST(StringStorage, ResizeAndSetLenKeepTheNul) {
  zt_value s = zt_str_new("hello", 5);
  // Growing from 5 to 40 leaves the new bytes unchecked, so only the first five and the terminator
  // at index 40 are compared.
  zt_str_resize(s, 40);
  EXPECT_TRUE(heap_form(s));
  EXPECT_EQ(zt_string_length(s), 40);
  EXPECT_EQ(std::string(zt_string_ptr(s), 5), "hello");
  EXPECT_EQ(zt_string_ptr(s)[40], '\0');
  zt_str_resize(s, 3);  // small again: back in the slot
  EXPECT_FALSE(heap_form(s));
  EXPECT_EQ(bytes(s), "hel");
  EXPECT_EQ(zt_string_ptr(s)[3], '\0');

  zt_value b = zt_str_buf_new(100);
  EXPECT_EQ(zt_string_length(b), 0);
  // Writing through the pointer does not change the length, which is still 0. zt_str_set_len has
  // to follow to make the six bytes count and to place the NUL after them.
  memcpy(zt_string_ptr(b), "abcdef", 6);
  zt_str_set_len(b, 6);
  EXPECT_EQ(bytes(b), "abcdef");
  EXPECT_EQ(zt_string_ptr(b)[6], '\0');
  // A length of 1000 is beyond the capacity of 100 asked for above, and it raises instead of
  // exposing memory past the buffer.
  Caught c = caught([&] { zt_str_set_len(b, 1000); });
  EXPECT_EQ(c.klass, "ArgumentError");
}

TEST(StringStorage, TemporaryLockRefusesModification) {
  zt_value s = zt_str_new_cstr("locked");
  zt_str_locktmp(s);
  Caught c = caught([&] { zt_str_cat2(s, "!"); });
  EXPECT_EQ(c.klass, "RuntimeError");
  EXPECT_EQ(c.message, "can't modify string; temporarily locked");
  // The lock does not nest: taking it twice raises, so one unlock is enough to release it.
  // Unlocking a string that is not locked raises as well.
  EXPECT_EQ(caught([&] { zt_str_locktmp(s); }).klass, "RuntimeError");
  zt_str_unlocktmp(s);
  zt_str_cat2(s, "!");
  EXPECT_EQ(bytes(s), "locked!");
  EXPECT_EQ(caught([&] { zt_str_unlocktmp(s); }).klass, "RuntimeError");
}

TEST(StringStorage, FrozenStringsRefuseModification) {
  zt_value s = zt_str_new_cstr("ice");
  zt_str_freeze(s);
  Caught c = caught([&] { zt_str_cat2(s, "!"); });
  EXPECT_EQ(c.klass, "RuntimeError");
  EXPECT_EQ(c.message, "can't modify frozen String");
}

TEST(StringStorage, SharedStringsCopyOnWrite) {
  // A hundred bytes is well past the 23 that fit in the slot, so the string has a heap buffer that
  // others can share.
  std::string text(100, 'a');
  zt_value orig = zt_str_new(text.data(), (long)text.size());
  zt_value shared = zt_str_new_shared(orig);
  zt_value frozen = zt_str_new_frozen(orig);
  // Equal pointers prove that no bytes were copied for the shared string.
  EXPECT_EQ(zt_string_ptr(shared), zt_string_ptr(orig));
  zt_gc();
  // This call must come before the direct write below. It gives orig a buffer of its own; without
  // it the 'b' would appear in shared and frozen too.
  zt_str_modify(orig);
  zt_string_ptr(orig)[0] = 'b';
  EXPECT_EQ(bytes(shared), text);
  EXPECT_EQ(bytes(frozen), text);
  EXPECT_EQ(bytes(orig)[0], 'b');
  // Asking for a frozen version of a string that is already frozen returns the same object.
  EXPECT_EQ(zt_str_new_frozen(frozen), frozen);
  zt_gc();
  // Appending goes through the same separation from the other side: shared gets the new byte and
  // frozen keeps the old text.
  zt_str_cat2(shared, "z");
  EXPECT_EQ(bytes(shared), text + "z");
  EXPECT_EQ(bytes(frozen), text);
}

TEST(StringConversion, CstrRejectsEmbeddedNul) {
  // The length 3 is given explicitly because a NUL-terminated constructor would stop after "a".
  // The conversion functions take the address of a volatile value, hence the declaration.
  volatile zt_value s = zt_str_new("a\0b", 3);
  Caught c = caught([&] { zt_string_value_cstr(&s); });
  EXPECT_EQ(c.klass, "ArgumentError");
  EXPECT_EQ(c.message, "string contains null byte");
  volatile zt_value n = ZT_INT2FIX(3);
  c = caught([&] { zt_string_value(&n); });
  EXPECT_EQ(c.klass, "TypeError");
  EXPECT_EQ(c.message, "can't convert Fixnum into String");
}

TEST(StringCompare, EqualityHashAndEncodings) {
  zt_value a = zt_utf8_str_new_cstr("abc"), b = zt_str_new_cstr("abc");  // UTF-8 / binary
  // Plain ASCII text compares equal across the two encodings. Strings that compare equal must also
  // have equal hashes, or a hash table would miss one when given the other.
  EXPECT_EQ(zt_str_equal(a, b), ZT_VALUE_TRUE);
  EXPECT_EQ(zt_str_hash_raw(a), zt_str_hash_raw(b));
  zt_value e1 = zt_utf8_str_new_cstr("\xC3\xA9"), e2 = zt_str_new_cstr("\xC3\xA9");
  // The same two bytes are one character in UTF-8 and two in binary, so the strings are unequal,
  // hash differently and do not compare as 0.
  EXPECT_EQ(zt_str_equal(e1, e2), ZT_VALUE_FALSE);
  EXPECT_NE(zt_str_hash_raw(e1), zt_str_hash_raw(e2));
  EXPECT_NE(zt_str_cmp(e1, e2), 0);
  // When one string is a prefix of the other the shorter sorts first; otherwise the first
  // differing byte decides, whatever the lengths.
  EXPECT_EQ(zt_str_cmp(zt_str_new_cstr("ab"), zt_str_new_cstr("abc")), -1);
  EXPECT_EQ(zt_str_cmp(zt_str_new_cstr("b"), zt_str_new_cstr("abc")), 1);
  // the hash spreads single-bit changes
  zt_value x = zt_str_new_cstr("hash-me-0"), y = zt_str_new_cstr("hash-me-1");
  // The characters '0' and '1' differ in a single bit, and at least 12 of the 64 hash bits must
  // differ in response.
  EXPECT_GE(__builtin_popcountll(zt_str_hash_raw(x) ^ zt_str_hash_raw(y)), 12);
}

TEST(StringChars, SubstrAndLengthFollowTheEncoding) {
  zt_value s = zt_utf8_str_new_cstr("h\xC3\xA9llo\xE2\x82\xAC");  // "héllo€"
  // Nine bytes make six characters, since é takes two bytes and € three.
  EXPECT_EQ(zt_str_strlen(s), 6);
  EXPECT_EQ(bytes(zt_str_substr(s, 1, 2)), "\xC3\xA9l");
  // Start -1 is the last character, and the length 5 is cut to the one that remains.
  EXPECT_EQ(bytes(zt_str_substr(s, -1, 5)), "\xE2\x82\xAC");
  // A start equal to the length is still valid and gives an empty string; one further gives nil.
  EXPECT_EQ(bytes(zt_str_substr(s, 6, 1)), "");
  EXPECT_EQ(zt_str_substr(s, 7, 1), ZT_VALUE_NIL);
  // In a binary string each byte counts as a character, so é counts twice here.
  zt_value bin = zt_str_new_cstr("h\xC3\xA9");
  EXPECT_EQ(zt_str_strlen(bin), 3);
}

TEST(StringChars, ScrubMatchesPythonReplaceAndEllipsize) {
  // Some literals are split in two because a hex escape takes in as many hex digits as follow:
  // joined, "\xff" and "b" would read as a single escape.
  const char *cases[] = {"a\xff" "b\xe3\x81", "\xe3\x81" "A", "\xf0\x9f\x98", "\xc0\xaf",
                         "\xed\xa0\x80x", "\xff\xfe", "ok\xc3\xa9"};
  std::string prog = "import sys\n";
  for (const char *c : cases) {
    std::string hex;
    char buf[3];
    // The loop stops at the first NUL, so a case in this table cannot contain a zero byte.
    for (const char *p = c; *p; p++) {
      // Without the cast a byte from 0x80 up could be negative and print as ffffff.., which does
      // not fit the three-byte buffer.
      snprintf(buf, sizeof buf, "%02x", (unsigned char)*p);
      hex += buf;
    }
    prog += "print(bytes.fromhex('" + hex + "').decode('utf-8', 'replace').encode('utf-8').hex())\n";
  }
  std::string out = python(prog);
  if (out.empty()) GTEST_SKIP() << "/usr/bin/python3 not available";
  std::vector<std::string> want = lines(out);
  ASSERT_EQ(want.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    zt_value r = zt_str_scrub(zt_utf8_str_new_cstr(cases[i]), ZT_VALUE_NIL);
    // Scrub returns nil when there is nothing to repair, so the original text then stands as the
    // result.
    std::string got = ZT_NIL_P(r) ? std::string(cases[i]) : bytes(r), hex;
    char buf[3];
    for (unsigned char c : got) {
      snprintf(buf, sizeof buf, "%02x", c);
      hex += buf;
    }
    EXPECT_EQ(hex, want[i]) << i;
  }
  EXPECT_EQ(zt_str_scrub(zt_utf8_str_new_cstr("fine"), ZT_VALUE_NIL), ZT_VALUE_NIL);
  zt_value s = zt_utf8_str_new_cstr("h\xC3\xA9llo world");
  // The limit counts characters and includes the dots: 8 allows five characters plus "...". A
  // limit of 2 leaves room only for dots, and 20 exceeds the 11 characters, so the same object
  // comes back.
  EXPECT_EQ(bytes(zt_str_ellipsize(s, 8)), "h\xC3\xA9llo...");
  EXPECT_EQ(bytes(zt_str_ellipsize(s, 2)), "..");
  EXPECT_EQ(zt_str_ellipsize(s, 20), s);
}

TEST(Encoding, RegistryNamesIndexesAndDummies) {
  // Lookup ignores case and also accepts aliases, such as BINARY and ascii below.
  EXPECT_EQ(zt_enc_find("utf-8"), zt_utf8_encoding());
  EXPECT_EQ(zt_enc_find("BINARY"), zt_ascii8bit_encoding());
  EXPECT_EQ(zt_enc_find("ascii"), zt_usascii_encoding());
  EXPECT_EQ(zt_enc_find("no-such-encoding"), nullptr);
  // These three indexes are fixed, so a newly defined encoding must land above 2.
  EXPECT_EQ(zt_ascii8bit_encindex(), 0);
  EXPECT_EQ(zt_utf8_encindex(), 1);
  EXPECT_EQ(zt_usascii_encindex(), 2);
  EXPECT_EQ(zt_enc_from_index(1), zt_utf8_encoding());
  int d = zt_define_dummy_encoding("TEST-DUMMY-7");
  ASSERT_GT(d, 2);
  EXPECT_TRUE(zt_enc_dummy_p(zt_enc_from_index(d)));
  EXPECT_EQ(zt_enc_find_index("test-dummy-7"), d);

  // a plug-in record: the index is written into it; a second name gets its own copy
  static zt_encoding_def rec = *zt_ascii8bit_encoding();
  // The record begins as a copy of the binary encoding's, so its functions are already filled in
  // and only the name and index need setting.
  rec.name = "TEST-PLAIN";
  rec.index = 0;
  int i = zt_enc_register("TEST-PLAIN", &rec);
  EXPECT_EQ(rec.index, i);
  EXPECT_FALSE(zt_enc_dummy_p(&rec));
  // Registering the same record under a second name must not overwrite the index stored in it, or
  // the first name's entry would report the wrong one. The copy gets index j, while its name field
  // still says what the record said.
  int j = zt_enc_register("TEST-SECOND", &rec);
  EXPECT_NE(i, j);
  zt_encoding_def *second = zt_enc_from_index(j);
  EXPECT_EQ(second->index, j);
  EXPECT_STREQ(second->name, "TEST-PLAIN");
  EXPECT_EQ(rec.index, i);
}

TEST(Encoding, Utf8LengthConventionMatchesPython) {
  zt_encoding_def *u = zt_utf8_encoding();
  // A positive length means a complete character, -1 an invalid one, and -1 - n that n more bytes
  // are needed: "\xE2" lacks two and gives -3, "\xF0\x9F\x98" lacks one and gives -2. Overlong
  // forms, surrogates and code points above U+10FFFF are invalid, not incomplete.
  struct Case {
    std::string b;
    int len;
  } cases[] = {{"a", 1},           {"\xC3\xA9", 2},     {"\xC3", -2},
               {"\xE2\x82", -2},   {"\xE2", -3},        {"\xF0\x9F\x98", -2},
               {"\xF0\x9F\x98\x80", 4}, {"\xC0\x80", -1}, {"\xED\xA0\x80", -1},
               {"\xF4\x90\x80\x80", -1}, {"\xFF", -1},     {"\x80", -1}};
  for (auto &c : cases) {
    const zt_uchar *p = (const zt_uchar *)c.b.data();
    EXPECT_EQ(u->mbc_enc_len(p, p + c.b.size(), u), c.len) << c.b.size();
  }
  // validity of many short sequences against Python's strict decoder
  std::vector<std::string> seqs;
  // These second bytes sit on both sides of the limits that depend on the lead byte: 0x8f and 0x90
  // for F4 and F0, 0x9f and 0xa0 for ED and E0, and the ends of the continuation range.
  const unsigned second[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xff};
  // 128 lead bytes times 11, 3 and 2 choices give 8448 sequences of four bytes. A sequence may
  // hold several characters, for example a two-byte one followed by two letters, and is valid only
  // if all of them are.
  for (unsigned b0 = 0x80; b0 <= 0xff; b0++)
    for (unsigned b1 : second)
      for (unsigned b2 : {0x80u, 0xbfu, 0x41u})
        for (unsigned b3 : {0x80u, 0x41u}) seqs.push_back({(char)b0, (char)b1, (char)b2, (char)b3});
  std::string hex, prog = "import sys\nfor h in sys.stdin.read().split():\n"
                          "    b = bytes.fromhex(h)\n"
                          "    try:\n        b.decode('utf-8'); print(1)\n"
                          "    except UnicodeDecodeError: print(0)\n";
  for (auto &s : seqs) {
    char buf[3];
    for (unsigned char c : s) {
      snprintf(buf, sizeof buf, "%02x", c);
      hex += buf;
    }
    hex += ' ';
  }
  // The cases go through a file because the helper that runs Python gives it no input. The inner
  // block closes the file before Python opens it.
  std::string path = temp_path("zolt_utf8_cases.txt");
  {
    std::ofstream out(path);
    out << hex;
  }
  // The 16 characters of "sys.stdin.read()" are replaced by a read of the case file, once its path
  // is known.
  std::string out = python(prog.replace(prog.find("sys.stdin.read()"), 16,
                                        "open('" + path + "').read()"));
  // The file is removed before the skip below, so it is not left behind when Python is missing.
  std::remove(path.c_str());
  if (out.empty()) GTEST_SKIP() << "/usr/bin/python3 not available";
  std::vector<std::string> want = lines(out);
  ASSERT_EQ(want.size(), seqs.size());
  for (size_t k = 0; k < seqs.size(); k++) {
    // The length is passed explicitly because the second byte can be 0x00.
    zt_value s = zt_utf8_str_new(seqs[k].data(), 4);
    bool valid = zt_enc_str_coderange(s) != ZT_ENC_CODERANGE_BROKEN;
    EXPECT_EQ(valid, want[k] == "1") << k;
  }
}

TEST(StringInspect, EscapesAsTheLanguagePrints) {
  struct Case {
    zt_value s;
    const char *want;
  } cases[] = {
      {zt_utf8_str_new_cstr("a\nb\t\"q\"\\"), "\"a\\nb\\t\\\"q\\\"\\\\\""},
      {zt_utf8_str_new_cstr("\x1b\x07#{x} #$y #@z #a"), "\"\\e\\a\\#{x} \\#$y \\#@z #a\""},
      {zt_utf8_str_new("\0\x7f", 2), "\"\\u0000\\u007F\""},
      {zt_str_new_cstr("\xff\x41"), "\"\\xFFA\""},
      {zt_utf8_str_new_cstr("\xC3\xA9\xff"), "\"\xC3\xA9\\xFF\""},
  };
  for (auto &c : cases) EXPECT_EQ(bytes(zt_str_inspect(c.s)), c.want);
  // Unlike inspect, dump writes é as two hex escapes, so its output here is pure ASCII.
  EXPECT_EQ(bytes(zt_str_dump(zt_utf8_str_new_cstr("\xC3\xA9\n#{"))), "\"\\xC3\\xA9\\n\\#{\"");
}

TEST(Format, DirectivesMatchPythonPercentFormatting) {
  // Each argument is given twice: as Python source text and as a function that builds the same
  // value. Using functions means the values are created when the comparison runs, not when the
  // static table is set up.
  struct Case {
    const char *fmt;
    const char *py_arg;  // Python literal
    zt_value (*make)();
  };
  // The float rows depend on the exact stored value. 0.5, 2.5 and 0.25 are true ties and round to
  // even, giving 0, 2 and 0.2; 1.005 is stored slightly below its written value, so "%.2f" gives
  // 1.00. The smallest denormals and the largest double test the ends of the range.
  static const Case cases[] = {
      {"%d", "42", [] { return ZT_INT2FIX(42); }},
      {"%5d|", "42", [] { return ZT_INT2FIX(42); }},
      {"%-5d|", "42", [] { return ZT_INT2FIX(42); }},
      {"%05d", "-42", [] { return ZT_INT2FIX(-42); }},
      {"%+d", "7", [] { return ZT_INT2FIX(7); }},
      {"% d", "7", [] { return ZT_INT2FIX(7); }},
      {"%.3d", "7", [] { return ZT_INT2FIX(7); }},
      {"%8.3d|", "-7", [] { return ZT_INT2FIX(-7); }},
      {"%x", "255", [] { return ZT_INT2FIX(255); }},
      {"%#x", "255", [] { return ZT_INT2FIX(255); }},
      {"%#X", "255", [] { return ZT_INT2FIX(255); }},
      {"%+x", "-255", [] { return ZT_INT2FIX(-255); }},
      {"%o", "8", [] { return ZT_INT2FIX(8); }},
      {"%e", "12345.678", [] { return zt_float_new(12345.678); }},
      {"%.2e", "-0.000123", [] { return zt_float_new(-0.000123); }},
      {"%E", "1e300", [] { return zt_float_new(1e300); }},
      {"%g", "0.0001", [] { return zt_float_new(0.0001); }},
      {"%g", "1e-05", [] { return zt_float_new(1e-05); }},
      {"%G", "1e20", [] { return zt_float_new(1e20); }},
      {"%g", "123456789.0", [] { return zt_float_new(123456789.0); }},
      {"%#g", "1.0", [] { return zt_float_new(1.0); }},
      {"%10.4f|", "3.14159265", [] { return zt_float_new(3.14159265); }},
      {"%-10.2f|", "2.5", [] { return zt_float_new(2.5); }},
      {"%+.1f", "0.05", [] { return zt_float_new(0.05); }},
      {"%.0f", "0.5", [] { return zt_float_new(0.5); }},
      {"%.0f", "2.5", [] { return zt_float_new(2.5); }},
      {"%08.3f", "-3.14159", [] { return zt_float_new(-3.14159); }},
      {"%.17g", "0.1", [] { return zt_float_new(0.1); }},
      {"%.3e", "5e-324", [] { return zt_float_new(5e-324); }},
      {"%f", "-0.0", [] { return zt_float_new(-0.0); }},
      {"%.17g", "2.2250738585072014e-308", [] { return zt_float_new(2.2250738585072014e-308); }},
      {"%.17g", "4.9406564584124654e-324", [] { return zt_float_new(4.9406564584124654e-324); }},
      {"%.3g", "1e-310", [] { return zt_float_new(1e-310); }},
      {"%.1f", "0.25", [] { return zt_float_new(0.25); }},
      {"%.1f", "0.35", [] { return zt_float_new(0.35); }},
      {"%.2f", "1.005", [] { return zt_float_new(1.005); }},
      {"%.0f", "1e22", [] { return zt_float_new(1e22); }},
      {"%e", "1.7976931348623157e308", [] { return zt_float_new(1.7976931348623157e308); }},
      {"%.20f", "0.1", [] { return zt_float_new(0.1); }},
      {"%s", "'abc'", [] { return zt_str_new_cstr("abc"); }},
      {"%5s|", "'abc'", [] { return zt_str_new_cstr("abc"); }},
      {"%-5s|", "'abc'", [] { return zt_str_new_cstr("abc"); }},
      {"%.2s", "'abc'", [] { return zt_str_new_cstr("abc"); }},
      {"%c", "65", [] { return ZT_INT2FIX(65); }},
      {"%3c|", "65", [] { return ZT_INT2FIX(65); }},
      {"%d%%", "5", [] { return ZT_INT2FIX(5); }},
  };
  std::string prog;
  for (auto &c : cases) {
    std::string f = c.fmt;
    // The trailing comma makes the argument a one-element tuple, and repr keeps leading and
    // trailing blanks visible inside quotes.
    prog += "print(repr('" + f + "' % (" + c.py_arg + ",)))\n";
  }
  std::string out = python(prog);
  if (out.empty()) GTEST_SKIP() << "/usr/bin/python3 not available";
  std::vector<std::string> want = lines(out);
  // A Python error in one case would end the script early, so a count mismatch stops the test
  // before results are paired with the wrong cases.
  ASSERT_EQ(want.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    std::string got = fmt1(cases[i].fmt, cases[i].make());
    std::string w = want[i].substr(1, want[i].size() - 2);  // repr quotes; no escapes here
    EXPECT_EQ(got, w) << cases[i].fmt << " % " << cases[i].py_arg;
  }
}

TEST(Format, BigIntegersAreExact) {
  // 3**200 needs 317 bits, far beyond a machine word, so formatting has to work on the big-number
  // digits.
  zt_value big = zt_funcall(ZT_INT2FIX(3), zt_intern("**"), 1, ZT_INT2FIX(200));
  zt_value neg = zt_funcall(big, zt_intern("-@"), 0);
  // The plus flag makes a negative octal print with a sign, as Python does; without a flag this
  // formatter writes two's complement. The number has 96 digits, so width 50 must neither pad nor
  // cut it. Python's % has no binary directive, so format() supplies that line.
  std::string out = python("n = 3**200\nprint('%d' % n)\nprint('%x' % n)\nprint('%+o' % -n)\n"
                           "print('%50d' % -n)\nprint(format(n, 'b'))\n");
  if (out.empty()) GTEST_SKIP() << "/usr/bin/python3 not available";
  std::vector<std::string> want = lines(out);
  ASSERT_EQ(want.size(), 5u);
  EXPECT_EQ(fmt1("%d", big), want[0]);
  EXPECT_EQ(fmt1("%x", big), want[1]);
  EXPECT_EQ(fmt1("%+o", neg), want[2]);
  EXPECT_EQ(fmt1("%50d", neg), want[3]);
  EXPECT_EQ(fmt1("%b", big), want[4]);
  // two's complement of a negative big number: ~n's digits complemented
  std::string nx = fmt1("%x", neg);
  ASSERT_GT(nx.size(), 3u);
  EXPECT_EQ(nx.substr(0, 3), "..f");
}

TEST(Format, LanguageSpecificForms) {
  // Negative numbers without a sign flag print as endless two's complement, with ".." for the
  // repeated digit: -255 is ...ff01 and becomes "..f01", and -8 in octal is ...770 and becomes
  // "..70". A zero gets no "0x" prefix. A precision turns off zero padding, so "%08.3x" of 10 is
  // five blanks and "00a".
  struct Case {
    const char *fmt;
    zt_value arg;
    const char *want;
  } cases[] = {
      {"%x", ZT_INT2FIX(-255), "..f01"}, {"%x", ZT_INT2FIX(-1), "..f"},
      {"%o", ZT_INT2FIX(-8), "..70"},    {"%b", ZT_INT2FIX(-5), "..1011"},
      {"%#x", ZT_INT2FIX(-1), "0x..f"},  {"%#o", ZT_INT2FIX(8), "010"},
      {"%#x", ZT_INT2FIX(0), "0"},       {"%#b", ZT_INT2FIX(5), "0b101"},
      {"%B", ZT_INT2FIX(5), "101"},      {"%f", zt_float_new(1.0 / 0.0), "Inf"},
      {"%-6f|", zt_float_new(-1.0 / 0.0), "-Inf  |"},
      {"%+f", zt_float_new(0.0 / 0.0), "+NaN"},
      {"%d", zt_float_new(3.99), "3"},   {"%d", zt_str_new_cstr("0x1f"), "31"},
      {"%08.3x", ZT_INT2FIX(10), "     00a"},
      {"%s", ZT_VALUE_NIL, ""},          {"%p", ZT_VALUE_NIL, "nil"},
      {"%c", zt_str_new_cstr("xyz"), "x"},
  };
  for (auto &c : cases) {
    std::string got;
    // Running inside caught turns an unexpected exception into a failed check that names the
    // format, and the loop goes on to the next case.
    Caught err = caught([&] { got = fmt1(c.fmt, c.arg); });
    EXPECT_EQ(err.message, "") << c.fmt;
    EXPECT_EQ(got, c.want) << c.fmt;
  }

  zt_value h = zt_hash_new();
  zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern("name")), zt_str_new_cstr("zolt"));
  zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern("n")), ZT_INT2FIX(5));
  // %<n> only picks the value and the directive after it formats it, giving "005"; %{name} inserts
  // the value as text by itself. In the next check the flags and width come before the brace.
  EXPECT_EQ(fmt1("%<n>03d-%{name}", h), "005-zolt");
  EXPECT_EQ(fmt1("%-6{name}|", h), "zolt  |");
  zt_value args[3] = {ZT_INT2FIX(6), ZT_INT2FIX(2), zt_float_new(3.14159)};
  // Each star takes one argument ahead of the value: 6 becomes the width and 2 the precision, so
  // 3.14159 prints as 3.14 with two blanks in front.
  EXPECT_EQ(bytes(zt_str_format(3, args, zt_str_new_cstr("%*.*f|"))), "  3.14|");
  zt_value pos[2] = {zt_str_new_cstr("a"), zt_str_new_cstr("b")};
  // Numbered directives choose arguments by position, starting from 1, so the order can be
  // reversed.
  EXPECT_EQ(bytes(zt_str_format(2, pos, zt_str_new_cstr("%2$s%1$s"))), "ba");

  // argc says how many arguments the formatter is told about, so the same format can fail for lack
  // of arguments or for having two where a single hash is required.
  struct Bad {
    const char *fmt;
    int argc;
    const char *klass, *message;
  } bad[] = {
      {"%s %s", 1, "ArgumentError", "too few arguments"},
      {"%y", 1, "ArgumentError", "malformed format string - %y"},
      {"abc%", 1, "ArgumentError", "incomplete format specifier; use %% (double %) instead"},
      {"%<x>s", 1, "KeyError", "key<x> not found"},
      {"%1$s %s", 2, "ArgumentError", "unnumbered(1) mixed with numbered"},
      {"%<n>s", 2, "ArgumentError", "one hash required"},
      {"%d", 0, "ArgumentError", "too few arguments"},
      {"%999999999999d", 1, "ArgumentError", "width too big"},
  };
  for (auto &b : bad) {
    // Both places hold the hash from above, which has no key x; that is what makes "%<x>s" raise
    // KeyError.
    zt_value two[2] = {h, h};
    Caught c = caught([&] { zt_str_format(b.argc, two, zt_str_new_cstr(b.fmt)); });
    EXPECT_EQ(c.klass, b.klass) << b.fmt;
    EXPECT_EQ(c.message, b.message) << b.fmt;
  }
  EXPECT_EQ(caught([] { fmt1("%d", ZT_VALUE_NIL); }).message, "can't convert nil into Integer");
}

TEST(Format, CPrintfHelpers) {
  // 2.25 is an exact tie and rounds to the even digit, 2.2, then zeros fill it to width 5.
  EXPECT_EQ(bytes(zt_sprintf("%s-%d-%05.1f", "a", 42, 2.25)), "a-42-002.2");
  zt_value s = zt_str_new_cstr("x");
  // The formatted text is appended to the existing contents, with 7 padded to three columns.
  zt_str_catf(s, "[%3d]", 7);
  EXPECT_EQ(bytes(s), "x[  7]");
}

}  // namespace
