// Dir: directory streams, the directory calls, glob (with ** and braces) and the
// pattern matcher File.fnmatch shares.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>

#include "io/io_internal.h"
#include "vm/vm.h"

namespace zt {

// Expands filename patterns against the file tree and wraps the POSIX directory calls for scripts.
// A glob goes from its argument through brace expansion and a split at slashes to a recursive
// walk, which tests directory entries with the same segment matcher that glob_fnmatch applies to
// plain strings. An open directory lives in a DirRec whose handle is null before opening and after
// closing; methods that need the stream fetch it through dir_rec, which raises when it is null.
// The block form of chdir shares a depth counter with the plain form and returns to the old
// directory afterwards. init_dir binds all this to the script class.
constexpr int FNM_NOESCAPE_ = 0x01, FNM_PATHNAME_ = 0x02, FNM_DOTMATCH_ = 0x04, FNM_CASEFOLD_ = 0x08;

namespace {

// Folds ASCII capitals only, so bytes of multibyte characters pass through unchanged. Callers must
// fold both sides of a comparison, or a capital in the pattern would stop matching.
char fold(char c, int flags) {
  return (flags & FNM_CASEFOLD_) && c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// One bracket expression at p (after '['); answers whether c matches, and moves p past ']'.
// Answers -1 when the bracket is not closed.
int bracket(std::string_view pat, size_t &p, char c, int flags) {
  // Example: for "[!a-c]" with p at '!', neg is set, the range a to c is read in one pass and p
  // stops at ']'. The character 'b' lies in the range, so ok equals neg and the answer is 0; 'x'
  // gives 1.
  bool neg = false;
  if (p < pat.size() && (pat[p] == '!' || pat[p] == '^')) {
    neg = true;
    p++;
  }
  bool ok = false;
  // A ']' in first place is an ordinary member, so "[]a]" matches ']' or 'a'. Without this flag
  // the set would end while still empty.
  bool first = true;
  while (p < pat.size() && (first || pat[p] != ']')) {
    first = false;
    char lo = pat[p];
    if (lo == '\\' && !(flags & FNM_NOESCAPE_) && p + 1 < pat.size()) lo = pat[++p];
    p++;
    char hi = lo;
    // A '-' makes a range only when something other than ']' follows. In "[a-]" the '-' is
    // therefore read on the next pass as a member of its own.
    if (p + 1 < pat.size() && pat[p] == '-' && pat[p + 1] != ']') {
      hi = pat[p + 1];
      if (hi == '\\' && !(flags & FNM_NOESCAPE_) && p + 2 < pat.size()) {
        hi = pat[p + 2];
        // This extra step covers the backslash before an escaped upper bound; the common step of
        // two below then passes the '-' and the bound itself.
        p++;
      }
      p += 2;
    }
    // Both bounds are folded together with the character, so under FNM_CASEFOLD_ the range A-Z
    // accepts 'q' as well as 'Q'.
    char fc = fold(c, flags), fl = fold(lo, flags), fh = fold(hi, flags);
    if (fl <= fc && fc <= fh) ok = true;
  }
  if (p >= pat.size()) return -1;
  p++;  // ']'
  return ok != neg ? 1 : 0;
}

// Matches one path segment (no '/' involved when pathname is set).
bool match_segment(std::string_view pat, std::string_view s, int flags, bool at_start) {
  // Greedy matching with a single point of return: p and i advance together, and on a mismatch the
  // latest '*' takes one more character and matching resumes just after it. Only the latest star
  // needs remembering, because an earlier star taking more could not help where a later one has
  // failed.
  size_t p = 0, i = 0;
  size_t star_p = std::string_view::npos, star_i = 0;
  bool pathname = flags & FNM_PATHNAME_;
  // A leading period must be matched by a literal '.' unless FNM_DOTMATCH_ is set. Leading means
  // index 0 when at_start is true, or just after a '/' when pathname is set; the wildcards below
  // ask this before they consume a character.
  auto period_ok = [&](size_t idx) {
    if (flags & FNM_DOTMATCH_) return true;
    if (s[idx] != '.') return true;
    if (idx == 0) return !at_start;
    return !(pathname && s[idx - 1] == '/');
  };
  while (i < s.size()) {
    if (p < pat.size()) {
      char pc = pat[p];
      if (pc == '*') {
        if (!period_ok(i)) return false;
        // The star first matches nothing. Example: "*b" on "aab" records star_i 0, fails at 'a'
        // twice, moves star_i to 1 and then 2, and matches 'b' there.
        star_p = ++p;
        star_i = i;
        continue;
      }
      if (pc == '?') {
        if ((pathname && s[i] == '/') || !period_ok(i)) goto backtrack;
        p++;
        i++;
        continue;
      }
      if (pc == '[') {
        if ((pathname && s[i] == '/') || !period_ok(i)) goto backtrack;
        // The bracket is scanned with a copy of the position, so p still points at '[' when the
        // set turns out to be unclosed and has to be matched literally.
        size_t q = p + 1;
        int r = bracket(pat, q, s[i], flags);
        if (r < 0) {
          // an unclosed '[' matches itself
          if (s[i] != '[') goto backtrack;
          p++;
          i++;
          continue;
        }
        if (!r) goto backtrack;
        p = q;
        i++;
        continue;
      }
      // A backslash at the very end of the pattern has nothing to escape and is compared as
      // itself.
      if (pc == '\\' && !(flags & FNM_NOESCAPE_) && p + 1 < pat.size()) pc = pat[++p];
      if (fold(pc, flags) == fold(s[i], flags)) {
        p++;
        i++;
        continue;
      }
    }
  // Reached on a mismatch and also when the pattern is used up while text remains. With no star
  // seen there is no other way to match, so the answer is final.
  backtrack:
    if (star_p == std::string_view::npos) return false;
    // Under pathname a star may not absorb a '/', so it cannot grow past this point.
    if (pathname && s[star_i] == '/') return false;
    star_i++;
    i = star_i;
    p = star_p;
  }
  while (p < pat.size() && pat[p] == '*') p++;
  // The text is used up here; the match holds only if nothing but stars was left in the pattern.
  return p == pat.size();
}

}  // namespace

bool glob_fnmatch(std::string_view pat, std::string_view str, int flags) {
  if (!(flags & FNM_PATHNAME_)) return match_segment(pat, str, flags, true);
  // with pathname: match segment by segment, "**/" crossing directories
  size_t pp = 0, sp = 0;
  while (true) {
    if (pat.compare(pp, 3, "**/") == 0) {
      std::string_view rest = pat.substr(pp + 3);
      size_t s = sp;
      while (true) {
        // leading dots of skipped directories need DOTMATCH
        if (glob_fnmatch(rest, str.substr(s), flags)) return true;
        if (s < str.size() && str[s] == '.' && !(flags & FNM_DOTMATCH_)) return false;
        size_t slash = str.find('/', s);
        if (slash == std::string_view::npos) return false;
        s = slash + 1;
      }
    }
    size_t pe = pat.find('/', pp), se = str.find('/', sp);
    std::string_view ps = pat.substr(pp, pe == std::string_view::npos ? std::string_view::npos : pe - pp);
    std::string_view ss = str.substr(sp, se == std::string_view::npos ? std::string_view::npos : se - sp);
    // The pieces hold no '/', so the pathname flag has no work left and is dropped. Passing
    // at_start as true makes the leading period rule apply afresh to every segment.
    if (!match_segment(ps, ss, flags & ~FNM_PATHNAME_, true)) return false;
    if (pe == std::string_view::npos || se == std::string_view::npos) return pe == se;
    pp = pe + 1;
    sp = se + 1;
  }
}

namespace {

// -------------------------------------------------------------------- glob

void expand_braces(const std::string &pat, std::vector<std::string> &out, int flags) {
  // Splits the first complete outermost brace group and recurses on each result, which takes care
  // of nested groups and of groups further right. "a{b,c}d{e,f}" first becomes "abd{e,f}" and
  // "acd{e,f}", then abde, abdf, acde, acdf, in that order. A pattern without a closed group is
  // added unchanged.
  size_t lb = std::string::npos;
  int depth = 0;
  for (size_t i = 0; i < pat.size(); i++) {
    char c = pat[i];
    if (c == '\\' && !(flags & FNM_NOESCAPE_)) {
      i++;
      continue;
    }
    if (c == '{') {
      if (depth++ == 0) lb = i;
    } else if (c == '}' && depth > 0 && --depth == 0) {
      std::string pre = pat.substr(0, lb), post = pat.substr(i + 1);
      size_t start = lb + 1;
      // Tracks nesting inside the group, so that only commas at its own level separate
      // alternatives. In "{a,{b,c}}" the inner comma stays with "{b,c}" for the recursive call.
      int d = 0;
      // The loop runs up to and including the closing brace at i, which ends the last alternative
      // just as a comma ends the others. An empty alternative is kept, so "x{,y}" yields "x" and
      // "xy".
      for (size_t j = lb + 1; j <= i; j++) {
        char cj = pat[j];
        if (cj == '\\' && !(flags & FNM_NOESCAPE_)) {
          j++;
          continue;
        }
        if (cj == '{') d++;
        else if (cj == '}' && d > 0) d--;
        else if ((cj == ',' && d == 0) || j == i) {
          expand_braces(pre + pat.substr(start, j - start) + post, out, flags);
          start = j + 1;
        }
      }
      return;
    }
  }
  out.push_back(pat);
}

// Tells glob_walk whether a segment needs a directory listing or can be looked up by name. An
// escaped wildcard does not count, as the character after a backslash is skipped.
bool has_magic(std::string_view s, int flags) {
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '*' || c == '?' || c == '[') return true;
    if (c == '\\' && !(flags & FNM_NOESCAPE_)) i++;
  }
  return false;
}

// Turns a segment without wildcards into the real file name by dropping escaping backslashes; one
// at the very end stays.
std::string unescape(std::string_view s, int flags) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && !(flags & FNM_NOESCAPE_) && i + 1 < s.size()) i++;
    out += s[i];
  }
  return out;
}

