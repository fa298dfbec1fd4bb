// ENV: the process environment as a hash-like object. Values are tainted strings read
// fresh from the environment on each access.
#include <unistd.h>
#include <cstdlib>

#include "thread/thread_internal.h"
#include "vm/vm.h"

// Exposes the process environment to scripts as one object with hash-style methods. The object
// holds no data: lookups go straight to getenv, while methods that walk the whole environment go
// through each_pair or the arrays built from it. Names passed by scripts are checked in name_arg,
// assignments pass through env_set, and strings read from the environment are wrapped by env_str.
// init_env must run before scripts can see the constant, since it creates the object and attaches
// the methods.
extern char **environ;

namespace zt {

namespace {

// Nil until init_env runs. It also serves as the return value of zt_env_clear.
zt_value env_obj = ZT_VALUE_NIL;

// Marks the string frozen as well as tainted, so a script changes a variable by assigning to it,
// not by editing a string it got from here.
zt_value env_str(std::string_view s) {
  zt_value v = str_new(s);
  ZT_HEADER(v)->flags |= ZT_FLAG_TAINTED | ZT_FLAG_FROZEN;
  return v;
}

// Rejects an embedded NUL because the C calls stop at the first one: "PA\0TH" would otherwise act
// on the variable "PA".
std::string name_arg(zt_value v) {
  zt_value s = check_string(v);
  std::string n = to_std_string(s);
  if (n.find('\0') != std::string::npos) zt_raise(zt_eArgError, "bad environment variable name");
  return n;
}

// Calls f(name, value) for each entry, in environ order. There is no early exit, so a callback
// that wants only the first match has to remember that it found one.
template <typename F>
void each_pair(F f) {
  // copy first: the block may change the environment
  std::vector<std::pair<std::string, std::string>> pairs;
  // environ itself can be null, for example after clearenv, hence the test before the dereference.
  for (char **e = environ; e && *e; e++) {
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c", and "A=" gives
    // an empty value.
    const char *eq = strchr(*e, '=');
    if (!eq) continue;
    pairs.emplace_back(std::string(*e, (size_t)(eq - *e)), std::string(eq + 1));
  }
  for (auto &p : pairs) f(p.first, p.second);
}

zt_value env_aref(zt_value, zt_value name) {
  std::string n = name_arg(name);
  const char *v = getenv(n.c_str());
  return v ? env_str(v) : ZT_VALUE_NIL;
}
// Order of precedence: the variable, then the block, then the default argument, then KeyError.
// With both a block and a default, the block wins. A variable set to an empty string counts as
// found.
zt_value env_fetch(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  std::string n = name_arg(argv[0]);
  const char *v = getenv(n.c_str());
  if (v) return env_str(v);
  if (zt_block_given_p()) return zt_yield(argv[0]);
  if (argc == 2) return argv[1];
  zt_raise(zt_eKeyError, "key not found: %s", inspect(argv[0]).c_str());
}
// Shared by single assignment and env_update. A nil value removes the variable; any other value
// must pass check_string.
void env_set(const std::string &n, zt_value val) {
  // Tested before the nil branch, so removal by nil rejects these names too. errno is filled in by
  // hand because no system call has failed at this point.
  if (n.empty() || n.find('=') != std::string::npos) {
    errno = EINVAL;
    zt_sys_fail(("setenv(" + n + ")").c_str());
  }
  if (val == ZT_VALUE_NIL) {
    unsetenv(n.c_str());
    return;
  }
  std::string v = to_std_string(check_string(val));
  // As with names, c_str() would silently cut the value at the NUL.
  if (v.find('\0') != std::string::npos) zt_raise(zt_eArgError, "bad environment variable value");
  // The final 1 makes setenv overwrite an existing value.
  if (setenv(n.c_str(), v.c_str(), 1) != 0) zt_sys_fail(("setenv(" + n + ")").c_str());
}
zt_value env_aset(zt_value, zt_value name, zt_value val) {
  env_set(name_arg(name), val);
  return val;
}
zt_value env_delete(zt_value, zt_value name) {
  std::string n = name_arg(name);
  const char *v = getenv(n.c_str());
  // For an unset name the block, if given, receives the name and supplies the result.
  if (!v) return zt_block_given_p() ? zt_yield(name) : ZT_VALUE_NIL;
  // Must come before unsetenv: v points into the environment's own storage, not at a private copy.
  zt_value old = env_str(v);
  unsetenv(n.c_str());
  return old;
}
zt_value env_key_p(zt_value, zt_value name) { return ZT_BOOL(getenv(name_arg(name).c_str()) != nullptr); }
// A non-string argument gives false here, whereas env_key passes its argument through
// check_string.
zt_value env_value_p(zt_value, zt_value val) {
  zt_value s = zt_check_string_type(val);
  if (s == ZT_VALUE_NIL) return ZT_VALUE_FALSE;
  std::string want = to_std_string(s);
  bool found = false;
  each_pair([&](const std::string &, const std::string &v) { found = found || v == want; });
  return ZT_BOOL(found);
}
// Returns the first name whose value matches. The nil test on res keeps later matches from
// replacing it.
zt_value env_key(zt_value, zt_value val) {
  std::string want = to_std_string(check_string(val));
  zt_value res = ZT_VALUE_NIL;
  each_pair([&](const std::string &k, const std::string &v) {
    if (res == ZT_VALUE_NIL && v == want) res = env_str(k);
  });
  return res;
}
zt_value env_keys(zt_value) {
  zt_value a = zt_ary_new();
  each_pair([&](const std::string &k, const std::string &) { zt_ary_push(a, env_str(k)); });
  return a;
}
zt_value env_values(zt_value) {
  zt_value a = zt_ary_new();
  each_pair([&](const std::string &, const std::string &v) { zt_ary_push(a, env_str(v)); });
  return a;
}
zt_value env_to_hash(zt_value) {
  zt_value h = zt_hash_new();
  each_pair([&](const std::string &k, const std::string &v) { zt_hash_aset(h, env_str(k), env_str(v)); });
  return h;
}
zt_value env_to_a(zt_value) {
  zt_value a = zt_ary_new();
  each_pair([&](const std::string &k, const std::string &v) {
    zt_ary_push(a, zt_ary_new_from_args(2, env_str(k), env_str(v)));
  });
  return a;
}
// Iterates over a snapshot, so a variable the block deletes is still yielded later with its old
// value. The block gets one [name, value] array, unlike delete_if and select, which pass two
// values.
zt_value env_each(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each")), 0, nullptr);
  zt_value pairs = env_to_a(self);
  for (long i = 0; i < zt_array_length(pairs); i++) zt_yield(zt_array_ptr(pairs)[i]);
  return self;
}
zt_value env_each_key(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_key")), 0, nullptr);
  zt_value ks = env_keys(self);
  for (long i = 0; i < zt_array_length(ks); i++) zt_yield(zt_array_ptr(ks)[i]);
  return self;
}
zt_value env_each_value(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each_value")), 0, nullptr);
  zt_value vs = env_values(self);
  for (long i = 0; i < zt_array_length(vs); i++) zt_yield(zt_array_ptr(vs)[i]);
  return self;
}
zt_value env_delete_if(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("delete_if")), 0, nullptr);
  zt_value pairs = env_to_a(self);
  for (long i = 0; i < zt_array_length(pairs); i++) {
    zt_value pr = zt_array_ptr(pairs)[i];
    // Removing while looping is fine because the loop indexes the pairs array, not environ.
    if (ZT_TEST(zt_yield_values2(2, zt_array_ptr(pr)))) unsetenv(to_std_string(zt_array_ptr(pr)[0]).c_str());
  }
  return self;
}
// Collects the accepted pairs in a new hash and leaves the environment as it was.
zt_value env_select(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("select")), 0, nullptr);
  zt_value h = zt_hash_new();
  zt_value pairs = env_to_a(self);
  for (long i = 0; i < zt_array_length(pairs); i++) {
    zt_value pr = zt_array_ptr(pairs)[i];
    if (ZT_TEST(zt_yield_values2(2, zt_array_ptr(pr)))) zt_hash_aset(h, zt_array_ptr(pr)[0], zt_array_ptr(pr)[1]);
  }
  return h;
}
zt_value env_size(zt_value) {
  long n = 0;
  for (char **e = environ; e && *e; e++) n++;
  return ZT_LONG2NUM(n);
}
zt_value env_empty_p(zt_value) { return ZT_BOOL(!environ || !*environ); }
// Each pair goes through env_set, so a nil value in the hash removes that variable.
zt_value env_update(zt_value self, zt_value hash) {
  zt_value h = check_hash(hash);
  zt_value ks = zt_hash_keys(h);
  for (long i = 0; i < zt_array_length(ks); i++) {
    zt_value k = zt_array_ptr(ks)[i];
    env_set(name_arg(k), zt_hash_aref(h, k));
  }
  return self;
}
// Drops names absent from the hash, then lets env_update set the rest. With A=1 and B=2, replacing
// with {"B" => "3"} unsets A, then sets B to 3. The argument is checked first, so a wrong type
// raises before anything is removed.
zt_value env_replace(zt_value self, zt_value hash) {
  zt_value h = check_hash(hash);
  zt_value ks = env_keys(self);
  for (long i = 0; i < zt_array_length(ks); i++) {
    zt_value k = zt_array_ptr(ks)[i];
    if (!ZT_TEST(zt_hash_has_key(h, k))) unsetenv(to_std_string(k).c_str());
  }
  return env_update(self, h);
}
zt_value env_clear_m(zt_value) { return zt_env_clear(); }
// Unset names give nil, so results line up with the arguments.
zt_value env_values_at(int argc, const zt_value *argv, zt_value self) {
  zt_value a = zt_ary_new();
  for (int i = 0; i < argc; i++) zt_ary_push(a, env_aref(self, argv[i]));
  return a;
}
// The name is rebuilt through env_str, so both elements of the pair are tainted and frozen.
zt_value env_assoc(zt_value self, zt_value name) {
  zt_value v = env_aref(self, name);
  return v == ZT_VALUE_NIL ? ZT_VALUE_NIL : zt_ary_new_from_args(2, env_str(name_arg(name)), v);
}
zt_value env_inspect(zt_value self) { return zt_inspect(env_to_hash(self)); }
zt_value env_to_s(zt_value) { return str_new("ENV"); }
zt_value env_shift(zt_value) {
  if (!environ || !*environ) return ZT_VALUE_NIL;
  const char *e = environ[0];
  const char *eq = strchr(e, '=');
  if (!eq) return ZT_VALUE_NIL;
  // Copies both halves before unsetenv, since e points at the entry being removed.
  std::string k(e, (size_t)(eq - e)), v(eq + 1);
  unsetenv(k.c_str());
  return zt_ary_new_from_args(2, env_str(k), env_str(v));
}

}  // namespace

