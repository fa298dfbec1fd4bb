// OpenSSL::X509::Extension and ExtensionFactory: extensions from DER, from parts, or from
// value texts in the configuration syntax with the certificates they refer to.
#include "x509.h"

#include <string>

// Wraps X509_EXTENSION records as script objects and builds new ones through a factory that holds
// an X509V3_CTX. An extension starts with an empty record from its allocator, which initialize
// either swaps for a parsed one or fills through the setters. The factory's setters put bare
// pointers into the context and keep the matching script objects in instance variables; create_ext
// then hands a copy of that context to the library's value parser. The functions after the
// namespace serve the other X509 classes. Init_ossl_x509ext needs mX509 and eOSSLError to be set
// already, since its classes hang below them.
zt_value cX509Ext, eX509ExtError;

namespace {

zt_value cX509ExtFactory;

// ---- extensions ----
void ext_free(void *p) { X509_EXTENSION_free(static_cast<X509_EXTENSION *>(p)); }

zt_value ext_alloc(zt_value klass) {
  X509_EXTENSION *e = X509_EXTENSION_new();
  if (!e) ossl_raise(eX509ExtError, nullptr);
  return wrap_record(klass, e, ext_free);
}

X509_EXTENSION *get_ext(zt_value self) {
  return data_record<X509_EXTENSION>(self, "EXT wasn't initialized!");
}

// One argument is taken as a complete DER extension, two or three as oid, value and critical flag.
zt_value ext_initialize(int argc, const zt_value *argv, zt_value self) {
  get_ext(self);
  zt_value a1, a2, a3;
  const int n = zt_scan_args(argc, argv, "12", &a1, &a2, &a3);
  if (n == 1) {
    a1 = ossl_to_der_if_possible(a1);
    zt_string_value(&a1);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(zt_string_ptr(a1));
    X509_EXTENSION *parsed = d2i_X509_EXTENSION(nullptr, &p, zt_string_length(a1));
    if (!parsed) ossl_raise(eX509ExtError, nullptr);
    // The old record goes only after the parse has succeeded, so a raise above leaves the object
    // with a record it still owns.
    X509_EXTENSION_free(get_ext(self));
    ZT_DATA_PTR(self) = parsed;
    return self;
  }
  // The parts go through script method calls rather than the functions below, so a subclass that
  // overrides a setter is honoured.
  zt_funcall(self, zt_intern("oid="), 1, a1);
  zt_funcall(self, zt_intern("value="), 1, a2);
  if (n == 3) zt_funcall(self, zt_intern("critical="), 1, a3);
  return self;
}

zt_value ext_set_oid(zt_value self, zt_value oid) {
  const char *text = zt_string_value_cstr(&oid);
  Asn1ObjPtr obj(OBJ_txt2obj(text, 0));
  if (!obj) ossl_raise(eX509ExtError, nullptr);
  if (!X509_EXTENSION_set_object(get_ext(self), obj.get())) ossl_raise(eX509ExtError, nullptr);
  return oid;
}

// The bytes become the content of the octet string as they stand; configuration syntax such as
// "CA:TRUE" is understood by create_ext, not here. The library copies the octet string, so os is
// released here.
zt_value ext_set_value(zt_value self, zt_value data) {
  data = ossl_to_der_if_possible(data);
  zt_string_value(&data);
  Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> os(ASN1_OCTET_STRING_new());
  if (!os) ossl_raise(eX509ExtError, nullptr);
  if (!ASN1_OCTET_STRING_set(os.get(), reinterpret_cast<const unsigned char *>(zt_string_ptr(data)),
                             zt_long2int_inline(zt_string_length(data))))
    ossl_raise(eX509ExtError, nullptr);
  if (!X509_EXTENSION_set_data(get_ext(self), os.get())) ossl_raise(eX509ExtError, nullptr);
  return data;
}

zt_value ext_set_critical(zt_value self, zt_value flag) {
  X509_EXTENSION_set_critical(get_ext(self), ZT_TEST(flag) ? 1 : 0);
  return flag;
}

zt_value ext_oid(zt_value self) {
  return object_name(X509_EXTENSION_get_object(get_ext(self)), eX509ExtError);
}

zt_value ext_value(zt_value self) {
  X509_EXTENSION *e = get_ext(self);
  BIO *bio = new_mem_bio(eX509ExtError);
  if (!X509V3_EXT_print(bio, e, 0, 0)) {
    // The library has no printer for this extension, or could not decode its value. The raw bytes
    // are printed instead, with a dot for an unprintable one, and the queued error is dropped
    // because the caller still gets a result.
    ERR_clear_error();
    ASN1_STRING_print(bio, X509_EXTENSION_get_data(e));
  }
  return ossl_membio2str(bio);
}

zt_value ext_is_critical(zt_value self) {
  return ZT_BOOL(X509_EXTENSION_get_critical(get_ext(self)));
}

zt_value ext_to_der(zt_value self) {
  return der_string(i2d_X509_EXTENSION, get_ext(self), eX509ExtError);
}

// ---- factory ----
void ctx_free(void *p) { OPENSSL_free(p); }

zt_value factory_alloc(zt_value klass) {
  // The record gained members in this library: allocated zeroed at its own size.
  auto *ctx = static_cast<X509V3_CTX *>(OPENSSL_zalloc(sizeof(X509V3_CTX)));
  if (!ctx) zt_raise(zt_eRuntimeError, "CTX wasn't allocated!");
  // The references start out null and stay so until a setter fills them, so values that need an
  // issuer or subject depend on the setters having run first.
  X509V3_set_ctx(ctx, nullptr, nullptr, nullptr, nullptr, 0);
  zt_value obj = wrap_record(klass, ctx, ctx_free);
  zt_iv_set(obj, "@config", ZT_VALUE_NIL);
  return obj;
}

X509V3_CTX *get_ctx(zt_value self) { return data_record<X509V3_CTX>(self, "CTX wasn't initialized!"); }

// The context takes a bare pointer and ctx_free releases only the context itself, so the
// certificate has to be kept reachable through the instance variable. The other three reference
// setters follow the same pattern.
zt_value factory_set_issuer(zt_value self, zt_value cert) {
  X509V3_CTX *ctx = get_ctx(self);
  zt_iv_set(self, "@issuer_certificate", cert);
  ctx->issuer_cert = GetX509CertPtr(cert);
  return cert;
}

zt_value factory_set_subject(zt_value self, zt_value cert) {
  X509V3_CTX *ctx = get_ctx(self);
  zt_iv_set(self, "@subject_certificate", cert);
  ctx->subject_cert = GetX509CertPtr(cert);
  return cert;
}

zt_value factory_set_request(zt_value self, zt_value req) {
  X509V3_CTX *ctx = get_ctx(self);
  zt_iv_set(self, "@subject_request", req);
  ctx->subject_req = GetX509ReqPtr(req);
  return req;
}

zt_value factory_set_crl(zt_value self, zt_value crl) {
  X509V3_CTX *ctx = get_ctx(self);
  zt_iv_set(self, "@crl", crl);
  ctx->crl = GetX509CRLPtr(crl);
  return crl;
}

// The library configuration lives as long as the factory, in a hidden holder object.
void conf_holder_free(void *p) { NCONF_free(static_cast<CONF *>(p)); }

zt_value factory_set_config(zt_value self, zt_value config) {
  X509V3_CTX *ctx = get_ctx(self);
  zt_iv_set(self, "@config", config);
  CONF *conf = GetConfigPtr(config);
  // The CONF belongs to this function once GetConfigPtr returns it. The holder frees it when
  // collected, so replacing "conf" with a later configuration also lets go of the earlier one.
  zt_value holder = wrap_record(zt_cObject, conf, conf_holder_free);
  zt_iv_set(self, "conf", holder);
  X509V3_set_nconf(ctx, conf);
  return config;
}

// The order is issuer, subject, request, CRL. A nil skips its setter, so a later argument can be
// given without the earlier ones.
zt_value factory_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value issuer, subject, req, crl;
  zt_scan_args(argc, argv, "04", &issuer, &subject, &req, &crl);
  if (!ZT_NIL_P(issuer)) factory_set_issuer(self, issuer);
  if (!ZT_NIL_P(subject)) factory_set_subject(self, subject);
  if (!ZT_NIL_P(req)) factory_set_request(self, req);
  if (!ZT_NIL_P(crl)) factory_set_crl(self, crl);
  return self;
}