std::vector<std::string> read_dir(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be opened gives an empty list, so a glob passes over it instead of
  // raising.
  if (!d) return names;
  while (dirent *e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  // readdir returns entries in no fixed order; sorting by bytes makes glob results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool is_directory(const std::string &p) {
  struct stat st;
  return stat(p.empty() ? "." : p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string &p) {
  struct stat st;
  // lstat looks at the entry itself, so a glob for a literal name also finds a symbolic link whose
  // target is gone.
  return lstat(p.c_str(), &st) == 0;
}

// base: the path so far ("" or ending with '/'); segs: the remaining pattern segments.
void glob_walk(const std::string &base, const std::vector<std::string> &segs, size_t k, int flags,
               std::vector<std::string> &out) {
  if (k == segs.size()) {
    out.push_back(base);
    return;
  }
  const std::string &seg = segs[k];
  bool last = k + 1 == segs.size();
  std::string dir = base;
  if (seg == "**") {
    // zero or more directories
    glob_walk(base, segs, k + 1, flags, out);
    for (const std::string &n : read_dir(dir)) {
      if (n == "." || n == "..") continue;
      if (n[0] == '.' && !(flags & FNM_DOTMATCH_)) continue;
      std::string p = base + n;
      struct stat st;
      // lstat rather than stat keeps the recursion out of symbolic links to directories, which
      // could otherwise lead it round in a loop.
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) glob_walk(p + "/", segs, k, flags, out);
    }
    return;
  }
  if (seg.empty()) {  // trailing slash: directories only
    if (!base.empty() && is_directory(base)) out.push_back(base);
    return;
  }
  // A literal segment is looked up directly, which works even in a directory that may be searched
  // but not listed.
  if (!has_magic(seg, flags)) {
    std::string p = base + unescape(seg, flags);
    if (last) {
      if (exists(p)) out.push_back(p);
    } else if (is_directory(p)) {
      glob_walk(p + "/", segs, k + 1, flags, out);
    }
    return;
  }
  for (const std::string &n : read_dir(dir)) {
    if ((n == "." || n == "..") && seg[0] != '.') continue;
    if (!match_segment(seg, n, flags & ~FNM_PATHNAME_, true)) continue;
    std::string p = base + n;
    // is_directory follows symbolic links, so a link to a directory can match a middle segment,
    // unlike under "**".
    if (last) out.push_back(p);
    else if (is_directory(p)) glob_walk(p + "/", segs, k + 1, flags, out);
  }
}

void glob_one(const std::string &pattern, int flags, std::vector<std::string> &out) {
  std::vector<std::string> pats;
  expand_braces(pattern, pats, flags);
  for (const std::string &pat : pats) {
    if (pat.empty()) continue;
    std::string base;
    size_t i = 0;
    if (pat[0] == '/') {
      base = "/";
      i = 1;
    }
    std::vector<std::string> segs;
    // Splits at '/': "a//b/" becomes "a", "b" and an empty last segment, which tells glob_walk to
    // accept directories only. The pattern "/" leaves base as "/" with one empty segment and so
    // reports the root.
    while (i <= pat.size()) {
      size_t j = pat.find('/', i);
      if (j == std::string::npos) j = pat.size();
      std::string seg = pat.substr(i, j - i);
      if (!(seg.empty() && j < pat.size())) segs.push_back(seg);  // collapse "//"
      if (j == pat.size()) break;
      i = j + 1;
      if (i == pat.size()) {
        segs.push_back("");
        break;
      }
    }
    // "**" only counts as recursion when it is a whole segment followed by more
    for (size_t s = 0; s < segs.size(); s++)
      if (segs[s] == "**" && s + 1 == segs.size()) segs[s] = "*";
    glob_walk(base, segs, 0, flags, out);
  }
}

zt_value dir_s_glob(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  int flags = argc > 1 ? (int)to_long(argv[1]) : 0;
  // All matches are gathered before the first yield, so a block that creates or removes files does
  // not disturb the walk.
  std::vector<std::string> out;
  auto add = [&](zt_value p) {
    std::string pat = to_std_string(file_path_string(p));
    // a pattern may hold several, split by NUL
    size_t s = 0;
    while (true) {
      size_t z = pat.find('\0', s);
      glob_one(pat.substr(s, z == std::string::npos ? std::string::npos : z - s), flags, out);
      if (z == std::string::npos) break;
      s = z + 1;
    }
  };
  if (zt_type(argv[0]) == T_ARRAY) {
    // The length is read again on each pass, since converting an element to a path can call a
    // method that changes the array.
    for (long i = 0; i < zt_array_length(argv[0]); i++) add(zt_array_ptr(argv[0])[i]);
  } else {
    add(argv[0]);
  }
  zt_value ary = zt_ary_new();
  for (auto &s : out) {
    zt_value v = str_new(s);
    // Names that come from the file system are marked tainted, as in dir_read and dir_s_pwd.
    ZT_HEADER(v)->flags |= ZT_FLAG_TAINTED;
    if (zt_block_given_p()) zt_yield(v);
    else zt_ary_push(ary, v);
  }
  return zt_block_given_p() ? ZT_VALUE_NIL : ary;
}
zt_value dir_s_aref(int argc, const zt_value *argv, zt_value self) {
  // A lone argument goes straight through, so it may itself be an array. Several arguments are
  // packed into one array, because dir_s_glob would take a second argument as flags.
  if (argc == 1) return dir_s_glob(1, argv, self);
  zt_value ary = zt_ary_new_from_values(argc, argv);
  return dir_s_glob(1, &ary, self);
}

// ------------------------------------------------------------ dir streams

struct DirRec {
  DIR *d = nullptr;
  zt_value path = ZT_VALUE_NIL;
};
// The path is a script string referenced only from native memory, so the collector has to be told
// about it here.
void dir_mark(void *p) { mark_value(((DirRec *)p)->path); }
// Runs when the object is collected and closes a stream the script left open. The null check
// covers objects that were closed or whose initialize failed.
void dir_free(void *p) {
  auto *r = (DirRec *)p;
  if (r->d) closedir(r->d);
  delete r;
}
size_t dir_memsize(const void *) { return sizeof(DirRec); }
const zt_data_descriptor dir_type = {"dir", (zt_data_func)dir_mark, (zt_data_func)dir_free, dir_memsize,
                                     {nullptr, nullptr}, nullptr, nullptr};

zt_value dir_alloc(zt_value klass) { return zt_data_typed_object_alloc(klass, new DirRec, &dir_type); }
// Gate for operations that need a live stream; it raises for a closed directory and for one that
// was allocated but not opened.
DirRec *dir_rec(zt_value self) {
  auto *r = (DirRec *)zt_check_typeddata(self, &dir_type);
  if (!r || !r->d) raise_str(zt_eIOError, "closed directory");
  return r;
}

zt_value dir_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value opt = take_opts(argc, argv);
  (void)opt;
  if (argc != 1) raise_arity(argc, 1, 1);
  auto *r = (DirRec *)zt_check_typeddata(self, &dir_type);
  zt_value path = file_path_string(argv[0]);
  std::string p = to_std_string(path);
  DIR *d = opendir(p.c_str());
  // EMFILE and ENFILE mean that no descriptor is left. A collection can free unreachable Dir
  // objects, whose dir_free closes their streams, so one more attempt may succeed.
  if (!d && (errno == EMFILE || errno == ENFILE)) {
    zt_gc();
    d = opendir(p.c_str());
  }
  if (!d) sys_fail_path(path);
  // A repeated initialize replaces the stream. The old one is closed only after the new one has
  // opened, so a failed call leaves the object as it was.
  if (r->d) closedir(r->d);
  r->d = d;
  r->path = zt_str_dup(path);
  return self;
}
// Tolerates a stream that is already closed, so the block given to dir_s_open may close the
// directory itself without an error at the end.
zt_value dir_close_ensure(zt_value self) {
  auto *r = (DirRec *)zt_check_typeddata(self, &dir_type);
  if (r->d) {
    closedir(r->d);
    r->d = nullptr;
  }
  return ZT_VALUE_NIL;
}
zt_value dir_s_open(int argc, const zt_value *argv, zt_value klass) {
  zt_value d = zt_class_new_instance(argc, argv, klass);
  if (!zt_block_given_p()) return d;
  // The block receives the new directory, and dir_close_ensure is registered as the cleanup, so
  // the stream does not wait for the collector.
  return zt_ensure([](zt_value o) { return zt_yield(o); }, d, dir_close_ensure, d);
}
zt_value dir_read(zt_value self) {
  DirRec *r = dir_rec(self);
  // readdir returns null both at the end and on failure, and leaves errno alone at the end.
  // Clearing it first is what tells the two apart.
  errno = 0;
  dirent *e = readdir(r->d);
  if (!e) {
    if (errno) sys_fail_path(r->path);
    return ZT_VALUE_NIL;
  }
  zt_value s = str_new(e->d_name);
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}
zt_value dir_each(zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("each")), 0, nullptr);
  // Iterates from the current position rather than from the start, so a second pass yields nothing
  // until the stream is rewound. If the block closes the directory, the next dir_read raises.
  for (;;) {
    zt_value n = dir_read(self);
    if (n == ZT_VALUE_NIL) break;
    zt_yield(n);
  }
  return self;
}
zt_value dir_close(zt_value self) {
  // Called only for its check: closing twice raises, while dir_close_ensure alone would accept it
  // quietly.
  dir_rec(self);
  return dir_close_ensure(self);
}
zt_value dir_path(zt_value self) {
  auto *r = (DirRec *)zt_check_typeddata(self, &dir_type);
  return r->path == ZT_VALUE_NIL ? ZT_VALUE_NIL : zt_str_dup(r->path);
}
zt_value dir_tell(zt_value self) { return ZT_LONG2NUM(telldir(dir_rec(self)->d)); }
zt_value dir_seek(zt_value self, zt_value pos) {
  // The position should be one that dir_tell returned for this same stream; it is an opaque
  // cookie, not an entry index.
  seekdir(dir_rec(self)->d, (long)to_long(pos));
  return self;
}
zt_value dir_set_pos(zt_value self, zt_value pos) {
  dir_seek(self, pos);
  // An assignment yields the assigned value, whereas dir_seek returns the directory.
  return pos;
}
zt_value dir_rewind(zt_value self) {
  rewinddir(dir_rec(self)->d);
  return self;
}
zt_value dir_fileno(zt_value self) { return ZT_INT2FIX(dirfd(dir_rec(self)->d)); }
zt_value dir_inspect(zt_value self) {
  auto *r = (DirRec *)zt_check_typeddata(self, &dir_type);
  return str_new("#<" + class_name_of(real_class(zt_class_of(self))) + ":" +
                 (r->path == ZT_VALUE_NIL ? std::string() : to_std_string(r->path)) + ">");
}

