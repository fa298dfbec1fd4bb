// OpenSSL::SSL::Session: a negotiated TLS session, kept to resume a connection later.
// Its DER, PEM and text forms carry the master secret in the clear.
#include "ssl.h"

#include <ctime>

// Wraps an SSL_SESSION in a script object that owns one reference and drops it when collected. A
// session comes from a connected socket, from PEM or DER input through initialize, or from the
// library through ossl_session_wrap, which the session callbacks use. Methods reach the pointer
// through get, which raises while it is still null, and other units go through ossl_get_session,
// which checks the class first.
zt_value cSSLSession;

namespace {

zt_value eSSLSession;

void session_free(void *p) { SSL_SESSION_free(static_cast<SSL_SESSION *>(p)); }

// The pointer stays null until session_initialize or ossl_session_wrap fills it in.
zt_value session_alloc(zt_value klass) { return zt_data_object_alloc(klass, nullptr, nullptr, session_free); }

SSL_SESSION *get(zt_value self) {
  zt_check_type(self, T_DATA);
  auto *s = static_cast<SSL_SESSION *>(ZT_DATA_PTR(self));
  if (!s) zt_raise(zt_eRuntimeError, "SSL Session wasn't initialized.");
  return s;
}

zt_value session_initialize(zt_value self, zt_value arg) {
  zt_check_type(self, T_DATA);
  // Overwriting the pointer would lose the reference that the object already owns.
  if (ZT_DATA_PTR(self)) ossl_raise(eSSLSession, "SSL Session already initialized");
  SSL_SESSION *sess = nullptr;
  if (ZT_TEST(zt_obj_is_instance_of(arg, cSSLSocket))) {
    zt_check_type(arg, T_DATA);
    auto *ssl = static_cast<SSL *>(ZT_DATA_PTR(arg));
    // The get1 call returns a reference of its own, so the Session outlives the socket. A socket
    // without an SSL and an SSL without a session give the same error.
    if (!ssl || !(sess = SSL_get1_session(ssl))) ossl_raise(eSSLSession, "no session available");
  } else {
    BIO *in = ossl_obj2bio(arg);
    // PEM is tried first; if that fails, the input is rewound and read as DER. The PEM error is
    // cleared in between, as it only means that the other format has to be tried.
    sess = PEM_read_bio_SSL_SESSION(in, nullptr, nullptr, nullptr);
    if (!sess) {
      (void)BIO_reset(in);
      ERR_clear_error();
      sess = d2i_SSL_SESSION_bio(in, nullptr);
    }
    // Freed before the raise below, which would otherwise leave the input behind.
    BIO_free(in);
    if (!sess) ossl_raise(zt_eArgError, "unknown type");
  }
  ZT_DATA_PTR(self) = sess;
  return self;
}

zt_value session_eq(zt_value self, zt_value other) {
  SSL_SESSION *a = get(self);
  ossl_check_kind(other, cSSLSession);
  return ZT_BOOL(ossl_ssl_session_cmp(a, get(other)) == 0);
}

zt_value session_get_time(zt_value self) {
  const long t = (long)SSL_SESSION_get_time(get(self));
  // A time of 0 is reported as nil and not as the start of 1970.
  if (t == 0) return ZT_VALUE_NIL;
  return zt_funcall(zt_cTime, zt_intern("at"), 1, zt_long2num_inline(t));
}

zt_value session_set_time(zt_value self, zt_value t) {
  SSL_SESSION *s = get(self);
  // A Time is converted to whole seconds; other values go directly to the number conversion.
  if (ZT_TEST(zt_obj_is_instance_of(t, zt_cTime))) t = zt_funcall(t, zt_intern("to_i"), 0);
  SSL_SESSION_set_time(s, (long)zt_num2long_inline(t));
  // The value is read back from the session, so the result shows what was stored.
  return session_get_time(self);
}

zt_value session_get_timeout(zt_value self) {
  return zt_long2num_inline((long)SSL_SESSION_get_timeout(get(self)));
}

zt_value session_set_timeout(zt_value self, zt_value t) {
  SSL_SESSION_set_timeout(get(self), (long)zt_num2long_inline(t));
  return session_get_timeout(self);
}

zt_value session_id(zt_value self) {
  unsigned int len = 0;
  const unsigned char *id = SSL_SESSION_get_id(get(self), &len);
  // The identifier is binary and may contain zero bytes, so the length decides where it ends.
  return zt_str_new(reinterpret_cast<const char *>(id), len);
}

zt_value session_to_der(zt_value self) {
  return der_string(i2d_SSL_SESSION, get(self), eSSLSession);
}

zt_value session_to_pem(zt_value self) {
  SSL_SESSION *s = get(self);
  // BioPtr frees the buffer if a raise leaves the function; on success release hands it to
  // ossl_membio2str.
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out) ossl_raise(eSSLSession, "BIO_s_mem()");
  if (!PEM_write_bio_SSL_SESSION(out.get(), s)) ossl_raise(eSSLSession, nullptr);
  return ossl_membio2str(out.release());
}