// Turns a name and a value text into a new extension object; the factory itself is not changed by
// the call.
zt_value factory_create_ext(int argc, const zt_value *argv, zt_value self) {
  zt_value oid, value, critical;
  zt_scan_args(argc, argv, "21", &oid, &value, &critical);
  const char *oid_text = zt_string_value_cstr(&oid);
  const char *value_text = zt_string_value_cstr(&value);
  int nid = OBJ_ln2nid(oid_text);
  if (!nid) nid = OBJ_sn2nid(oid_text);
  if (!nid) ossl_raise(eX509ExtError, "unknown OID `%s'", oid_text);
  // Criticality travels inside the value text: "CA:TRUE" with a true flag becomes
  // "critical,CA:TRUE", which the library's parser splits again.
  const std::string text = ZT_TEST(critical) ? std::string("critical,") + value_text : value_text;
  X509V3_CTX *ctx = get_ctx(self);
  ConfPtr conf;
  zt_value config = zt_iv_get(self, "@config");
  if (!ZT_NIL_P(config)) conf.reset(GetConfigPtr(config));
  // The context keeps the factory's configuration; this call may use its own.
  X509V3_CTX local = *ctx;
  // conf is freed when this call returns. Setting it on the factory's own context would leave a
  // dangling pointer there, so only the local copy gets it.
  if (conf) X509V3_set_nconf(&local, conf.get());
  // A value such as "@section" is looked up in the configuration passed here, while some extension
  // types read it through the context, so both must refer to the same one.
  X509_EXTENSION *ext = X509V3_EXT_nconf_nid(conf.get(), &local, nid, text.c_str());
  if (!ext) ossl_raise(eX509ExtError, "%s = %s", oid_text, value_text);
  return wrap_record(cX509Ext, ext, ext_free);
}

}  // namespace

