// String#encode between the Unicode forms (UTF-8, UTF-16LE/BE, UTF-32LE/BE), US-ASCII and
// ASCII-8BIT: strict decoding, the language's error classes and texts, and the :invalid /
// :undef / :replace options. Other pairs have no converter here.
#include <cstdio>
#include <string>

#include "internal.h"
#include "string/str_internal.h"
#include "vm/vm.h"

namespace zt {

namespace {

// Converts strings by decoding one character at a time to a code point and encoding that again.
// encode_string is the centre: form_of maps each encoding index to a Form, decode reads the
// source, encode appends to the result, and a failure is raised or covered by append_replacement
// as the options say. String#encode, String#encode! and the C export functions reach it when a
// conversion is needed, and differ in how they pick the encodings and treat a failure. The error
// classes declared here are filled in by init_transcode, which must run before a conversion can
// raise them.
zt_value eInvalidByteSequence = 0, eUndefinedConversion = 0, eConverterNotFound = 0;

// None stands for an encoding that decode and encode cannot handle; encode_string then accepts
// only 7-bit text between ASCII-compatible encodings.
enum class Form { None, Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE, Ascii, Binary };

// Three encodings are known by a constant index, the UTF-16 and UTF-32 ones by exact name. An
// index without a definition gives None.
Form form_of(int idx) {
  if (idx == ENCIDX_UTF8) return Form::Utf8;
  if (idx == ENCIDX_USASCII) return Form::Ascii;
  if (idx == ENCIDX_ASCII8BIT) return Form::Binary;
  static const struct {
    const char *name;
    Form f;
  } named[] = {{"UTF-16LE", Form::Utf16LE}, {"UTF-16BE", Form::Utf16BE}, {"UTF-32LE", Form::Utf32LE},
               {"UTF-32BE", Form::Utf32BE}};
  const char *name = zt_enc_from_index(idx) ? zt_enc_from_index(idx)->name : nullptr;
  if (!name) return Form::None;
  for (auto &n : named)
    if (strcmp(name, n.name) == 0) return n.f;
  return Form::None;
}

// Builds the byte text of the error messages: the bytes E3 81 come out as "\xE3\x81", with the
// quotes included.
std::string quoted_bytes(const unsigned char *p, size_t n) {
  std::string s = "\"";
  char b[8];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "\\x%02X", p[i]);
    s += b;
  }
  return s + "\"";
}

const char *enc_name_of(int idx) { return zt_enc_from_index(idx)->name; }

// With both flags false, a character that cannot be converted raises instead of being replaced.
struct ConvOptions {
  bool invalid_replace = false, undef_replace = false;
  zt_value replace = ZT_VALUE_NIL;  // nil: U+FFFD for Unicode targets, "?" otherwise
};

// Only the symbol :replace turns a flag on; other values leave that check strict. A non-nil
// replacement passes check_string here, before a byte is converted, even if it turns out not to be
// needed.
ConvOptions options_from(zt_value opt) {
  ConvOptions o;
  if (opt == ZT_VALUE_NIL) return o;
  zt_value sym_replace = ZT_ID_TO_SYM(zt_intern("replace"));
  o.invalid_replace = zt_hash_lookup(opt, ZT_ID_TO_SYM(zt_intern("invalid"))) == sym_replace;
  o.undef_replace = zt_hash_lookup(opt, ZT_ID_TO_SYM(zt_intern("undef"))) == sym_replace;
  zt_value r = zt_hash_lookup(opt, sym_replace);
  if (r != ZT_VALUE_NIL) o.replace = check_string(r);
  return o;
}

