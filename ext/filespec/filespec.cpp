// Filespec: path-name objects that compare and print by their path and forward
// file-system questions about it to File, IO, Dir and FileTest.
//
//   Filespec < Object      one instance variable, @path, a string of its own
//   Filespec()             global function
#include <cstring>

#include "zolt/encoding.h"
#include "zolt/zolt.h"

namespace {

// Wraps a path string in an object and turns many of its methods into calls on File, IO, Dir and
// FileTest with that string as an argument. path_initialize stores a private copy in @path, and
// the other methods fetch it through get_strpath, which checks its type again. Answers that are
// paths themselves go through wrap or new_of and come back as path objects. The templates generate
// the plain forwarders and differ in where the path stands among the arguments; Init_filespec
// binds them to method names after setting the shared identifiers.
zt_value zt_cFilespec;
zt_ident id_at_path, id_to_path;

// Makes the compiler hold v up to this point, so that an object whose bytes are being reached only
// through a raw pointer stays visible to the garbage collector until the pointer is done with.
inline void keep_alive(zt_value v) { asm volatile("" : : "g"(v) : "memory"); }

// A method name as a template argument, so that one forwarder serves many names.
template <size_t N>
struct Name {
  char s[N];
  constexpr Name(const char (&a)[N]) {
    for (size_t i = 0; i < N; i++) s[i] = a[i];
  }
};

// The type is tested on every access because an instance variable may be unset or hold something
// else; callers can then take the string's pointer and length without a check of their own.
zt_value get_strpath(zt_value obj) {
  zt_value path = zt_ivar_get(obj, id_at_path);
  if (ZT_SPECIAL_CONST_P(path) || zt_type(path) != T_STRING)
    zt_raise(zt_eTypeError, "unexpected @path");
  return path;
}

void set_strpath(zt_value obj, zt_value str) { zt_ivar_set(obj, id_at_path, str); }

// Builds from the receiver's class and not from zt_cFilespec, so a subclass gets its own kind
// back. The new object goes through the conversion and null-byte check of initialize again.
zt_value wrap(zt_value self, zt_value str) {
  return zt_class_new_instance(1, &str, zt_obj_class(self));
}

zt_value call(zt_value recv, const char *name, int argc, const zt_value *argv) {
  return zt_funcall2(recv, zt_intern(name), argc, argv);
}

// Calls recv.name(args) and passes the caller's block on when there is one.
zt_value call_with_block(zt_value recv, const char *name, int argc, const zt_value *argv) {
  if (zt_block_given_p()) return zt_funcall_passing_block(recv, zt_intern(name), argc, argv);
  return call(recv, name, argc, argv);
}

// ---- own methods ----

zt_value path_initialize(zt_value self, zt_value arg) {
  zt_value str;
  if (!ZT_SPECIAL_CONST_P(arg) && zt_type(arg) == T_STRING) {
    str = arg;
  } else {
    // to_path is asked first; UNDEF means the argument has no such method, and then the argument
    // itself must convert to a string. What to_path returns goes through the same conversion.
    str = zt_check_funcall(arg, id_to_path, 0, nullptr);
    if (str == ZT_VALUE_UNDEF) str = arg;
    zt_string_value(&str);
  }
  // A C file call would stop at the first zero byte and act on a shorter path than the one held
  // here, so such a string is refused before anything is stored.
  if (memchr(zt_string_ptr(str), '\0', (size_t)zt_string_length(str)))
    zt_raise(zt_eArgError, "filespec contains null byte");
  // The copy keeps later changes to the caller's string out of this object. Its taint and untrust
  // bits are then set on the object as well.
  zt_value copy = zt_obj_dup(str);
  set_strpath(self, copy);
  ZT_HEADER(self)->flags |= ZT_HEADER(copy)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
  return self;
}

// The object and its string are separate, so both are frozen: freezing the object alone would
// still let the string inside be changed in place.
zt_value path_freeze(zt_value self) {
  zt_call_super(0, nullptr);
  zt_str_freeze(get_strpath(self));
  return self;
}

zt_value path_taint(zt_value self) {
  zt_call_super(0, nullptr);
  zt_obj_taint(get_strpath(self));
  return self;
}

zt_value path_untaint(zt_value self) {
  zt_call_super(0, nullptr);
  zt_obj_untaint(get_strpath(self));
  return self;
}

bool is_filespec(zt_value v) { return ZT_TEST(zt_obj_is_kind_of(v, zt_cFilespec)); }

// Another type is unequal rather than an error, even a string with the same text. The classes are
// not compared, so an instance of a subclass with the same path is equal.
zt_value path_eq(zt_value self, zt_value other) {
  if (!is_filespec(other)) return ZT_VALUE_FALSE;
  return zt_str_equal(get_strpath(self), get_strpath(other));
}

// Bytewise, with "/" counted as 0 so that a path sorts before its siblings.
zt_value path_cmp(zt_value self, zt_value other) {
  if (!is_filespec(other)) return ZT_VALUE_NIL;
  zt_value s1 = get_strpath(self), s2 = get_strpath(other);
  const auto *p1 = (const unsigned char *)zt_string_ptr(s1);
  const auto *p2 = (const unsigned char *)zt_string_ptr(s2);
  int64_t n1 = zt_string_length(s1), n2 = zt_string_length(s2);
  int64_t i = 0;
  for (; i < n1 && i < n2; i++) {
    // For "a/b" against "a.b" the second byte compares as 0 with 46 and gives -1, where the plain
    // values, 47 against 46, would give 1. Unsigned bytes put those from 128 up after ASCII.
    int c1 = p1[i] == '/' ? 0 : p1[i];
    int c2 = p2[i] == '/' ? 0 : p2[i];
    if (c1 != c2) return ZT_INT2FIX(c1 < c2 ? -1 : 1);
  }
  keep_alive(s1);
  keep_alive(s2);
  // No difference was found in the common length, so the shorter path sorts first: "a" before
  // "a/b".
  if (n1 > n2) return ZT_INT2FIX(1);
  if (n1 < n2) return ZT_INT2FIX(-1);
  return ZT_INT2FIX(0);
}

zt_value path_hash(zt_value self) {
  uint64_t h = zt_str_hash_raw(get_strpath(self));
  // Turns the hash into a small integer: the shift drops the top bit and frees the lowest one for
  // the tag. The value depends on the path alone, so objects equal under eql? share it.
  return (zt_value)((h << 1) | ZT_FIXNUM_FLAG);
}

// Hands out a duplicate, so a caller that edits the result does not change @path.
zt_value path_to_s(zt_value self) { return zt_obj_dup(get_strpath(self)); }

zt_value path_inspect(zt_value self) {
  zt_value path = get_strpath(self);
  zt_value str = zt_sprintf("#<%s:%s>", zt_class2name(zt_obj_class(self)), zt_string_ptr(path));
  keep_alive(path);
  return str;
}

zt_value path_sub(int argc, const zt_value *argv, zt_value self) {
  zt_value str = call_with_block(get_strpath(self), "sub", argc, argv);
  return wrap(self, str);
}

// Start and length (dot included) of the extension of the last path component: none
// for a name without a dot after its first character, 1 for a name ending in a dot.
bool find_extname(const char *p, long n, long *start, long *len) {
  // Trailing slashes are not part of the last component. For "a/b.tar.gz//" e becomes 10 and b
  // becomes 2; the last dot is at 7, so the result is start 7 and length 3.
  long e = n;
  while (e > 0 && p[e - 1] == '/') e--;
  long b = e;
  while (b > 0 && p[b - 1] != '/') b--;
  // Leading dots belong to the name, so ".bashrc" has no extension, and neither has "..".
  long first = b;
  while (first < e && p[first] == '.') first++;
  long dot = -1;
  for (long i = first; i < e; i++)
    if (p[i] == '.') dot = i;
  if (dot < 0) return false;
  *start = dot;
  *len = e - dot;
  return true;
}

zt_value path_sub_ext(zt_value self, zt_value repl) {
  zt_value path = get_strpath(self);
  zt_string_value(&repl);
  const char *p = zt_string_ptr(path);
  long n = (long)zt_string_length(path);
  long start = 0, len = 0, cut;
  // Without an extension the new one goes at the end. After a lone final dot it goes behind that
  // dot, so "a." with ".c" gives "a..c". Otherwise the text from the last dot on is dropped, so
  // "b.tar.gz" with ".xz" gives "b.tar.xz".
  if (!find_extname(p, n, &start, &len))
    cut = n;
  else if (len <= 1)
    cut = start + len;
  else
    cut = start;
  zt_value str = zt_str_subseq(path, 0, cut);
  zt_str_append(str, repl);
  ZT_HEADER(str)->flags |= ZT_HEADER(path)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
  keep_alive(repl);
  return wrap(self, str);
}

zt_value unlink_body(zt_value path) { return call(zt_cDir, "unlink", 1, &path); }

zt_value unlink_rescue(zt_value path, zt_value) { return call(zt_cFile, "unlink", 1, &path); }

// A directory goes through Dir.unlink; a file is refused there with ENOTDIR (rmdir(2) on
// Linux) and goes through File.unlink.
zt_value path_unlink(zt_value self) {
  zt_value path = get_strpath(self);
  zt_value enotdir = zt_const_get_at(zt_mErrno, zt_intern("ENOTDIR"));
  // Only ENOTDIR is caught; another failure, such as a directory that is not empty, reaches the
  // caller instead of being tried again as a file. The final zero ends the list of classes.
  return zt_rescue2(unlink_body, path, unlink_rescue, path, enotdir, (zt_value)0);
}

zt_value new_of(zt_value klass, zt_value str) { return zt_class_new_instance(1, &str, klass); }

// Block functions get [class, the caller's block as a proc]: each entry goes to the
// caller's block as an object of that class.
zt_value entry_i(zt_value elt, zt_value data, int, const zt_value *, zt_value) {
  zt_value obj = new_of(zt_ary_entry(data, 0), elt);
  return zt_proc_call(zt_ary_entry(data, 1), zt_ary_new_from_args(1, obj));
}

// Takes the caller's block as a proc up front, because entry_i itself serves as the block of the
// Dir call and needs another way to reach the caller's.
zt_value entry_data(zt_value klass) { return zt_ary_new_from_args(2, klass, zt_block_proc()); }

zt_value path_s_glob(int argc, const zt_value *argv, zt_value klass) {
  zt_value pattern = ZT_VALUE_NIL, flags = ZT_VALUE_NIL;
  // n is the number of arguments given, so flags is passed to Dir.glob only if the caller supplied
  // it.
  int n = zt_scan_args(argc, argv, "11", &pattern, &flags);
  zt_value args[2] = {pattern, flags};
  if (zt_block_given_p())
    return zt_block_call(zt_cDir, zt_intern("glob"), n, args, entry_i, entry_data(klass));
  zt_value ary = zt_convert_type(call(zt_cDir, "glob", n, args), T_ARRAY, "Array", "to_ary");
  for (long i = 0; i < zt_array_length(ary); i++)
    zt_ary_store(ary, i, new_of(klass, zt_ary_entry(ary, i)));
  return ary;
}

zt_value path_s_getwd(zt_value klass) { return new_of(klass, call(zt_cDir, "getwd", 0, nullptr)); }

zt_value path_entries(zt_value self) {
  zt_value path = get_strpath(self);
  zt_value ary = zt_convert_type(call(zt_cDir, "entries", 1, &path), T_ARRAY, "Array", "to_ary");
  zt_value klass = zt_obj_class(self);
  for (long i = 0; i < zt_array_length(ary); i++)
    zt_ary_store(ary, i, new_of(klass, zt_ary_entry(ary, i)));
  return ary;
}

zt_value path_each_entry(zt_value self) {
  zt_value path = get_strpath(self);
  zt_need_block();
  return zt_block_call(zt_cDir, zt_intern("foreach"), 1, &path, entry_i,
                       entry_data(zt_obj_class(self)));
}

zt_value path_f_filespec(zt_value, zt_value str) { return zt_class_new_instance(1, &str, zt_cFilespec); }

// ---- forwarders ----

// recv.name(path), answered as it is or wrapped.
template <Name N, bool Wrap>
zt_value fwd_path(zt_value self) {
  zt_value path = get_strpath(self);
  zt_value r = call(zt_cFile, N.s, 1, &path);
  // Wrap suits answers that are paths, as with dirname and readlink; times, stat results and the
  // plain string of extname go back untouched.
  return Wrap ? wrap(self, r) : r;
}

template <Name N>
zt_value filetest(zt_value self) {
  zt_value path = get_strpath(self);
  return call(zt_mFileTest, N.s, 1, &path);
}

// File.name(args..., path): the path comes last.
template <Name N>
zt_value file_path_last1(zt_value self, zt_value a) {
  zt_value args[2] = {a, get_strpath(self)};
  return call(zt_cFile, N.s, 2, args);
}
template <Name N>
zt_value file_path_last2(zt_value self, zt_value a, zt_value b) {
  zt_value args[3] = {a, b, get_strpath(self)};
  return call(zt_cFile, N.s, 3, args);
}
// File.name(path, a): the path comes first.
template <Name N>
zt_value file_path_first1(zt_value self, zt_value a) {
  // Serves rename and truncate: the receiver is the file acted on, and a is the new name or the
  // new length.
  zt_value args[2] = {get_strpath(self), a};
  return call(zt_cFile, N.s, 2, args);
}

// recv.name(path, up to Max optional arguments), as given.
template <Name N, int Max, bool Block, bool Wrap>
zt_value fwd_opt(int argc, const zt_value *argv, zt_value self, zt_value recv) {
  // This check must precede the copy: args has room for the path and three more values, and the
  // largest Max in use is 3, so three arguments fill it exactly.
  if (argc > Max) zt_error_arity(argc, 0, Max);
  zt_value args[4];
  args[0] = get_strpath(self);
  for (int i = 0; i < argc; i++) args[i + 1] = argv[i];
  zt_value r = Block ? call_with_block(recv, N.s, argc + 1, args) : call(recv, N.s, argc + 1, args);
  return Wrap ? wrap(self, r) : r;
}

template <Name N, int Max, bool Block, bool Wrap>
zt_value file_opt(int argc, const zt_value *argv, zt_value self) {
  return fwd_opt<N, Max, Block, Wrap>(argc, argv, self, zt_cFile);
}
template <Name N, int Max, bool Block>
zt_value io_opt(int argc, const zt_value *argv, zt_value self) {
  return fwd_opt<N, Max, Block, false>(argc, argv, self, zt_cIO);
}
template <Name N, int Max, bool Block>
zt_value dir_opt(int argc, const zt_value *argv, zt_value self) {
  return fwd_opt<N, Max, Block, false>(argc, argv, self, zt_cDir);
}

zt_value path_fnmatch(int argc, const zt_value *argv, zt_value self) {
  zt_value pattern = ZT_VALUE_NIL, flags = ZT_VALUE_NIL;
  int n = zt_scan_args(argc, argv, "11", &pattern, &flags);
  zt_value args[3] = {pattern, get_strpath(self), flags};
  // Adds the path to the caller's count: a pattern alone sends two arguments, a pattern with flags
  // sends three.
  return call(zt_cFile, "fnmatch", n + 1, args);
}

zt_value path_make_link(zt_value self, zt_value old) {
  // The receiver is the link to be created and old is the file it will refer to, so the receiver's
  // path goes second.
  zt_value args[2] = {old, get_strpath(self)};
  return call(zt_cFile, "link", 2, args);
}

zt_value path_make_symlink(zt_value self, zt_value old) {
  zt_value args[2] = {old, get_strpath(self)};
  return call(zt_cFile, "symlink", 2, args);
}

zt_value path_split(zt_value self) {
  zt_value path = get_strpath(self);
  zt_value ary = zt_check_array_type(call(zt_cFile, "split", 1, &path));
  zt_value dir = zt_ary_entry(ary, 0), base = zt_ary_entry(ary, 1);
  zt_value a = wrap(self, dir);
  zt_value b = wrap(self, base);
  return zt_ary_new_from_args(2, a, b);
}

zt_value path_rmdir(zt_value self) {
  zt_value path = get_strpath(self);
  return call(zt_cDir, "rmdir", 1, &path);
}

zt_value path_opendir(zt_value self) {
  zt_value path = get_strpath(self);
  return call_with_block(zt_cDir, "open", 1, &path);
}

using zolt::method_fn;

}  // namespace

