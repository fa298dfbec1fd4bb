// StringScanner: a cursor over a script's string, advanced by regular-expression matches
// at or after it, by characters and by bytes.
//
//   StringScanner < Object
//   StringScanner::Error < StandardError   (also the top-level ScanError)
#include <cstdio>
#include <cstring>

#include "zolt/encoding.h"
#include "zolt/onig.h"
#include "zolt/zolt.h"

namespace {

// Set while prev and regs describe a successful match. Methods that report on the last match
// return nil without it, and unscan raises.
constexpr uint64_t SCANNER_MATCHED = 1;

// The cursor state behind one StringScanner object. All positions are byte offsets, not character
// counts.
struct scanner_record {
  uint64_t flags;
  // Nil until initialize or string= supplies a string. The object is shared with the script, which
  // may change its length between calls.
  zt_value str;
  // Where the cursor stood before the last match. The offsets in regs count from here, and unscan
  // returns here.
  int64_t prev;
  // Can lie beyond the end if the script shortens the string, so users of it compare it with the
  // current length.
  int64_t curr;
  OnigRegion regs;
};

zt_value cStringScanner, cScanError;
zt_ident id_byteslice;

void lexcursor_mark(void *p) { zt_gc_mark(static_cast<scanner_record *>(p)->str); }

// The 0 makes the region release its arrays but not itself, since it is embedded in the record
// freed next.
void lexcursor_free(void *p) {
  auto *s = static_cast<scanner_record *>(p);
  onig_region_free(&s->regs, 0);
  zolt_xfree(s);
}

size_t lexcursor_memsize(const void *p) {
  if (!p) return 0;
  auto *s = static_cast<const scanner_record *>(p);
  return sizeof(scanner_record) + onig_region_memsize(&s->regs);
}

const zt_data_descriptor lexcursor_type = {
    "StringScanner", lexcursor_mark, lexcursor_free, lexcursor_memsize, {nullptr, nullptr},
    nullptr,         nullptr};

// Keeps a value live up to this point (its bytes are used across allocations).
inline void keep_alive(zt_value v) { asm volatile("" : : "g"(v) : "memory"); }

bool matched(const scanner_record *s) { return s->flags & SCANNER_MATCHED; }
void set_matched(scanner_record *s) { s->flags |= SCANNER_MATCHED; }
void clear_matched(scanner_record *s) { s->flags &= ~SCANNER_MATCHED; }
int64_t slen(const scanner_record *s) { return zt_string_length(s->str); }
const char *sptr(const scanner_record *s) { return zt_string_ptr(s->str); }
bool eos(const scanner_record *s) { return s->curr >= slen(s); }

// A scanner's record; anything else goes to the core's check, which raises its type error.
scanner_record *check_lexcursor(zt_value self) {
  if (!ZT_SPECIAL_CONST_P(self) && ZT_BUILTIN_TYPE(self) == T_DATA) {
    auto *o = reinterpret_cast<const zt_typed_data_object *>(self);
    if (o->typed_flag == 1 && o->type == &lexcursor_type) return static_cast<scanner_record *>(o->data);
  }
  return static_cast<scanner_record *>(zt_check_typeddata(self, &lexcursor_type));
}

// The entry check for methods that need a string. Those that must also work before one is set call
// check_lexcursor directly.
scanner_record *get_scanner(zt_value self) {
  scanner_record *s = check_lexcursor(self);
  if (s->str == ZT_VALUE_NIL) zt_raise(zt_eArgError, "uninitialized StringScanner object");
  return s;
}

// Passes the taint and untrusted marks of the scanned string on to a derived value. Marks are
// added, not removed.
zt_value infect(zt_value v, const scanner_record *s) {
  if (!ZT_SPECIAL_CONST_P(v) && !ZT_SPECIAL_CONST_P(s->str) && zt_type(v) != T_NODE)
    ZT_HEADER(v)->flags |= ZT_HEADER(s->str)->flags & (ZT_FLAG_TAINTED | ZT_FLAG_UNTRUSTED);
  return v;
}

zt_value str_new(const scanner_record *s, const char *p, long len) {
  zt_value str = zt_str_new(p, len);
  zt_enc_copy(str, s->str);
  return str;
}

// Both ends are absolute offsets in the string. A start beyond the end gives nil, a start exactly
// at the end gives an empty string, and an end too far out is cut back: with 10 bytes, 8 to 12
// yields bytes 8 and 9.
zt_value extract_range(const scanner_record *s, int64_t beg, int64_t end) {
  int64_t L = slen(s);
  if (beg > L) return ZT_VALUE_NIL;
  if (end > L) end = L;
  return infect(str_new(s, sptr(s) + beg, (long)(end - beg)), s);
}

zt_value extract_beg_len(const scanner_record *s, int64_t beg, int64_t len) {
  int64_t L = slen(s);
  if (beg > L) return ZT_VALUE_NIL;
  if (beg + len > L) len = L - beg;
  return infect(str_new(s, sptr(s) + beg, (long)len), s);
}

// getch and get_byte run no regular expression, so this writes a region with group 0 covering the
// bytes just passed. matched, pre_match and the like then work after them too. prev and curr must
// already be updated.
void adjust_registers_to_matched(scanner_record *s) {
  onig_region_clear(&s->regs);
  onig_region_set(&s->regs, 0, 0, (int)(s->curr - s->prev));
}

// ---- construction ----

zt_value lexcursor_s_allocate(zt_value klass) {
  // The record is made complete before the object is created, because the collector may mark it
  // from then on.
  auto *s = static_cast<scanner_record *>(zolt_xcalloc(1, sizeof(scanner_record)));
  s->flags = 0;
  onig_region_init(&s->regs);
  s->str = ZT_VALUE_NIL;
  return zt_data_typed_object_alloc(klass, s, &lexcursor_type);
}

zt_value lexcursor_initialize(int argc, const zt_value *argv, zt_value self) {
  // The string is still nil at this point, so get_scanner would refuse the object.
  scanner_record *s = check_lexcursor(self);
  zt_value str = ZT_VALUE_NIL, need_dup = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "11", &str, &need_dup);
  zt_string_value(&str);
  s->str = str;
  return self;
}