// Decodes one character at p: answers its length and sets *cp, or answers -(bad length)
// for an invalid sequence (n > 0 bytes to report and skip).
long decode(Form f, const unsigned char *p, const unsigned char *e, uint32_t *cp, bool *incomplete) {
  // The caller must pass at least one byte, since p[0] is read before the length is looked at in
  // several cases.
  long avail = e - p;
  *incomplete = false;
  switch (f) {
    case Form::Ascii:
      if (p[0] >= 0x80) return -1;
      *cp = p[0];
      return 1;
    case Form::Binary:
      *cp = p[0];
      return 1;
    case Form::Utf8: {
      unsigned c = p[0];
      if (c < 0x80) {
        *cp = c;
        return 1;
      }
      int n;
      uint32_t v, min;
      // The lead byte fixes the length and the payload bits. Bytes 80 to C1 and F5 to FF cannot
      // start a well-formed character, so they are reported as one bad byte.
      if (c >= 0xC2 && c <= 0xDF) n = 2, v = c & 0x1F, min = 0x80;
      else if (c >= 0xE0 && c <= 0xEF) n = 3, v = c & 0x0F, min = 0x800;
      else if (c >= 0xF0 && c <= 0xF4) n = 4, v = c & 0x07, min = 0x10000;
      else return -1;
      for (int i = 1; i < n; i++) {
        // The text ended inside a character whose bytes were good so far: E2 82 at the end answers
        // -2 with *incomplete set. A wrong byte met earlier is reported as plainly invalid
        // instead.
        if (i >= avail) {
          *incomplete = true;
          return -(long)i;
        }
        unsigned t = p[i];
        // the second byte's range rules out overlongs, surrogates and values past U+10FFFF
        bool ok = (t & 0xC0) == 0x80;
        if (ok && i == 1) {
          if (c == 0xE0) ok = t >= 0xA0;
          else if (c == 0xED) ok = t <= 0x9F;
          else if (c == 0xF0) ok = t >= 0x90;
          else if (c == 0xF4) ok = t <= 0x8F;
        }
        // The offending byte is not counted, so decoding resumes on it. E2 41 answers -1, and the
        // 41 is then read as "A".
        if (!ok) return -(long)i;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        v = (v << 6) | (t & 0x3F);
      }
      if (v < min) return -(long)n;
      *cp = v;
      return n;
    }
    case Form::Utf16LE:
    case Form::Utf16BE: {
      bool le = f == Form::Utf16LE;
      if (avail < 2) {
        *incomplete = true;
        return -avail;
      }
      uint32_t u = le ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
      if (u < 0xD800 || u > 0xDFFF) {
        *cp = u;
        return 2;
      }
      // A low surrogate with no high one before it is a single bad unit.
      if (u >= 0xDC00) return -2;
      if (avail < 4) {
        *incomplete = true;
        return -avail;
      }
      uint32_t l = le ? (p[2] | p[3] << 8) : (p[2] << 8 | p[3]);
      // Only the high surrogate is reported. The unit after it may be a good character, so it is
      // decoded again on the next call.
      if (l < 0xDC00 || l > 0xDFFF) return -2;
      *cp = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
      return 4;
    }
    case Form::Utf32LE:
    case Form::Utf32BE: {
      if (avail < 4) {
        *incomplete = true;
        return -avail;
      }
      // The top byte is cast before the shift because a byte of 0x80 or more shifted by 24 would
      // not fit a signed int.
      uint32_t v = f == Form::Utf32LE ? (p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24)
                                      : ((uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -4;
      *cp = v;
      return 4;
    }
    case Form::None: break;
  }
  return -1;
}

// Appends cp in f; false when f cannot hold it.
bool encode(Form f, uint32_t cp, std::string &out) {
  switch (f) {
    case Form::Ascii:
    case Form::Binary:
      // For Binary, too, only the ASCII range can be written: a code point from 0x80 up has no
      // byte there and counts as undefined.
      if (cp >= 0x80) return false;
      out += (char)cp;
      return true;
    case Form::Utf8:
      if (cp < 0x80) {
        out += (char)cp;
      } else if (cp < 0x800) {
        out += (char)(0xC0 | cp >> 6);
        out += (char)(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += (char)(0xE0 | cp >> 12);
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
      } else {
        out += (char)(0xF0 | cp >> 18);
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
      }
      return true;
    case Form::Utf16LE:
    case Form::Utf16BE: {
      auto put = [&](uint32_t u) {
        if (f == Form::Utf16LE) {
          out += (char)(u & 0xFF);
          out += (char)(u >> 8);
        } else {
          out += (char)(u >> 8);
          out += (char)(u & 0xFF);
        }
      };
      if (cp < 0x10000) {
        put(cp);
      } else {
        // Beyond U+FFFF a surrogate pair is needed. For U+1F600 the offset is 0xF600, its top bits
        // 0x3D give D83D and its low ten bits 0x200 give DE00.
        put(0xD800 + ((cp - 0x10000) >> 10));
        put(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      return true;
    }
    case Form::Utf32LE:
      for (int i = 0; i < 4; i++) out += (char)((cp >> (8 * i)) & 0xFF);
      return true;
    case Form::Utf32BE:
      for (int i = 3; i >= 0; i--) out += (char)((cp >> (8 * i)) & 0xFF);
      return true;
    case Form::None: break;
  }
  return false;
}

bool unicode(Form f) { return f != Form::Ascii && f != Form::Binary && f != Form::None; }

void append_replacement(const ConvOptions &o, Form to, int to_idx, std::string &out) {
  // The nested call gets no options, so a replacement that cannot be converted raises. One already
  // in the target encoding is copied unchanged.
  if (o.replace != ZT_VALUE_NIL) {
    // the replacement is itself converted from its own encoding
    zt_value r = encode_string(o.replace, to_idx, enc_index(o.replace), ZT_VALUE_NIL);
    out.append(zt_string_ptr(r), (size_t)zt_string_length(r));
    return;
  }
  // U+FFFD goes out in the target's own form, for example FD FF in UTF-16LE. ASCII and Binary
  // targets get "?".
  if (!unicode(to) || !encode(to, 0xFFFD, out)) out += '?';
}

[[noreturn]] void raise_with(zt_value klass, const std::string &msg) {
  zt_exc_raise(zt_exc_new(klass, msg.data(), (long)msg.size()));
}

}  // namespace

// Answers a new string tagged with to_idx and leaves str alone. The from_idx given decides how the
// bytes are read, whatever encoding str itself carries.
zt_value encode_string(zt_value str, int to_idx, int from_idx, zt_value opt) {
  ConvOptions o = options_from(opt);
  const unsigned char *p = (const unsigned char *)zt_string_ptr(str);
  const unsigned char *e = p + zt_string_length(str);
  // Equal encodings give a plain copy: the bytes are not validated, and the replace options have
  // no effect.
  if (to_idx == from_idx) return str_new(std::string_view((const char *)p, (size_t)(e - p)), to_idx);
  Form from = form_of(from_idx), to = form_of(to_idx);
  bool from_ascii_compat = from == Form::Utf8 || from == Form::Ascii || from == Form::Binary;
  bool to_ascii_compat = to == Form::Utf8 || to == Form::Ascii || to == Form::Binary;
  if (from == Form::None || to == Form::None || (from == Form::Binary && !unicode(to) && to != Form::Ascii)) {
    // ASCII text between two ASCII-compatible encodings needs no converter
    zt_encoding_def *fd = zt_enc_from_index(from_idx), *td = zt_enc_from_index(to_idx);
    bool fa = from_ascii_compat || (fd && fd->min_length == 1 && !zt_enc_dummy_p(fd));
    bool ta = to_ascii_compat || (td && td->min_length == 1 && !zt_enc_dummy_p(td));
    if (fa && ta && enc::coderange(str) == enc::CR_7BIT)
      return str_new(std::string_view((const char *)p, (size_t)(e - p)), to_idx);
    raise_with(eConverterNotFound, std::string("code converter not found (") + enc_name_of(from_idx) + " to " +
                                       enc_name_of(to_idx) + ")");
  }
  std::string out;
  // One source byte yields at most four bytes of UTF-32, as an ASCII character does, so that case
  // cannot outgrow the reservation. Other targets may grow the buffer.
  out.reserve((size_t)(e - p) * (to == Form::Utf32LE || to == Form::Utf32BE ? 4 : 1));
  while (p < e) {
    uint32_t cp = 0;
    bool incomplete;
    long n = decode(from, p, e, &cp, &incomplete);
    if (n < 0) {
      size_t bad = (size_t)-n;
      if (!o.invalid_replace)
        raise_with(eInvalidByteSequence, std::string(incomplete ? "incomplete " : "") + quoted_bytes(p, bad) +
                                             " on " + enc_name_of(from_idx));
      append_replacement(o, to, to_idx, out);
      // A bad sequence of several bytes gets one replacement, and the loop goes on right after it.
      p += bad;
      continue;
    }
    // A binary byte from 0x80 up stands for no character. Without this check encode would accept
    // it for a Unicode target and turn byte E9 into U+00E9.
    if (from == Form::Binary && cp >= 0x80) {
      if (!o.undef_replace)
        raise_with(eUndefinedConversion, quoted_bytes(p, 1) + " from ASCII-8BIT to " + enc_name_of(to_idx));
      append_replacement(o, to, to_idx, out);
      p += n;
      continue;
    }
    if (!encode(to, cp, out)) {
      if (!o.undef_replace) {
        char u[16];
        snprintf(u, sizeof u, "U+%04X", cp);
        std::string from_name = enc_name_of(from_idx);
        raise_with(eUndefinedConversion, std::string(u) + " from " + (from_name == "US-ASCII" ? "UTF-8" : from_name) +
                                             " to " + enc_name_of(to_idx));
      }
      append_replacement(o, to, to_idx, out);
    }
    p += n;
  }
  return str_new(out, to_idx);
}

namespace {

// encode(dst = default internal, src = own encoding, **opts)
zt_value str_encode_common(int argc, const zt_value *argv, zt_value self, int *to_out) {
  zt_value opt = ZT_VALUE_NIL;
  // A trailing hash is taken as the options before the arguments are counted, so at most two
  // encodings may stand before it.
  if (argc > 0 && zt_type(argv[argc - 1]) == T_HASH) opt = argv[--argc];
  if (argc > 2) raise_arity(argc, 0, 2);
  int from = argc > 1 ? zt_to_encoding_index(argv[1]) : enc_index(self);
  int to;
  if (argc > 0) {
    to = zt_to_encoding_index(argv[0]);
  } else {
    // With no arguments the target is the default internal encoding. If none is set, source and
    // target are the same and the result is a copy.
    zt_encoding_def *di = zt_default_internal_encoding();
    to = di ? (int)(di->index & ZT_ENC_INDEX_MASK) : enc_index(self);
    if (!di) from = to;
  }
  *to_out = to;
  zt_value r = encode_string(self, to, from, opt);
  if (ZT_OBJ_TAINTED(self)) ZT_HEADER(r)->flags |= ZT_FLAG_TAINTED;
  return r;
}

zt_value str_encode(int argc, const zt_value *argv, zt_value self) {
  int to;
  return str_encode_common(argc, argv, self, &to);
}

zt_value str_encode_bang(int argc, const zt_value *argv, zt_value self) {
  // The frozen check comes before the conversion, so a frozen string fails even when its bytes
  // would not change.
  zt_check_frozen(self);
  int to;
  zt_value r = str_encode_common(argc, argv, self, &to);
  // The conversion has succeeded by now, so an error leaves self untouched. Resizing must come
  // before the copy, because the result may be longer than the old contents.
  zt_str_resize(self, zt_string_length(r));
  memcpy((char *)zt_string_ptr(self), zt_string_ptr(r), (size_t)zt_string_length(r));
  set_enc_index(self, to);
  return self;
}

// An error class that already exists is reused, so code that refers to it and this file mean the
// same class.
zt_value define_error(const char *name) {
  zt_ident id = zt_intern(name);
  if (zt_const_defined_at(zt_cEncoding, id)) return zt_const_get_at(zt_cEncoding, id);
  return zt_define_class_under(zt_cEncoding, name, zt_eEncodingError);
}

}  // namespace

void init_transcode() {
  eInvalidByteSequence = define_error("InvalidByteSequenceError");
  eUndefinedConversion = define_error("UndefinedConversionError");
  eConverterNotFound = define_error("ConverterNotFoundError");
  zt_define_method(zt_cString, "encode", (zt_value(*)())str_encode, -1);
  zt_define_method(zt_cString, "encode!", (zt_value(*)())str_encode_bang, -1);
}

}  // namespace zt

using namespace zt;

extern "C" {

zt_value zt_str_export_to_enc(zt_value str, zt_encoding_def *enc) {
  return encode_string(str, (int)(enc->index & ZT_ENC_INDEX_MASK), enc_index(str), ZT_VALUE_NIL);
}

// Converts if it can: a missing target, equal encodings or a failed conversion give back str
// itself, so a caller may receive the same object and not a copy.
zt_value zt_str_conv_enc(zt_value str, zt_encoding_def *from, zt_encoding_def *to) {
  if (!to) return str;
  int f = from ? (int)(from->index & ZT_ENC_INDEX_MASK) : enc_index(str);
  int t = (int)(to->index & ZT_ENC_INDEX_MASK);
  if (f == t) return str;
  int state = 0;
  struct Args {
    zt_value s;
    int t, f;
  } a{str, t, f};
  // zt_protect takes a plain function and one value, so the lambda captures nothing and receives
  // the address of the arguments on this stack.
  zt_value r = zt_protect([](zt_value p) -> zt_value {
    auto *x = (Args *)(uintptr_t)p;
    return encode_string(x->s, x->t, x->f, ZT_VALUE_NIL);
  }, (zt_value)(uintptr_t)&a, &state);
  if (state) {
    // no conversion: the string as it was
    current->pending = nullptr;
    // The error is dropped here, so that a later check does not find a failure that has been dealt
    // with.
    zt_set_errinfo(ZT_VALUE_NIL);
    return str;
  }
  return r;
}

// Binary on either side means bytes without a character meaning, so they pass through as they are.
// Other failures raise, unlike zt_str_conv_enc.
static zt_value export_to(zt_value str, zt_encoding_def *to) {
  if (!to) return str;
  int t = (int)(to->index & ZT_ENC_INDEX_MASK), f = enc_index(str);
  if (t == f || t == ENCIDX_ASCII8BIT || f == ENCIDX_ASCII8BIT) return str;
  return encode_string(str, t, f, ZT_VALUE_NIL);
}

zt_value zt_str_export_locale(zt_value str) { return export_to(str, zt_locale_encoding()); }
zt_value zt_str_export(zt_value str) { return export_to(str, zt_default_external_encoding()); }

zt_value zt_locale_str_new(const char *ptr, long len) { return zt_enc_str_new(ptr, len, zt_locale_encoding()); }
zt_value zt_locale_str_new_cstr(const char *ptr) { return zt_locale_str_new(ptr, (long)strlen(ptr)); }

zt_value zt_external_str_new(const char *ptr, long len) {
  zt_value s = zt_enc_str_new(ptr, len, zt_default_external_encoding());
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  zt_encoding_def *in = zt_default_internal_encoding();
  // Text that does not convert to the default internal encoding stays in the external one instead
  // of raising.
  return in ? zt_str_conv_enc(s, nullptr, in) : s;
}

// File names keep the default external encoding and are not converted to the internal one, so
// their bytes stay as given.
zt_value zt_filesystem_str_new_cstr(const char *ptr) {
  zt_value s = zt_enc_str_new(ptr, (long)strlen(ptr), zt_default_external_encoding());
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}

}  // extern "C"
