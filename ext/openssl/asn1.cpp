// OpenSSL::ASN1: a recursive BER/DER decoder over the library's header parser, one class
// per universal type, and the DER encoder (indefinite lengths where a value asks for it).
#include "ossl.h"

#include <cstdio>
#include <cstring>
#include <utility>

// Decoding copies the input, then walks it through two mutually recursive functions that read one
// element at a time and carry a byte cursor, an offset and a count of bytes read, which are
// compared with the lengths the headers declare. Script objects hold their state in instance
// variables, which the constructors and the decoder fill and the encoders read back. A primitive
// is encoded by building a library ASN1_TYPE, a constructed value by joining the encodings of its
// elements under a new header. Both directions depend on class variables and a class-to-tag map
// that Init_ossl_asn1 fills, so it has to run before anything else here.
zt_value mASN1, eASN1Error;

namespace {

zt_value cASN1Data, cASN1Primitive, cASN1Constructive;
zt_value cASN1EndOfContent, cASN1Boolean, cASN1Integer, cASN1Enumerated, cASN1BitString,
    cASN1OctetString, cASN1UTF8String, cASN1NumericString, cASN1PrintableString,
    cASN1T61String, cASN1VideotexString, cASN1IA5String, cASN1GraphicString,
    cASN1ISO64String, cASN1GeneralString, cASN1UniversalString, cASN1BMPString, cASN1Null,
    cASN1ObjectId, cASN1UTCTime, cASN1GeneralizedTime, cASN1Sequence, cASN1Set;

// Maps a value class to its universal tag number. It is filled at the end of Init_ossl_asn1 and
// read by default_tag.
zt_value class_tag_map = ZT_VALUE_NIL;

zt_ident sIMPLICIT, sEXPLICIT, sUNIVERSAL, sAPPLICATION, sCONTEXT_SPECIFIC, sPRIVATE;
zt_ident id_tag, id_value, id_tagging, id_tag_class, id_infinite_length, id_unused_bits,
    id_each;

zt_value sym(zt_ident id) { return ZT_ID_TO_SYM(id); }

// Nesting deeper than this comes from hostile input, not from real structures.
constexpr int kMaxDepth = 200;

// klass points at the class variable rather than holding its value, because the table is built
// before Init_ossl_asn1 has created any class.
struct TagInfo {
  const char *name;
  zt_value *klass;
};

// The index is the universal tag number, so order matters and unused numbers need a placeholder
// row: row 2 is INTEGER, row 16 SEQUENCE. A null klass makes the decoder fall back to ASN1Data for
// that tag. A name starting with '[' gets no constant.
const TagInfo kTagInfo[] = {
    {"EOC", &cASN1EndOfContent},
    {"BOOLEAN", &cASN1Boolean},
    {"INTEGER", &cASN1Integer},
    {"BIT_STRING", &cASN1BitString},
    {"OCTET_STRING", &cASN1OctetString},
    {"NULL", &cASN1Null},
    {"OBJECT", &cASN1ObjectId},
    {"OBJECT_DESCRIPTOR", nullptr},
    {"EXTERNAL", nullptr},
    {"REAL", nullptr},
    {"ENUMERATED", &cASN1Enumerated},
    {"EMBEDDED_PDV", nullptr},
    {"UTF8STRING", &cASN1UTF8String},
    {"RELATIVE_OID", nullptr},
    {"[UNIVERSAL 14]", nullptr},
    {"[UNIVERSAL 15]", nullptr},
    {"SEQUENCE", &cASN1Sequence},
    {"SET", &cASN1Set},
    {"NUMERICSTRING", &cASN1NumericString},
    {"PRINTABLESTRING", &cASN1PrintableString},
    {"T61STRING", &cASN1T61String},
    {"VIDEOTEXSTRING", &cASN1VideotexString},
    {"IA5STRING", &cASN1IA5String},
    {"UTCTIME", &cASN1UTCTime},
    {"GENERALIZEDTIME", &cASN1GeneralizedTime},
    {"GRAPHICSTRING", &cASN1GraphicString},
    {"ISO64STRING", &cASN1ISO64String},
    {"GENERALSTRING", &cASN1GeneralString},
    {"UNIVERSALSTRING", &cASN1UniversalString},
    {"CHARACTER_STRING", nullptr},
    {"BMPSTRING", &cASN1BMPString},
};
constexpr int kTagInfoSize = sizeof kTagInfo / sizeof kTagInfo[0];
// Tags 0 to 30 each need a row. A missing or extra row would shift every later tag onto the wrong
// class, and this stops the build when the count changes.
static_assert(kTagInfoSize == 31);

zt_value ivar(zt_value obj, zt_ident id) { return zt_ivar_get(obj, id); }
void set_ivar(zt_value obj, zt_ident id, zt_value v) { zt_ivar_set(obj, id, v); }

// PRIVATE is 0xc0, which contains both the CONTEXT_SPECIFIC bit (0x80) and the APPLICATION bit
// (0x40). It is therefore compared first and against the full mask; a plain bit test placed
// earlier would report a private tag as context-specific.
zt_value class2sym(int tc) {
  if ((tc & V_ASN1_PRIVATE) == V_ASN1_PRIVATE) return sym(sPRIVATE);
  if (tc & V_ASN1_CONTEXT_SPECIFIC) return sym(sCONTEXT_SPECIFIC);
  if (tc & V_ASN1_APPLICATION) return sym(sAPPLICATION);
  return sym(sUNIVERSAL);
}

[[noreturn]] void asn1_error() { ossl_raise(eASN1Error, nullptr); }

// ---- initialisation shared by the constructors and the decoder ----
void init_data(zt_value self, zt_value value, zt_value tag, zt_value tag_class) {
  if (!ZT_SYMBOL_P(tag_class)) ossl_raise(eASN1Error, "invalid tag class");
  if (tag_class == sym(sUNIVERSAL) && ZT_NUM2INT(tag) > 31)
    ossl_raise(eASN1Error, "tag number for Universal too large");
  set_ivar(self, id_tag, tag);
  set_ivar(self, id_value, value);
  set_ivar(self, id_tag_class, tag_class);
  set_ivar(self, id_infinite_length, ZT_VALUE_FALSE);
}

// Does no checking: prim_initialize validates script arguments beforehand, and the other callers
// pass fixed or already decoded values.
void init_prim(zt_value self, zt_value value, zt_value tag, zt_value tagging,
               zt_value tag_class) {
  set_ivar(self, id_tag, tag);
  set_ivar(self, id_value, value);
  set_ivar(self, id_tagging, tagging);
  set_ivar(self, id_tag_class, tag_class);
  set_ivar(self, id_infinite_length, ZT_VALUE_FALSE);
}

// Climbs the superclass chain until a class is found in the map, so a script subclass of Integer
// still yields 2. Primitive and Constructive themselves have no entry, and an object of either
// class ends in the error.
int default_tag(zt_value obj) {
  zt_value klass = zt_obj_class(obj);
  for (zt_value k = klass; ZT_TEST(k); k = zt_class_superclass(k)) {
    zt_value tag = zt_hash_lookup2(class_tag_map, k, ZT_VALUE_NIL);
    if (!ZT_NIL_P(tag)) return ZT_NUM2INT(tag);
  }
  ossl_raise(eASN1Error, "universal tag for %s not found", zt_class2name(klass));
}

int tag_number(zt_value obj) {
  zt_value tag = ivar(obj, id_tag);
  if (ZT_NIL_P(tag)) ossl_raise(eASN1Error, "tag number not specified");
  return ZT_NUM2INT(tag);
}

// A missing class counts as universal. The symbol is examined at encoding time because the
// accessors let a script replace it after construction.
int tag_class_bits(zt_value obj) {
  zt_value s = ivar(obj, id_tag_class);
  if (ZT_NIL_P(s) || s == sym(sUNIVERSAL)) return V_ASN1_UNIVERSAL;
  if (s == sym(sAPPLICATION)) return V_ASN1_APPLICATION;
  if (s == sym(sCONTEXT_SPECIFIC)) return V_ASN1_CONTEXT_SPECIFIC;
  if (s == sym(sPRIVATE)) return V_ASN1_PRIVATE;
  ossl_raise(eASN1Error, "invalid tag class");
}

// No tagging means implicit. prim_initialize only checks that the tagging is a symbol, so an
// unknown one such as :FOO is first refused here, when the object is encoded.
bool is_explicit(zt_value obj) {
  zt_value s = ivar(obj, id_tagging);
  if (ZT_NIL_P(s) || s == sym(sIMPLICIT)) return false;
  if (s == sym(sEXPLICIT)) return true;
  ossl_raise(eASN1Error, "invalid tag default");
}

// ---- decoder ----
const unsigned char *ustr(zt_value s) {
  return reinterpret_cast<const unsigned char *>(zt_string_ptr(s));
}

// Owns one library object and frees it when the scope ends, so every return path of a decoder case
// releases it. Do not copy an instance: both copies would free the same pointer.
template <typename T, auto Free>
struct LibObj {
  T *p;
  ~LibObj() {
    if (p) Free(p);
  }
};

// p0 points at the element's header, not its contents, because the library's d2i readers parse the
// header themselves and need hlen + len bytes. They move p forward, while p0 stays put for the
// cases that index the raw bytes. *unused is written only for a BIT STRING, so the caller sets it
// to 0 beforehand.
zt_value decode_prim_value(const unsigned char *p0, long hlen, long len, int tag, int *unused) {
  const long total = hlen + len;
  const unsigned char *p = p0;
  switch (tag) {
    case V_ASN1_EOC:
      if (total != 2 || p0[0] != 0 || p0[1] != 0) asn1_error();
      return zt_str_new(nullptr, 0);
    case V_ASN1_BOOLEAN:
      // The library's BOOLEAN reader is gone: the element is exactly 01 01 xx.
      if (hlen != 2 || len != 1) asn1_error();
      // p0[2] is the single content byte after a two-byte header. Any nonzero value reads as true,
      // so 01 01 01 is accepted as well as 01 01 ff.
      return ZT_BOOL(p0[2] != 0);
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED: {
      LibObj<ASN1_INTEGER, ASN1_INTEGER_free> ai{tag == V_ASN1_INTEGER
                                                     ? d2i_ASN1_INTEGER(nullptr, &p, total)
                                                     : d2i_ASN1_ENUMERATED(nullptr, &p, total)};
      if (!ai.p) asn1_error();
      return asn1integer_to_num(ai.p);
    }
    case V_ASN1_BIT_STRING: {
      LibObj<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bs{d2i_ASN1_BIT_STRING(nullptr, &p, total)};
      if (!bs.p) asn1_error();
      *unused = (bs.p->flags & ASN1_STRING_FLAG_BITS_LEFT) ? (int)(bs.p->flags & 7) : 0;
      return asn1str_to_str(bs.p);
    }
    case V_ASN1_NULL: {
      LibObj<ASN1_NULL, ASN1_NULL_free> n{d2i_ASN1_NULL(nullptr, &p, total)};
      if (!n.p) asn1_error();
      return ZT_VALUE_NIL;
    }
    case V_ASN1_OBJECT: {
      LibObj<ASN1_OBJECT, ASN1_OBJECT_free> obj{d2i_ASN1_OBJECT(nullptr, &p, total)};
      if (!obj.p) asn1_error();
      const int nid = OBJ_obj2nid(obj.p);
      if (nid != NID_undef) return zt_str_new_cstr(OBJ_nid2sn(nid));
      BIO *bio = BIO_new(BIO_s_mem());
      if (!bio) asn1_error();
      i2a_ASN1_OBJECT(bio, obj.p);
      return ossl_membio2str(bio);
    }
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME: {
      LibObj<ASN1_TIME, ASN1_TIME_free> t{d2i_ASN1_TIME(nullptr, &p, total)};
      if (!t.p) asn1_error();
      return asn1time_to_time(t.p);
    }
    default:
      // String types, and universal tags without a case above, keep their content bytes exactly as
      // they stand, with no character set conversion.
      return zt_str_new(reinterpret_cast<const char *>(p0 + hlen), len);
  }
}

zt_value decode0(const unsigned char **pp, long length, long *offset, int depth, bool yield,
                 long *num_read);

// Reads child elements until the declared length is used up or, for an indefinite length, until an
// end-of-contents element arrives. max_len is what is left of the enclosing input and length is
// what the header declares. Children are bounded by max_len only, so an overrun of the declared
// length is detected afterwards by decode0.
zt_value decode_cons(const unsigned char **pp, long max_len, long length, long *offset, int depth,
                     bool yield, int j, int tag, int tc, long *num_read) {
  // 0x20 is the constructed bit and 0x01 the library's mark for an indefinite length. In that case
  // the declared length is 0, so the loop cannot rely on remaining and ends at the marker instead.
  const bool infinite = j == 0x21;
  long available = max_len, remaining = length, read = 0, off = *offset;
  zt_value ary = zt_ary_new();
  while (remaining > 0 || infinite) {
    long inner = 0;
    zt_value value = decode0(pp, available, &off, depth + 1, yield, &inner);
    read += inner;
    // Shrinking the budget is what ends an indefinite value whose marker never comes: once it
    // reaches 0, the next header read fails and decode0 raises.
    available -= inner;
    // The end-of-contents object is stored in the array like any other child. The encoders rely on
    // this, since joining the elements again then reproduces the closing marker.
    zt_ary_push(ary, value);
    if (remaining > 0) remaining -= inner;
    // The class has to be tested along with the number, because an element tagged [0] also has tag
    // 0 and would otherwise end the value early.
    if (infinite && ZT_NUM2INT(ivar(value, id_tag)) == V_ASN1_EOC &&
        ivar(value, id_tag_class) == sym(sUNIVERSAL))
      break;
  }
  zt_value obj;
  // A universal constructed value other than SEQUENCE or SET is accepted only with an indefinite
  // length, such as an OCTET STRING sent in pieces (24 80 ...), and becomes a Constructive. The
  // same tag with a definite length is refused.
  if (tc == V_ASN1_UNIVERSAL) {
    zt_value klass;
    if (tag == V_ASN1_SEQUENCE || tag == V_ASN1_SET)
      klass = *kTagInfo[tag].klass;
    else if (infinite)
      klass = cASN1Constructive;
    else
      ossl_raise(eASN1Error, "invalid non-infinite tag");
    obj = zt_obj_alloc(klass);
    init_prim(obj, ary, ZT_INT2NUM(tag), ZT_VALUE_NIL, sym(sUNIVERSAL));
  } else {
    obj = zt_obj_alloc(cASN1Data);
    init_data(obj, ary, ZT_INT2NUM(tag), class2sym(tc));
  }
  // Has to follow init_prim or init_data, as both set this variable to false.
  set_ivar(obj, id_infinite_length, ZT_BOOL(infinite));
  *num_read = read;
  *offset = off;
  return obj;
}

// Decodes one element at *pp, leaves *pp and *offset just after it and reports the bytes used. For
// 30 03 02 01 05 the outer header gives hlen 2 and len 3, the inner INTEGER reads 3 bytes and
// moves the offset from 2 to 5, and the outer call reports 5 bytes read.
zt_value decode0(const unsigned char **pp, long length, long *offset, int depth, bool yield,
                 long *num_read) {
  if (depth > kMaxDepth) ossl_raise(eASN1Error, "nesting too deep");
  const unsigned char *start = *pp, *p = start;
  long len = 0;
  int tag = 0, tc = 0;
  const int j = ASN1_get_object(&p, &len, &tag, &tc, length);
  const long hlen = p - start;
  // The library sets bit 0x80 when the header is malformed or cut short, which includes an empty
  // input. The other outputs must not be used then.
  if (j & 0x80) asn1_error();
  if (len > length - hlen) ossl_raise(eASN1Error, "value is too short");
  long off = *offset, read;
  if (yield) {
    // The block receives depth, offset, header length, content length, constructed flag, tag class
    // and tag number, in that order. The call comes before the contents are decoded, so a parent
    // is reported before its children, and an indefinite value is reported with length 0.
    zt_value facts[7] = {ZT_INT2NUM(depth), ZT_LONG2NUM(off),   ZT_LONG2NUM(hlen),
                         ZT_LONG2NUM(len),  ZT_BOOL(j & 0x20), class2sym(tc),
                         ZT_INT2NUM(tag)};
    zt_yield(zt_ary_new4(7, facts));
  }
  zt_value value;
  if (j & V_ASN1_CONSTRUCTED) {
    *pp = p;
    // The children's offsets start after this header. decode_cons takes over from here and
    // advances both the offset and the cursor past the contents.
    off += hlen;
    long inner = 0;
    value = decode_cons(pp, length - hlen, len, &off, depth, yield, j, tag, tc, &inner);
    read = inner + hlen;
  } else {
    if ((j & 0x01) && len == 0) ossl_raise(eASN1Error, "Infinite length for primitive value");
    int unused = 0;
    zt_value v;
    // Only universal tags below 31 have a type the decoder knows. Under any other class the same
    // number means something private to the enclosing structure, so the raw bytes are kept.
    if (tc == V_ASN1_UNIVERSAL && tag < kTagInfoSize)
      v = decode_prim_value(start, hlen, len, tag, &unused);
    else
      v = zt_str_new(reinterpret_cast<const char *>(p), len);
    *pp = p + len;
    read = hlen + len;
    off += read;
    // Tags listed without a class, such as REAL, become ASN1Data holding the raw bytes, with the
    // universal tag kept so that they can be written again.
    if (tc == V_ASN1_UNIVERSAL && tag < kTagInfoSize && kTagInfo[tag].klass) {
      value = zt_obj_alloc(*kTagInfo[tag].klass);
      init_prim(value, v, ZT_INT2NUM(tag), ZT_VALUE_NIL, sym(sUNIVERSAL));
      if (tag == V_ASN1_BIT_STRING) set_ivar(value, id_unused_bits, ZT_INT2NUM(unused));
    } else {
      value = zt_obj_alloc(cASN1Data);
      init_data(value, v, ZT_INT2NUM(tag), class2sym(tc));
    }
  }
  if (num_read) *num_read = read;
  // Catches children that run past their parent. In 30 03 02 02 00 80 the parent declares 3 bytes
  // but its INTEGER takes 4, so 6 bytes were read against 5 expected. An indefinite value has len
  // 0 and no declared end to compare with, hence the exception.
  if (len != 0 && read != hlen + len)
    ossl_raise(eASN1Error, "Type mismatch. Bytes read: %ld Bytes available: %ld", read,
               hlen + len);
  *offset = off;
  return value;
}

// Requires that the elements cover the whole input: decoding 02 01 05 00 as one value reads 3 of 4
// bytes and raises. The offset is counted separately from the bytes read, so the two also check
// each other.
void sanity_check(long len, long read, long offset) {
  if (len != 0 && (read != len || offset != len))
    ossl_raise(eASN1Error,
               "Type mismatch. Total bytes read: %ld Bytes available: %ld Offset: %ld", read,
               len, offset);
}

// A frozen copy of the input: a traverse block cannot change the bytes being read.
zt_value snapshot(zt_value obj) {
  obj = ossl_to_der_if_possible(obj);
  zt_string_value(&obj);
  return zt_str_new_frozen(obj);
}

zt_value decode_one(zt_value obj, bool yield) {
  // Only the raw pointer p is used during decoding, and the garbage collector cannot trace that
  // back to the string. The volatile local keeps the copy alive until the last read.
  volatile zt_value str = snapshot(obj);
  const unsigned char *p = ustr(str);
  const long len = (long)zt_string_length(str);
  long off = 0, read = 0;
  zt_value v = decode0(&p, len, &off, 0, yield, &read);
  sanity_check(len, read, off);
  (void)str;
  return v;
}

zt_value asn1_traverse(zt_value, zt_value obj) {
  decode_one(obj, true);
  return ZT_VALUE_NIL;
}

zt_value asn1_decode(zt_value, zt_value obj) { return decode_one(obj, false); }

// Reads elements one after another at depth 0 until the input is used up. Empty input gives an
// empty array here, whereas decode raises on it because there is no header to read.
zt_value asn1_decode_all(zt_value, zt_value obj) {
  volatile zt_value str = snapshot(obj);
  const unsigned char *p = ustr(str);
  const long len = (long)zt_string_length(str);
  long left = len, off = 0, total = 0;
  zt_value ary = zt_ary_new();
  // decode0 has already moved p and off, so only the remaining byte count needs adjusting. Each
  // successful call uses at least a header, which guarantees progress.
  while (left > 0) {
    long read = 0;
    zt_ary_push(ary, decode0(&p, left, &off, 0, false, &read));
    total += read;
    left -= read;
  }
  sanity_check(len, total, off);
  (void)str;
  return ary;
}

// ---- value classes ----
zt_value data_initialize(zt_value self, zt_value value, zt_value tag, zt_value tag_class) {
  init_data(self, value, tag, tag_class);
  return self;
}

// With the value alone, the tag comes from the class and the object is universal and untagged. As
// soon as a second argument is given, the tag must not be nil, because the class default is no
// longer consulted.
zt_value prim_initialize(int argc, const zt_value *argv, zt_value self) {
  zt_value value, tag, tagging, tag_class;
  const int n = zt_scan_args(argc, argv, "13", &value, &tag, &tagging, &tag_class);
  if (n == 1) {
    tag = ZT_INT2NUM(default_tag(self));
    tagging = ZT_VALUE_NIL;
    tag_class = sym(sUNIVERSAL);
  } else {
    if (ZT_NIL_P(tag)) ossl_raise(eASN1Error, "must specify tag number");
    if (!ZT_NIL_P(tagging) && !ZT_SYMBOL_P(tagging))
      ossl_raise(eASN1Error, "invalid tagging method");
    // A tagging method only makes sense outside the universal class, so giving one without a class
    // selects context-specific. Integer.new(5, 1, :IMPLICIT) thus becomes [1].
    if (ZT_NIL_P(tag_class)) tag_class = ZT_NIL_P(tagging) ? sym(sUNIVERSAL) : sym(sCONTEXT_SPECIFIC);
    if (!ZT_SYMBOL_P(tag_class)) ossl_raise(eASN1Error, "invalid tag class");
    // Tags of 31 and more are written in the high-tag form; the universal class has none.
    if (tag_class == sym(sUNIVERSAL) && ZT_NUM2INT(tag) > 31)
      ossl_raise(eASN1Error, "tag number for Universal too large");
  }
  init_prim(self, value, tag, tagging, tag_class);
  return self;
}

zt_value eoc_initialize(zt_value self) {
  init_prim(self, zt_str_new(nullptr, 0), ZT_INT2NUM(V_ASN1_EOC), ZT_VALUE_NIL, sym(sUNIVERSAL));
  return self;
}

// ---- value to library type ----
ASN1_STRING *string_of(zt_value v, int type) {
  zt_string_value(&v);
  const int len = zt_long2int_inline(zt_string_length(v));
  ASN1_STRING *s = ASN1_STRING_type_new(type);
  if (!s) asn1_error();
  if (!ASN1_STRING_set(s, zt_string_ptr(v), len)) {
    ASN1_STRING_free(s);
    asn1_error();
  }
  return s;
}

}  // namespace

