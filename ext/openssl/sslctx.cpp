// OpenSSL::SSL::SSLContext: the settings that connections share, applied once by setup.
#include "ssl.h"

#include <cstring>
#include <ctime>

// Holds the settings of TLS connections in script variables and moves them into an SSL_CTX.
// Allocation creates the SSL_CTX, initialize sets the variables to nil, and scripts then assign
// them; ciphers, protocol version and session cache settings go straight to the SSL_CTX instead.
// ossl_sslctx_setup later applies the variables, installs the callbacks and freezes the object, so
// a further setup returns nil without touching anything. The session cache methods work directly
// on the SSL_CTX and do not depend on setup.
zt_value cSSLContext;

namespace {

// Each protocol name of the table: a method, and the one version it pins (0 for every
// version the library offers). SSLv2 and SSLv3 are gone from the library.
struct MethodRow {
  // Compared exactly, including case, with the name a script passes.
  const char *name;
  // Null marks a name that is still listed but that sslctx_set_ssl_version refuses.
  const SSL_METHOD *(*method)();
  int version;
};

// The suffix selects the role and the last column the version: "TLSv1_2_client" uses
// TLS_client_method with both limits at TLS 1.2, while "SSLv23" serves either role and leaves the
// range open. The row order is also the order of the METHODS constant.
const MethodRow kMethods[] = {
    {"TLSv1", TLS_method, TLS1_VERSION},
    {"TLSv1_server", TLS_server_method, TLS1_VERSION},
    {"TLSv1_client", TLS_client_method, TLS1_VERSION},
    {"TLSv1_2", TLS_method, TLS1_2_VERSION},
    {"TLSv1_2_server", TLS_server_method, TLS1_2_VERSION},
    {"TLSv1_2_client", TLS_client_method, TLS1_2_VERSION},
    {"TLSv1_1", TLS_method, TLS1_1_VERSION},
    {"TLSv1_1_server", TLS_server_method, TLS1_1_VERSION},
    {"TLSv1_1_client", TLS_client_method, TLS1_1_VERSION},
    {"SSLv2", nullptr, 0},
    {"SSLv2_server", nullptr, 0},
    {"SSLv2_client", nullptr, 0},
    {"SSLv3", nullptr, 0},
    {"SSLv3_server", nullptr, 0},
    {"SSLv3_client", nullptr, 0},
    {"SSLv23", TLS_method, 0},
    {"SSLv23_server", TLS_server_method, 0},
    {"SSLv23_client", TLS_client_method, 0},
};

// Names the variables that initialize sets to nil. Init_ossl_sslctx lists the same names for the
// accessors, so a new setting has to be added in both places.
const char *const kAttrs[] = {
    "cert",           "key",           "client_ca",         "ca_file",        "ca_path",
    "timeout",        "verify_mode",   "verify_depth",      "renegotiation_cb", "verify_callback",
    "options",        "cert_store",    "extra_chain_cert",  "client_cert_cb", "tmp_dh_callback",
    "session_id_context", "session_get_cb", "session_new_cb", "session_remove_cb", "servername_cb",
    "npn_protocols",  "npn_select_cb",
};

// Freeing the last reference empties the session cache, and each removal calls the remove
// callback. The slot therefore has to be cleared before SSL_CTX_free, not after it.
void sslctx_free(void *p) {
  auto *ctx = static_cast<SSL_CTX *>(p);
  // No script code during a collection: the remove callback finds no context object.
  SSL_CTX_set_ex_data(ctx, ossl_ssl_ex_ptr_idx, nullptr);
  SSL_CTX_free(ctx);
}

zt_value sslctx_alloc(zt_value klass) {
  // The object exists before the SSL_CTX does, so a failed SSL_CTX_new leaves an object with a
  // null pointer and nothing to release.
  zt_value obj = zt_data_object_alloc(klass, nullptr, nullptr, sslctx_free);
  SSL_CTX *ctx = SSL_CTX_new(TLS_method());
  if (!ctx) ossl_raise(eSSLError, "SSL_CTX_new");
  // Partial writes let a write return after some of the data, and a moving buffer lets a retried
  // write pass the same bytes from another address, as script strings may need. Releasing buffers
  // saves memory on idle connections.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The library turns automatic retry on by default. With it off, a read that only processed
  // handshake records returns to the caller instead of waiting on a blocking socket for
  // application data.
  SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
  ZT_DATA_PTR(obj) = ctx;
  return obj;
}

zt_value iv(zt_value self, const char *name) { return zt_iv_get(self, name); }

zt_value sslctx_set_ssl_version(zt_value self, zt_value v) {
  SSL_CTX *ctx = ossl_sslctx_get(self);
  // Symbols and strings are both accepted; zt_String turns a symbol into the text to look up.
  zt_value name = ZT_SYMBOL_P(v) ? zt_String(v) : v;
  const char *s = zt_string_value_ptr(&name);
  const MethodRow *row = nullptr;
  for (const MethodRow &m : kMethods)
    if (strcmp(m.name, s) == 0) {
      row = &m;
      break;
    }
  if (!row || !row->method) ossl_raise(zt_eArgError, "unknown SSL method `%s'.", s);
  // Changing the method also resets the cipher list to the library's default, so the version has
  // to be chosen before the ciphers are set.
  if (SSL_CTX_set_ssl_version(ctx, row->method()) != 1) ossl_raise(eSSLError, "SSL_CTX_set_ssl_version");
  // Equal limits pin one version; a 0 in both lifts the limits, so a context pinned to TLS 1.2
  // opens up again when "SSLv23" is set.
  SSL_CTX_set_min_proto_version(ctx, row->version);
  SSL_CTX_set_max_proto_version(ctx, row->version);
  return v;
}

zt_value sslctx_initialize(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) zt_raise(zt_eArgError, "wrong number of arguments (%d for 0..1)", argc);
  // The longest name, session_id_context, needs 20 bytes with the "@" and the terminator. snprintf
  // would cut off a name that did not fit.
  char buf[32];
  for (const char *a : kAttrs) {
    snprintf(buf, sizeof buf, "@%s", a);
    zt_iv_set(self, buf, ZT_VALUE_NIL);
  }
  // The version goes to the SSL_CTX and not into a variable, so the loop above does not affect it.
  if (argc == 1) sslctx_set_ssl_version(self, argv[0]);
  return self;
}