// Both scanners refer to the same string afterwards, but positions and match state are separate.
// The region is copied in full, so each scanner frees its own arrays.
zt_value lexcursor_init_copy(zt_value self, zt_value other) {
  if (self == other) return self;
  scanner_record *s = check_lexcursor(self);
  scanner_record *o = check_lexcursor(other);
  s->flags = o->flags;
  s->str = o->str;
  s->prev = o->prev;
  s->curr = o->curr;
  onig_region_copy(&s->regs, &o->regs);
  return self;
}

zt_value lexcursor_s_mustc(zt_value self) { return self; }

zt_value lexcursor_reset(zt_value self) {
  scanner_record *s = get_scanner(self);
  s->curr = 0;
  // Without this, matched and unscan would still answer for a match made before the cursor jumped.
  clear_matched(s);
  return self;
}

zt_value lexcursor_terminate(zt_value self) {
  scanner_record *s = get_scanner(self);
  s->curr = slen(s);
  clear_matched(s);
  return self;
}

zt_value lexcursor_clear(zt_value self) {
  zt_warning("StringScanner#clear is obsolete; use #terminate instead");
  return lexcursor_terminate(self);
}

zt_value lexcursor_get_string(zt_value self) { return get_scanner(self)->str; }

// Works on an uninitialized scanner as well. The string is held as given, without a copy, and the
// old position and match are dropped because they belong to the previous string.
zt_value lexcursor_set_string(zt_value self, zt_value str) {
  scanner_record *s = check_lexcursor(self);
  zt_string_value(&str);
  s->str = str;
  s->curr = 0;
  clear_matched(s);
  return str;
}

// Appends to the held string itself, so other holders of that string see the change. The position
// and the last match stay valid, as the bytes before the old end do not move.
zt_value lexcursor_concat(zt_value self, zt_value str) {
  scanner_record *s = get_scanner(self);
  zt_string_value(&str);
  zt_str_append(s->str, str);
  keep_alive(str);
  return self;
}