// Builds the library form of a value from its class, not from its @tag, which prim_to_der applies
// afterwards. The caller owns the result. Each case sets ptr and, when there is something to free,
// the matching release function.
ASN1_TYPE *ossl_asn1_get_asn1type(zt_value obj) {
  const int tag = default_tag(obj);
  zt_value value = ivar(obj, id_value);
  void *ptr = nullptr;
  void (*release)(void *) = nullptr;
  switch (tag) {
    case V_ASN1_BOOLEAN:
      if (ZT_NIL_P(value)) zt_raise(zt_eTypeError, "Can't convert nil into Boolean");
      // ASN1_TYPE_set keeps no pointer for a BOOLEAN but only tests it for null, so the truth
      // value is passed as the pointer itself and needs no release. Only false encodes as false;
      // the number 0 becomes true.
      ptr = reinterpret_cast<void *>(static_cast<intptr_t>(value == ZT_VALUE_FALSE ? 0 : 0xff));
      break;
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED: {
      ASN1_INTEGER *ai = num_to_asn1integer(value, nullptr);
      // ENUMERATED shares INTEGER's representation and differs in its type field, where the sign
      // is a separate bit. Keeping that bit turns a negative 0x102 into 0x10a; overwriting the
      // field would lose the sign.
      if (tag == V_ASN1_ENUMERATED) ai->type = (ai->type & V_ASN1_NEG) | V_ASN1_ENUMERATED;
      ptr = ai;
      release = [](void *p) { ASN1_INTEGER_free(static_cast<ASN1_INTEGER *>(p)); };
      break;
    }
    case V_ASN1_BIT_STRING: {
      zt_value unused_v = ivar(obj, id_unused_bits);
      int unused = ZT_NIL_P(unused_v) ? 0 : ZT_NUM2INT(unused_v);
      if (unused < 0) unused = 0;
      ASN1_STRING *s = string_of(value, V_ASN1_BIT_STRING);
      // Setting the flag makes the library write the stated count of unused bits. Without it, the
      // library strips trailing zero bits and works out a count of its own, so a value with
      // trailing zeros would not survive decoding and encoding.
      s->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
      s->flags |= ASN1_STRING_FLAG_BITS_LEFT | (unused & 0x07);
      ptr = s;
      release = [](void *p) { ASN1_STRING_free(static_cast<ASN1_STRING *>(p)); };
      break;
    }
    case V_ASN1_OCTET_STRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_ISO64STRING:
    case V_ASN1_GENERALSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_BMPSTRING:
      ptr = string_of(value, tag);
      release = [](void *p) { ASN1_STRING_free(static_cast<ASN1_STRING *>(p)); };
      break;
    case V_ASN1_NULL:
      if (!ZT_NIL_P(value)) ossl_raise(eASN1Error, "nil expected");
      ptr = ASN1_NULL_new();
      if (!ptr) asn1_error();
      release = [](void *p) { ASN1_NULL_free(static_cast<ASN1_NULL *>(p)); };
      break;
    case V_ASN1_OBJECT: {
      zt_string_value(&value);
      ASN1_OBJECT *o = OBJ_txt2obj(zt_string_value_cstr(&value), 0);
      if (!o) ossl_raise(eASN1Error, "invalid OBJECT ID");
      ptr = o;
      release = [](void *p) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT *>(p)); };
      break;
    }
    case V_ASN1_SEQUENCE:
    case V_ASN1_SET:
      // An ASN1_TYPE stores a SEQUENCE or SET as its complete encoding, header included, so the
      // object's whole DER goes in rather than just its contents.
      ptr = string_of(ossl_to_der(obj), tag);
      release = [](void *p) { ASN1_STRING_free(static_cast<ASN1_STRING *>(p)); };
      break;
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME: {
      const time_t t = (time_t)time_to_time_t(value);
      ASN1_TIME *at = tag == V_ASN1_UTCTIME ? ASN1_UTCTIME_set(nullptr, t)
                                            : ASN1_GENERALIZEDTIME_set(nullptr, t);
      if (!at) asn1_error();
      ptr = at;
      release = [](void *p) { ASN1_TIME_free(static_cast<ASN1_TIME *>(p)); };
      break;
    }
    default:
      ossl_raise(eASN1Error, "unsupported ASN.1 type");
  }
  ASN1_TYPE *type = ASN1_TYPE_new();
  if (!type) {
    if (release) release(ptr);
    ossl_raise(eASN1Error, "ASN1_TYPE alloc failure");
  }
  // From here the ASN1_TYPE owns ptr and frees it, so release must not be called any more.
  ASN1_TYPE_set(type, tag, ptr);
  return type;
}

