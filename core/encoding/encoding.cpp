// The encoding registry (names, aliases, replicas, dummies), the core's encoding calls and
// the Encoding class.
#include <dlfcn.h>
#include <langinfo.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "encoding/builtin_encodings.h"
#include "encoding/enc_internal.h"

// Numbers encodings by their position in one process-wide table, and turns names, strings and
// script objects into that number and the number into a record of character functions. A name can
// be known before its record is: from_index fills the record in on first use, by copying the base
// of a replica or by running a plug-in, which comes back in through zt_enc_register. Code range
// scans and the compatibility tests work on those records. Positions do not move once given, so a
// string can carry just the number. init_encoding_core must create the class first, then the
// constants of names already known, and run the registry plug-in last.
ZT_API zt_value zt_cEncoding = 0;

namespace zt::enc {

// While this is null, from_index answers nullptr for a declared name that has neither a record nor
// a base; load_registry sets it.
Loader loader = nullptr;

namespace {

// One row of the table; its position is the encoding's index. Rows move in memory when the list
// grows, so a reference to one must not be used after a call that can register a name.
struct Entry {
  std::string name;
  zt_encoding_def *def = nullptr;  // nullptr while declared and not loaded
  // Stays -1 for an encoding that is not a replica, which sends from_index to the loader instead
  // of to a base.
  int base = -1;                   // replica: the index whose rules it copies
  std::string variant_of;          // zt_enc_set_base: the encoding this one is a variant of
  // Kept here as well as in the record's index bits, so that is_dummy can answer without loading
  // anything.
  bool dummy = false;
  bool unicode = false;
  // Set while from_index is filling the record, so a load that comes back to the same index ends
  // with nullptr instead of recursing without end.
  bool loading = false;
};

// Changes ASCII letters alone and ignores the locale, so names compare the same everywhere: 'A' is
// 65 and becomes 97, 'a'.
std::string lower(std::string_view s) {
  std::string r(s);
  for (char &c : r)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
  return r;
}

// The shared state behind every function here. Names lead to an index through by_name, and the
// index leads to the row in list.
struct Registry {
  std::vector<Entry> list;
  std::unordered_map<std::string, int> by_name;  // lower-cased names and aliases
  std::vector<std::pair<std::string, int>> aliases;  // as spelled, in order
  // Owns the records made by copy_record. Each sits behind its own pointer, so its address, which
  // rows and callers hold, survives growth of this vector.
  std::vector<std::unique_ptr<zt_encoding_def>> copies;
  // -1 until first asked for; zt_default_external_encoding then derives it from the locale.
  int default_external = -1;
  int default_internal = -1;  // -1: nil
  // Starts at 0 and is created by object_of, since the table can be built before script objects
  // are needed.
  zt_value objects = 0;       // Array of Encoding objects, by index

