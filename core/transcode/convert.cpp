// The converter's faces: String#encode and encode!, Encoding::Converter, the conversion error
// classes, and the zt_econv_* calls of include/zolt/econv.h.
#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"
#include "string/str_internal.h"
#include "transcode/engine.h"
#include "vm/vm.h"
#include "zolt/econv.h"

using namespace zt::conv;

// Converts text between encodings for the String methods, the Converter class and the C calls by
// driving an engine Converter. Source bytes are appended to the first step's input, or straight to
// the output when the chain has no steps; run is then called until it reports a finished or empty
// source, and the result is taken from c.out. When run stops on an error, replace_error puts in a
// replacement so that the loop can go on, or make_error builds an exception from the engine's last
// error record. init_transcode has to run first, as it fills in the error classes these paths
// raise.
struct zt_econv {
  // Owned here, so deleting the zt_econv frees the engine state with it. It stays null if opening
  // raised, which conv_of checks for.
  std::unique_ptr<Converter> c;
  int pending = -1;  // a result held back while converted output waits to be handed out
};

namespace zt {

namespace {

// Zero until init_transcode sets them; raise_not_found and make_error build their exceptions from
// these.
zt_value eInvalidByteSequence = 0, eUndefinedConversion = 0, eConverterNotFound = 0, cConverter = 0;

// Bytes E3 81 come out as "\xE3\x81", quotes included. The loop variable is unsigned because a
// negative char would be widened with its sign and print as FFFFFFE3.
std::string quoted_bytes(const std::string &s) {
  std::string r = "\"";
  char b[8];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "\\x%02X", c);
    r += b;
  }
  return r + "\"";
}

// The encoding's own name where the registry knows it ("cp51932" -> "CP51932").
std::string display_name(const std::string &n) {
  if (n.empty()) return n;
  int idx = zt_enc_find_index(n.c_str());
  // A name the registry lacks is kept as given, so it still reaches the engine and the text of a
  // not-found error.
  return idx >= 0 ? std::string(enc::name_of(idx)) : n;
}

// The mask comes first, so an idx with other bits set above the index still finds its name.
std::string enc_name_of(int idx) { return std::string(enc::name_of(idx & ZT_ENC_INDEX_MASK)); }

// Interning gives one symbol per name, which lets parse_opts compare option values with plain ==.
zt_value sym(const char *s) { return ZT_ID_TO_SYM(zt_intern(s)); }

[[noreturn]] void raise_not_found(const std::string &src, const std::string &dst) {
  zt_value e = zt_exc_new2(eConverterNotFound,
                           ("code converter not found (" + display_name(src) + " to " + display_name(dst) + ")").c_str());
  // These keys have to match the ones err_src_name and err_dst_name read back.
  zt_iv_set(e, "source_encoding_name", zt_str_new_cstr(display_name(src).c_str()));
  zt_iv_set(e, "destination_encoding_name", zt_str_new_cstr(display_name(dst).c_str()));
  zt_exc_raise(e);
}

