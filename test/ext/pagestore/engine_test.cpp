// The Pagestore engine and its page operations, checked against an independent Python
// model of the file format (format_model.py) and against std::map.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pagestore.h"

namespace {

pagestore_item item(const std::string &s) { return {s.data(), (int32_t)s.size()}; }
std::string str(pagestore_item i) { return i.data ? std::string(i.data, (size_t)i.size) : "<null>"; }

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/pagestore-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
  std::string name(const char *n = "db") const { return path + "/" + n; }
};

off_t file_size(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string file_bytes(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string hex(const std::string &s) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r.empty() ? "-" : r;
}

// The model's listing of a store: "KEYHEX VALUEHEX" lines and a last "ok" or "bad" line.
std::vector<std::string> model_pairs(const std::string &name) {
  std::string cmd = std::string("/usr/bin/python3 ") + PAGESTORE_MODEL + " pairs " + name;
  FILE *p = popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  char buf[8192];
  while (fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  pclose(p);
  return lines;
}

void expect_model_matches(const std::string &name, const std::map<std::string, std::string> &want) {
  auto lines = model_pairs(name);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("ok", lines.back());
  lines.pop_back();
  std::vector<std::string> expect;
  for (const auto &[k, v] : want) expect.push_back(hex(k) + " " + hex(v));
  std::sort(lines.begin(), lines.end());
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(expect, lines);
}

int16_t at16(const char *page, int i) {
  int16_t v;
  memcpy(&v, page + 2 * i, 2);
  return v;
}

// n keys whose hashes have their low `bits` bits clear
std::vector<std::string> colliding_keys(size_t n, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  const uint64_t mask = (1ULL << bits) - 1;
  while (out.size() < n) {
    std::string k = "k";
    for (int i = 0; i < 7; ++i) k += (char)('a' + rng() % 26);
    if ((pagestore_hash(k.data(), (int32_t)k.size()) & mask) == 0 &&
        std::find(out.begin(), out.end(), k) == out.end())
      out.push_back(k);
  }
  return out;
}

}  // namespace

TEST(PagestoreFormat, HashReferenceValues) {
  EXPECT_EQ(97u, pagestore_hash("a", 1));
  EXPECT_EQ(417266920818u, pagestore_hash("abc", 3));
  EXPECT_EQ(255u, pagestore_hash("\xff", 1));
  EXPECT_EQ(0u, pagestore_hash("", 0));
}

TEST(PagestorePage, LayoutAndOperations) {
  char page[1024] = {};
  putpair(page, item("ab"), item("xyz"));
  const unsigned char head[] = {0x02, 0x00, 0xFE, 0x03, 0xFB, 0x03};
  EXPECT_EQ(0, memcmp(page, head, 6));
  EXPECT_EQ("xyz", str(getpair(page, item("ab"))));
  EXPECT_EQ("<null>", str(getpair(page, item("a"))));  // a prefix is another key
  EXPECT_TRUE(duppair(page, item("ab")));
  EXPECT_EQ("ab", str(getnkey(page, 1)));
  EXPECT_EQ("<null>", str(getnkey(page, 0)));
  EXPECT_EQ("<null>", str(getnkey(page, 2)));

  char empty[1024] = {};
  EXPECT_TRUE(fitpair(empty, 1018));
  EXPECT_FALSE(fitpair(empty, 1019));
  putpair(empty, item(""), item(""));
  EXPECT_EQ(2, at16(empty, 0));
  EXPECT_EQ(1024, at16(empty, 1));
  EXPECT_EQ(1024, at16(empty, 2));
  EXPECT_EQ("", str(getpair(empty, item(""))));

  // deleting the first of three gives the page of the other two, byte for byte
  char three[1024] = {}, two[1024] = {};
  putpair(three, item("first"), item("1111"));
  putpair(three, item("second"), item("22"));
  putpair(three, item("third"), item("333333"));
  putpair(two, item("second"), item("22"));
  putpair(two, item("third"), item("333333"));
  EXPECT_TRUE(delpair(three, item("first")));
  int n = at16(two, 0);
  EXPECT_EQ(0, memcmp(three, two, 2 + 2 * n));
  int top = at16(two, n);
  EXPECT_EQ(0, memcmp(three + top, two + top, 1024 - top));
  // deleting the last pair changes only the count
  char before[1024];
  memcpy(before, three, 1024);
  EXPECT_TRUE(delpair(three, item("third")));
  EXPECT_EQ(2, at16(three, 0));
  EXPECT_EQ(0, memcmp(three + 2, before + 2, 1022));
  EXPECT_FALSE(delpair(three, item("absent")));

  // a split by a bit no key has leaves the pairs and empties the other page
  char page2[1024], used[1024] = {};
  putpair(used, item("b"), item("v"));  // hash 98: bit 0 clear
  putpair(used, item("d"), item("w"));  // hash 100
  memcpy(before, used, 1024);
  splpage(used, page2, 1);
  n = at16(before, 0);
  EXPECT_EQ(0, memcmp(used, before, 2 + 2 * n));
  top = at16(before, n);
  EXPECT_EQ(0, memcmp(used + top, before + top, 1024 - top));
  EXPECT_EQ(std::string(1024, '\0'), std::string(page2, 1024));
}

TEST(PagestorePage, DamagedPagesFailTheCheck) {
  char page[1024] = {};
  EXPECT_TRUE(chkpage(page));
  putpair(page, item("key"), item("value"));
  EXPECT_TRUE(chkpage(page));
  struct Bad {
    int index;
    int16_t value;
  } cases[] = {{0, 512}, {0, 3}, {0, -2}, {1, -5}, {1, 1100}, {2, 1023}, {2, 4}};
  for (const Bad &b : cases) {
    char p[1024];
    memcpy(p, page, 1024);
    memcpy(p + 2 * b.index, &b.value, 2);
    EXPECT_FALSE(chkpage(p)) << b.index << "=" << b.value;
  }
  // a page written in the other byte order reads as damaged
  char swapped[1024];
  memcpy(swapped, page, 1024);
  for (int i = 0; i < 3; ++i) std::swap(swapped[2 * i], swapped[2 * i + 1]);
  EXPECT_FALSE(chkpage(swapped));
}

TEST(PagestoreEngine, OpenStoreFetchAndTheFilesOnDisk) {
  TempDir t;
  errno = 0;
  EXPECT_EQ(nullptr, pagestore_open("", O_RDWR | O_CREAT, 0644));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(nullptr, pagestore_open(nullptr, O_RDWR | O_CREAT, 0644));
  errno = 0;
  pagestore_close(nullptr);
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(nullptr, pagestore_open(t.name().c_str(), O_RDWR, 0644));
  EXPECT_EQ(ENOENT, errno);

  pagestore_handle *db = pagestore_open(t.name().c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_NE(nullptr, db);
  EXPECT_EQ("<null>", str(pagestore_fetch(db, item("nothing"))));
  EXPECT_EQ("<null>", str(pagestore_firstkey(db)));
  EXPECT_EQ(0, pagestore_store(db, item("ab"), item("xyz"), PAGESTORE_REPLACE));
  EXPECT_EQ(1024, file_size(t.name() + ".pag"));
  EXPECT_EQ(0, file_size(t.name() + ".dir"));
  EXPECT_EQ("xyz", str(pagestore_fetch(db, item("ab"))));  // O_WRONLY reads too

  // sizes: 1008 bytes fit, 1009 do not; two pairs of 1008 need a split
  EXPECT_EQ(0, pagestore_store(db, item(std::string(8, 'k')), item(std::string(1000, 'v')),
                               PAGESTORE_REPLACE));
  EXPECT_EQ(0, file_size(t.name() + ".dir"));
  EXPECT_EQ(0, pagestore_store(db, item(std::string(7, 'k') + "j"), item(std::string(1000, 'w')),
                               PAGESTORE_REPLACE));
  errno = 0;
  EXPECT_EQ(-1, pagestore_store(db, item(std::string(9, 'k')), item(std::string(1000, 'v')),
                                PAGESTORE_REPLACE));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(0, db->flags & PAGESTORE_IO_ERROR);
  // the first split: bit 0 set in a whole directory block
  EXPECT_EQ(4096, file_size(t.name() + ".dir"));
  EXPECT_EQ('\x01', file_bytes(t.name() + ".dir")[0]);

  // insert leaves a present key and both files alone; replace moves it last on its page
  std::string pag = file_bytes(t.name() + ".pag"), dir = file_bytes(t.name() + ".dir");
  EXPECT_EQ(1, pagestore_store(db, item("ab"), item("new"), PAGESTORE_INSERT));
  EXPECT_EQ(pag, file_bytes(t.name() + ".pag"));
  EXPECT_EQ(dir, file_bytes(t.name() + ".dir"));
  EXPECT_EQ(0, pagestore_store(db, item("ab"), item("newer"), PAGESTORE_REPLACE));
  EXPECT_EQ("newer", str(pagestore_fetch(db, item("ab"))));
  EXPECT_EQ(0, pagestore_delete(db, item("ab")));
  EXPECT_EQ(-1, pagestore_delete(db, item("ab")));
  EXPECT_EQ(0, db->flags & PAGESTORE_IO_ERROR);
  pagestore_close(db);

  // read only: fetch and iterate, store and delete fail with EPERM (also an oversized pair)
  db = pagestore_open(t.name().c_str(), O_RDONLY, 0);
  ASSERT_NE(nullptr, db);
  EXPECT_EQ(std::string(1000, 'v'), str(pagestore_fetch(db, item(std::string(8, 'k')))));
  errno = 0;
  EXPECT_EQ(-1, pagestore_store(db, item("x"), item(std::string(2000, 'v')), PAGESTORE_REPLACE));
  EXPECT_EQ(EPERM, errno);
  errno = 0;
  EXPECT_EQ(-1, pagestore_delete(db, item(std::string(8, 'k'))));
  EXPECT_EQ(EPERM, errno);
  pagestore_close(db);
}

TEST(PagestoreEngine, RandomOperationsAgainstAMapAndTheModel) {
  TempDir t;
  std::mt19937 rng(42);
  std::map<std::string, std::string> want;
  pagestore_handle *db = pagestore_open(t.name().c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_NE(nullptr, db);
  for (int i = 0; i < 6000; ++i) {
    std::string k = "key" + std::to_string(rng() % 900);
    int op = rng() % 10;
    if (op < 6) {
      std::string v(rng() % 120, (char)('a' + rng() % 26));
      ASSERT_EQ(0, pagestore_store(db, item(k), item(v), PAGESTORE_REPLACE));
      want[k] = v;
    } else if (op < 9) {
      EXPECT_EQ(want.count(k) ? 0 : -1, pagestore_delete(db, item(k)));
      want.erase(k);
    } else {
      pagestore_close(db);
      db = pagestore_open(t.name().c_str(), O_RDWR, 0);
      ASSERT_NE(nullptr, db);
    }
    if (i % 500 == 0) {
      for (const auto &[wk, wv] : want) ASSERT_EQ(wv, str(pagestore_fetch(db, item(wk))));
    }
  }
  // the iteration gives every key once, undisturbed by fetches of any key in between
  std::map<std::string, int> seen;
  auto any = want.begin();
  for (pagestore_item k = pagestore_firstkey(db); k.data; k = pagestore_nextkey(db)) {
    std::string key = str(k);
    ++seen[key];
    EXPECT_EQ(want[key], str(pagestore_fetch(db, k)));
    if (++any == want.end()) any = want.begin();
    pagestore_fetch(db, item(any->first));  // most often on another page
  }
  EXPECT_EQ(want.size(), seen.size());
  for (const auto &[k, n] : seen) EXPECT_EQ(1, n) << k;
  EXPECT_EQ("<null>", str(pagestore_nextkey(db)));
  EXPECT_EQ("<null>", str(pagestore_nextkey(db)));
  EXPECT_EQ(0, db->flags & PAGESTORE_IO_ERROR);
  pagestore_close(db);
  expect_model_matches(t.name(), want);
}

// The iteration reads pages ahead; changes the handle makes meanwhile to those pages are
// what it then walks: replaced values read new, removed keys never come.
TEST(PagestoreEngine, IterationSeesChangesToPagesReadAhead) {
  TempDir t;
  pagestore_handle *db = pagestore_open(t.name().c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_NE(nullptr, db);
  std::map<std::string, std::string> want;
  for (int i = 0; i < 3000; ++i) {
    std::string k = "key" + std::to_string(i), v = "old" + std::to_string(i % 10);
    ASSERT_EQ(0, pagestore_store(db, item(k), item(v), PAGESTORE_REPLACE));
    want[k] = v;
  }
  std::map<std::string, int> seen;
  bool changed = false;
  for (pagestore_item k = pagestore_firstkey(db); k.data; k = pagestore_nextkey(db)) {
    std::string key = str(k);
    ++seen[key];
    EXPECT_EQ(want[key], str(pagestore_fetch(db, k))) << key;
    if (!changed && db->page_cursor >= 1) {
      // once the walk reads ahead: every key not yet seen is replaced (same size, so no
      // page splits) or removed
      changed = true;
      int n = 0;
      for (auto it = want.begin(); it != want.end();) {
        if (seen.count(it->first)) {
          ++it;
          continue;
        }
        if (n++ % 2 == 0) {
          it->second = "new" + it->second.substr(3);
          ASSERT_EQ(0, pagestore_store(db, item(it->first), item(it->second), PAGESTORE_REPLACE));
          ++it;
        } else {
          ASSERT_EQ(0, pagestore_delete(db, item(it->first)));
          it = want.erase(it);
        }
      }
      ASSERT_GT(n, 1000);
    }
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(want.size(), seen.size());
  for (const auto &[k, n] : seen) EXPECT_EQ(1, n) << k;
  EXPECT_EQ(0, db->flags & PAGESTORE_IO_ERROR);
  pagestore_close(db);
  expect_model_matches(t.name(), want);
}

TEST(PagestoreEngine, SplitsThatCannotMakeRoom) {
  TempDir t;
  pagestore_handle *db = pagestore_open(t.name().c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_NE(nullptr, db);
  // twelve keys alike in their low 21 bits, 100-byte values: ten splits, twice, cannot
  // part them
  auto keys = colliding_keys(12, 21, 7);
  std::map<std::string, std::string> want;
  std::string v(100, 'v');
  size_t i = 0;
  for (; i < keys.size(); ++i) {
    errno = 12345;
    int r = pagestore_store(db, item(keys[i]), item(v), PAGESTORE_REPLACE);
    if (r != 0) {
      EXPECT_EQ(-1, r);
      EXPECT_EQ(12345, errno);
      EXPECT_TRUE(db->flags & PAGESTORE_IO_ERROR);
      break;
    }
    want[keys[i]] = v;
  }
  ASSERT_LT(i, keys.size());
  // a replace that fails after splitting keeps the old pair
  std::string first = keys[0];
  EXPECT_EQ(-1, pagestore_store(db, item(first), item(std::string(300, 'w')), PAGESTORE_REPLACE));
  EXPECT_EQ(v, str(pagestore_fetch(db, item(first))));
  pagestore_close(db);
  expect_model_matches(t.name(), want);
}

// Directories deeper than the blocks the handle caches: keys whose walks reach depth 24
// pass through blocks 0 to 511, which share cache slots, and every one is still found (also
// by the iteration over the sparse page file).
TEST(PagestoreEngine, DeepDirectoriesAcrossCachedBlocks) {
  TempDir t;
  const std::string name = t.name();
  constexpr int kDepth = 24;
  std::mt19937 rng(5);
  std::map<std::string, std::string> want;
  std::vector<unsigned char> dir((size_t)1 << (kDepth - 2));  // bits below 2^24
  int pag = open((name + ".pag").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(pag, 0);
  while (want.size() < 40) {
    std::string k = "deep" + std::to_string(rng());
    uint64_t h = pagestore_hash(k.data(), (int32_t)k.size());
    uint64_t b = 0;
    for (int d = 0; d < kDepth; ++d) {
      dir[b / 8] |= (unsigned char)(1 << (b % 8));
      b = (h >> d) & 1 ? 2 * b + 2 : 2 * b + 1;
    }
    char page[1024] = {};
    std::string v = "value of " + k;
    off_t off = (off_t)(h & (((uint64_t)1 << kDepth) - 1)) * 1024;
    ASSERT_GE(pread(pag, page, 1024, off), 0);
    putpair(page, item(k), item(v));
    ASSERT_EQ(1024, pwrite(pag, page, 1024, off));
    want[k] = v;
  }
  close(pag);
  {
    std::ofstream out(name + ".dir", std::ios::binary);
    out.write(reinterpret_cast<const char *>(dir.data()), (std::streamsize)dir.size());
  }
  pagestore_handle *db = pagestore_open(name.c_str(), O_RDWR, 0);
  ASSERT_NE(nullptr, db);
  std::vector<std::string> order;
  for (const auto &[k, v] : want) order.push_back(k);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    for (const auto &k : order) ASSERT_EQ(want[k], str(pagestore_fetch(db, item(k)))) << k;
    EXPECT_EQ("<null>", str(pagestore_fetch(db, item("absent" + std::to_string(round)))));
  }
  // a replace on a deep page, read back after other walks evicted its blocks
  want[order[0]] = "replaced";
  ASSERT_EQ(0, pagestore_store(db, item(order[0]), item("replaced"), PAGESTORE_REPLACE));
  for (const auto &k : order) ASSERT_EQ(want[k], str(pagestore_fetch(db, item(k)))) << k;
  std::map<std::string, int> seen;
  for (pagestore_item k = pagestore_firstkey(db); k.data; k = pagestore_nextkey(db)) {
    ++seen[str(k)];
    EXPECT_EQ(want[str(k)], str(pagestore_fetch(db, k)));
  }
  EXPECT_EQ(want.size(), seen.size());
  EXPECT_EQ(0, db->flags & PAGESTORE_IO_ERROR);
  pagestore_close(db);
}

TEST(PagestoreEngine, CraftedFiles) {
  TempDir t;
  const std::string name = t.name();
  // page 0 valid with one pair, page 1 damaged; directory bit 0 set in a block two blocks
  // past the end of a short file is not needed for these: start with bit 0 only
  char p0[1024] = {}, p1[1024] = {};
  std::string k0, k1;
  for (int i = 0;; ++i) {  // one key of each parity
    std::string k = "c" + std::to_string(i);
    if ((pagestore_hash(k.data(), (int32_t)k.size()) & 1) == 0 && k0.empty()) k0 = k;
    if ((pagestore_hash(k.data(), (int32_t)k.size()) & 1) == 1 && k1.empty()) k1 = k;
    if (!k0.empty() && !k1.empty()) break;
  }
  putpair(p0, item(k0), item("zero"));
  putpair(p1, item(k1), item("one"));
  int16_t bad = 511;
  memcpy(p1, &bad, 2);
  {
    std::ofstream pag(name + ".pag", std::ios::binary);
    pag.write(p0, 1024);
    pag.write(p1, 1024);
    std::ofstream dir(name + ".dir", std::ios::binary);
    dir.put('\x01');
  }
  pagestore_handle *db = pagestore_open(name.c_str(), O_RDWR, 0);
  ASSERT_NE(nullptr, db);
  EXPECT_EQ("zero", str(pagestore_fetch(db, item(k0))));
  EXPECT_EQ("<null>", str(pagestore_fetch(db, item(k1))));
  EXPECT_TRUE(db->flags & PAGESTORE_IO_ERROR);
  EXPECT_EQ(-1, pagestore_store(db, item(k1), item("x"), PAGESTORE_REPLACE));
  EXPECT_EQ(0, pagestore_store(db, item(k0), item("again"), PAGESTORE_REPLACE));
  // the iteration ends at the damaged page
  EXPECT_EQ(k0, str(pagestore_firstkey(db)));
  EXPECT_EQ("<null>", str(pagestore_nextkey(db)));
  pagestore_close(db);

  // a split bit two blocks past the end of the directory file: the left-most path is set
  // down to depth 16 (bits up to 65535, two blocks); the keys' page at depth 17 splits
  // through bit 131071, in block 3
  TempDir t2;
  const std::string n2 = t2.name();
  {
    std::string dir(8192, '\0');
    for (int d = 0; d <= 16; ++d) {
      int64_t b = (1LL << d) - 1;
      dir[b / 8] |= (char)(1 << (b % 8));
    }
    std::ofstream(n2 + ".dir", std::ios::binary).write(dir.data(), (long)dir.size());
    std::ofstream(n2 + ".pag", std::ios::binary);
  }
  db = pagestore_open(n2.c_str(), O_RDWR, 0);
  ASSERT_NE(nullptr, db);
  auto keys = colliding_keys(24, 17, 3);
  std::map<std::string, std::string> want;
  for (const auto &k : keys) {
    ASSERT_EQ(0, pagestore_store(db, item(k), item(std::string(60, 'p')), PAGESTORE_REPLACE));
    want[k] = std::string(60, 'p');
  }
  EXPECT_EQ(4 * 4096, file_size(n2 + ".dir"));
  EXPECT_TRUE(file_bytes(n2 + ".dir")[131071 / 8] & (char)0x80);
  for (const auto &k : keys) EXPECT_EQ(std::string(60, 'p'), str(pagestore_fetch(db, item(k))));
  pagestore_close(db);
  // reopened, the lookups see the far bit
  db = pagestore_open(n2.c_str(), O_RDONLY, 0);
  for (const auto &k : keys) EXPECT_EQ(std::string(60, 'p'), str(pagestore_fetch(db, item(k))));
  pagestore_close(db);
  expect_model_matches(n2, want);
}

TEST(PagestoreEngine, KilledWritersLoseNoReturnedStore) {
  // a child stores colliding keys (so pages split) and reports each returned store on a
  // pipe; it is killed at a random point; every reported pair must read back afterwards
  std::mt19937 rng(99);
  auto keys = colliding_keys(60, 6, 11);
  for (int run = 0; run < 25; ++run) {
    TempDir t;
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      pagestore_handle *db = pagestore_open(t.name().c_str(), O_RDWR | O_CREAT, 0644);
      for (int round = 0; round < 1000; ++round) {
        for (size_t i = 0; i < keys.size(); ++i) {
          std::string v = std::to_string(round) + std::string(40, 'x');
          if (pagestore_store(db, item(keys[i]), item(v), PAGESTORE_REPLACE) == 0) {
            uint32_t rec[2] = {(uint32_t)i, (uint32_t)round};
            if (write(fds[1], rec, sizeof rec) != sizeof rec) _exit(1);
          }
        }
      }
      _exit(0);
    }
    close(fds[1]);
    usleep(200 + rng() % 20000);
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    std::map<uint32_t, uint32_t> last;
    uint32_t rec[2];
    while (read(fds[0], rec, sizeof rec) == (ssize_t)sizeof rec) last[rec[0]] = rec[1];
    close(fds[0]);
    pagestore_handle *db = pagestore_open(t.name().c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_NE(nullptr, db);
    for (const auto &[i, round] : last) {
      std::string got = str(pagestore_fetch(db, item(keys[i])));
      std::string mine = std::to_string(round) + std::string(40, 'x');
      std::string next = std::to_string(round + 1) + std::string(40, 'x');
      // the store after the last reported one may have completed before the kill
      EXPECT_TRUE(got == mine || got == next) << "key " << i << " round " << round << ": " << got;
    }
    // every page is whole; a key on a page its hash does not lead to is a stale copy left
    // by a split, of a key that is found where it belongs
    for (const std::string &line : model_pairs(t.name())) {
      EXPECT_EQ(std::string::npos, line.find("breaks the format")) << line;
      size_t at = line.find("bad: key ");
      if (at == std::string::npos) continue;
      std::string hexkey = line.substr(at + 9, line.find(' ', at + 9) - at - 9), key;
      for (size_t j = 0; j + 1 < hexkey.size(); j += 2) key += (char)std::stoi(hexkey.substr(j, 2), nullptr, 16);
      EXPECT_NE("<null>", str(pagestore_fetch(db, item(key)))) << line;
    }
    pagestore_close(db);
  }
}
