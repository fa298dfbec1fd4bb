// Shared declarations of the TLS units: module OpenSSL::SSL, contexts, sockets, sessions.
#ifndef ZOLT_EXT_OPENSSL_SSL_H
#define ZOLT_EXT_OPENSSL_SSL_H

#include "x509.h"

#include <openssl/ssl.h>

extern zt_value mSSL, eSSLError, cSSLContext, cSSLSocket, cSSLSession;
extern zt_ident ID_callback_state;
extern int ossl_ssl_ex_vcb_idx, ossl_ssl_ex_store_p, ossl_ssl_ex_ptr_idx,
    ossl_ssl_ex_client_cert_cb_idx, ossl_ssl_ex_tmp_dh_callback_idx;

// The value kept in a library extra-data slot.
inline zt_value ossl_slot_value(void *p) { return p ? reinterpret_cast<zt_value>(p) : ZT_VALUE_NIL; }
inline void *ossl_value_slot(zt_value v) { return reinterpret_cast<void *>(v); }

// context (sslctx.cpp)
zt_value ossl_sslctx_setup(zt_value self);
zt_value ossl_ssl_cipher_to_ary(const SSL_CIPHER *cipher);
SSL_CTX *ossl_sslctx_get(zt_value self);
void Init_ossl_sslctx();

// callbacks (sslcb.cpp)
int ossl_ssl_verify_callback(int ok, X509_STORE_CTX *ctx);
void ossl_sslctx_install_callbacks(zt_value self, SSL_CTX *ctx);
void ssl_info_cb(const SSL *ssl, int where, int val);

// sessions (sslsession.cpp)
SSL_SESSION *ossl_get_session(zt_value obj);
zt_value ossl_session_wrap(SSL_SESSION *sess);  // takes one more reference
int ossl_ssl_session_cmp(const SSL_SESSION *a, const SSL_SESSION *b);
void Init_ossl_ssl_session();

void Init_ossl_ssl();

#endif