// Decodes one UTF-8 character (the engine has validated it).
uint32_t utf8_code(const std::string &s) {
  const unsigned char *p = (const unsigned char *)s.data();
  if (s.empty()) return 0;
  // A lone byte is returned as it is, so no continuation byte is looked for where there is none.
  if (p[0] < 0x80 || s.size() < 2) return p[0];
  // Two bytes: C3 A9 gives (03 << 6) | 29 = E9 in hexadecimal.
  if (p[0] < 0xE0) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  // Three bytes: E3 81 82 gives 3000 + 40 + 2 = 3042 in hexadecimal.
  if (p[0] < 0xF0 || s.size() < 4) return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  // Four bytes: F0 9F 98 80 gives 1F000 + 600 + 0 = 1F600 in hexadecimal.
  return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

// Ignores letter case by setting bit 0x20 on the three letters. The length test comes first, so
// the indexing stays in range and longer names such as UTF-16 fail at once.
bool is_utf8_name(const std::string &n) {
  return n.size() == 5 && (n[0] | 0x20) == 'u' && (n[1] | 0x20) == 't' && (n[2] | 0x20) == 'f' && n[3] == '-' &&
         n[4] == '8';
}

// Lists the whole route, such as "EUC-JP to UTF-8 to ISO-8859-1" for a chain of two table steps.
// Decorators are left out, as they do not change the encoding.
std::string path_text(const Converter &c) {
  std::string s = display_name(c.source);
  for (const Step &st : c.steps)
    if (!st.decorator()) s += " to " + display_name(st.destination);
  return s;
}

// Nil stands for an empty name and for one the registry has no encoding for.
zt_value enc_object_or_nil(const std::string &name) {
  zt_encoding_def *e = name.empty() ? nullptr : zt_enc_find(name.c_str());
  return e ? zt_enc_from_encoding(e) : ZT_VALUE_NIL;
}

// The string starts as binary and is retagged only if the encoding is registered, so bytes of an
// unknown encoding stay binary.
zt_value bytes_in(const std::string &s, const std::string &enc) {
  zt_value r = str_new(s, ENCIDX_ASCII8BIT);
  if (zt_encoding_def *e = enc.empty() ? nullptr : zt_enc_find(enc.c_str())) zt_enc_associate(r, e);
  return r;
}

// The exception for the converter's last error.
zt_value make_error(const Converter &c) {
  const ErrInfo &e = c.last;
  std::string src = display_name(e.source), dst = display_name(e.destination);
  size_t table_steps = 0;
  // Each comparison adds 0 or 1, so this counts the steps that change the encoding and passes over
  // the decorators.
  for (const Step &st : c.steps) table_steps += !st.decorator();
  // With one table step the failing pair is the whole conversion, and the message reads "U+3042
  // from UTF-8 to ISO-8859-1". In a longer chain the failing step may be an inner one, so the
  // message adds the full path: "U+3042 to ISO-8859-1 in conversion from EUC-JP to UTF-8 to
  // ISO-8859-1".
  bool whole = table_steps <= 1;
  zt_value exc;
  if (e.result == R_UNDEF) {
    std::string ch;
    if (is_utf8_name(e.source)) {
      char u[16];
      // Pads to at least four digits: E9 becomes U+00E9, while 1F600 keeps its five.
      snprintf(u, sizeof u, "U+%04X", utf8_code(e.error_bytes));
      ch = u;
    } else {
      ch = quoted_bytes(e.error_bytes);
    }
    std::string msg = whole ? ch + " from " + src + " to " + dst
                            : ch + " to " + dst + " in conversion from " + path_text(c);
    exc = zt_exc_new(eUndefinedConversion, msg.data(), (long)msg.size());
    // Tagged with the failing step's source, which in a longer chain need not be the encoding of
    // the caller's text.
    zt_iv_set(exc, "error_char", bytes_in(e.error_bytes, e.source));
  } else {
    std::string msg = (e.result == R_INCOMPLETE ? "incomplete " : "") + quoted_bytes(e.error_bytes) + " on " + src;
    exc = zt_exc_new(eInvalidByteSequence, msg.data(), (long)msg.size());
    // Kept as binary, since these bytes did not form a character in the source encoding.
    zt_iv_set(exc, "error_bytes", str_new(e.error_bytes, ENCIDX_ASCII8BIT));
    zt_iv_set(exc, "readagain_bytes", str_new(e.readagain_bytes, ENCIDX_ASCII8BIT));
    zt_iv_set(exc, "incomplete_input", ZT_BOOL(e.result == R_INCOMPLETE));
  }
  zt_iv_set(exc, "source_encoding_name", zt_str_new_cstr(src.c_str()));
  zt_iv_set(exc, "destination_encoding_name", zt_str_new_cstr(dst.c_str()));
  return exc;
}

// ------------------------------------------------------------ options

struct Opts {
  int flags = 0;
  // Nil means the caller gave none; set_replacement then leaves the converter on its default.
  zt_value replace = ZT_VALUE_NIL;
};

// Turns the option hash into engine flags plus a checked replacement string. A nil option hash
// gives no flags, and a nil value for a key counts as the key being absent; a wrong value for
// invalid, undef or xml raises ArgumentError.
Opts parse_opts(zt_value opt) {
  Opts o;
  if (ZT_NIL_P(opt)) return o;
  zt_value v = zt_hash_lookup(opt, sym("invalid"));
  if (v == sym("replace")) o.flags |= F_INVALID_REPLACE;
  else if (!ZT_NIL_P(v)) zt_raise(zt_eArgError, "unknown value for invalid character option");
  v = zt_hash_lookup(opt, sym("undef"));
  if (v == sym("replace")) o.flags |= F_UNDEF_REPLACE;
  else if (!ZT_NIL_P(v)) zt_raise(zt_eArgError, "unknown value for undefined character option");
  v = zt_hash_lookup(opt, sym("replace"));
  if (!ZT_NIL_P(v)) o.replace = check_string(v);
  v = zt_hash_lookup(opt, sym("xml"));
  // Both xml modes also ask for character references, so a character the target lacks is written
  // as &#x...; instead of raising.
  if (v == sym("text")) o.flags |= F_XML_TEXT | F_UNDEF_HEX_CHARREF;
  else if (v == sym("attr")) o.flags |= F_XML_ATTR_CONTENT | F_XML_ATTR_QUOTE | F_UNDEF_HEX_CHARREF;
  else if (!ZT_NIL_P(v)) {
    std::string s = ZT_SYMBOL_P(v) ? zt_id2name(ZT_SYM_TO_ID(v)) : zt::inspect(v);
    zt_raise(zt_eArgError, "unexpected value for xml option: %s", s.c_str());
  }
  // The newline options are independent bits: several may be set together, and they go to the
  // engine as they are.
  if (ZT_TEST(zt_hash_lookup(opt, sym("universal_newline")))) o.flags |= F_UNIVERSAL_NEWLINE;
  if (ZT_TEST(zt_hash_lookup(opt, sym("crlf_newline")))) o.flags |= F_CRLF_NEWLINE;
  if (ZT_TEST(zt_hash_lookup(opt, sym("cr_newline")))) o.flags |= F_CR_NEWLINE;
  return o;
}

std::unique_ptr<Converter> open_or_raise(const std::string &src, const std::string &dst, int flags) {
  // open reports the pair it found no converter for through ms and md, and the error names that
  // pair rather than the arguments.
  std::string ms, md;
  auto c = open(src, dst, flags, &ms, &md);
  if (!c) raise_not_found(ms, md);
  return c;
}

void set_replacement(Converter &c, zt_value rep) {
  // Returning early leaves rep_set false, which is what makes replace_error use the default
  // replacement.
  if (ZT_NIL_P(rep)) return;
  // Copied by length, so NUL bytes in the replacement survive.
  c.replacement.assign(zt_string_ptr(rep), (size_t)zt_string_length(rep));
  // The encoding is kept beside the bytes because entering_bytes may have to convert them into the
  // encoding of the place they go in.
  c.rep_encidx = enc_index(rep);
  c.rep_set = true;
}

// The encoding a replacement enters in: the source of a last encoder, else what the last
// transcoder writes.
std::string entering_encoding(const Converter &c) {
  int j = c.last_encoder();
  // A negative index means there is no such encoder. For steps A to B, B to C and then a newline
  // decorator, the loop below sets B, then C, and C is the answer. With no steps at all the
  // converter's destination stands.
  std::string target = j >= 0 ? c.steps[(size_t)j].source : c.destination;
  if (j < 0 && !c.steps.empty()) {
    // decorators end the chain: the bytes go out as the last transcoder would write them
    for (const Step &st : c.steps)
      if (!st.decorator()) target = st.destination;
  }
  return target;
}

// The replacement, or an undefined character as a hexadecimal character reference, in the
// encoding it enters in; false where it has no form there.
bool entering_bytes(const Converter &c, const std::string &rep, int rep_idx, std::string &out) {
  zt_encoding_def *te = zt_enc_find(entering_encoding(c).c_str());
  // -1 marks an encoding the registry does not know; only an ASCII replacement can go in then.
  int tidx = te ? (int)(te->index & ZT_ENC_INDEX_MASK) : -1;
  bool ascii = true;
  for (unsigned char ch : rep) ascii = ascii && ch < 0x80;
  // An ASCII byte keeps its meaning only in an encoding that has one-byte units and is not a
  // dummy. An unknown encoding is assumed to qualify.
  bool target_ascii = te ? (te->min_length == 1 && !zt_enc_dummy_p(te)) : true;
  // No conversion is needed for the same encoding, or for ASCII into an ASCII-compatible one: "?"
  // enters ISO-8859-1 unchanged, but has to be converted for UTF-16LE.
  if (tidx == rep_idx || (ascii && target_ascii)) {
    out = rep;
    return true;
  }
  if (tidx < 0) return false;
  std::string ms, md;
  // The inner converter is opened with no flags, so a character it cannot write is reported as a
  // failure and does not lead to another round of replacing.
  auto k = open(enc_name_of(rep_idx), enc_name_of(tidx), 0, &ms, &md);
  if (!k) return false;
  (k->steps.empty() ? k->out : k->steps[0].in).append(rep);
  // The replacement is given as complete input, so one that ends in the middle of a character
  // fails here as well.
  if (k->run(false, false, SIZE_MAX) != R_FINISHED) return false;
  out = std::move(k->out);
  return true;
}

// The same, raising the error of a replacement that has no form there.
std::string entering_bytes_or_raise(const Converter &c, const std::string &rep, int rep_idx) {
  std::string out;
  if (entering_bytes(c, rep, rep_idx, out)) return out;
  std::string target = entering_encoding(c);
  zt_encoding_def *te = zt_enc_find(target.c_str());
  // With no registered encoding to convert into, the failure is a missing converter rather than a
  // bad character.
  if (!te) raise_not_found(enc_name_of(rep_idx), target);
  int tidx = (int)(te->index & ZT_ENC_INDEX_MASK);
  // Runs the failed conversion again through encode_string without options, which raises the usual
  // conversion error with its details filled in.
  zt_value r = encode_string(str_new(rep, rep_idx), tidx, rep_idx, ZT_VALUE_NIL);
  return std::string(zt_string_ptr(r), (size_t)zt_string_length(r));
}

// After an error the converter's flags cover, the replacement (or character reference) goes in
// where the failing character was: true. False for any other error, and for a replacement
// that cannot be written where it enters (`raise`: its error is raised instead).
bool replace_error(Converter &c, Result r, bool raise) {
  // For an undefined character any bit of the undef mask is enough, but the invalid bits have to
  // equal F_INVALID_REPLACE. An incomplete character at the end counts as invalid.
  bool replace = (r == R_UNDEF && (c.flags & F_UNDEF_MASK)) ||
                 ((r == R_INVALID || r == R_INCOMPLETE) && (c.flags & F_INVALID_MASK) == F_INVALID_REPLACE);
  if (!replace) return false;
  std::string rep;
  int rep_idx;
  // A reference needs the code point, and utf8_code can only read it where the failing step's
  // source is UTF-8; there U+3042 becomes "&#x3042;". For other sources the replacement text is
  // used.
  if (r == R_UNDEF && (c.flags & F_UNDEF_MASK) == F_UNDEF_HEX_CHARREF && is_utf8_name(c.last.source)) {
    char ref[24];
    snprintf(ref, sizeof ref, "&#x%X;", utf8_code(c.last.error_bytes));
    rep = ref;
    // The reference is pure ASCII, so this tag lets it enter ASCII-compatible encodings without
    // conversion.
    rep_idx = ENCIDX_USASCII;
  } else if (c.rep_set) {
    rep = c.replacement;
    rep_idx = c.rep_encidx;
  } else {
    rep = c.default_replacement();
    rep_idx = ENCIDX_UTF8;
  }
  std::string bytes;
  // Both paths come before insert_output, so a replacement that has no form here leaves the
  // converter as it was.
  if (raise) bytes = entering_bytes_or_raise(c, rep, rep_idx);
  else if (!entering_bytes(c, rep, rep_idx, bytes)) return false;
  c.insert_output(bytes, true);
  return true;
}

// After an error: the replacement goes in, or the error is raised.
void recover_or_raise(Converter &c, Result r) {
  if (!replace_error(c, r, true)) zt_exc_raise(make_error(c));
}

std::string convert_all(Converter &c, const char *p, size_t n) {
  if (c.steps.empty()) c.out.append(p, n);
  else c.steps[0].in.append(p, n);
  // After a replacement the rest of the input is still waiting in the steps, so calling run again
  // simply carries on from there.
  for (;;) {
    Result r = c.run(false, false, SIZE_MAX);
    if (r == R_FINISHED || r == R_SRC_EMPTY) break;
    recover_or_raise(c, r);
  }
  // The output is moved out, so the converter should not be used for more text after this.
  return std::move(c.out);
}

// The end of the run of 7-bit bytes from p[at] (p[n] at most).
size_t ascii_run(const char *p, size_t at, size_t n) {
  // Tests eight bytes at once: the mask holds the top bit of each byte. A word with any high bit
  // ends this loop, and the byte loop below finds the exact place. With ten ASCII bytes before a
  // high one, it stops at 10. memcpy keeps the read valid at any alignment.
  while (at + 8 <= n) {
    uint64_t w;
    memcpy(&w, p + at, 8);
    if (w & 0x8080808080808080ull) break;
    at += 8;
  }
  while (at < n && !(p[at] & 0x80)) at++;
  return at;
}

// convert_all into a new String of encoding encidx: the input goes in by pieces and the output
// of each is taken out, so the converter's buffers stay small (and in cache) whatever the size
// of the text.
zt_value convert_to_str(Converter &c, const char *p, size_t n, int encidx) {
  constexpr size_t kPiece = 65536, kShortPiece = 4096;
  // Guesses a quarter more than the input, capped at 1 GiB, plus 16: 1000 bytes reserve 1266. It
  // is only a starting size, as appending can grow the string.
  zt_value out = zt_str_buf_new((long)std::min(n + n / 4, (size_t)1 << 30) + 16);
  size_t at = 0;
  for (;;) {
    size_t piece = kPiece;
    // The shortcut is taken only while the chain is idle. If a step still held part of a
    // character, copying past it would put the output out of order.
    if (c.ascii_through && c.idle()) {
      // a run of 7-bit bytes leaves every step as it was: copied straight to the output (after
      // a long one, a short piece goes in, so that the next run is found soon)
      size_t run = ascii_run(p, at, n);
      if (run > at) {
        zt_str_buf_cat(out, p + at, (long)(run - at));
        if (run - at >= kShortPiece) piece = kShortPiece;
        at = run;
      }
    }
    size_t take = std::min(piece, n - at);
    // Empty input, or input used up by the ASCII run, still makes one last round with take 0, so
    // the chain is told that the text has ended. Without ASCII runs, 70000 bytes go in as 65536
    // and then 4464.
    bool last = at + take == n;
    (c.steps.empty() ? c.out : c.steps[0].in).append(p + at, take);
    at += take;
    for (;;) {
      // Every piece but the last is marked partial, so a character cut at a piece boundary waits
      // for its other bytes instead of failing as incomplete.
      Result r = c.run(!last, false, SIZE_MAX);
      // Output is taken before the result is looked at, so text converted ahead of an error is
      // placed before the replacement.
      if (!c.out.empty()) {
        zt_str_buf_cat(out, c.out.data(), (long)c.out.size());
        c.out.clear();
      }
      if (r == R_FINISHED || r == R_SRC_EMPTY) break;
      recover_or_raise(c, r);
    }
    if (last) break;
  }
  auto *o = (zt_string_object *)(uintptr_t)out;
  // Only a heap buffer that this string alone owns may be reallocated. The slack has to exceed an
  // eighth of the length: 800 bytes in a capacity of 1016 leave 216, more than 100, so the buffer
  // shrinks.
  if ((ZT_HEADER(out)->flags & ZT_STRING_HEAP_FLAG) && !(ZT_HEADER(out)->flags & (STR_NOFREE | STR_SHARED)) &&
      o->as.heap.aux.capa - o->as.heap.len > o->as.heap.len / 8) {
    // give back the room the estimate left over
    o->as.heap.ptr = (char *)zolt_xrealloc(o->as.heap.ptr, (size_t)o->as.heap.len + 1);
    o->as.heap.aux.capa = o->as.heap.len;
  }
  set_enc_index(out, encidx);
  return out;
}

}  // namespace