  // The order matters: the rows take positions 0, 1 and 2, and the ENCIDX_ constants used for the
  // aliases below and across this code must agree with them.
  Registry() {
    add("ASCII-8BIT", &ascii8bit_def);
    add("UTF-8", &utf8_def);
    add("US-ASCII", &usascii_def);
    add_alias("BINARY", ENCIDX_ASCII8BIT);
    add_alias("ASCII", ENCIDX_USASCII);
    add_alias("ANSI_X3.4-1968", ENCIDX_USASCII);
    add_alias("646", ENCIDX_USASCII);
    add_alias("CP65001", ENCIDX_UTF8);
  }
  // emplace leaves an existing key alone, so a name that is already taken keeps its first index;
  // alias checks for that before it calls here.
  void add_alias(std::string_view name, int idx) {
    by_name.emplace(lower(name), idx);
    aliases.emplace_back(std::string(name), idx);
  }
  // Appends a row and returns its position, so with three rows present the next name gets index 3.
  // def may be null for a name whose record comes later.
  int add(std::string_view name, zt_encoding_def *def) {
    int idx = (int)list.size();
    Entry e;
    e.name = std::string(name);
    e.def = def;
    // This can reallocate the list and so ends the life of any Entry reference a caller still
    // holds.
    list.push_back(std::move(e));
    by_name.emplace(lower(name), idx);
    // Stamps the plain index, without the dummy flag, into the shared record itself.
    if (def) def->index = idx;
    return idx;
  }
  // Matches names and aliases without regard to ASCII case and does not trigger a load; -1 means
  // the name is unknown.
  int find(std::string_view name) const {
    auto it = by_name.find(lower(name));
    return it == by_name.end() ? -1 : it->second;
  }
};

// Built on the first call and not deleted, so it stays usable for code that runs while the process
// exits.
Registry &reg() {
  static Registry *r = new Registry;
  return *r;
}

void define_constants(int idx, std::string_view name);

// A private copy of a record for an index of its own (replicas, second registrations).
zt_encoding_def *copy_record(const zt_encoding_def *src, int idx, bool dummy,
                             const char *name = nullptr) {
  // Copies the whole record, function pointers included, so a changed index or flag does not reach
  // the source encoding.
  auto copy = std::make_unique<zt_encoding_def>(*src);
  copy->index = idx | (dummy ? ZT_ENC_DUMMY_FLAG : 0);
  // Without a name the copy goes on sharing the source's name pointer.
  if (name) copy->name = strdup(name);  // lives as long as the record
  // Taken before the move below, which leaves copy empty.
  zt_encoding_def *p = copy.get();
  reg().copies.push_back(std::move(copy));
  return p;
}

}  // namespace

// A loaded record is returned at once. Otherwise a replica copies its base's record, loading that
// first if need be, and other names go to the loader, which is expected to fill the row through
// zt_enc_register. The result is read back from the row, so a load that brought nothing gives
// nullptr.
zt_encoding_def *from_index(int idx) {
  Registry &r = reg();
  if (idx < 0 || idx >= (int)r.list.size()) return nullptr;
  Entry &e = r.list[idx];
  if (e.def) return e.def;
  if (e.loading) return nullptr;
  e.loading = true;
  if (e.base >= 0) {
    // The recursive call may run a plug-in that adds rows and moves the list, so the base number
    // is copied out first and the row is looked up again afterwards instead of using e.
    int base = e.base;
    if (zt_encoding_def *b = from_index(base)) {
      Entry &self = r.list[idx];
      // The base may have become a dummy since replicate copied the flag, so it is merged again
      // here.
      self.dummy = self.dummy || r.list[base].dummy;
      self.def = copy_record(b, idx, self.dummy, self.name.c_str());
    }
  } else if (loader) {
    // Copied because the plug-in can add names while it runs, which would move the string inside
    // the row.
    std::string name = e.name;
    loader(name.c_str());  // the plug-in calls zt_enc_register
  }
  // Cleared after a failed load too, so a later lookup tries again.
  r.list[idx].loading = false;
  return r.list[idx].def;
}

// The view points into the row and can go stale when a name is added; callers that register
// something afterwards must copy it first, as enc_replicate does.
std::string_view name_of(int idx) {
  Registry &r = reg();
  if (idx < 0 || idx >= (int)r.list.size()) return {};
  return r.list[idx].name;
}

int count() { return (int)reg().list.size(); }
bool is_dummy(int idx) {
  Registry &r = reg();
  return idx >= 0 && idx < (int)r.list.size() && r.list[idx].dummy;
}

// The result is never null: a string whose plug-in cannot be loaded is handled by the octet rules.
// The first call for an encoding may load its plug-in.
zt_encoding_def *of_str(zt_value str) {
  zt_encoding_def *e = from_index(enc_index(str));
  return e ? e : &ascii8bit_def;
}

// Skips leading ASCII bytes cheaply, then walks the rest character by character. For UTF-8 bytes
// 41 C3 A9 the skip stops at C3, a length of 2 reaches the end, and the answer is CR_VALID; with
// A9 cut off it is CR_BROKEN. Empty input is CR_7BIT in an ASCII-compatible encoding and CR_VALID
// in others.
int scan_coderange(const char *p, const char *e, const zt_encoding_def *enc) {
  const char *q = p;
  if (ascii_compat(enc)) {
    while (q < e && !((unsigned char)*q & 0x80)) q++;
    if (q == e) return CR_7BIT;
    // Compares the address, so the shortcut serves the built-in record alone; a copy with the same
    // rules takes the walk below.
    if (enc == &ascii8bit_def) return CR_VALID;
  } else if (single_byte(enc)) {
    // Not ASCII compatible, so low bytes prove nothing and CR_7BIT is not given; str_comparable
    // would otherwise treat such text as plain ASCII.
    return CR_VALID;
  }
  while (q < e) {
    int n = enc->mbc_enc_len((const zt_uchar *)q, (const zt_uchar *)e, enc);
    // Zero or less means the bytes form no complete character, and a length beyond the end would
    // carry q past e.
    if (n <= 0 || n > e - q) return CR_BROKEN;
    q += n;
  }
  return CR_VALID;
}

// The scan does not return CR_UNKNOWN, so one pass is enough until the flags are cleared. Code
// that changes the bytes must clear them, or the old answer stays.
int coderange(zt_value str) {
  int cr = (int)((ZT_HEADER(str)->flags & CR_MASK) >> CR_SHIFT);
  if (cr == CR_UNKNOWN) {
    const char *p = zt_string_ptr(str);
    cr = scan_coderange(p, p + zt_string_length(str), of_str(str));
    set_coderange(str, cr);
  }
  return cr;
}

// UTF-8 "é" and the same two bytes in ASCII-8BIT are both CR_VALID under different indexes, so
// they do not compare equal, while "abc" in both does.
bool str_comparable(zt_value a, zt_value b) {
  int i1 = enc_index(a), i2 = enc_index(b);
  if (i1 == i2) return true;
  int c1 = coderange(a), c2 = coderange(b);
  if (c1 == CR_7BIT) {
    if (c2 == CR_7BIT) return true;
    // Here b holds a byte of 0x80 or more and a holds none, so a byte comparison gives the right
    // answer, unequal.
    if (ascii_compat(of_str(b))) return true;
  }
  if (c2 == CR_7BIT && ascii_compat(of_str(a))) return true;
  return false;
}

// There is one object per index, so scripts can compare encodings by identity. Indexes with no
// object yet read as nil from the array.
zt_value object_of(int idx) {
  Registry &r = reg();
  if (!r.objects) {
    r.objects = zt_ary_new();
    // The array is held by this C++ structure alone, so the collector has to be told to keep it.
    zt_gc_register_mark_object(r.objects);
  }
  zt_value obj = zt_ary_entry(r.objects, idx);
  if (ZT_NIL_P(obj)) {
    // The data pointer carries the index itself, not an address, which is why no mark or free
    // function is passed.
    obj = zt_data_object_alloc(zt_cEncoding, (void *)(intptr_t)idx, nullptr, nullptr);
    zt_ary_store(r.objects, idx, obj);
  }
  return obj;
}

// Repeating a declaration is harmless: a known name or alias just gives back its index.
int declare(const char *name) {
  Registry &r = reg();
  int idx = r.find(name);
  if (idx >= 0) return idx;
  idx = r.add(name, nullptr);
  define_constants(idx, name);
  return idx;
}

// Returns -1 when the alias is already in use. An unknown existing name is declared first, so
// aliases may arrive before the encoding they point to.
int alias(const char *alias, const char *existing) {
  Registry &r = reg();
  int idx = r.find(existing);
  if (idx < 0) idx = declare(existing);
  if (r.find(alias) >= 0) return -1;
  r.add_alias(alias, idx);
  define_constants(idx, alias);
  return idx;
}

// Records the link to the base and leaves copying to from_index. With three rows and an unknown
// base, the base is declared as 3 and the replica becomes 4. A name already taken gives -1.
int replicate(const char *name, const char *existing) {
  Registry &r = reg();
  if (r.find(name) >= 0) return -1;
  int base = r.find(existing);
  if (base < 0) base = declare(existing);
  int idx = r.add(name, nullptr);
  r.list[idx].base = base;
  r.list[idx].dummy = r.list[base].dummy;
  define_constants(idx, name);
  return idx;
}

// Turns a known name into a dummy or adds a new one. A new one gets a private copy of the octet
// rules, so it has a record without a plug-in.
int dummy(const char *name) {
  Registry &r = reg();
  int idx = r.find(name);
  if (idx < 0) {
    idx = r.add(name, nullptr);
    define_constants(idx, name);
  }
  Entry &e = r.list[idx];
  e.dummy = true;
  if (!e.def) e.def = copy_record(&ascii8bit_def, idx, true, e.name.c_str());
  // Needed for a record that was loaded before the name became a dummy; a fresh copy already has
  // the flag.
  e.def->index = idx | ZT_ENC_DUMMY_FLAG;
  return idx;
}

// The row keeps the mark whether or not a record is loaded, and an index outside the table is
// ignored.
void set_unicode(int idx) {
  Registry &r = reg();
  if (idx >= 0 && idx < (int)r.list.size()) {
    r.list[idx].unicode = true;
    if (r.list[idx].def) r.list[idx].def->flags |= ZT_ENC_UNICODE_FLAG;
  }
}

// Stores the base as text without looking it up, because load_encoding uses it to build a plug-in
// file name and the base need not be registered.
void set_base(const char *name, const char *base) {
  Registry &r = reg();
  int idx = r.find(name);
  if (idx < 0) idx = declare(name);
  r.list[idx].variant_of = base;
}

std::string_view base_of(int idx) {
  Registry &r = reg();
  if (idx < 0 || idx >= (int)r.list.size()) return {};
  return r.list[idx].variant_of;
}

bool is_unicode(int idx) {
  Registry &r = reg();
  return idx >= 0 && idx < (int)r.list.size() && r.list[idx].unicode;
}

// ---- plug-in loading ----

namespace {

// stat follows symbolic links, so a link to a plug-in counts and a directory of that name does
// not.
bool regular_file(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// enc/<file>.so on the load path, then beside the core library.
std::string plugin_path(const std::string &file) {
  std::string rel = "enc/" + file + ".so";
  if (zt_value lp = zt_load_path(); lp && zt_type(lp) == T_ARRAY) {
    for (long i = 0; i < zt_array_length(lp); i++) {
      zt_value d = zt_array_ptr(lp)[i];
      // Entries of the load path that are not strings are skipped, not converted.
      if (zt_type(d) != T_STRING) continue;
      std::string p = zt::to_std_string(d) + "/" + rel;
      if (regular_file(p)) return p;
    }
  }
  if (const char *env = getenv("ZOLT_LIBPATH")) {
    std::string s = env;
    size_t i = 0;
    // The loop ends by the break at the last part. "/a:/b" gives "/a" with j = 2, then i = 3 and
    // "/b" with no colon left; empty parts, as in "a::b", are skipped.
    while (i <= s.size()) {
      size_t j = s.find(':', i);
      std::string part = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
      if (!part.empty() && regular_file(part + "/" + rel)) return part + "/" + rel;
      if (j == std::string::npos) break;
      i = j + 1;
    }
  }
  // The last place tried. An empty result means that no file was found, which is what callers
  // test.
  std::string p = zt::default_plugin_dir() + "/" + rel;
  return regular_file(p) ? p : std::string();
}

// Plug-in file name of an encoding name: lower-cased, '-' to '_'.
std::string plugin_name(std::string_view name) {
  // Windows-1252 becomes windows_1252, which then serves both as the file name and as the tail of
  // the Init_ entry.
  std::string s = lower(name);
  for (char &c : s)
    if (c == '-') c = '_';
  return s;
}

// Opens a plug-in once and calls one of its entries; false when either is missing.
bool call_entry(const std::string &file, const std::string &entry) {
  // Handles are kept open, because registered records can live inside the plug-in's memory.
  static auto *handles = new std::unordered_map<std::string, void *>;
  void *h;
  if (auto it = handles->find(file); it != handles->end()) {
    h = it->second;
  } else {
    std::string path = plugin_path(file);
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL
    // keeps the plug-in's symbols from serving other libraries.
    h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) (*handles)[file] = h;  // a failure (no descriptor left, say) is tried again next time
  }
  if (!h) return false;
  auto fn = (void (*)())dlsym(h, entry.c_str());
  // The handle stays stored, so another entry of the same plug-in can still be called.
  if (!fn) return false;
  fn();
  return true;
}

// Loads the plug-in serving a declared name. A name served by the plug-in of its base
// (Big5-HKSCS, Big5-UAO) is reached through that plug-in's entry of the same name.
bool load_encoding(const char *name) {
  // Tries the encoding's own plug-in, then that of its base under the same entry name, and falls
  // back to octet rules as the last step.
  std::string file = plugin_name(name);
  if (call_entry(file, "Init_" + file)) return true;
  int idx = reg().find(name);
  std::string_view base = base_of(idx);
  if (!base.empty() && call_entry(plugin_name(base), "Init_" + file)) return true;
  if (idx < 0) return false;
  // A declared single-byte code page without a plug-in of its own keeps the octet rules.
  if (!reg().list[idx].def && plugin_path(file).empty()) {
    // Reached when no file exists at all. A file that exists but did not open leaves the row
    // without a record, so a later use can try it again.
    Entry &e = reg().list[idx];
    e.def = copy_record(&ascii8bit_def, idx, e.dummy, e.name.c_str());
  }
  return reg().list[idx].def != nullptr;
}

}  // namespace

void load_registry() {
  // Set before the registry plug-in runs, so that names it touches can already be loaded. If that
  // plug-in is missing, the built-in encodings and their aliases remain.
  loader = load_encoding;
  call_entry("charsetreg", "Init_charsetreg");
}

namespace {

bool const_char_ok(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Encoding::UTF_8 and friends: '-' and '.' become '_'; a name with lower-case letters also
// gets its all-upper-case form.
void define_constants(int idx, std::string_view name) {
  // Names registered before the class exists get no constant here; init_encoding_core goes over
  // them again once it does.
  if (!zt_cEncoding || name.empty()) return;
  std::string c(name);
  for (char &ch : c) {
    if (ch == '-' || ch == '.' || ch == ':') ch = '_';
    // One other character and the name gets no constant at all, though it can still be found by
    // its string.
    if (!const_char_ok(ch)) return;
  }
  zt_value obj = object_of(idx);
  bool has_lower = false;
  for (char ch : c)
    if (ch >= 'a' && ch <= 'z') has_lower = true;
  // UTF-8 gives UTF_8 alone, Windows-1252 gives Windows_1252 and WINDOWS_1252, and a name in small
  // letters is capitalised first. 646 starts with a digit and gets none. Constants already defined
  // are left as they are.
  if (c[0] >= 'A' && c[0] <= 'Z') {
    if (!zt_const_defined_at(zt_cEncoding, zt_intern(c.c_str())))
      zt_define_const(zt_cEncoding, c.c_str(), obj);
  } else if (c[0] >= 'a' && c[0] <= 'z') {
    std::string cap = c;
    cap[0] = (char)(cap[0] - 32);
    if (!zt_const_defined_at(zt_cEncoding, zt_intern(cap.c_str())))
      zt_define_const(zt_cEncoding, cap.c_str(), obj);
  } else {
    return;
  }
  if (has_lower) {
    std::string up = c;
    for (char &ch : up)
      if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 32);
    if (!zt_const_defined_at(zt_cEncoding, zt_intern(up.c_str())))
      zt_define_const(zt_cEncoding, up.c_str(), obj);
  }
}

// Worked out once and then kept, so a later change of locale has no effect. -2 marks "not computed
// yet", as -1 is already the answer for an unknown name. An unknown charset counts as US-ASCII.
int locale_index() {
  static int idx = -2;
  if (idx == -2) {
    const char *cs = nl_langinfo(CODESET);
    idx = cs && *cs ? reg().find(cs) : -1;
    if (idx < 0) idx = ENCIDX_USASCII;
  }
  return idx;
}

// Index of an object that carries an encoding, or -1.
int obj_enc_index(zt_value obj) {
  // Tested before the special constants, since an immediate symbol would otherwise be turned away
  // with -1.
  if (ZT_SYMBOL_P(obj)) {
    zt_value s = zt_id2str(ZT_SYM_TO_ID(obj));
    return ZT_TEST(s) ? enc_index(s) : ENCIDX_USASCII;
  }
  if (ZT_SPECIAL_CONST_P(obj)) return -1;
  switch (ZT_BUILTIN_TYPE(obj)) {
    case T_STRING:
    case T_REGEXP:
      return enc_index(obj);
    // An Encoding object stands for its own index; other data objects go on to the instance
    // variable.
    case T_DATA:
      if (zt_cEncoding && zt_class_of(obj) == zt_cEncoding)
        return (int)(intptr_t)ZT_DATA_PTR(obj);
      [[fallthrough]];
    default: {
      // The same name zt_enc_associate_index writes to; an object without it has no fixnum there
      // and answers -1.
      static zt_ident id_encoding = zt_intern("encoding");
      zt_value v = zt::ivar_get(obj, id_encoding);
      return ZT_FIXNUM_P(v) ? (int)ZT_FIX2LONG(v) : -1;
    }
  }
}

bool is_7bit_string(zt_value v) {
  return zt_type(v) == T_STRING && coderange(v) == CR_7BIT;
}

}  // namespace

int default_external_known = -1;
int default_external_index_slow() {
  // The index in a record can carry flag bits, which must go before it is compared with a table
  // position. If the default is 5 and its plug-in fails, UTF-8's record gives 1, which is returned
  // but not kept.
  int idx = zt_default_external_encoding()->index & ZT_ENC_INDEX_MASK;
  // not when its plug-in failed to load (UTF-8 stands in): the next read tries again
  if (idx == reg().default_external) default_external_known = idx;
  return idx;
}

}  // namespace zt::enc

