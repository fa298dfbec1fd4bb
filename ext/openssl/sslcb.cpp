// The library's callbacks during handshakes, reads and writes. Script procedures always run
// protected: a failure is kept in the socket's "@callback_state" and raised by the socket
// method once the library call has returned, so no exception crosses the library's frames.
#include "ssl.h"
#include "npn.h"

#include <cstring>

namespace {

// Adapts the TLS library's C callbacks to script procedures. ossl_sslctx_install_callbacks
// registers adapters according to the context's settings; during a connection an adapter finds the
// script socket in the SSL's ex data, runs a call_ function under zt_protect and turns its answer
// into the return code the library expects. The client certificate and temporary DH procedures
// come from slots on the SSL itself, while the session, server name and renegotiation ones are
// read from the context object. Client certificate, DH and session removal failures are dropped;
// the others go through keep_failure, where the first one wins.
zt_value socket_of(const SSL *ssl) { return ossl_slot_value(SSL_get_ex_data(ssl, ossl_ssl_ex_ptr_idx)); }

// Keeps the failure of a protected call on the socket (the exception itself, so that later
// protected calls that clear the error info cannot lose it).
void keep_failure(zt_value sock, int state) {
  // The pending error is taken and cleared before the nil check, so it does not linger in the
  // error info even when there is no socket to keep it on.
  zt_value err = zt_errinfo();
  zt_set_errinfo(ZT_VALUE_NIL);
  if (ZT_NIL_P(sock)) return;
  // An earlier failure stays in place, since the first one is the cause worth raising. Without an
  // error object the state number stands in: state 6 is kept as the integer 6.
  if (ZT_NIL_P(zt_ivar_get(sock, ID_callback_state)))
    zt_ivar_set(sock, ID_callback_state, ZT_NIL_P(err) ? ZT_INT2FIX(state) : err);
}

// Gives nil both for a socket without a context and for an unset setting, so callers need a single
// nil test.
zt_value ctx_attr(zt_value sock, const char *name) {
  zt_value ctx = zt_iv_get(sock, "@context");
  if (ZT_NIL_P(ctx)) return ZT_VALUE_NIL;
  return zt_iv_get(ctx, name);
}

zt_value call1(zt_value proc, zt_value arg) { return zt_funcall(proc, zt_intern("call"), 1, arg); }

// ---- client certificate ----
zt_value call_client_cert_cb(zt_value sock) {
  auto *ssl = static_cast<SSL *>(ZT_DATA_PTR(sock));
  zt_value proc = ossl_slot_value(SSL_get_ex_data(ssl, ossl_ssl_ex_client_cert_cb_idx));
  if (ZT_NIL_P(proc)) return ZT_VALUE_FALSE;
  zt_value ans = call1(proc, sock);
  zt_check_type(ans, T_ARRAY);
  zt_value cert = zt_ary_entry(ans, 0), key = zt_ary_entry(ans, 1);
  // Both pointers are fetched before either variable is written, so a raise here leaves the
  // socket's earlier "@x509" and "@key" as they were.
  GetX509CertPtr(cert);
  GetPKeyPtr(key);
  zt_iv_set(sock, "@x509", cert);
  zt_iv_set(sock, "@key", key);
  return ZT_VALUE_TRUE;
}

int client_cert_cb(SSL *ssl, X509 **x509, EVP_PKEY **pkey) {
  zt_value sock = socket_of(ssl);
  if (ZT_NIL_P(sock)) return 0;
  int state = 0;
  zt_value ok = zt_protect(call_client_cert_cb, sock, &state);
  if (state) {
    // A failing procedure counts as having no certificate: the error is cleared rather than kept,
    // and 0 tells the library to go on without one.
    zt_set_errinfo(ZT_VALUE_NIL);
    return 0;
  }
  if (ok != ZT_VALUE_TRUE) return 0;
  *x509 = DupX509CertPtr(zt_iv_get(sock, "@x509"));
  *pkey = DupPKeyPtr(zt_iv_get(sock, "@key"));
  // With 1 the library takes over both pointers and frees them later, which is why duplicates are
  // handed out and the script objects keep their own references.
  return 1;
}

// ---- temporary DH ----
struct DhCall {
  // zt_protect passes a single value, so the arguments travel in this struct and its address is
  // sent as an integer. The struct may live on the caller's stack because the protected call ends
  // before tmp_dh_callback returns.
  zt_value sock;
  int is_export, keylen;
};

zt_value call_tmp_dh(zt_value arg) {
  auto *c = reinterpret_cast<DhCall *>(ZT_NUM2LONG(arg));
  auto *ssl = static_cast<SSL *>(ZT_DATA_PTR(c->sock));
  zt_value proc = ossl_slot_value(SSL_get_ex_data(ssl, ossl_ssl_ex_tmp_dh_callback_idx));
  if (ZT_NIL_P(proc)) return ZT_VALUE_FALSE;
  zt_value key = zt_funcall(proc, zt_intern("call"), 3, c->sock, ZT_INT2FIX(c->is_export), ZT_INT2FIX(c->keylen));
  EVP_PKEY *pkey = GetPKeyPtr(key);
  // A key of another type is treated like a missing procedure: the callback then returns no
  // parameters.
  if (EVP_PKEY_base_id(pkey) != EVP_PKEY_DH) return ZT_VALUE_FALSE;
  // Keeping the key on the socket keeps it alive, because tmp_dh_callback returns a DH pointer
  // that is only borrowed from it.
  zt_iv_set(c->sock, "@tmp_dh", key);
  return ZT_VALUE_TRUE;
}

DH *tmp_dh_callback(SSL *ssl, int is_export, int keylen) {
  DhCall c{socket_of(ssl), is_export, keylen};
  if (ZT_NIL_P(c.sock)) return nullptr;
  int state = 0;
  zt_value ok = zt_protect(call_tmp_dh, ZT_LONG2NUM(reinterpret_cast<intptr_t>(&c)), &state);
  if (state) {
    zt_set_errinfo(ZT_VALUE_NIL);
    return nullptr;
  }
  if (ok != ZT_VALUE_TRUE) return nullptr;
  return const_cast<DH *>(EVP_PKEY_get0_DH(GetPKeyPtr(zt_iv_get(c.sock, "@tmp_dh"))));
}

// ---- sessions ----
zt_value call_session_get_cb(zt_value ary) {
  zt_value proc = ctx_attr(zt_ary_entry(ary, 0), "@session_get_cb");
  if (ZT_NIL_P(proc)) return ZT_VALUE_NIL;
  return call1(proc, ary);
}

SSL_SESSION *session_get_cb(SSL *ssl, const unsigned char *id, int len, int *copy) {
  OSSL_Debug("SSL SESSION get callback entered");
  zt_value sock = socket_of(ssl);
  if (ZT_NIL_P(sock)) return nullptr;
  // The identifier is binary, so the string is built from its length and not from a terminator.
  // The pair is what the procedure receives as its one argument.
  zt_value ary = zt_ary_new_from_args(2, sock, zt_str_new(reinterpret_cast<const char *>(id), len));
  int state = 0;
  zt_value ans = zt_protect(call_session_get_cb, ary, &state);
  if (state) {
    keep_failure(sock, state);
    return nullptr;
  }
  // Nil or any object that is not exactly a Session means the session was not found, and the
  // library carries on with a full handshake.
  if (!ZT_TEST(zt_obj_is_instance_of(ans, cSSLSession))) return nullptr;
  SSL_SESSION *sess = static_cast<SSL_SESSION *>(ZT_DATA_PTR(ans));
  // A Session that was allocated but never initialized still holds a null pointer.
  if (!sess) return nullptr;
  *copy = 1;
  // With the copy flag at 1 the library adds its own reference, so the script's Session object can
  // be collected without taking the session away from the connection.
  return sess;
}

zt_value call_session_new_cb(zt_value ary) {
  zt_value proc = ctx_attr(zt_ary_entry(ary, 0), "@session_new_cb");
  if (ZT_NIL_P(proc)) return ZT_VALUE_NIL;
  return call1(proc, ary);
}

zt_value wrap_session(zt_value p) { return ossl_session_wrap(reinterpret_cast<SSL_SESSION *>(ZT_NUM2LONG(p))); }

int session_new_cb(SSL *ssl, SSL_SESSION *sess) {
  OSSL_Debug("SSL SESSION new callback entered");
  zt_value sock = socket_of(ssl);
  if (ZT_NIL_P(sock)) return 0;
  int state = 0;
  // Wrapping allocates a script object and may raise, so it runs protected as well; the procedure
  // is called only if it succeeded, and one state covers both steps.
  zt_value obj = zt_protect(wrap_session, ZT_LONG2NUM(reinterpret_cast<intptr_t>(sess)), &state);
  if (!state) zt_protect(call_session_new_cb, zt_ary_new_from_args(2, sock, obj), &state);
  if (state) keep_failure(sock, state);
  // Zero says that this callback kept no reference of the library's; the wrapper holds one it took
  // itself.
  return 0;
}

zt_value call_session_remove_cb(zt_value ary) {
  zt_value proc = zt_iv_get(zt_ary_entry(ary, 0), "@session_remove_cb");
  if (ZT_NIL_P(proc)) return ZT_VALUE_NIL;
  return call1(proc, ary);
}

void session_remove_cb(SSL_CTX *ctx, SSL_SESSION *sess) {
  OSSL_Debug("SSL SESSION remove callback entered");
  zt_value ctx_obj = ossl_slot_value(SSL_CTX_get_ex_data(ctx, ossl_ssl_ex_ptr_idx));
  // This happens while the context is being freed, because sslctx_free empties the slot first.
  if (ZT_NIL_P(ctx_obj)) return;
  int state = 0;
  zt_value obj = zt_protect(wrap_session, ZT_LONG2NUM(reinterpret_cast<intptr_t>(sess)), &state);
  if (!state) zt_protect(call_session_remove_cb, zt_ary_new_from_args(2, ctx_obj, obj), &state);
  if (state) zt_set_errinfo(ZT_VALUE_NIL);
}

// ---- server name ----
zt_value call_servername_cb(zt_value ary) {
  zt_value sock = zt_ary_entry(ary, 0);
  zt_value proc = ctx_attr(sock, "@servername_cb");
  if (ZT_NIL_P(proc)) return ZT_VALUE_NIL;
  zt_value ans = call1(proc, ary);
  if (ZT_TEST(zt_obj_is_kind_of(ans, cSSLContext))) {
    // Setup returns at once for a frozen context, so one that serves many names is configured on
    // first use only.
    ossl_sslctx_setup(ans);
    SSL_set_SSL_CTX(static_cast<SSL *>(ZT_DATA_PTR(sock)), ossl_sslctx_get(ans));
    // The connection now uses that context: the socket keeps it alive.
    zt_iv_set(sock, "@servername_context", ans);
  } else if (!ZT_NIL_P(ans)) {
    // The raise ends in the zt_protect of servername_cb, which keeps it and answers with a fatal
    // alert.
    zt_raise(zt_eArgError, "servername_cb must return an OpenSSL::SSL::SSLContext object or nil");
  }
  return ans;
}

int servername_cb(SSL *ssl, int *, void *) {
  const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  // The client sent no name: the procedure is not called and the connection stays on its present
  // context.
  if (!name) return SSL_TLSEXT_ERR_OK;
  zt_value sock = socket_of(ssl);
  if (ZT_NIL_P(sock)) return SSL_TLSEXT_ERR_ALERT_FATAL;
  int state = 0;
  zt_protect(call_servername_cb, zt_ary_new_from_args(2, sock, zt_str_new_cstr(name)), &state);
  if (state) {
    keep_failure(sock, state);
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  return SSL_TLSEXT_ERR_OK;
}

// ---- next protocols ----
int npn_advertise_cb(SSL *, const unsigned char **out, unsigned int *outlen, void *arg) {
  // The library gets a pointer into this string, not a copy. It stays valid because setup froze
  // the string and the context holds it.
  zt_value protos = zt_iv_get(reinterpret_cast<zt_value>(arg), "@_protocols");
  *out = reinterpret_cast<const unsigned char *>(zt_string_ptr(protos));
  *outlen = (unsigned int)zt_string_length(protos);
  return SSL_TLSEXT_ERR_OK;
}

struct NpnCall {
  zt_value ctx;
  const unsigned char *in;
  unsigned int inlen;
};

zt_value call_npn_select(zt_value arg) {
  auto *c = reinterpret_cast<NpnCall *>(ZT_NUM2LONG(arg));
  zt_value proc = zt_iv_get(c->ctx, "@npn_select_cb");
  zt_value ans = call1(proc, ossl_npn_split(c->in, c->inlen));
  zt_string_value(&ans);
  const int64_t len = zt_string_length(ans);
  // The length is returned through an unsigned char, so 256 would arrive as 0.
  if (len < 1 || len > 255) ossl_raise(eSSLError, "Advertised protocol must have length 1..255");
  return ans;
}

int npn_select_cb(SSL *ssl, unsigned char **out, unsigned char *outlen, const unsigned char *in,
                  unsigned int inlen, void *arg) {
  NpnCall c{reinterpret_cast<zt_value>(arg), in, inlen};
  int state = 0;
  zt_value ans = zt_protect(call_npn_select, ZT_LONG2NUM(reinterpret_cast<intptr_t>(&c)), &state);
  if (state) {
    keep_failure(socket_of(ssl), state);
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  // The library copies the answer at once; the socket keeps it until then.
  zt_value sock = socket_of(ssl);
  if (!ZT_NIL_P(sock)) zt_iv_set(sock, "@_npn_selected", ans);
  *out = reinterpret_cast<unsigned char *>(zt_string_ptr(ans));
  *outlen = (unsigned char)zt_string_length(ans);
  return SSL_TLSEXT_ERR_OK;
}

// ---- handshake start ----
zt_value call_renegotiation_cb(zt_value sock) {
  zt_value proc = ctx_attr(sock, "@renegotiation_cb");
  if (ZT_NIL_P(proc)) return ZT_VALUE_NIL;
  return call1(proc, sock);
}

}  // namespace

int ossl_ssl_verify_callback(int ok, X509_STORE_CTX *ctx) {
  auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  void *proc = ssl ? SSL_get_ex_data(ssl, ossl_ssl_ex_vcb_idx) : nullptr;
  // ossl_verify_cb takes a null entry as a cue to look for a procedure on the certificate store.
  // Storing the nil value instead marks the connection as having none of its own.
  if (!proc) proc = ossl_value_slot(ZT_VALUE_NIL);
  X509_STORE_CTX_set_ex_data(ctx, ossl_verify_cb_idx, proc);
  return ossl_verify_cb(ok, ctx);
}

void ssl_info_cb(const SSL *ssl, int where, int) {
  // Handshake start is reported for the first handshake as well as for later ones, so the
  // procedure runs for both, and on servers only.
  if (!(where & SSL_CB_HANDSHAKE_START) || !SSL_is_server(ssl)) return;
  zt_value sock = socket_of(ssl);
  if (ZT_NIL_P(sock)) return;
  int state = 0;
  zt_protect(call_renegotiation_cb, sock, &state);
  // This callback returns nothing to the library, so a failure cannot stop the handshake here and
  // is only kept for the socket method.
  if (state) keep_failure(sock, state);
}

void ossl_sslctx_install_callbacks(zt_value self, SSL_CTX *ctx) {
  auto set = [self](const char *name) { return ZT_TEST(zt_iv_get(self, name)); };
  // Without a procedure the library picks DH parameters itself, matched to the strength of the
  // connection.
  if (set("@tmp_dh_callback"))
    SSL_CTX_set_tmp_dh_callback(ctx, tmp_dh_callback);
  else
    SSL_CTX_set_dh_auto(ctx, 1);
  if (set("@client_cert_cb")) SSL_CTX_set_client_cert_cb(ctx, client_cert_cb);
  if (!ZT_NIL_P(zt_iv_get(self, "@npn_protocols"))) {
    // The context object itself is the callback argument, so the two next protocol callbacks need
    // no socket to find their settings.
    SSL_CTX_set_next_protos_advertised_cb(ctx, npn_advertise_cb, ossl_value_slot(self));
    OSSL_Debug("SSL NPN advertise callback added");
  }
  if (set("@npn_select_cb")) {
    SSL_CTX_set_next_proto_select_cb(ctx, npn_select_cb, ossl_value_slot(self));
    OSSL_Debug("SSL NPN select callback added");
  }
  if (set("@session_get_cb")) {
    SSL_CTX_sess_set_get_cb(ctx, session_get_cb);
    OSSL_Debug("SSL SESSION get callback added");
  }
  if (set("@session_new_cb")) {
    SSL_CTX_sess_set_new_cb(ctx, session_new_cb);
    OSSL_Debug("SSL SESSION new callback added");
  }
  if (set("@session_remove_cb")) {
    SSL_CTX_sess_set_remove_cb(ctx, session_remove_cb);
    OSSL_Debug("SSL SESSION remove callback added");
  }
  if (!ZT_NIL_P(zt_iv_get(self, "@servername_cb"))) {
    SSL_CTX_set_tlsext_servername_callback(ctx, servername_cb);
    OSSL_Debug("SSL TLSEXT servername callback added");
  }
}