// Turns each character that cannot be converted into the byte 01, so the caller can find those
// places in the UTF-8 result. Returns false, with out untouched, when there is no converter from
// source.
bool conv::convert_marked_to_utf8(const std::string &source, const char *p, size_t n, std::string &out) {
  std::string ms, md;
  auto c = open(source, "UTF-8", F_INVALID_REPLACE | F_UNDEF_REPLACE, &ms, &md);
  if (!c) return false;
  c->replacement = "\x01";
  c->rep_encidx = ENCIDX_UTF8;
  // Without this flag replace_error would ignore the marker and use the engine's default
  // replacement.
  c->rep_set = true;
  out = convert_all(*c, p, n);
  return true;
}

zt_value encode_string(zt_value str, int to_idx, int from_idx, zt_value opt) {
  Opts o = parse_opts(opt);
  const char *p = zt_string_ptr(str);
  size_t n = (size_t)zt_string_length(str);
  // Newline and XML decorators change the text even between equal encodings, so they rule out both
  // shortcuts below.
  bool decorate = (o.flags & (F_DECORATOR_MASK | F_XML_ATTR_QUOTE)) != 0;
  if (!decorate) {
    // Equal encodings mean a plain copy: the bytes are not checked, so invalid ones pass through
    // even with invalid: :replace.
    if (to_idx == from_idx) return str_new(std::string_view(p, n), to_idx);
    // ASCII text between two ASCII-compatible encodings needs no converter
    zt_encoding_def *fd = zt_enc_from_index(from_idx), *td = zt_enc_from_index(to_idx);
    // UTF-16 fails the test on unit size; dummy encodings are excluded because their 7-bit bytes
    // need not stand for ASCII characters.
    bool fa = fd && fd->min_length == 1 && !zt_enc_dummy_p(fd);
    bool ta = td && td->min_length == 1 && !zt_enc_dummy_p(td);
    if (fa && ta && enc::coderange(str) == enc::CR_7BIT) return str_new(std::string_view(p, n), to_idx);
  }
  auto c = open_or_raise(enc_name_of(from_idx), enc_name_of(to_idx), o.flags);
  set_replacement(*c, o.replace);
  return convert_to_str(*c, p, n, to_idx);
}

