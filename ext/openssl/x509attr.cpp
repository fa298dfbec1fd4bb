// OpenSSL::X509::Attribute: an identifier with a SET OF values, as requests carry them.
// This library keeps every attribute as a set: value= takes the members of an ASN1::Set
// (any other value but a SEQUENCE becomes a set of one), and value answers a Set.
#include "x509.h"

// Wraps a library attribute record in a script object whose values can be set, read and encoded.
// Allocation gives the object an empty record, which is then filled from DER or through the
// identifier and value setters. Setting a value builds a second record and swaps it in once
// complete, while setting the identifier changes the current record in place. Records passed to
// and from other units are copied, so each side frees its own.
zt_value cX509Attr, eX509AttrError;

namespace {

using AttrPtr = Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;

void attr_free(void *p) { X509_ATTRIBUTE_free(static_cast<X509_ATTRIBUTE *>(p)); }

// The record is made here, before initialize runs, so the setters that initialize calls find one
// to work on.
zt_value attr_alloc(zt_value klass) {
  X509_ATTRIBUTE *a = X509_ATTRIBUTE_new();
  if (!a) ossl_raise(eX509AttrError, nullptr);
  return wrap_record(klass, a, attr_free);
}

X509_ATTRIBUTE *get_attr(zt_value self) { return data_record<X509_ATTRIBUTE>(self, "ATTR wasn't initialized!"); }

// One argument is taken as a DER encoding, two as identifier and value. The second form calls the
// setters by name, so a subclass that overrides them is respected.
zt_value attr_initialize(int argc, const zt_value *argv, zt_value self) {
  get_attr(self);
  zt_value a1, a2;
  const int n = zt_scan_args(argc, argv, "11", &a1, &a2);
  if (n == 1) {
    a1 = ossl_to_der_if_possible(a1);
    zt_string_value(&a1);
    // Decoding moves this pointer forward, so it is kept apart from the string's own.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(zt_string_ptr(a1));
    X509_ATTRIBUTE *parsed = d2i_X509_ATTRIBUTE(nullptr, &p, zt_string_length(a1));
    if (!parsed) ossl_raise(eX509AttrError, nullptr);
    // The empty or earlier record is freed after the parse has succeeded, so bad input leaves the
    // object as it was.
    X509_ATTRIBUTE_free(get_attr(self));
    ZT_DATA_PTR(self) = parsed;
    return self;
  }
  zt_funcall(self, zt_intern("oid="), 1, a1);
  zt_funcall(self, zt_intern("value="), 1, a2);
  return self;
}

// With 0 as its flag OBJ_txt2obj takes names as well as dotted text: "extReq" and
// "1.2.840.113549.1.9.14" give the same identifier. The attribute stores its own copy, and values
// already present stay.
zt_value attr_set_oid(zt_value self, zt_value oid) {
  const char *text = zt_string_value_cstr(&oid);
  Asn1ObjPtr obj(OBJ_txt2obj(text, 0));
  if (!obj) ossl_raise(eX509AttrError, nullptr);
  if (!X509_ATTRIBUTE_set1_object(get_attr(self), obj.get())) ossl_raise(eX509AttrError, nullptr);
  return oid;
}

zt_value attr_oid(zt_value self) {
  return object_name(X509_ATTRIBUTE_get0_object(get_attr(self)), eX509AttrError);
}

void add_member(X509_ATTRIBUTE *attr, zt_value member) {
  Asn1TypePtr t(ossl_asn1_get_asn1type(member));
  if (!t) ossl_raise(eASN1Error, "could not get ASN1_TYPE");
  const int type = ASN1_TYPE_get(t.get());
  if (type == V_ASN1_SEQUENCE) ossl_raise(eASN1Error, "couldn't set SEQUENCE for attribute value.");
  // A boolean sits in the union as a number, not behind a pointer. It is passed as a null or
  // non-null pointer: a stored 255 becomes 1, which the library reads as true.
  void *data = type == V_ASN1_BOOLEAN ? reinterpret_cast<void *>(static_cast<intptr_t>(t->value.boolean ? 1 : 0))
                                      : t->value.ptr;
  // Length -1 says that data is a ready ASN.1 value of this type, not raw bytes. The library
  // appends a copy, so repeated calls build up the set and t can be freed.
  if (!X509_ATTRIBUTE_set1_data(attr, type, data, -1)) ossl_raise(eX509AttrError, nullptr);
}

zt_value attr_set_value(zt_value self, zt_value value) {
  X509_ATTRIBUTE *old = get_attr(self);
  // A new attribute replaces the old one: the library cannot take values out of a set.
  AttrPtr fresh(X509_ATTRIBUTE_new());
  if (!fresh) ossl_raise(eX509AttrError, nullptr);
  // The identifier is carried over, so oid= and value= work in either order.
  if (X509_ATTRIBUTE_get0_object(old) && !X509_ATTRIBUTE_set1_object(fresh.get(), X509_ATTRIBUTE_get0_object(old)))
    ossl_raise(eX509AttrError, nullptr);
  zt_value set_class = zt_path2class("OpenSSL::ASN1::Set");
  if (ZT_TEST(zt_obj_is_kind_of(value, set_class))) {
    zt_value members = zt_iv_get(value, "@value");
    zt_check_type(members, T_ARRAY);
    // Length and element pointer are read again on each pass, since converting a member may run
    // script code that alters the array.
    for (long i = 0; i < zt_array_length(members); i++) add_member(fresh.get(), zt_array_ptr(members)[i]);
  } else {
    add_member(fresh.get(), value);
  }
  // The swap comes after the last member is accepted; until then the object keeps its old values.
  ZT_DATA_PTR(self) = fresh.release();
  X509_ATTRIBUTE_free(old);
  return value;
}

zt_value attr_value(zt_value self) {
  X509_ATTRIBUTE *attr = get_attr(self);
  const int n = X509_ATTRIBUTE_count(attr);
  // An attribute given an empty Set has a count of 0 and so reads back as nil.
  if (n <= 0) return ZT_VALUE_NIL;
  zt_value contents = zt_str_new(nullptr, 0);
  for (int i = 0; i < n; i++) {
    ASN1_TYPE *t = X509_ATTRIBUTE_get0_type(attr, i);
    zt_value der = der_string(i2d_ASN1_TYPE, t, eX509AttrError);
    zt_str_append(contents, der);
  }
  // The members' encodings are joined and given a SET header. Two INTEGERs of 3 bytes each make
  // clen 6 and a string of 8 bytes, starting 31 06.
  const int clen = zt_long2int_inline(zt_string_length(contents));
  zt_value set = zt_str_new(nullptr, ASN1_object_size(1, clen, V_ASN1_SET));
  auto *p = reinterpret_cast<unsigned char *>(zt_string_ptr(set));
  // This moves p past the header, to where the contents go.
  ASN1_put_object(&p, 1, clen, V_ASN1_SET, V_ASN1_UNIVERSAL);
  memcpy(p, zt_string_ptr(contents), (size_t)clen);
  return zt_funcall(mASN1, zt_intern("decode"), 1, set);
}

zt_value attr_to_der(zt_value self) { return der_string(i2d_X509_ATTRIBUTE, get_attr(self), eX509AttrError); }

}  // namespace

