// Hash: an insertion-ordered table of values keyed by eql? and #hash.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "array/array.h"
#include "zolt/st.h"

// Implements the script-visible Hash class and the C entry points that the rest of the runtime
// uses on hashes. Each hash object owns an st table, created only when first needed, plus a
// default held in ifnone, which is either a plain value or a proc depending on a header flag.
// Writes go through a frozen check and then a find-or-append step, while most walks go through
// hash_each, which raises an iteration level that makes inserts of new keys fail. Keys are matched
// by value unless the table was switched to identity comparison, and that choice lives in the
// table's type pointer. init_hash must run before script methods are used, because it interns the
// method names and registers the class, its allocator and its collector hooks.
ZT_API zt_value zt_cHash = 0;

using namespace zt::coll;

namespace {

// Tells how ifnone is to be read: with the flag set it is a proc to call with the hash and the
// key, without it a value to hand back. The two must change together, or a proc would be returned
// as a plain value or a plain value would be called.
constexpr uint64_t HASH_PROC_DEFAULT = ZT_FLAG_USER(2);

zt_ident id_hash, id_call, id_dig, id_default, id_to_hash, id_inspect;

inline zt_hash_object *hobj(zt_value h) { return reinterpret_cast<zt_hash_object *>(h); }

// Spreads the input bits over the whole word. Each step can be undone, so two different words
// never give the same result; zero stays zero.
inline uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The table expects 0 for a match, the reverse of eql_value's answer. Both callbacks can run
// script code through a key's own eql? or #hash, so any table search may have side effects.
int value_compare(st_data_t a, st_data_t b) { return zt::eql_value(a, b) ? 0 : 1; }
st_index_t value_hash(st_data_t key) { return zt::hash_value(key); }
constexpr st_hash_type kValueType = {value_compare, value_hash};

// Compares the value words themselves, so two separate strings with the same bytes are two keys.
// No script code runs here.
int ident_compare(st_data_t a, st_data_t b) { return a != b; }
st_index_t ident_hash(st_data_t key) { return mix64(key); }
// The addresses of kValueType and kIdentType serve as the mark of a table's kind: other code
// compares t->type with &kIdentType, so there must be just one instance of each.
constexpr st_hash_type kIdentType = {ident_compare, ident_hash};

// May be null: a hash that has never stored anything has no table, and each reader has to allow
// for that.
st_table *table(zt_value h) { return hobj(h)->ntbl; }
st_table *table_create(zt_value h) {
  if (!hobj(h)->ntbl) hobj(h)->ntbl = st_init_table(&kValueType);
  return hobj(h)->ntbl;
}
// Clearing the top bit of the count keeps the conversion to long from ever turning negative. A
// missing table counts as zero entries.
long hsize(zt_value h) {
  st_table *t = table(h);
  return t ? (long)(t->num_entries & (~0ULL >> 1)) : 0;
}

// Must come before any change to the entries or the default. The flag is tested inline so that the
// usual unfrozen case costs no call.
void hash_modify(zt_value h) {
  if (ZT_HEADER(h)->flags & ZT_FLAG_FROZEN) zt_check_frozen(h);
}

// Leaves the table unset until the first store. A klass of 0 is used for hidden hashes, which
// zt_hash_dup later turns into ordinary ones.
zt_value hash_alloc(zt_value klass) {
  zt_value h = zt::new_object(klass, T_HASH);
  hobj(h)->ifnone = ZT_VALUE_NIL;
  return h;
}

// Marks the hash as being walked for the guard's lifetime: new keys are refused meanwhile.
struct IterLevel {
  zt_value h;
  st_table *t;
  // The table pointer is remembered, so the destructor lowers the level on the very table whose
  // level was raised, even if the hash has since gained or changed its table pointer.
  explicit IterLevel(zt_value hash) : h(hash), t(table(hash)) {
    hobj(h)->iter_lev++;
    if (t) t->iter_lev++;
  }
  // Being a destructor, this also covers the early return of a walk that was stopped, so the
  // levels stay balanced. Nested walks add up, and inserts are allowed again only when the
  // outermost one ends.
  ~IterLevel() {
    hobj(h)->iter_lev--;
    if (t) t->iter_lev--;
  }
};

// Calls f(key, value) for each entry in order; f answers ST_CONTINUE, ST_STOP or ST_DELETE.
template <typename F>
void hash_each(zt_value h, F &&f) {
  st_table *t = table(h);
  if (!t || hsize(h) == 0) return;
  IterLevel guard(h);
  // The bound is read again on each turn because f may run script code that shrinks the table.
  for (st_index_t i = t->entries_start; i < t->entries_bound; i++) {
    // The entry is copied, not referenced, since f may change the table underneath. A hash of all
    // ones marks a slot whose entry was deleted.
    st_table_entry e = t->entries[i];
    if (e.hash == ~0ULL) continue;
    int r = f((zt_value)e.key, (zt_value)e.record);
    if (r == ST_STOP) return;
    // f may itself have removed this entry, so the slot is checked again to be in range, live and
    // under the same key before it is removed. Otherwise the removal could hit a slot that is
    // already empty.
    if (r == ST_DELETE && i < t->entries_bound && t->entries[i].hash != ~0ULL &&
        t->entries[i].key == e.key) {
      // Checked here as well as before the walk, because the block may have frozen the hash in the
      // meantime.
      hash_modify(h);
      st_remove_position(t, i);
    }
  }
}

// Used only after a lookup has missed. The proc gets the hash itself, so it can store the value it
// computes; nothing is stored here.
zt_value hash_default_value(zt_value h, zt_value key) {
  if (ZT_HEADER(h)->flags & HASH_PROC_DEFAULT)
    return zt_funcall(hobj(h)->ifnone, id_call, 2, h, key);
  return hobj(h)->ifnone;
}

// Finds the key first and appends only when it is absent, so storing to an existing key keeps its
// position and its original key object. With a=1, b=2 stored, setting a to 3 gives a=3, b=2.
void hash_insert(zt_value h, zt_value key, zt_value val, bool copy_string_keys) {
  hash_modify(h);
  st_table *t = table_create(h);
  uint64_t hv = st_key_hash(t, key);
  int64_t ix = st_find_hashed(t, hv, key);
  if (ix >= 0) {
    st_set_record(t, (uint64_t)ix, val);
    return;
  }
  // Tested only after the search failed: replacing the value of an existing key during a walk is
  // allowed, while a new entry could move the entry array or extend the walk.
  if (hobj(h)->iter_lev > 0)
    zt_raise(zt_eRuntimeError, "can't add a new key into hash during iteration");
  // An unfrozen string could be changed by its owner later, and its entry would then sit under an
  // outdated hash. Identity tables must keep the very object, since a copy would never be found
  // again by the original.
  if (copy_string_keys && is_string(key) && !(ZT_HEADER(key)->flags & ZT_FLAG_FROZEN) &&
      t->type != &kIdentType)
    key = zt_str_new_frozen(key);  // same bytes, so the same hash
  st_append_hashed(t, hv, key, val);
}

zt_value to_hash(zt_value v) {
  if (is_hash(v)) return v;
  return zt_convert_type(v, T_HASH, "Hash", "to_hash");
}

// A negative max means there is no upper limit.
void check_arity(int argc, int min, int max) {
  if (argc < min || (max >= 0 && argc > max)) zt_error_arity(argc, min, max);
}

}  // namespace