zt_value lexcursor_get_pos(zt_value self) { return zt_long2num_inline(get_scanner(self)->curr); }

// Counts the characters in the bytes before the cursor. After a single three-byte UTF-8 character
// the position is 3 but the character position is 1.
zt_value lexcursor_get_charpos(zt_value self) {
  scanner_record *s = get_scanner(self);
  zt_value sub = zt_funcall(s->str, id_byteslice, 2, ZT_INT2FIX(0), zt_long2num_inline(s->curr));
  return zt_str_length(sub);
}

// The position is a 64-bit byte offset: strings over 2 GiB can be positioned anywhere.
zt_value lexcursor_set_pos(zt_value self, zt_value v) {
  scanner_record *s = get_scanner(self);
  int64_t i = zt_num2long_inline(v);
  int64_t L = slen(s);
  // Negative positions count from the end: -2 in a string of 10 bytes means 8. The length itself
  // is allowed and puts the cursor at the end. The last match is left as it was.
  if (i < 0) i += L;
  if (i < 0 || i > L) zt_raise(zt_eRangeError, "index out of range");
  s->curr = i;
  return zt_long2num_inline(i);
}

// ---- matching ----

zt_value lexcursor_do_scan(zt_value self, zt_value pattern, bool advance, bool want_string,
                           bool anchored) {
  // All scan, check, skip and search methods end here. advance moves the cursor past the match,
  // want_string returns text instead of a byte count, and anchored demands that the match start at
  // the cursor.
  if (ZT_SPECIAL_CONST_P(pattern) || ZT_BUILTIN_TYPE(pattern) != T_REGEXP)
    zt_check_type(pattern, T_REGEXP);
  scanner_record *s = get_scanner(self);
  // Cleared before matching, so a failed attempt leaves no match record behind, while the cursor
  // stays where it was.
  clear_matched(s);
  int64_t L = slen(s);
  if (s->curr > L) return ZT_VALUE_NIL;

  zt_reg_prepare_re(pattern, s->str);
  auto *re = (zt_regexp_object *)(uintptr_t)pattern;
  // Fetched after zt_reg_prepare_re has run for this string, so that a pattern changed by that
  // call is the one used.
  OnigRegex reg = zt_reg_onig_pattern(pattern);
  // Marks the pattern as in use during the engine call. The count is lowered again before any of
  // the raises below, so an error cannot leave it too high.
  re->usecnt++;
  const auto *p = (const OnigUChar *)sptr(s);
  OnigPosition ret;
  if (anchored)
    ret = onig_match(reg, p + s->curr, p + L, p + s->curr, &s->regs, ONIG_OPTION_NONE);
  else
    ret = onig_search(reg, p + s->curr, p + L, p + s->curr, p + L, &s->regs, ONIG_OPTION_NONE);
  re->usecnt--;
  keep_alive(pattern);

  if (ret == ONIG_NO_SUPPORT_CONFIG) zt_raise(cScanError, "regexp buffer overflow");
  if (ret == ONIG_MISMATCH) return ZT_VALUE_NIL;
  // an engine that gave up (match limits, memory) is not a failed match
  if (ret < 0) {
    const char *why = ret == ONIGERR_MATCH_STACK_LIMIT_OVER ? "match stack limit over"
                      : ret == ONIGERR_MEMORY               ? "failed to allocate memory"
                                                            : "regexp engine failure";
    zt_raise(cScanError, "%s (%ld)", why, (long)ret);
  }

  set_matched(s);
  // Must be recorded before the cursor moves, since the region's offsets count from it.
  s->prev = s->curr;
  // Measured from the old cursor, so a search includes the bytes it skipped. For "foo bar" at 0,
  // scan_until with /bar/ returns "foo bar" and moves to 7, while matched gives just "bar".
  long end0 = s->regs.end[0];
  if (advance) s->curr += end0;
  if (want_string) return extract_beg_len(s, s->prev, end0);
  return ZT_INT2FIX(end0);
}