using namespace zt;
using namespace zt::enc;

extern "C" {

int zt_enc_register(const char *name, zt_encoding_def *def) {
  if (!name || !def) return -1;
  Registry &r = reg();
  int idx = r.find(name);
  if (idx >= 0) {
    Entry &e = r.list[idx];
    if (e.def && e.def != def && !e.dummy)
      zt_raise(zt_eArgError, "encoding %s is already registered", name);
    if (e.def == def) return idx;
  } else {
    idx = r.add(name, nullptr);
    define_constants(idx, name);
  }
  Entry &e = r.list[idx];
  // A record already serving another index gets a copy, so each index reads its own.
  bool taken = false;
  for (int i = 0; i < (int)r.list.size(); i++)
    if (i != idx && r.list[i].def == def) taken = true;
  if (taken) {
    e.def = copy_record(def, idx, e.dummy);
  } else {
    // The caller's record is used in place, so it must live as long as the registry.
    e.def = def;
    def->index = idx | (e.dummy ? ZT_ENC_DUMMY_FLAG : 0);
  }
  return idx;
}

zt_encoding_def *zt_enc_find(const char *name) {
  int idx = zt_enc_find_index(name);
  return idx < 0 ? nullptr : from_index(idx);
}

// Finding a name also loads its record, so an index returned from here can be used at once.
int zt_enc_find_index(const char *name) {
  if (!name) return -1;
  int idx = reg().find(name);
  if (idx < 0) return -1;
  // a declared name whose plug-in cannot be loaded yet is not found
  return from_index(idx) ? idx : -1;
}

// Drops the flag bits, so the index field of a dummy's record can be passed in unchanged.
zt_encoding_def *zt_enc_from_index(int idx) { return from_index(idx & ZT_ENC_INDEX_MASK); }

int zt_enc_get_index(zt_value obj) { return obj_enc_index(obj); }

zt_encoding_def *zt_enc_get(zt_value obj) {
  int idx = obj_enc_index(obj);
  return idx < 0 ? nullptr : from_index(idx);
}

zt_value zt_enc_associate_index(zt_value obj, int idx) {
  idx &= ZT_ENC_INDEX_MASK;
  // Loads the record before the object is touched, so an index that cannot be used leaves it
  // unchanged.
  if (!from_index(idx)) zt_raise(zt_eArgError, "invalid encoding index %d", idx);
  if (ZT_SPECIAL_CONST_P(obj)) return obj;
  int t = ZT_BUILTIN_TYPE(obj);
  if (t == T_STRING || t == T_REGEXP) {
    // Comes before the frozen check, so a frozen string that already has this encoding is
    // accepted.
    if (enc_index(obj) == idx) return obj;
    zt_check_frozen(obj);
    set_enc_index(obj, idx);
    return obj;
  }
  static zt_ident id_encoding = zt_intern("encoding");
  zt::ivar_set(obj, id_encoding, ZT_INT2FIX(idx));
  return obj;
}

zt_value zt_enc_associate(zt_value obj, zt_encoding_def *enc) {
  return zt_enc_associate_index(obj, enc ? (enc->index & ZT_ENC_INDEX_MASK) : ENCIDX_ASCII8BIT);
}

void zt_enc_copy(zt_value dst, zt_value src) {
  int idx = obj_enc_index(src);
  zt_enc_associate_index(dst, idx < 0 ? ENCIDX_ASCII8BIT : idx);
}

// Finds the encoding in which both operands can be joined, or nullptr. UTF-8 "é" with US-ASCII "a"
// gives UTF-8, because the second is 7-bit; two strings with non-ASCII bytes in different
// encodings give nullptr.
zt_encoding_def *zt_enc_compatible(zt_value a, zt_value b) {
  int i1 = obj_enc_index(a), i2 = obj_enc_index(b);
  if (i1 < 0 || i2 < 0) return nullptr;
  zt_encoding_def *e1 = from_index(i1), *e2 = from_index(i2);
  if (!e1 || !e2) return nullptr;
  if (i1 == i2) return e1;
  bool s1 = zt_type(a) == T_STRING, s2 = zt_type(b) == T_STRING;
  // An empty string adds no bytes, so the other side decides. With a empty, e1 still wins if it
  // can hold b's 7-bit text.
  if (s2 && zt_string_length(b) == 0) return e1;
  if (s1 && zt_string_length(a) == 0)
    return (ascii_compat(e1) && is_7bit_string(b)) ? e1 : e2;
  if (!ascii_compat(e1) || !ascii_compat(e2)) return nullptr;
  // An operand that is not a string, such as a symbol, gives way when it is US-ASCII.
  if (!s2 && i2 == ENCIDX_USASCII) return e1;
  if (!s1 && i1 == ENCIDX_USASCII) return e2;
  if (s1) {
    int c1 = coderange(a);
    if (s2) {
      int c2 = coderange(b);
      // Exactly one 7-bit side lets the other side's encoding win. If both are 7-bit, the first
      // operand's is used; CR_VALID against CR_BROKEN falls through to nullptr.
      if (c1 != c2) {
        if (c1 == CR_7BIT) return e2;
        if (c2 == CR_7BIT) return e1;
      }
      if (c2 == CR_7BIT) return e1;
    }
    if (c1 == CR_7BIT) return e2;
  } else if (s2 && coderange(b) == CR_7BIT) {
    return e1;
  }
  return nullptr;
}

zt_encoding_def *zt_enc_check(zt_value a, zt_value b) {
  zt_encoding_def *e = zt_enc_compatible(a, b);
  if (!e) {
    std::string n1(name_of(obj_enc_index(a))), n2(name_of(obj_enc_index(b)));
    zt_raise(zt_eEncCompatError, "incompatible character encodings: %s and %s", n1.c_str(),
             n2.c_str());
  }
  return e;
}

int zt_enc_precise_mbclen(const char *p, const char *e, zt_encoding_def *enc) {
  // An empty range gives -2, which callers treat like other results of zero or less: no character.
  if (p >= e) return -1 - 1;
  return enc->mbc_enc_len((const zt_uchar *)p, (const zt_uchar *)e, enc);
}

int zt_enc_mbclen(const char *p, const char *e, zt_encoding_def *enc) {
  // Answers 1 even at the end, so a loop that advances by the result keeps moving.
  if (p >= e) return 1;
  return mbclen(p, e, enc);
}

int zt_enc_codelen(int code, zt_encoding_def *enc) {
  int n = enc->code_to_mbclen((zt_codepoint)code, enc);
  if (n <= 0) zt_raise(zt_eArgError, "invalid codepoint 0x%X in %s", (unsigned)code, enc->name);
  return n;
}

unsigned int zt_enc_codepoint_len(const char *p, const char *e, int *len, zt_encoding_def *enc) {
  if (p >= e) zt_raise(zt_eArgError, "empty string");
  int n = enc->mbc_enc_len((const zt_uchar *)p, (const zt_uchar *)e, enc);
  // Checked before decoding, because mbc_to_code should be given a complete character.
  if (n <= 0 || n > e - p) {
    std::string name(name_of(enc->index & ZT_ENC_INDEX_MASK));
    zt_raise(zt_eArgError, "invalid byte sequence in %s", name.c_str());
  }
  if (len) *len = n;
  return enc->mbc_to_code((const zt_uchar *)p, (const zt_uchar *)e, enc);
}

// Gives the range shifted, not the bare CR_ number: CR_VALID, 2, comes out as 0x200000.
int zt_enc_str_coderange(zt_value str) { return coderange(str) << 20; }

zt_value zt_enc_str_new(const char *ptr, long len, zt_encoding_def *enc) {
  zt_value s = zt_str_new(ptr, len);
  set_enc_index(s, enc ? (enc->index & ZT_ENC_INDEX_MASK) : ENCIDX_ASCII8BIT);
  return s;
}

zt_value zt_enc_str_buf_cat(zt_value str, const char *ptr, long len, zt_encoding_def *enc) {
  // The bytes are wrapped in a temporary string so that their encoding travels with them into the
  // append.
  zt_value tmp = zt_enc_str_new(ptr, len, enc);
  return zt_str_buf_append(str, tmp);
}

zt_encoding_def *zt_to_encoding(zt_value enc) {
  return from_index(zt_to_encoding_index(enc));
}

// An Encoding object gives its index directly; other values are converted to a string and looked
// up. A name that is unknown or cannot be loaded raises, so callers get a usable index.
int zt_to_encoding_index(zt_value v) {
  if (zt_cEncoding && !ZT_SPECIAL_CONST_P(v) && zt_class_of(v) == zt_cEncoding)
    return (int)(intptr_t)ZT_DATA_PTR(v);
  zt_value s = zt_string_value(&v);
  std::string name = zt::to_std_string(s);
  int idx = zt_enc_find_index(name.c_str());
  if (idx < 0) zt_raise(zt_eArgError, "unknown encoding name - %s", name.c_str());
  return idx;
}

zt_value zt_enc_from_encoding(zt_encoding_def *enc) {
  if (!enc) return ZT_VALUE_NIL;
  return object_of(enc->index & ZT_ENC_INDEX_MASK);
}

zt_encoding_def *zt_utf8_encoding(void) { return &utf8_def; }
zt_encoding_def *zt_usascii_encoding(void) { return &usascii_def; }
zt_encoding_def *zt_ascii8bit_encoding(void) { return &ascii8bit_def; }
int zt_utf8_encindex(void) { return ENCIDX_UTF8; }
int zt_usascii_encindex(void) { return ENCIDX_USASCII; }
int zt_ascii8bit_encindex(void) { return ENCIDX_ASCII8BIT; }

zt_encoding_def *zt_locale_encoding(void) {
  zt_encoding_def *e = from_index(locale_index());
  return e ? e : &usascii_def;
}

zt_encoding_def *zt_default_external_encoding(void) {
  Registry &r = reg();
  if (r.default_external < 0) {
    // A plain "C" locale would make every script's text US-ASCII; UTF-8 serves better.
    int l = locale_index();
    r.default_external = (l == ENCIDX_USASCII) ? ENCIDX_UTF8 : l;
  }
  // read for every line an IO reads: a loaded record is answered without the general lookup
  if (size_t idx = (size_t)r.default_external; idx < r.list.size() && r.list[idx].def) return r.list[idx].def;
  // Reached while the default's record is not loaded. A failure does not change the stored
  // default, so later calls try again.
  zt_encoding_def *e = from_index(r.default_external);
  return e ? e : &utf8_def;
}

zt_encoding_def *zt_default_internal_encoding(void) {
  Registry &r = reg();
  return r.default_internal < 0 ? nullptr : from_index(r.default_internal);
}

// These C entries turn a null name into -1 before the registry functions see it.
int zt_charsetreg_declare(const char *name) { return name ? declare(name) : -1; }
int zt_charsetreg_alias(const char *alias_name, const char *existing) {
  return alias_name && existing ? alias(alias_name, existing) : -1;
}
int zt_charsetreg_replicate(const char *name, const char *existing) {
  return name && existing ? replicate(name, existing) : -1;
}
int zt_charsetreg_dummy(const char *name) { return name ? dummy(name) : -1; }
void zt_charsetreg_set_unicode(int idx) { set_unicode(idx); }
void zt_enc_set_base(const char *name, const char *base) {
  if (name && base) set_base(name, base);
}

int zt_define_dummy_encoding(const char *name) {
  // Unlike zt_charsetreg_dummy, which converts a known name, this refuses one.
  if (reg().find(name) >= 0) zt_raise(zt_eArgError, "encoding %s is already registered", name);
  return dummy(name);
}

}  // extern "C"