void init_env() {
  // The object lives in a C++ variable, so its address is registered with the collector before
  // anything is stored there.
  zt_gc_register_address(&env_obj);
  env_obj = zt_obj_alloc(zt_cObject);
  zt_extend_object(env_obj, zt_mEnumerable);
  // The number is the argument count without self and must fit the function's signature; -1 goes
  // with the (argc, argv, self) form.
  define_singleton_methods(env_obj, {
                                        {"[]", fn(env_aref), 1},
                                        {"fetch", fn(env_fetch), -1},
                                        {"[]=", fn(env_aset), 2},
                                        {"store", fn(env_aset), 2},
                                        {"delete", fn(env_delete), 1},
                                        {"key?", fn(env_key_p), 1},
                                        {"has_key?", fn(env_key_p), 1},
                                        {"include?", fn(env_key_p), 1},
                                        {"member?", fn(env_key_p), 1},
                                        {"value?", fn(env_value_p), 1},
                                        {"has_value?", fn(env_value_p), 1},
                                        {"key", fn(env_key), 1},
                                        {"keys", fn(env_keys), 0},
                                        {"values", fn(env_values), 0},
                                        {"to_hash", fn(env_to_hash), 0},
                                        {"to_h", fn(env_to_hash), 0},
                                        {"to_a", fn(env_to_a), 0},
                                        {"each", fn(env_each), 0},
                                        {"each_pair", fn(env_each), 0},
                                        {"each_key", fn(env_each_key), 0},
                                        {"each_value", fn(env_each_value), 0},
                                        {"delete_if", fn(env_delete_if), 0},
                                        {"reject!", fn(env_delete_if), 0},
                                        {"select", fn(env_select), 0},
                                        {"size", fn(env_size), 0},
                                        {"length", fn(env_size), 0},
                                        {"empty?", fn(env_empty_p), 0},
                                        {"update", fn(env_update), 1},
                                        {"merge!", fn(env_update), 1},
                                        {"replace", fn(env_replace), 1},
                                        {"clear", fn(env_clear_m), 0},
                                        {"values_at", fn(env_values_at), -1},
                                        {"assoc", fn(env_assoc), 1},
                                        {"shift", fn(env_shift), 0},
                                        {"inspect", fn(env_inspect), 0},
                                        {"to_s", fn(env_to_s), 0},
                                    });
  zt_define_global_const("ENV", env_obj);
}

}  // namespace zt

// Gathers the names first because unsetenv shifts the remaining environ entries down; removing
// during the walk would skip some.
extern "C" zt_value zt_env_clear(void) {
  std::vector<std::string> names;
  for (char **e = environ; e && *e; e++) {
    const char *eq = strchr(*e, '=');
    if (eq) names.emplace_back(*e, (size_t)(eq - *e));
  }
  for (auto &n : names) unsetenv(n.c_str());
  return zt::env_obj;
}