zt_value lexcursor_scan(zt_value self, zt_value re) { return lexcursor_do_scan(self, re, true, true, true); }
zt_value lexcursor_match_p(zt_value self, zt_value re) { return lexcursor_do_scan(self, re, false, false, true); }
zt_value lexcursor_skip(zt_value self, zt_value re) { return lexcursor_do_scan(self, re, true, false, true); }
zt_value lexcursor_check(zt_value self, zt_value re) { return lexcursor_do_scan(self, re, false, true, true); }
// Here the caller chooses: s decides whether the cursor moves, f whether text or a length comes
// back.
zt_value lexcursor_scan_full(zt_value self, zt_value re, zt_value s, zt_value f) {
  return lexcursor_do_scan(self, re, ZT_TEST(s), ZT_TEST(f), true);
}
// From here on the match may start anywhere after the cursor.
zt_value lexcursor_scan_until(zt_value self, zt_value re) { return lexcursor_do_scan(self, re, true, true, false); }
zt_value lexcursor_exist_p(zt_value self, zt_value re) { return lexcursor_do_scan(self, re, false, false, false); }
zt_value lexcursor_skip_until(zt_value self, zt_value re) { return lexcursor_do_scan(self, re, true, false, false); }
zt_value lexcursor_check_until(zt_value self, zt_value re) { return lexcursor_do_scan(self, re, false, true, false); }
zt_value lexcursor_search_full(zt_value self, zt_value re, zt_value s, zt_value f) {
  return lexcursor_do_scan(self, re, ZT_TEST(s), ZT_TEST(f), false);
}

// ---- characters and bytes ----

zt_value lexcursor_getch(zt_value self) {
  // Advances by one character in the string's encoding and records it as a match, so unscan can
  // undo it.
  scanner_record *s = get_scanner(self);
  clear_matched(s);
  if (eos(s)) return ZT_VALUE_NIL;
  int64_t L = slen(s);
  const char *p = sptr(s);
  // a character cut short by the end of the string gives the bytes that remain
  int64_t n = zt_enc_precise_mbclen(p + s->curr, p + L, zt_enc_get(s->str));
  // Results below -1 mean that the character needs more bytes than are left: two remaining bytes
  // of a three-byte UTF-8 character come back together.
  if (n < -1) n = L - s->curr;
  // An invalid sequence advances by a single byte, so repeated calls still reach the end.
  if (n <= 0) n = 1;
  if (n > L - s->curr) n = L - s->curr;
  s->prev = s->curr;
  s->curr += n;
  set_matched(s);
  adjust_registers_to_matched(s);
  return extract_range(s, s->prev + s->regs.beg[0], s->prev + s->regs.end[0]);
}

// Steps one byte whatever the encoding, so the returned string may hold just a part of a
// character.
zt_value lexcursor_get_byte(zt_value self) {
  scanner_record *s = get_scanner(self);
  clear_matched(s);
  if (eos(s)) return ZT_VALUE_NIL;
  s->prev = s->curr;
  s->curr++;
  set_matched(s);
  adjust_registers_to_matched(s);
  return extract_range(s, s->prev + s->regs.beg[0], s->prev + s->regs.end[0]);
}

zt_value lexcursor_getbyte(zt_value self) {
  zt_warning("StringScanner#getbyte is obsolete; use #get_byte instead");
  return lexcursor_get_byte(self);
}

// Leaves both the cursor and the last match untouched, so it can be used between a scan and a
// question about its result.
zt_value lexcursor_peek(zt_value self, zt_value vlen) {
  int64_t len = zt_num2long_inline(vlen);
  scanner_record *s = get_scanner(self);
  // a negative count is refused before anything is allocated
  if (len < 0) zt_raise(zt_eArgError, "negative string size (or size too big)");
  if (eos(s)) return infect(str_new(s, "", 0), s);
  // Cut to what is left before any addition, so a huge count cannot overflow the end offset: with
  // 3 bytes remaining, a count of 10 returns 3.
  if (len > slen(s) - s->curr) len = slen(s) - s->curr;
  return extract_beg_len(s, s->curr, len);
}

