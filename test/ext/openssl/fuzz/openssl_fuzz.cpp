// libFuzzer targets of the cryptography plug-in, with the core booted once in main.
//   OPENSSL_FUZZ_ASN1:   OpenSSL::ASN1.decode of random bytes, then to_der of what it gave
//   OPENSSL_FUZZ_BN:     OpenSSL::BN.new in bases 0, 2, 10 and 16 (first byte picks)
//   OPENSSL_FUZZ_CONFIG: configuration text through the extension factory's config=
//   OPENSSL_FUZZ_PKEY:   the key readers (PEM and DER, with and without a pass phrase) and
//                        EC point decoding
//   OPENSSL_FUZZ_X509:   the certificate, CRL, request, name, extension, attribute and SPKI
//                        readers, then to_der of what they read
//   OPENSSL_FUZZ_PKCS:   the PKCS#12 (with and without a password), PKCS#7, S/MIME and OCSP
//                        request and response readers, then to_der of what they read
//   OPENSSL_FUZZ_SSL:    the offered next-protocol list splitter (it answers the input's
//                        length-prefixed names in order, up to the first empty or overlong
//                        one), and TLS sessions
//                        read from PEM or DER, then written back and printed
// Every input must end in a script exception or a value, never in a crash or a report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "zolt/zolt.h"

#if defined(OPENSSL_FUZZ_SSL)
#include <cstring>

#include "npn.h"
#endif

extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv,
                                   int (*cb)(const uint8_t *data, size_t size));