// Unlike read_dir this raises when the directory cannot be opened, and it keeps the order of
// readdir. The entries "." and ".." are included.
std::vector<std::string> entries_of(zt_value dir) {
  zt_value path = file_path_string(dir);
  std::string p = to_std_string(path);
  DIR *d = opendir(p.c_str());
  if (!d) sys_fail_path(path);
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  return names;
}
zt_value dir_s_entries(int argc, const zt_value *argv, zt_value) {
  zt_value opt = take_opts(argc, argv);
  (void)opt;
  if (argc != 1) raise_arity(argc, 1, 1);
  zt_value ary = zt_ary_new();
  for (auto &n : entries_of(argv[0])) zt_ary_push(ary, str_new(n));
  return ary;
}
zt_value dir_s_foreach(int argc, const zt_value *argv, zt_value self) {
  if (!zt_block_given_p()) return zt_enumeratorize(self, ZT_ID_TO_SYM(zt_intern("foreach")), argc, argv);
  // The listing is complete and its stream closed before the first yield, so the block can delete
  // entries or leave early without holding a descriptor.
  zt_value ary = dir_s_entries(argc, argv, self);
  for (long i = 0; i < zt_array_length(ary); i++) zt_yield(zt_array_ptr(ary)[i]);
  return ZT_VALUE_NIL;
}
zt_value dir_s_mkdir(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  zt_value path = file_path_string(argv[0]);
  // The kernel removes the umask bits from the mode: 0777 under a umask of 022 creates a directory
  // with 0755.
  mode_t m = argc > 1 ? (mode_t)to_long(argv[1]) : 0777;
  std::string p = to_std_string(path);
  if (mkdir(p.c_str(), m) < 0) sys_fail_path(path);
  return ZT_INT2FIX(0);
}
zt_value dir_s_rmdir(zt_value, zt_value dir) {
  zt_value path = file_path_string(dir);
  std::string p = to_std_string(path);
  if (rmdir(p.c_str()) < 0) sys_fail_path(path);
  return ZT_INT2FIX(0);
}
zt_value dir_s_pwd(zt_value) {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) zt_sys_fail("getcwd");
  zt_value s = str_new(buf);
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}

