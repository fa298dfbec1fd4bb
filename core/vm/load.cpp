// Start-up, command-line options, require/load, at_exit and exit.
#include <dlfcn.h>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "internal.h"
#include "vm/vm.h"
#include "thread/thread_internal.h"

namespace zt {

// Filled by zolt_options, which returns its address as an opaque pointer, and read back by
// zolt_run_node and run_main.
Options options;
// Holds one of three values: nil for silent, false for medium, true for verbose. Code that tests
// it only for truth cannot tell the first two apart.
zt_value verbose_flag = ZT_VALUE_FALSE;

namespace {

zt_value load_path = ZT_VALUE_NIL;       // $LOAD_PATH / $:
zt_value loaded_features = ZT_VALUE_NIL; // $LOADED_FEATURES / $"
zt_value program_name_v = ZT_VALUE_NIL;  // $0
zt_value argv_ary = ZT_VALUE_NIL;        // ARGV
// Real paths of the files being loaded right now, which is how require_feature notices a circular
// require. These containers are created with new and not deleted, so static destruction at process
// exit leaves them usable.
std::set<std::string> *loading = new std::set<std::string>;
std::set<std::string> *provided = new std::set<std::string>;  // feature names without extension
// One exit handler of either kind. With func set, it is called with data; with func null, proc is
// called without arguments. Code that adds an entry sets the unused value to nil, since
// mark_load_state marks both.
struct EndProc {
  void (*func)(zt_value);
  zt_value data;
  zt_value proc;
};
std::vector<EndProc> *end_procs = new std::vector<EndProc>;

bool file_exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes only .zt and .so, so "json.so" gives "json" while "v1.2" stays whole. The dot must come
// after the last slash, or the directory in "lib.d/foo" would be taken for an extension.
std::string strip_ext(const std::string &f) {
  size_t slash = f.rfind('/');
  size_t dot = f.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = f.substr(dot);
    if (ext == ".zt" || ext == ".so") return f.substr(0, dot);
  }
  return f;
}

// Returns whatever follows the last dot of the file name, dot included, known extension or not;
// callers compare the result with ".zt" and ".so".
std::string ext_of(const std::string &f) {
  size_t slash = f.rfind('/');
  size_t dot = f.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return f.substr(dot);
  return "";
}

// Gives one spelling per file, so that links and relative paths compare equal. A path that cannot
// be resolved comes back unchanged rather than raising.
std::string realpath_of(const std::string &p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  return p;
}

// A script's text: a UTF-8 byte-order mark at its start is not part of the program.
std::string script_text(std::string src) {
  // The comparison takes at most three bytes, so an empty or shorter text simply does not match
  // and is returned as it is.
  if (src.compare(0, 3, "\xEF\xBB\xBF") == 0) src.erase(0, 3);
  return src;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errno = ENOENT;
    zt_sys_fail(path.c_str());
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Finds FEATURE on the load path: NAME.zt, then NAME.so in each directory.
std::string search_feature(const std::string &feature, std::string *kind) {
  std::string ext = ext_of(feature);
  std::vector<std::string> exts;
  // A known extension is tried as written. Any other ending counts as part of the name, so "foo.1"
  // is looked up as "foo.1.zt" and then "foo.1.so".
  if (ext == ".zt" || ext == ".so") exts.push_back("");
  else exts = {".zt", ".so"};
  auto try_path = [&](const std::string &base) -> std::string {
    for (auto &e : exts) {
      std::string p = base + e;
      if (file_exists(p)) {
        *kind = ext_of(p);
        return p;
      }
    }
    return "";
  };
  // Paths that name their own place skip the load path entirely, so a failed "./foo" is not
  // retried in the load path directories.
  bool explicit_path = feature[0] == '/' || feature.rfind("./", 0) == 0 || feature.rfind("../", 0) == 0 ||
                       feature.rfind("~", 0) == 0;
  if (explicit_path) return try_path(feature);
  zt_value lp = load_path;
  for (long i = 0; i < zt_array_length(lp); i++) {
    zt_value d = zt_array_ptr(lp)[i];
    // Scripts can put any object into the $LOAD_PATH array, so entries that are not strings are
    // passed over.
    if (zt_type(d) != T_STRING) continue;
    std::string p = try_path(to_std_string(d) + "/" + feature);
    if (!p.empty()) return p;
  }
  return "";
}

// Opens a shared object and runs its entry function. RTLD_NOW makes an unresolved symbol fail here
// as a LoadError instead of later in the middle of a call, and RTLD_LOCAL keeps one plug-in's
// symbols from satisfying another's. The handle is not closed after a successful load, because the
// plug-in's code must stay mapped.
void load_plugin(const std::string &path, const std::string &feature) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char *err = dlerror();
    zt_value exc = make_exception(zt_eLoadError, std::string(err ? err : "dlopen failed") + " - " + path);
    raise_exc(exc);
  }
  // The entry name comes from the requested feature, not from the resolved path: "net/socket.so"
  // calls Init_socket, even if the file is a link to another name.
  std::string base = strip_ext(feature);
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  std::string init = "Init_" + base;
  auto fn = (void (*)())dlsym(h, init.c_str());
  if (!fn) raise_str(zt_eLoadError, "cannot load such file -- " + feature + " (no " + init + ")");
  fn();
}

}  // namespace