namespace zt {

// Must agree with eql_value: keys that are equal there need the same hash here, or a lookup would
// miss them. Immediate values other than flonums are hashed by their own word, which is all their
// equality depends on.
uint64_t hash_value(zt_value key) {
  if (ZT_FIXNUM_P(key) || ZT_SYMBOL_P(key) || (ZT_SPECIAL_CONST_P(key) && !ZT_FLONUM_P(key)))
    return mix64(key);
  int type = zt_type(key);
  // Floats are hashed by their numeric bits and not by their value word, so an immediate float and
  // a heap float of the same value land on one hash.
  if (type == T_FLOAT) {
    double d = zt_float_value(key);
    if (d == 0.0) d = 0.0;  // -0.0 and 0.0 are one key
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return mix64(bits ^ 0x5bd1e995ULL);
  }
  // Restricted to the plain String class, because a subclass may define its own #hash and has to
  // be asked through the call below.
  if (type == T_STRING && zt_class_of(key) == zt_cString)
    return st_hash(zt_string_ptr(key), (size_t)zt_string_length(key), 0x2545f4914f6cdd1dULL);
  zt_value hv = zt_funcall(key, id_hash, 0);
  // A script-defined #hash may answer anything. A fixnum or bignum ends the loop at once; other
  // answers are converted to an integer first and then looked at again.
  for (;;) {
    if (ZT_FIXNUM_P(hv)) return mix64((uint64_t)ZT_FIX2LONG(hv));
    if (zt_type(hv) == T_BIGNUM) return mix64(zt_big2ulong_pack(hv));
    hv = zt_to_int(hv);
  }
}

// Settles the built-in cases without a method call and asks the key's eql? only for the rest. The
// identity test comes first, so a NaN object matches itself although it is unequal to every
// number.
bool eql_value(zt_value a, zt_value b) {
  if (a == b) return true;
  // Fixnums and symbols are equal only when their words are, and that was tested above, so a
  // mismatch on either side is final.
  if (ZT_FIXNUM_P(a) || ZT_SYMBOL_P(a) || ZT_FIXNUM_P(b) || ZT_SYMBOL_P(b)) return false;
  if (ZT_SPECIAL_CONST_P(a) && !ZT_FLONUM_P(a)) return false;
  int ta = zt_type(a), tb = zt_type(b);
  // No conversion between number types: 1 and 1.0 are separate keys. Two floats compare
  // numerically, so 0.0 and -0.0 match, as their shared hash requires.
  if (ta == T_FLOAT || tb == T_FLOAT) {
    if (ta != tb) return false;
    return zt_float_value(a) == zt_float_value(b);
  }
  if (ta == T_STRING && tb == T_STRING && zt_class_of(a) == zt_cString &&
      zt_class_of(b) == zt_cString) {
    // Lengths are compared first, so memcmp never reads past the shorter string.
    return zt_string_length(a) == zt_string_length(b) &&
           std::memcmp(zt_string_ptr(a), zt_string_ptr(b), (size_t)zt_string_length(a)) == 0;
  }
  static zt_ident id_eql = zt_intern("eql?");
  return ZT_TEST(zt_funcall(a, id_eql, 1, b));
}

// Collector hook: reports the default or default proc along with each live key and value. Deleted
// slots are skipped since their contents no longer belong to the hash.
void hash_mark(zt_value h) {
  mark_value(hobj(h)->ifnone);
  st_table *t = table(h);
  if (!t) return;
  for (st_index_t i = t->entries_start; i < t->entries_bound; i++) {
    const st_table_entry &e = t->entries[i];
    if (e.hash == ~0ULL) continue;
    mark_value((zt_value)e.key);
    mark_value((zt_value)e.record);
  }
}

// Collector hook for a dead hash. The table belongs to this hash alone, which is why copies are
// made with st_copy and not by sharing the pointer.
void hash_free(zt_value h) {
  st_free_table(hobj(h)->ntbl);
  hobj(h)->ntbl = nullptr;
}

}  // namespace zt

namespace zt::coll {

// The hash has class 0, so it is not an instance of any script class.
zt_value hash_new_hidden() { return hash_alloc(0); }

// Creates the class on first request, so other setup code may ask for it before init_hash has run,
// and later calls get the same class.
zt_value hash_class() {
  if (!zt_cHash) zt_cHash = zt_define_class("Hash", zt_cObject);
  return zt_cHash;
}

// The return value tells a stored nil from a missing key; val is left untouched on a miss and may
// be null when only presence matters. Defaults are not consulted.
bool hash_lookup(zt_value h, zt_value key, zt_value *val) {
  st_table *t = table(h);
  st_data_t v;
  if (!t || !st_lookup(t, key, &v)) return false;
  if (val) *val = (zt_value)v;
  return true;
}

// Stores the key object as given, without the frozen copy, so the caller must pass a key that will
// not change, such as one already held by another hash.
void hash_store_raw(zt_value h, zt_value key, zt_value val) { hash_insert(h, key, val, false); }

// Only a hint: it works on a hash that has no table yet and does nothing otherwise, so existing
// entries are never touched.
void hash_reserve(zt_value h, long n) {
  if (!hobj(h)->ntbl && n > 0) hobj(h)->ntbl = st_init_table_with_size(&kValueType, (st_index_t)n);
}

// A hash without a table answers false before the frozen check, so callers that must raise on a
// frozen empty hash call hash_modify themselves first.
bool hash_delete_key(zt_value h, zt_value key, zt_value *val) {
  st_table *t = table(h);
  if (!t) return false;
  hash_modify(h);
  st_data_t k = key, v;
  if (!st_delete(t, &k, &v)) return false;
  if (val) *val = (zt_value)v;
  return true;
}

zt_value enum_size_of_hash(zt_value obj, zt_value, zt_value) { return ZT_LONG2NUM(hsize(obj)); }

}  // namespace zt::coll