namespace {

// encode(dst = default internal, src = own encoding, **opts)
zt_value str_encode_common(int argc, const zt_value *argv, zt_value self, int *to_out) {
  zt_value opt = ZT_VALUE_NIL;
  // A trailing hash is taken off before the arguments are counted, so encode(dst, src, opts) stays
  // within the limit of two.
  if (argc > 0 && zt_type(argv[argc - 1]) == T_HASH) opt = argv[--argc];
  if (argc > 2) raise_arity(argc, 0, 2);
  int from = argc > 1 ? zt_to_encoding_index(argv[1]) : enc_index(self);
  int to;
  if (argc > 0) {
    to = zt_to_encoding_index(argv[0]);
  } else {
    zt_encoding_def *di = zt_default_internal_encoding();
    // Without a default internal encoding the target is the string's own, so a bare encode gives a
    // plain copy.
    to = di ? (int)(di->index & ZT_ENC_INDEX_MASK) : enc_index(self);
  }
  *to_out = to;
  zt_value r = encode_string(self, to, from, opt);
  // The result is a new string, so the taint mark has to be carried over by hand.
  if (ZT_OBJ_TAINTED(self)) ZT_HEADER(r)->flags |= ZT_FLAG_TAINTED;
  return r;
}

zt_value str_encode(int argc, const zt_value *argv, zt_value self) {
  int to;
  return str_encode_common(argc, argv, self, &to);
}

zt_value str_encode_bang(int argc, const zt_value *argv, zt_value self) {
  zt_check_frozen(self);
  int to;
  // The whole result is built before self is touched, so a conversion that raises leaves the
  // string unchanged.
  zt_value r = str_encode_common(argc, argv, self, &to);
  zt_str_resize(self, zt_string_length(r));
  memcpy((char *)zt_string_ptr(self), zt_string_ptr(r), (size_t)zt_string_length(r));
  set_enc_index(self, to);
  // The cached code range described the old bytes in the old encoding.
  enc::clear_coderange(self);
  return self;
}

zt_value define_error(const char *name) {
  zt_ident id = zt_intern(name);
  // Reuses a class that already exists under this name, so code that holds it keeps rescuing the
  // same class.
  if (zt_const_defined_at(zt_cEncoding, id)) return zt_const_get_at(zt_cEncoding, id);
  return zt_define_class_under(zt_cEncoding, name, zt_eEncodingError);
}

// ------------------------------------------------------------ error accessors
zt_value err_ivar(zt_value self, const char *name) { return zt_iv_get(self, name); }
zt_value err_error_bytes(zt_value self) { return err_ivar(self, "error_bytes"); }
zt_value err_readagain_bytes(zt_value self) { return err_ivar(self, "readagain_bytes"); }
// Turns the stored value into a strict true or false; one that was never set reads as false.
zt_value err_incomplete(zt_value self) { return ZT_BOOL(ZT_TEST(err_ivar(self, "incomplete_input"))); }
zt_value err_error_char(zt_value self) { return err_ivar(self, "error_char"); }
zt_value err_src_name(zt_value self) { return err_ivar(self, "source_encoding_name"); }
zt_value err_dst_name(zt_value self) { return err_ivar(self, "destination_encoding_name"); }
// Gives nil when no name was stored and when the stored name has no registered encoding, so the
// name can be present while the object is nil.
zt_value err_enc(zt_value name) {
  if (ZT_NIL_P(name)) return name;
  return enc_object_or_nil(std::string(zt_string_ptr(name), (size_t)zt_string_length(name)));
}
zt_value err_src(zt_value self) { return err_enc(err_src_name(self)); }
zt_value err_dst(zt_value self) { return err_enc(err_dst_name(self)); }

// ------------------------------------------------------------ Encoding::Converter

void conv_free(void *p) { delete static_cast<zt_econv *>(p); }
const zt_data_descriptor kConvType = {"Encoding::Converter", nullptr, conv_free, nullptr, {}, nullptr, nullptr};

zt_econv &conv_of(zt_value self) {
  auto *ec = static_cast<zt_econv *>(zt_check_typeddata(self, &kConvType));
  // Catches an object that was allocated but not initialized, and one whose initialize raised
  // while opening the converter.
  if (!ec || !ec->c) zt_raise(zt_eTypeError, "uninitialized encoding converter");
  return *ec;
}

// The data pointer starts out null and is filled in by conv_initialize.
zt_value conv_alloc(zt_value klass) { return zt_data_typed_object_alloc(klass, nullptr, &kConvType); }

// A string is accepted even if the registry does not know it, which leaves the engine to decide
// whether it can convert that name. Other values have to resolve to an encoding.
std::string name_arg(zt_value v) {
  if (zt_type(v) == T_STRING) {
    std::string n(zt_string_ptr(v), (size_t)zt_string_length(v));
    return display_name(n);
  }
  return enc_name_of(zt_to_encoding_index(v));
}

void conv_args(int argc, const zt_value *argv, std::string &src, std::string &dst, int &flags, zt_value &rep) {
  if (argc < 2 || argc > 3) raise_arity(argc, 2, 3);
  src = name_arg(argv[0]);
  dst = name_arg(argv[1]);
  flags = 0;
  rep = ZT_VALUE_NIL;
  if (argc == 3 && !ZT_NIL_P(argv[2])) {
    if (zt_type(argv[2]) == T_HASH) {
      Opts o = parse_opts(argv[2]);
      flags = o.flags;
      rep = o.replace;
    } else {
      // Flags may be given as an integer built from the class constants; no replacement can be
      // passed this way.
      flags = (int)zt_num2long(argv[2]);
    }
  }
}

zt_value convpath_value(const std::vector<PathEntry> &path) {
  zt_value a = zt_ary_new();
  for (const PathEntry &e : path) {
    // An entry with no source is a decorator and is listed as a bare name; the others become
    // source and destination pairs.
    if (e.source.empty()) {
      zt_ary_push(a, zt_str_new_cstr(e.destination.c_str()));
      continue;
    }
    zt_value s = enc_object_or_nil(e.source), d = enc_object_or_nil(e.destination);
    // Falls back to the name itself where there is no encoding object, so a pair does not contain
    // nil.
    zt_ary_push(a, zt_assoc_new(ZT_NIL_P(s) ? zt_str_new_cstr(e.source.c_str()) : s,
                                ZT_NIL_P(d) ? zt_str_new_cstr(e.destination.c_str()) : d));
  }
  return a;
}

zt_value conv_s_search_convpath(int argc, const zt_value *argv, zt_value) {
  std::string src, dst;
  int flags;
  zt_value rep;
  conv_args(argc, argv, src, dst, flags, rep);
  std::vector<PathEntry> path;
  if (!search_path(src, dst, flags, path)) raise_not_found(src, dst);
  // A route may be found whose steps have no transcoder to load, so each pair is looked up, and
  // the error names the failing step rather than the whole request. Decorators have no source and
  // are skipped.
  for (const PathEntry &e : path)
    if (!e.source.empty() && !transcoder_find(e.source.c_str(), e.destination.c_str()))
      raise_not_found(e.source, e.destination);
  return convpath_value(path);
}

zt_value conv_initialize(int argc, const zt_value *argv, zt_value self) {
  std::string src, dst;
  int flags;
  zt_value rep;
  conv_args(argc, argv, src, dst, flags, rep);
  auto *ec = new zt_econv;
  // Attached to the object before opening, because open_or_raise may not return; the allocation
  // then already belongs to the object and conv_free releases it.
  ZT_DATA_PTR(self) = ec;
  ec->c = open_or_raise(src, dst, flags);
  set_replacement(*ec->c, rep);
  return self;
}

zt_value conv_convert(zt_value self, zt_value str) {
  zt_econv &ec = conv_of(self);
  Converter &c = *ec.c;
  str = check_string(str);
  if (c.steps.empty()) c.out.append(zt_string_ptr(str), (size_t)zt_string_length(str));
  else c.steps[0].in.append(zt_string_ptr(str), (size_t)zt_string_length(str));
  for (;;) {
    // Input is always treated as partial here: with a UTF-8 source, E3 alone waits in the chain
    // and is completed by 81 82 in the next call. conv_finish is what ends the text.
    Result r = c.run(true, false, SIZE_MAX);
    if (r == R_SRC_EMPTY || r == R_FINISHED) break;
    recover_or_raise(c, r);
  }
  zt_value out = str_new(c.out, ENCIDX_ASCII8BIT);
  // Emptied so the next call returns only its own output.
  c.out.clear();
  if (zt_encoding_def *e = zt_enc_find(c.destination.c_str())) zt_enc_associate(out, e);
  return out;
}

zt_value conv_finish(zt_value self) {
  zt_econv &ec = conv_of(self);
  Converter &c = *ec.c;
  for (;;) {
    // No more input will come, so bytes still waiting for the rest of a character are now reported
    // as incomplete, and then replaced or raised.
    Result r = c.run(false, false, SIZE_MAX);
    if (r == R_FINISHED || r == R_SRC_EMPTY) break;
    recover_or_raise(c, r);
  }
  zt_value out = str_new(c.out, ENCIDX_ASCII8BIT);
  c.out.clear();
  if (zt_encoding_def *e = zt_enc_find(c.destination.c_str())) zt_enc_associate(out, e);
  return out;
}

// The table follows the numeric order of the result codes, so the two have to change together. r
// must be from 0 to 6; it is not checked.
const char *result_name(int r) {
  static const char *names[] = {"invalid_byte_sequence", "undefined_conversion", "destination_buffer_full",
                                "source_buffer_empty",   "finished",             "after_output",
                                "incomplete_input"};
  return names[r];
}

}  // namespace
}  // namespace zt