zt_value session_to_text(zt_value self) {
  SSL_SESSION *s = get(self);
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out) ossl_raise(eSSLSession, "BIO_s_mem()");
  if (!SSL_SESSION_print(out.get(), s)) ossl_raise(eSSLSession, "SSL_SESSION_print()");
  return ossl_membio2str(out.release());
}

}  // namespace

SSL_SESSION *ossl_get_session(zt_value obj) {
  ossl_check_kind(obj, cSSLSession);
  return get(obj);
}

zt_value ossl_session_wrap(SSL_SESSION *sess) {
  zt_value obj = zt_obj_alloc(cSSLSession);
  // The reference is taken after the allocation, so an allocation that raises leaves the count
  // unchanged. The caller's own reference is not used up.
  SSL_SESSION_up_ref(sess);
  ZT_DATA_PTR(obj) = sess;
  return obj;
}

// libssl 3 exports no comparison; the version and identifier decide.
int ossl_ssl_session_cmp(const SSL_SESSION *a, const SSL_SESSION *b) {
  unsigned int alen = 0, blen = 0;
  const unsigned char *aid = SSL_SESSION_get_id(a, &alen);
  const unsigned char *bid = SSL_SESSION_get_id(b, &blen);
  if (SSL_SESSION_get_protocol_version(a) != SSL_SESSION_get_protocol_version(b) || alen != blen)
    return 1;
  // Lengths are equal at this point, so a single length is enough. Callers should only test for
  // zero, since the 1 above carries no order.
  return memcmp(aid, bid, alen);
}

void Init_ossl_ssl_session() {
  cSSLSession = zt_define_class_under(mSSL, "Session", zt_cObject);
  // Defined beneath Session and derived from the general OpenSSL error, so rescuing that one
  // catches these as well.
  eSSLSession = zt_define_class_under(cSSLSession, "SessionError", eOSSLError);
  zt_define_alloc_func(cSSLSession, session_alloc);
  zolt::define_methods(cSSLSession, {
                                        {"initialize", zolt::method_fn(session_initialize), 1},
                                        {"==", zolt::method_fn(session_eq), 1},
                                        {"time", zolt::method_fn(session_get_time), 0},
                                        {"time=", zolt::method_fn(session_set_time), 1},
                                        {"timeout", zolt::method_fn(session_get_timeout), 0},
                                        {"timeout=", zolt::method_fn(session_set_timeout), 1},
                                        {"id", zolt::method_fn(session_id), 0},
                                        {"to_der", zolt::method_fn(session_to_der), 0},
                                        {"to_pem", zolt::method_fn(session_to_pem), 0},
                                        {"to_text", zolt::method_fn(session_to_text), 0},
                                    });
}
