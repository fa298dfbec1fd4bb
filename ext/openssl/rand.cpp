// OpenSSL::Random: seeding, seed files, the entropy-gathering daemon, random bytes.
#include "ossl.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

zt_value mRandom, eRandomError;

zt_value rand_seed(zt_value self, zt_value str) {
  (void)self;
  zt_string_value(&str);
  // RAND_seed credits the string with full entropy, one byte for each byte of its length; rand_add
  // lets the caller give a lower estimate.
  RAND_seed(zt_string_ptr(str), zt_long2int_inline(zt_string_length(str)));
  return str;
}

zt_value rand_add(zt_value self, zt_value str, zt_value entropy) {
  zt_string_value(&str);
  const int len = zt_long2int_inline(zt_string_length(str));
  // The estimate is counted in bytes and may be fractional: 2.5 for a 16-byte string credits 20
  // bits.
  RAND_add(zt_string_ptr(str), len, zt_num2dbl(entropy));
  return self;
}

// Takes the caller's variable by address because the string conversion may replace its value. The
// pointer returned belongs to that string, so the variable has to outlive its use.
const char *path_of(zt_value *path) {
  zt_string_value(path);
  zt_check_safe_obj(*path);
  return zt_string_value_cstr(path);
}

// The library answers -1 for a file it cannot open and 0 for one without bytes: both fail.
zt_value rand_load_file(zt_value, zt_value path) {
  // A limit of -1 asks for the whole file instead of a fixed number of bytes.
  if (RAND_load_file(path_of(&path), -1) <= 0) ossl_raise(eRandomError, nullptr);
  return ZT_VALUE_TRUE;
}

zt_value rand_write_file(zt_value, zt_value path) {
  if (RAND_write_file(path_of(&path)) == -1) ossl_raise(eRandomError, nullptr);
  return ZT_VALUE_TRUE;
}

zt_value rand_bytes(zt_value, zt_value len_v) {
  const int len = ZT_NUM2INT(len_v);
  zt_value str = zt_str_new(nullptr, len);
  if (RAND_bytes(reinterpret_cast<unsigned char *>(zt_string_ptr(str)), len) <= 0)
    ossl_raise(eRandomError, nullptr);
  return str;
}

// The library has a single strong generator now; pseudo bytes are strong bytes.
zt_value rand_pseudo_bytes(zt_value self, zt_value len_v) { return rand_bytes(self, len_v); }

// ---- entropy-gathering daemon: the library's client is gone, so it lives here ----
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Moves exactly len bytes or fails. A short transfer advances buf and goes round again, a signal
// only repeats the call, and end of stream (n == 0) counts as failure.
bool full_io(int fd, unsigned char *buf, size_t len, bool writing) {
  while (len > 0) {
    const ssize_t n = writing ? write(fd, buf, len) : read(fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= (size_t)n;
  }
  return true;
}

// Asks the daemon at path for up to bytes bytes (request 0x01, count; answer: count byte,
// then the bytes) and adds them to the pool. Answers the bytes added, or -1.
int egd_query(const char *path, int bytes) {
  sockaddr_un addr{};
  // The >= keeps room for the terminating NUL that strcpy writes: with a 108-byte sun_path, 107
  // characters still fit.
  if (strlen(path) >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path);
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  int r;
  do r = connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  int added = 0;
  while (bytes > 0) {
    // The count travels in one byte, so larger requests go in rounds: 600 bytes become 255, 255
    // and 90 if each answer is full.
    const int want = bytes > 255 ? 255 : bytes;
    unsigned char req[2] = {0x01, static_cast<unsigned char>(want)};
    unsigned char count = 0, buf[255];
    if (!full_io(fd.get(), req, 2, true) || !full_io(fd.get(), &count, 1, false)) return -1;
    // A zero count would loop forever, and one above want would take bytes below zero. Failing
    // here answers -1 even when earlier rounds have already reached the pool.
    if (count == 0 || count > want || !full_io(fd.get(), buf, count, false)) return -1;
    RAND_add(buf, count, count);
    OPENSSL_cleanse(buf, count);
    added += count;
    bytes -= count;
  }
  return added;
}

zt_value rand_egd(zt_value, zt_value path) {
  if (egd_query(path_of(&path), 255) <= 0) ossl_raise(eRandomError, nullptr);
  return ZT_VALUE_TRUE;
}

zt_value rand_egd_bytes(zt_value, zt_value path, zt_value len_v) {
  const int len = ZT_NUM2INT(len_v);
  // A length of zero or less skips the request loop, so egd_query answers 0 and this raises even
  // though the daemon was reached.
  if (egd_query(path_of(&path), len) <= 0) ossl_raise(eRandomError, nullptr);
  return ZT_VALUE_TRUE;
}

zt_value rand_status(zt_value) { return ZT_BOOL(RAND_status()); }

}  // namespace

void Init_ossl_rand() {
  mRandom = zt_define_module_under(mOSSL, "Random");
  eRandomError = zt_define_class_under(mRandom, "RandomError", eOSSLError);
  using zolt::method_fn;
  const std::initializer_list<zolt::Method> table = {
      {"seed", method_fn(rand_seed), 1},
      {"random_add", method_fn(rand_add), 2},
      {"load_random_file", method_fn(rand_load_file), 1},
      {"write_random_file", method_fn(rand_write_file), 1},
      {"random_bytes", method_fn(rand_bytes), 1},
      {"pseudo_bytes", method_fn(rand_pseudo_bytes), 1},
      {"egd", method_fn(rand_egd), 1},
      {"egd_bytes", method_fn(rand_egd_bytes), 2},
      {"status?", method_fn(rand_status), 0},
  };
  // Each function is defined twice, so it can be called on the module itself and from classes that
  // include it.
  for (const zolt::Method &m : table) {
    zt_define_method(mRandom, m.name, m.fn, m.arity);
    zt_define_singleton_method(mRandom, m.name, m.fn, m.arity);
  }
}