zt_value sslctx_get_ciphers(zt_value self) {
  SSL_CTX *ctx = static_cast<SSL_CTX *>(ZT_DATA_PTR(self));
  // Unlike ossl_sslctx_get, this reader warns and returns nil for a null pointer instead of
  // raising.
  if (!ctx) {
    zt_warning("SSL_CTX is not initialized.");
    return ZT_VALUE_NIL;
  }
  STACK_OF(SSL_CIPHER) *list = SSL_CTX_get_ciphers(ctx);
  zt_value ary = zt_ary_new();
  if (!list) return ary;
  for (int i = 0; i < sk_SSL_CIPHER_num(list); i++)
    zt_ary_push(ary, ossl_ssl_cipher_to_ary(sk_SSL_CIPHER_value(list, i)));
  return ary;
}

// Takes a ready cipher string or an array whose elements are names or arrays that start with a
// name. The second form matches what the ciphers reader returns, so its result can be filtered and
// assigned back. Nil changes nothing.
zt_value sslctx_set_ciphers(zt_value self, zt_value v) {
  zt_check_frozen(self);
  if (ZT_NIL_P(v)) return v;
  zt_value str;
  if (zt_type(v) == T_ARRAY) {
    str = zt_str_new(nullptr, 0);
    const long n = (long)zt_array_length(v);
    for (long i = 0; i < n; i++) {
      zt_value e = zt_ary_entry(v, i);
      if (zt_type(e) == T_ARRAY) e = zt_ary_entry(e, 0);
      zt_value s = zt_String(e);
      zt_str_buf_cat(str, zt_string_ptr(s), (long)zt_string_length(s));
      // The colon goes between names and not after the last: ["AES128-SHA", ["AES256-SHA",
      // "TLSv1", 256, 256]] becomes "AES128-SHA:AES256-SHA".
      if (i < n - 1) zt_str_buf_cat(str, ":", 1);
    }
  } else {
    str = v;
    zt_string_value(&str);
  }
  SSL_CTX *ctx = static_cast<SSL_CTX *>(ZT_DATA_PTR(self));
  if (!ctx) ossl_raise(eSSLError, "SSL_CTX is not initialized.");
  // This list governs TLS 1.2 and below; the TLS 1.3 suites are configured separately in the
  // library and are not changed here.
  if (!SSL_CTX_set_cipher_list(ctx, zt_string_value_cstr(&str))) ossl_raise(eSSLError, "SSL_CTX_set_cipher_list");
  return v;
}