// ------------------------------------------------------------------ Encoding class

namespace {

int self_index(zt_value self) { return (int)(intptr_t)ZT_DATA_PTR(self); }

zt_value enc_name(zt_value self) {
  return zt::str_new(name_of(self_index(self)), ENCIDX_USASCII);
}

zt_value enc_inspect(zt_value self) {
  int idx = self_index(self);
  std::string s = "#<Encoding:";
  s += name_of(idx);
  if (is_dummy(idx)) s += " (dummy)";
  s += ">";
  return zt::str_new(s, ENCIDX_USASCII);
}

zt_value enc_names(zt_value self) {
  int idx = self_index(self);
  Registry &r = reg();
  zt_value ary = zt_ary_new();
  zt_ary_push(ary, zt::str_new(name_of(idx), ENCIDX_USASCII));
  for (auto &a : r.aliases)
    if (a.second == idx) zt_ary_push(ary, zt::str_new(a.first, ENCIDX_USASCII));
  if (idx == locale_index()) zt_ary_push(ary, zt::str_new("locale", ENCIDX_USASCII));
  // Compares records, so while the chosen default cannot be loaded, UTF-8 is the one listed as
  // external.
  if (zt_default_external_encoding() == from_index(idx)) {
    zt_ary_push(ary, zt::str_new("external", ENCIDX_USASCII));
    zt_ary_push(ary, zt::str_new("filesystem", ENCIDX_USASCII));
  }
  return ary;
}

zt_value enc_dummy_p(zt_value self) { return ZT_BOOL(is_dummy(self_index(self))); }

zt_value enc_ascii_compatible_p(zt_value self) {
  zt_encoding_def *e = from_index(self_index(self));
  return ZT_BOOL(e && ascii_compat(e));
}

zt_value enc_s_find(zt_value, zt_value name) {
  if (zt_cEncoding && !ZT_SPECIAL_CONST_P(name) && zt_class_of(name) == zt_cEncoding) return name;
  zt_value s = zt_string_value(&name);
  // The special names are tested before the registry. "internal" gives nil while no internal
  // default is set.
  std::string n = lower(zt::to_std_string(s));
  if (n == "locale") return zt_enc_from_encoding(zt_locale_encoding());
  if (n == "external" || n == "filesystem")
    return zt_enc_from_encoding(zt_default_external_encoding());
  if (n == "internal") return zt_enc_from_encoding(zt_default_internal_encoding());
  return object_of(zt_to_encoding_index(s));
}

zt_value enc_s_list(zt_value) {
  zt_value ary = zt_ary_new();
  // Loads each encoding and leaves out those that fail. The count is read again on each pass,
  // since a load can register more names.
  for (int i = 0; i < count(); i++)
    if (from_index(i)) zt_ary_push(ary, object_of(i));
  return ary;
}

zt_value enc_s_name_list(zt_value) {
  zt_value ary = zt_ary_new();
  Registry &r = reg();
  // Unlike list, this loads nothing, so names without a usable plug-in appear too.
  for (int i = 0; i < count(); i++) zt_ary_push(ary, zt::str_new(r.list[i].name, ENCIDX_USASCII));
  for (auto &a : r.aliases) zt_ary_push(ary, zt::str_new(a.first, ENCIDX_USASCII));
  zt_ary_push(ary, zt::str_new("locale", ENCIDX_USASCII));
  zt_ary_push(ary, zt::str_new("external", ENCIDX_USASCII));
  zt_ary_push(ary, zt::str_new("filesystem", ENCIDX_USASCII));
  return ary;
}

zt_value enc_s_aliases(zt_value) {
  zt_value h = zt_hash_new();
  Registry &r = reg();
  for (auto &a : r.aliases)
    zt_hash_aset(h, zt::str_new(a.first, ENCIDX_USASCII),
                 zt::str_new(r.list[a.second].name, ENCIDX_USASCII));
  return h;
}

zt_value enc_s_default_external(zt_value) {
  return zt_enc_from_encoding(zt_default_external_encoding());
}
zt_value enc_s_default_internal(zt_value) {
  return zt_enc_from_encoding(zt_default_internal_encoding());
}
zt_value enc_s_set_default_external(zt_value, zt_value v) {
  if (ZT_NIL_P(v)) zt_raise(zt_eArgError, "default external can not be nil");
  // Converted first, so a bad name raises and the old default stays. The cached index is then
  // cleared, or reads would go on using the previous default.
  reg().default_external = zt_to_encoding_index(v);
  default_external_known = -1;
  return v;
}
zt_value enc_s_set_default_internal(zt_value, zt_value v) {
  reg().default_internal = ZT_NIL_P(v) ? -1 : zt_to_encoding_index(v);
  return v;
}

zt_value enc_s_compatible_p(zt_value, zt_value a, zt_value b) {
  return zt_enc_from_encoding(zt_enc_compatible(a, b));
}

// A new encoding with the receiver's rules under a name of its own.
zt_value enc_replicate(zt_value self, zt_value name) {
  zt_value s = zt_string_value(&name);
  std::string n = zt::to_std_string(s);
  // Checked up front so that the call to replicate below does not end in its -1 for a taken name.
  if (reg().find(n) >= 0) zt_raise(zt_eArgError, "encoding %s is already registered", n.c_str());
  // A copy, because replicate adds a row and could leave the view dangling.
  std::string base(name_of(self_index(self)));
  int idx = replicate(n.c_str(), base.c_str());
  if (!from_index(idx)) zt_raise(zt_eArgError, "invalid encoding index %d", idx);
  return object_of(idx);
}

// An encoding is dumped as its name, and loading looks that name up again, so index numbers need
// not match between processes.
zt_value enc_dump(int, const zt_value *, zt_value self) { return enc_name(self); }
zt_value enc_s_load(zt_value, zt_value name) { return enc_s_find(ZT_VALUE_NIL, name); }

}  // namespace