extern "C" ZT_API void Init_filespec(void) {
  // The identifiers are set before a method can run, since path_initialize and get_strpath read
  // them on each use.
  id_at_path = zt_intern("@path");
  id_to_path = zt_intern("to_path");
  zt_cFilespec = zt_define_class("Filespec", zt_cObject);
  zt_value c = zt_cFilespec;
  zolt::define_methods(c, {
      {"initialize", method_fn(path_initialize), 1},
      {"freeze", method_fn(path_freeze), 0},
      {"taint", method_fn(path_taint), 0},
      {"untaint", method_fn(path_untaint), 0},
      {"==", method_fn(path_eq), 1},
      {"===", method_fn(path_eq), 1},
      {"eql?", method_fn(path_eq), 1},
      {"<=>", method_fn(path_cmp), 1},
      {"hash", method_fn(path_hash), 0},
      {"to_s", method_fn(path_to_s), 0},
      {"to_path", method_fn(path_to_s), 0},
      {"inspect", method_fn(path_inspect), 0},
      {"sub", method_fn(path_sub), -1},
      {"sub_ext", method_fn(path_sub_ext), 1},
      {"realpath", method_fn(file_opt<"realpath", 1, false, true>), -1},
      {"realdirpath", method_fn(file_opt<"realdirpath", 1, false, true>), -1},
      {"each_line", method_fn(io_opt<"foreach", 3, true>), -1},
      {"read", method_fn(io_opt<"read", 3, false>), -1},
      {"binread", method_fn(io_opt<"binread", 2, false>), -1},
      {"readlines", method_fn(io_opt<"readlines", 3, false>), -1},
      {"sysopen", method_fn(io_opt<"sysopen", 2, false>), -1},
      {"atime", method_fn(fwd_path<"atime", false>), 0},
      {"ctime", method_fn(fwd_path<"ctime", false>), 0},
      {"mtime", method_fn(fwd_path<"mtime", false>), 0},
      {"chmod", method_fn(file_path_last1<"chmod">), 1},
      {"lchmod", method_fn(file_path_last1<"lchmod">), 1},
      {"chown", method_fn(file_path_last2<"chown">), 2},
      {"lchown", method_fn(file_path_last2<"lchown">), 2},
      {"fnmatch", method_fn(path_fnmatch), -1},
      {"fnmatch?", method_fn(path_fnmatch), -1},
      {"ftype", method_fn(fwd_path<"ftype", false>), 0},
      {"make_link", method_fn(path_make_link), 1},
      {"open", method_fn(file_opt<"open", 3, true, false>), -1},
      {"readlink", method_fn(fwd_path<"readlink", true>), 0},
      {"rename", method_fn(file_path_first1<"rename">), 1},
      {"stat", method_fn(fwd_path<"stat", false>), 0},
      {"lstat", method_fn(fwd_path<"lstat", false>), 0},
      {"make_symlink", method_fn(path_make_symlink), 1},
      {"truncate", method_fn(file_path_first1<"truncate">), 1},
      {"utime", method_fn(file_path_last2<"utime">), 2},
      {"basename", method_fn(file_opt<"basename", 1, false, true>), -1},
      {"dirname", method_fn(fwd_path<"dirname", true>), 0},
      {"extname", method_fn(fwd_path<"extname", false>), 0},
      {"expand_path", method_fn(file_opt<"expand_path", 1, false, true>), -1},
      {"split", method_fn(path_split), 0},
      {"blockdev?", method_fn(filetest<"blockdev?">), 0},
      {"chardev?", method_fn(filetest<"chardev?">), 0},
      {"executable?", method_fn(filetest<"executable?">), 0},
      {"executable_real?", method_fn(filetest<"executable_real?">), 0},
      {"exist?", method_fn(filetest<"exist?">), 0},
      {"grpowned?", method_fn(filetest<"grpowned?">), 0},
      {"directory?", method_fn(filetest<"directory?">), 0},
      {"file?", method_fn(filetest<"file?">), 0},
      {"pipe?", method_fn(filetest<"pipe?">), 0},
      {"socket?", method_fn(filetest<"socket?">), 0},
      {"owned?", method_fn(filetest<"owned?">), 0},
      {"readable?", method_fn(filetest<"readable?">), 0},
      {"world_readable?", method_fn(filetest<"world_readable?">), 0},
      {"readable_real?", method_fn(filetest<"readable_real?">), 0},
      {"setuid?", method_fn(filetest<"setuid?">), 0},
      {"setgid?", method_fn(filetest<"setgid?">), 0},
      {"size", method_fn(filetest<"size">), 0},
      {"size?", method_fn(filetest<"size?">), 0},
      {"sticky?", method_fn(filetest<"sticky?">), 0},
      {"symlink?", method_fn(filetest<"symlink?">), 0},
      {"writable?", method_fn(filetest<"writable?">), 0},
      {"world_writable?", method_fn(filetest<"world_writable?">), 0},
      {"writable_real?", method_fn(filetest<"writable_real?">), 0},
      {"zero?", method_fn(filetest<"zero?">), 0},
  });
  zt_define_singleton_method(c, "glob", method_fn(path_s_glob), -1);
  zt_define_singleton_method(c, "getwd", method_fn(path_s_getwd), 0);
  zt_define_singleton_method(c, "pwd", method_fn(path_s_getwd), 0);
  zolt::define_methods(c, {
      {"entries", method_fn(path_entries), 0},
      {"mkdir", method_fn(dir_opt<"mkdir", 1, false>), -1},
      {"rmdir", method_fn(path_rmdir), 0},
      {"opendir", method_fn(path_opendir), 0},
      {"each_entry", method_fn(path_each_entry), 0},
      {"unlink", method_fn(path_unlink), 0},
      {"delete", method_fn(path_unlink), 0},
  });
  // Takes away the inherited =~, so matching directly against a path object raises instead of
  // quietly giving the general answer of Object.
  zt_undef_method(c, "=~");
  zt_define_global_function("Filespec", method_fn(path_f_filespec), 1);
}