// Block body for the iteration in setup: the certificate is the yielded value and the context
// object is the extra argument given to zt_block_call.
zt_value add_chain_cert(zt_value cert, zt_value ctx_obj, int, const zt_value *, zt_value) {
  SSL_CTX *ctx = ossl_sslctx_get(ctx_obj);
  X509 *x = DupX509CertPtr(cert);
  // On success the SSL_CTX owns the duplicate. On failure it does not, so the duplicate is freed
  // before the raise.
  if (!SSL_CTX_add_extra_chain_cert(ctx, x)) {
    X509_free(x);
    ossl_raise(eSSLError, nullptr);
  }
  return ZT_VALUE_NIL;
}

// Appends one protocol in wire form, a length byte followed by the name: "h2" adds the three bytes
// 2, 'h', '2'.
zt_value encode_protocol(zt_value proto, zt_value out, int, const zt_value *, zt_value) {
  zt_string_value(&proto);
  const int64_t len = zt_string_length(proto);
  // The length has to fit the single prefix byte, and an empty name is not allowed in the list.
  if (len < 1 || len > 255) ossl_raise(eSSLError, "Advertised protocol must have length 1..255");
  const char l = (char)len;
  zt_str_buf_cat(out, &l, 1);
  zt_str_buf_cat(out, zt_string_ptr(proto), (long)len);
  return ZT_VALUE_NIL;
}

// A refusal by the library becomes false and not an exception; a wrong argument type or an
// uninitialized object still raises.
zt_value sslctx_session_add(zt_value self, zt_value s) {
  return ZT_BOOL(SSL_CTX_add_session(ossl_sslctx_get(self), ossl_get_session(s)) == 1);
}

zt_value sslctx_session_remove(zt_value self, zt_value s) {
  return ZT_BOOL(SSL_CTX_remove_session(ossl_sslctx_get(self), ossl_get_session(s)) == 1);
}

zt_value sslctx_get_cache_mode(zt_value self) {
  return zt_long2num_inline(SSL_CTX_get_session_cache_mode(ossl_sslctx_get(self)));
}
zt_value sslctx_set_cache_mode(zt_value self, zt_value v) {
  SSL_CTX_set_session_cache_mode(ossl_sslctx_get(self), (long)zt_num2long_inline(v));
  return v;
}
zt_value sslctx_get_cache_size(zt_value self) {
  return zt_long2num_inline(SSL_CTX_sess_get_cache_size(ossl_sslctx_get(self)));
}
// The size counts sessions, and the library takes 0 as no limit.
zt_value sslctx_set_cache_size(zt_value self, zt_value v) {
  SSL_CTX_sess_set_cache_size(ossl_sslctx_get(self), (long)zt_num2long_inline(v));
  return v;
}

zt_value sslctx_get_cache_stats(zt_value self) {
  SSL_CTX *ctx = ossl_sslctx_get(self);
  // The counters share one control call and differ only in its code, so a new counter needs just a
  // row here.
  static const struct {
    const char *key;
    int code;
  } kStats[] = {
      {"cache_num", SSL_CTRL_SESS_NUMBER},       {"connect", SSL_CTRL_SESS_CONNECT},
      {"connect_good", SSL_CTRL_SESS_CONNECT_GOOD}, {"connect_renegotiate", SSL_CTRL_SESS_CONNECT_RENEGOTIATE},
      {"accept", SSL_CTRL_SESS_ACCEPT},          {"accept_good", SSL_CTRL_SESS_ACCEPT_GOOD},
      {"accept_renegotiate", SSL_CTRL_SESS_ACCEPT_RENEGOTIATE}, {"cache_hits", SSL_CTRL_SESS_HIT},
      {"cb_hits", SSL_CTRL_SESS_CB_HIT},         {"cache_misses", SSL_CTRL_SESS_MISSES},
      {"cache_full", SSL_CTRL_SESS_CACHE_FULL},  {"timeouts", SSL_CTRL_SESS_TIMEOUTS},
  };
  zt_value hash = zt_hash_new();
  for (const auto &s : kStats)
    zt_hash_aset(hash, ZT_ID_TO_SYM(zt_intern(s.key)), zt_long2num_inline(SSL_CTX_ctrl(ctx, s.code, 0, nullptr)));
  return hash;
}