zt_value lexcursor_peep(zt_value self, zt_value vlen) {
  zt_warning("StringScanner#peep is obsolete; use #peek instead");
  return lexcursor_peek(self, vlen);
}

zt_value lexcursor_unscan(zt_value self) {
  scanner_record *s = get_scanner(self);
  // There is one step of undo. The match flag is cleared below, so a second call in a row raises.
  if (!matched(s)) zt_raise(cScanError, "unscan failed: previous match record not exist");
  s->curr = s->prev;
  clear_matched(s);
  return self;
}

// True at the start of the string or directly after a newline byte, and nil if the cursor lies
// beyond the end.
zt_value lexcursor_bol_p(zt_value self) {
  scanner_record *s = get_scanner(self);
  if (s->curr > slen(s)) return ZT_VALUE_NIL;
  if (s->curr == 0) return ZT_VALUE_TRUE;
  return ZT_BOOL(sptr(s)[s->curr - 1] == '\n');
}

zt_value lexcursor_eos_p(zt_value self) { return ZT_BOOL(eos(get_scanner(self))); }

zt_value lexcursor_empty_p(zt_value self) {
  zt_warning("StringScanner#empty? is obsolete; use #eos? instead");
  return lexcursor_eos_p(self);
}

zt_value lexcursor_rest_p(zt_value self) { return ZT_BOOL(!eos(get_scanner(self))); }
zt_value lexcursor_matched_p(zt_value self) { return ZT_BOOL(matched(get_scanner(self))); }

// Gives the text of group 0 alone, without the bytes a search skipped to reach it.
zt_value lexcursor_matched(zt_value self) {
  scanner_record *s = get_scanner(self);
  if (!matched(s)) return ZT_VALUE_NIL;
  return extract_range(s, s->prev + s->regs.beg[0], s->prev + s->regs.end[0]);
}

zt_value lexcursor_matched_size(zt_value self) {
  scanner_record *s = get_scanner(self);
  if (!matched(s)) return ZT_VALUE_NIL;
  // A size in bytes, not in characters.
  return ZT_INT2FIX(s->regs.end[0] - s->regs.beg[0]);
}

zt_value lexcursor_aref(zt_value self, zt_value idx) {
  scanner_record *s = get_scanner(self);
  if (!matched(s)) return ZT_VALUE_NIL;
  int64_t i = zt_num2long_inline(idx);
  // Group 0 is part of the count, so with a whole match and two groups there are 3 entries and
  // index -1 becomes 2, the last group.
  if (i < 0) i += s->regs.num_regs;
  if (i < 0 || i >= s->regs.num_regs) return ZT_VALUE_NIL;
  // A start of -1 marks a group that took no part in the match, which differs from one that
  // matched an empty string.
  if (s->regs.beg[i] == -1) return ZT_VALUE_NIL;
  return extract_range(s, s->prev + s->regs.beg[i], s->prev + s->regs.end[i]);
}

// Starts at the beginning of the string and not at the previous cursor, so text consumed by
// earlier scans is included.
zt_value lexcursor_pre_match(zt_value self) {
  scanner_record *s = get_scanner(self);
  if (!matched(s)) return ZT_VALUE_NIL;
  return extract_range(s, 0, s->prev + s->regs.beg[0]);
}

// Measured from the end of the match, not from the cursor. The two differ after check, which does
// not move it.
zt_value lexcursor_post_match(zt_value self) {
  scanner_record *s = get_scanner(self);
  if (!matched(s)) return ZT_VALUE_NIL;
  return extract_range(s, s->prev + s->regs.end[0], slen(s));
}

zt_value lexcursor_rest(zt_value self) {
  scanner_record *s = get_scanner(self);
  // At the end this gives an empty string rather than nil, with the encoding and marks of the
  // scanned string.
  if (eos(s)) return infect(str_new(s, "", 0), s);
  return extract_range(s, s->curr, slen(s));
}