// The wrapper frees its record, so it gets a copy and the caller keeps ext. A null ext gives an
// empty extension.
zt_value ossl_x509ext_new(X509_EXTENSION *ext) {
  X509_EXTENSION *copy = ext ? X509_EXTENSION_dup(ext) : X509_EXTENSION_new();
  if (!copy) ossl_raise(eX509ExtError, nullptr);
  return wrap_record(cX509Ext, copy, ext_free);
}

X509_EXTENSION *GetX509ExtPtr(zt_value obj) {
  ossl_check_kind(obj, cX509Ext);
  return get_ext(obj);
}

// The copy belongs to the caller, who must free it; GetX509ExtPtr above only lends the object's
// own record.
X509_EXTENSION *DupX509ExtPtr(zt_value obj) {
  X509_EXTENSION *copy = X509_EXTENSION_dup(GetX509ExtPtr(obj));
  if (!copy) ossl_raise(eX509ExtError, nullptr);
  return copy;
}

void Init_ossl_x509ext() {
  eX509ExtError = zt_define_class_under(mX509, "ExtensionError", eOSSLError);
  cX509ExtFactory = zt_define_class_under(mX509, "ExtensionFactory", zt_cObject);
  zt_define_alloc_func(cX509ExtFactory, factory_alloc);
  using zolt::method_fn;
  zt_define_method(cX509ExtFactory, "initialize", method_fn(factory_initialize), -1);
  // Only readers are generated. Writing has to go through the native setters below, which update
  // the context along with the instance variable.
  for (const char *name : {"issuer_certificate", "subject_certificate", "subject_request", "crl", "config"})
    zt_define_attr(cX509ExtFactory, name, 1, 0);
  zolt::define_methods(cX509ExtFactory, {
      {"issuer_certificate=", method_fn(factory_set_issuer), 1},
      {"subject_certificate=", method_fn(factory_set_subject), 1},
      {"subject_request=", method_fn(factory_set_request), 1},
      {"crl=", method_fn(factory_set_crl), 1},
      {"config=", method_fn(factory_set_config), 1},
      {"create_ext", method_fn(factory_create_ext), -1},
  });
  cX509Ext = zt_define_class_under(mX509, "Extension", zt_cObject);
  zt_define_alloc_func(cX509Ext, ext_alloc);
  zolt::define_methods(cX509Ext, {
      {"initialize", method_fn(ext_initialize), -1},
      {"oid=", method_fn(ext_set_oid), 1},
      {"value=", method_fn(ext_set_value), 1},
      {"critical=", method_fn(ext_set_critical), 1},
      {"oid", method_fn(ext_oid), 0},
      {"value", method_fn(ext_value), 0},
      {"critical?", method_fn(ext_is_critical), 0},
      {"to_der", method_fn(ext_to_der), 0},
  });
}