using namespace zt;

extern "C" {

// Splits the options in two: the flags are returned, and ecopts receives a frozen hash holding
// just the replacement, or nil if there is none. Both parts go to zt_econv_open_opts. Bad option
// values raise.
int zt_econv_prepare_opts(zt_value opthash, zt_value *ecopts) {
  Opts o = parse_opts(opthash);
  if (ecopts) {
    if (ZT_NIL_P(o.replace)) {
      *ecopts = ZT_VALUE_NIL;
    } else {
      zt_value h = zt_hash_new();
      zt_hash_aset(h, sym("replace"), o.replace);
      *ecopts = zt_obj_freeze(h);
    }
  }
  return o.flags;
}

zt_econv_t *zt_econv_open_opts(const char *source, const char *destination, int ecflags, zt_value ecopts) {
  std::string ms, md;
  // Null names are passed on as empty strings. A missing converter gives a null result rather than
  // an exception.
  auto c = open(display_name(source ? source : ""), display_name(destination ? destination : ""), ecflags, &ms, &md);
  if (!c) return nullptr;
  // The value has to be a String or nil, which holds for a hash made by zt_econv_prepare_opts.
  if (!ZT_NIL_P(ecopts) && zt_type(ecopts) == T_HASH) set_replacement(*c, zt_hash_lookup(ecopts, sym("replace")));
  auto *ec = new zt_econv;
  ec->c = std::move(c);
  return ec;
}

zt_econv_t *zt_econv_open(const char *source, const char *destination, int ecflags) {
  return zt_econv_open_opts(source, destination, ecflags, ZT_VALUE_NIL);
}

// Moves *source_buffer_ptr past the bytes consumed and *destination_buffer_ptr past the bytes
// written. Output that does not fit stays in c.out, and the result that came with it waits in
// pending, so the caller repeats the call with more room until something other than a full
// destination is returned.
zt_econv_result_t zt_econv_convert(zt_econv_t *ec, const unsigned char **source_buffer_ptr,
                                   const unsigned char *source_buffer_end, unsigned char **destination_buffer_ptr,
                                   unsigned char *destination_buffer_end, int flags) {
  Converter &c = *ec->c;
  size_t given = 0;
  size_t room = (size_t)(destination_buffer_end - *destination_buffer_ptr);
  // A null source pointer means the input has ended, whatever the partial flag says.
  bool partial = (flags & F_PARTIAL_INPUT) != 0 && source_buffer_ptr;
  bool after = (flags & F_AFTER_OUTPUT) != 0;
  int r;
  // Suppose a run finishes with 25 bytes in c.out and the room is 10. Three calls hand out 10, 10
  // and 5 bytes, each reporting a full destination, and the fourth returns the held finished
  // result.
  if ((ec->pending >= 0 && !c.out.empty()) || c.out.size() > room) {
    // held output first: more than fits is no reason to convert further input
    r = R_DST_FULL;
  } else if (ec->pending >= 0) {
    r = ec->pending;
    ec->pending = -1;
  } else {
    // the input goes in by pieces about the size of the room, so a small destination
    // costs no copy of the whole rest of a long source on every call
    const char *sp = source_buffer_ptr && *source_buffer_ptr ? (const char *)*source_buffer_ptr : nullptr;
    size_t total = sp ? (size_t)((const char *)source_buffer_end - sp) : 0;
    size_t piece = std::max<size_t>(room, 4096);
    // the caller's bytes in the first step after the last replacement put in there
    size_t tail = SIZE_MAX;
    bool feed = true;
    for (;;) {
      // After a replacement nothing new is fed for one round, so the chain first goes on with what
      // it already holds.
      size_t n = feed ? std::min(piece, total - given) : 0;
      if (n) {
        if (c.steps.empty()) c.out.append(sp + given, n);
        else c.steps[0].in.append(sp + given, n);
        given += n;
        // Newly fed bytes land behind the replacement, so they too can be given back.
        if (tail != SIZE_MAX) tail += n;
      }
      feed = true;
      bool rest = given < total;
      // While source bytes remain the run counts as partial even if the caller did not ask for it,
      // so a piece boundary inside a character is no error.
      r = c.run(rest || partial, after, room);
      if (c.has_error && !c.steps.empty()) {
        // an error the flags cover is replaced and the conversion goes on
        size_t size0 = c.steps[0].in.size(), at0 = c.steps[0].in_char ? c.steps[0].cstart : c.steps[0].pos;
        size_t out0 = c.out.size();
        // Does not raise: a replacement that cannot be written leaves the error in place, and it
        // is returned as the result.
        if (replace_error(c, (Result)r, false)) {
          // The input grew, so the replacement went into the first step. With 10 bytes there and
          // the failing point at 4, the last 6 are the caller's; without this limit replacement
          // bytes could be counted as source and handed back.
          if (c.steps[0].in.size() != size0) tail = size0 - at0;
          // A replaced error is settled and must not show up in primitive_errinfo or
          // zt_econv_check_error.
          c.has_error = false;
          // The replacement itself counts as output, so a caller who asked to stop after output
          // gets control back here.
          if (after && c.out.size() > out0) {
            r = R_AFTER_OUTPUT;
            break;
          }
          feed = false;
          continue;
        }
      }
      // Another piece is fed only when the chain ran dry with source left; any other result goes
      // to the caller.
      if (!rest || r != R_SRC_EMPTY || c.has_error) break;
    }
    // input the chain did not walk goes back to the caller
    if (!c.steps.empty() && given) {
      Step &s0 = c.steps[0];
      // Bytes already walked stay, and so do those to be read again after an error in the first
      // step.
      size_t held = s0.pos + (c.has_error && c.last.step == 0 ? c.last.readagain_bytes.size() : 0);
      // With 100 bytes given and held, 60 walked and 2 to read again, 38 go back and the source
      // pointer moves by 62. Capping at given keeps bytes from earlier calls out of the count.
      size_t back = s0.in.size() > held ? std::min({given, s0.in.size() - held, tail}) : 0;
      s0.in.resize(s0.in.size() - back);
      given -= back;
    }
    if (source_buffer_ptr && *source_buffer_ptr) *source_buffer_ptr += given;
  }
  size_t n = std::min(room, c.out.size());
  if (n) memcpy(*destination_buffer_ptr, c.out.data(), n);
  c.out.erase(0, n);
  *destination_buffer_ptr += n;
  if (!c.out.empty() && r != R_DST_FULL) {
    // The real result is kept until its output has been handed out; a stop after output is not
    // kept, as it only describes this call.
    if (r != R_AFTER_OUTPUT) ec->pending = r;
    r = R_DST_FULL;
  }
  return (zt_econv_result_t)r;
}

// Returns what was converted before the run stopped. An error does not raise here; it stays
// recorded in the converter until zt_econv_check_error is called.
zt_value zt_econv_str_convert(zt_econv_t *ec, zt_value src, int flags) {
  Converter &c = *ec->c;
  src = check_string(src);
  if (c.steps.empty()) c.out.append(zt_string_ptr(src), (size_t)zt_string_length(src));
  else c.steps[0].in.append(zt_string_ptr(src), (size_t)zt_string_length(src));
  Result r = c.run((flags & F_PARTIAL_INPUT) != 0, false, SIZE_MAX);
  (void)r;
  zt_value out = str_new(c.out, ENCIDX_ASCII8BIT);
  c.out.clear();
  if (zt_encoding_def *e = zt_enc_find(c.destination.c_str())) zt_enc_associate(out, e);
  return out;
}

void zt_econv_check_error(zt_econv_t *ec) {
  Converter &c = *ec->c;
  if (!c.has_error) return;
  // Cleared first because raising does not return. make_error reads the separate last-error
  // record, which is still intact.
  c.has_error = false;
  zt_exc_raise(make_error(c));
}

void zt_econv_close(zt_econv_t *ec) { delete ec; }

// May return str itself rather than a copy: for no target, equal encodings without decorators, no
// converter, or an error the flags do not cover. Callers must not take the result for a new
// string. A null from means the string's own encoding.
zt_value zt_str_conv_enc_opts(zt_value str, zt_encoding_def *from, zt_encoding_def *to, int ecflags,
                              zt_value ecopts) {
  if (!to) return str;
  int f = from ? (int)(from->index & ZT_ENC_INDEX_MASK) : enc_index(str);
  int t = (int)(to->index & ZT_ENC_INDEX_MASK);
  if (f == t && !(ecflags & (F_DECORATOR_MASK | F_XML_ATTR_QUOTE))) return str;
  std::string ms, md;
  auto c = open(enc_name_of(f), enc_name_of(t), ecflags, &ms, &md);
  if (!c) return str;  // no converter: the string as it was
  if (!ZT_NIL_P(ecopts) && zt_type(ecopts) == T_HASH) set_replacement(*c, zt_hash_lookup(ecopts, sym("replace")));
  // a failed conversion leaves the string as it was
  c->steps.empty() ? c->out.append(zt_string_ptr(str), (size_t)zt_string_length(str))
                   : c->steps[0].in.append(zt_string_ptr(str), (size_t)zt_string_length(str));
  for (;;) {
    Result r = c->run(false, false, SIZE_MAX);
    if (r == R_FINISHED || r == R_SRC_EMPTY) break;
    // Uncovered errors give the original back, but a replacement that has no form in the target
    // still raises.
    if (!replace_error(*c, r, true)) return str;
  }
  zt_value r = str_new(c->out, t);
  if (ZT_OBJ_TAINTED(str)) ZT_HEADER(r)->flags |= ZT_FLAG_TAINTED;
  return r;
}

zt_value zt_str_conv_enc(zt_value str, zt_encoding_def *from, zt_encoding_def *to) {
  return zt_str_conv_enc_opts(str, from, to, 0, ZT_VALUE_NIL);
}

// Unlike zt_str_conv_enc, a failed conversion raises here. enc must not be null.
zt_value zt_str_export_to_enc(zt_value str, zt_encoding_def *enc) {
  return encode_string(str, (int)(enc->index & ZT_ENC_INDEX_MASK), enc_index(str), ZT_VALUE_NIL);
}

}  // extern "C"