// Removes the cached sessions that have expired by the given time, or by now if it is nil or left
// out. A session from second 1000 with a timeout of 300 goes when the time is 1400 but stays at
// 1200.
zt_value sslctx_flush_sessions(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) zt_raise(zt_eArgError, "wrong number of arguments (%d for 0..1)", argc);
  SSL_CTX *ctx = ossl_sslctx_get(self);
  long t;
  if (argc == 0 || ZT_NIL_P(argv[0]))
    t = (long)time(nullptr);
  else if (ZT_TEST(zt_obj_is_instance_of(argv[0], zt_cTime)))
    t = (long)zt_num2long_inline(zt_funcall(argv[0], zt_intern("to_i"), 0));
  else
    zt_raise(zt_eArgError, "arg must be Time or nil");
  SSL_CTX_flush_sessions(ctx, t);
  return self;
}

}  // namespace

// The type is checked before the data pointer is read, because the pointer has no meaning for
// other kinds of object. Callers can rely on a non-null result.
SSL_CTX *ossl_sslctx_get(zt_value self) {
  zt_check_type(self, T_DATA);
  auto *ctx = static_cast<SSL_CTX *>(ZT_DATA_PTR(self));
  if (!ctx) zt_raise(zt_eRuntimeError, "SSL_CTX is not initialized.");
  return ctx;
}

zt_value ossl_ssl_cipher_to_ary(const SSL_CIPHER *cipher) {
  if (!cipher) return ZT_VALUE_NIL;
  int alg = 0;
  // The return value is the number of secret bits in effect and alg the bits the algorithm
  // processes; for triple DES these are 112 and 168.
  const int bits = SSL_CIPHER_get_bits(cipher, &alg);
  return zt_ary_new_from_args(4, zt_str_new_cstr(SSL_CIPHER_get_name(cipher)),
                              zt_str_new_cstr(SSL_CIPHER_get_version(cipher)), ZT_INT2FIX(bits),
                              ZT_INT2FIX(alg));
}