zt_value ossl_x509attr_new(X509_ATTRIBUTE *attr) {
  X509_ATTRIBUTE *copy = attr ? X509_ATTRIBUTE_dup(attr) : X509_ATTRIBUTE_new();
  if (!copy) ossl_raise(eX509AttrError, nullptr);
  return wrap_record(cX509Attr, copy, attr_free);
}

// The caller owns the copy and must free it or hand it on.
X509_ATTRIBUTE *DupX509AttrPtr(zt_value obj) {
  ossl_check_kind(obj, cX509Attr);
  X509_ATTRIBUTE *copy = X509_ATTRIBUTE_dup(get_attr(obj));
  if (!copy) ossl_raise(eX509AttrError, nullptr);
  return copy;
}

void Init_ossl_x509attr() {
  eX509AttrError = zt_define_class_under(mX509, "AttributeError", eOSSLError);
  cX509Attr = zt_define_class_under(mX509, "Attribute", zt_cObject);
  zt_define_alloc_func(cX509Attr, attr_alloc);
  using zolt::method_fn;
  zolt::define_methods(cX509Attr, {
      {"initialize", method_fn(attr_initialize), -1},
      {"oid=", method_fn(attr_set_oid), 1},
      {"oid", method_fn(attr_oid), 0},
      {"value=", method_fn(attr_set_value), 1},
      {"value", method_fn(attr_value), 0},
      {"to_der", method_fn(attr_to_der), 0},
  });
}