namespace {

// Compares a plain String key with a stored key without running script code: gives up on a
// stored key whose eql? is not the built-in byte compare.
int literal_compare(st_data_t a, st_data_t b) {
  zt_value k = (zt_value)b;
  // An immediate or a float can never equal a string, so it is a plain mismatch and the search may
  // go on. Any other object, including an instance of a String subclass, might have its own eql?
  // and makes the search give up.
  if (ZT_SPECIAL_CONST_P(k) || ZT_BUILTIN_TYPE(k) == T_FLOAT) return 1;
  if (ZT_BUILTIN_TYPE(k) != T_STRING || zt_class_of(k) != zt_cString) return -1;
  return zt::eql_value((zt_value)a, k) ? 0 : 1;
}

// Position of lit's entry (-1 when absent, -2 to go the general way) and its hash.
int64_t literal_find(st_table *t, zt_value lit, uint64_t *hv) {
  *hv = st_key_hash(t, lit);
  return st_find_hashed_by(t, *hv, lit, literal_compare);
}

}  // namespace

namespace zt::coll {

// Shortcut for reading h[lit] with a plain String literal. False means nothing was decided and the
// caller has to make the ordinary call; true means val is set, either to the stored value or to
// the plain default.
bool hash_aref_literal(zt_value h, zt_value lit, zt_value *val) {
  st_table *t = table(h);
  // Under identity comparison the key's object matters and not its bytes, so the byte search below
  // would give wrong hits.
  if (t && t->type == &kIdentType) return false;
  if (t) {
    uint64_t hv;
    int64_t ix = literal_find(t, lit, &hv);
    if (ix == -2) return false;
    if (ix >= 0) {
      *val = (zt_value)t->entries[ix].record;
      return true;
    }
  }
  // A default proc is script code, so a miss on such a hash is left to the general way.
  if (ZT_HEADER(h)->flags & HASH_PROC_DEFAULT) return false;
  *val = hobj(h)->ifnone;
  return true;
}

// h[key] = val for a plain String key; a new entry gets a frozen copy of key, or key itself
// (frozen) when keep is set.
static bool aset_string(zt_value h, zt_value key, zt_value val, bool keep) {
  st_table *t = table(h);
  // errors are raised the general way
  if ((t && t->type == &kIdentType) || (ZT_HEADER(h)->flags & ZT_FLAG_FROZEN)) return false;
  // Created only after the checks above, so a refused store on a frozen hash leaves it without a
  // table.
  t = table_create(h);
  uint64_t hv;
  int64_t ix = literal_find(t, key, &hv);
  if (ix == -2) return false;
  if (ix >= 0) {
    st_set_record(t, (uint64_t)ix, val);
    return true;
  }
  // A new key during a walk has to raise, and the general way does that. Replacing an existing
  // value was already handled above.
  if (hobj(h)->iter_lev > 0) return false;
  if (!keep) key = str_new(std::string_view(zt_string_ptr(key), (size_t)zt_string_length(key)), enc_index(key));
  // With keep set this freezes the caller's own string, so it must be one that nobody else expects
  // to modify. If the key was already present, the string was left unfrozen because it was never
  // stored.
  ZT_HEADER(key)->flags |= ZT_FLAG_FROZEN;
  st_append_hashed(t, hv, key, val);
  return true;
}

bool hash_aset_literal(zt_value h, zt_value lit, zt_value val) { return aset_string(h, lit, val, false); }

bool hash_aset_fresh(zt_value h, zt_value key, zt_value val) {
  return !(ZT_HEADER(h)->flags & HASH_PROC_DEFAULT) && aset_string(h, key, val, true);
}

}  // namespace zt::coll

extern "C" {

// Creates the table when there is none, so C callers always get a usable pointer. Changes made
// through it bypass the frozen check and the iteration level of the hash.
st_table *zt_hash_tbl(zt_value hash) { return table_create(hash); }

zt_value zt_hash_new(void) { return hash_alloc(hash_class()); }

zt_value zt_hash_aref(zt_value hash, zt_value key) {
  zt_value v;
  if (hash_lookup(hash, key, &v)) return v;
  return hash_default_value(hash, key);
}

zt_value zt_hash_aset(zt_value hash, zt_value key, zt_value val) {
  hash_insert(hash, key, val, true);
  return val;
}

// Ignores the hash's own default and answers def on a miss; a stored nil is returned as nil.
zt_value zt_hash_lookup2(zt_value hash, zt_value key, zt_value def) {
  zt_value v;
  return hash_lookup(hash, key, &v) ? v : def;
}

zt_value zt_hash_lookup(zt_value hash, zt_value key) {
  return zt_hash_lookup2(hash, key, ZT_VALUE_NIL);
}

zt_value zt_hash_fetch(zt_value hash, zt_value key) {
  zt_value v;
  if (hash_lookup(hash, key, &v)) return v;
  std::string k = zt::inspect(key);
  zt_raise(zt_eKeyError, "key not found: %s", k.c_str());
}

// Nil means either that the key was absent or that its value was nil. Unlike the script method,
// this never yields to a block.
zt_value zt_hash_delete(zt_value hash, zt_value key) {
  hash_modify(hash);
  zt_value v;
  return hash_delete_key(hash, key, &v) ? v : ZT_VALUE_NIL;
}

// The block only votes; hash_each removes the entry after the block has returned, which keeps the
// walk's position valid.
zt_value zt_hash_delete_if(zt_value hash) {
  if (!zt_block_given_p()) return enum_for(hash, "delete_if", 0, nullptr, enum_size_of_hash);
  hash_modify(hash);
  hash_each(hash, [&](zt_value k, zt_value v) {
    return rtest(zt_yield_values(2, k, v)) ? ST_DELETE : ST_CONTINUE;
  });
  return hash;
}

zt_value zt_hash_clear(zt_value hash) {
  hash_modify(hash);
  if (st_table *t = table(hash)) st_clear(t);
  return hash;
}

zt_value zt_hash_size(zt_value hash) { return ZT_LONG2NUM(hsize(hash)); }
long zt_hash_size_num(zt_value hash) { return hsize(hash); }

zt_value zt_hash_keys(zt_value hash) {
  zt_value a = zt_ary_new2(hsize(hash));
  hash_each(hash, [&](zt_value k, zt_value) {
    zt_ary_push(a, k);
    return ST_CONTINUE;
  });
  return a;
}

zt_value zt_hash_values(zt_value hash) {
  zt_value a = zt_ary_new2(hsize(hash));
  hash_each(hash, [&](zt_value, zt_value v) {
    zt_ary_push(a, v);
    return ST_CONTINUE;
  });
  return a;
}

// Copies the table with its comparison kind, and the default with its flag. A singleton class is
// replaced by the real class beneath it, and a hidden hash becomes a plain Hash. The frozen flag
// is not carried over, so the copy can be modified.
zt_value zt_hash_dup(zt_value hash) {
  zt_value klass = zt_class_of(hash);
  if (klass == 0 || zt::is_singleton(klass)) klass = klass ? zt::real_class(klass) : zt_cHash;
  zt_value h = hash_alloc(klass);
  if (table(hash)) hobj(h)->ntbl = st_copy(table(hash));
  hobj(h)->ifnone = hobj(hash)->ifnone;
  ZT_HEADER(h)->flags |= ZT_HEADER(hash)->flags & HASH_PROC_DEFAULT;
  return h;
}

zt_value zt_hash_freeze(zt_value hash) { return zt_obj_freeze(hash); }

zt_value zt_hash_has_key(zt_value hash, zt_value key) {
  return ZT_BOOL(hash_lookup(hash, key, nullptr));
}

zt_value zt_check_hash_type(zt_value obj) {
  return zt_check_convert_type(obj, T_HASH, "Hash", "to_hash");
}

zt_value zt_hash_set_ifnone(zt_value hash, zt_value ifnone) {
  hobj(hash)->ifnone = ifnone;
  return hash;
}

// zt_Hash lives with the other Kernel conversions (vm/object.cpp).

void zt_hash_foreach(zt_value hash, int (*func)(zt_value key, zt_value val, zt_value arg),
                     zt_value arg) {
  hash_each(hash, [&](zt_value k, zt_value v) { return func(k, v, arg); });
}

}  // extern "C"