// Number of chdir blocks now running. The working directory belongs to the whole process, so a
// plain chdir inside such a block earns a warning.
int chdir_depth = 0;

zt_value dir_s_chdir(int argc, const zt_value *argv, zt_value) {
  if (argc > 1) raise_arity(argc, 0, 1);
  std::string target;
  if (argc == 0) {
    const char *h = getenv("HOME");
    if (!h) h = getenv("LOGDIR");
    if (!h) zt_raise(zt_eArgError, "HOME/LOGDIR not set");
    target = h;
  } else {
    target = to_std_string(file_path_string(argv[0]));
  }
  if (!zt_block_given_p()) {
    if (chdir_depth > 0) zt_warn("conflicting chdir during another chdir block");
    if (chdir(target.c_str()) < 0) sys_fail_str(target);
    return ZT_INT2FIX(0);
  }
  char buf[PATH_MAX];
  // The old directory must be read before the change, as the cleanup returns to it by this path.
  if (!getcwd(buf, sizeof buf)) zt_sys_fail("getcwd");
  zt_value old = str_new(buf);
  if (chdir(target.c_str()) < 0) sys_fail_str(target);
  // Counted only after chdir succeeded, so a failed call does not leave the depth raised.
  chdir_depth++;
  zt_value arg = str_new(target);
  // Body and cleanup are lambdas without captures that take a single value each, so the target for
  // the block and the directory to return to travel in one array.
  zt_value pair = zt_ary_new_from_args(2, arg, old);
  return zt_ensure([](zt_value p) { return zt_yield(zt_array_ptr(p)[0]); }, pair,
                   [](zt_value p) -> zt_value {
                     // The depth drops before the return to the old directory, because that step
                     // can raise and the counter would then stay too high.
                     chdir_depth--;
                     std::string o = to_std_string(zt_array_ptr(p)[1]);
                     if (chdir(o.c_str()) < 0) sys_fail_str(o);
                     return ZT_VALUE_NIL;
                   },
                   pair);
}
zt_value dir_s_exist(zt_value, zt_value path) {
  struct stat st;
  std::string p = to_std_string(file_path_string(path));
  return ZT_BOOL(stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}
zt_value dir_s_home(int argc, const zt_value *argv, zt_value) {
  if (argc > 1) raise_arity(argc, 0, 1);
  if (argc == 0 || argv[0] == ZT_VALUE_NIL) {
    const char *h = getenv("HOME");
    if (!h) zt_raise(zt_eArgError, "couldn't find HOME environment -- expanding `~'");
    return str_new(h);
  }
  std::string user = to_std_string(check_string(argv[0]));
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // A missing user is reported as success with res null, so both conditions are tested. The
  // strings in pw point into buf, which therefore has to live until the result is built.
  if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res)
    zt_raise(zt_eArgError, "user %s doesn't exist", user.c_str());
  return str_new(pw.pw_dir);
}
zt_value dir_s_chroot(zt_value, zt_value path) {
  std::string p = to_std_string(file_path_string(path));
  // chroot needs privilege and leaves the working directory where it was.
  if (chroot(p.c_str()) < 0) sys_fail_str(p);
  return ZT_INT2FIX(0);
}

}  // namespace