namespace zt {

void init_encoding_core() {
  if (!zt_eEncodingError) zt_eEncodingError = zt_define_class("EncodingError", zt_eStandardError);
  zt_cEncoding = zt_define_class("Encoding", zt_cObject);
  zt_undef_alloc_func(zt_cEncoding);
  zt_undef_method(zt_singleton_class(zt_cEncoding), "new");
  // An error class that already exists is reused and just published under Encoding, so code
  // holding it still rescues the same class.
  if (!zt_eEncCompatError)
    zt_eEncCompatError =
        zt_define_class_under(zt_cEncoding, "CompatibilityError", zt_eEncodingError);
  else if (!zt_const_defined_at(zt_cEncoding, zt_intern("CompatibilityError")))
    zt_const_set(zt_cEncoding, zt_intern("CompatibilityError"), zt_eEncCompatError);
  zt::define_methods(zt_cEncoding, {
                                        {"to_s", fn(enc_name), 0},
                                        {"name", fn(enc_name), 0},
                                        {"inspect", fn(enc_inspect), 0},
                                        {"names", fn(enc_names), 0},
                                        {"dummy?", fn(enc_dummy_p), 0},
                                        {"ascii_compatible?", fn(enc_ascii_compatible_p), 0},
                                        {"replicate", fn(enc_replicate), 1},
                                        {"_dump", fn(enc_dump), -1},
                                    });
  zt::define_singleton_methods(zt_cEncoding,
                               {
                                   {"find", fn(enc_s_find), 1},
                                   {"list", fn(enc_s_list), 0},
                                   {"name_list", fn(enc_s_name_list), 0},
                                   {"aliases", fn(enc_s_aliases), 0},
                                   {"default_external", fn(enc_s_default_external), 0},
                                   {"default_internal", fn(enc_s_default_internal), 0},
                                   {"default_external=", fn(enc_s_set_default_external), 1},
                                   {"default_internal=", fn(enc_s_set_default_internal), 1},
                                   {"compatible?", fn(enc_s_compatible_p), 2},
                                   {"_load", fn(enc_s_load), 1},
                               });
  Registry &r = reg();
  // Makes up for names that were registered while define_constants had no class to define them on.
  for (int i = 0; i < (int)r.list.size(); i++) define_constants(i, r.list[i].name);
  for (auto &a : r.aliases) define_constants(a.second, a.first);
  // Comes last, so names the plug-in registers get their constants as they are added.
  enc::load_registry();
}

std::string encoding_plugin_path(const std::string &file) { return enc::plugin_path(file); }

}  // namespace zt