namespace {

// ------------------------------------------------------------ construction
zt_value hash_initialize(int argc, const zt_value *argv, zt_value self) {
  hash_modify(self);
  if (zt_block_given_p()) {
    check_arity(argc, 0, 0);
    hobj(self)->ifnone = zt_block_proc();
    ZT_HEADER(self)->flags |= HASH_PROC_DEFAULT;
  } else {
    check_arity(argc, 0, 1);
    hobj(self)->ifnone = argc ? argv[0] : ZT_VALUE_NIL;
  }
  return self;
}

// Accepts one hash, one array of pairs, or a flat list of keys and values. Hash[[[1, 2], [3]]]
// gives 1=>2 and 3=>nil, while Hash[1, 2, 3] has an odd count and raises.
zt_value hash_s_create(int argc, const zt_value *argv, zt_value klass) {
  if (argc == 1) {
    zt_value src = zt_check_hash_type(argv[0]);
    if (!ZT_NIL_P(src)) {
      zt_value h = hash_alloc(klass);
      // Takes over entries and comparison kind but not the default, which stays nil in the new
      // hash.
      if (table(src)) hobj(h)->ntbl = st_copy(table(src));
      return h;
    }
    zt_value pairs = zt_check_array_type(argv[0]);
    if (!ZT_NIL_P(pairs)) {
      zt_value h = hash_alloc(klass);
      // The length and the element pointer are read again on each turn, because converting an
      // element may run script code that changes the array.
      for (long i = 0; i < ary_len(pairs); i++) {
        zt_value p = zt_check_array_type(ary_ptr(pairs)[i]);
        // Elements that are not arrays are passed over silently; only arrays of the wrong length
        // raise.
        if (ZT_NIL_P(p)) continue;
        long n = ary_len(p);
        if (n == 1 || n == 2) zt_hash_aset(h, ary_ptr(p)[0], n == 2 ? ary_ptr(p)[1] : ZT_VALUE_NIL);
        else
          zt_raise(zt_eArgError, "invalid number of elements (%ld for 1..2)", n);
      }
      return h;
    }
  }
  // A single argument that was neither a hash nor an array also ends up here, since one is odd.
  if (argc % 2) zt_raise(zt_eArgError, "odd number of arguments for Hash");
  zt_value h = hash_alloc(klass);
  for (int i = 0; i < argc; i += 2) zt_hash_aset(h, argv[i], argv[i + 1]);
  return h;
}

zt_value hash_s_try_convert(zt_value, zt_value obj) { return zt_check_hash_type(obj); }

// Also serves initialize_copy. Takes the entries, comparison kind and default of other, and works
// on a private copy so the two hashes share no table afterwards.
zt_value hash_replace(zt_value self, zt_value other) {
  hash_modify(self);
  other = to_hash(other);
  if (self == other) return self;
  if (hobj(self)->iter_lev > 0) zt_raise(zt_eRuntimeError, "can't replace hash during iteration");
  // the table itself stays: another thread may be inside a search of it
  st_table *src = table(other) ? st_copy(table(other)) : st_init_table(&kValueType);
  if (table(self)) {
    // After the swap src holds the old entries, so freeing it drops those and not the new ones.
    st_swap_contents(table(self), src);
    st_free_table(src);
  } else {
    hobj(self)->ntbl = src;
  }
  hobj(self)->ifnone = hobj(other)->ifnone;
  ZT_HEADER(self)->flags =
      (ZT_HEADER(self)->flags & ~HASH_PROC_DEFAULT) | (ZT_HEADER(other)->flags & HASH_PROC_DEFAULT);
  return self;
}

// ------------------------------------------------------------ access
zt_value hash_aref_m(zt_value self, zt_value key) { return zt_hash_aref(self, key); }
zt_value hash_aset_m(zt_value self, zt_value key, zt_value val) {
  return zt_hash_aset(self, key, val);
}

// On a miss the block wins over the second argument. The closing call to zt_hash_fetch is there to
// raise the KeyError with its message.
zt_value hash_fetch_m(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 1, 2);
  zt_value v;
  if (hash_lookup(self, argv[0], &v)) return v;
  if (zt_block_given_p()) return zt_yield(argv[0]);
  if (argc == 2) return argv[1];
  return zt_hash_fetch(self, argv[0]);
}

zt_value hash_key_p(zt_value self, zt_value key) { return zt_hash_has_key(self, key); }

zt_value hash_value_p(zt_value self, zt_value val) {
  bool found = false;
  hash_each(self, [&](zt_value, zt_value v) {
    if (zt::obj_equal(v, val)) {
      found = true;
      return ST_STOP;
    }
    return ST_CONTINUE;
  });
  return ZT_BOOL(found);
}