std::string program_name() { return program_name_v == ZT_VALUE_NIL ? "zolt" : to_std_string(program_name_v); }

// These values live in C++ variables and a vector, so the collector learns of them through these
// calls. Any new zt_value kept in this state needs a line here; the loading and provided sets hold
// plain strings and need none.
void mark_load_state() {
  mark_value(load_path);
  mark_value(loaded_features);
  mark_value(program_name_v);
  mark_value(argv_ary);
  for (auto &e : *end_procs) {
    mark_value(e.data);
    mark_value(e.proc);
  }
}

// Runs the file unconditionally and records nothing. Remembering what was loaded is left to
// require_feature, which is why load can run the same file again.
void load_file(const std::string &path) {
  std::string src = script_text(read_file(path));
  frontend::run_source(src, path, 1);
}

// Returns true if the feature was loaded now, and false if it was loaded before or is still
// loading. The cheap check by name comes first, then the search, then the checks by real path,
// which catch the same file requested under another name.
zt_value require_feature(std::string_view feature_v) {
  std::string feature(feature_v);
  if (feature.empty()) raise_str(zt_eLoadError, "cannot load such file -- ");
  // Names are recorded without extension, so after "foo" has been loaded, "foo.zt" is answered
  // from the same entry without a search.
  std::string key = strip_ext(feature);
  if (provided->count(key)) return ZT_VALUE_FALSE;
  std::string kind;
  std::string path = search_feature(feature, &kind);
  if (path.empty()) {
    zt_value exc = make_exception(zt_eLoadError, "cannot load such file -- " + feature);
    // The error carries the feature as it was requested, so a rescuer can read it without parsing
    // the message.
    ivar_set(exc, zt_intern("@path"), str_new(feature));
    raise_exc(exc);
  }
  std::string real = realpath_of(path);
  // When a requires b and b requires a, the inner require of a returns false here and b goes on
  // with whatever a has defined so far. Without this check the two would recurse without end.
  if (loading->count(real)) return ZT_VALUE_FALSE;
  for (long i = 0; i < zt_array_length(loaded_features); i++)
    if (to_std_string(zt_array_ptr(loaded_features)[i]) == real) return ZT_VALUE_FALSE;
  loading->insert(real);
  // The destructor clears the in-progress mark on every way out, including an exception from the
  // loaded code. A mark left behind would make each later require of this file return false.
  struct Done {
    std::string r;
    ~Done() { loading->erase(r); }
  } done{real};
  if (kind == ".so")
    load_plugin(real, feature);
  else
    load_file(real);
  // Recorded only after the load has returned, so a file that raised halfway can be required
  // again.
  provided->insert(key);
  zt_ary_push(loaded_features, str_new(real));
  return ZT_VALUE_TRUE;
}

