// The algorithm record contract as Digest::Base drives it, and the RIPEMD-160 primitives
// below the script level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rmd160.h"
#include "zolt/digest.h"
#include "zolt/zolt.h"
#include "zolt_test.h"

namespace {

using zolt::test::protect;

// A toy algorithm: the context counts bytes and sums them; the digest is the two counts.
struct ToyContext {
  // Both counters wrap at 32 bits, and only their low bytes reach the digest.
  uint32_t count;
  uint32_t sum;
};
// Runs across all tests in the process, so a test compares it with a value saved beforehand.
int toy_inits = 0;

void toy_init(void *c) {
  *static_cast<ToyContext *>(c) = {0, 0};
  toy_inits++;
}
void toy_update(void *c, const unsigned char *p, size_t n) {
  auto *t = static_cast<ToyContext *>(c);
  t->count += static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; i++) t->sum += p[i];
}
void toy_finish(void *c, unsigned char *out) {
  auto *t = static_cast<ToyContext *>(c);
  out[0] = static_cast<unsigned char>(t->count);
  out[1] = static_cast<unsigned char>(t->sum);
  // A context reused without init would show up, as its count would start from 0xdead instead of
  // 0.
  t->count = 0xdead;  // the framework must initialise again after finish
}

// After the version come the digest length (2), the block length (7) and the context size, then
// init, update and finish in that order.
constexpr zt_digest_algorithm_t toy = {ZT_DIGEST_API_VERSION, 2, 7, sizeof(ToyContext),
                                       toy_init, toy_update, toy_finish};
// Differs from toy in the version alone, so a refusal can only come from that field.
constexpr zt_digest_algorithm_t old_layout = {1, 2, 7, sizeof(ToyContext),
                                              toy_init, toy_update, toy_finish};

zt_ident id(const char *name) { return zt_intern(name); }

// Loading digest first makes both class paths resolvable. The records have static storage, so a
// pointer to one stays valid for as long as a class may use it; algo may be null for the refusal
// test.
zt_value define(const char *name, const zt_digest_algorithm_t *algo) {
  zt_require("digest");
  return zt_digest_define_algorithm_class(zt_path2class("Digest"), zt_path2class("Digest::Base"),
                                          name, algo, zt_intern(ZT_DIGEST_METADATA_NAME));
}

std::string hex_of(zt_value obj) {
  return zolt::test::to_string(zt_funcall(obj, id("hexdigest"), 0));
}

TEST(DigestRecord, DrivesTheThreeFunctions) {
  zt_value klass = define("Toy", &toy);
  int inits = toy_inits;
  zt_value d = zt_class_new_instance(0, nullptr, klass);
  EXPECT_EQ(inits + 1, toy_inits) << "init at allocation";
  // The bytes 1 and 2 give count 2 and sum 3; the 3 that follows makes them 3 and 6, hence 0306.
  // Splitting the input also shows that the context survives between updates.
  zt_funcall(d, id("update"), 1, zt_str_new("\x01\x02", 2));
  zt_funcall(d, id("<<"), 1, zt_str_new("\x03", 1));
  EXPECT_EQ("0306", hex_of(d));
  EXPECT_EQ("0306", hex_of(d)) << "reading finishes a copy";
  EXPECT_EQ(2, zt_num2long(zt_funcall(d, id("digest_length"), 0)));
  EXPECT_EQ(7, zt_num2long(zt_funcall(d, id("block_length"), 0)));
  // Unlike hexdigest, this finishes the live context, and the init that must follow leaves both
  // counters at zero.
  zt_funcall(d, id("hexdigest!"), 0);
  EXPECT_EQ("0000", hex_of(d)) << "finish is followed by init";
  // Looks at the object's own context, since hexdigest works on a copy.
  EXPECT_EQ(0u, static_cast<ToyContext *>(ZT_DATA_PTR(d))->count);
}

