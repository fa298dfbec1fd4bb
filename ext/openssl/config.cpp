// OpenSSL::Config: the class and its conversion to a library configuration. Reading,
// parsing and the text form live in the script half (openssl.zt).
#include "ossl.h"

zt_value cConfig, eConfigError;

CONF *GetConfigPtr(zt_value obj) {
  ossl_check_kind(obj, cConfig);
  zt_value text = zt_funcall(obj, zt_intern("to_s"), 0);
  BioPtr bio(ossl_obj2bio(text));
  ConfPtr conf(NCONF_new(nullptr));
  if (!conf) ossl_raise(eConfigError, nullptr);
  long eline = -1;
  if (!NCONF_load_bio(conf.get(), bio.get(), &eline)) {
    if (eline <= 0) ossl_raise(eConfigError, "wrong config format");
    ossl_raise(eConfigError, "error in line %ld", eline);
  }
  return conf.release();
}

void Init_ossl_config() {
  eConfigError = zt_define_class_under(mOSSL, "ConfigError", eOSSLError);
  cConfig = zt_define_class_under(mOSSL, "Config", zt_cObject);
  char *file = CONF_get1_default_config_file();
  zt_value path = zt_str_new_cstr(file ? file : "");
  OPENSSL_free(file);
  zt_define_const(cConfig, "DEFAULT_CONFIG_FILE", path);
}