zt_value ossl_sslctx_setup(zt_value self) {
  // Frozen means that setup has already run. A setup that raised before the freeze below can be
  // repeated, so the steps up to there may run more than once.
  if (ZT_TEST(zt_obj_frozen_p(self))) return ZT_VALUE_NIL;
  SSL_CTX *ctx = ossl_sslctx_get(self);
  // Lets callbacks that receive only the SSL_CTX, such as session_remove_cb, find this script
  // object.
  SSL_CTX_set_ex_data(ctx, ossl_ssl_ex_ptr_idx, ossl_value_slot(self));

  zt_value store = iv(self, "@cert_store");
  if (!ZT_NIL_P(store)) {
    // The context takes its own reference; the script's Store keeps its.
    SSL_CTX_set1_cert_store(ctx, GetX509StorePtr(store));
    SSL_CTX_set_ex_data(ctx, ossl_ssl_ex_store_p, reinterpret_cast<void *>(1));
  }

  zt_value chain = iv(self, "@extra_chain_cert");
  if (!ZT_NIL_P(chain)) {
    // A repeated setup after a failure starts the chain afresh.
    SSL_CTX_clear_extra_chain_certs(ctx);
    zt_block_call(chain, zt_intern("each"), 0, nullptr, add_chain_cert, self);
  }

  zt_value cert = iv(self, "@cert"), key = iv(self, "@key");
  X509 *x = ZT_NIL_P(cert) ? nullptr : GetX509CertPtr(cert);
  EVP_PKEY *pkey = ZT_NIL_P(key) ? nullptr : GetPKeyPtr(key);
  // A certificate without a key, or a key without a certificate, is left out silently. The
  // certificate goes first, and the last check confirms that the two belong together.
  if (x && pkey) {
    if (!SSL_CTX_use_certificate(ctx, x)) ossl_raise(eSSLError, "SSL_CTX_use_certificate");
    if (!SSL_CTX_use_PrivateKey(ctx, pkey)) ossl_raise(eSSLError, "SSL_CTX_use_PrivateKey");
    if (!SSL_CTX_check_private_key(ctx)) ossl_raise(eSSLError, "SSL_CTX_check_private_key");
  }

  zt_value ca = iv(self, "@client_ca");
  if (!ZT_NIL_P(ca)) {
    // Either one certificate or an array is accepted. Their subject names form the list that a
    // server sends when it asks a client for a certificate.
    if (zt_type(ca) == T_ARRAY) {
      for (long i = 0; i < (long)zt_array_length(ca); i++)
        if (!SSL_CTX_add_client_CA(ctx, GetX509CertPtr(zt_ary_entry(ca, i))))
          ossl_raise(eSSLError, "SSL_CTX_add_client_CA");
    } else if (!SSL_CTX_add_client_CA(ctx, GetX509CertPtr(ca))) {
      ossl_raise(eSSLError, "SSL_CTX_add_client_CA");
    }
  }

  zt_value ca_file = iv(self, "@ca_file"), ca_path = iv(self, "@ca_path");
  const char *file = ZT_NIL_P(ca_file) ? nullptr : zt_string_value_ptr(&ca_file);
  const char *path = ZT_NIL_P(ca_path) ? nullptr : zt_string_value_ptr(&ca_path);
  // Unreadable locations give a warning and setup goes on. The error queue is emptied so that a
  // later library call is not blamed for this failure.
  if ((file || path) && !SSL_CTX_load_verify_locations(ctx, file, path)) {
    ERR_clear_error();
    zt_warning("can't set verify locations");
  }

  zt_value mode = iv(self, "@verify_mode");
  // A client that leaves the mode unset still verifies its peer (see the socket's connect):
  // give it the system's trust locations when none are named.
  if (ZT_NIL_P(mode) && !file && !path && ZT_NIL_P(store)) {
    SSL_CTX_set_default_verify_paths(ctx);
    ERR_clear_error();
  }
  // An unset mode becomes no verification at this level. The callback is installed in either case,
  // so a mode chosen later for a single connection still goes through it.
  SSL_CTX_set_verify(ctx, ZT_NIL_P(mode) ? SSL_VERIFY_NONE : zt_num2int_inline(mode), ossl_ssl_verify_callback);

  zt_value timeout = iv(self, "@timeout");
  if (!ZT_NIL_P(timeout)) SSL_CTX_set_timeout(ctx, (long)zt_num2long_inline(timeout));
  zt_value depth = iv(self, "@verify_depth");
  if (!ZT_NIL_P(depth)) SSL_CTX_set_verify_depth(ctx, zt_num2int_inline(depth));

  zt_value options = iv(self, "@options");
  // Options are only added to those already on the SSL_CTX; a bit missing from the value is not
  // cleared.
  SSL_CTX_set_options(ctx, ZT_NIL_P(options) ? (uint64_t)SSL_OP_ALL : (uint64_t)zt_num2ulong_inline(options));

  zt_value npn = iv(self, "@npn_protocols");
  if (!ZT_NIL_P(npn)) {
    // The names are joined into one string: "h2" and "http/1.1" give 3 + 9 = 12 bytes. It is
    // frozen because npn_advertise_cb hands out a pointer into it.
    zt_value encoded = zt_str_new(nullptr, 0);
    zt_block_call(npn, zt_intern("each"), 0, nullptr, encode_protocol, encoded);
    zt_string_value_cstr(&encoded);
    zt_obj_freeze(encoded);
    zt_iv_set(self, "@_protocols", encoded);
  }

  ossl_sslctx_install_callbacks(self, ctx);
  // From here on the settings are fixed; "@_protocols" is written above, while the object still
  // accepts changes.
  zt_obj_freeze(self);

  zt_value sid = iv(self, "@session_id_context");
  if (!ZT_NIL_P(sid)) {
    zt_string_value(&sid);
    // The library refuses an identifier longer than 32 bytes, which raises here. The identifier
    // ties cached sessions to the application that created them.
    if (!SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char *>(zt_string_ptr(sid)),
                                        (unsigned int)zt_long2int_inline(zt_string_length(sid))))
      ossl_raise(eSSLError, "SSL_CTX_set_session_id_context");
  }
  return ZT_VALUE_TRUE;
}