// Each handler is removed before it is called, so one that raises is not run twice, and one that
// registers another has it run next. Nothing is caught here: an exception leaves the remaining
// handlers queued. zolt_run_node has its own loop that protects each call.
void at_exit_run() {
  while (!end_procs->empty()) {
    // A copy, since pop_back destroys the element. Once it is popped, mark_load_state no longer
    // reaches its values, and the locals below hold them during the call.
    EndProc e = end_procs->back();
    end_procs->pop_back();
    zt_value ev = e.data, pv = e.proc;
    if (e.func) e.func(ev);
    else proc_call(pv, 0, nullptr, nullptr);
  }
}

// Asks the dynamic loader which object contains this very function, so the answer follows the
// library wherever it is installed. If that fails, the directory of the running executable is
// used, and "." as a last resort.
static std::string library_dir() {
  Dl_info info;
  if (dladdr((void *)&library_dir, &info) && info.dli_fname) {
    std::string p = realpath_of(info.dli_fname);
    size_t s = p.rfind('/');
    if (s != std::string::npos) return p.substr(0, s);
  }
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string p(buf, (size_t)n);
    size_t s = p.rfind('/');
    if (s != std::string::npos) return p.substr(0, s);
  }
  return ".";
}

std::string find_executable_dir() { return library_dir(); }