namespace {

zt_value str_of_len(long len) { return zt_str_new(nullptr, len); }
// Used only on strings just made by str_of_len, which nothing else refers to yet, so writing into
// their buffer disturbs no other value.
unsigned char *wptr(zt_value s) { return reinterpret_cast<unsigned char *>(zt_string_ptr(s)); }

// Encodes the value under its universal tag first, then adapts the header. INTEGER 5 gives 02 01
// 05; tagged [1] it becomes a1 03 02 01 05 when explicit and 81 01 05 when implicit.
zt_value prim_to_der(zt_value self) {
  const int tn = ZT_NUM2INT(ivar(self, id_tag));
  const int tc = tag_class_bits(self);
  const bool explicit_ = is_explicit(self);
  Asn1TypePtr asn1(ossl_asn1_get_asn1type(self));
  const int len = i2d_ASN1_TYPE(asn1.get(), nullptr);
  if (len <= 0) asn1_error();
  zt_value inner = str_of_len(len);
  // The library advances the pointer it writes through, so a separate variable is used and inner
  // still marks the start. The earlier call with a null output only measured the length.
  unsigned char *p = wptr(inner);
  i2d_ASN1_TYPE(asn1.get(), &p);
  if (tc == V_ASN1_UNIVERSAL) return inner;
  if (explicit_) {
    const int total = ASN1_object_size(1, len, tn);
    zt_value out = str_of_len(total);
    unsigned char *q = wptr(out);
    ASN1_put_object(&q, 1, len, tn, tc);
    memcpy(q, zt_string_ptr(inner), (size_t)len);
    return out;
  }
  // Implicit: the value's own header is replaced by one with the given tag, written by the
  // library so that tags of 31 and more take the high-tag form.
  const unsigned char *h = wptr(inner);
  // Parsing the fresh encoding moves h past the old header and yields the content length in clen,
  // which is what the new header has to state.
  long clen = 0;
  int itag = 0, iclass = 0;
  const int j = ASN1_get_object(&h, &clen, &itag, &iclass, len);
  if (j & 0x80) asn1_error();
  // Implicit tagging replaces the tag but not the form, so the constructed bit is carried over.
  const int form = (j & V_ASN1_CONSTRUCTED) ? 1 : 0;
  const int total = ASN1_object_size(form, (int)clen, tn);
  zt_value out = str_of_len(total);
  unsigned char *q = wptr(out);
  ASN1_put_object(&q, form, (int)clen, tn, tc);
  memcpy(q, h, (size_t)clen);
  return out;
}

// Concatenates the encodings of all elements in order, with no sorting, so the elements of a SET
// are written as the caller arranged them. Values other than arrays are first converted with to_a.
zt_value join_der(zt_value value) {
  zt_value ary = zt_type(value) == T_ARRAY ? value : zt_funcall(value, zt_intern("to_a"), 0);
  zt_value out = zt_str_new(nullptr, 0);
  for (long i = 0; i < zt_array_length(ary); i++) {
    zt_value der = ossl_to_der_if_possible(zt_array_ptr(ary)[i]);
    zt_string_value(&der);
    zt_str_append(out, der);
  }
  return out;
}

// Writes a header, or two when explicitly tagged, followed by the joined elements. An indefinite
// value must bring its own EndOfContent as last element, as a decoded one does; only the marker
// closing an explicit outer tag is added here.
zt_value cons_to_der(zt_value self) {
  const int tn = ZT_NUM2INT(ivar(self, id_tag));
  const int tc = tag_class_bits(self);
  const bool infinite = ivar(self, id_infinite_length) == ZT_VALUE_TRUE;
  const zt_value klass = zt_obj_class(self);
  int form, inner_tag;
  if (infinite) {
    // Form 2 makes the library write the length byte 80 instead of a count; form 1 is an ordinary
    // constructed value with a definite length.
    form = 2;
    if (klass == cASN1Sequence || klass == cASN1Set) {
      inner_tag = default_tag(self);
    } else {
      zt_value ary = ivar(self, id_value);
      if (zt_type(ary) != T_ARRAY) ossl_raise(eASN1Error, "Constructive value must be an Array");
      zt_value first = zt_array_length(ary) ? zt_array_ptr(ary)[0] : ZT_VALUE_NIL;
      // A bare Constructive has no tag of its own, so its type is that of its pieces: the search
      // follows first elements down to a primitive. A Constructive whose first piece is an
      // OctetString gets 4. An empty array leaves nil, which is neither kind and raises.
      while (!ZT_TEST(zt_obj_is_kind_of(first, cASN1Primitive))) {
        if (!ZT_TEST(zt_obj_is_kind_of(first, cASN1Constructive)))
          ossl_raise(eASN1Error, "invalid constructed encoding");
        zt_value inner = ivar(first, id_value);
        if (zt_type(inner) != T_ARRAY || zt_array_length(inner) == 0)
          ossl_raise(eASN1Error, "invalid constructed encoding");
        first = zt_array_ptr(inner)[0];
      }
      inner_tag = default_tag(first);
    }
  } else {
    if (klass == cASN1Constructive)
      ossl_raise(eASN1Error, "Constructive shall only be used with infinite length");
    form = 1;
    inner_tag = default_tag(self);
  }
  const bool explicit_ = is_explicit(self);
  zt_value contents = join_der(ivar(self, id_value));
  const int clen = zt_long2int_inline(zt_string_length(contents));
  const int seq_len = ASN1_object_size(form, clen, inner_tag);
  // This is an upper limit that always counts two headers. A definite SEQUENCE with 3 content
  // bytes has seq_len 5 and total 7, yet only 5 bytes are written. For form 2 the library's size
  // already includes two bytes for a closing marker.
  const int total = ASN1_object_size(form, seq_len, tn) + (explicit_ && infinite ? 2 : 0);
  zt_value out = str_of_len(total);
  unsigned char *p0 = wptr(out), *p = p0;
  if (tc == V_ASN1_UNIVERSAL) {
    ASN1_put_object(&p, form, clen, tn, tc);
  } else if (explicit_) {
    ASN1_put_object(&p, form, seq_len, tn, tc);
    ASN1_put_object(&p, form, clen, inner_tag, V_ASN1_UNIVERSAL);
  } else {
    ASN1_put_object(&p, form, clen, tn, tc);
  }
  memcpy(p, zt_string_ptr(contents), (size_t)clen);
  p += clen;
  // The elements' own marker closes the inner value; this one closes the explicit wrapper, which
  // was also opened with an indefinite length.
  if (explicit_ && infinite) ASN1_put_eoc(&p);
  // Cuts the buffer to the bytes really written. Otherwise the unused end of the estimate would
  // become part of the encoding.
  zt_str_set_len(out, p - p0);
  return out;
}

// Encodes exactly the stored tag and class, with no regard to any type behind them. An array is
// joined and written as constructed, anything else must be a string and is copied as content.
zt_value data_to_der(zt_value self) {
  zt_value value = ivar(self, id_value);
  int form = 0;
  if (zt_type(value) == T_ARRAY) {
    value = join_der(value);
    form = 1;
  }
  zt_string_value(&value);
  const int tag = tag_number(self);
  const int tc = tag_class_bits(self);
  // Replaces the form chosen from the value's type. The library then reserves two bytes for a
  // closing marker that is not written here, so 5 content bytes with a low tag give total 9 but 7
  // written, and the length is trimmed below.
  if (ivar(self, id_infinite_length) == ZT_VALUE_TRUE) form = 2;
  const int vlen = zt_long2int_inline(zt_string_length(value));
  const int total = ASN1_object_size(form, vlen, tag);
  if (total <= 0) asn1_error();
  zt_value out = str_of_len(total);
  unsigned char *p0 = wptr(out), *p = p0;
  ASN1_put_object(&p, form, vlen, tag, tc);
  memcpy(p, zt_string_ptr(value), (size_t)vlen);
  p += vlen;
  zt_str_set_len(out, p - p0);
  return out;
}

zt_value cons_each(zt_value self) {
  zt_value ary = ivar(self, id_value);
  if (zt_type(ary) != T_ARRAY) ossl_raise(eASN1Error, "Constructive value must be an Array");
  // Length and element pointer are fetched again on every pass, because the block may change the
  // array while it is being walked.
  for (long i = 0; i < zt_array_length(ary); i++) zt_yield(zt_array_ptr(ary)[i]);
  return self;
}

zt_value objid_s_register(zt_value, zt_value oid, zt_value sn, zt_value ln) {
  const char *o = zt_string_value_cstr(&oid);
  const char *s = zt_string_value_cstr(&sn);
  const char *l = zt_string_value_cstr(&ln);
  if (!OBJ_create(o, s, l)) asn1_error();
  return ZT_VALUE_TRUE;
}

// Accepts a short name, a long name or dotted numbers. A failed lookup can leave an entry in the
// library's error queue, which is cleared so that it does not turn up in a later, unrelated
// exception. An unknown name then simply gives nil in sn and ln.
int objid_nid(zt_value self) {
  zt_value v = ivar(self, id_value);
  const int nid = OBJ_txt2nid(zt_string_value_cstr(&v));
  ERR_clear_error();
  return nid;
}

zt_value objid_sn(zt_value self) {
  const int nid = objid_nid(self);
  return nid == NID_undef ? ZT_VALUE_NIL : zt_str_new_cstr(OBJ_nid2sn(nid));
}

zt_value objid_ln(zt_value self) {
  const int nid = objid_nid(self);
  return nid == NID_undef ? ZT_VALUE_NIL : zt_str_new_cstr(OBJ_nid2ln(nid));
}

zt_value objid_oid(zt_value self) {
  zt_value v = ivar(self, id_value);
  zt_string_value(&v);
  Asn1ObjPtr obj(OBJ_txt2obj(zt_string_value_cstr(&v), 0));
  if (!obj) ossl_raise(eASN1Error, "invalid OBJECT ID");
  char buf[128];
  // The last argument forces dotted numbers even when the library knows a name, so an object
  // holding CN returns 2.5.4.3.
  OBJ_obj2txt(buf, sizeof buf, obj.get(), 1);
  return zt_str_new_cstr(buf);
}

// ---- module functions named after the classes ----
struct ValueClass {
  const char *name;
  zt_value *klass;
  zt_value *super;
};
// Each row gives the script name, the variable to fill and the parent class. EndOfContent derives
// directly from ASN1Data, so it is encoded by data_to_der and counts as neither Primitive nor
// Constructive in cons_to_der.
const ValueClass kValueClasses[] = {
    {"Boolean", &cASN1Boolean, &cASN1Primitive},
    {"Integer", &cASN1Integer, &cASN1Primitive},
    {"Enumerated", &cASN1Enumerated, &cASN1Primitive},
    {"BitString", &cASN1BitString, &cASN1Primitive},
    {"OctetString", &cASN1OctetString, &cASN1Primitive},
    {"UTF8String", &cASN1UTF8String, &cASN1Primitive},
    {"NumericString", &cASN1NumericString, &cASN1Primitive},
    {"PrintableString", &cASN1PrintableString, &cASN1Primitive},
    {"T61String", &cASN1T61String, &cASN1Primitive},
    {"VideotexString", &cASN1VideotexString, &cASN1Primitive},
    {"IA5String", &cASN1IA5String, &cASN1Primitive},
    {"GraphicString", &cASN1GraphicString, &cASN1Primitive},
    {"ISO64String", &cASN1ISO64String, &cASN1Primitive},
    {"GeneralString", &cASN1GeneralString, &cASN1Primitive},
    {"UniversalString", &cASN1UniversalString, &cASN1Primitive},
    {"BMPString", &cASN1BMPString, &cASN1Primitive},
    {"Null", &cASN1Null, &cASN1Primitive},
    {"ObjectId", &cASN1ObjectId, &cASN1Primitive},
    {"UTCTime", &cASN1UTCTime, &cASN1Primitive},
    {"GeneralizedTime", &cASN1GeneralizedTime, &cASN1Primitive},
    {"Sequence", &cASN1Sequence, &cASN1Constructive},
    {"Set", &cASN1Set, &cASN1Constructive},
    {"EndOfContent", &cASN1EndOfContent, &cASN1Data},
};
constexpr int kValueClassCount = sizeof kValueClasses / sizeof kValueClasses[0];

zt_ident id_new;

// Makes ASN1.Integer(5) do the same as ASN1::Integer.new(5). A plain function pointer carries no
// data, so the row index is built into the function as a template argument, one instance per
// class.
template <int I>
zt_value value_class_fn(int argc, const zt_value *argv, zt_value) {
  return zt_funcall3(*kValueClasses[I].klass, id_new, argc, argv);
}

template <int... I>
void define_value_classes(std::integer_sequence<int, I...>) {
  (
      [&] {
        // The parent is read through its pointer at this moment, so ASN1Data, Primitive and
        // Constructive must be defined before this function runs.
        const ValueClass &vc = kValueClasses[I];
        *vc.klass = zt_define_class_under(mASN1, vc.name, *vc.super);
        zt_define_module_function(mASN1, vc.name, zolt::method_fn(value_class_fn<I>), -1);
      }(),
      ...);
}

void accessor(zt_value klass, const char *name) { zt_define_attr(klass, name, 1, 1); }

}  // namespace

