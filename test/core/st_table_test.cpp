// Entry tables (st_*) against a model, and the hash, array and range calls plug-ins make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zolt/st.h"
#include "zolt/zolt.h"
#include "zolt_test.h"

using namespace zolt::test;

namespace {

// The entry count is read straight from the struct's memory: the first three 8-byte words are
// copied out and the third is returned without its top bit. memcpy avoids reading the struct
// through a pointer of another type. Moving the count within st_table, or widening it into the top
// bit, breaks the size checks that use this helper.
uint64_t third_word_count(const st_table *t) {
  uint64_t w[3];
  std::memcpy(w, t, sizeof w);
  return w[2] & (~0ULL >> 1);
}

// Collects the pairs in the order the walk delivers them, so comparing the result with a vector
// checks order as well as contents. The callback captures nothing, because st_foreach takes a
// plain function; the vector's address travels through the integer argument instead.
std::vector<std::pair<st_data_t, st_data_t>> entries(st_table *t) {
  std::vector<std::pair<st_data_t, st_data_t>> out;
  st_foreach(
      t,
      [](st_data_t k, st_data_t v, st_data_t arg) {
        reinterpret_cast<decltype(out) *>(arg)->push_back({k, v});
        return (int)ST_CONTINUE;
      },
      reinterpret_cast<st_data_t>(&out));
  return out;
}

// Random inserts, replacements and deletes against an ordered model.
TEST(StTable, NumtableMatchesAnInsertionOrderedModel) {
  st_table *t = st_init_numtable();
  std::vector<std::pair<st_data_t, st_data_t>> model;
  // The fixed seed makes the sequence the same on each run, so a failing step can be reached
  // again.
  std::mt19937_64 rng(12345);
  auto find = [&](st_data_t k) {
    return std::find_if(model.begin(), model.end(), [&](auto &p) { return p.first == k; });
  };
  for (int step = 0; step < 20000; step++) {
    // With 700 keys over 20000 steps, a key comes up about 28 times, so inserts meet both present
    // and absent keys and deletes do too.
    st_data_t k = rng() % 700;
    // Values 0 and 1 insert and 2 deletes, so inserts outnumber deletes two to one and the table
    // stays well filled.
    int op = (int)(rng() % 3);
    if (op < 2) {
      st_data_t v = rng();
      auto it = find(k);
      // st_insert returns 1 when the key was already there and 0 when it is new. The model is
      // searched before it is changed, so the iterator still describes the state the table saw.
      EXPECT_EQ(it != model.end() ? 1 : 0, st_insert(t, k, v));
      if (it != model.end())
        it->second = v;
      else
        model.push_back({k, v});
    } else {
      st_data_t key = k, val = 0;
      auto it = find(k);
      // st_delete takes the key by address and hands back the removed value through val. An absent
      // key gives 0, and val is then not checked.
      EXPECT_EQ(it != model.end() ? 1 : 0, st_delete(t, &key, &val));
      if (it != model.end()) {
        EXPECT_EQ(it->second, val);
        model.erase(it);
      }
    }
    // A full comparison costs a walk, so it runs at steps 0, 997, 1994 and so on up to 19940, 21
    // times in all. The assertion ends the test at the first mismatch rather than repeating it.
    if (step % 997 == 0) {
      ASSERT_EQ(model, entries(t));
    }
  }
  EXPECT_EQ(model, entries(t));
  EXPECT_EQ(model.size(), third_word_count(t));
  for (auto &[k, v] : model) {
    st_data_t got = 0;
    ASSERT_TRUE(st_lookup(t, k, &got));
    EXPECT_EQ(v, got);
  }
  // Keys stay below 700, so 100000 is surely absent. A null value pointer asks only whether the
  // key exists.
  EXPECT_FALSE(st_lookup(t, 100000, nullptr));
  EXPECT_GT(st_memsize(t), sizeof(st_table));
  st_free_table(t);
}

// Keys whose hashes share their low bits (long probe runs) and differ, or not, in the high bits
// the index keeps beside each position.
TEST(StTable, CollidingHashesMatchAModel) {
  // The first function returns 0 for equal keys, the second is the hash. It has only 3 * 5 * 2 =
  // 30 different results for 300 keys, so ten keys share each one. Keys 17 and 47 both give 2 with
  // bit 62 set, and only the comparison tells them apart; key 2 has the same low bits but bit 62
  // clear.
  static const st_hash_type type = {
      [](st_data_t a, st_data_t b) { return (int)(a != b); },
      [](st_data_t k) -> st_index_t { return (k % 3) | ((k / 3 % 5) << 45) | ((k / 15 % 2) << 62); }};
  st_table *t = st_init_table(&type);
  std::map<st_data_t, st_data_t> model;
  std::mt19937_64 rng(777);
  for (int step = 0; step < 20000; step++) {
    st_data_t k = rng() % 300, v = rng();
    // This third draw picks the operation: two times out of three it inserts, otherwise it
    // deletes.
    if (rng() % 3) {
      EXPECT_EQ(model.count(k) ? 1 : 0, st_insert(t, k, v));
      model[k] = v;
    } else {
      st_data_t key = k, val = 0;
      EXPECT_EQ(model.count(k) ? 1 : 0, st_delete(t, &key, &val));
      if (model.count(k)) {
        EXPECT_EQ(model[k], val);
      }
      model.erase(k);
    }
    // Looking up all 300 keys, absent ones included, shows whether a delete has cut a probe run
    // short and hidden a key further along it.
    if (step % 499 == 0)
      for (st_data_t q = 0; q < 300; q++) {
        st_data_t got = 0;
        ASSERT_EQ(model.count(q) ? 1 : 0, st_lookup(t, q, &got)) << q;
        if (model.count(q)) {
          EXPECT_EQ(model[q], got);
        }
      }
  }
  EXPECT_EQ(model.size(), third_word_count(t));
  st_free_table(t);
}

TEST(StTable, ForeachDeleteStopAndCheck) {
  st_table *t = st_init_numtable_with_size(4);
  // The table was created for 4 entries and receives 50, so it has to grow on the way. The keys
  // are distinct and each value is ten times its key.
  for (st_data_t i = 0; i < 50; i++) st_add_direct(t, i, i * 10);
  // Deleting the current entry from inside the walk must not disturb the rest of it: the 25 odd
  // keys go and the 25 even ones stay.
  st_foreach(
      t, [](st_data_t k, st_data_t, st_data_t) { return (int)(k % 2 ? ST_DELETE : ST_CONTINUE); },
      0);
  EXPECT_EQ(25u, third_word_count(t));
  int visited = 0;
  st_foreach(
      t,
      [](st_data_t k, st_data_t, st_data_t arg) {
        ++*reinterpret_cast<int *>(arg);
        // ST_CHECK lets the walk go on, as the count of six visits shows, and ST_STOP ends it
        // after key 10 has been counted. The deleted odd keys are not visited.
        return (int)(k == 10 ? ST_STOP : ST_CHECK);
      },
      reinterpret_cast<st_data_t>(&visited));
  EXPECT_EQ(6, visited);  // 0 2 4 6 8 10
  auto e = entries(t);
  ASSERT_EQ(25u, e.size());
  EXPECT_EQ((std::pair<st_data_t, st_data_t>{48, 480}), e.back());
  // A cleared table can still be counted and walked, and it is freed separately afterwards.
  st_clear(t);
  EXPECT_EQ(0u, third_word_count(t));
  EXPECT_TRUE(entries(t).empty());
  st_free_table(t);
}

TEST(StTable, StringTablesCompareContents) {
  st_table *t = st_init_strtable();
  std::string a = "alpha", a2 = "alpha", b = "Beta";
  st_insert(t, (st_data_t)a.c_str(), 1);
  // a and a2 hold equal text in separate buffers, so their pointers differ. The result 1 shows
  // that the key was matched by contents, and the lookup below finds the replaced value 2.
  EXPECT_EQ(1, st_insert(t, (st_data_t)a2.c_str(), 2));
  st_insert(t, (st_data_t)b.c_str(), 3);
  st_data_t v = 0;
  EXPECT_TRUE(st_lookup(t, (st_data_t) "alpha", &v));
  EXPECT_EQ(2u, v);
  // Only the first letter's case differs from the stored "Beta", which is enough to miss in this
  // kind of table.
  EXPECT_FALSE(st_lookup(t, (st_data_t) "beta", &v));
  st_free_table(t);

  st_table *c = st_init_strcasetable();
  st_insert(c, (st_data_t) "Content-Type", 7);
  EXPECT_TRUE(st_lookup(c, (st_data_t) "content-type", &v));
  EXPECT_EQ(7u, v);
  // A third spelling replaces the value under the first one instead of adding an entry, so the
  // count stays at 1.
  EXPECT_EQ(1, st_insert(c, (st_data_t) "CONTENT-TYPE", 8));
  EXPECT_EQ(1u, third_word_count(c));
  st_free_table(c);
  // Only six bytes are compared, so the colon in seventh place does not count. In the next line
  // the sixth byte itself differs, x against G.
  EXPECT_EQ(0, st_strncasecmp("coding:", "CODING", 6));
  EXPECT_NE(0, st_strncasecmp("codinx", "CODING", 6));
  EXPECT_EQ(0, st_strcasecmp("UTF-8", "utf-8"));
}

TEST(StTable, CopyIsIndependentAndUpdateWorks) {
  st_table *t = st_init_numtable();
  for (st_data_t i = 1; i <= 20; i++) st_insert(t, i, i);
  st_table *c = st_copy(t);
  // The key needs a variable of its own because st_delete takes its address; the null pointer says
  // that the removed value is not wanted.
  st_data_t k = 5;
  st_delete(c, &k, nullptr);
  st_insert(c, 99, 1);
  EXPECT_EQ(20u, third_word_count(t));
  EXPECT_TRUE(st_lookup(t, 5, nullptr));
  EXPECT_FALSE(st_lookup(c, 5, nullptr));
  // The callback gets the value by address and a flag telling whether the key was found. Returning
  // ST_CONTINUE stores what it wrote: key 6 goes from 6 to 106, and the absent key 500 is inserted
  // with 1.
  auto bump = [](st_data_t *, st_data_t *value, st_data_t, int existing) {
    *value = existing ? *value + 100 : 1;
    return (int)ST_CONTINUE;
  };
  st_update(c, 6, bump, 0);
  st_update(c, 500, bump, 0);
  st_data_t v;
  // The assertion also protects the next line, since v has no initial value and is set only when
  // the lookup succeeds.
  ASSERT_TRUE(st_lookup(c, 6, &v));
  EXPECT_EQ(106u, v);
  ASSERT_TRUE(st_lookup(c, 500, &v));
  EXPECT_EQ(1u, v);
  st_free_table(t);
  st_free_table(c);
}

// Tables sized for a few entries, filled to their size, then copied, compacted by deletes and
// inserts, and grown by inserts made during a walk: order and contents follow the model.
TEST(StTable, SizedTablesThroughCopiesCompactionAndWalks) {
  // Sizes 1 to 10 cover tables that are exactly full at several small capacities, where the next
  // insert has to make room.
  for (st_index_t size = 1; size <= 10; size++) {
    st_table *t = st_init_numtable_with_size(size);
    std::vector<std::pair<st_data_t, st_data_t>> model;
    for (st_data_t i = 0; i < size; i++) {
      st_insert(t, i, i * 3);
      model.push_back({i, i * 3});
    }
    st_table *c = st_copy(t);
    ASSERT_EQ(model, entries(c));
    // With size 3 the keys go from 0 1 2 to 1 2 100, then 2 100 101, then 100 101 102. The entry
    // count returns to 3 each time while the freed places move through the table from the front.
    for (st_data_t i = 0; i < size; i++) {  // delete the oldest, add one: the size stays
      st_data_t k = i, v = 0;
      ASSERT_EQ(1, st_delete(t, &k, &v));
      st_insert(t, 100 + i, i);
      model.erase(model.begin());
      model.push_back({100 + i, i});
      ASSERT_EQ(model, entries(t)) << "size " << size;
    }
    // The walk's callback needs both the table and a counter, so one struct carries them through
    // the single integer argument.
    struct Walk {
      st_table *t;
      int seen;
    } walk{t, 0};
    // Each call appends one entry, so the walk would never reach an end by itself; the limit of 40
    // calls stops it. With size 10 it visits the 10 old entries and then 30 of the new ones, and
    // the table ends with 50.
    st_foreach(
        t,
        [](st_data_t, st_data_t, st_data_t arg) {
          auto *w = reinterpret_cast<Walk *>(arg);
          st_insert(w->t, 1000 + w->seen, 0);  // new entries are walked too
          return (int)(++w->seen < 40 ? ST_CONTINUE : ST_STOP);
        },
        reinterpret_cast<st_data_t>(&walk));
    // The model catches up after the walk: keys 1000 to 1039 with value 0, in the order they were
    // inserted.
    for (int i = 0; i < walk.seen; i++) model.push_back({(st_data_t)(1000 + i), 0});
    EXPECT_EQ(40, walk.seen);
    EXPECT_EQ(model, entries(t));
    st_table *c2 = st_copy(t);
    EXPECT_EQ(model, entries(c2));
    for (st_data_t i = 0; i < size; i++) {  // the first copy kept the first contents
      st_data_t v = 0;
      ASSERT_TRUE(st_lookup(c, i, &v));
      EXPECT_EQ(i * 3, v);
    }
    EXPECT_EQ(size, third_word_count(c));
    st_free_table(t);
    st_free_table(c);
    st_free_table(c2);
  }
}

// ---- hashes through the C interface ----

TEST(HashApi, StoreLookupDefaultsAndTable) {
  zt_value h = zt_hash_new();
  zt_value key = zt_str_new_cstr("name");
  zt_hash_aset(h, key, ZT_INT2FIX(1));
  zt_hash_aset(h, ZT_ID_TO_SYM(zt_intern("sym")), ZT_INT2FIX(2));
  zt_str_cat_cstr(key, "!");  // the stored key is a frozen copy
  EXPECT_EQ(ZT_INT2FIX(1), zt_hash_aref(h, zt_str_new_cstr("name")));
  // Had the hash kept the caller's own string, the append above would have changed the stored key
  // to "name!".
  EXPECT_EQ(ZT_VALUE_NIL, zt_hash_aref(h, zt_str_new_cstr("name!")));
  EXPECT_EQ(2, zt_hash_size_num(h));
  EXPECT_EQ(2u, third_word_count(zt_hash_tbl(h)));
  EXPECT_EQ(ZT_VALUE_TRUE, zt_hash_has_key(h, ZT_ID_TO_SYM(zt_intern("sym"))));
  // The third argument is what a missing key returns, and key 3 was never stored.
  EXPECT_EQ(ZT_INT2FIX(9), zt_hash_lookup2(h, ZT_INT2FIX(3), ZT_INT2FIX(9)));
  // From here a missing key reads as 0 through zt_hash_aref, while zt_hash_lookup ignores the
  // default and still gives nil.
  zt_hash_set_ifnone(h, ZT_INT2FIX(0));
  EXPECT_EQ(ZT_INT2FIX(0), zt_hash_aref(h, ZT_INT2FIX(3)));
  EXPECT_EQ(ZT_VALUE_NIL, zt_hash_lookup(h, ZT_INT2FIX(3)));
  // Fetch raises for a missing key even though the hash now has a default.
  Outcome o = protect([&] { zt_hash_fetch(h, ZT_ID_TO_SYM(zt_intern("x"))); });
  ASSERT_TRUE(o.raised());
  EXPECT_EQ("KeyError", class_name(o.error));
  EXPECT_EQ("key not found: :x", message(o.error));

  // st_foreach over the hash's own table, storing into existing keys as it goes
  st_foreach(
      zt_hash_tbl(h),
      [](st_data_t k, st_data_t, st_data_t arg) {
        // The key already exists, so the store replaces a value and adds no entry, and the walk
        // still ends after two visits. The hash itself comes in through the integer argument.
        zt_hash_aset((zt_value)arg, (zt_value)k, ZT_INT2FIX(0));
        return (int)ST_CONTINUE;
      },
      (st_data_t)h);
  zt_value vals = zt_hash_values(h);
  EXPECT_EQ("[0, 0]", to_string(zt_inspect(vals)));
  // Delete returns the removed value, which the walk has already turned from 2 into 0.
  EXPECT_EQ(ZT_INT2FIX(0), zt_hash_delete(h, ZT_ID_TO_SYM(zt_intern("sym"))));
  EXPECT_EQ("{\"name\"=>0}", to_string(zt_inspect(h)));
}

TEST(HashApi, ForeachOrderAndDeletion) {
  zt_value h = zt_hash_new();
  for (int i = 0; i < 40; i++) zt_hash_aset(h, ZT_INT2FIX(i), ZT_INT2FIX(i * i));
  zt_value seen = zt_ary_new();
  zt_hash_foreach(
      h,
      [](zt_value k, zt_value, zt_value arg) {
        // The key is recorded before the return value deletes its entry, so seen counts visits,
        // not survivors.
        zt_ary_push(arg, k);
        return ZT_FIX2LONG(k) % 3 == 0 ? (int)ZT_ST_DELETE : (int)ZT_ST_CONTINUE;
      },
      seen);
  EXPECT_EQ(40, zt_array_length(seen));
  // The multiples of three from 0 to 39 are 14 keys, and 40 - 14 leaves 26.
  EXPECT_EQ(26, zt_hash_size_num(h));
  EXPECT_EQ("[1, 2, 4, 5]",
            to_string(zt_inspect(zt_ary_subseq(zt_hash_keys(h), 0, 4))));
  // The copy is made before the clear, so its 26 entries show that it does not share contents with
  // h.
  zt_value d = zt_hash_dup(h);
  zt_hash_clear(h);
  EXPECT_EQ(0, zt_hash_size_num(h));
  EXPECT_EQ(26, zt_hash_size_num(d));
  zt_hash_freeze(d);
  // Key 1 is already present, so replacing a value in a frozen hash is refused too, not just
  // adding a key.
  Outcome o = protect([&] { zt_hash_aset(d, ZT_INT2FIX(1), ZT_INT2FIX(1)); });
  ASSERT_TRUE(o.raised());
  EXPECT_EQ("can't modify frozen Hash", message(o.error));
}

// ---- arrays and ranges ----

TEST(ArrayApi, StoreEntryAndErrors) {
  zt_value a = zt_ary_new();
  // Storing at index 4 of an empty array makes its length 5 and fills indexes 0 to 3 with nil.
  zt_ary_store(a, 4, ZT_INT2FIX(4));
  EXPECT_EQ(5, zt_array_length(a));
  EXPECT_EQ(ZT_VALUE_NIL, zt_ary_entry(a, 0));
  EXPECT_EQ(ZT_INT2FIX(4), zt_ary_entry(a, -1));
  EXPECT_EQ(ZT_VALUE_NIL, zt_ary_entry(a, 5));
  // A negative index counts from the end: -7 + 5 is -2, still before the start. The lowest usable
  // index is -5, as the message says.
  Outcome o = protect([&] { zt_ary_store(a, -7, ZT_VALUE_NIL); });
  ASSERT_TRUE(o.raised());
  EXPECT_EQ("IndexError", class_name(o.error));
  EXPECT_EQ("index -7 too small for array; minimum: -5", message(o.error));
  zt_value b = zt_ary_new_from_args(3, ZT_INT2FIX(1), ZT_INT2FIX(2), ZT_INT2FIX(3));
  // A length running past the end is cut to what is there, but a start beyond the length, 4
  // against 3, gives nil.
  EXPECT_EQ("[2, 3]", to_string(zt_inspect(zt_ary_subseq(b, 1, 9))));
  EXPECT_EQ(ZT_VALUE_NIL, zt_ary_subseq(b, 4, 1));
  EXPECT_EQ("1-2-3", to_string(zt_ary_join(b, zt_str_new_cstr("-"))));
  // Pop takes 3 and shift takes 1, leaving only 2, and unshift then puts 0 in front of it.
  EXPECT_EQ(ZT_INT2FIX(3), zt_ary_pop(b));
  EXPECT_EQ(ZT_INT2FIX(1), zt_ary_shift(b));
  zt_ary_unshift(b, ZT_INT2FIX(0));
  EXPECT_EQ("[0, 2]", to_string(zt_inspect(b)));
  zt_ary_freeze(b);
  o = protect([&] { zt_ary_push(b, ZT_VALUE_NIL); });
  ASSERT_TRUE(o.raised());
  EXPECT_EQ("can't modify frozen Array", message(o.error));
  zt_value c = zt_ary_new_from_args(2, ZT_INT2FIX(1), ZT_INT2FIX(2));
  // Source and destination are the same array, so the append must use the length from before it
  // began; the contents are doubled exactly once.
  zt_ary_concat(c, c);
  EXPECT_EQ("[1, 2, 1, 2]", to_string(zt_inspect(c)));
  // Both elements equal to 2 are removed by one call, which returns the value it found.
  EXPECT_EQ(ZT_INT2FIX(2), zt_ary_delete(c, ZT_INT2FIX(2)));
  EXPECT_EQ("[1, 1]", to_string(zt_inspect(c)));
  EXPECT_EQ(ZT_VALUE_TRUE, zt_ary_includes(c, ZT_INT2FIX(1)));
  zt_ary_resize(c, 4);
  EXPECT_EQ("[1, 1, nil, nil]", to_string(zt_inspect(c)));
  zt_ary_resize(c, 1);
  // By now c is [1], which sorts before [2]. Compared with something that is not an array, the
  // result is nil rather than an error.
  EXPECT_EQ(ZT_INT2FIX(-1), zt_ary_cmp(c, zt_ary_new_from_args(1, ZT_INT2FIX(2))));
  EXPECT_EQ(ZT_VALUE_NIL, zt_ary_cmp(c, ZT_INT2FIX(2)));
  // An index list may mix plain indexes and ranges. Array b is [0, 2] here: index 0 gives 0, and
  // the range 1..2 gives 2 and then nil, because index 2 lies past the end.
  zt_value idx[] = {ZT_INT2FIX(0), zt_range_new(ZT_INT2FIX(1), ZT_INT2FIX(2), 0)};
  zt_value vals = zt_get_values_at(b, zt_array_length(b), 2, idx, zt_ary_entry);
  EXPECT_EQ("[0, 2, nil]", to_string(zt_inspect(vals)));
  zt_value pairs = zt_ary_new_from_args(2, zt_assoc_new(ZT_INT2FIX(1), ZT_INT2FIX(2)),
                                        zt_assoc_new(ZT_INT2FIX(3), ZT_INT2FIX(4)));
  EXPECT_EQ("[3, 4]", to_string(zt_inspect(zt_ary_assoc(pairs, ZT_INT2FIX(3)))));
  EXPECT_EQ(ZT_VALUE_NIL, zt_check_array_type(ZT_INT2FIX(3)));
  // growth through the in-place and heap layouts keeps every element
  zt_value big = zt_ary_tmp_new(0);
  for (int i = 0; i < 1000; i++) zt_ary_push(big, zt_str_new_cstr(std::to_string(i).c_str()));
  // The test holds these strings only through the array, so reading elements after a collection
  // checks that the array keeps them alive.
  zt_gc();
  EXPECT_EQ("999", to_string(zt_ary_entry(big, 999)));
  EXPECT_EQ("0", to_string(zt_ary_entry(big, 0)));
}

TEST(RangeApi, BegLenTable) {
  // b, e and excl make the range; err and len go into the call; result, beg and n are expected
  // back. For length 5, 1..-1 becomes 1..4, so n is 4, or 3 when the end is excluded. With err 0
  // or 2 an end past the length is cut, so 2..10 gives 3; with err 1 it is not, so 6..10 keeps
  // start 6 and n 5.
  struct Case {
    long b, e;
    int excl;
    int err;
    long len;
    zt_value result;
    long beg, n;
  } cases[] = {
      {1, 2, 0, 0, 5, ZT_VALUE_TRUE, 1, 2},   {1, -1, 0, 0, 5, ZT_VALUE_TRUE, 1, 4},
      {1, -1, 1, 0, 5, ZT_VALUE_TRUE, 1, 3},  {0, 10, 0, 0, 5, ZT_VALUE_TRUE, 0, 5},
      {5, 10, 0, 0, 5, ZT_VALUE_TRUE, 5, 0},  {6, 10, 0, 0, 5, ZT_VALUE_NIL, 0, 0},
      {-6, 2, 0, 0, 5, ZT_VALUE_NIL, 0, 0},   {-2, -1, 0, 0, 5, ZT_VALUE_TRUE, 3, 2},
      {3, 1, 0, 0, 5, ZT_VALUE_TRUE, 3, 0},   {6, 10, 0, 1, 5, ZT_VALUE_TRUE, 6, 5},
      {2, 10, 0, 2, 5, ZT_VALUE_TRUE, 2, 3},
  };
  for (const Case &c : cases) {
    zt_value r = zt_range_new(ZT_INT2FIX(c.b), ZT_INT2FIX(c.e), c.excl);
    long beg = 0, n = 0;
    zt_value got = zt_range_beg_len(r, &beg, &n, c.len, c.err);
    SCOPED_TRACE(std::to_string(c.b) + (c.excl ? "..." : "..") + std::to_string(c.e));
    EXPECT_EQ(c.result, got);
    // For a nil result the start and count are not part of what is checked, so the zeros in those
    // rows are only fillers.
    if (got == ZT_VALUE_TRUE) {
      EXPECT_EQ(c.beg, beg);
      EXPECT_EQ(c.n, n);
    }
  }
  long beg, n;
  // A value that is not a range gives false, which differs from the nil given for a range out of
  // bounds.
  EXPECT_EQ(ZT_VALUE_FALSE, zt_range_beg_len(ZT_INT2FIX(1), &beg, &n, 5, 0));
  zt_value bad = zt_range_new(ZT_INT2FIX(-9), ZT_INT2FIX(2), 1);
  // -9 + 5 is still negative, and err 1 turns that into an exception where err 0 returns nil. The
  // message shows the ends as written, with three dots for the excluded end.
  Outcome o = protect([&] { zt_range_beg_len(bad, &beg, &n, 5, 1); });
  ASSERT_TRUE(o.raised());
  EXPECT_EQ("RangeError", class_name(o.error));
  EXPECT_EQ("-9...2 out of range", message(o.error));
  zt_value b, e;
  int excl;
  ASSERT_TRUE(zt_range_values(bad, &b, &e, &excl));
  EXPECT_EQ(ZT_INT2FIX(-9), b);
  EXPECT_EQ(1, excl);
}

}  // namespace
