// OpenSSL::X509::Name: distinguished names, built from triples or DER, printed in the
// library's forms, compared and hashed as the trust store does.
#include "x509.h"

// Wraps X509_NAME records as script objects, with ways in from arrays or DER and ways out to text,
// arrays and DER. Entries given as arrays pass through name_add_entry, which appends them one at a
// time. The string type of an entry comes from the caller or from constants that
// Init_ossl_x509name sets on the class, so that function must run before names are built.
// Comparison, eql? and hash rest on the library's canonical form and must stay in step for names
// to work as hash keys.
zt_value cX509Name, eX509NameError;

namespace {

zt_ident id_aref;

void name_free(void *p) { X509_NAME_free(static_cast<X509_NAME *>(p)); }

zt_value name_alloc(zt_value klass) {
  X509_NAME *n = X509_NAME_new();
  if (!n) ossl_raise(eX509NameError, nullptr);
  return wrap_record(klass, n, name_free);
}

X509_NAME *get_name(zt_value self) { return data_record<X509_NAME>(self, "Name wasn't initialized."); }

zt_value name_add_entry(int argc, const zt_value *argv, zt_value self) {
  zt_value field, value, type;
  zt_scan_args(argc, argv, "21", &field, &value, &type);
  const char *f = zt_string_value_cstr(&field);
  zt_string_value(&value);
  // The lookup goes through the script-level [] so that the template's default applies: "C" gives
  // PrintableString, while "CN" is not listed and gives UTF8String.
  if (ZT_NIL_P(type))
    type = zt_funcall(zt_const_get(cX509Name, zt_intern("OBJECT_TYPE_TEMPLATE")), id_aref, 1, field);
  const int t = ZT_NUM2INT(type);
  const int len = zt_long2int_inline(zt_string_length(value));
  // The -1 appends at the end, and the 0 starts a new relative name instead of joining the entry
  // to the previous one. The library copies the bytes.
  if (!X509_NAME_add_entry_by_txt(get_name(self), f, t,
                                  reinterpret_cast<const unsigned char *>(zt_string_ptr(value)), len,
                                  -1, 0))
    ossl_raise(eX509NameError, nullptr);
  return self;
}

// Without an argument the name stays empty. An array is read as [field, value, type] items, and
// anything else as DER.
zt_value name_initialize(int argc, const zt_value *argv, zt_value self) {
  get_name(self);
  zt_value arg, tmpl;
  const int n = zt_scan_args(argc, argv, "02", &arg, &tmpl);
  if (n == 0) return self;
  zt_value ary = zt_check_array_type(arg);
  if (!ZT_NIL_P(ary)) {
    if (n < 2 || ZT_NIL_P(tmpl)) tmpl = zt_const_get(cX509Name, zt_intern("OBJECT_TYPE_TEMPLATE"));
    // The length and the pointer are read afresh on each turn because the calls in the body can
    // run script code, which may change the array.
    for (long i = 0; i < zt_array_length(ary); i++) {
      zt_value item = zt_array_ptr(ary)[i];
      zt_check_type(item, T_ARRAY);
      zt_value field = zt_array_length(item) > 0 ? zt_array_ptr(item)[0] : ZT_VALUE_NIL;
      zt_value value = zt_array_length(item) > 1 ? zt_array_ptr(item)[1] : ZT_VALUE_NIL;
      zt_value type = zt_array_length(item) > 2 ? zt_array_ptr(item)[2] : ZT_VALUE_NIL;
      // The type is settled in three steps: the item's third element, then the template, then
      // DEFAULT_OBJECT_TYPE. The last step matters for a template passed by the caller, which may
      // have no default: with {"C" => 19}, ["C", "JP"] gets 19 (PrintableString) and ["O", "x"]
      // falls through to 12 (UTF8String).
      if (ZT_NIL_P(type)) type = zt_funcall(tmpl, id_aref, 1, field);
      if (ZT_NIL_P(type)) type = zt_const_get(cX509Name, zt_intern("DEFAULT_OBJECT_TYPE"));
      zt_value args[3] = {field, value, type};
      name_add_entry(3, args, self);
    }
    return self;
  }
  arg = ossl_to_der_if_possible(arg);
  zt_string_value(&arg);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(zt_string_ptr(arg));
  X509_NAME *parsed = d2i_X509_NAME(nullptr, &p, zt_string_length(arg));
  if (!parsed) ossl_raise(eX509NameError, nullptr);
  // Freed only now that the new record exists, so text that does not parse leaves the old name in
  // place.
  X509_NAME_free(get_name(self));
  ZT_DATA_PTR(self) = parsed;
  return self;
}

zt_value name_to_s(int argc, const zt_value *argv, zt_value self) {
  zt_value flags;
  const int n = zt_scan_args(argc, argv, "01", &flags);
  X509_NAME *name = get_name(self);
  // Without flags the result has the library's slash form, such as "/C=JP/CN=x". The COMPAT flag
  // is a number, not nil, so passing it takes the other branch.
  if (n == 0 || ZT_NIL_P(flags)) {
    // A null buffer makes the library allocate one of the right size.
    char *text = X509_NAME_oneline(name, nullptr, 0);
    if (!text) ossl_raise(eX509NameError, nullptr);
    return ossl_buf2str(text, (int)strlen(text));
  }
  const unsigned long f = (unsigned long)zt_num2ull(flags);
  BIO *bio = new_mem_bio(eX509NameError);
  // An empty name prints nothing, which is no failure.
  const int r = X509_NAME_print_ex(bio, name, 0, f);
  return bio_result(bio, r >= 0, eX509NameError);
}

// Gives [field, value, type] triples in the order of the entries, the same shape that initialize
// accepts.
zt_value name_to_a(zt_value self) {
  X509_NAME *name = get_name(self);
  const int n = X509_NAME_entry_count(name);
  zt_value ary = zt_ary_new();
  if (n < 0) {
    OSSL_Debug("name entries < 0!");
    return ary;
  }
  for (int i = 0; i < n; i++) {
    X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
    if (!e) ossl_raise(eX509NameError, nullptr);
    char buf[512];
    if (!i2t_ASN1_OBJECT(buf, sizeof buf, X509_NAME_ENTRY_get_object(e)))
      ossl_raise(eX509NameError, nullptr);
    // i2t_ASN1_OBJECT writes the long name of a known object, so the text is mapped back to its
    // number and then to the short name: "commonName" becomes "CN". An unknown object stays in
    // dotted form.
    const int nid = OBJ_ln2nid(buf);
    zt_value field = zt_str_new_cstr(nid != NID_undef ? OBJ_nid2sn(nid) : buf);
    const ASN1_STRING *v = X509_NAME_ENTRY_get_data(e);
    zt_ary_push(ary, zt_ary_new3(3, field, asn1str_to_str(v), ZT_INT2NUM(ASN1_STRING_type(v))));
  }
  return ary;
}

zt_value name_cmp(zt_value self, zt_value other) {
  X509_NAME *a = get_name(self);
  // The library compares canonical encodings, in which letter case and surplus spaces do not
  // count, so "Example" and "example" are equal.
  const int r = X509_NAME_cmp(a, GetX509NamePtr(other));
  // The library promises only the sign, so the result is brought to -1, 0 or 1.
  return ZT_INT2NUM(r < 0 ? -1 : r > 0 ? 1 : 0);
}

zt_value name_eql(zt_value self, zt_value other) {
  // Another class answers false here instead of reaching the kind check in name_cmp. The test is
  // for the exact class, so an instance of a subclass is not eql even where <=> gives 0.
  if (zt_obj_class(other) != cX509Name) return ZT_VALUE_FALSE;
  return ZT_BOOL(name_cmp(self, other) == ZT_INT2NUM(0));
}

// Computed from the canonical encoding that name_cmp also uses, so names that are eql have the
// same hash, as hash keys require. It is the value that names files in a hashed certificate
// directory.
zt_value name_hash(zt_value self) { return zt_ulong2num_inline(X509_NAME_hash_ex(get_name(self), nullptr, nullptr, nullptr)); }
// The older directory hash is taken over the plain DER form, so names that differ only in letter
// case can get different values.
zt_value name_hash_old(zt_value self) { return zt_ulong2num_inline(X509_NAME_hash_old(get_name(self))); }
zt_value name_to_der(zt_value self) { return der_string(i2d_X509_NAME, get_name(self), eX509NameError); }

}  // namespace