// The plug-in directory beside libzolt.so: lib/ in the build tree, zolt/ once installed
// (PREFIX/lib/libzolt.so with PREFIX/lib/zolt/).
std::string default_plugin_dir() {
  std::string dir = library_dir();
  struct stat st;
  if (stat((dir + "/lib").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir + "/lib";
  if (stat((dir + "/zolt").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir + "/zolt";
  // Neither directory exists: the build-tree name is returned anyway, and searches there simply
  // find nothing.
  return dir + "/lib";
}

static zt_value f_require(zt_value, zt_value name) {
  // s must stay in a local, since the view passed on points into its bytes; require_feature copies
  // them at once.
  zt_value s = check_string(name);
  return require_feature(str_view(s));
}
static zt_value f_require_relative(zt_value, zt_value name) {
  zt_value s = check_string(name);
  std::string base;
  // The top frame belongs to this method, so the requiring script is the one before it.
  Frame *f = current->cfp ? current->cfp->prev : nullptr;
  if (f && f->file) base = f->file;
  // A caller in "/app/lib/a.zt" gives "/app/lib". A file name without a slash, such as "-e", gives
  // ".", the current directory.
  size_t slash = base.rfind('/');
  std::string dir = slash == std::string::npos ? "." : base.substr(0, slash);
  std::string target = to_std_string(s);
  if (target[0] != '/') target = dir + "/" + target;
  // Once the directory resolves, the result is an absolute path, so search_feature tries it
  // directly and the load path plays no part.
  return require_feature(realpath_of(dir) + "/" + to_std_string(s));
}
// An existing file is run as named, whatever its extension. Otherwise the name is searched for as
// require does, but only a .zt result is accepted, since a plug-in cannot be run as source.
static zt_value f_load(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  std::string p = to_std_string(check_string(argv[0]));
  if (!file_exists(p)) {
    std::string kind;
    std::string found = search_feature(p, &kind);
    if (found.empty() || kind != ".zt") raise_str(zt_eLoadError, "cannot load such file -- " + p);
    p = found;
  }
  load_file(p);
  return ZT_VALUE_TRUE;
}
static zt_value f_at_exit(zt_value) {
  const Block *b = current_block();
  if (!b || b->kind == BlockKind::None) raise_str(zt_eArgError, "called without a block");
  // The block is turned into a proc because it will be called long after the frame that supplied
  // it has ended.
  zt_value p = proc_from_block(b);
  end_procs->push_back({nullptr, ZT_VALUE_NIL, p});
  return p;
}
// dflt covers only the call without arguments: 0 for exit and 1 for exit!. True and false map to 0
// and 1, the shell's success and failure; other values are converted as integers.
static int exit_status_of(int argc, const zt_value *argv, int dflt) {
  if (argc == 0) return dflt;
  if (argv[0] == ZT_VALUE_TRUE) return 0;
  if (argv[0] == ZT_VALUE_FALSE) return 1;
  return (int)zt_num2long_inline(argv[0]);
}
// Leaves by raising SystemExit, so cleanup code on the way out runs and zolt_run_node still calls
// the at_exit handlers.
static zt_value f_exit(int argc, const zt_value *argv, zt_value) {
  if (argc > 1) raise_arity(argc, 0, 1);
  zt_exit(exit_status_of(argc, argv, 0));
}
static zt_value f_exit_bang(int argc, const zt_value *argv, zt_value) {
  if (argc > 1) raise_arity(argc, 0, 1);
  int st = exit_status_of(argc, argv, 1);
  // _exit skips the C library's own flushing as well as the at_exit handlers, so text still
  // buffered in stdio would be lost without these two calls.
  fflush(stdout);
  fflush(stderr);
  _exit(st);
}
static zt_value f_abort(int argc, const zt_value *argv, zt_value) {
  if (argc > 1) raise_arity(argc, 0, 1);
  if (argc == 1) {
    zt_value m = check_string(argv[0]);
    // Standard output goes first, so that earlier output appears before the message when both
    // streams share a terminal.
    fflush(stdout);
    fwrite(zt_string_ptr(m), 1, (size_t)zt_string_length(m), stderr);
    fputc('\n', stderr);
    // Status 1 and the message go into the exception for anyone who rescues it. The text is not
    // printed twice, because status_of_exception prints nothing for a SystemExit.
    zt_value args[2] = {ZT_INT2FIX(1), m};
    raise_exc(zt_class_new_instance(2, args, zt_eSystemExit));
  } else if (current->errinfo != ZT_VALUE_NIL) {
    fputs(format_error_report(current->errinfo).c_str(), stderr);
  }
  zt_exit(1);
}

static zt_value verbose_get(zt_ident, void *) { return verbose_flag; }
static void verbose_set(zt_value v, zt_ident, void *) {
  // Nil is kept apart from false because the two are different warning levels; any other value is
  // reduced to true or false.
  verbose_flag = v == ZT_VALUE_NIL ? ZT_VALUE_NIL : ZT_BOOL(ZT_TEST(v));
}
static zt_value errinfo_get(zt_ident, void *) { return current->errinfo; }
static void errinfo_set(zt_value v, zt_ident, void *) { zt_set_errinfo(v); }
// Reads the backtrace stored on the current exception, or gives nil when there is none.
static zt_value errat_get(zt_ident, void *) {
  zt_value e = current->errinfo;
  return e == ZT_VALUE_NIL ? ZT_VALUE_NIL : ivar_get(e, id_bt);
}
static zt_value pid_get(zt_ident, void *) { return ZT_INT2FIX(getpid()); }
static zt_value backref_get(zt_ident, void *) { return zt_backref_get(); }
static void backref_set(zt_value v, zt_ident, void *) { zt_backref_set(v); }
static zt_value lastline_get(zt_ident, void *) { return zt_lastline_get(); }
static void lastline_set(zt_value v, zt_ident, void *) { zt_lastline_set(v); }

void init_load() {
  // The arrays must exist before their variables are bound and before setup_load_path or
  // add_include_dirs adds to them.
  load_path = zt_ary_new();
  loaded_features = zt_ary_new();
  argv_ary = zt_ary_new();
  // The names share one array. Read-only applies to assigning the variable; a script can still
  // change the load path by modifying the array.
  zt_define_readonly_variable("$:", &load_path);
  zt_define_readonly_variable("$LOAD_PATH", &load_path);
  zt_define_readonly_variable("$-I", &load_path);
  zt_define_readonly_variable("$\"", &loaded_features);
  zt_define_readonly_variable("$LOADED_FEATURES", &loaded_features);
  zt_define_variable("$0", &program_name_v);
  zt_define_variable("$PROGRAM_NAME", &program_name_v);
  zt_define_virtual_variable("$VERBOSE", verbose_get, verbose_set);
  zt_define_virtual_variable("$-v", verbose_get, verbose_set);
  zt_define_virtual_variable("$-w", verbose_get, verbose_set);
  zt_define_virtual_variable("$!", errinfo_get, errinfo_set);
  zt_define_virtual_variable("$@", errat_get, nullptr);
  zt_define_virtual_variable("$$", pid_get, nullptr);
  zt_define_virtual_variable("$~", backref_get, backref_set);
  zt_define_virtual_variable("$_", lastline_get, lastline_set);
  // The constant refers to this same array, which is still empty here; run_main fills it with the
  // program's arguments.
  zt_define_global_const("ARGV", argv_ary);
  zt_gc_register_address(&argv_ary);
  define_private_methods(zt_mKernel, {
                                         {"require", fn(f_require), 1},
                                         {"require_relative", fn(f_require_relative), 1},
                                         {"load", fn(f_load), -1},
                                         {"at_exit", fn(f_at_exit), 0},
                                         {"exit", fn(f_exit), -1},
                                         {"exit!", fn(f_exit_bang), -1},
                                         {"abort", fn(f_abort), -1},
                                     });
  zt_define_module_function(zt_mKernel, "exit", fn(f_exit), -1);
  zt_define_module_function(zt_mKernel, "exit!", fn(f_exit_bang), -1);
  zt_define_module_function(zt_mKernel, "abort", fn(f_abort), -1);
}

// Walks backwards because each unshift puts its entry in front: for a and b, b goes in first and
// then a, giving a, b, and the older entries. Resolving the paths now keeps a relative directory
// valid after the script changes its working directory.
void add_include_dirs(const std::vector<std::string> &dirs) {
  // -I directories go first, in command-line order
  for (size_t i = dirs.size(); i-- > 0;) zt_ary_unshift(load_path, str_new(realpath_of(dirs[i])));
}

// Appends the ZOLT_LIBPATH directories and then the default plug-in directory, so the environment
// is searched before the built-in place. Directories given with -I are put in front of both later.
void setup_load_path() {
  if (const char *env = getenv("ZOLT_LIBPATH")) {
    std::string s = env;
    size_t i = 0;
    // The bound includes s.size() so that a trailing colon ends cleanly with one empty part. Empty
    // parts are dropped: "a::b:" adds a and b.
    while (i <= s.size()) {
      size_t j = s.find(':', i);
      std::string part = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
      if (!part.empty()) zt_ary_push(load_path, str_new(part));
      if (j == std::string::npos) break;
      i = j + 1;
    }
  }
  zt_ary_push(load_path, str_new(default_plugin_dir()));
}

}  // namespace zt

using namespace zt;

static const char version_text[] = "zolt 1.0.0 (2026-12-21) [x86_64-linux]";

extern "C" {

void zolt_sysinit(int *argc, char ***argv) {
  (void)argc;
  (void)argv;
}

void zolt_init_stack(volatile zt_value *addr) { init_thread_state(addr); }

// Must run before zolt_options, which adds to the load path created here. Repeated calls return
// early, so initialization happens once per process.
void zolt_init(void) {
  if (!current) {
    // If zolt_init_stack was not called first, the address of this local serves as the stack base
    // for the main thread.
    volatile zt_value base = 0;
    init_thread_state(&base);
  }
  static bool done = false;
  if (done) return;
  done = true;
  init_gc();
  init_symbols();
  init_object();
  init_errors();
  init_proc();
  init_method_objects();
  init_variables();
  init_comparable();
  init_encoding_core();
  init_string();
  init_symbol_class();
  init_regexp();
  init_numeric();
  init_bignum();
  init_array();
  init_hash();
  init_range();
  init_enum();
  init_enumerator();
  init_struct();
  init_time();
  init_marshal();
  init_pack();
  init_random();
  init_transcode();
  // Has to come before setup_load_path, which pushes onto the array this call creates.
  init_load();
  init_gc_module();
  init_kernel_io();
  frontend::init();
  setup_load_path();
  gc_stress_from_env();
}

// The program's name in messages: the launcher's file name, not the path it was run by.
static std::string launcher_name = "zolt";

static const char usage_text[] =
    "Usage: zolt [switches] [--] [programfile] [arguments]\n"
    "  -e 'command'    one line of script; several -e's allowed, omit programfile\n"
    "  -Idirectory     add the directory to $LOAD_PATH (may be used more than once)\n"
    "  -rlibrary       require the library before running the program\n"
    "  -v              print the version, then turn on verbose mode\n"
    "  -w              turn warnings on for the program\n"
    "  -W[level]       set the warning level: 0 silent, 1 medium, 2 verbose (default)\n"
    "  --verbose       turn on verbose mode\n"
    "  --version       print the version\n"
    "  -h, --help      show this message\n"
    "  -               read the program from standard input (also when no programfile is given)\n";

// Parses the switches and returns the options for zolt_run_node. Help and usage errors do not end
// the process here: they leave a one-line script such as "exit 1", so the status comes out of the
// normal run.
void *zolt_options(int argc, char **argv) {
  if (argc > 0 && argv[0]) {
    std::string a0 = argv[0];
    size_t slash = a0.rfind('/');
    launcher_name = slash == std::string::npos ? a0 : a0.substr(slash + 1);
  }
  const char *prog = launcher_name.c_str();
  int i = 1;
  for (; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--") {
      i++;
      break;
    }
    // A lone "-" stops the loop without being consumed, so it becomes the script name below, which
    // run_main takes to mean standard input.
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "-h" || a == "--help") {
      fputs(usage_text, stdout);
      fflush(stdout);
      options.version = false;
      options.e_scripts.clear();
      options.e_scripts.push_back("exit 0");
      return &options;
    }
    // The exact "-e" is tested before the prefix form, which would otherwise accept it as an empty
    // script. "-e" takes the next argument, while "-ecode" carries its code with it.
    if (a == "-e") {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s: no code specified for -e (RuntimeError)\n", prog);
        options.version = false;
        options.e_scripts.push_back("exit 1");
        return &options;
      }
      options.e_scripts.push_back(argv[++i]);
    } else if (a.rfind("-e", 0) == 0) {
      options.e_scripts.push_back(a.substr(2));
    } else if (a == "-I" || a == "-r") {
      if (i + 1 >= argc) {
        fprintf(stderr, a == "-I" ? "%s: no include path specified for -I (RuntimeError)\n"
                                  : "%s: no library specified for -r (RuntimeError)\n",
                prog);
        options.version = false;
        options.e_scripts.clear();
        options.e_scripts.push_back("exit 1");
        return &options;
      }
      (a == "-I" ? options.include_dirs : options.require_list).push_back(argv[++i]);
    } else if (a.rfind("-I", 0) == 0) {
      options.include_dirs.push_back(a.substr(2));
    } else if (a.rfind("-r", 0) == 0) {
      options.require_list.push_back(a.substr(2));
    } else if (a == "-w" || a == "-W" || a == "-W2") {
      options.verbose = true;
    } else if (a == "-W0") {
      verbose_flag = ZT_VALUE_NIL;
    } else if (a == "-W1") {
      verbose_flag = ZT_VALUE_FALSE;
    } else if (a == "-v" || a == "--verbose") {
      options.version = a == "-v";
      options.verbose = true;
    } else if (a == "--version") {
      options.version = true;
    } else if (a == "-") {
      break;
    } else {
      fprintf(stderr, "%s: invalid option %s  (-h will show valid options) (RuntimeError)\n", prog, a.c_str());
      options.e_scripts.clear();
      options.e_scripts.push_back("exit 1");
      return &options;
    }
  }
  // Applied after the loop, so -w or -v wins over -W0 and -W1 in whatever order they were given.
  if (options.verbose) verbose_flag = ZT_VALUE_TRUE;
  add_include_dirs(options.include_dirs);
  // With -e there is no program file, so the first plain argument stays in ARGV: "zolt -e 'p ARGV'
  // x" passes x to the script.
  if (options.e_scripts.empty() && i < argc) {
    options.script = argv[i++];
    options.has_script = true;
  }
  for (; i < argc; i++) options.argv.push_back(argv[i]);
  return &options;
}

// Runs inside run_protected, so an error in a required library is reported like one in the script.
// ARGV is filled before the libraries load, so they can already read it.
static zt_value run_main(zt_value) {
  Options &o = options;
  zt_value av = zt_const_get(zt_cObject, zt_intern("ARGV"));
  for (auto &a : o.argv) zt_ary_push(av, str_new(a));
  for (auto &r : o.require_list) require_feature(r);
  if (!o.e_scripts.empty()) {
    std::string src;
    // Each -e becomes a line of its own: "a = 1" and "p a" form one two-line program that shares
    // its variables.
    for (auto &e : o.e_scripts) src += e + "\n";
    frontend::run_source(src, "-e", 1);
  } else if (o.has_script && o.script != "-") {
    // a script that cannot be read is refused as the launcher reports it, status 1
    int fd = ::open(o.script.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // A directory can be opened read-only without an error, so it needs its own test. The
    // descriptor serves only this check and is closed before the file is read.
    int err = fd < 0 ? errno : (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) ? EISDIR : 0;
    if (fd >= 0) ::close(fd);
    if (err) {
      fflush(stdout);
      fprintf(stderr, "%s: %s -- %s (LoadError)\n", launcher_name.c_str(), strerror(err), o.script.c_str());
      fflush(stderr);
      zt_exit(1);
    }
    std::string src = script_text(read_file(o.script));
    frontend::run_source(src, o.script, 1);
  } else if (!o.version) {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    frontend::run_source(script_text(ss.str()), "-", 1);
  }
  return ZT_VALUE_NIL;
}

// An uncaught SignalException (Interrupt too): the process ends by its signal at the end.
static int fatal_signal = 0;

// Reports an escaped exception and returns the exit status. SystemExit is silent and supplies its
// own status, or 0 if that is not a fixnum. A syntax error prints its message alone, anything else
// the full report, and both return 1.
static int status_of_exception(zt_value exc) {
  if (int sig = signal_of_exception(exc)) fatal_signal = sig;
  if (ZT_TEST(zt_obj_is_kind_of(exc, zt_eSystemExit))) {
    zt_value st = ivar_get(exc, zt_intern("status"));
    return ZT_FIXNUM_P(st) ? (int)ZT_FIX2LONG(st) : 0;
  }
  fflush(stdout);
  if (ZT_TEST(zt_obj_is_kind_of(exc, zt_eSyntaxError))) {
    zt_value m = zt_funcall(exc, id_message, 0);
    fprintf(stderr, "%s\n", to_std_string(m).c_str());
  } else {
    fputs(format_error_report(exc).c_str(), stderr);
  }
  fflush(stderr);
  return 1;
}

// Runs fn under protection and turns what escaped into an exit status.
static int run_protected(zt_value (*fn)(zt_value), int status) {
  int state = 0;
  zt_protect(fn, ZT_VALUE_NIL, &state);
  if (!state) return status;
  // A jump other than a raise is held here as a C++ exception. It is taken out and cleared so that
  // the next protected call does not find a stale one.
  std::exception_ptr p = current->pending;
  current->pending = nullptr;
  if (state == ZT_TAG_RAISE) return status_of_exception(current->errinfo);
  // Rethrowing is the way to look inside an exception_ptr. The tag picks the message, and the jump
  // is then reported as a LocalJumpError.
  try {
    if (p) std::rethrow_exception(p);
  } catch (Jump &j) {
    const char *what = j.tag == ZT_TAG_BREAK ? "break from proc-closure"
                       : j.tag == ZT_TAG_RETURN ? "unexpected return"
                       : j.tag == ZT_TAG_THROW ? "uncaught throw"
                       : "unexpected jump";
    zt_value exc = make_exception(zt_eLocalJumpError, what);
    return status_of_exception(exc);
  } catch (...) {
  }
  return 1;
}

int zolt_run_node(void *node) {
  Options &o = *(Options *)node;
  if (o.version) {
    printf("%s\n", version_text);
    fflush(stdout);
    // A version request with nothing to run ends here, instead of waiting for a program on
    // standard input.
    if (o.e_scripts.empty() && !o.has_script) return 0;
  }
  // $0 is set before the run, so required libraries and the script both see it.
  if (o.has_script) program_name_v = str_new(o.script);
  else if (!o.e_scripts.empty()) program_name_v = str_new("-e");
  else program_name_v = str_new("-");
  int status = run_protected(run_main, 0);
  // at_exit handlers run last-registered first; an exit inside one sets the status
  while (!end_procs->empty()) {
    status = run_protected(
        [](zt_value) -> zt_value {
          // Popping inside the protected call still shortens the list when the handler raises, so
          // the loop moves on to the next one.
          EndProc e = end_procs->back();
          end_procs->pop_back();
          zt_value ev = e.data, pv = e.proc;
          if (e.func) e.func(ev);
          else proc_call(pv, 0, nullptr, nullptr);
          return ZT_VALUE_NIL;
        },
        status);
  }
  // Other threads are stopped before the flush, so they cannot write more output after it.
  thread_terminate_all();
  zt_io_flush_all();
  if (fatal_signal) {
    // end by the signal itself, as the shell expects (130 for SIGINT)
    end_by_signal(fatal_signal);
    // Reached only if the signal did not end the process. The value follows the shell's
    // convention: signal 15 gives 143.
    return 128 + fatal_signal;
  }
  return status;
}

zt_value zt_require(const char *feature) { return require_feature(feature); }
zt_value zt_f_require(zt_value self, zt_value fname) { return f_require(self, fname); }
// Marks a feature as present without loading a file; a later require of that name, with or without
// .zt or .so, returns false.
void zt_provide(const char *feature) { provided->insert(strip_ext(feature)); }
int zt_provided(const char *feature) { return provided->count(strip_ext(feature)) ? 1 : 0; }
int zt_feature_provided(const char *feature, const char **loading_out) {
  if (loading_out) *loading_out = nullptr;
  return zt_provided(feature);
}
void zt_load(zt_value path, int wrap) {
  (void)wrap;
  load_file(to_std_string(check_string(path)));
}
zt_value zt_load_path(void) { return load_path; }
// The C counterpart of at_exit: both kinds share one list, so they run in a single last-in,
// first-out order.
void zt_set_end_proc(void (*func)(zt_value), zt_value data) { end_procs->push_back({func, data, ZT_VALUE_NIL}); }
// Does not return: it raises SystemExit, and the process ends only after the exception has unwound
// to run_protected.
void zt_exit(int status) {
  zt_value args[1] = {ZT_INT2FIX(status)};
  raise_exc(zt_class_new_instance(1, args, zt_eSystemExit));
}

}  // extern "C"