TEST(DigestRecord, RefusesBadRecords) {
  zt_value old_class = define("OldLayout", &old_layout);
  zt_value null_class = define("NullRecord", nullptr);
  zt_value bad_class = define("BadCarrier", &toy);
  // Replaces the record's carrier with a plain integer, so the metadata is present but of the
  // wrong type.
  zt_ivar_set(bad_class, zt_intern(ZT_DIGEST_METADATA_NAME), ZT_INT2FIX(1));
  struct Case {
    zt_value klass;
    zt_value error;
    const char *message;
  } cases[] = {
      {old_class, zt_eRuntimeError, "Incompatible digest API version"},
      {null_class, zt_eRuntimeError, "Incompatible digest API version"},
      {bad_class, zt_eTypeError, nullptr},
  };
  for (const Case &c : cases) {
    // Defining the classes above succeeds even with a bad record; the check happens when an
    // instance is allocated.
    auto out = protect([&] { zt_obj_alloc(c.klass); });
    ASSERT_TRUE(out.raised()) << zt_class2name(c.klass);
    EXPECT_TRUE(zolt::test::kind_of(out.error, c.error)) << zolt::test::class_name(out.error);
    // A null message means that only the exception class is checked.
    if (c.message) {
      EXPECT_EQ(c.message, zolt::test::message(out.error));
    }
  }
}

TEST(DigestRecord, CopyNeedsTheSameRecord) {
  zt_value toy_class = define("Toy2", &toy);
  zt_require("digest/md5");
  zt_value a = zt_class_new_instance(0, nullptr, toy_class);
  zt_value md5 = zt_class_new_instance(0, nullptr, zt_path2class("Digest::MD5"));
  auto out = protect([&] { zt_funcall(a, id("initialize_copy"), 1, md5); });
  ASSERT_TRUE(out.raised());
  EXPECT_TRUE(zolt::test::kind_of(out.error, zt_eTypeError));
  // Tried in both directions, because the two contexts differ in layout and neither may be copied
  // over the other.
  out = protect([&] { zt_funcall(md5, id("initialize_copy"), 1, a); });
  EXPECT_TRUE(out.raised() && zolt::test::kind_of(out.error, zt_eTypeError));
}

// Hashes msg in updates of at most piece bytes. piece must not be zero, or the loop would never
// advance; an empty msg goes straight from init to finish.
std::string rmd160_hex(const std::string &msg, size_t piece) {
  zt_rmd160_context ctx;
  zt_Digest_RMD160_Init(&ctx);
  for (size_t i = 0; i < msg.size(); i += piece)
    zt_Digest_RMD160_Update(&ctx, reinterpret_cast<const unsigned char *>(msg.data()) + i,
                            std::min(piece, msg.size() - i));
  unsigned char out[20];
  zt_Digest_RMD160_Finish(&ctx, out);
  std::string hex;
  for (unsigned char b : out) {
    // Two hex digits and the terminating NUL.
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

// Padding adds one byte and an eight-byte length: 55 + 1 + 8 = 64 still fits one block, while 56
// needs a second. 119 and 120 repeat this after a full block.
TEST(Rmd160, PiecesAroundTheBlockAndPaddingLimits) {
  // lengths leaving 55, 56, 63 and 0 bytes buffered at finish, and several blocks
  for (size_t len : {55u, 56u, 63u, 64u, 119u, 120u, 200u}) {
    std::string msg;
    // As 37 is odd, the bytes do not repeat within 256 positions, so a lost or swapped piece
    // changes the input hashed.
    for (size_t i = 0; i < len; i++) msg += static_cast<char>(i * 37 + 11);
    // A piece longer than the message gives a single update, the reference for the split runs.
    // Pieces of up to 130 bytes also span two whole blocks in one call.
    const std::string whole = rmd160_hex(msg, msg.size() + 1);
    for (size_t piece = 1; piece <= 130; piece++)
      ASSERT_EQ(whole, rmd160_hex(msg, piece)) << len << " bytes in pieces of " << piece;
  }
  // A fixed digest is needed too, since the comparisons above would accept a wrong but consistent
  // hash. The 56 bytes arrive in eight updates of 7.
  EXPECT_EQ("12a053384a9c0c88e405a06c27dcf49ada62eb2b",
            rmd160_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7));
}

TEST(Rmd160, FinishWithoutOutputOnlyUpdatesTheState) {
  zt_rmd160_context ctx;
  zt_Digest_RMD160_Init(&ctx);
  zt_Digest_RMD160_Update(&ctx, reinterpret_cast<const unsigned char *>("abc"), 3);
  // A plain struct copy keeps the state from before the final block is processed; three bytes
  // alone fill no block.
  zt_rmd160_context before = ctx;
  zt_Digest_RMD160_Finish(&ctx, nullptr);
  EXPECT_NE(0, std::memcmp(before.state, ctx.state, sizeof ctx.state));
  // the state words are the digest, least significant byte first
  EXPECT_EQ(0xf708b28eu, ctx.state[0]);  // 8eb208f7... is RIPEMD-160("abc")
}

}  // namespace