// An arity of -1 selects the (argc, argv, self) signature; other numbers give the exact count of
// arguments after self. A table entry must agree with the function it names, since fn hides the
// real type.
void init_dir() {
  zt_value c = zt_cDir = zt_define_class("Dir", zt_cObject);
  zt_include_module(c, zt_mEnumerable);
  zt_define_alloc_func(c, dir_alloc);
  define_singleton_methods(c, {
                                  {"open", fn(dir_s_open), -1},
                                  {"glob", fn(dir_s_glob), -1},
                                  {"[]", fn(dir_s_aref), -1},
                                  {"entries", fn(dir_s_entries), -1},
                                  {"foreach", fn(dir_s_foreach), -1},
                                  {"mkdir", fn(dir_s_mkdir), -1},
                                  {"rmdir", fn(dir_s_rmdir), 1},
                                  {"delete", fn(dir_s_rmdir), 1},
                                  {"unlink", fn(dir_s_rmdir), 1},
                                  {"pwd", fn(dir_s_pwd), 0},
                                  {"getwd", fn(dir_s_pwd), 0},
                                  {"chdir", fn(dir_s_chdir), -1},
                                  {"exist?", fn(dir_s_exist), 1},
                                  {"exists?", fn(dir_s_exist), 1},
                                  {"home", fn(dir_s_home), -1},
                                  {"chroot", fn(dir_s_chroot), 1},
                              });
  define_methods(c, {
                        {"initialize", fn(dir_initialize), -1},
                        {"read", fn(dir_read), 0},
                        {"each", fn(dir_each), 0},
                        {"close", fn(dir_close), 0},
                        {"path", fn(dir_path), 0},
                        {"to_path", fn(dir_path), 0},
                        {"tell", fn(dir_tell), 0},
                        {"pos", fn(dir_tell), 0},
                        {"seek", fn(dir_seek), 1},
                        {"pos=", fn(dir_set_pos), 1},
                        {"rewind", fn(dir_rewind), 0},
                        {"fileno", fn(dir_fileno), 0},
                        {"inspect", fn(dir_inspect), 0},
                    });
}

}  // namespace zt

extern "C" {
zt_value zt_cDir;
}