zt_value hash_key(zt_value self, zt_value val) {
  zt_value found = ZT_VALUE_NIL;
  hash_each(self, [&](zt_value k, zt_value v) {
    if (zt::obj_equal(v, val)) {
      found = k;
      return ST_STOP;
    }
    return ST_CONTINUE;
  });
  return found;
}

zt_value hash_keys_m(zt_value self) { return zt_hash_keys(self); }
zt_value hash_values_m(zt_value self) { return zt_hash_values(self); }

// Missing keys go through the default, so the result has one element per argument, unlike
// fetch_values, which yields or raises.
zt_value hash_values_at(int argc, const zt_value *argv, zt_value self) {
  zt_value r = zt_ary_new2(argc);
  for (int i = 0; i < argc; i++) zt_ary_push(r, zt_hash_aref(self, argv[i]));
  return r;
}

zt_value hash_fetch_values(int argc, const zt_value *argv, zt_value self) {
  zt_value r = zt_ary_new2(argc);
  bool blk = zt_block_given_p();
  for (int i = 0; i < argc; i++) {
    zt_value v;
    if (hash_lookup(self, argv[i], &v)) zt_ary_push(r, v);
    else if (blk) zt_ary_push(r, zt_yield(argv[i]));
    else zt_hash_fetch(self, argv[i]);
  }
  return r;
}

// Resolves the first key here and passes the remaining ones to the found value's own dig, so
// nested arrays and hashes can be mixed. A nil on the way ends the search with nil.
zt_value hash_dig(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 1, -1);
  zt_value v = zt_hash_aref(self, argv[0]);
  if (argc == 1 || ZT_NIL_P(v)) return v;
  return zt_funcall2(v, id_dig, argc - 1, argv + 1);
}

zt_value hash_size_m(zt_value self) { return zt_hash_size(self); }
zt_value hash_empty_p(zt_value self) { return ZT_BOOL(hsize(self) == 0); }

// Returns the key object held in the table and not the one asked for, since the two may differ
// while being equal: with 0.0 stored, asking for -0.0 gives a pair that starts with 0.0.
zt_value hash_assoc(zt_value self, zt_value key) {
  zt_value v;
  if (!hash_lookup(self, key, &v)) return ZT_VALUE_NIL;
  zt_value stored = key;
  st_data_t sk;
  if (st_get_key(table(self), key, &sk)) stored = (zt_value)sk;
  return zt_assoc_new(stored, v);
}

zt_value hash_rassoc(zt_value self, zt_value val) {
  zt_value found = ZT_VALUE_NIL;
  hash_each(self, [&](zt_value k, zt_value v) {
    if (zt::obj_equal(v, val)) {
      found = zt_assoc_new(k, v);
      return ST_STOP;
    }
    return ST_CONTINUE;
  });
  return found;
}

// ------------------------------------------------------------ defaults
zt_value hash_default(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  if (ZT_HEADER(self)->flags & HASH_PROC_DEFAULT) {
    if (argc == 0) return ZT_VALUE_NIL;
    return zt_funcall(hobj(self)->ifnone, id_call, 2, self, argv[0]);
  }
  return hobj(self)->ifnone;
}

// Clearing the flag makes v a plain value, so even a Proc assigned this way is returned on a miss
// and not called.
zt_value hash_set_default(zt_value self, zt_value v) {
  hash_modify(self);
  hobj(self)->ifnone = v;
  ZT_HEADER(self)->flags &= ~HASH_PROC_DEFAULT;
  return v;
}

zt_value hash_default_proc(zt_value self) {
  return (ZT_HEADER(self)->flags & HASH_PROC_DEFAULT) ? hobj(self)->ifnone : ZT_VALUE_NIL;
}

// Nil removes the default altogether. The type is checked before anything is assigned, so a wrong
// argument leaves the old default in place.
zt_value hash_set_default_proc(zt_value self, zt_value proc) {
  hash_modify(self);
  if (ZT_NIL_P(proc)) {
    hobj(self)->ifnone = ZT_VALUE_NIL;
    ZT_HEADER(self)->flags &= ~HASH_PROC_DEFAULT;
    return proc;
  }
  if (!zt_obj_is_proc(proc))
    zt_raise(zt_eTypeError, "wrong default_proc type %s (expected Proc)", zt_obj_classname(proc));
  hobj(self)->ifnone = proc;
  ZT_HEADER(self)->flags |= HASH_PROC_DEFAULT;
  return proc;
}

// ------------------------------------------------------------ removal
zt_value hash_delete_m(zt_value self, zt_value key) {
  hash_modify(self);
  zt_value v;
  if (hash_delete_key(self, key, &v)) return v;
  if (zt_block_given_p()) return zt_yield(key);
  return ZT_VALUE_NIL;
}

// Removes the oldest live entry, skipping deleted slots at the front. An empty hash answers with
// its default, and a default proc is then called with nil as the key.
zt_value hash_shift(zt_value self) {
  hash_modify(self);
  st_table *t = table(self);
  if (t && hsize(self) > 0) {
    for (st_index_t i = t->entries_start; i < t->entries_bound; i++) {
      st_table_entry e = t->entries[i];
      if (e.hash == ~0ULL) continue;
      zt_value pair = zt_assoc_new((zt_value)e.key, (zt_value)e.record);
      st_remove_position(t, i);
      return pair;
    }
  }
  if (ZT_HEADER(self)->flags & HASH_PROC_DEFAULT)
    return zt_funcall(hobj(self)->ifnone, id_call, 2, self, ZT_VALUE_NIL);
  return hobj(self)->ifnone;
}

zt_value hash_clear_m(zt_value self) { return zt_hash_clear(self); }

// keep == true keeps the entries whose block answer is true; answers whether any went
bool hash_filter_in_place(zt_value self, bool keep) {
  hash_modify(self);
  long before = hsize(self);
  hash_each(self, [&](zt_value k, zt_value v) {
    // Comparing the block's truth with keep lets one loop serve both directions: keep=false
    // deletes on true, keep=true deletes on false.
    return rtest(zt_yield_values(2, k, v)) == keep ? ST_CONTINUE : ST_DELETE;
  });
  // Compares sizes instead of counting votes. Five entries with two deleted leave 3, which differs
  // from 5, so the bang methods answer self; with no change they answer nil.
  return hsize(self) != before;
}