zt_value lexcursor_rest_size(zt_value self) {
  scanner_record *s = get_scanner(self);
  if (eos(s)) return ZT_INT2FIX(0);
  return zt_long2num_inline(slen(s) - s->curr);
}

zt_value lexcursor_restsize(zt_value self) {
  zt_warning("StringScanner#restsize is obsolete; use #rest_size instead");
  return lexcursor_rest_size(self);
}

// ---- inspect ----

constexpr int kInspectLen = 5;

// Shows up to five bytes before the cursor. With "test string" at 7, that is "...st st"; at 5 the
// whole "test " fits and no dots are added.
zt_value inspect1(const scanner_record *s) {
  zt_value str;
  if (s->curr > kInspectLen) {
    str = zt_str_new("...", 3);
    zt_str_cat(str, sptr(s) + s->curr - kInspectLen, kInspectLen);
  } else {
    str = zt_str_new(sptr(s), (long)s->curr);
  }
  return zt_str_dump(str);
}

// The counterpart for the text ahead: up to five bytes from the cursor, with dots after them if
// more follow.
zt_value inspect2(const scanner_record *s) {
  int64_t rest = slen(s) - s->curr;
  zt_value str;
  if (rest > kInspectLen) {
    str = zt_str_new(sptr(s) + s->curr, kInspectLen);
    zt_str_cat(str, "...", 3);
  } else {
    str = zt_str_new(sptr(s) + s->curr, (long)rest);
  }
  return zt_str_dump(str);
}

// Also describes an uninitialized scanner instead of raising. At position 5 of "test string" the
// result is #<StringScanner 5/11 "test " @ "strin...">.
zt_value lexcursor_inspect(zt_value self) {
  scanner_record *s = check_lexcursor(self);
  const char *name = zt_class2name(zt_class_of(self));
  char buf[256];
  if (s->str == ZT_VALUE_NIL) {
    zolt_snprintf(buf, sizeof buf, "#<%s (uninitialized)>", name);
    return zt_str_new_cstr(buf);
  }
  if (eos(s)) {
    zolt_snprintf(buf, sizeof buf, "#<%s fin>", name);
    return infect(zt_str_new_cstr(buf), s);
  }
  // Nothing precedes the cursor here, so the part before the @ is left out.
  if (s->curr == 0) {
    zt_value b = inspect2(s);
    zolt_snprintf(buf, sizeof buf, "#<%s %ld/%ld @ %s>", name, (long)s->curr, (long)slen(s),
             zt_string_ptr(b));
    keep_alive(b);
    return infect(zt_str_new_cstr(buf), s);
  }
  zt_value a = inspect1(s);
  zt_value b = inspect2(s);
  zolt_snprintf(buf, sizeof buf, "#<%s %ld/%ld %s @ %s>", name, (long)s->curr, (long)slen(s),
           zt_string_ptr(a), zt_string_ptr(b));
  // The formatting above used raw pointers into both strings, so they must stay reachable until it
  // is done.
  keep_alive(a);
  keep_alive(b);
  return infect(zt_str_new_cstr(buf), s);
}

void define_frozen_const(zt_value klass, const char *name, const char *text) {
  zt_value s = zt_str_new_cstr(text);
  zt_obj_freeze(s);
  zt_const_set(klass, zt_intern(name), s);
}

}  // namespace