// Copies, because the wrapper frees its record while the caller keeps name. Null gives an empty
// name.
zt_value ossl_x509name_new(const X509_NAME *name) {
  X509_NAME *copy = name ? X509_NAME_dup(name) : X509_NAME_new();
  if (!copy) ossl_raise(eX509NameError, nullptr);
  return wrap_record(cX509Name, copy, name_free);
}

X509_NAME *GetX509NamePtr(zt_value obj) {
  ossl_check_kind(obj, cX509Name);
  return get_name(obj);
}

void Init_ossl_x509name() {
  id_aref = zt_intern("[]");
  eX509NameError = zt_define_class_under(mX509, "NameError", eOSSLError);
  cX509Name = zt_define_class_under(mX509, "Name", zt_cObject);
  // Comparable builds its operators on <=>, which is defined below as an alias of cmp.
  zt_include_module(cX509Name, zt_mComparable);
  zt_define_alloc_func(cX509Name, name_alloc);
  using zolt::method_fn;
  zolt::define_methods(cX509Name, {
      {"initialize", method_fn(name_initialize), -1},
      {"add_entry", method_fn(name_add_entry), -1},
      {"to_s", method_fn(name_to_s), -1},
      {"to_a", method_fn(name_to_a), 0},
      {"cmp", method_fn(name_cmp), 1},
  });
  zt_define_alias(cX509Name, "<=>", "cmp");
  zolt::define_methods(cX509Name, {
      {"eql?", method_fn(name_eql), 1},
      {"hash", method_fn(name_hash), 0},
      {"hash_old", method_fn(name_hash_old), 0},
      {"to_der", method_fn(name_to_der), 0},
  });
  zt_define_const(cX509Name, "DEFAULT_OBJECT_TYPE", ZT_INT2NUM(V_ASN1_UTF8STRING));
  zt_value tmpl = zt_hash_new();
  // Keys are matched as exact text, so a field with a short and a long spelling needs both: "C"
  // and "countryName".
  for (const char *f : {"C", "countryName", "serialNumber", "dnQualifier"})
    zt_hash_aset(tmpl, zt_str_new_cstr(f), ZT_INT2NUM(V_ASN1_PRINTABLESTRING));
  for (const char *f : {"DC", "domainComponent", "emailAddress"})
    zt_hash_aset(tmpl, zt_str_new_cstr(f), ZT_INT2NUM(V_ASN1_IA5STRING));
  // Makes a lookup of an unlisted field return UTF8String rather than nil; name_add_entry has no
  // other fallback.
  zt_hash_set_ifnone(tmpl, ZT_INT2NUM(V_ASN1_UTF8STRING));
  zt_define_const(cX509Name, "OBJECT_TYPE_TEMPLATE", tmpl);
  zt_define_const(cX509Name, "COMPAT", zt_ulong2num_inline(XN_FLAG_COMPAT));
  zt_define_const(cX509Name, "RFC2253", zt_ulong2num_inline(XN_FLAG_RFC2253));
  zt_define_const(cX509Name, "ONELINE", zt_ulong2num_inline(XN_FLAG_ONELINE));
  zt_define_const(cX509Name, "MULTILINE", zt_ulong2num_inline(XN_FLAG_MULTILINE));
}