zt_value hash_delete_if_m(zt_value self) { return zt_hash_delete_if(self); }
zt_value hash_reject_bang(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "reject!", 0, nullptr, enum_size_of_hash);
  return hash_filter_in_place(self, false) ? self : ZT_VALUE_NIL;
}
zt_value hash_keep_if(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "keep_if", 0, nullptr, enum_size_of_hash);
  hash_filter_in_place(self, true);
  return self;
}
zt_value hash_select_bang(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "select!", 0, nullptr, enum_size_of_hash);
  return hash_filter_in_place(self, true) ? self : ZT_VALUE_NIL;
}

zt_value hash_select(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "select", 0, nullptr, enum_size_of_hash);
  zt_value r = zt_hash_new();
  hash_each(self, [&](zt_value k, zt_value v) {
    // Keys are stored raw, as they are taken from an existing hash as they stand. The result is a
    // plain Hash without self's default.
    if (rtest(zt_yield_values(2, k, v))) hash_store_raw(r, k, v);
    return ST_CONTINUE;
  });
  return r;
}

zt_value hash_reject(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "reject", 0, nullptr, enum_size_of_hash);
  zt_value r = zt_hash_new();
  hash_each(self, [&](zt_value k, zt_value v) {
    if (!rtest(zt_yield_values(2, k, v))) hash_store_raw(r, k, v);
    return ST_CONTINUE;
  });
  return r;
}

// ------------------------------------------------------------ iteration
zt_value hash_each_pair(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each", 0, nullptr, enum_size_of_hash);
  // a script block of two or more plain parameters binds the pair's two values alike: no pair array
  const zt::Block *b = zt::current_block();
  bool two = b && b->kind == zt::BlockKind::Ast && !b->lambda && zt::block_arity(b) >= 2;
  st_table *t = table(self);
  if (!t || hsize(self) == 0) return self;
  IterLevel guard(self);
  // one block for every entry, its frame set up once (the bound is read anew each time: the
  // block may delete entries or change values)
  struct Walk {
    st_table *t;
    st_index_t i;
    // Moves i on before returning, so the next call resumes after the entry now handed to the
    // block, even if the block deletes it. Key and value are read out before the block runs, so
    // nothing refers to the entry array while script code is active.
    bool next(zt_value *k, zt_value *v) {
      for (; i < t->entries_bound; i++) {
        const st_table_entry &e = t->entries[i];
        if (e.hash == ~0ULL) continue;
        *k = (zt_value)e.key;
        *v = (zt_value)e.record;
        i++;
        return true;
      }
      return false;
    }
  } st{t, t->entries_start};
  if (two) {
    zt::yield_block_each2(b, [](void *d, zt_value *kv) { return static_cast<Walk *>(d)->next(&kv[0], &kv[1]); }, &st);
  } else {
    // ZT_VALUE_UNDEF marks the end of the walk, as a pair array can never be mistaken for it.
    zt::yield_block_each(b, [](void *d) -> zt_value {
      zt_value k, v;
      return static_cast<Walk *>(d)->next(&k, &v) ? zt_assoc_new(k, v) : ZT_VALUE_UNDEF;
    }, &st);
  }
  return self;
}

zt_value hash_each_key(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each_key", 0, nullptr, enum_size_of_hash);
  hash_each(self, [&](zt_value k, zt_value) {
    zt_yield(k);
    return ST_CONTINUE;
  });
  return self;
}

zt_value hash_each_value(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "each_value", 0, nullptr, enum_size_of_hash);
  hash_each(self, [&](zt_value, zt_value v) {
    zt_yield(v);
    return ST_CONTINUE;
  });
  return self;
}

zt_value hash_transform_values(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "transform_values", 0, nullptr, enum_size_of_hash);
  zt_value r = zt_hash_new();
  hash_each(self, [&](zt_value k, zt_value v) {
    hash_store_raw(r, k, zt_yield(v));
    return ST_CONTINUE;
  });
  return r;
}

zt_value hash_transform_values_bang(zt_value self) {
  if (!zt_block_given_p())
    return enum_for(self, "transform_values!", 0, nullptr, enum_size_of_hash);
  hash_modify(self);
  hash_each(self, [&](zt_value k, zt_value v) {
    zt_value nv = zt_yield(v);
    // Overwrites the record under the existing key, so the order of entries stays as it was during
    // the walk.
    st_insert(table(self), k, nv);
    return ST_CONTINUE;
  });
  return self;
}

zt_value hash_transform_keys(zt_value self) {
  if (!zt_block_given_p()) return enum_for(self, "transform_keys", 0, nullptr, enum_size_of_hash);
  zt_value r = zt_hash_new();
  hash_each(self, [&](zt_value k, zt_value v) {
    // Block answers are new keys, so they take the full store with its string copy. When two
    // answers are equal, the later value wins but the entry keeps the earlier position.
    zt_hash_aset(r, zt_yield(k), v);
    return ST_CONTINUE;
  });
  return r;
}

// ------------------------------------------------------------ conversion
zt_value hash_to_a(zt_value self) {
  zt_value a = zt_ary_new2(hsize(self));
  hash_each(self, [&](zt_value k, zt_value v) {
    zt_ary_push(a, zt_assoc_new(k, v));
    return ST_CONTINUE;
  });
  return a;
}

// With a block, each answer must be, or convert to, an array of exactly two elements. Without one,
// a plain Hash returns itself, and an instance of a subclass is copied and given the class Hash,
// keeping its default.
zt_value hash_to_h(zt_value self) {
  if (zt_block_given_p()) {
    zt_value r = zt_hash_new();
    hash_each(self, [&](zt_value k, zt_value v) {
      zt_value pair = zt_check_array_type(zt_yield_values(2, k, v));
      if (ZT_NIL_P(pair) || ary_len(pair) != 2)
        zt_raise(zt_eTypeError, "wrong element type (expected array of 2 elements)");
      zt_hash_aset(r, ary_ptr(pair)[0], ary_ptr(pair)[1]);
      return ST_CONTINUE;
    });
    return r;
  }
  if (zt_class_of(self) == zt_cHash) return self;
  zt_value h = zt_hash_dup(self);
  ZT_HEADER(h)->cls = zt_cHash;
  return h;
}

zt_value hash_to_hash(zt_value self) { return self; }