// ---- conversions shared with the other units ----
zt_value asn1time_to_time(const ASN1_TIME *t) {
  if (!t || !t->data) return ZT_VALUE_NIL;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const char *text = reinterpret_cast<const char *>(t->data);
  switch (t->type) {
    case V_ASN1_UTCTIME:
      if (sscanf(text, "%2d%2d%2d%2d%2d%2dZ", &y, &mo, &d, &h, &mi, &s) != 6)
        zt_raise(zt_eTypeError, "bad UTCTIME format");
      // RFC 5280, as the library writes them: 50-99 are 19yy, 00-49 are 20yy.
      y += y < 50 ? 2000 : 1900;
      break;
    case V_ASN1_GENERALIZEDTIME:
      if (sscanf(text, "%4d%2d%2d%2d%2d%2dZ", &y, &mo, &d, &h, &mi, &s) != 6)
        zt_raise(zt_eTypeError, "bad GENERALIZEDTIME format");
      break;
    default:
      zt_warning("unknown time format");
      return ZT_VALUE_NIL;
  }
  zt_value argv[6] = {ZT_INT2NUM(y), ZT_INT2NUM(mo), ZT_INT2NUM(d),
                      ZT_INT2NUM(h), ZT_INT2NUM(mi), ZT_INT2NUM(s)};
  return zt_funcall2(zt_cTime, zt_intern("utc"), 6, argv);
}