void Init_ossl_sslctx() {
  cSSLContext = zt_define_class_under(mSSL, "SSLContext", zt_cObject);
  zt_define_alloc_func(cSSLContext, sslctx_alloc);
  static const char *const kOrder[] = {
      "cert",           "key",            "client_ca",         "ca_file",          "ca_path",
      "timeout",        "verify_mode",    "verify_depth",      "verify_callback",  "options",
      "cert_store",     "extra_chain_cert", "client_cert_cb",  "tmp_dh_callback",  "session_id_context",
      "session_get_cb", "session_new_cb", "session_remove_cb", "servername_cb",    "renegotiation_cb",
      "npn_protocols",  "npn_select_cb",
  };
  // Defines a reader and a writer for each name. They only touch the script variable, so a value
  // reaches the SSL_CTX no earlier than setup.
  for (const char *a : kOrder) zt_attr(cSSLContext, zt_intern(a), 1, 1, 0);
  // The aliases need the timeout accessors to exist already, so they follow the loop.
  zt_define_alias(cSSLContext, "ssl_timeout", "timeout");
  zt_define_alias(cSSLContext, "ssl_timeout=", "timeout=");
  zolt::define_methods(cSSLContext, {
                                        {"initialize", zolt::method_fn(sslctx_initialize), -1},
                                        {"ssl_version=", zolt::method_fn(sslctx_set_ssl_version), 1},
                                        {"ciphers", zolt::method_fn(sslctx_get_ciphers), 0},
                                        {"ciphers=", zolt::method_fn(sslctx_set_ciphers), 1},
                                        {"setup", zolt::method_fn(ossl_sslctx_setup), 0},
                                    });
  static const struct {
    const char *name;
    long value;
  } kCache[] = {
      {"SESSION_CACHE_OFF", SSL_SESS_CACHE_OFF},
      {"SESSION_CACHE_CLIENT", SSL_SESS_CACHE_CLIENT},
      {"SESSION_CACHE_SERVER", SSL_SESS_CACHE_SERVER},
      {"SESSION_CACHE_BOTH", SSL_SESS_CACHE_BOTH},
      {"SESSION_CACHE_NO_AUTO_CLEAR", SSL_SESS_CACHE_NO_AUTO_CLEAR},
      {"SESSION_CACHE_NO_INTERNAL_LOOKUP", SSL_SESS_CACHE_NO_INTERNAL_LOOKUP},
      {"SESSION_CACHE_NO_INTERNAL_STORE", SSL_SESS_CACHE_NO_INTERNAL_STORE},
      {"SESSION_CACHE_NO_INTERNAL", SSL_SESS_CACHE_NO_INTERNAL},
  };
  for (const auto &c : kCache) zt_define_const(cSSLContext, c.name, ZT_INT2FIX(c.value));
  zolt::define_methods(cSSLContext, {
                                        {"session_add", zolt::method_fn(sslctx_session_add), 1},
                                        {"session_remove", zolt::method_fn(sslctx_session_remove), 1},
                                        {"session_cache_mode", zolt::method_fn(sslctx_get_cache_mode), 0},
                                        {"session_cache_mode=", zolt::method_fn(sslctx_set_cache_mode), 1},
                                        {"session_cache_size", zolt::method_fn(sslctx_get_cache_size), 0},
                                        {"session_cache_size=", zolt::method_fn(sslctx_set_cache_size), 1},
                                        {"session_cache_stats", zolt::method_fn(sslctx_get_cache_stats), 0},
                                        {"flush_sessions", zolt::method_fn(sslctx_flush_sessions), -1},
                                    });
  zt_value methods = zt_ary_new();
  // The list includes the rows without a method, so a name found in METHODS can still be refused
  // by "ssl_version=".
  for (const MethodRow &m : kMethods) zt_ary_push(methods, ZT_ID_TO_SYM(zt_intern(m.name)));
  zt_obj_freeze(methods);
  zt_define_const(cSSLContext, "METHODS", methods);
}