zt_value hash_inspect(zt_value self) {
  if (hsize(self) == 0) return zt::str_new("{}");
  static zt_ident tag = zt_intern("inspect");
  // A hash that contains itself would recurse without end. exec_recursive answers ZT_VALUE_UNDEF
  // when this hash is already being inspected, which becomes "{...}" for the inner occurrence.
  zt_value r = exec_recursive(tag, self, 0, ZT_VALUE_UNDEF, [&]() -> zt_value {
    std::string s = "{";
    bool first = true;
    hash_each(self, [&](zt_value k, zt_value v) {
      if (!first) s += ", ";
      first = false;
      s += zt::inspect(k);
      s += "=>";
      s += zt::inspect(v);
      return ST_CONTINUE;
    });
    s += "}";
    return zt::str_new(s);
  });
  return r == ZT_VALUE_UNDEF ? zt::str_new("{...}") : r;
}

// Values become keys, so equal values collapse into one entry holding the last of their keys:
// a=>1, b=>1 becomes 1=>b.
zt_value hash_invert(zt_value self) {
  zt_value r = zt_hash_new();
  hash_each(self, [&](zt_value k, zt_value v) {
    zt_hash_aset(r, v, k);
    return ST_CONTINUE;
  });
  return r;
}

// ------------------------------------------------------------ merging
zt_value hash_update(zt_value self, zt_value other) {
  hash_modify(self);
  other = to_hash(other);
  bool blk = zt_block_given_p();
  hash_each(other, [&](zt_value k, zt_value v) {
    zt_value old;
    // The old value is looked up only when there is a block to settle conflicts, and keys found
    // only in other are taken without asking it.
    if (blk && hash_lookup(self, k, &old)) v = zt_yield_values(3, k, old, v);
    zt_hash_aset(self, k, v);
    return ST_CONTINUE;
  });
  return self;
}

zt_value hash_merge(zt_value self, zt_value other) {
  other = to_hash(other);
  // The copy carries self's class, default and comparison kind, so the merged result has them too;
  // other contributes entries only.
  zt_value r = zt_hash_dup(self);
  ZT_HEADER(r)->flags &= ~ZT_FLAG_FROZEN;
  return hash_update(r, other);
}

// ------------------------------------------------------------ comparison
zt_value hash_equal_common(zt_value self, zt_value other, bool eql) {
  if (self == other) return ZT_VALUE_TRUE;
  if (!is_hash(other)) {
    // An object that merely converts to a hash gets to decide for itself, with the operands
    // reversed; one without to_hash is simply unequal.
    if (!zt_respond_to(other, id_to_hash)) return ZT_VALUE_FALSE;
    return ZT_BOOL(zt::obj_equal(other, self));
  }
  // With equal sizes it is enough to find each key of self in other with an equal value. Order and
  // defaults play no part.
  if (hsize(self) != hsize(other)) return ZT_VALUE_FALSE;
  static zt_ident tag_eq = zt_intern("=="), tag_eql = zt_intern("eql?");
  // The two comparisons use separate tags, so an eql? running inside a == is not taken for a
  // recursion. A pair of hashes already being compared counts as equal, leaving the verdict to the
  // other entries.
  return exec_recursive(eql ? tag_eql : tag_eq, self, other, ZT_VALUE_TRUE, [&]() -> zt_value {
    bool same = true;
    hash_each(self, [&](zt_value k, zt_value v) {
      zt_value ov;
      if (!hash_lookup(other, k, &ov) || !(eql ? zt::eql_value(v, ov) : zt::obj_equal(v, ov))) {
        same = false;
        return ST_STOP;
      }
      return ST_CONTINUE;
    });
    return ZT_BOOL(same);
  });
}

zt_value hash_equal(zt_value self, zt_value other) { return hash_equal_common(self, other, false); }
zt_value hash_eql(zt_value self, zt_value other) { return hash_equal_common(self, other, true); }

zt_value hash_hash_m(zt_value self) {
  static zt_ident tag = zt_intern("hash");
  return exec_recursive(tag, self, 0, ZT_INT2FIX(0), [&]() -> zt_value {
    uint64_t h = (uint64_t)hsize(self) * 0x9e3779b97f4a7c15ULL;
    hash_each(self, [&](zt_value k, zt_value v) {
      // Addition makes the order irrelevant, as in hash_equal_common. Without the factor 31, any
      // entry whose key and value hash alike would add mix64(0), which is 0, so {1=>1} and {2=>2}
      // would get the same hash.
      h += mix64(zt::hash_value(k) ^ (zt::hash_value(v) * 31));  // order-independent
      return ST_CONTINUE;
    });
    // The shift by two narrows the mixed 64-bit number so that it fits a fixnum with its sign.
    return ZT_INT2FIX((int64_t)mix64(h) >> 2);
  });
}

// ------------------------------------------------------------ table kind
// Re-enters every entry into a fresh table of the given kind, then moves the result into the
// hash's own table (which other threads may be searching). The keys' #hash may run script code
// and let other threads change the hash meanwhile; the copy then starts again.
void rehash_with(zt_value self, const st_hash_type *type) {
  st_table *old = table(self);
  if (!old) {
    // An empty table is created just to hold the type, so the chosen comparison kind is remembered
    // before any entry exists.
    hobj(self)->ntbl = st_init_table(type);
    return;
  }
  for (int round = 0;; round++) {
    // The generation number is compared after each insert and again at the end. A difference means
    // the old table changed while keys were being hashed, so the half-built copy is dropped.
    st_index_t gen = old->gen;
    std::unique_ptr<st_table, void (*)(st_table *)> t(st_init_table_with_size(type, hsize(self)),
                                                     st_free_table);
    bool changed = false;
    for (st_index_t i = old->entries_start; i < old->entries_bound && !changed; i++) {
      st_table_entry e = old->entries[i];
      if (e.hash == ~0ULL) continue;
      // Keys that have become equal since they were stored merge here: the later value wins at the
      // earlier position.
      st_insert(t.get(), e.key, e.record);
      changed = old->gen != gen;
    }
    if (!changed && old->gen == gen) {
      // Checked again at this late point because script code run by the inserts may have started a
      // walk, whose position would lose its meaning after the swap.
      if (hobj(self)->iter_lev > 0) zt_raise(zt_eRuntimeError, "rehash during iteration");
      // Afterwards t holds the former contents, and its deleter frees them on return.
      st_swap_contents(old, t.get());
      return;
    }
    // Gives up after many failed rounds, so a key whose #hash changes the hash each time cannot
    // loop forever.
    if (round == 10000) zt_raise(zt_eRuntimeError, "hash modified during rehash");
  }
}

zt_value hash_compare_by_identity(zt_value self) {
  hash_modify(self);
  if (hobj(self)->iter_lev > 0)
    zt_raise(zt_eRuntimeError, "compare_by_identity during iteration");
  // Already of this kind, so no copy is needed. This goes by the table's type, so an empty hash
  // switched earlier is recognised too.
  if (table(self) && table(self)->type == &kIdentType) return self;
  rehash_with(self, &kIdentType);
  return self;
}