namespace {

struct Input {
  const uint8_t *data;
  size_t size;
};

zt_value bytes(const uint8_t *p, size_t n) { return zt_str_new(reinterpret_cast<const char *>(p), (long)n); }

[[maybe_unused]] zt_value call(const char *path, const char *method, int argc, const zt_value *argv) {
  return zt_funcall2(zt_path2class(path), zt_intern(method), argc, argv);
}

// a: receiver, method, argument count, block (or nil), arguments
zt_value protect_call(zt_value arg) {
  auto *a = reinterpret_cast<zt_value *>(arg);
  if (!ZT_NIL_P(a[3]))
    return zt_funcall_with_block(a[0], static_cast<zt_ident>(a[1]), static_cast<int>(a[2]), a + 4, a[3]);
  return zt_funcall2(a[0], static_cast<zt_ident>(a[1]), static_cast<int>(a[2]), a + 4);
}

// One reader: raising is fine, and the input goes on to the next one.
[[maybe_unused]] void attempt(zt_value recv, const char *method, int argc, const zt_value *argv, zt_value block) {
  zt_value a[8] = {recv, static_cast<zt_value>(zt_intern(method)), static_cast<zt_value>(argc), block};
  for (int i = 0; i < argc; i++) a[4 + i] = argv[i];
  int state = 0;
  zt_value v = zt_protect(protect_call, reinterpret_cast<zt_value>(a), &state);
  if (state) {
    zt_set_errinfo(ZT_VALUE_NIL);
    return;
  }
  if (zt_respond_to(v, zt_intern("to_der"))) {
    zt_value b[4] = {v, static_cast<zt_value>(zt_intern("to_der")), 0, ZT_VALUE_NIL};
    zt_protect(protect_call, reinterpret_cast<zt_value>(b), &state);
    if (state) zt_set_errinfo(ZT_VALUE_NIL);
  }
}

zt_value run(zt_value arg) {
  const auto *in = reinterpret_cast<const Input *>(arg);
  if (in->size == 0) return ZT_VALUE_NIL;
  const uint8_t first = in->data[0];
  zt_value data = bytes(in->data + 1, in->size - 1);
  (void)first;
#if defined(OPENSSL_FUZZ_ASN1)
  zt_value v = call("OpenSSL::ASN1", "decode", 1, &data);
  zt_funcall(v, zt_intern("to_der"), 0);
#elif defined(OPENSSL_FUZZ_BN)
  static const int bases[] = {0, 2, 10, 16};
  zt_value args[2] = {data, ZT_INT2FIX(bases[first & 3])};
  zt_value bn = call("OpenSSL::BN", "new", 2, args);
  zt_value base = ZT_INT2FIX(bases[(first >> 2) & 3]);
  zt_funcall(bn, zt_intern("to_s"), 1, base);
#elif defined(OPENSSL_FUZZ_CONFIG)
  zt_value config = call("FuzzConfig", "new", 1, &data);
  zt_value factory = call("OpenSSL::X509::ExtensionFactory", "new", 0, nullptr);
  zt_funcall(factory, zt_intern("config="), 1, config);
#elif defined(OPENSSL_FUZZ_PKEY)
  // A pass phrase given, or none and a block that answers or refuses one: never a prompt.
  zt_value two[2] = {data, (first & 1) ? zt_str_new_cstr("secret") : ZT_VALUE_NIL};
  zt_value block = zt_const_get(zt_cObject, zt_intern(first & 2 ? "FuzzPassBlock" : "FuzzNoPassBlock"));
  for (const char *klass : {"OpenSSL::PKey::RSA", "OpenSSL::PKey::DSA", "OpenSSL::PKey::EC"})
    attempt(zt_path2class(klass), "new", 2, two, block);
  attempt(zt_path2class("OpenSSL::PKey"), "read", 2, two, block);
  attempt(zt_path2class("OpenSSL::PKey::DH"), "new", 1, two, ZT_VALUE_NIL);
  attempt(zt_path2class("OpenSSL::PKey::EC::Group"), "new", 1, two, ZT_VALUE_NIL);
  zt_value group_name = zt_str_new_cstr("prime256v1");
  zt_value group = call("OpenSSL::PKey::EC::Group", "new", 1, &group_name);
  zt_value bn_args[2] = {data, ZT_INT2FIX(2)};
  zt_value bn = call("OpenSSL::BN", "new", 2, bn_args);
  zt_value pt_args[2] = {group, bn};
  attempt(zt_path2class("OpenSSL::PKey::EC::Point"), "new", 2, pt_args, ZT_VALUE_NIL);
#elif defined(OPENSSL_FUZZ_X509)
  for (const char *klass : {"OpenSSL::X509::Certificate", "OpenSSL::X509::CRL", "OpenSSL::X509::Request",
                            "OpenSSL::X509::Name", "OpenSSL::X509::Extension", "OpenSSL::X509::Attribute",
                            "OpenSSL::Netscape::SPKI"})
    attempt(zt_path2class(klass), "new", 1, &data, ZT_VALUE_NIL);
#elif defined(OPENSSL_FUZZ_PKCS)
  zt_value two[2] = {data, (first & 1) ? zt_str_new_cstr("secret") : ZT_VALUE_NIL};
  attempt(zt_path2class("OpenSSL::PKCS12"), "new", 2, two, ZT_VALUE_NIL);
  for (const char *klass : {"OpenSSL::PKCS7", "OpenSSL::OCSP::Request", "OpenSSL::OCSP::Response"})
    attempt(zt_path2class(klass), "new", 1, &data, ZT_VALUE_NIL);
  attempt(zt_path2class("OpenSSL::PKCS7"), "read_smime", 1, &data, ZT_VALUE_NIL);
#elif defined(OPENSSL_FUZZ_SSL)
  zt_value names = ossl_npn_split(in->data, (unsigned int)in->size);
  size_t at = 0;
  for (long i = 0; i < zt_array_length(names); i++) {
    zt_value name = zt_ary_entry(names, i);
    const long n = zt_string_length(name);
    if (n < 1 || n > 255 || at + 1 + (size_t)n > in->size || in->data[at] != n ||
        memcmp(in->data + at + 1, zt_string_ptr(name), (size_t)n) != 0)
      abort();
    at += 1 + (size_t)n;
  }
  // ...and it stops only at an empty name or one that runs past the end
  if (at < in->size && in->data[at] != 0 && in->data[at] <= in->size - at - 1) abort();
  zt_value a[5] = {zt_path2class("OpenSSL::SSL::Session"), static_cast<zt_value>(zt_intern("new")), 1,
                   ZT_VALUE_NIL, data};
  int state = 0;
  zt_value session = zt_protect(protect_call, reinterpret_cast<zt_value>(a), &state);
  if (state) {
    zt_set_errinfo(ZT_VALUE_NIL);
    return ZT_VALUE_NIL;
  }
  for (const char *method : {"to_der", "to_pem", "to_text", "id", "time", "timeout"})
    attempt(session, method, 0, nullptr, ZT_VALUE_NIL);
  zt_funcall(session, zt_intern("=="), 1, session);
#endif
  return ZT_VALUE_NIL;
}

int one_input(const uint8_t *data, size_t size) {
  Input in{data, size};
  int state = 0;
  zt_protect(run, reinterpret_cast<zt_value>(&in), &state);
  if (state) zt_set_errinfo(ZT_VALUE_NIL);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  volatile zt_value stack_base = 0;
  zolt_sysinit(&argc, &argv);
  zolt_init_stack(&stack_base);
  zolt_init();
  zt_require("openssl");
  // A configuration whose text is the input itself.
  zt_eval_string("class FuzzConfig < OpenSSL::Config\n"
                 "  def initialize(text); @text = text; end\n"
                 "  def to_s; @text; end\n"
                 "end\n"
                 "FuzzPassBlock = proc { \"secret\" }\n"
                 "FuzzNoPassBlock = proc { raise \"no pass phrase\" }\n");
  return LLVMFuzzerRunDriver(&argc, &argv, one_input);
}