// The value is turned into an integer first, so the library receives whole seconds.
int64_t time_to_time_t(zt_value v) { return zt_num2long_inline(zt_Integer(v)); }

zt_value asn1str_to_str(const ASN1_STRING *s) {
  return zt_str_new(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

// The sign bit is masked out before the type is compared, so a negative ENUMERATED (0x10a) still
// goes to the ENUMERATED reader. The temporary number is released by BnPtr on return.
zt_value asn1integer_to_num(const ASN1_INTEGER *ai) {
  if (!ai) zt_raise(zt_eTypeError, "ASN1_INTEGER is NULL!");
  // ENUMERATED shares the record; the library's reader checks the type.
  BnPtr bn((ai->type & ~V_ASN1_NEG) == V_ASN1_ENUMERATED ? ASN1_ENUMERATED_to_BN(ai, nullptr)
                                                           : ASN1_INTEGER_to_BN(ai, nullptr));
  if (!bn) ossl_raise(eOSSLError, nullptr);
  return ossl_bn_new(bn.get());
}

// With a null ai the library allocates the result and the caller must free it. Otherwise ai itself
// is filled and returned.
ASN1_INTEGER *num_to_asn1integer(zt_value v, ASN1_INTEGER *ai) {
  if (ZT_NIL_P(v)) zt_raise(zt_eTypeError, "Can't convert nil into Integer");
  // GetBNPtr may have to convert v into a new number object, which keep then holds. That object
  // must stay reachable for as long as bn is in use, and is let go right after the conversion.
  volatile zt_value keep = ZT_VALUE_NIL;
  BIGNUM *bn = GetBNPtr(v, &keep);
  ASN1_INTEGER *out = BN_to_ASN1_INTEGER(bn, ai);
  keep = ZT_VALUE_NIL;
  if (!out) ossl_raise(eOSSLError, nullptr);
  return out;
}

void Init_ossl_asn1() {
  sUNIVERSAL = zt_intern("UNIVERSAL");
  sCONTEXT_SPECIFIC = zt_intern("CONTEXT_SPECIFIC");
  sAPPLICATION = zt_intern("APPLICATION");
  sPRIVATE = zt_intern("PRIVATE");
  sEXPLICIT = zt_intern("EXPLICIT");
  sIMPLICIT = zt_intern("IMPLICIT");
  id_tag = zt_intern("@tag");
  id_value = zt_intern("@value");
  id_tagging = zt_intern("@tagging");
  id_tag_class = zt_intern("@tag_class");
  id_infinite_length = zt_intern("@infinite_length");
  id_unused_bits = zt_intern("@unused_bits");
  id_each = zt_intern("each");
  id_new = zt_intern("new");

  mASN1 = zt_define_module_under(mOSSL, "ASN1");
  eASN1Error = zt_define_class_under(mASN1, "ASN1Error", eOSSLError);
  using zolt::method_fn;
  zolt::define_module_functions(mASN1, {
      {"traverse", method_fn(asn1_traverse), 1},
      {"decode", method_fn(asn1_decode), 1},
      {"decode_all", method_fn(asn1_decode_all), 1},
  });

  zt_value names = zt_ary_new();
  for (int i = 0; i < kTagInfoSize; i++) {
    const char *name = kTagInfo[i].name;
    // A bracketed name is not a valid constant name. The nil pushed in its place keeps positions
    // aligned, so that UNIVERSAL_TAG_NAME[16] is still SEQUENCE.
    if (name[0] == '[') {
      zt_ary_push(names, ZT_VALUE_NIL);
      continue;
    }
    zt_define_const(mASN1, name, ZT_INT2NUM(i));
    zt_ary_push(names, zt_str_new_cstr(name));
  }
  zt_define_const(mASN1, "UNIVERSAL_TAG_NAME", names);

  cASN1Data = zt_define_class_under(mASN1, "ASN1Data", zt_cObject);
  accessor(cASN1Data, "value");
  accessor(cASN1Data, "tag");
  accessor(cASN1Data, "tag_class");
  accessor(cASN1Data, "infinite_length");
  zt_define_method(cASN1Data, "initialize", method_fn(data_initialize), 3);
  zt_define_method(cASN1Data, "to_der", method_fn(data_to_der), 0);

  cASN1Primitive = zt_define_class_under(mASN1, "Primitive", cASN1Data);
  accessor(cASN1Primitive, "tagging");
  // A primitive value always has a definite length, so the inherited setter is removed. The reader
  // stays and returns the false set by init_prim.
  zt_undef_method(cASN1Primitive, "infinite_length=");
  zt_define_method(cASN1Primitive, "initialize", method_fn(prim_initialize), -1);
  zt_define_method(cASN1Primitive, "to_der", method_fn(prim_to_der), 0);

  cASN1Constructive = zt_define_class_under(mASN1, "Constructive", cASN1Data);
  zt_include_module(cASN1Constructive, zt_mEnumerable);
  accessor(cASN1Constructive, "tagging");
  zt_define_method(cASN1Constructive, "initialize", method_fn(prim_initialize), -1);
  zt_define_method(cASN1Constructive, "to_der", method_fn(cons_to_der), 0);
  zt_define_method(cASN1Constructive, "each", method_fn(cons_each), 0);

  // Comes after the three base classes, which the rows use as parents, and before the ObjectId,
  // BitString and EndOfContent additions and the tag map, which need the classes to exist.
  define_value_classes(std::make_integer_sequence<int, kValueClassCount>{});

  zt_define_singleton_method(cASN1ObjectId, "register", method_fn(objid_s_register), 3);
  zolt::define_methods(cASN1ObjectId, {
      {"sn", method_fn(objid_sn), 0},
      {"ln", method_fn(objid_ln), 0},
      {"oid", method_fn(objid_oid), 0},
  });
  zt_define_alias(cASN1ObjectId, "short_name", "sn");
  zt_define_alias(cASN1ObjectId, "long_name", "ln");
  accessor(cASN1BitString, "unused_bits");
  // Replaces the inherited three-argument constructor: tag, class and value are fixed for this
  // marker, so it takes none.
  zt_define_method(cASN1EndOfContent, "initialize", method_fn(eoc_initialize), 0);

  class_tag_map = zt_hash_new();
  // Registers the variable with the garbage collector. The map is reachable only from C++ and
  // could otherwise be collected.
  zt_global_variable(&class_tag_map);
  for (int i = 0; i < kTagInfoSize; i++)
    if (kTagInfo[i].klass) zt_hash_aset(class_tag_map, *kTagInfo[i].klass, ZT_INT2NUM(i));
}