zt_value hash_compare_by_identity_p(zt_value self) {
  return ZT_BOOL(table(self) && table(self)->type == &kIdentType);
}

// Needed after a key object was changed in place, since its entry is still filed under the old
// hash. The comparison kind is kept.
zt_value hash_rehash(zt_value self) {
  if (hobj(self)->iter_lev > 0) zt_raise(zt_eRuntimeError, "rehash during iteration");
  hash_modify(self);
  if (table(self)) rehash_with(self, table(self)->type);
  return self;
}

zt_value hash_initialize_copy(zt_value self, zt_value orig) { return hash_replace(self, orig); }

// A pattern argument takes precedence over a block and is matched with === against the pair. With
// neither, one entry is enough, even nil=>nil.
zt_value hash_any_p(int argc, const zt_value *argv, zt_value self) {
  check_arity(argc, 0, 1);
  bool found = false;
  bool blk = zt_block_given_p();
  static zt_ident id_eqq = zt_intern("===");
  hash_each(self, [&](zt_value k, zt_value v) {
    bool t;
    if (argc) t = rtest(zt_funcall(argv[0], id_eqq, 1, zt_assoc_new(k, v)));
    else if (blk) t = rtest(zt_yield_values(2, k, v));
    else t = true;
    if (t) {
      found = true;
      return ST_STOP;
    }
    return ST_CONTINUE;
  });
  return ZT_BOOL(found);
}

}  // namespace

namespace zt {

void init_hash() {
  // The names come first, since hashing a key that is not a built-in kind calls id_hash and
  // default procs are called through id_call.
  id_hash = zt_intern("hash");
  id_call = zt_intern("call");
  id_dig = zt_intern("dig");
  id_default = zt_intern("default");
  id_to_hash = zt_intern("to_hash");
  id_inspect = zt_intern("inspect");

  hash_class();
  zt_include_module(zt_cHash, enumerable_module());
  zt_define_alloc_func(zt_cHash, hash_alloc);
  // From here on the collector uses these two for each object of type T_HASH, including hidden
  // hashes without a class.
  set_type_ops(T_HASH, hash_mark, hash_free);

  define_singleton_methods(zt_cHash, {
      {"[]", fn(hash_s_create), -1},
      {"try_convert", fn(hash_s_try_convert), 1},
  });
  define_private_methods(zt_cHash, {
      {"initialize", fn(hash_initialize), -1},
      {"initialize_copy", fn(hash_initialize_copy), 1},
  });
  define_methods(zt_cHash, {
      {"[]", fn(hash_aref_m), 1},
      {"[]=", fn(hash_aset_m), 2},
      {"store", fn(hash_aset_m), 2},
      {"fetch", fn(hash_fetch_m), -1},
      {"key?", fn(hash_key_p), 1},
      {"has_key?", fn(hash_key_p), 1},
      {"include?", fn(hash_key_p), 1},
      {"member?", fn(hash_key_p), 1},
      {"value?", fn(hash_value_p), 1},
      {"has_value?", fn(hash_value_p), 1},
      {"key", fn(hash_key), 1},
      {"keys", fn(hash_keys_m), 0},
      {"values", fn(hash_values_m), 0},
      {"values_at", fn(hash_values_at), -1},
      {"fetch_values", fn(hash_fetch_values), -1},
      {"dig", fn(hash_dig), -1},
      {"length", fn(hash_size_m), 0},
      {"size", fn(hash_size_m), 0},
      {"empty?", fn(hash_empty_p), 0},
      {"assoc", fn(hash_assoc), 1},
      {"rassoc", fn(hash_rassoc), 1},
      {"default", fn(hash_default), -1},
      {"default=", fn(hash_set_default), 1},
      {"default_proc", fn(hash_default_proc), 0},
      {"default_proc=", fn(hash_set_default_proc), 1},
      {"delete", fn(hash_delete_m), 1},
      {"delete_if", fn(hash_delete_if_m), 0},
      {"reject!", fn(hash_reject_bang), 0},
      {"keep_if", fn(hash_keep_if), 0},
      {"select!", fn(hash_select_bang), 0},
      {"filter!", fn(hash_select_bang), 0},
      {"select", fn(hash_select), 0},
      {"filter", fn(hash_select), 0},
      {"reject", fn(hash_reject), 0},
      {"shift", fn(hash_shift), 0},
      {"clear", fn(hash_clear_m), 0},
      {"replace", fn(hash_replace), 1},
      {"each", fn(hash_each_pair), 0},
      {"each_pair", fn(hash_each_pair), 0},
      {"each_key", fn(hash_each_key), 0},
      {"each_value", fn(hash_each_value), 0},
      {"transform_values", fn(hash_transform_values), 0},
      {"transform_values!", fn(hash_transform_values_bang), 0},
      {"transform_keys", fn(hash_transform_keys), 0},
      {"to_a", fn(hash_to_a), 0},
      {"to_h", fn(hash_to_h), 0},
      {"to_hash", fn(hash_to_hash), 0},
      {"inspect", fn(hash_inspect), 0},
      {"to_s", fn(hash_inspect), 0},
      {"invert", fn(hash_invert), 0},
      {"update", fn(hash_update), 1},
      {"merge!", fn(hash_update), 1},
      {"merge", fn(hash_merge), 1},
      {"==", fn(hash_equal), 1},
      {"eql?", fn(hash_eql), 1},
      {"hash", fn(hash_hash_m), 0},
      {"compare_by_identity", fn(hash_compare_by_identity), 0},
      {"compare_by_identity?", fn(hash_compare_by_identity_p), 0},
      {"rehash", fn(hash_rehash), 0},
      {"any?", fn(hash_any_p), -1},
  });
  mark_leaf_methods(zt_cHash, {"length", "size", "empty?"});
}

}  // namespace zt

namespace zt::coll {

// A script may redefine Hash#[], and a shortcut that reads the table directly would then bypass
// the new method. This tells whether the class still resolves to hash_aref_m; the static check
// object is kept between calls.
bool hash_aref_builtin() {
  static NativeMethodCheck c;
  static zt_ident id = zt_intern("[]");
  return native_method_p(c, hash_class(), id, fn(hash_aref_m), true);
}
bool hash_aset_builtin() {
  static NativeMethodCheck c;
  static zt_ident id = zt_intern("[]=");
  return native_method_p(c, hash_class(), id, fn(hash_aset_m), true);
}

}  // namespace zt::coll
