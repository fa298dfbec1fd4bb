// Insertion-ordered entry tables: an entry array in insertion order plus, once the table
// outgrows a linear search, an open-addressed index of entry positions.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "zolt/st.h"
#include "zolt/zolt.h"
#include "array/array.h"

namespace {

constexpr st_index_t kDeletedHash = ~0ULL;  // hash of a removed entry
constexpr int32_t kBinEmpty = -1;
constexpr int32_t kBinDeleted = -2;
constexpr st_index_t kLinearMax = 8;  // tables this small have no index
constexpr st_index_t kCountMask = ~0ULL >> 1;

inline st_index_t count(const st_table *t) { return t->num_entries & kCountMask; }
inline void set_count(st_table *t, st_index_t n) {
  t->num_entries = (t->num_entries & ~kCountMask) | (n & kCountMask);
}

inline st_index_t mix64(st_index_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline st_index_t next_pow2(st_index_t n) {
  st_index_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

st_index_t key_hash(st_table *t, st_data_t key) {
  st_index_t h = t->type->hash(key);
  return h == kDeletedHash ? 0x9e3779b97f4a7c15ULL : h;
}

inline bool live(const st_table_entry &e) { return e.hash != kDeletedHash; }

// A bin holds an entry position in its low bits (as many as the index has bins: positions stay
// below half of that) and, in the bits left of 31, some high bits of the entry's hash, so that
// a search skips most other entries without reading them.
inline unsigned pos_bits(const st_table *t) { return (unsigned)__builtin_ctzll(t->num_bins); }
inline int32_t bin_tag(const st_table *t, st_index_t h) {
  unsigned pb = pos_bits(t);
  return pb >= 31 ? 0 : (int32_t)((h >> 33) & ((1u << (31 - pb)) - 1));
}
inline int32_t bin_value(const st_table *t, st_index_t h, st_index_t ix) {
  return (int32_t)(((uint32_t)bin_tag(t, h) << pos_bits(t)) | (uint32_t)ix);
}
inline st_index_t bin_pos(const st_table *t, int32_t b) {
  return (uint32_t)b & (((uint32_t)1 << pos_bits(t)) - 1);
}

// A table made for a few entries keeps them in its own block, right after the table; once it
// outgrows them its entries move to an array of their own and that room stays unused.
inline st_table_entry *inline_entries(st_table *t) { return reinterpret_cast<st_table_entry *>(t + 1); }
inline bool entries_inline(st_table *t) { return t->entries == inline_entries(t); }
void free_entries(st_table *t) {
  if (!entries_inline(t)) zolt_xfree(t->entries);
}

// Record writes count as changes too: a copy taken across script code (rehash) must see them.
inline void set_record(st_table *t, st_index_t ix, st_data_t value) {
  t->gen++;
  t->entries[ix].record = value;
}

// One search; answers -2 when a compare let anything change the table (script code, or
// another thread while the lock was passed on): positions seen before are stale then, or
// when cmp gives up (answers a negative number; 0 is a match, a positive number none).
template <typename Cmp>
int64_t find_once(st_table *t, st_index_t h, st_data_t key, Cmp &&cmp) {
  const st_index_t gen = t->gen;
  if (t->num_bins == 0) {
    for (st_index_t i = t->entries_start; i < t->entries_bound; i++) {
      const st_table_entry &e = t->entries[i];
      if (e.hash != h) continue;
      st_data_t k = e.key;
      if (k == key) return (int64_t)i;
      int r = cmp(key, k);
      if (t->gen != gen || r < 0) return -2;
      if (r == 0) return (int64_t)i;
    }
    return -1;
  }
  st_index_t mask = t->num_bins - 1;
  const unsigned pb = pos_bits(t);
  const int32_t tag = bin_tag(t, h);
  for (st_index_t b = h & mask;; b = (b + 1) & mask) {
    int32_t v = t->bins[b];  // entry positions fit 31 bits: make_room refuses more
    if (v == kBinEmpty) return -1;
    if (v < 0 || (v >> pb) != tag) continue;
    int64_t ix = (int64_t)bin_pos(t, v);
    const st_table_entry &e = t->entries[ix];
    if (e.hash != h) continue;
    st_data_t k = e.key;
    if (k == key) return ix;
    int r = cmp(key, k);
    if (t->gen != gen || r < 0) return -2;
    if (r == 0) return ix;
  }
}

// Position of the key's entry, or -1. The key's eql? may run script code that changes the
// table; then the position found is stale and the search starts again.
int64_t find_entry(st_table *t, st_index_t h, st_data_t key) {
  for (int round = 0;; round++) {
    int64_t ix = find_once(t, h, key, [t](st_data_t a, st_data_t b) { return t->type->compare(a, b) != 0; });
    if (ix != -2) return ix;
    if (round == 10000) zt_raise(zt_eRuntimeError, "hash modified during lookup");
  }
}

void index_entry(st_table *t, st_index_t ix) {
  st_index_t mask = t->num_bins - 1;
  st_index_t h = t->entries[ix].hash, b = h & mask;
  while (t->bins[b] >= 0) b = (b + 1) & mask;
  t->bins[b] = bin_value(t, h, ix);
}

void rebuild_index(st_table *t) {
  if (t->entries_capa <= kLinearMax) {
    zolt_xfree(t->bins);
    t->bins = nullptr;
    t->num_bins = 0;
    return;
  }
  st_index_t nb = next_pow2(t->entries_capa * 2);
  if (nb != t->num_bins) {
    zolt_xfree(t->bins);
    t->bins = static_cast<int32_t *>(zolt_xmalloc2(nb, sizeof(int32_t)));
    t->num_bins = nb;
  }
  std::fill_n(t->bins, nb, kBinEmpty);
  for (st_index_t i = t->entries_start; i < t->entries_bound; i++)
    if (live(t->entries[i])) index_entry(t, i);
}

constexpr st_index_t kMaxEntries = (st_index_t)1 << 30;  // positions stay below 2^31 in the bins

// Makes room for one more entry at entries_bound. Compacts unless an iteration is running
// (iterations walk positions, which compaction would move). A compacted table keeps a
// quarter of its live count free, so that alternating deletes and inserts don't compact
// at every insert.
void make_room(st_table *t) {
  if (t->entries_bound < t->entries_capa) return;
  st_index_t n = count(t);
  if (t->entries_capa >= kMaxEntries) zt_memerror();
  if (t->iter_lev == 0) {
    st_index_t need = n + 1 + n / 4;
    st_index_t capa = need <= t->entries_capa ? t->entries_capa : std::max<st_index_t>(4, next_pow2(need));
    // the same capacity compacts in place: live entries only move down
    auto *ne = capa == t->entries_capa
                   ? t->entries
                   : static_cast<st_table_entry *>(zolt_xmalloc2(capa, sizeof(st_table_entry)));
    st_index_t j = 0;
    for (st_index_t i = t->entries_start; i < t->entries_bound; i++)
      if (live(t->entries[i])) ne[j++] = t->entries[i];
    if (ne != t->entries) free_entries(t);
    t->entries = ne;
    t->entries_capa = capa;
    t->entries_start = 0;
    t->entries_bound = j;
  } else {
    st_index_t capa = std::max<st_index_t>(4, t->entries_capa * 2);
    if (entries_inline(t)) {
      auto *ne = static_cast<st_table_entry *>(zolt_xmalloc2(capa, sizeof(st_table_entry)));
      std::copy_n(t->entries, t->entries_capa, ne);
      t->entries = ne;
    } else {
      t->entries = static_cast<st_table_entry *>(
          zolt_xrealloc2(t->entries, capa, sizeof(st_table_entry)));
    }
    t->entries_capa = capa;
  }
  rebuild_index(t);
}

void append_entry(st_table *t, st_index_t h, st_data_t key, st_data_t value) {
  t->gen++;
  make_room(t);
  st_index_t ix = t->entries_bound++;
  t->entries[ix] = {h, key, value};
  if (t->num_bins) index_entry(t, ix);
  set_count(t, count(t) + 1);
}

void remove_entry(st_table *t, st_index_t ix) {
  t->gen++;
  if (t->num_bins) {
    st_index_t mask = t->num_bins - 1;
    const int32_t v = bin_value(t, t->entries[ix].hash, ix);
    for (st_index_t b = t->entries[ix].hash & mask;; b = (b + 1) & mask) {
      if (t->bins[b] == v) {
        t->bins[b] = kBinDeleted;
        break;
      }
      if (t->bins[b] == kBinEmpty) break;
    }
  }
  t->entries[ix] = {kDeletedHash, 0, 0};
  set_count(t, count(t) - 1);
  if (t->iter_lev) return;
  while (t->entries_start < t->entries_bound && !live(t->entries[t->entries_start]))
    t->entries_start++;
  if (count(t) == 0) {
    t->entries_start = t->entries_bound = 0;
    if (t->num_bins) std::fill_n(t->bins, t->num_bins, kBinEmpty);
  }
}

struct IterGuard {
  st_table *t;
  explicit IterGuard(st_table *tb) : t(tb) { t->iter_lev++; }
  ~IterGuard() { t->iter_lev--; }
};

int numcmp(st_data_t a, st_data_t b) { return a != b; }
st_index_t numhash(st_data_t n) { return mix64((st_index_t)n); }

int strcmp_keys(st_data_t a, st_data_t b) {
  return std::strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}
st_index_t strhash(st_data_t s) {
  const char *p = reinterpret_cast<const char *>(s);
  return st_hash(p, std::strlen(p), 0);
}
int strcasecmp_keys(st_data_t a, st_data_t b) {
  return st_strcasecmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}
st_index_t strcasehash(st_data_t s) {
  st_index_t h = 0xcbf29ce484222325ULL;
  for (const char *p = reinterpret_cast<const char *>(s); *p; p++) {
    int c = (unsigned char)*p;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    h = (h ^ (st_index_t)c) * 0x100000001b3ULL;
  }
  return mix64(h);
}

constexpr st_hash_type kNumType = {numcmp, numhash};
constexpr st_hash_type kStrType = {strcmp_keys, strhash};
constexpr st_hash_type kStrCaseType = {strcasecmp_keys, strcasehash};

}  // namespace

extern "C" {

st_table *st_init_table_with_size(const struct st_hash_type *type, st_index_t size) {
  if (size && size <= kLinearMax) {
    // a small table gets the size asked for, its entries in its own block
    auto *t = static_cast<st_table *>(zolt_xmalloc(sizeof(st_table) + size * sizeof(st_table_entry)));
    std::memset(static_cast<void *>(t), 0, sizeof(st_table));
    t->type = type;
    t->entries_capa = (uint32_t)size;
    t->entries = inline_entries(t);
    return t;
  }
  auto *t = static_cast<st_table *>(zolt_xcalloc(1, sizeof(st_table)));
  t->type = type;
  if (size) {
    // a larger table gets the next power of two
    if (size > kMaxEntries) zt_memerror();
    t->entries_capa = next_pow2(size);
    t->entries =
        static_cast<st_table_entry *>(zolt_xmalloc2(t->entries_capa, sizeof(st_table_entry)));
    rebuild_index(t);
  }
  return t;
}

st_table *st_init_table(const struct st_hash_type *type) {
  return st_init_table_with_size(type, 0);
}
st_table *st_init_numtable(void) { return st_init_table(&kNumType); }
st_table *st_init_numtable_with_size(st_index_t size) {
  return st_init_table_with_size(&kNumType, size);
}
st_table *st_init_strtable(void) { return st_init_table(&kStrType); }
st_table *st_init_strtable_with_size(st_index_t size) {
  return st_init_table_with_size(&kStrType, size);
}
st_table *st_init_strcasetable(void) { return st_init_table(&kStrCaseType); }
st_table *st_init_strcasetable_with_size(st_index_t size) {
  return st_init_table_with_size(&kStrCaseType, size);
}

void st_free_table(st_table *t) {
  if (!t) return;
  zolt_xfree(t->bins);
  free_entries(t);
  zolt_xfree(t);
}

void st_clear(st_table *t) {
  t->gen++;
  set_count(t, 0);
  if (t->iter_lev) {
    // keep positions stable for the running walk: mark every entry removed
    for (st_index_t i = t->entries_start; i < t->entries_bound; i++)
      t->entries[i] = {kDeletedHash, 0, 0};
    if (t->num_bins) std::fill_n(t->bins, t->num_bins, kBinEmpty);
    return;
  }
  t->entries_start = t->entries_bound = 0;
  if (t->num_bins) std::fill_n(t->bins, t->num_bins, kBinEmpty);
}

st_table *st_copy(st_table *old) {
  // a small copy keeps its entries in its own block
  bool small = old->entries && old->entries_capa <= kLinearMax;
  size_t room = small ? old->entries_capa * sizeof(st_table_entry) : 0;
  auto *t = static_cast<st_table *>(zolt_xmalloc(sizeof(st_table) + room));
  *t = *old;
  t->iter_lev = 0;
  if (old->entries) {
    t->entries = small ? inline_entries(t)
                       : static_cast<st_table_entry *>(
                             zolt_xmalloc2(old->entries_capa, sizeof(st_table_entry)));
    std::copy_n(old->entries, old->entries_capa, t->entries);
  }
  if (old->bins) {
    t->bins = static_cast<int32_t *>(zolt_xmalloc2(old->num_bins, sizeof(int32_t)));
    std::copy_n(old->bins, old->num_bins, t->bins);
  }
  return t;
}

size_t st_memsize(const st_table *t) {
  if (!t) return 0;
  return sizeof(st_table) + t->entries_capa * sizeof(st_table_entry) +
         t->num_bins * sizeof(int32_t);
}

int st_insert(st_table *t, st_data_t key, st_data_t value) {
  st_index_t h = key_hash(t, key);
  int64_t ix = find_entry(t, h, key);
  if (ix >= 0) {
    set_record(t, (st_index_t)ix, value);
    return 1;
  }
  append_entry(t, h, key, value);
  return 0;
}

void st_add_direct(st_table *t, st_data_t key, st_data_t value) {
  append_entry(t, key_hash(t, key), key, value);
}

int st_lookup(st_table *t, st_data_t key, st_data_t *value) {
  int64_t ix = find_entry(t, key_hash(t, key), key);
  if (ix < 0) return 0;
  if (value) *value = t->entries[ix].record;
  return 1;
}

int st_get_key(st_table *t, st_data_t key, st_data_t *result) {
  int64_t ix = find_entry(t, key_hash(t, key), key);
  if (ix < 0) return 0;
  if (result) *result = t->entries[ix].key;
  return 1;
}

int st_delete(st_table *t, st_data_t *key, st_data_t *value) {
  int64_t ix = find_entry(t, key_hash(t, *key), *key);
  if (ix < 0) {
    if (value) *value = 0;
    return 0;
  }
  *key = t->entries[ix].key;
  if (value) *value = t->entries[ix].record;
  remove_entry(t, (st_index_t)ix);
  return 1;
}

int st_foreach(st_table *t, st_foreach_callback_func *func, st_data_t arg) {
  IterGuard g(t);
  for (st_index_t i = t->entries_start; i < t->entries_bound; i++) {
    st_table_entry e = t->entries[i];
    if (!live(e)) continue;
    int r = func(e.key, e.record, arg);
    if (r == ST_STOP) return 0;
    if (r == ST_DELETE && i < t->entries_bound && live(t->entries[i]) && t->entries[i].key == e.key)
      remove_entry(t, i);
  }
  return 0;
}

int st_foreach_check(st_table *t, st_foreach_callback_func *func, st_data_t arg, st_data_t) {
  return st_foreach(t, func, arg);
}

int st_update(st_table *t, st_data_t key, st_update_callback_func *func, st_data_t arg) {
  st_index_t h = key_hash(t, key);
  int64_t ix = find_entry(t, h, key);
  int existing = ix >= 0;
  st_data_t k = existing ? t->entries[ix].key : key;
  st_data_t v = existing ? t->entries[ix].record : 0;
  int r = func(&k, &v, arg, existing);
  ix = find_entry(t, h, key);  // the callback may have changed the table
  switch (r) {
    case ST_CONTINUE:
      if (ix >= 0) {
        t->gen++;
        t->entries[ix].key = k;
        t->entries[ix].record = v;
      } else {
        append_entry(t, key_hash(t, k), k, v);
      }
      break;
    case ST_DELETE:
      if (ix >= 0) remove_entry(t, (st_index_t)ix);
      break;
    default:
      break;
  }
  return existing;
}

int st_strcasecmp(const char *s1, const char *s2) {
  for (;; s1++, s2++) {
    int a = (unsigned char)*s1, b = (unsigned char)*s2;
    if (a >= 'A' && a <= 'Z') a += 'a' - 'A';
    if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
    if (a != b) return a < b ? -1 : 1;
    if (!a) return 0;
  }
}

int st_strncasecmp(const char *s1, const char *s2, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int a = (unsigned char)s1[i], b = (unsigned char)s2[i];
    if (a >= 'A' && a <= 'Z') a += 'a' - 'A';
    if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
    if (a != b) return a < b ? -1 : 1;
    if (!a) return 0;
  }
  return 0;
}

st_index_t st_hash(const void *ptr, size_t len, st_index_t seed) {
  const auto *p = static_cast<const unsigned char *>(ptr);
  st_index_t h = seed ^ (len * 0x9e3779b97f4a7c15ULL);
  while (len >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix64(h ^ w) + 0x632be59bd9b4e019ULL;
    p += 8;
    len -= 8;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, p, len);
  return mix64(h ^ tail ^ ((st_index_t)len << 56));
}

int st_numcmp(st_data_t a, st_data_t b) { return numcmp(a, b); }
st_index_t st_numhash(st_data_t n) { return numhash(n); }

}  // extern "C"

namespace zt::coll {
uint64_t st_key_hash(st_table *t, st_data_t key) { return key_hash(t, key); }
int64_t st_find_hashed(st_table *t, uint64_t h, st_data_t key) { return find_entry(t, h, key); }
int64_t st_find_hashed_by(st_table *t, uint64_t h, st_data_t key,
                          int (*cmp)(st_data_t key, st_data_t stored)) {
  return find_once(t, h, key, cmp);
}
void st_append_hashed(st_table *t, uint64_t h, st_data_t key, st_data_t value) {
  append_entry(t, h, key, value);
}
void st_set_record(st_table *t, uint64_t ix, st_data_t value) { set_record(t, ix, value); }
// Entries kept in a table's own block can't change tables: they move out first.
static void own_entries(st_table *t) {
  if (!t->entries || !entries_inline(t)) return;
  auto *ne = static_cast<st_table_entry *>(zolt_xmalloc2(t->entries_capa, sizeof(st_table_entry)));
  std::copy_n(t->entries, t->entries_capa, ne);
  t->entries = ne;
}

void st_swap_contents(st_table *dst, st_table *src) {
  own_entries(dst);
  own_entries(src);
  st_index_t gen = std::max(dst->gen, src->gen) + 1;
  std::swap(dst->type, src->type);
  std::swap(dst->num_bins, src->num_bins);
  std::swap(dst->num_entries, src->num_entries);
  std::swap(dst->entries_start, src->entries_start);
  std::swap(dst->entries_bound, src->entries_bound);
  std::swap(dst->entries_capa, src->entries_capa);
  std::swap(dst->bins, src->bins);
  std::swap(dst->entries, src->entries);
  dst->gen = src->gen = gen;
}
void st_remove_position(st_table *t, uint64_t ix) {
  if (ix >= t->entries_start && ix < t->entries_bound && live(t->entries[ix])) remove_entry(t, ix);
}
}  // namespace zt::coll