namespace zt {
namespace {

zt_value conv_primitive_convert(int argc, const zt_value *argv, zt_value self) {
  if (argc < 2 || argc > 5) raise_arity(argc, 2, 5);
  zt_econv &ec = conv_of(self);
  zt_value src = argv[0], dst = argv[1];
  int flags = 0;
  zt_value opt = argc == 5 ? argv[4] : ZT_VALUE_NIL;
  if (!ZT_NIL_P(opt)) {
    if (zt_type(opt) == T_HASH) {
      if (ZT_TEST(zt_hash_lookup(opt, sym("partial_input")))) flags |= F_PARTIAL_INPUT;
      if (ZT_TEST(zt_hash_lookup(opt, sym("after_output")))) flags |= F_AFTER_OUTPUT;
    } else {
      flags = (int)zt_num2long(opt);
    }
  }
  if (!ZT_NIL_P(src)) src = check_string(src);
  dst = check_string(dst);
  zt_check_frozen(dst);
  // Without an offset the output is appended to what dst already holds.
  long start = argc > 2 && !ZT_NIL_P(argv[2]) ? zt_num2long(argv[2]) : zt_string_length(dst);
  if (start < 0 || start > zt_string_length(dst)) zt_raise(zt_eArgError, "output offset out of string");
  // With no size given, the destination grows until the result is something other than full; with
  // a size there is a single call and the caller sees the full result.
  bool grow = argc <= 3 || ZT_NIL_P(argv[3]);
  long size = grow ? 0 : zt_num2long(argv[3]);
  if (size < 0) zt_raise(zt_eArgError, "negative output size");
  // converts from the source's bytes and writes at the offset in place; a source that is
  // also the destination is read from a copy
  std::string copy;
  const char *base = nullptr;
  size_t slen = 0;
  if (!ZT_NIL_P(src)) {
    slen = (size_t)zt_string_length(src);
    if (src == dst) {
      copy.assign(zt_string_ptr(src), slen);
      base = copy.data();
    } else {
      base = zt_string_ptr(src);
    }
  }
  const unsigned char *sp = (const unsigned char *)base, *se = sp + slen;
  zt_str_modify(dst);
  long at = start;
  int r;
  bool first = true;
  for (;;) {
    // Allows four bytes of output for each source byte left, and at least 4096: 2000 bytes left
    // make room for 8000.
    size_t room = grow ? std::max<size_t>(4096, (size_t)(se - sp) * 4) : (size_t)size;
    zt_str_resize(dst, at + (long)room);
    // Taken anew each round, since resizing may have moved the buffer.
    unsigned char *d0 = (unsigned char *)zt_string_ptr(dst) + at, *dp = d0;
    r = zt_econv_convert(&ec, ZT_NIL_P(src) && first ? nullptr : &sp, se, &dp, d0 + room, flags);
    first = false;
    at += (long)(dp - d0);
    // Cuts off the unused part of the room, so dst ends right after the converted bytes.
    zt_str_set_len(dst, at);
    if (!(grow && r == R_DST_FULL)) break;
  }
  // Consumed bytes are removed from the front of the caller's string: if 7 of 10 were used, the
  // last 3 move to the start. This leaves the caller with just the unread input.
  if (!ZT_NIL_P(src) && src != dst) {
    size_t used = (size_t)(sp - (const unsigned char *)base);
    if (used) {
      zt_str_modify(src);
      char *p = (char *)zt_string_ptr(src);
      memmove(p, p + used, slen - used);
      zt_str_set_len(src, (long)(slen - used));
    }
  }
  if (zt_encoding_def *e = zt_enc_find(ec.c->destination.c_str())) zt_enc_associate(dst, e);
  enc::clear_coderange(dst);
  return sym(result_name(r));
}

zt_value conv_primitive_errinfo(zt_value self) {
  zt_econv &ec = conv_of(self);
  Converter &c = *ec.c;
  zt_value a = zt_ary_new();
  // Without an error the array still has five elements: a state and four nils, so callers can
  // unpack it the same way.
  if (!c.has_error) {
    zt_ary_push(a, sym(c.input_done ? "finished" : "source_buffer_empty"));
    for (int i = 0; i < 4; i++) zt_ary_push(a, ZT_VALUE_NIL);
    return a;
  }
  zt_ary_push(a, sym(result_name(c.last.result)));
  zt_ary_push(a, zt_str_new_cstr(c.last.source.c_str()));
  zt_ary_push(a, zt_str_new_cstr(c.last.destination.c_str()));
  zt_ary_push(a, str_new(c.last.error_bytes, ENCIDX_ASCII8BIT));
  zt_ary_push(a, str_new(c.last.readagain_bytes, ENCIDX_ASCII8BIT));
  return a;
}

// Builds the exception without raising it or clearing the error, so asking again gives an equal
// answer.
zt_value conv_last_error(zt_value self) {
  Converter &c = *conv_of(self).c;
  return c.has_error ? make_error(c) : ZT_VALUE_NIL;
}

// The text is first converted to the encoding of the place it enters; if it has no form there,
// this raises and nothing is inserted.
zt_value conv_insert_output(zt_value self, zt_value str) {
  Converter &c = *conv_of(self).c;
  str = check_string(str);
  c.insert_output(
      entering_bytes_or_raise(c, std::string(zt_string_ptr(str), (size_t)zt_string_length(str)), enc_index(str)), true);
  return ZT_VALUE_NIL;
}

zt_value conv_putback(int argc, const zt_value *argv, zt_value self) {
  if (argc > 1) raise_arity(argc, 0, 1);
  Converter &c = *conv_of(self).c;
  // No argument, or nil, asks for everything that can be put back.
  size_t max = argc && !ZT_NIL_P(argv[0]) ? (size_t)zt_num2long(argv[0]) : SIZE_MAX;
  std::string r = c.putback(max);
  // After an error the bytes belong to the failing step's source, which may differ from the
  // converter's own.
  return bytes_in(r, c.has_error ? c.last.source : c.source);
}

zt_value conv_replacement(zt_value self) {
  Converter &c = *conv_of(self).c;
  if (c.rep_set) return str_new(c.replacement, c.rep_encidx);
  // Only a default of "?" is tagged US-ASCII; any other default is UTF-8 text.
  return str_new(c.default_replacement(), c.default_replacement() == "?" ? ENCIDX_USASCII : ENCIDX_UTF8);
}

zt_value conv_set_replacement(zt_value self, zt_value rep) {
  Converter &c = *conv_of(self).c;
  set_replacement(c, check_string(rep));
  return rep;
}

// Built from the steps of the open chain, so it shows the route in use instead of searching for
// one again.
zt_value conv_convpath(zt_value self) {
  Converter &c = *conv_of(self).c;
  std::vector<PathEntry> path;
  for (const Step &s : c.steps) path.push_back({s.source, s.destination});
  return convpath_value(path);
}

zt_value conv_source_encoding(zt_value self) { return enc_object_or_nil(conv_of(self).c->source); }
zt_value conv_destination_encoding(zt_value self) { return enc_object_or_nil(conv_of(self).c->destination); }

using Fn = zt_value (*)();
// Erases the signature so that methods of different shapes fit one table. The arity registered
// with each has to match its real parameters, as the compiler can no longer check it.
template <typename F>
Fn fn(F f) {
  return reinterpret_cast<Fn>(f);
}

}  // namespace

// Sets up the error classes before anything that can raise them is registered. Both String methods
// and the Converter class depend on the handles set here.
void init_transcode() {
  eInvalidByteSequence = define_error("InvalidByteSequenceError");
  eUndefinedConversion = define_error("UndefinedConversionError");
  eConverterNotFound = define_error("ConverterNotFoundError");
  zt_define_method(zt_cString, "encode", fn(str_encode), -1);
  zt_define_method(zt_cString, "encode!", fn(str_encode_bang), -1);

  for (zt_value k : {eInvalidByteSequence, eUndefinedConversion, eConverterNotFound}) {
    zt_define_method(k, "source_encoding_name", fn(err_src_name), 0);
    zt_define_method(k, "destination_encoding_name", fn(err_dst_name), 0);
    zt_define_method(k, "source_encoding", fn(err_src), 0);
    zt_define_method(k, "destination_encoding", fn(err_dst), 0);
  }
  zt_define_method(eInvalidByteSequence, "error_bytes", fn(err_error_bytes), 0);
  zt_define_method(eInvalidByteSequence, "readagain_bytes", fn(err_readagain_bytes), 0);
  zt_define_method(eInvalidByteSequence, "incomplete_input?", fn(err_incomplete), 0);
  zt_define_method(eUndefinedConversion, "error_char", fn(err_error_char), 0);

  cConverter = zt_define_class_under(zt_cEncoding, "Converter", zt_cObject);
  zt_define_alloc_func(cConverter, conv_alloc);
  static const struct {
    const char *name;
    int value;
  } constants[] = {
      {"INVALID_MASK", F_INVALID_MASK},
      {"INVALID_REPLACE", F_INVALID_REPLACE},
      {"UNDEF_MASK", F_UNDEF_MASK},
      {"UNDEF_REPLACE", F_UNDEF_REPLACE},
      {"UNDEF_HEX_CHARREF", F_UNDEF_HEX_CHARREF},
      {"PARTIAL_INPUT", F_PARTIAL_INPUT},
      {"AFTER_OUTPUT", F_AFTER_OUTPUT},
      {"UNIVERSAL_NEWLINE_DECORATOR", F_UNIVERSAL_NEWLINE},
      {"CRLF_NEWLINE_DECORATOR", F_CRLF_NEWLINE},
      {"CR_NEWLINE_DECORATOR", F_CR_NEWLINE},
      {"XML_TEXT_DECORATOR", F_XML_TEXT},
      {"XML_ATTR_CONTENT_DECORATOR", F_XML_ATTR_CONTENT},
      {"XML_ATTR_QUOTE_DECORATOR", F_XML_ATTR_QUOTE},
  };
  // These values can be combined into the integer flags that conv_args and primitive_convert
  // accept.
  for (const auto &c : constants) zt_define_const(cConverter, c.name, ZT_INT2FIX(c.value));
  zt_define_singleton_method(cConverter, "search_convpath", fn(conv_s_search_convpath), -1);
  static const struct {
    const char *name;
    Fn f;
    // -1 marks a function taking argc, argv and self; other values count the arguments after self.
    int arity;
  } methods[] = {
      {"initialize", fn(conv_initialize), -1},
      {"convert", fn(conv_convert), 1},
      {"finish", fn(conv_finish), 0},
      {"primitive_convert", fn(conv_primitive_convert), -1},
      {"primitive_errinfo", fn(conv_primitive_errinfo), 0},
      {"last_error", fn(conv_last_error), 0},
      {"insert_output", fn(conv_insert_output), 1},
      {"putback", fn(conv_putback), -1},
      {"replacement", fn(conv_replacement), 0},
      {"replacement=", fn(conv_set_replacement), 1},
      {"convpath", fn(conv_convpath), 0},
      {"source_encoding", fn(conv_source_encoding), 0},
      {"destination_encoding", fn(conv_destination_encoding), 0},
  };
  for (const auto &m : methods) zt_define_method(cConverter, m.name, m.f, m.arity);
}

}  // namespace zt

extern "C" {

// Binary on either side means there are no characters to map, so the string is returned as it is,
// as it is for a null or equal target. Otherwise a failed conversion raises.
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
  // Marked before the conversion, which copies the taint to its result; if the conversion fails,
  // the string in the external encoding is returned, still marked.
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  zt_encoding_def *in = zt_default_internal_encoding();
  return in ? zt_str_conv_enc(s, nullptr, in) : s;
}

// Stays in the external encoding even when a default internal one is set, unlike
// zt_external_str_new.
zt_value zt_filesystem_str_new_cstr(const char *ptr) {
  zt_value s = zt_enc_str_new(ptr, (long)strlen(ptr), zt_default_external_encoding());
  ZT_HEADER(s)->flags |= ZT_FLAG_TAINTED;
  return s;
}

}  // extern "C"