extern "C" ZT_API void Init_lexcursor(void) {
  zt_ident id_scanerr = zt_intern("ScanError");
  id_byteslice = zt_intern("byteslice");

  cStringScanner = zt_define_class("StringScanner", zt_cObject);
  cScanError = zt_define_class_under(cStringScanner, "Error", zt_eStandardError);
  // An existing top-level ScanError is kept as it is, and the scanner raises its own Error class
  // in either case.
  if (!zt_const_defined(zt_cObject, id_scanerr)) zt_const_set(zt_cObject, id_scanerr, cScanError);
  define_frozen_const(cStringScanner, "Version", "0.7.0");
  define_frozen_const(cStringScanner, "Id", "lexcursor.cpp 0.7.0");

  zt_define_alloc_func(cStringScanner, lexcursor_s_allocate);
  // The -1 selects the calling form with an argument count and array, which initialize needs for
  // its optional argument.
  zt_define_private_method(cStringScanner, "initialize", zolt::method_fn(lexcursor_initialize), -1);
  zt_define_private_method(cStringScanner, "initialize_copy", zolt::method_fn(lexcursor_init_copy), 1);
  zt_define_singleton_method(cStringScanner, "must_C_version", zolt::method_fn(lexcursor_s_mustc), 0);

  zolt::define_methods(cStringScanner, {
      {"reset", zolt::method_fn(lexcursor_reset), 0},
      {"terminate", zolt::method_fn(lexcursor_terminate), 0},
      {"clear", zolt::method_fn(lexcursor_clear), 0},
      {"string", zolt::method_fn(lexcursor_get_string), 0},
      {"string=", zolt::method_fn(lexcursor_set_string), 1},
      {"concat", zolt::method_fn(lexcursor_concat), 1},
      {"<<", zolt::method_fn(lexcursor_concat), 1},
      {"pos", zolt::method_fn(lexcursor_get_pos), 0},
      {"pos=", zolt::method_fn(lexcursor_set_pos), 1},
      {"charpos", zolt::method_fn(lexcursor_get_charpos), 0},
      {"pointer", zolt::method_fn(lexcursor_get_pos), 0},
      {"pointer=", zolt::method_fn(lexcursor_set_pos), 1},
      {"scan", zolt::method_fn(lexcursor_scan), 1},
      {"skip", zolt::method_fn(lexcursor_skip), 1},
      {"match?", zolt::method_fn(lexcursor_match_p), 1},
      {"check", zolt::method_fn(lexcursor_check), 1},
      {"scan_full", zolt::method_fn(lexcursor_scan_full), 3},
      {"scan_until", zolt::method_fn(lexcursor_scan_until), 1},
      {"skip_until", zolt::method_fn(lexcursor_skip_until), 1},
      {"exist?", zolt::method_fn(lexcursor_exist_p), 1},
      {"check_until", zolt::method_fn(lexcursor_check_until), 1},
      {"search_full", zolt::method_fn(lexcursor_search_full), 3},
      {"getch", zolt::method_fn(lexcursor_getch), 0},
      {"get_byte", zolt::method_fn(lexcursor_get_byte), 0},
      {"getbyte", zolt::method_fn(lexcursor_getbyte), 0},
      {"peek", zolt::method_fn(lexcursor_peek), 1},
      {"peep", zolt::method_fn(lexcursor_peep), 1},
      {"unscan", zolt::method_fn(lexcursor_unscan), 0},
      {"beginning_of_line?", zolt::method_fn(lexcursor_bol_p), 0},
  });
  // The alias needs beginning_of_line? to be defined already, so it comes after the first list of
  // methods.
  zt_alias(cStringScanner, zt_intern("bol?"), zt_intern("beginning_of_line?"));
  zolt::define_methods(cStringScanner, {
      {"eos?", zolt::method_fn(lexcursor_eos_p), 0},
      {"empty?", zolt::method_fn(lexcursor_empty_p), 0},
      {"rest?", zolt::method_fn(lexcursor_rest_p), 0},
      {"matched?", zolt::method_fn(lexcursor_matched_p), 0},
      {"matched", zolt::method_fn(lexcursor_matched), 0},
      {"matched_size", zolt::method_fn(lexcursor_matched_size), 0},
      {"[]", zolt::method_fn(lexcursor_aref), 1},
      {"pre_match", zolt::method_fn(lexcursor_pre_match), 0},
      {"post_match", zolt::method_fn(lexcursor_post_match), 0},
      {"rest", zolt::method_fn(lexcursor_rest), 0},
      {"rest_size", zolt::method_fn(lexcursor_rest_size), 0},
      {"restsize", zolt::method_fn(lexcursor_restsize), 0},
      {"inspect", zolt::method_fn(lexcursor_inspect), 0},
  });
}
