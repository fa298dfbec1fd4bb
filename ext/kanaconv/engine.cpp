// The converter engine: options, stage chains, the ISO-2022 main loop, input-code
// detection, decoders, mapping-table conversions, filters and encoders.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kanaconv_internal.h"

namespace kanaconv {
namespace {

#include "kanaconv_tables.inc"

// The end mark lies outside the byte range, so a data byte of 0xFF cannot be taken for it. On the
// output side it travels as c2 of a pair and tells the stages to flush what they hold before the
// conversion ends.
constexpr kchar EOF_ = -1;
// Tag for a character carried as a code point instead of a JIS pair: c2 is 0 and c1 is the tag
// ORed with the code point, so U+3094 travels as (0, 0x1003094). Code that needs the bare number
// masks with 0xFFFFFF.
constexpr kchar UNICODE_CLASS = 0x1000000;
// These values name shift states in input_mode and output_mode, and ISO_8859_1_MODE and X0201_KANA
// also stand as c2 of a pair. 0x1013 is above 0xFF, so the kana marker cannot be confused with a
// row byte.
constexpr kchar ASCII_MODE = 0, ISO_8859_1_MODE = 1, X0201_KANA = 0x1013, X0212_MODE = 0x1159,
                X0208_MODE = 0x1168, X0213_PLANE2_MODE = 0x1229, X0213_PLANE1_MODE = 0x1233;
// ORed onto a 7-bit row to mark the second kanji plane: row 0x22 becomes 0x8F22. is_eucg3 tests
// for this prefix, and masking with 0x7F gives the row back.
constexpr kchar X0212_PREFIX = 0x8F00;
constexpr kchar ESC = 0x1B, SO = 0x0E, SI = 0x0F, LF = 0x0A, CR = 0x0D, SP = 0x20, TAB = 0x09,
                BS = 0x08, FF = 0x0C;
// Negative results a decoder uses to ask for more input or to report that nothing was written. The
// request codes are served by serve_result or by the UTF-16 and UTF-32 loops; a scalar reported as
// invalid is dropped there without output.
constexpr int NEED_ONE_BYTE = -1, NEED_TWO_BYTES = -2, WAIT_COMBINING_UTF8 = -3,
              INVALID_SCALAR = -13, WAIT_COMBINING = -14, NOT_COMBINED = -15;
// The digits of the last two names give the byte order inside a four-byte unit. Those two orders
// are set by check_bom alone and are read by utf32_to_char; the UTF-16 code distinguishes
// big-endian from everything else.
constexpr int ENDIAN_BIG = 1, ENDIAN_LITTLE = 2, ENDIAN_2143 = 3, ENDIAN_3412 = 4;
// The bits are ordered by severity. lowest_score compares whole scores as numbers, so one higher
// bit outweighs all lower ones together: a single SCORE_INVALID is 0x100, while the other eight
// bits add up to 0xFF. Bits are ORed in, so repeated findings do not add up.
constexpr int SCORE_LEVEL2_KANJI = 0x1, SCORE_HALFWIDTH_KANA = 0x2, SCORE_VENDOR_ROW = 0x4,
              SCORE_CP932_EXT = 0x8, SCORE_JIS_X0212 = 0x10, SCORE_X0213_ONLY = 0x20,
              SCORE_UNMAPPED = 0x40, SCORE_NO_MIME_LABEL = 0x80, SCORE_INVALID = 0x100;

// EOF_ does not pass this test: its top byte is 0xFF, not 0x01.
inline bool is_unicode(kchar c) { return (c & 0xFF000000) == UNICODE_CLASS; }
// Masks to 16 bits first, so EOF_ gives 0xFF and the kana marker 0x1013 gives 0x10; neither is
// taken for the 0x8F prefix.
inline bool is_eucg3(kchar c2) { return ((c2 & 0xFFFF) >> 8) == 0x8F; }
inline bool in_range(kchar c, kchar lo, kchar hi) { return lo <= c && c <= hi; }

// ---- stage kinds ----
using getc_fn = kchar (*)();
using ungetc_fn = kchar (*)(kchar);
using iconv_fn = kchar (*)(kchar, kchar, kchar);
using oconv_fn = void (*)(kchar, kchar);
using putc_fn = void (*)(kchar);

// Stops the conversion with a runtime error. It serves both for a stage that was not wired and for
// a push-back stack or hold buffer that would overflow, so that neither ends in a wild call or an
// overrun.
[[noreturn]] void connection_failure() {
  zt_raise(zt_eRuntimeError, "kanaconv internal module connection failure.");
}
// Placeholder for output stages. A pair sent through a stage that module_connection did not wire
// raises an error here instead of jumping through a null pointer.
void no_connection(kchar, kchar) { connection_failure(); }

// ---- push-back stacks: fixed, never grown ----
template <int N>
struct PushBack {
  // Last in, first out: look-ahead bytes have to be pushed in reverse of the order in which they
  // were read, or they come back swapped.
  kchar items[N];
  int len = 0;
  void clear() { len = 0; }
  bool empty() const { return len == 0; }
  // The capacity is fixed, so a push onto a full stack raises instead of writing past the array.
  void push(kchar c) {
    if (len >= N) connection_failure();
    items[len++] = c;
  }
  // There is no check for an empty stack; callers test empty() or len first.
  kchar pop() { return items[--len]; }
};

// One input code under consideration. A recogniser follows the bytes in state and pending, and
// collects evidence against its code in score. The UTF-16 and UTF-32 entries have no recogniser,
// so a byte-order mark or an explicit choice is what selects them.
struct Candidate {
  const char *name;
  // -1 means disabled by malformed input, 0 means between characters, and positive values mean
  // that a character has begun. What the positive values stand for differs between the
  // recognisers.
  int state;
  int score;
  int pending_count;
  // The bytes of the character in progress. The Shift_JIS and UTF-8 recognisers overwrite the
  // first two with the JIS pair before scoring, so code_score sees one form whatever the input
  // code is.
  kchar pending[3];
  void (*scan)(Candidate *, kchar);
  // Besides doing the decoding, the function's address is the key by which find_inputcode_byfunc
  // gets from the current decoder back to this entry.
  iconv_fn decoder;
};

// ---- the globals (reinit puts every one back) ----
struct Options {
  // Everything the option letters and encoding names can set. Null means no encoding was named: on
  // input the bytes are then examined by the recognisers, on output the default encoding is filled
  // in when the chains are wired.
  const Encoding *input_encoding = nullptr;
  const Encoding *output_encoding = nullptr;
  // mime_f 8 selects strict recognition of encoded words, other non-zero values the lenient one,
  // and 0 turns it off. mimebuf_f 7 means that the whole input is one encoded stream without word
  // openings.
  int unbuf_f = 0, rot_f = 0, hira_f = 0, alpha_f = 0, mime_f = 8, mimebuf_f = 0;
  // mime_decode_mode is 0 for none, 1 while saved bytes are replayed as plain text, or the letter
  // B or Q. mimeout_f is 1 for encoded words and 7 for a fully encoded output. mimeout_mode also
  // serves as the phase of the Base64 writer; see mimeout_addchar.
  int mime_decode_mode = 0, mimeout_f = 0, mimeout_mode = 0, broken_f = 0, iso8859_f = 0;
  // x0201_f starts at -1 for unset, so that an encoding can supply its own default without
  // overriding an explicit choice. ms_ucs_map_f picks the Unicode mapping tables: 0 default, 1 ms,
  // 2 932, 3 mac.
  int x0201_f = -1, iso2022jp_f = 0, ms_ucs_map_f = 0, no_cp932ext_f = 0;
  int no_best_fit_chars_f = 0;
  // Called by the JIS-family encoders for a character their code cannot express. Null means such
  // characters are dropped.
  void (*encode_fallback)(kchar) = nullptr;
  int unicode_subchar = '?';
  kchar subchar_c2 = 0, subchar_c1 = '?';  // the substitute's pair, JIS X 0212 prefix kept
  int input_endian = ENDIAN_BIG, output_bom_f = 0, output_endian = ENDIAN_BIG;
  int nfc_f = 0, cap_f = 0, url_f = 0, numchar_f = 0, noout_f = 0, debug_f = 0, guess_f = 0;
  // cp932inv_f has three states: 1 is the default and may be switched off by an encoding, -1 is an
  // explicit request that stays on, and 0 is off. Tests of the form if (cp932inv_f) treat 1 and -1
  // alike.
  int cp51932_f = 1, cp932inv_f = 1, x0212_f = 0, x0213_f = 0;
  // Indexed by the second byte of a Shift_JIS pair. A non-zero entry is written between the two
  // bytes, in front of the trail byte it protects.
  unsigned char prefix_table[256] = {};
  // Columns up to fold_len are filled freely. Between there and fold_len + fold_margin only text
  // that should not start a line may run on, as fold_conv decides.
  int fold_f = 0, fold_preserve_f = 0, fold_len = 0, fold_margin = 10;
  // Final bytes of the escape sequences that j_oconv writes when it switches to kanji and back to
  // single bytes.
  int kanji_intro = 'B', ascii_intro = 'B';
  // 0 leaves line ends as they are; otherwise it holds LF, CR or the two bytes 0x0D0A as one
  // number.
  int eolmode_f = 0;
  // Becomes 1 after a bare double dash; from then on options() ignores further words.
  int option_mode = 0;
};

// State of one conversion. A byte comes in through i_getc, is assembled into a pair by the main
// loop, decoded by iconv, handed as (c2, c1) through the filters that start at oconv, and ends as
// bytes in o_putc. reinit has to run before the options of the next conversion are read, since the
// stages share these fields.
struct Engine {
  // 0 while the decoder is only a guess, 1 once detection or a byte-order mark has settled it, and
  // -1 when the input encoding was named. Tests for non-zero therefore accept both settled states,
  // while the fast detecting path asks for exactly 1.
  int estab_f = 0;
  // iconv_for_check remembers the last decoder whose name was reported, so set_iconv reports a
  // decoder when it changes and not on each call.
  iconv_fn iconv = nullptr, iconv_for_check = nullptr;
  // output_mode mirrors the shift state the reader of the output is in. The encoders also store 9,
  // 12 and 21 here; the MIME encoder uses them to choose the opening of a word.
  kchar input_mode = ASCII_MODE, output_mode = ASCII_MODE;
  const char *input_codename = nullptr;
  int hold_count = 0;
  // Folding state: the column reached, and the previous character. f_prev has bit 0x80 set after a
  // two-byte or kana character, and LF or SP there also record that a line end or blank has just
  // been dealt with.
  int f_line = 0, f_prev = 0;
  // A half-width katakana held by z_conv until the next character shows whether a sound mark
  // follows. z_prev2 is 0 when nothing is held.
  kchar z_prev1 = 0, z_prev2 = 0;
  // Set while eol_conv holds back a CR, so that CR LF becomes one line end and not two.
  kchar prev_cr = 0;
  getc_fn i_getc = nullptr, i_bgetc = nullptr;
  ungetc_fn i_ungetc = nullptr, i_bungetc = nullptr;
  // Each field named after a filter holds the stage that follows that filter. A filter passes its
  // result on through its own field, which is why the order of wiring fixes the order of
  // processing.
  oconv_fn oconv = no_connection, o_zconv = no_connection, o_fconv = no_connection,
           o_hira_conv = no_connection, o_iso2022jp_check_conv = no_connection,
           o_rot_conv = no_connection, o_eol_conv = no_connection, o_base64conv = no_connection;
  // o_putc receives the encoder's bytes. When MIME output is on, it is mime_putc, and o_mputc then
  // holds the real sink behind it.
  putc_fn o_putc = nullptr, o_mputc = nullptr;
  // Columns already written on the current output line. Every place that writes through o_mputc
  // and can be followed by more text on the line has to keep it in step, as the line breaks are
  // decided from it.
  int base64_count = 0;
  unsigned char mimeout_buf[76];  // plain text held back by the MIME encoder
  int mimeout_count = 0;
  // The previous byte of an unfinished Base64 group; its low bits go into the next output
  // character.
  int mimeout_carry = 0;
  // Counts nested calls of open_mime, which feeds held text back through mime_putc and can so
  // reach itself again.
  int open_depth = 0;
  // Sources of the input stages, one for each wrapper: a stage reads through its own field and
  // pushes back through the matching one below. The two must be rewired together, or a look-ahead
  // byte would return to a different stage from the one it came from.
  getc_fn i_mgetc = nullptr, i_mgetc_buf = nullptr, i_cgetc = nullptr, i_ugetc = nullptr,
          i_ngetc = nullptr, i_nfc_getc = nullptr;
  ungetc_fn i_mungetc = nullptr, i_mungetc_buf = nullptr, i_cungetc = nullptr,
            i_uungetc = nullptr, i_nungetc = nullptr, i_nfc_ungetc = nullptr;
  // The decoder in use before an encoded word named its own charset; unswitch_mime_getc puts it
  // back.
  iconv_fn mime_iconv_back = nullptr;
  // Working space of nfc_getc for one look-up, empty between calls. Nine is the longest
  // decomposition, in bytes, that the table holds.
  PushBack<9> nfc_pushback;
  // The last byte broken_getc read from below, kept to tell whether an escape sequence already has
  // its ESC.
  int broken_last = 0;
  bool in_subchar = false;
  PushBack<256> getc_pushback;
  PushBack<16> broken_pushback;
};

Options opt;
Engine eng;
// The JIS-to-Unicode rows of the current map options (fixed once the chains are wired).
const uint16_t *const *jis_rows_cache = nullptr;
// Bytes read before the input code was settled. h_conv scores them all first and then replays them
// through the chosen decoder.
kchar hold_buf[2048];

// Borrowed from the caller of set_input: the engine keeps the pointer and copies nothing, so the
// bytes have to stay valid until convert returns.
const unsigned char *input = nullptr;
int32_t i_len = 0, input_ctr = 0;
// If set, it takes the bytes one at a time whenever the buffer has no room; with the capacity of 0
// that set_sink leaves, this means every byte.
Sink sink = nullptr;
unsigned char *obuf = nullptr;
// Bytes written and bytes available in obuf. grow receives the addresses of obuf and ocap, so it
// can replace both.
int64_t octr = 0, ocap = 0;
Grow grow = nullptr;
int calls = 0;

// ---- forward declarations ----
kchar e_iconv(kchar, kchar, kchar);
kchar s_iconv(kchar, kchar, kchar);
kchar w_iconv(kchar, kchar, kchar);
kchar w_iconv16(kchar, kchar, kchar);
kchar w_iconv32(kchar, kchar, kchar);
void e_oconv(kchar, kchar);
void s_oconv(kchar, kchar);
void j_oconv(kchar, kchar);
void w_oconv(kchar, kchar);
void w_oconv16(kchar, kchar);
void w_oconv32(kchar, kchar);
void set_iconv(int f, iconv_fn decoder);
void e_status(Candidate *, kchar);
void s_status(Candidate *, kchar);
void w_status(Candidate *, kchar);
int e2s_conv(kchar c2, kchar c1, kchar *p2, kchar *p1);
int s2e_conv(kchar s1, kchar s2, kchar *p2, kchar *p1);
kchar e2w_conv(kchar c2, kchar c1);
int w2e_conv(kchar b1, kchar b2, kchar b3, kchar *p2, kchar *p1);
int w16e_conv(kchar val, kchar *p2, kchar *p1);

// Order matters twice: code_status looks at the first three entries by index as the ones with
// recognisers, and lowest_score settles a tie in favour of the earlier entry, so EUC-JP wins over
// Shift_JIS and that over UTF-8.
Candidate input_code_list[] = {
    {"EUC-JP", 0, 0, 0, {0, 0, 0}, e_status, e_iconv},
    {"Shift_JIS", 0, 0, 0, {0, 0, 0}, s_status, s_iconv},
    {"UTF-8", 0, 0, 0, {0, 0, 0}, w_status, w_iconv},
    {"UTF-16", 0, 0, 0, {0, 0, 0}, nullptr, w_iconv16},
    {"UTF-32", 0, 0, 0, {0, 0, 0}, nullptr, w_iconv32},
};

// ---- encodings named in the flag tables ----
bool enc_is(const Encoding *e, const char *name) { return e && std::strcmp(e->name, name) == 0; }
// Compares the name native_name gives for the encoding, so that variants sharing a base are
// treated alike. A null encoding matches nothing.
bool base_is(const Encoding *e, const char *n) { return e && std::strcmp(native_name(e), n) == 0; }

// ============================ input and output primitives ============================

kchar std_getc() {
  // Pushed-back values come first, newest first. An EOF_ that was pushed back is returned like a
  // byte, and after it the input simply reports its end again, so look-ahead code need not treat
  // the end specially.
  if (!eng.getc_pushback.empty()) return eng.getc_pushback.pop();
  if (input_ctr < i_len) return input[input_ctr++];
  return EOF_;
}
// The head of the input chain; the standard stage is read without an indirect call.
inline kchar in_getc() {
  // Repeats the body of std_getc. A change to how std_getc orders its sources has to be made here
  // as well, or the two ways of reading would disagree.
  if (eng.i_getc == std_getc) {
    if (eng.getc_pushback.len) return eng.getc_pushback.pop();
    if (input_ctr < i_len) return input[input_ctr++];
    return EOF_;
  }
  return eng.i_getc();
}
kchar std_ungetc(kchar c) {
  eng.getc_pushback.push(c);
  return c;
}
// Room in the buffer is used first. When there is none, a sink takes the byte directly; otherwise
// grow must provide space for at least one more byte before the store below. With neither a sink
// nor grow set there is nowhere to write, so set_sink or set_output has to come before a
// conversion.
inline void out_byte(kchar c) {
  if (octr >= ocap) {
    if (sink) {
      sink(c & 0xFF);
      return;
    }
    grow(&obuf, &ocap);
  }
  obuf[octr++] = (unsigned char)c;
}
// EOF_ is a flush signal between stages and not a byte, so it ends here without output.
void std_putc(kchar c) {
  if (c != EOF_) out_byte(c);
}
// The sink of the encoders; the standard sink is written without an indirect call.
inline void put(kchar c) {
  // The other sinks do receive EOF_: mime_putc relies on it to write held text and close an open
  // word.
  if (eng.o_putc == std_putc) {
    if (c != EOF_) out_byte(c);
  } else {
    eng.o_putc(c);
  }
}
// Used for guessing and for the no-output option. The conversion still runs to its end, because
// detection works as a side effect of reading.
void no_putc(kchar) {}

void debug(const char *s) {
  if (opt.debug_f) std::fprintf(stderr, "%s\n", s ? s : "NULL");
}

// ============================ detection ============================

void set_code_score(Candidate *p, int bits) {
  if (p) p->score |= bits;
}
[[maybe_unused]] void clr_code_score(Candidate *p, int bits) {
  if (p) p->score &= ~bits;
}
// Makes the recogniser ready for the next character. The score is kept, as the evidence holds for
// the whole text.
void status_clear(Candidate *p) {
  p->state = 0;
  p->pending_count = 0;
  p->pending[0] = p->pending[1] = p->pending[2] = 0;  // no stale entry survives a character
}
// The starting score is not 0 but the bit for a missing MIME label. An encoded word naming the
// charset clears that bit and so puts the named code ahead of otherwise equal ones.
void status_reset(Candidate *p) {
  status_clear(p);
  p->score = SCORE_NO_MIME_LABEL;
}
void status_reinit(Candidate *p) { status_reset(p); }
// The count goes on past three while nothing more is stored, so it gives the number of bytes seen
// and the array cannot be overrun.
void status_push_ch(Candidate *p, kchar c) {
  if (p->pending_count < 3) p->pending[p->pending_count] = c;
  p->pending_count++;
}
// Returns null for a null decoder, which is what MIME openings without a charset decoder pass, and
// callers check for that.
Candidate *find_inputcode_byfunc(iconv_fn f) {
  if (!f) return nullptr;
  for (auto &c : input_code_list)
    if (c.decoder == f) return &c;
  return nullptr;
}

// Indexed by the low four bits of a row from 0x20 to 0x2F. Row 0x2D, for example, gives index 13
// and the vendor-row bit, while rows 0x21 to 0x28 cost nothing.
const int score_table_A0[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, SCORE_VENDOR_ROW, SCORE_VENDOR_ROW,
                                SCORE_VENDOR_ROW, SCORE_VENDOR_ROW, SCORE_VENDOR_ROW,
                                SCORE_VENDOR_ROW, SCORE_X0213_ONLY};
// Rows 0x70 to 0x7F. Rows up to 0x74 are second-level kanji, a mild sign; the rows above them hold
// vendor extensions or characters of JIS X 0213 only, and index 15 is no row at all.
const int score_table_F0[16] = {SCORE_LEVEL2_KANJI, SCORE_LEVEL2_KANJI, SCORE_LEVEL2_KANJI,
                                SCORE_LEVEL2_KANJI, SCORE_LEVEL2_KANJI, SCORE_VENDOR_ROW,
                                SCORE_X0213_ONLY, SCORE_X0213_ONLY, SCORE_VENDOR_ROW,
                                SCORE_VENDOR_ROW, SCORE_CP932_EXT, SCORE_CP932_EXT,
                                SCORE_CP932_EXT, SCORE_X0213_ONLY, SCORE_X0213_ONLY, SCORE_INVALID};
// This table and the next two grade characters introduced by 0x8F. The byte after the prefix is
// split into its group and its low four bits: 0xA2 selects index 2 here, a JIS X 0212 row, and
// 0xA1 index 1, which only JIS X 0213 uses.
const int score_table_8FA0[16] = {0, SCORE_X0213_ONLY, SCORE_JIS_X0212, SCORE_X0213_ONLY,
                                  SCORE_X0213_ONLY, SCORE_X0213_ONLY, SCORE_JIS_X0212,
                                  SCORE_JIS_X0212, SCORE_X0213_ONLY, SCORE_JIS_X0212,
                                  SCORE_JIS_X0212, SCORE_JIS_X0212, SCORE_X0213_ONLY,
                                  SCORE_X0213_ONLY, SCORE_X0213_ONLY, SCORE_X0213_ONLY};
const int score_table_8FE0[16] = {SCORE_JIS_X0212, SCORE_JIS_X0212, SCORE_JIS_X0212,
                                  SCORE_JIS_X0212, SCORE_JIS_X0212, SCORE_JIS_X0212,
                                  SCORE_JIS_X0212, SCORE_JIS_X0212, SCORE_JIS_X0212,
                                  SCORE_JIS_X0212, SCORE_JIS_X0212, SCORE_JIS_X0212,
                                  SCORE_JIS_X0212, SCORE_JIS_X0212, SCORE_X0213_ONLY,
                                  SCORE_X0213_ONLY};
const int score_table_8FF0[16] = {SCORE_X0213_ONLY, SCORE_X0213_ONLY, SCORE_X0213_ONLY,
                                  SCORE_JIS_X0212, SCORE_JIS_X0212, SCORE_X0213_ONLY,
                                  SCORE_X0213_ONLY, SCORE_X0213_ONLY, SCORE_X0213_ONLY,
                                  SCORE_X0213_ONLY, SCORE_X0213_ONLY, SCORE_X0213_ONLY,
                                  SCORE_X0213_ONLY, SCORE_X0213_ONLY, SCORE_X0213_ONLY,
                                  SCORE_X0213_ONLY};

// Grades one complete character held in pending. The tests run from the special markers to
// ordinary rows: a negative first entry is malformed input, 0x8E is half-width kana, 0x8F the
// second plane, and a pair without a Unicode mapping is suspicious. First-level kanji rows 0x30 to
// 0x4F add nothing.
void code_score(Candidate *p) {
  kchar c2 = p->pending[0], c1 = p->pending[1];
  // status_disable plants this -1 so that the malformed case is scored in the same place as the
  // others.
  if (c2 < 0) {
    set_code_score(p, SCORE_INVALID);
  } else if (c2 == 0x8E) {
    set_code_score(p, SCORE_HALFWIDTH_KANA);
  } else if (c2 == 0x8F) {
    switch (c1 & 0x70) {
      case 0x20: set_code_score(p, score_table_8FA0[c1 & 0xF]); break;
      case 0x60: set_code_score(p, score_table_8FE0[c1 & 0xF]); break;
      case 0x70: set_code_score(p, score_table_8FF0[c1 & 0xF]); break;
      default: set_code_score(p, SCORE_JIS_X0212);
    }
  } else if (!e2w_conv(c2, c1)) {
    set_code_score(p, SCORE_UNMAPPED);
  } else {
    // The mask drops the high bit, so 8-bit EUC rows and 7-bit JIS rows share the tables: 0xF4 and
    // 0x74 both give group 0x70 and index 4.
    switch (c2 & 0x70) {
      case 0x20: set_code_score(p, score_table_A0[c2 & 0xF]); break;
      case 0x70: set_code_score(p, score_table_F0[c2 & 0xF]); break;
      case 0x50:
      case 0x60: set_code_score(p, SCORE_LEVEL2_KANJI); break;
      default: break;
    }
  }
}

// A byte that cannot belong to this code takes the recogniser out of the running and marks its
// score as invalid. If its decoder is the one in use, the decision is withdrawn too, so that
// detection may choose again; a named input encoding is not affected, since set_iconv ignores the
// request then.
void status_disable(Candidate *p) {
  p->state = -1;
  p->pending[0] = -1;
  code_score(p);
  if (eng.iconv == p->decoder) set_iconv(0, nullptr);
}
// A disabled recogniser comes back only on an ASCII byte while a decoder is established: the text
// is at a character boundary there, and what follows can be judged afresh.
void status_check(Candidate *p, kchar c) {
  if (c <= 0x7F && eng.estab_f) status_reset(p);
}

// Follows EUC-JP. State 1 waits for the last byte and state 2 for the middle byte after 0x8F. With
// 8F A2 AF the states run 2, 1 and, after scoring, 0.
void e_status(Candidate *p, kchar c) {
  switch (p->state) {
    case -1: status_check(p, c); break;
    case 0:
      // ASCII bytes, the end mark and code points from numeric references say nothing about the
      // code. Within a character the end mark is not exempt: it fails the range test below and
      // disables the recogniser, so a cut-off character counts against the code.
      if (c <= 0x7F || is_unicode(c)) break;
      if (c == 0x8E || in_range(c, 0xA1, 0xFE)) {
        p->state = 1;
        status_push_ch(p, c);
      } else if (c == 0x8F) {
        p->state = 2;
        status_push_ch(p, c);
      } else {
        status_disable(p);
      }
      break;
    case 1:
      if (in_range(c, 0xA1, 0xFE)) {
        status_push_ch(p, c);
        code_score(p);
        status_clear(p);
      } else {
        status_disable(p);
      }
      break;
    case 2:
      if (in_range(c, 0xA1, 0xFE)) {
        p->state = 1;
        status_push_ch(p, c);
      } else {
        status_disable(p);
      }
      break;
  }
}

// Follows Shift_JIS. State 1 is an ordinary lead byte, 2 a lead from 0xFA to 0xFC, and 3 the leads
// 0xED and 0xEE. The leads 0xEB and 0xEC fall in none of the groups and disable the recogniser.
void s_status(Candidate *p, kchar c) {
  switch (p->state) {
    case -1: status_check(p, c); break;
    case 0:
      if (c <= 0x7F || is_unicode(c)) break;
      if (in_range(c, 0xA1, 0xDF)) {
        // A half-width katakana is a single byte here. It is stored behind 0x8E, the form it has
        // in EUC-JP, so that code_score recognises it.
        status_push_ch(p, 0x8E);
        status_push_ch(p, c);
        code_score(p);
        status_clear(p);
      } else if (in_range(c, 0x81, 0x9F) || in_range(c, 0xE0, 0xEA) || in_range(c, 0xF0, 0xF9)) {
        p->state = 1;
        status_push_ch(p, c);
      } else if (in_range(c, 0xED, 0xEE)) {
        p->state = 3;
        status_push_ch(p, c);
      } else if (in_range(c, 0xFA, 0xFC)) {
        p->state = 2;
        status_push_ch(p, c);
      } else {
        status_disable(p);
      }
      break;
    case 1:
    case 2:
    case 3:
      // The gap at 0x7F is deliberate in the code's ranges: it is never a trail byte of Shift_JIS.
      if (in_range(c, 0x40, 0x7E) || in_range(c, 0x80, 0xFC)) {
        status_push_ch(p, c);
        // Arguments are passed by value, so writing the JIS pair over the raw bytes is harmless.
        // From here on pending holds the pair that code_score expects.
        int r = s2e_conv(p->pending[0], p->pending[1], &p->pending[0], &p->pending[1]);
        if (p->state == 1) {
          code_score(p);
          status_clear(p);
        } else if (p->state == 2) {
          // For leads 0xFA to 0xFC the extension bit is set without grading the row. A trail that
          // s2e_conv cannot convert disables the code instead.
          if (r == 0) {
            set_code_score(p, SCORE_CP932_EXT);
            status_clear(p);
          } else {
            status_disable(p);
          }
        } else {
          set_code_score(p, SCORE_CP932_EXT);
          status_clear(p);
        }
      } else {
        status_disable(p);
      }
      break;
  }
}

// Follows UTF-8, with state as the number of continuation bytes the lead asks for. A two- or
// three-byte character is converted to JIS and graded like the other codes.
void w_status(Candidate *p, kchar c) {
  switch (p->state) {
    case -1: status_check(p, c); break;
    case 0:
      if (c <= 0x7F || is_unicode(c)) break;
      if (in_range(c, 0xC0, 0xDF)) {
        p->state = 1;
        status_push_ch(p, c);
      } else if (in_range(c, 0xE0, 0xEF)) {
        p->state = 2;
        status_push_ch(p, c);
      } else if (in_range(c, 0xF0, 0xF4)) {
        p->state = 3;
        status_push_ch(p, c);
      } else {
        status_disable(p);
      }
      break;
    case 1:
    case 2:
      if (in_range(c, 0x80, 0xBF)) {
        status_push_ch(p, c);
        // Counts the lead as well: for E3 81 82 the state is 2, and the third stored byte makes
        // the character complete.
        if (p->pending_count > p->state) {
          // Has to be worked out before w2e_conv writes over pending. A byte-order mark is not
          // text, so it is not graded.
          bool bom = p->pending[0] == 0xEF && p->pending[1] == 0xBB && p->pending[2] == 0xBF;
          kchar b3 = p->state == 2 ? p->pending[2] : 0;
          // A character without a JIS form comes back with c2 = 0, for which e2w_conv finds
          // nothing, and code_score then sets the unmapped bit.
          w2e_conv(p->pending[0], p->pending[1], b3, &p->pending[0], &p->pending[1]);
          if (!bom) code_score(p);
          status_clear(p);
        }
      } else {
        status_disable(p);
      }
      break;
    case 3:
      if (in_range(c, 0x80, 0xBF)) {
        // Four bytes are needed but pending holds three. The lead and two continuation bytes are
        // stored, and the third continuation byte arrives with the count at 3 and completes the
        // character, which is not graded.
        if (p->pending_count < 3) {
          status_push_ch(p, c);
        } else {
          status_clear(p);
        }
      } else {
        status_disable(p);
      }
      break;
  }
}

// The first report stands as long as later ones agree with it. A different name does not replace
// it but puts in a value equal to neither, since the input then mixes codes.
void set_input_codename(const char *name) {
  if (!eng.input_codename) {
    eng.input_codename = name;
  } else if (std::strcmp(eng.input_codename, name) != 0) {
    eng.input_codename = "";
  }
}

void code_status(kchar c) {
  // an ASCII byte while every recogniser is between characters changes nothing
  if (c <= 0x7F && input_code_list[0].state == 0 && input_code_list[1].state == 0 &&
      input_code_list[2].state == 0)
    return;
  // A decision needs exactly one live recogniser, standing between characters, with no other one
  // inside a character. For 82 A0, the byte 0x82 disables EUC-JP and UTF-8 and puts Shift_JIS in
  // state 1; A0 completes the character, Shift_JIS is the single candidate left, and its decoder
  // is established.
  bool may_decide = true;
  Candidate *result = nullptr;
  for (auto &p : input_code_list) {
    if (p.scan == e_status) e_status(&p, c);
    else if (p.scan == s_status) s_status(&p, c);
    else if (p.scan == w_status) w_status(&p, c);
    else continue;
    // A recogniser inside a character might still be the right one, so judgement waits for its
    // next byte.
    if (p.state > 0) {
      may_decide = false;
    } else if (p.state == 0) {
      if (result) may_decide = false;
      else result = &p;
    }
  }
  if (may_decide) {
    // Once established, the decoder is not replaced here. Instead an ASCII byte at this point
    // starts all recognisers afresh, dropping the scores collected so far.
    if (result && !eng.estab_f) {
      set_iconv(1, result->decoder);
    } else if (c <= 0x7F) {
      for (auto &p : input_code_list) status_reset(&p);
    }
  }
}

// The comparison is strict, so of equal scores the earliest entry of the list wins. h_conv passes
// true, as UTF-16 and UTF-32 have no recogniser and their untouched scores would beat codes that
// were really examined.
Candidate *lowest_score(bool scanners_only) {
  Candidate *best = &input_code_list[0];
  for (auto &p : input_code_list) {
    if (scanners_only && !p.scan) continue;
    if (p.score < best->score) best = &p;
  }
  return best;
}

// ============================ decoder switching and wiring ============================

void set_iconv(int f, iconv_fn decoder) {
  // f is 1 for established, 0 for tentative and -1 for a named encoding. When the input encoding
  // was named, f = 0 has no effect on estab_f, so neither a failing recogniser nor a MIME word can
  // take back the user's choice.
  if (f || !opt.input_encoding) {
    if (eng.estab_f != f) eng.estab_f = f;
  }
  // A null decoder leaves the current one in place, so set_iconv(0, nullptr) withdraws the
  // establishment without changing how bytes are decoded. With a named input only the -1 call made
  // during wiring selects a decoder.
  if (decoder && (f == -1 || !opt.input_encoding)) eng.iconv = decoder;
  // A tentative decoder is not reported. That keeps the default EUC-JP start out of the detected
  // name until the input supports it.
  if (eng.estab_f && eng.iconv_for_check != eng.iconv) {
    Candidate *p = find_inputcode_byfunc(eng.iconv);
    if (p) {
      set_input_codename(p->name);
      debug(p->name);
    }
    eng.iconv_for_check = eng.iconv;
  }
}

// Touches the unset value alone, so an explicit x or X option outranks the default that comes with
// an encoding.
void x0201_unset_to_0() {
  if (opt.x0201_f == -1) opt.x0201_f = 0;
}
// Leaves -1 alone, so an explicit request for the inverse CP932 mapping survives an output
// encoding that would turn the default off.
void cp932inv_off_if_default() {
  if (opt.cp932inv_f == 1) opt.cp932inv_f = 0;
}

// Turns the name of the input encoding into mapping options. It runs once the option words have
// been read, so its assignments replace what those set, except where the two helpers above protect
// an explicit choice.
void set_input_encoding(const Encoding *enc) {
  const char *n = enc->name;
  auto is = [&](const char *s) { return std::strcmp(n, s) == 0; };
  if (is("ISO-8859-1")) {
    opt.iso8859_f = 1;
  } else if (is("CP50220")) {
    opt.cp51932_f = 1;
    opt.ms_ucs_map_f = 2;
  } else if (is("CP50221") || is("CP50222") || is("Windows-31J") || is("CP51932")) {
    x0201_unset_to_0();
    opt.cp51932_f = 1;
    opt.ms_ucs_map_f = 2;
  } else if (is("ISO-2022-JP-1")) {
    opt.x0212_f = 1;
  } else if (is("ISO-2022-JP-3") || is("ISO-2022-JP-2004")) {
    opt.x0212_f = 1;
    opt.x0213_f = 1;
  } else if (is("CP10001")) {
    opt.cp51932_f = 1;
    opt.ms_ucs_map_f = 3;
  } else if (is("eucJP-MS")) {
    x0201_unset_to_0();
    opt.cp51932_f = 0;
    opt.ms_ucs_map_f = 1;
  } else if (is("eucJP-ASCII")) {
    x0201_unset_to_0();
    opt.cp51932_f = 0;
    opt.ms_ucs_map_f = 0;
  } else if (is("Shift_JISX0213") || is("Shift_JIS-2004")) {
    opt.x0213_f = 1;
    opt.cp51932_f = 0;
    cp932inv_off_if_default();
  } else if (is("EUC-JISX0213") || is("EUC-JIS-2004")) {
    opt.x0213_f = 1;
    opt.cp51932_f = 0;
  } else if (is("UTF8-MAC")) {
    opt.nfc_f = 1;
  } else if (is("UTF-16") || is("UTF-16BE") || is("UTF-16BE-BOM") || is("UTF-32") ||
             is("UTF-32BE") || is("UTF-32BE-BOM")) {
    opt.input_endian = ENDIAN_BIG;
  } else if (is("UTF-16LE") || is("UTF-16LE-BOM") || is("UTF-32LE") || is("UTF-32LE-BOM")) {
    opt.input_endian = ENDIAN_LITTLE;
  }
}

// Runs after set_input_encoding, so where both assign the same option the output side wins: input
// CP51932 sets ms_ucs_map_f to 2, and output EUC-JP then sets it back to 0. Encodings in none of
// the branches keep the options as they stand.
void set_output_encoding(const Encoding *enc) {
  const char *n = enc->name;
  auto is = [&](const char *s) { return std::strcmp(n, s) == 0; };
  if (is("ISO-2022-JP")) {
    cp932inv_off_if_default();
  } else if (is("CP50220")) {
    cp932inv_off_if_default();
    opt.ms_ucs_map_f = 2;
  } else if (is("CP50221") || is("CP51932")) {
    x0201_unset_to_0();
    cp932inv_off_if_default();
    opt.ms_ucs_map_f = 2;
  } else if (is("ISO-2022-JP-1")) {
    opt.x0212_f = 1;
    cp932inv_off_if_default();
  } else if (is("ISO-2022-JP-3") || is("ISO-2022-JP-2004") || is("EUC-JISX0213") ||
             is("EUC-JIS-2004")) {
    opt.x0212_f = 1;
    opt.x0213_f = 1;
    cp932inv_off_if_default();
  } else if (is("Windows-31J")) {
    x0201_unset_to_0();
    opt.ms_ucs_map_f = 2;
  } else if (is("CP10001")) {
    opt.ms_ucs_map_f = 3;
  } else if (is("EUC-JP")) {
    opt.x0212_f = 1;
    cp932inv_off_if_default();
    opt.ms_ucs_map_f = 0;
  } else if (is("eucJP-kanaconv")) {
    opt.x0212_f = 0;
    cp932inv_off_if_default();
    opt.ms_ucs_map_f = 0;
  } else if (is("eucJP-MS")) {
    x0201_unset_to_0();
    opt.x0212_f = 1;
    opt.ms_ucs_map_f = 1;
  } else if (is("eucJP-ASCII")) {
    x0201_unset_to_0();
    opt.x0212_f = 1;
    opt.ms_ucs_map_f = 0;
  } else if (is("Shift_JISX0213") || is("Shift_JIS-2004")) {
    opt.x0213_f = 1;
    cp932inv_off_if_default();
  } else if (is("UTF-8-BOM") || is("UTF-16") || is("UTF-16BE-BOM") || is("UTF-32") ||
             is("UTF-32BE-BOM")) {
    opt.output_bom_f = 1;
  } else if (is("UTF-16LE") || is("UTF-32LE")) {
    // The names without BOM clear the flag, because an earlier option letter may have set it.
    opt.output_endian = ENDIAN_LITTLE;
    opt.output_bom_f = 0;
  } else if (is("UTF-16LE-BOM") || is("UTF-32LE-BOM")) {
    opt.output_endian = ENDIAN_LITTLE;
    opt.output_bom_f = 1;
  }
}

// filters, defined below
void z_conv(kchar, kchar);
void fold_conv(kchar, kchar);
void hira_conv(kchar, kchar);
void iso2022jp_check_conv(kchar, kchar);
void rot_conv(kchar, kchar);
void eol_conv(kchar, kchar);
kchar broken_getc();
kchar broken_ungetc(kchar);
kchar cap_getc();
kchar cap_ungetc(kchar);
kchar url_getc();
kchar url_ungetc(kchar);
kchar numchar_getc();
kchar numchar_ungetc(kchar);
kchar nfc_getc();
kchar nfc_ungetc(kchar);
kchar mime_getc();
kchar mime_ungetc(kchar);
kchar mime_begin_strict();
kchar mime_begin();
void mime_putc(kchar);
void base64_conv(kchar, kchar);

// Anything that is not one of the five tested bases is written by the EUC encoder.
oconv_fn oconv_of(const Encoding *e) {
  const char *b = native_name(e);
  if (!std::strcmp(b, "ISO-2022-JP")) return j_oconv;
  if (!std::strcmp(b, "Shift_JIS")) return s_oconv;
  if (!std::strcmp(b, "UTF-8")) return w_oconv;
  if (!std::strcmp(b, "UTF-16")) return w_oconv16;
  if (!std::strcmp(b, "UTF-32")) return w_oconv32;
  return e_oconv;
}
// ISO-2022-JP needs no decoder of its own: its pairs come from the escape-sequence states of the
// main loop, and what is left over goes to e_iconv, which takes 7-bit pairs as well as 8-bit ones.
iconv_fn iconv_of(const Encoding *e) {
  const char *b = native_name(e);
  if (!std::strcmp(b, "Shift_JIS")) return s_iconv;
  if (!std::strcmp(b, "UTF-8")) return w_iconv;
  if (!std::strcmp(b, "UTF-16")) return w_iconv16;
  if (!std::strcmp(b, "UTF-32")) return w_iconv32;
  return e_iconv;
}


// Wires the chains for one conversion. The output chain is built from the encoder backwards, so
// the stage wrapped last sees a pair first: width filter, folding, hiragana/katakana, ISO-2022-JP
// check, rotation, line ends, MIME folding, encoder. A stage that is not asked for is simply
// absent.
void module_connection() {
  // Input before output, so that the output encoding has the last word on options both of them
  // set.
  if (opt.input_encoding) set_input_encoding(opt.input_encoding);
  if (!opt.output_encoding) opt.output_encoding = default_encoding();
  set_output_encoding(opt.output_encoding);
  jis_rows_cache = nullptr;  // the encodings may have changed the map options
  eng.oconv = oconv_of(opt.output_encoding);
  eng.o_putc = std_putc;
  // The Unicode encoders do not touch output_mode. Setting 21 once here tells the MIME encoder
  // that it is dealing with UTF text.
  const char *ob = native_name(opt.output_encoding);
  if (!std::strcmp(ob, "UTF-8") || !std::strcmp(ob, "UTF-16") || !std::strcmp(ob, "UTF-32"))
    eng.output_mode = 21;
  // Whatever is still unset after both encodings have been considered becomes 1: half-width
  // katakana are widened by default.
  if (opt.x0201_f == -1) opt.x0201_f = 1;
  // Has to come before the MIME wrapping, which copies o_putc into o_mputc; then nothing is
  // written even when the output would have been encoded.
  if (opt.guess_f || opt.noout_f) eng.o_putc = no_putc;
  if (opt.mimeout_f) {
    eng.o_mputc = eng.o_putc;
    eng.o_putc = mime_putc;
    // Encoded words need a second hook, at pair level: base64_conv sees a whole character before
    // its bytes are produced and can break the line in front of it. A fully encoded output needs
    // the byte-level hook alone.
    if (opt.mimeout_f == 1) {
      eng.o_base64conv = eng.oconv;
      eng.oconv = base64_conv;
    }
  }
  if (opt.eolmode_f || opt.guess_f) {
    eng.o_eol_conv = eng.oconv;
    eng.oconv = eol_conv;
  }
  if (opt.rot_f) {
    eng.o_rot_conv = eng.oconv;
    eng.oconv = rot_conv;
  }
  if (opt.iso2022jp_f) {
    eng.o_iso2022jp_check_conv = eng.oconv;
    eng.oconv = iso2022jp_check_conv;
  }
  if (opt.hira_f) {
    eng.o_hira_conv = eng.oconv;
    eng.oconv = hira_conv;
  }
  if (opt.fold_f) {
    eng.o_fconv = eng.oconv;
    eng.oconv = fold_conv;
    eng.f_line = 0;
  }
  // Wrapped last and therefore first to run: folding counts columns, so it has to see characters
  // in their final width.
  if (opt.alpha_f || opt.x0201_f) {
    eng.o_zconv = eng.oconv;
    eng.oconv = z_conv;
  }
  // The input chain is built from the raw bytes upwards, and each wrapper reads from the stage
  // below it. Hexadecimal escapes are so undone before numeric references, and those before
  // composition.
  eng.i_getc = std_getc;
  eng.i_ungetc = std_ungetc;
  if (opt.cap_f) {
    eng.i_cgetc = eng.i_getc;
    eng.i_cungetc = eng.i_ungetc;
    eng.i_getc = cap_getc;
    eng.i_ungetc = cap_ungetc;
  }
  if (opt.url_f) {
    eng.i_ugetc = eng.i_getc;
    eng.i_uungetc = eng.i_ungetc;
    eng.i_getc = url_getc;
    eng.i_ungetc = url_ungetc;
  }
  if (opt.numchar_f) {
    eng.i_ngetc = eng.i_getc;
    eng.i_nungetc = eng.i_ungetc;
    eng.i_getc = numchar_getc;
    eng.i_ungetc = numchar_ungetc;
  }
  if (opt.nfc_f) {
    eng.i_nfc_getc = eng.i_getc;
    eng.i_nfc_ungetc = eng.i_ungetc;
    eng.i_getc = nfc_getc;
    eng.i_ungetc = nfc_ungetc;
  }
  // The decoding stage is present from the start only when the whole input is encoded. For encoded
  // words the main loop inserts it when it meets an opening.
  if (opt.mime_f && opt.mimebuf_f == 7) {
    eng.i_mgetc = eng.i_getc;
    eng.i_mungetc = eng.i_ungetc;
    eng.i_getc = mime_getc;
    eng.i_ungetc = mime_ungetc;
  }
  if (opt.broken_f & 1) {
    eng.i_bgetc = eng.i_getc;
    eng.i_bungetc = eng.i_ungetc;
    eng.i_getc = broken_getc;
    eng.i_ungetc = broken_ungetc;
  }
  // Without a named input the EUC decoder is installed but not established; the recognisers decide
  // whether it stays.
  if (opt.input_encoding) set_iconv(-1, iconv_of(opt.input_encoding));
  else set_iconv(0, e_iconv);
  // Done after the decoder is in place, so the scores start level whatever an earlier conversion
  // left in the shared list.
  for (auto &p : input_code_list) status_reinit(&p);
}

// Looks at up to four bytes for a byte-order mark. A mark that fits is consumed; otherwise the
// bytes go back in reverse order and are read again as text. It works through the wired chain, so
// it has to run after module_connection.
void check_bom() {
  kchar c2 = eng.i_getc();
  // Without a named input the mark settles the decoder. With one, it counts as a mark only if it
  // fits the named decoder, and otherwise stays in the text.
  auto applies = [&](iconv_fn f) {
    if (!opt.input_encoding) {
      set_iconv(1, f);
      return true;
    }
    return eng.iconv == f;
  };
  kchar c1, c3, c4;
  switch (c2) {
    case 0x00:
      if ((c1 = eng.i_getc()) == 0x00) {
        c3 = eng.i_getc();
        if (c3 == 0xFE || c3 == 0xFF) {
          c4 = eng.i_getc();
          if (c3 == 0xFE && c4 == 0xFF && applies(w_iconv32)) {
            opt.input_endian = ENDIAN_BIG;
            return;
          }
          if (c3 == 0xFF && c4 == 0xFE && applies(w_iconv32)) {
            // 00 00 FE FF is plain big-endian; 00 00 FF FE is the same mark with the bytes of each
            // half swapped.
            opt.input_endian = ENDIAN_2143;
            return;
          }
          eng.i_ungetc(c4);
        }
        eng.i_ungetc(c3);
      }
      eng.i_ungetc(c1);
      break;
    case 0xEF:
      if ((c1 = eng.i_getc()) == 0xBB) {
        if ((c3 = eng.i_getc()) == 0xBF && applies(w_iconv)) return;
        eng.i_ungetc(c3);
      }
      eng.i_ungetc(c1);
      break;
    case 0xFE:
    case 0xFF:
      if ((c1 = eng.i_getc()) == (c2 == 0xFE ? 0xFF : 0xFE)) {
        // The four-byte forms are tested first, because FF FE 00 00 begins with the UTF-16 mark.
        // FF FE 41 00 fails at the third byte, which is pushed back, and is then taken as
        // little-endian UTF-16. With UTF-16 named, both zero bytes are put back and the first two
        // still count as the mark.
        if ((c3 = eng.i_getc()) == 0x00) {
          if ((c4 = eng.i_getc()) == 0x00 && applies(w_iconv32)) {
            opt.input_endian = c2 == 0xFE ? ENDIAN_3412 : ENDIAN_LITTLE;
            return;
          }
          eng.i_ungetc(c4);
        }
        eng.i_ungetc(c3);
        if (applies(w_iconv16)) {
          opt.input_endian = c2 == 0xFE ? ENDIAN_BIG : ENDIAN_LITTLE;
          return;
        }
      }
      eng.i_ungetc(c1);
      break;
    default: break;
  }
  // Covers the first byte in all cases that did not return, including EOF_ on empty input, which
  // the next read then sees again.
  eng.i_ungetc(c2);
}

// ============================ code-set conversions ============================

int is_x0213_2_in_x0212(kchar row) {
  // The rows that JIS X 0213 uses in its second plane, in 7-bit form: 0x21 is row 1, 0x28 row 8,
  // and 0x6E to 0x7E are rows 78 to 94.
  switch (row) {
    case 0x21: case 0x23: case 0x24: case 0x25: case 0x28: case 0x2C: case 0x2D: case 0x2E:
    case 0x2F:
      return 1;
    default: return row >= 0x6E && row <= 0x7E;
  }
}

[[maybe_unused]] kchar x0212_shift(kchar c) {
  kchar ret = c & 0x7F;
  if (is_eucg3(c)) {
    if (0x75 <= ret && ret <= 0x7F) return ret + 0x94;  // 0x109-0x113
  } else if (0x75 <= ret && ret <= 0x7F) {
    return ret + 0x9E;  // 0x113-0x11D
  }
  return c;
}

// Shift_JIS leads above 0xEF give row numbers beyond 94, which this folds back into range. Lead
// 0xF0 gives 0x7F, which becomes row 0x75; ten rows later 0x89 becomes 0x8FF5, row 0x75 of the
// second plane. Ordinary rows pass unchanged.
kchar x0212_unshift(kchar c) {
  if (0x7F <= c && c <= 0x88) return c - 10;
  if (0x89 <= c && c <= 0x92) return (c - 0x14) | 0x8F80;
  return c;
}

// Turns a JIS pair into Shift_JIS and returns 0, or returns 1 and writes nothing if there is no
// such form. Two rows share one lead byte: 0x2422 gives lead 0x82 and, the row being even, trail
// 0x22 + 0x7E = 0xA0. Either output pointer may be null.
int e2s_conv(kchar c2, kchar c1, kchar *p2, kchar *p1) {
  if (is_eucg3(c2)) {
    kchar row = c2 & 0x7F;
    if (opt.x0213_f && is_x0213_2_in_x0212(row)) {
      kchar s1;
      // The low rows of plane 2 are not consecutive in Shift_JIS, which the middle term makes up
      // for: row 0x21 gives 16 - 12 + 0xEC = 0xF0, and row 0x28 gives 19 - 15 + 0xEC = 0xF0 too,
      // the other half of the same lead.
      if (in_range(row, 0x21, 0x2F)) s1 = ((row - 1) >> 1) - 3 * (row >> 3) + 0xEC;
      else if (in_range(row, 0x6E, 0x7E)) s1 = ((row - 1) >> 1) + 0xBE;
      else return 1;
      kchar c = c1 & 0x7F;
      if (c < 0x21 || c > 0x7E) return 1;
      // Trail bytes step over 0x7F: in an odd row cell 0x5F becomes 0x7E and cell 0x60 becomes
      // 0x80.
      kchar s2 = (row & 1) ? c + (c < 0x60 ? 0x1F : 0x20) : c + 0x7E;
      if (p2) *p2 = s1;
      if (p1) *p1 = s2;
      return 0;
    }
    kchar cell = c1 & 0x7F;
    if (in_range(row, 0x21, 0x7E) && in_range(cell, 0x21, 0x7E)) {
      // JIS X 0212 has no arithmetic relation to Shift_JIS, so a table holds the few characters
      // that exist there. Both a missing row and a zero entry mean none.
      const uint16_t *r = x0212_shiftjis[row - 0x21];
      if (r && r[cell - 0x21]) {
        uint16_t v = r[cell - 0x21];
        if (p2) *p2 = v >> 8;
        if (p1) *p1 = v & 0xFF;
        return 0;
      }
    }
    return 1;
  }
  if (c2 > 0x7F) return 1;
  if (c2 < 0x21 || c1 < 0x21 || c1 > 0x7E) return 1;
  // The jump from 0x71 to 0xB1 skips the lead bytes 0xA0 to 0xDF, which are half-width katakana:
  // row 0x5E ends at lead 0x9F, and row 0x5F starts at 0xE0.
  kchar s1 = ((c2 - 1) >> 1) + (c2 <= 0x5E ? 0x71 : 0xB1);
  kchar s2 = (c2 & 1) ? c1 + (c1 < 0x60 ? 0x1F : 0x20) : c1 + 0x7E;
  if (p2) *p2 = s1;
  if (p1) *p1 = s2;
  return 0;
}

// Indexed by twice the distance of the lead from 0xF0, plus one for the upper half of the trail
// range. Lead 0xF0 covers rows 1 and 8, and the last entry belongs to the lower half of 0xF4.
const int x0213_2_rows_of_lead[] = {1, 8, 3, 4, 5, 12, 13, 14, 15};

// Turns a Shift_JIS pair into a JIS pair, returning 1 for an impossible trail byte. Up to two
// table replacements run before the arithmetic, and the later tests look at the lead the earlier
// ones left. A second-plane result carries the 0x8F00 prefix in c2.
int s2e_conv(kchar s1, kchar s2, kchar *p2, kchar *p1) {
  if (s2 > 0xFC) return 1;
  if (s2 < 0x40 && s1 >= 0x80) return 1;  // no trail byte of Shift_JIS lies below 0x40
  kchar val;
  // With the inverse mapping off, the extension leads are first replaced by the Shift_JIS code the
  // table gives; a zero entry keeps the code as it is.
  if (!opt.cp932inv_f && !opt.x0213_f && in_range(s1, 0xFA, 0xFC)) {
    val = shiftjis_cp932[s1 - 0xFA][s2 - 0x40];
    if (val) {
      s1 = val >> 8;
      s2 = val & 0xFF;
    }
  }
  // With the inverse mapping on, it is the leads 0xED and 0xEE that are replaced. s_oconv applies
  // the same table on output.
  if (opt.cp932inv_f && in_range(s1, 0xED, 0xEE)) {
    val = cp932inv[s1 - 0xED][s2 - 0x40];
    if (val) {
      s1 = val >> 8;
      s2 = val & 0xFF;
    }
  }
  if (!opt.x0213_f && in_range(s1, 0xFA, 0xFC)) {
    val = shiftjis_x0212[s1 - 0xFA][s2 - 0x40];
    if (val) {
      // A table value with its top bit set belongs to JIS X 0212: the bit is dropped from the row
      // and the prefix takes its place.
      kchar c2 = val > 0x7FFF ? (((val >> 8) & 0x7F) | 0x8F00) : val >> 8;
      if (p2) *p2 = c2;
      if (p1) *p1 = val & 0xFF;
      return 0;
    }
  }
  kchar c2 = s1, c1 = s2;
  // Pairs that are 7-bit already skip the arithmetic and come out unchanged.
  if (s1 >= 0x80) {
    if (opt.x0213_f && s1 >= 0xF0) {
      if (s1 <= 0xF3 || (s1 == 0xF4 && s2 < 0x9F)) {
        c2 = (x0213_2_rows_of_lead[(s1 - 0xF0) * 2 + (s2 > 0x9E ? 1 : 0)] + 0x20) | 0x8F00;
      } else {
        // Continues the second plane after its low rows: lead 0xF4 with an upper-half trail gives
        // 488 - 379 + 1 = 0x6E, and lead 0xFC ends at 0x7E.
        c2 = (s1 * 2 - 0x17B + (s2 > 0x9E ? 1 : 0)) | 0x8F00;
      }
    } else {
      // The reverse of e2s_conv. For 88 9F, twice 0x88 minus 0xE1 is 0x2F, the trail above 0x9E
      // adds one for row 0x30, and the cell is 0x9F - 0x7E = 0x21.
      c2 = s1 * 2 - (s1 <= 0x9F ? 0xE1 : 0x161) + (s2 > 0x9E ? 1 : 0);
    }
    // Three trail ranges: below the gap at 0x7F, above the gap but still in the odd row, and the
    // even row. 0x40, 0x80 and 0x9F become 0x21, 0x60 and 0x21.
    c1 = s2 <= 0x7F ? s2 - 0x1F : (s2 <= 0x9E ? s2 - 0x20 : s2 - 0x7E);
    // Rows past 0x7E arise here from leads of 0xF0 and up, and this brings them back into the two
    // planes.
    c2 = x0212_unshift(c2);
  }
  if (p2) *p2 = c2;
  if (p1) *p1 = c1;
  return 0;
}

// Splits a code point, tagged or not, into UTF-8 bytes. Bytes that are not needed are set to 0,
// and callers take 0 in the later positions as absent. U+3042 gives E3 81 82 and 0.
kchar unicode_to_utf8(kchar val, kchar *p1, kchar *p2, kchar *p3, kchar *p4) {
  kchar v = val & 0xFFFFFF;
  if (v < 0x80) {
    *p1 = v; *p2 = 0; *p3 = 0; *p4 = 0;
  } else if (v < 0x800) {
    *p1 = 0xC0 | (v >> 6); *p2 = 0x80 | (v & 0x3F); *p3 = 0; *p4 = 0;
  } else if (v < 0x10000) {
    *p1 = 0xE0 | (v >> 12); *p2 = 0x80 | ((v >> 6) & 0x3F); *p3 = 0x80 | (v & 0x3F); *p4 = 0;
  } else if (v < 0x110000) {
    *p1 = 0xF0 | (v >> 18); *p2 = 0x80 | ((v >> 12) & 0x3F); *p3 = 0x80 | ((v >> 6) & 0x3F);
    *p4 = 0x80 | (v & 0x3F);
  } else {
    *p1 = *p2 = *p3 = *p4 = 0;
  }
  return val;
}

// Joins UTF-8 bytes without looking at the top bits of the continuation bytes; w_iconv and the
// fast path check those beforehand. Leads that cannot start a character give -1.
kchar utf8_to_unicode(kchar c1, kchar c2, kchar c3, kchar c4) {
  if (c1 <= 0x7F) return c1;
  if (c1 <= 0xC1) return -1;
  if (c1 <= 0xDF) return (c1 & 0x1F) << 6 | (c2 & 0x3F);
  if (c1 <= 0xEF) return (c1 & 0x0F) << 12 | (c2 & 0x3F) << 6 | (c3 & 0x3F);
  if (c1 <= 0xF4) return (c1 & 0x0F) << 18 | (c2 & 0x3F) << 12 | (c3 & 0x3F) << 6 | (c4 & 0x3F);
  return -1;
}

// Looks up one block of a two-level table, with c1 choosing the row and c0 one of 64 columns, both
// counted from 0x80. It returns 1 without writing for a missing row, a byte out of range or an
// empty entry, so callers can fall back to the code point.
int unicode_to_jis_common2(kchar c1, kchar c0, const uint16_t *const *table, int count,
                           kchar *p2, kchar *p1) {
  if (!table) return 1;
  int i1 = c1 - 0x80, i0 = c0 - 0x80;
  if (i1 < 0 || i1 >= count) return 1;
  const uint16_t *row = table[i1];
  if (!row || i0 < 0 || i0 >= 64) return 1;
  uint16_t val = row[i0];
  if (!val) return 1;
  // With the CP932 extensions turned off, entries in row 0x2D or above 0xF300 are treated as if
  // they did not exist.
  if (opt.no_cp932ext_f && ((val >> 8) == 0x2D || val > 0xF300)) return 1;
  kchar c2 = val >> 8;
  // An entry packs the character set into its high byte: the top bit means the second kanji plane,
  // and 0x0E means half-width katakana. 0x0E41 comes out as (X0201_KANA, 0x41).
  if (val > 0x7FFF) c2 = (c2 & 0x7F) | 0x8F00;
  else if (c2 == 0x0E) c2 = X0201_KANA;
  if (p2) *p2 = c2;
  if (p1) *p1 = val & 0xFF;
  return 0;
}

// Lists code points whose table entry is not to be used when best-fit mappings are switched off.
// True makes the look-up report no mapping, so the character stays Unicode and reaches the
// fallback. The list follows the tables chosen by ms_ucs_map_f.
bool bestfit_excluded_2(kchar u) {
  auto R = [&](int a, int b) { return a <= u && u <= b; };
  bool latin = R(0xC0, 0xFF) && u != 0xD7 && u != 0xF7;
  switch (opt.ms_ucs_map_f) {
    case 2:
      return R(0x80, 0xA3) || R(0xA5, 0xA6) || R(0xA9, 0xAF) || R(0xB2, 0xB3) || u == 0xB5 ||
             R(0xB7, 0xBB) || latin;
    default:
      // With the inverse CP932 mapping off, this list is used for every map option except 2,
      // before options 1 and 3 get their own.
      if (!opt.cp932inv_f)
        return R(0x80, 0xA1) || u == 0xA4 || R(0xA9, 0xAF) || R(0xB2, 0xB3) || u == 0xB5 ||
               R(0xB7, 0xBF) || latin;
      if (opt.ms_ucs_map_f == 1)
        return R(0x80, 0xA0) || R(0xA2, 0xA3) || R(0xA5, 0xA6) || R(0xAB, 0xAD) ||
               R(0xB2, 0xB3) || u == 0xB5 || u == 0xB7 || u == 0xB9 || R(0xBB, 0xBE);
      if (opt.ms_ucs_map_f == 3)
        return u == 0xA2 || u == 0xA3 || u == 0xA5 || u == 0xA6 || u == 0xAC || u == 0xAF ||
               u == 0xB8;
      return false;
  }
}

// The same decision for three-byte characters; mostly dashes, the wave dash or tilde, and the
// full-width currency and sign forms, which differ between the mappings.
bool bestfit_excluded_3(kchar u) {
  switch (opt.ms_ucs_map_f) {
    case 2: return u == 0x3094;
    case 1: return u == 0x2014 || u == 0x2016 || u == 0x203E || u == 0x2212 || u == 0x301C;
    case 3: return u == 0x3094 || u == 0x30FB;
    default:
      return u == 0x2015 || u == 0x2225 || u == 0xFF0D || (0xFFE0 <= u && u <= 0xFFE5) ||
             (u == 0xFF5E && !opt.cp932inv_f);
  }
}

// Takes the UTF-8 bytes of a character and gives its JIS pair. 0 means found, 1 means no mapping,
// -1 means a lead of 0xF0 or more, which these tables do not cover. Callers turn a positive result
// into a tagged code point and pass a negative one on.
int unicode_to_jis_common(kchar c2, kchar c1, kchar c0, kchar *p2, kchar *p1) {
  int ret;
  if (c2 < 0x80) {
    if (p2) *p2 = 0;
    if (p1) *p1 = c2;
    return 0;
  }
  if (c2 < 0xE0) {
    if (opt.no_best_fit_chars_f && bestfit_excluded_2(utf8_to_unicode(c2, c1, 0, 0))) return 1;
    const uint16_t *const *t = opt.ms_ucs_map_f == 1   ? utf8_to_euc_2bytes_ms
                               : opt.ms_ucs_map_f == 2 ? utf8_to_euc_2bytes_932
                               : opt.ms_ucs_map_f == 3 ? utf8_to_euc_2bytes_mac
                               : opt.x0213_f           ? utf8_to_euc_2bytes_x0213
                                                       : utf8_to_euc_2bytes;
    ret = unicode_to_jis_common2(c2, c1, t, 112, p2, p1);
  } else {
    if (c0 >= 0xF0 || c2 >= 0xF0) return -1;
    if (opt.no_best_fit_chars_f && bestfit_excluded_3(utf8_to_unicode(c2, c1, c0, 0))) return 1;
    const uint16_t *const *const *t = opt.ms_ucs_map_f == 1   ? utf8_to_euc_3bytes_ms
                                      : opt.ms_ucs_map_f == 2 ? utf8_to_euc_3bytes_932
                                      : opt.ms_ucs_map_f == 3 ? utf8_to_euc_3bytes_mac
                                      : opt.x0213_f           ? utf8_to_euc_3bytes_x0213
                                                              : utf8_to_euc_3bytes;
    ret = unicode_to_jis_common2(c1, c0, t[c2 - 0xE0], 64, p2, p1);
  }
  // With the inverse mapping off, a second-plane result is taken through Shift_JIS and back. That
  // swaps it for the pair s2e_conv prefers for the same character, and a character without a
  // Shift_JIS form counts as unmapped.
  if (ret == 0 && !opt.cp932inv_f && p2 && is_eucg3(*p2)) {
    kchar s2, s1;
    if (e2s_conv(*p2, *p1, &s2, &s1) == 0) {
      s2e_conv(s2, s1, p2, p1);
    } else {
      ret = 1;
    }
  }
  return ret;
}

// A result of 0 does not promise a JIS pair: a character without one is returned as a tagged code
// point with c2 = 0, also a success. The outputs may point at the arguments' own variables,
// because those are passed by value. Callers here pass leads from 0xC0 to 0xEF, or b2 = 0 for a
// single byte.
int w2e_conv(kchar b1, kchar b2, kchar b3, kchar *p2, kchar *p1) {
  if (b2 == 0) {
    if (p2) *p2 = 0;
    if (p1) *p1 = b1;
    return 0;
  }
  if (0xC0 <= b1 && b1 <= 0xEF) {
    int ret = unicode_to_jis_common(b1, b2, b3, p2, p1);
    if (ret > 0) {
      if (p2) *p2 = 0;
      if (p1) *p1 = UNICODE_CLASS | utf8_to_unicode(b1, b2, b3, 0);
      return 0;
    }
    return ret;
  }
  return 0;
}

// The same service as w2e_conv, starting from a code point. The tag is removed first, so tagged
// and bare values are both accepted. Both output pointers have to be valid, as they are written
// without a check.
int w16e_conv(kchar val, kchar *p2, kchar *p1) {
  val &= 0xFFFFFF;
  if (val < 0x80) {
    *p2 = 0;
    *p1 = val;
    return 0;
  }
  if (val > 0xFFFF) {
    if (opt.x0213_f) {
      // The JIS X 0213 tables list these characters as surrogate pairs, so the code point is split
      // the same way: U+20089 gives 0xD840 and 0xDC89.
      kchar hi = ((val >> 10) & 0x3FFF) + 0xD7C0, lo = (val & 0x3FF) | 0xDC00;
      for (auto &r : x0213_1_surrogate_table)
        if (r[1] == hi && r[2] == lo) {
          *p2 = r[0] >> 8;
          *p1 = r[0] & 0xFF;
          return 0;
        }
      // Plane 2 entries hold a bare JIS code, so the prefix is added on the way out; plane 1 above
      // needs none.
      for (auto &r : x0213_2_surrogate_table)
        if (r[1] == hi && r[2] == lo) {
          *p2 = (r[0] >> 8) | 0x8F00;
          *p1 = r[0] & 0xFF;
          return 0;
        }
    }
    *p2 = 0;
    *p1 = val | UNICODE_CLASS;
    return 0;
  }
  kchar b1, b2, b3, b4;
  unicode_to_utf8(val, &b1, &b2, &b3, &b4);
  int ret = unicode_to_jis_common(b1, b2, b3, p2, p1);
  if (ret > 0) {
    *p2 = 0;
    *p1 = val | UNICODE_CLASS;
    return 0;
  }
  return ret;
}

const uint16_t *const *jis_rows() {
  // The choice is made once and then kept. It goes stale when the map options change, which is why
  // module_connection and reinit set the pointer to null.
  if (!jis_rows_cache)
    jis_rows_cache = opt.x0213_f               ? euc_to_utf8_2bytes_x0213
                     : opt.ms_ucs_map_f == 3   ? euc_to_utf8_2bytes_mac
                     : opt.ms_ucs_map_f        ? euc_to_utf8_2bytes_ms
                                               : euc_to_utf8_2bytes;
  return jis_rows_cache;
}

// Gives the code point of a JIS pair, or 0 if there is none. Rows and cells are masked to 7 bits,
// so the recognisers can pass raw EUC bytes and the encoders 7-bit pairs.
kchar e2w_conv(kchar c2, kchar c1) {
  const uint16_t *p;
  bool plane2 = false;
  if (c2 == X0201_KANA) {
    if (opt.ms_ucs_map_f == 3) {
      if (c1 == 0x20) return 0xA0;
      if (c1 == 0x7D) return 0xA9;
    }
    c1 &= 0x7F;
    if (c1 < 0x21 || c1 > 0x7E) return 0;
    // Half-width katakana are in the same order in both codes, so an offset does it: cell 0x31
    // gives U+FF71.
    if (c1 <= 0x5F) return 0xFF61 + (c1 - 0x21);
    if (c1 == 0x7D) return 0xA9;
    if (c1 == 0x7E) return 0x2122;
    return 0;
  }
  if (is_eucg3(c2)) {
    if (opt.ms_ucs_map_f == 0 && (c2 & 0xFFFF) == 0x8F22 && c1 == 0x43) return 0xA6;
    int row = (c2 & 0x7F) - 0x21;
    if (row < 0 || row >= 94) return 0;
    p = opt.x0213_f ? x0212_to_utf8_2bytes_x0213[row] : x0212_to_utf8_2bytes[row];
    plane2 = true;
  } else {
    int row = (c2 & 0x7F) - 0x21;
    if (c2 < 0 || c2 > 0xFF || row < 0 || row >= 94) return 0;
    p = jis_rows()[row];
  }
  if (!p) return 0;
  kchar cell = c1 & 0x7F;
  if (cell <= 0x20 || cell == 0x7F) return 0;
  kchar v = p[cell - 0x21];
  if (!v) return 0;
  // The tables have 16-bit entries, so a character above U+FFFF is stored as its high surrogate
  // alone. The low half is found by searching for the JIS code in the surrogate table of the same
  // plane.
  if (opt.x0213_f && 0xD800 <= v && v <= 0xDBFF) {
    kchar jis = (((c2 & 0x7F)) << 8) | cell;
    if (plane2) {
      // The constant removes both surrogate bases and adds 0x10000 in one step: 0xD840 shifted by
      // ten plus 0xDC89, minus 0x35FDC00, gives 0x20089.
      for (auto &r : x0213_2_surrogate_table)
        if (r[0] == jis) return (v << 10) + r[2] - 0x35FDC00;
    } else {
      for (auto &r : x0213_1_surrogate_table)
        if (r[0] == jis) return (v << 10) + r[2] - 0x35FDC00;
    }
    return 0;
  }
  return v;
}

// The second halves that may follow a base character to form one JIS X 0213 code.
const kchar x0213_combining_chars[5] = {0x309A, 0x0300, 0x0301, 0x02E5, 0x02E9};

bool x0213_combining_p(kchar u) {
  for (kchar c : x0213_combining_chars)
    if (c == u) return true;
  return false;
}
// True if the character may be the first half of a combined JIS code. A decoder then has to see
// the following character before it can write this one.
bool x0213_wait_combining_p(kchar u) {
  for (auto &r : x0213_combining_table)
    if (r[1] == u) return true;
  return false;
}

// Some JIS X 0213 codes stand for two code points. e2w_conv gives the second, combining one, and
// this finds the base that has to be written in front of it. 0 means the code stands for u alone;
// the first test settles that quickly for most characters.
kchar e2w_combining(kchar u, kchar c2, kchar c1) {
  if (!x0213_combining_p(u)) return 0;
  kchar jis = ((c2 & 0x7F) << 8) | (c1 & 0x7F);
  for (auto &r : x0213_combining_table)
    if (r[0] == jis) return r[1];
  return 0;
}

// ============================ filters ============================

void put_newline(putc_fn f) {
  // A mode of 0 writes LF, like the LF mode. 0x0D0A passes both tests and so writes CR and LF.
  if (opt.eolmode_f == CR || opt.eolmode_f == 0x0D0A) f(CR);
  if (opt.eolmode_f != CR) f(LF);
}
// The same choice at pair level, for filters that sit in front of the encoder and have to send
// line ends through it.
void oconv_newline(oconv_fn f) {
  if (opt.eolmode_f == CR || opt.eolmode_f == 0x0D0A) f(0, CR);
  if (opt.eolmode_f != CR) f(0, LF);
}

inline kchar hi(uint16_t v) { return v >> 8; }
inline kchar lo(uint16_t v) { return v & 0xFF; }

// katakana narrowing: cells of row 5 -> one or two half-width cells
struct Narrow {
  // a is the half-width base and b the sound mark to write after it. a = 0 means no half-width
  // form, and b = 0 means no mark.
  unsigned char a, b;
};
Narrow narrow_table[96];
bool narrow_ready = false;
// Inverts the widening tables, so both directions rest on the same data. Plain katakana are
// entered first, then those made of a base and the voiced mark 0x5E or the semi-voiced mark 0x5F.
// Only results in row 0x25 fit the table, which z_conv builds when it is first needed.
void build_narrow() {
  for (int c = 0x20; c < 0x60; c++) {
    uint16_t v = cv[c - 0x20];
    if (hi(v) == 0x25) narrow_table[lo(v) - 0x20] = {(unsigned char)c, 0};
  }
  for (int c = 0x20; c < 0x60; c++) {
    uint16_t v = dv[c - 0x20];
    if (v && hi(v) == 0x25) narrow_table[lo(v) - 0x20] = {(unsigned char)c, 0x5E};
    v = ev[c - 0x20];
    if (v && hi(v) == 0x25) narrow_table[lo(v) - 0x20] = {(unsigned char)c, 0x5F};
    v = ev_x0213[c - 0x20];
    if (v && hi(v) == 0x25) narrow_table[lo(v) - 0x20] = {(unsigned char)c, 0x5F};
  }
  narrow_ready = true;
}

// cells 0x21-0x7E of JIS X 0208 row 1 -> ASCII (0: none)
const unsigned char fv[0x5E] = {0x00, 0x00, 0x00, 0x2C, 0x2E, 0x00, 0x3A, 0x3B, 0x3F, 0x21, 0x00, 0x00, 0x27, 0x60, 0x00, 0x5E, 0x00, 0x5F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x2F, 0x5C, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x60, 0x27, 0x22, 0x22, 0x28, 0x29, 0x00, 0x00, 0x5B, 0x5D, 0x7B, 0x7D, 0x3C, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, 0x2D, 0x00, 0x00, 0x00, 0x3D, 0x00, 0x3C, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x25, 0x23, 0x26, 0x2A, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Width filter. Half-width katakana are widened, and one that can take a sound mark is held until
// the next pair shows whether the mark follows. The alpha_f bits then narrow full-width text: 1
// letters and signs, 2 or 4 the wide space to one or two blanks, 8 HTML entities, 16 katakana.
void z_conv(kchar c2, kchar c1) {
  if (c2 != X0201_KANA && eng.z_prev2 == 0 && !opt.alpha_f) {
    eng.o_zconv(c2, c1);  // nothing held and no narrowing: the pair passes unchanged
    return;
  }
  if (c2 == X0201_KANA && (c1 == 0x20 || c1 == 0x7D || c1 == 0x7E)) {
    eng.o_zconv(c2, c1);
    return;
  }
  if (opt.x0201_f) {
    auto cv_ok = [](kchar c) { return c >= 0x20 && c < 0x60; };
    if (eng.z_prev2 == X0201_KANA) {
      kchar p = eng.z_prev1;
      // A held 0x36 followed by 0x5E leaves as the single entry dv[0x16]; the mark is used up with
      // it.
      if (c2 == X0201_KANA && c1 == 0x5E && cv_ok(p) && dv[p - 0x20]) {
        // The hold is cleared before anything is passed on, so it cannot be written twice.
        eng.z_prev2 = 0;
        eng.o_zconv(hi(dv[p - 0x20]), lo(dv[p - 0x20]));
        return;
      }
      if (c2 == X0201_KANA && c1 == 0x5F && cv_ok(p) &&
          (ev[p - 0x20] || (opt.x0213_f && ev_x0213[p - 0x20]))) {
        eng.z_prev2 = 0;
        uint16_t v = ev[p - 0x20] ? ev[p - 0x20] : ev_x0213[p - 0x20];
        eng.o_zconv(hi(v), lo(v));
        return;
      }
      // No mark followed: the held kana goes out by itself, and the current pair goes on through
      // the rest of the function. The end mark arrives the same way, so a kana held at the end of
      // the text is not lost.
      eng.z_prev2 = 0;
      if (cv_ok(p)) eng.o_zconv(hi(cv[p - 0x20]), lo(cv[p - 0x20]));
    }
    if (c2 == X0201_KANA) {
      if (!cv_ok(c1)) return;  // not a half-width katakana cell: no mapping
      // Only kana with an entry for a sound mark have to wait; the others are widened at once.
      if (dv[c1 - 0x20] || ev[c1 - 0x20] || (opt.x0213_f && ev_x0213[c1 - 0x20])) {
        eng.z_prev1 = c1;
        eng.z_prev2 = c2;
        return;
      }
      eng.o_zconv(hi(cv[c1 - 0x20]), lo(cv[c1 - 0x20]));
      return;
    }
  }
  if (c2 == EOF_) {
    eng.o_zconv(c2, c1);
    return;
  }
  // Cells of row 0x23 equal the ASCII codes of the same letters and digits, so clearing c2 is
  // enough: 0x2341 becomes A.
  if (opt.alpha_f & 1 && c2 == 0x23) {
    c2 = 0;
  } else if (c2 == 0x21) {
    if (c1 == 0x21 && (opt.alpha_f & 2)) {
      c2 = 0;
      c1 = SP;
    } else if (c1 == 0x21 && (opt.alpha_f & 4)) {
      eng.o_zconv(0, SP);
      eng.o_zconv(0, SP);
      return;
    } else if ((opt.alpha_f & 1) && 0x20 < c1 && c1 < 0x7F && fv[c1 - 0x21]) {
      c1 = fv[c1 - 0x21];
      c2 = 0;
    }
  }
  // Placed after the narrowing, so that a full-width sign just turned into an angle bracket or
  // ampersand is escaped as well.
  if (opt.alpha_f & 8 && c2 == 0) {
    const char *entity = nullptr;
    switch (c1) {
      case '>': entity = "&gt;"; break;
      case '<': entity = "&lt;"; break;
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
    }
    if (entity) {
      while (*entity) eng.o_zconv(0, *entity++);
      return;
    }
  }
  if (opt.alpha_f & 16) {
    if (c2 == 0x21) {
      // Matching positions pair a row 0x21 sign with its half-width cell: the sign at cell 0x23
      // becomes 0x21, for example.
      static const unsigned char from[8] = {0x23, 0x56, 0x57, 0x22, 0x26, 0x3C, 0x2B, 0x2C};
      static const unsigned char to[8] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x30, 0x5E, 0x5F};
      for (int i = 0; i < 8; i++)
        if (c1 == from[i]) {
          eng.o_zconv(X0201_KANA, to[i]);
          return;
        }
    } else if (c2 == 0x25) {
      if (!narrow_ready) build_narrow();
      if (0x20 <= c1 && c1 < 0x80 && narrow_table[c1 - 0x20].a) {
        eng.o_zconv(X0201_KANA, narrow_table[c1 - 0x20].a);
        if (narrow_table[c1 - 0x20].b) eng.o_zconv(X0201_KANA, narrow_table[c1 - 0x20].b);
        return;
      }
    } else if (c2 == 0 && (c1 == (UNICODE_CLASS | 0x3099) || c1 == (UNICODE_CLASS | 0x309A))) {
      eng.o_zconv(X0201_KANA, c1 == (UNICODE_CLASS | 0x3099) ? 0x5E : 0x5F);
      return;
    }
  }
  eng.o_zconv(c2, c1);
}

// Folds text into lines. The first half decides on an action and updates the column and the
// previous character; the switch at the end carries it out. BREAK writes a line end before the
// character, NEWLINE writes one in its place, and SPACE replaces the character by a blank.
void fold_conv(kchar c2, kchar c1) {
  enum { DROP, WRITE, SPACE, BREAK, NEWLINE } act;
  // Columns the character takes. Tagged code points have c2 = 0 and so count as one.
  kchar w = (c2 == 0 || c2 == X0201_KANA) ? 1 : 2;
  // When lines are reflowed, LF alone marks a line end, so a CR carries nothing.
  if (c1 == CR && !opt.fold_preserve_f) {
    act = DROP;
  } else if (c1 == LF && opt.fold_preserve_f && eng.f_prev == CR) {
    eng.f_prev = LF;
    act = DROP;
  } else if (c2 == 0 && c1 == BS) {
    if (eng.f_line > 0) eng.f_line--;
    act = WRITE;
  } else if (c2 == EOF_ && eng.f_line != 0) {
    // An unfinished last line gets a line end, after which BREAK still passes the end mark on. On
    // a fresh line the mark goes through by the general case instead.
    act = BREAK;
  } else if (c2 == 0 && ((c1 == LF && !opt.fold_preserve_f) ||
                         (opt.fold_preserve_f && (c1 == CR || c1 == LF)))) {
    if (opt.fold_preserve_f) {
      eng.f_prev = c1;
      eng.f_line = 0;
      act = NEWLINE;
    } else if (eng.f_prev == LF) {
      if (eng.f_line) {
        eng.f_line = 0;
        act = BREAK;
      } else {
        act = WRITE;
      }
    } else if (eng.f_prev & 0x80) {
      eng.f_prev = LF;
      act = DROP;
    } else if (eng.f_prev == SP) {
      act = DROP;
    } else {
      eng.f_prev = LF;
      if (++eng.f_line <= opt.fold_len) {
        act = SPACE;
      } else {
        eng.f_line = 0;
        act = NEWLINE;
      }
    }
  } else if (c2 == 0 && c1 == FF) {
    // A form feed ends the line, and recording LF makes a line end directly after it count as an
    // empty line.
    eng.f_prev = LF;
    eng.f_line = 0;
    act = BREAK;
  } else if ((c2 == 0 && (c1 == SP || c1 == TAB)) || (c2 == 0x21 && c1 == 0x21)) {
    // Runs of blanks, wide spaces included, shrink to a single one.
    if (eng.f_prev == SP) {
      act = DROP;
    } else {
      eng.f_prev = SP;
      if (++eng.f_line <= opt.fold_len) {
        act = SPACE;
      } else {
        eng.f_line = 0;
        act = NEWLINE;
      }
    }
  } else {
    // Saved before it is overwritten, as the word test below needs the character in front of this
    // one.
    kchar prev0 = eng.f_prev;
    eng.f_prev = c2 ? ((c1 & 0xFF) | 0x80) : c1;
    eng.f_line += w;
    if (eng.f_line <= opt.fold_len) {
      act = WRITE;
    } else if (eng.f_line > opt.fold_len + opt.fold_margin) {
      // The character that caused the break is the first on the new line, so the column restarts
      // at its width.
      eng.f_line = c2 ? 2 : 1;
      act = BREAK;
    } else if (c2 == X0201_KANA) {
      // Half-width closing punctuation, the long-vowel mark and the two sound marks may hang past
      // the edge, since they should not begin a line.
      if (c1 == 0x21 || c1 == 0x23 || c1 == 0x24 || c1 == 0x30 || c1 == 0x5E || c1 == 0x5F) {
        act = WRITE;
      } else {
        eng.f_line = 1;
        act = BREAK;
      }
    } else if (c2 == 0) {
      // The test for zero is needed because strchr also finds the terminating null of the string.
      if (c1 && std::strchr(")]}.,!?/:;", c1)) {
        act = WRITE;
      } else if ((prev0 >= '0' && prev0 <= '9') || (prev0 >= 'a' && prev0 <= 'z') ||
                 (prev0 >= 'A' && prev0 <= 'Z')) {
        act = WRITE;
      } else {
        eng.f_line = 1;
        act = BREAK;
      }
    } else if (c2 == 0x21) {
      switch (c1) {
        // The full-width counterparts: comma, full stop, colon, question mark, sound marks,
        // closing bracket and the like.
        case 0x22: case 0x23: case 0x24: case 0x25: case 0x27: case 0x28: case 0x29:
        case 0x2A: case 0x2B: case 0x2C: case 0x4B: case 0x57:
          act = WRITE;
          break;
        default:
          eng.f_line = 2;
          act = BREAK;
      }
    } else {
      eng.f_line = 2;
      act = BREAK;
    }
  }
  switch (act) {
    case DROP: break;
    case WRITE: eng.o_fconv(c2, c1); break;
    case SPACE: eng.o_fconv(0, SP); break;
    case BREAK:
      oconv_newline(eng.o_fconv);
      eng.o_fconv(c2, c1);
      break;
    case NEWLINE: oconv_newline(eng.o_fconv); break;
  }
}

bool unicode_output() {
  const char *b = native_name(opt.output_encoding);
  return !std::strcmp(b, "UTF-8") || !std::strcmp(b, "UTF-16") || !std::strcmp(b, "UTF-32");
}

// Bit 1 turns katakana into hiragana and bit 2 the reverse. With both set the scripts are
// exchanged: the first part returns as soon as it has converted, so its result is not turned back
// by the second.
void hira_conv(kchar c2, kchar c1) {
  if (opt.hira_f & 1) {
    if (c2 == 0x25) {
      // The two rows match cell for cell up to 0x73. Katakana 0x74 has no partner in JIS X 0208,
      // only U+3094, so it is converted when the output can hold that code point.
      if (0x20 < c1 && c1 < 0x74) {
        eng.o_hira_conv(0x24, c1);
        return;
      }
      if (c1 == 0x74 && unicode_output()) {
        eng.o_hira_conv(0, UNICODE_CLASS | 0x3094);
        return;
      }
    } else if (c2 == 0x21 && (c1 == 0x33 || c1 == 0x34)) {
      eng.o_hira_conv(0x21, c1 + 2);
      return;
    }
  }
  if (opt.hira_f & 2) {
    if (c2 == 0 && c1 == (UNICODE_CLASS | 0x3094)) {
      c2 = 0x25;
      c1 = 0x74;
    } else if (c2 == 0x24 && 0x20 < c1 && c1 < 0x74) {
      c2 = 0x25;
    } else if (c2 == 0x21 && (c1 == 0x35 || c1 == 0x36)) {
      c1 -= 2;
    }
  }
  eng.o_hira_conv(c2, c1);
}

const uint16_t unassigned_ranges[18][2] = {
    {0x222F, 0x2239}, {0x2242, 0x2249}, {0x2251, 0x225B}, {0x226B, 0x2271}, {0x227A, 0x227D},
    {0x2321, 0x232F}, {0x233A, 0x2340}, {0x235B, 0x2360}, {0x237B, 0x237E}, {0x2474, 0x247E},
    {0x2577, 0x257E}, {0x2639, 0x2640}, {0x2659, 0x267E}, {0x2742, 0x2750}, {0x2772, 0x277E},
    {0x2841, 0x287E}, {0x4F54, 0x4F7E}, {0x7425, 0x747E}};

// Replaces what ISO-2022-JP does not define, single bytes from 0x7F, rows outside the standard and
// unassigned cells, by the filler mark at 0x222E. Ranges are compared as a joined code with both
// ends included. The end mark and half-width kana match none of the tests.
void iso2022jp_check_conv(kchar c2, kchar c1) {
  bool geta = false;
  if (c2 >= 0 && c2 <= 0x20 && c1 >= 0x7F && c1 <= 0xFF) geta = true;
  else if ((c2 >= 0x29 && c2 <= 0x2F) || (c2 >= 0x75 && c2 <= 0x7E)) geta = true;
  else {
    kchar code = (c2 << 8) + c1;
    for (auto &r : unassigned_ranges)
      if (r[0] <= code && code <= r[1]) geta = true;
  }
  if (geta) {
    c2 = 0x22;
    c1 = 0x2E;
  }
  eng.o_iso2022jp_check_conv(c2, c1);
}

// Letters of single-byte text move by 13 and both bytes of a pair by 47. Either rotation is its
// own inverse and keeps a 7-bit pair within 0x21 to 0x7E, so the result is still a pair that can
// be encoded.
void rot_conv(kchar c2, kchar c1) {
  auto rot13 = [](kchar c) {
    if ((c >= 'A' && c <= 'M') || (c >= 'a' && c <= 'm')) return c + 13;
    if ((c >= 'N' && c <= 'Z') || (c >= 'n' && c <= 'z')) return c - 13;
    return c;
  };
  auto rot47 = [](kchar c) {
    if (c >= 0x21 && c <= 0x4F) return c + 47;
    if (c >= 0x50 && c <= 0x7E) return c - 47;
    return c;
  };
  if (c2 == 0 || c2 == ISO_8859_1_MODE || c2 == X0201_KANA) {
    c1 = rot13(c1);
  } else if (c2 != EOF_) {
    c1 = rot47(c1);
    c2 = rot47(c2);
  }
  eng.o_rot_conv(c2, c1);
}

// Brings all line ends to one form. A CR is held until the next pair: CR LF writes one line end,
// CR followed by a letter writes the line end and then the letter, and two CRs give two. The end
// mark releases a CR held at the end of the text.
void eol_conv(kchar c2, kchar c1) {
  // This stage is also wired for guessing; without a requested form the pair passes as it is.
  if (opt.guess_f && opt.eolmode_f == 0) {
    eng.o_eol_conv(c2, c1);
    return;
  }
  if (eng.prev_cr || (c2 == 0 && c1 == LF)) {
    eng.prev_cr = 0;
    if (opt.eolmode_f != LF) eng.o_eol_conv(0, CR);
    if (opt.eolmode_f != CR) eng.o_eol_conv(0, LF);
  }
  if (c2 == 0 && c1 == CR) {
    eng.prev_cr = CR;
  } else if (c2 != 0 || c1 != LF) {
    eng.o_eol_conv(c2, c1);
  }
}

// Restores escape sequences that lost their ESC. In a single-byte state, a dollar sign with @ or B
// after it gets an ESC in front; in a kanji or kana state the same happens to the return
// sequences. broken_last prevents a second ESC where one is present.
kchar broken_getc() {
  if (!eng.broken_pushback.empty()) return eng.broken_pushback.pop();
  kchar c = eng.i_bgetc();
  if (c == '$' && eng.broken_last != ESC &&
      (eng.input_mode == ASCII_MODE || eng.input_mode == X0201_KANA)) {
    kchar d = eng.i_bgetc();
    eng.broken_last = 0;
    if (d == '@' || d == 'B') {
      // Pushed in reverse: after the ESC returned here, the dollar sign comes out first and then
      // the final letter. Served from this stack, they are not examined again.
      eng.broken_pushback.push(d);
      eng.broken_pushback.push('$');
      return ESC;
    }
    // No sequence after all: the look-ahead goes back to the stage below, so it gets the same
    // examination as any other byte when it is read again.
    eng.i_bungetc(d);
    return c;
  }
  if (c == '(' && eng.broken_last != ESC &&
      (eng.input_mode == X0208_MODE || eng.input_mode == X0201_KANA)) {
    kchar d = eng.i_bgetc();
    eng.broken_last = 0;
    if (d == 'J' || d == 'B') {
      eng.broken_pushback.push(d);
      eng.broken_pushback.push('(');
      return ESC;
    }
    eng.i_bungetc(d);
    return c;
  }
  eng.broken_last = c;
  return c;
}
kchar broken_ungetc(kchar c) {
  // every byte pushed back is kept (the stack holds more than any look-ahead)
  eng.broken_pushback.push(c);
  return c;
}

// ---- encoding fallbacks ----
void each_char_to_hex(oconv_fn f, kchar c) {
  // Removes the tag, then writes from the highest digit down, leaving out leading zeros: U+20BB7
  // comes out as five digits.
  c &= 0xFFFFFF;
  static const char hex[] = "0123456789ABCDEF";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    int d = (c >> shift) & 0xF;
    if (d) started = true;
    if (started) f(0, hex[d]);
  }
}
// Sends the text in at the head of the output chain and not straight to the encoder, so the
// replacement is folded, rotated or shifted like ordinary text. The encoder is being re-entered
// from inside itself at that moment.
void put_str(const char *s) {
  while (*s) eng.oconv(0, (unsigned char)*s++);
}
void encode_fallback_html(kchar c) {
  c &= 0xFFFFFF;
  char buf[16];
  std::snprintf(buf, sizeof buf, "&#%d;", (int)c);
  put_str(buf);
}
void encode_fallback_xml(kchar c) {
  put_str("&#x");
  each_char_to_hex(eng.oconv, c);
  put_str(";");
}
void encode_fallback_perl(kchar c) {
  put_str("\\x{");
  each_char_to_hex(eng.oconv, c);
  put_str("}");
}
// Four digits after a small u up to U+FFFF; above that a capital U with eight, the first two of
// which are the fixed zeros.
void encode_fallback_java(kchar c) {
  c &= 0xFFFFFF;
  char buf[16];
  if (c <= 0xFFFF) std::snprintf(buf, sizeof buf, "\\u%04X", (unsigned)c);
  else std::snprintf(buf, sizeof buf, "\\U00%06X", (unsigned)c);
  put_str(buf);
}
void encode_fallback_subchar(kchar) {
  // the whole pair: a JIS X 0212 substitute keeps its prefix, and one without a JIS form
  // stays a Unicode character instead of becoming a raw byte; a substitute the output code
  // cannot write either is dropped (it would come back here)
  if (eng.in_subchar) return;
  // Marks the re-entry: if the substitute itself cannot be written, the encoder calls this
  // function again and the flag ends the recursion.
  eng.in_subchar = true;
  eng.oconv(opt.subchar_c2, opt.subchar_c1);
  eng.in_subchar = false;
}

// ============================ decoders ============================

kchar e_iconv(kchar c2, kchar c1, kchar c0) {
  // Decoder for EUC-JP and for 7-bit pairs. A third byte is passed in c0, where 0 means not read
  // yet. Malformed input returns 0 without writing, so the character is dropped and reading goes
  // on.
  if (c2 == X0201_KANA || c2 == 0x8E) {
    // Strict ISO-2022-JP output without widening has no place for half-width katakana, so the
    // filler mark 0x222E takes theirs.
    if (opt.iso2022jp_f && !opt.x0201_f) {
      c2 = 0x22;
      c1 = 0x2E;
    } else {
      c1 &= 0x7F;
      if (c1 < 0x21 || c1 > 0x5F) return 0;  // not a half-width katakana cell
      c2 = X0201_KANA;
    }
  } else if (c2 == 0x8F) {
    // The main loop delivers two bytes. This request makes serve_result fetch the third and call
    // again with the same c2 and c1.
    if (c0 == 0) return NEED_ONE_BYTE;
    if (!in_range(c1, 0xA1, 0xFE) || !in_range(c0, 0xA1, 0xFE)) return 0;  // malformed
    if (!opt.cp51932_f && !opt.x0213_f && in_range(c1, 0xF5, 0xFE) && in_range(c0, 0xA1, 0xFE)) {
      // Private rows of the second plane follow those of the first, which take up ten rows of 94,
      // that is 0x3AC code points from U+E000. 8F F5 A1 is therefore U+E3AC.
      c1 = UNICODE_CLASS | (0xE3AC + (c1 - 0xF5) * 94 + (c0 - 0xA1));
      c2 = 0;
    } else {
      c2 = (c2 << 8) | (c1 & 0x7F);
      c1 &= 0x7F;
      c1 = c0 & 0x7F;
      // The round trip through Shift_JIS replaces a second-plane character by its first-plane form
      // where one exists. A c2 below 0x100 shows that the prefix is gone, and the pair is then cut
      // to 7 bits.
      if (opt.cp51932_f) {
        kchar s2, s1;
        if (e2s_conv(c2, c1, &s2, &s1) == 0) {
          s2e_conv(s2, s1, &c2, &c1);
          if (c2 < 0x100) {
            c1 &= 0x7F;
            c2 &= 0x7F;
          }
        }
      }
    }
  } else if (c2 == EOF_ || c2 == 0 || c2 < SP) {
    // passed on as it is
  } else {
    // Accepts a pair with both bytes in the 8-bit range or both in the 7-bit range; a mixture is
    // malformed.
    if (!in_range(c2, 0xA1, 0xFE) || !in_range(c1, 0xA1, 0xFE)) {
      if (c2 > 0x7F || c1 > 0x7F || c2 < 0x21 || c1 < 0x21) {
        if (!(c2 >= 0x21 && c2 <= 0x7E && c1 >= 0x21 && c1 <= 0x7E)) return 0;
      }
    }
    if (!opt.cp51932_f && opt.ms_ucs_map_f && in_range(c2, 0xF5, 0xFE) && in_range(c1, 0xA1, 0xFE)) {
      // Rows 0xF5 to 0xFE are private use, 94 characters each: F5 A1 is U+E000 and F6 A1 is
      // U+E05E.
      c1 = UNICODE_CLASS | (0xE000 + (c2 - 0xF5) * 94 + (c1 - 0xA1));
      c2 = 0;
    } else {
      c2 &= 0x7F;
      c1 &= 0x7F;
      // These rows repeat characters that have other codes as well, and the round trip settles on
      // one code for each.
      if (opt.cp51932_f && 0x79 <= c2 && c2 <= 0x7C) {
        kchar s2, s1;
        if (e2s_conv(c2, c1, &s2, &s1) == 0) {
          s2e_conv(s2, s1, &c2, &c1);
          if (c2 < 0x100) {
            c1 &= 0x7F;
            c2 &= 0x7F;
          }
        }
      }
    }
  }
  eng.oconv(c2, c1);
  return 0;
}

// Decoder for Shift_JIS. The main loop announces a half-width katakana with X0201_KANA in c2 and
// its byte in c1. A non-zero result from s2e_conv matches no request code, so such a character is
// dropped.
kchar s_iconv(kchar c2, kchar c1, kchar) {
  if (c2 == X0201_KANA || in_range(c2, 0xA1, 0xDF)) {
    if (opt.iso2022jp_f && !opt.x0201_f) {
      c2 = 0x22;
      c1 = 0x2E;
    } else {
      c1 &= 0x7F;
    }
  } else if (c2 == EOF_ || c2 == 0 || c2 < SP) {
  } else if (!opt.x0213_f && in_range(c2, 0xF0, 0xF9) && in_range(c1, 0x40, 0xFC)) {
    if (c1 == 0x7F) return 0;
    // Private-use leads carry 188 characters each, and trail bytes past 0x7E count one less
    // because 0x7F is not used: F0 7E is U+E03E and F0 80 is U+E03F.
    c1 = UNICODE_CLASS | (0xE000 + (c2 - 0xF0) * 188 + (c1 - 0x40) - (c1 > 0x7E ? 1 : 0));
    c2 = 0;
  } else {
    kchar ret = s2e_conv(c2, c1, &c2, &c1);
    if (ret) return ret;
  }
  eng.oconv(c2, c1);
  return 0;
}

// Shared by UTF-16 and UTF-32. It writes one character, or returns a negative code without having
// written anything. WAIT_COMBINING asks the caller to read the next character and then call either
// the combining function or this one again with nocombine set.
kchar unicode_iconv(kchar wc, bool nocombine) {
  kchar c1, c2;
  if (wc < 0x80) {
    c2 = 0;
    c1 = wc;
  } else if ((wc >> 11) == 27) {
    return INVALID_SCALAR;
  } else if (wc < 0xFFFF) {
    if (!nocombine && opt.x0213_f && x0213_wait_combining_p(wc)) return WAIT_COMBINING;
    int ret = w16e_conv(wc, &c2, &c1);
    if (ret) return ret;
  } else if (wc <= 0x10FFFF) {
    c2 = 0;
    c1 = UNICODE_CLASS | wc;
  } else {
    return INVALID_SCALAR;
  }
  eng.oconv(c2, c1);
  return 0;
}

// Tries to write two code points as the single JIS X 0213 code they form. Any result other than 0
// means nothing was written, so the caller has to return the second character to the input and
// write the first alone.
kchar unicode_iconv_combine(kchar wc, kchar wc2) {
  if (wc2 < 0x80) return NOT_COMBINED;
  if ((wc2 >> 11) == 27) return INVALID_SCALAR;
  if (wc2 >= 0xFFFF) return wc2 > 0x10FFFF ? INVALID_SCALAR : NOT_COMBINED;
  if (!x0213_combining_p(wc2)) return NOT_COMBINED;
  for (auto &r : x0213_combining_table)
    if (r[1] == wc && r[2] == wc2) {
      eng.oconv(r[0] >> 8, r[0] & 0x7F);
      return 0;
    }
  return NOT_COMBINED;
}

// For a base character whose follower did not combine: it skips the waiting test of w_iconv, which
// would only ask again.
kchar w_iconv_nocombine(kchar c2, kchar c1, kchar c0) {
  int ret = w2e_conv(c2, c1, c0, &c2, &c1);
  if (ret == 0) eng.oconv(c2, c1);
  return ret;
}

// Decoder for UTF-8 with the lead in c2. The third byte comes in c0; for four-byte characters c0
// holds the third and fourth byte together. Malformed sequences return 0 and leave no output.
kchar w_iconv(kchar c2, kchar c1, kchar c0) {
  if (c2 < 0 || c2 > 0xFF) {
    // markers: handed on below
  } else if (c2 == 0) {
    eng.oconv(0, c1);
    return 0;
  } else if (in_range(c2, 0x80, 0xBF)) {
    return 0;
  } else if (c2 <= 0xDF) {
    // C0 and C1 could only begin overlong forms of ASCII.
    if (c2 < 0xC2 || !in_range(c1, 0x80, 0xBF)) return 0;
  } else if (c2 <= 0xEF) {
    if (c0 == 0) return NEED_ONE_BYTE;
    // The narrower range after E0 excludes overlong forms, and the one after ED excludes encoded
    // surrogates.
    bool ok2 = c2 == 0xE0 ? in_range(c1, 0xA0, 0xBF)
               : c2 == 0xED ? in_range(c1, 0x80, 0x9F)
                            : in_range(c1, 0x80, 0xBF);
    if (!ok2 || !in_range(c0, 0x80, 0xBF)) return 0;
  } else if (c2 <= 0xF4) {
    if (c0 == 0) return NEED_TWO_BYTES;
    kchar c3 = (c0 >> 8) & 0xFF, c4 = c0 & 0xFF;
    // After F0 the lower bound excludes overlong forms, and after F4 the upper bound excludes
    // values above U+10FFFF.
    bool ok2 = c2 == 0xF0 ? in_range(c1, 0x90, 0xBF)
               : c2 == 0xF4 ? in_range(c1, 0x80, 0x8F)
                            : in_range(c1, 0x80, 0xBF);
    if (!ok2 || !in_range(c3, 0x80, 0xBF) || !in_range(c4, 0x80, 0xBF) || c0 <= 0xFF) return 0;
    eng.oconv(0, UNICODE_CLASS | utf8_to_unicode(c2, c1, c3, c4));
    return 0;
  } else {
    return 0;
  }
  // What is left here with c2 outside a byte is a marker, such as the end mark, which has to reach
  // the output chain so that held text is flushed.
  if (c2 == 0 || c2 == EOF_) {
    eng.oconv(c2, c1);
    return 0;
  }
  if (c2 < 0 || c2 > 0xFF) {
    eng.oconv(c2, c1);
    return 0;
  }
  if (opt.x0213_f && x0213_wait_combining_p(utf8_to_unicode(c2, c1, c0, 0)))
    return WAIT_COMBINING_UTF8;
  kchar o2, o1;
  int ret = w2e_conv(c2, c1, c0, &o2, &o1);
  if (ret == 0) eng.oconv(o2, o1);
  return ret;
}

// d2, d1 and d0 are the bytes that followed the base, read without knowing whether they form a
// character. An ASCII byte in d2 comes back as itself and is refused as not combinable, and an
// impossible lead gives -1.
kchar w_iconv_combine(kchar c2, kchar c1, kchar c0, kchar d2, kchar d1, kchar d0) {
  kchar wc = utf8_to_unicode(c2, c1, c0, 0);
  kchar wc2 = utf8_to_unicode(d2, d1, d0, 0);
  if (wc2 < 0) return wc2;
  return unicode_iconv_combine(wc, wc2);
}

// Serves mainly as a marker: the main loop compares the decoder pointer with it and runs its own
// loop on iconv_utf_16. It is called as a decoder at the end, to pass the end mark on. 16 is no
// request code, so the result triggers nothing.
kchar w_iconv16(kchar c2, kchar c1, kchar) {
  eng.oconv(c2, c1);
  return 16;
}
kchar w_iconv32(kchar c2, kchar c1, kchar) {
  eng.oconv(c2, c1);
  return 32;
}

kchar utf16_unit(kchar b1, kchar b2) {
  return opt.input_endian == ENDIAN_BIG ? (b1 << 8 | b2) : (b2 << 8 | b1);
}

// Called first with zeros for b3 and b4. If the unit is a high surrogate, the answer is a request
// for two more bytes and the caller calls again with all four. A lone surrogate fails the second
// time too and is dropped.
kchar iconv_utf_16(kchar b1, kchar b2, kchar b3, kchar b4) {
  if (b1 == EOF_) {
    eng.oconv(EOF_, 0);
    return 0;
  }
  kchar wc;
  if (opt.input_endian == ENDIAN_BIG) {
    if (in_range(b1, 0xD8, 0xDB)) {
      if (!in_range(b3, 0xDC, 0xDF)) return NEED_TWO_BYTES;
      // The constant is 0xD800 shifted by ten, plus 0xDC00, less 0x10000; subtracting it leaves
      // the code point.
      wc = ((b1 << 8 | b2) << 10) + (b3 << 8 | b4) - 0x35FDC00;
    } else {
      wc = b1 << 8 | b2;
    }
  } else {
    if (in_range(b2, 0xD8, 0xDB)) {
      if (!in_range(b4, 0xDC, 0xDF)) return NEED_TWO_BYTES;
      wc = ((b2 << 8 | b1) << 10) + (b4 << 8 | b3) - 0x35FDC00;
    } else {
      wc = b2 << 8 | b1;
    }
  }
  return unicode_iconv(wc, false);
}

// A high surrogate cannot begin any of the combining characters, which all lie below U+10000, so
// no further bytes are needed to refuse it.
kchar iconv_utf_16_combine(kchar b1, kchar b2, kchar b3, kchar b4) {
  bool big = opt.input_endian == ENDIAN_BIG;
  if (in_range(big ? b3 : b4, 0xD8, 0xDB)) return NOT_COMBINED;
  return unicode_iconv_combine(utf16_unit(b1, b2), utf16_unit(b3, b4));
}
kchar iconv_utf_16_nocombine(kchar b1, kchar b2) { return unicode_iconv(utf16_unit(b1, b2), true); }

kchar utf32_to_char(kchar b1, kchar b2, kchar b3, kchar b4) {
  // the byte above bit 23 must be zero: such units are invalid, not read as their low bits
  switch (opt.input_endian) {
    case ENDIAN_BIG: return b1 ? INVALID_SCALAR : (b2 << 16 | b3 << 8 | b4);
    case ENDIAN_LITTLE: return b4 ? INVALID_SCALAR : (b3 << 16 | b2 << 8 | b1);
    case ENDIAN_2143: return b2 ? INVALID_SCALAR : (b1 << 16 | b4 << 8 | b3);
    case ENDIAN_3412: return b3 ? INVALID_SCALAR : (b4 << 16 | b1 << 8 | b2);
    default: return INVALID_SCALAR;
  }
}
kchar iconv_utf_32(kchar b1, kchar b2, kchar b3, kchar b4) {
  if (b1 == EOF_) {
    eng.oconv(EOF_, 0);
    return 0;
  }
  kchar wc = utf32_to_char(b1, b2, b3, b4);
  if (wc < 0) return wc;
  return unicode_iconv(wc, false);
}
// Expects eight bytes: the waiting unit followed by the next one.
kchar iconv_utf_32_combine(const kchar *b) {
  kchar wc = utf32_to_char(b[0], b[1], b[2], b[3]);
  if (wc < 0) return wc;
  kchar wc2 = utf32_to_char(b[4], b[5], b[6], b[7]);
  if (wc2 < 0) return wc2;
  return unicode_iconv_combine(wc, wc2);
}
kchar iconv_utf_32_nocombine(kchar b1, kchar b2, kchar b3, kchar b4) {
  kchar wc = utf32_to_char(b1, b2, b3, b4);
  if (wc < 0) return wc;
  return unicode_iconv(wc, true);
}

// ============================ encoders ============================

void output_escape_sequence(kchar mode) {
  // Nothing is written if the reader is already in the wanted set, so runs of kanji carry one
  // escape sequence. This works as long as output_mode changes together with the bytes written.
  if (eng.output_mode == mode) return;
  switch (mode) {
    case ISO_8859_1_MODE: put(ESC); put('.'); put('A'); break;
    case X0201_KANA: put(ESC); put('('); put('I'); break;
    case X0212_MODE: put(ESC); put('$'); put('('); put('D'); break;
    case X0208_MODE: put(ESC); put('$'); put(opt.kanji_intro); break;
    case X0213_PLANE2_MODE:
      put(ESC); put('$'); put('('); put('P'); break;
    case X0213_PLANE1_MODE:
      put(ESC); put('$'); put('('); put('Q'); break;
    default: break;
  }
  eng.output_mode = mode;
}

// The Unicode step of the JIS-family encoders: false when the character is done with.
bool unicode_step(kchar &c2, kchar &c1, char which) {
  // The encoder goes on with c2 and c1 as they are left here, if the result is true. A tagged code
  // point is first tried in the JIS tables, then as private use, and finally handed to the
  // fallback, which writes its replacement through the chain by itself.
  if (c2 != 0 || !is_unicode(c1)) return true;
  w16e_conv(c1, &c2, &c1);
  if (c2 != 0 || !is_unicode(c1)) return true;
  kchar u = c1 & 0xFFFFFF;
  // U+E000 to U+E757 are 1880 characters: twenty rows of 94, or ten Shift_JIS leads of 188. The
  // three formulas below undo those of the decoders.
  if (0xE000 <= u && u <= 0xE757) {
    kchar k = u - 0xE000;
    if (which == 'j' && opt.ms_ucs_map_f) {
      // 7-bit output continues the row numbers past 0x7E: U+E000 is 0x7F 0x21, and the last
      // private row is 0x92.
      c2 = 0x7F + k / 94;
      c1 = 0x21 + k % 94;
      return true;
    }
    if (which == 'e' && opt.x0212_f) {
      kchar r = k / 94, c = 0x21 + k % 94;
      // The first ten rows fit behind the standard ones as 0xF5 to 0xFE. The next ten use the same
      // row bytes behind 0x8F: for r = 10, 0x6B + 10 gives 0x75 again.
      if (r < 10) {
        put((0x75 + r) | 0x80);
        put(c | 0x80);
      } else {
        put(0x8F);
        put((0x6B + r) | 0x80);
        put(c | 0x80);
      }
      return false;
    }
    if (which == 's' && !opt.x0213_f) {
      kchar lead = (opt.cp932inv_f ? 0xF0 : 0xEB) + k / 188, t = k % 188;
      put(lead);
      // Trail bytes step over 0x7F: t = 0x3E is written as 0x7E and t = 0x3F as 0x80.
      put(0x40 + t + (t > 0x3E ? 1 : 0));
      return false;
    }
  }
  // Without a fallback the character disappears from the output.
  if (opt.encode_fallback) opt.encode_fallback(c1);
  return false;
}

// Encoder for ISO-2022-JP. Before each character it compares the needed set with output_mode and
// writes an escape sequence if they differ. Single bytes and the end mark both return to the
// single-byte set first, so the text does not end in a kanji state.
void j_oconv(kchar c2, kchar c1) {
  if (c2 == 0 && is_unicode(c1) && !unicode_step(c2, c1, 'j')) return;
  if (c2 == 0 || c2 == EOF_) {
    if (eng.output_mode != ASCII_MODE && eng.output_mode != ISO_8859_1_MODE) {
      put(ESC);
      put('(');
      put(opt.ascii_intro);
      eng.output_mode = ASCII_MODE;
    }
    put(c2 == EOF_ ? EOF_ : c1);
  } else if (c2 == ISO_8859_1_MODE) {
    if (eng.output_mode != ASCII_MODE && eng.output_mode != ISO_8859_1_MODE) {
      put(ESC);
      put('(');
      put(opt.ascii_intro);
      eng.output_mode = ISO_8859_1_MODE;
    }
    put(c1 | 0x80);
  } else if (c2 == X0201_KANA) {
    output_escape_sequence(X0201_KANA);
    put(c1);
  } else if (is_eucg3(c2)) {
    output_escape_sequence(opt.x0213_f ? X0213_PLANE2_MODE : X0212_MODE);
    put(c2 & 0x7F);
    put(c1);
  } else {
    // Private rows run up to 0x92 when a vendor mapping is on; otherwise rows stop at 0x7E. Pairs
    // outside the limits are dropped, as their bytes could be read as controls or escapes.
    kchar top = opt.ms_ucs_map_f ? 0x92 : 0x7E;
    if (c2 < 0x20 || c2 > top || c1 < 0x20 || c1 > 0x7E) return;
    output_escape_sequence(opt.x0213_f ? X0213_PLANE1_MODE : X0208_MODE);
    put(c2);
    put(c1);
  }
}

// Encoder for EUC-JP: JIS bytes with the high bit set, half-width kana behind 0x8E and
// second-plane characters behind 0x8F. Shift states do not exist here, but output_mode is still
// kept, because the MIME encoder reads it to tell text from kanji.
void e_oconv(kchar c2, kchar c1) {
  if (c2 == 0 && is_unicode(c1) && !unicode_step(c2, c1, 'e')) return;
  if (c2 == EOF_) {
    put(EOF_);
  } else if (c2 == 0) {
    eng.output_mode = ASCII_MODE;
    put(c1);
  } else if (c2 == ISO_8859_1_MODE) {
    eng.output_mode = ISO_8859_1_MODE;
    put(c1 | 0x80);
  } else if (c2 == X0201_KANA) {
    eng.output_mode = 12;
    put(0x8E);
    put(c1 | 0x80);
  } else if (is_eucg3(c2)) {
    eng.output_mode = 12;
    kchar s2, s1;
    // The same normalisation as on input: a second-plane character with a first-plane form is
    // written as that. The branches below look at c2 again because it may have changed its class.
    if (!opt.cp932inv_f && e2s_conv(c2, c1, &s2, &s1) == 0) s2e_conv(s2, s1, &c2, &c1);
    if (c2 == 0) {
      eng.output_mode = ASCII_MODE;
      put(c1);
    } else if (is_eucg3(c2)) {
      // An output that does not include JIS X 0212 drops these characters.
      if (opt.x0212_f) {
        put(0x8F);
        put((c2 & 0x7F) | 0x80);
        put(c1 | 0x80);
      }
    } else {
      put((c2 & 0x7F) | 0x80);
      put(c1 | 0x80);
    }
  } else {
    // A pair outside the JIS range suggests that the decoder does not suit the input, so its
    // establishment is withdrawn and the pair is not written.
    if (c1 < 0x21 || c1 > 0x7E || c2 < 0x21 || c2 > 0x7E) {
      set_iconv(0, nullptr);
      return;
    }
    eng.output_mode = 12;
    put(c2 | 0x80);
    put(c1 | 0x80);
  }
}

// Encoder for Shift_JIS. Pairs go through e2s_conv, and those it cannot express are left out.
// Half-width katakana are single bytes with the high bit set.
void s_oconv(kchar c2, kchar c1) {
  if (c2 == 0 && is_unicode(c1) && !unicode_step(c2, c1, 's')) return;
  if (c2 == EOF_) {
    put(EOF_);
  } else if (c2 == 0) {
    eng.output_mode = ASCII_MODE;
    put(c1);
  } else if (c2 == X0201_KANA) {
    eng.output_mode = 9;
    put(c1 | 0x80);
  } else if (c2 == ISO_8859_1_MODE) {
    eng.output_mode = ISO_8859_1_MODE;
    put(c1 | 0x80);
  } else if (is_eucg3(c2)) {
    eng.output_mode = 9;
    kchar s2, s1;
    if (e2s_conv(c2, c1, &s2, &s1) == 0) {
      put(s2);
      put(s1);
    }
  } else {
    if (c1 < 0x20 || c1 > 0x7E || c2 < 0x20 || c2 > 0x7E) {
      set_iconv(0, nullptr);
      return;
    }
    eng.output_mode = 9;
    kchar s2, s1;
    if (e2s_conv(c2, c1, &s2, &s1) != 0) return;
    // With the inverse mapping on, codes at leads 0xED and 0xEE are replaced by the table's code;
    // zero keeps the pair.
    if (opt.cp932inv_f && in_range(s2, 0xED, 0xEE) && s1 >= 0x40 && s1 <= 0xFC) {
      kchar v = cp932inv[s2 - 0xED][s1 - 0x40];
      if (v) {
        s2 = v >> 8;
        s1 = v & 0xFF;
      }
    }
    put(s2);
    // The prefix goes between the two bytes of the pair and depends on the trail byte alone, for
    // consumers that would take that byte for a special sign. ASCII text is not touched.
    if (opt.prefix_table[s1 & 0xFF]) put(opt.prefix_table[s1 & 0xFF]);
    put(s1);
  }
}

void put_utf8(kchar u) {
  kchar b1, b2, b3, b4;
  unicode_to_utf8(u, &b1, &b2, &b3, &b4);
  put(b1);
  if (b2) put(b2);
  if (b3) put(b3);
  if (b4) put(b4);
}

// Encoder for UTF-8. The byte-order mark goes out before the first thing that arrives, even if
// that is the end mark, so an empty text still gets one; clearing the flag keeps it to one.
void w_oconv(kchar c2, kchar c1) {
  if (opt.output_bom_f) {
    opt.output_bom_f = 0;
    put(0xEF);
    put(0xBB);
    put(0xBF);
  }
  if (c2 == EOF_) {
    put(EOF_);
    return;
  }
  if (c2 == 0 && is_unicode(c1)) {
    put_utf8(c1 & 0xFFFFFF);
    return;
  }
  if (c2 == 0) {
    put(c1);
    return;
  }
  if (c2 == ISO_8859_1_MODE) {
    put_utf8(0x80 | c1);  // Latin-1 upper half, as the UTF-32 encoder writes it
    return;
  }
  kchar u = e2w_conv(c2, c1);
  if (!u) return;
  // A JIS X 0213 code standing for two code points writes its base first and then the combining
  // character held in u.
  kchar first = e2w_combining(u, c2, c1);
  if (first) put_utf8(first);
  put_utf8(u);
}

void put_unit16(kchar u) {
  if (opt.output_endian == ENDIAN_LITTLE) {
    put(u & 0xFF);
    put((u >> 8) & 0xFF);
  } else {
    put((u >> 8) & 0xFF);
    put(u & 0xFF);
  }
}
// Above U+FFFF the value is split into surrogates: U+20BB7 gives 0xD842 and 0xDFB7. Adding 0xD7C0
// joins the base 0xD800 with the removal of 0x10000. Larger values than U+10FFFF write nothing.
void put_utf16(kchar u) {
  if (u <= 0xFFFF) {
    put_unit16(u);
  } else if (u <= 0x10FFFF) {
    put_unit16((u >> 10) + 0xD7C0);
    put_unit16(0xDC00 | (u & 0x3FF));
  }
}

// Encoder for UTF-16, parallel to w_oconv. The mark is written as an ordinary unit, so it takes
// the byte order of the text.
void w_oconv16(kchar c2, kchar c1) {
  if (opt.output_bom_f) {
    opt.output_bom_f = 0;
    put_unit16(0xFEFF);
  }
  if (c2 == EOF_) {
    put(EOF_);
    return;
  }
  if (c2 == 0 && is_unicode(c1)) {
    put_utf16(c1 & 0xFFFFFF);
    return;
  }
  if (c2 == 0) {
    put_unit16(c1);
    return;
  }
  if (c2 == ISO_8859_1_MODE) {
    put_unit16(0x80 | c1);
    return;
  }
  kchar u = e2w_conv(c2, c1);
  if (!u) return;
  kchar first = e2w_combining(u, c2, c1);
  if (first) put_utf16(first);
  put_utf16(u);
}

void put_utf32(kchar u) {
  if (opt.output_endian == ENDIAN_LITTLE) {
    put(u & 0xFF);
    put((u >> 8) & 0xFF);
    put((u >> 16) & 0xFF);
    put(0);
  } else {
    put(0);
    put((u >> 16) & 0xFF);
    put((u >> 8) & 0xFF);
    put(u & 0xFF);
  }
}

// Encoder for UTF-32, following the same steps as the UTF-16 one with four-byte units.
void w_oconv32(kchar c2, kchar c1) {
  if (opt.output_bom_f) {
    opt.output_bom_f = 0;
    put_utf32(0xFEFF);
  }
  if (c2 == EOF_) {
    put(EOF_);
    return;
  }
  if (c2 == ISO_8859_1_MODE) {
    put_utf32(c1 | 0x80);
    return;
  }
  if (c2 == 0) {
    put_utf32(is_unicode(c1) ? (c1 & 0xFFFFFF) : c1);
    return;
  }
  kchar u = e2w_conv(c2, c1);
  if (!u) return;
  kchar first = e2w_combining(u, c2, c1);
  if (first) put_utf32(first);
  put_utf32(u);
}

// ============================ MIME and escape decoding on input ============================

// The MIME ring: its counters persist across conversions; every word started is consumed
// before the stage removes itself, so each conversion starts with it empty.
unsigned char mime_ring[1024];
// Counters that run on without being reduced; the mask turns them into positions. Differences stay
// right when they wrap, since 1024 divides the range of a 32-bit counter. Bytes between head and
// tail are ready to be handed out, while mime_read_pos walks through a word still to be decoded.
uint32_t mime_head = 0, mime_tail = 0, mime_read_pos = 0;
constexpr uint32_t kRingMask = 1023;
bool ring_full() { return mime_tail - mime_head >= 1024; }
void ring_push(kchar c) {
  if (ring_full()) return;  // never overwrites bytes not yet handed out
  mime_ring[mime_tail++ & kRingMask] = (unsigned char)c;
}

struct MimePattern {
  const char *opening;
  // Null for charsets that need no change of decoder. set_iconv leaves the current one alone then.
  iconv_fn decoder;
};
// Runs parallel to mime_encode and mime_encode_method, so the three tables change together. The
// strict matcher moves on to later entries only, so openings sharing a beginning have to stand in
// an order that lets it go forward. The ISO-2022-JP opening appears twice for the two output
// states that use it.
const MimePattern mime_pattern[] = {
    {"=?EUC-JP?B?", e_iconv},      {"=?SHIFT_JIS?B?", s_iconv},    {"=?ISO-8859-1?Q?", nullptr},
    {"=?ISO-8859-1?B?", nullptr},  {"=?ISO-2022-JP?B?", nullptr},  {"=?ISO-2022-JP?B?", nullptr},
    {"=?ISO-2022-JP?Q?", nullptr}, {"=?UTF-8?B?", w_iconv},        {"=?UTF-8?Q?", w_iconv},
    {"=?US-ASCII?Q?", nullptr},
};
constexpr int kPatterns = 10;
// Indexed like the openings, with the output_mode each one serves. open_mime takes the first
// match, so UTF text, mode 21, gets the Base64 opening although a Q entry follows.
const int mime_encode[kPatterns] = {12, 9, 1, 1, X0208_MODE, X0201_KANA, X0201_KANA, 21, 21, 0};
const char mime_encode_method[kPatterns] = {'B', 'B', 'Q', 'B', 'B', 'B', 'Q', 'B', 'Q', 'Q'};

kchar mime_ungetc(kchar c) {
  // in front of head
  if (!ring_full()) mime_ring[--mime_head & kRingMask] = (unsigned char)c;
  return c;
}
// The look-ahead of a strict Base64 word ends at its "?=": a word that runs on past it (its
// "?=" fell inside a group) continues with the input after the look-ahead, never with bytes
// of the ring that belong to nothing.
uint32_t mime_ring_end = 0;
// Counts bytes read beyond the saved word, so that mime_ungetc_buf returns a byte to the place it
// came from.
int mime_past_ring = 0;
// Source of the decoder below mime_getc. With buffering, the encoded characters come from the
// ring, where mime_integrity stored them, and after its end from the input; without buffering it
// reads the input directly.
kchar mime_getc_buf() {
  if (opt.mimebuf_f) return eng.i_mgetc_buf();
  if (mime_read_pos != mime_ring_end) return mime_ring[mime_read_pos++ & kRingMask];
  kchar c = eng.i_mgetc_buf();
  if (c != EOF_) mime_past_ring++;
  return c;
}
kchar mime_ungetc_buf(kchar c) {
  if (opt.mimebuf_f) {
    eng.i_mungetc_buf(c);
  } else if (mime_past_ring > 0) {
    mime_past_ring--;
    eng.i_mungetc_buf(c);
  } else {
    mime_ring[--mime_read_pos & kRingMask] = (unsigned char)c;
  }
  return c;
}

// Inserts the decoding stage at the head of the input chain; a second call does nothing. In strict
// mode a further layer goes in between, which lets the decoder read the saved word in place of the
// input.
void switch_mime_getc() {
  if (eng.i_getc == mime_getc) return;
  eng.i_mgetc = eng.i_getc;
  eng.i_mungetc = eng.i_ungetc;
  eng.i_getc = mime_getc;
  eng.i_ungetc = mime_ungetc;
  if (opt.mime_f == 8) {
    eng.i_mgetc_buf = eng.i_mgetc;
    eng.i_mungetc_buf = eng.i_mungetc;
    eng.i_mgetc = mime_getc_buf;
    eng.i_mungetc = mime_ungetc_buf;
  }
}
// Takes the stage out again, layer by layer in reverse order. It relies on mime_f having the value
// it had on insertion. The decoder used before the word is restored here as well.
void unswitch_mime_getc() {
  if (opt.mime_f == 8) {
    eng.i_mgetc = eng.i_mgetc_buf;
    eng.i_mungetc = eng.i_mungetc_buf;
  }
  eng.i_getc = eng.i_mgetc;
  eng.i_ungetc = eng.i_mungetc;
  if (eng.mime_iconv_back) set_iconv(0, eng.mime_iconv_back);
  eng.mime_iconv_back = nullptr;
}

// Reads a strict Base64 word ahead to its end before any of it is decoded. If it ends properly,
// reading starts again after the opening with nothing marked as ready, so the characters are
// decoded. If an unfit byte or the end of input turns up, all that was read is marked as ready and
// replayed as plain text.
kchar mime_integrity(const char *p) {
  mime_read_pos = mime_head;
  mime_tail = mime_head;
  while (*p) mime_ring[mime_read_pos++ & kRingMask] = (unsigned char)*p++;
  uint32_t start = mime_read_pos;
  kchar c, d = 0;
  auto word_char = [](kchar x) {
    return x == '+' || x == '/' || x == '=' || x == '?' || (x >= '0' && x <= '9') ||
           (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z');
  };
  while ((c = eng.i_getc()) != EOF_) {
    if (mime_read_pos - mime_head >= 1024) {
      eng.i_ungetc(c);  // the ring is full: the byte is read again after the replay
      c = EOF_;
      break;
    }
    // The word ends at a question mark followed by an equals sign. d holds the previous byte, so
    // padding before the mark does not end it early.
    if (c == '=' && d == '?') {
      mime_ring[mime_read_pos++ & kRingMask] = (unsigned char)c;
      mime_ring_end = mime_read_pos;
      mime_past_ring = 0;
      mime_read_pos = start;
      switch_mime_getc();
      return 1;
    }
    if (!word_char(c)) break;
    mime_ring[mime_read_pos++ & kRingMask] = (unsigned char)c;
    d = c;
  }
  if (c != EOF_) {
    if (mime_read_pos - mime_head < 1024) mime_ring[mime_read_pos++ & kRingMask] = (unsigned char)c;
    else eng.i_ungetc(c);
  }
  // Moving the tail makes the stored bytes visible to mime_getc, and mode 1 tells it to remove
  // itself once they are used up.
  mime_tail = mime_read_pos;
  opt.mime_decode_mode = 1;
  switch_mime_getc();
  return 1;
}

kchar upper(kchar c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Called after the first two characters of an opening. It compares the following bytes with a
// pattern, ignoring case, and switches to a later pattern when a byte differs. Returns EOF_ if the
// input ended inside the opening.
kchar mime_begin_strict() {
  opt.mime_decode_mode = 0;
  kchar r[24];
  r[0] = '=';
  r[1] = '?';
  int j = 0, i;
  const char *p = mime_pattern[0].opening;
  kchar c1 = 0;
  for (i = 2; (unsigned char)p[i] > SP; i++) {
    r[i] = c1 = eng.i_getc();
    if (c1 == EOF_ || upper(c1) != (unsigned char)p[i]) {
      const char *q = p;
      int found = -1;
      // A replacement must agree with everything matched so far and also with the new byte. For a
      // UTF-8 word in Q form, the U leads from the first pattern to the Base64 one of UTF-8, and
      // the Q later leads to the entry after it.
      for (int n = j + 1; n < kPatterns; n++) {
        const char *cand = mime_pattern[n].opening;
        int k;
        for (k = 2; k < i; k++)
          if (cand[k] != q[k]) break;
        if (k == i && c1 != EOF_ && upper(c1) == (unsigned char)cand[k]) {
          found = n;
          break;
        }
      }
      if (found >= 0) {
        j = found;
        p = mime_pattern[j].opening;
        continue;
      }
      // No pattern fits: the byte that failed goes back to be examined again, and those before it,
      // which cannot start anything else, are written as text exactly as they were read.
      eng.i_ungetc(c1);
      for (int n = 0; n < i; n++) eng.oconv(0, r[n]);
      return c1;
    }
  }
  // An opening ends in its method letter and a question mark, and i is its length, so the letter
  // stands at i - 2.
  opt.mime_decode_mode = (unsigned char)p[i - 2];
  // Saved before set_iconv puts the decoder of the word's charset in place.
  eng.mime_iconv_back = eng.iconv;
  set_iconv(0, mime_pattern[j].decoder);
  Candidate *cand = find_inputcode_byfunc(mime_pattern[j].decoder);
  // A label in the text is evidence for its charset; clearing this bit lowers the score and so
  // favours that code.
  if (cand) cand->score &= ~SCORE_NO_MIME_LABEL;
  if (opt.mime_decode_mode == 'B') {
    // Unless the option for unbuffered reading is set, a Base64 word is verified to its end before
    // it is decoded.
    opt.mimebuf_f = opt.unbuf_f;
    if (!opt.unbuf_f) return mime_integrity(p);
  }
  switch_mime_getc();
  // Makes mime_getc_buf read straight from the input, as no look-ahead was stored for this word.
  opt.mimebuf_f = 1;
  return c1;
}

// Lenient counterpart of mime_begin_strict: any charset name of limited length is accepted and the
// decoder stays as it is. The bytes go into the ring while they are checked. If they form an
// opening, the ring is set back to forget them; if not, they remain there and are replayed as
// text.
kchar mime_begin() {
  uint32_t k = mime_tail;
  ring_push('=');
  ring_push('?');
  kchar c1 = 0;
  int i;
  for (i = 2; i < 20; i++) {
    c1 = eng.i_getc();
    if (c1 == EOF_) break;
    ring_push(c1);
    if (c1 == LF || c1 == SP || c1 == CR || c1 == '-' || c1 == '_' || (c1 >= '0' && c1 <= '9') ||
        (c1 >= 'A' && c1 <= 'Z') || (c1 >= 'a' && c1 <= 'z'))
      continue;
    // An equals sign may be the start of a real word, so it goes back to the input and out of the
    // ring to be looked at again.
    if (c1 == '=') {
      eng.i_ungetc(c1);
      mime_tail--;
      break;
    }
    if (c1 != '?') break;
    c1 = eng.i_getc();
    if (c1 != EOF_) ring_push(c1);
    if (!(++i < 20) || c1 == EOF_) break;
    if (c1 == 'b' || c1 == 'B') opt.mime_decode_mode = 'B';
    else if (c1 == 'q' || c1 == 'Q') opt.mime_decode_mode = 'Q';
    else break;
    c1 = eng.i_getc();
    if (c1 != EOF_) ring_push(c1);
    if (!(++i < 20) || c1 == EOF_) break;
    if (c1 != '?') opt.mime_decode_mode = 0;
    break;
  }
  switch_mime_getc();
  if (!opt.mime_decode_mode) {
    opt.mime_decode_mode = 1;  // not a word: the bytes are replayed unchanged
    return c1;
  }
  // The opening was genuine, so its bytes must not reach the output.
  mime_tail = k;
  return c1;
}

kchar hex2bin(kchar x) {
  if (x >= '0' && x <= '9') return x - '0';
  if (x >= 'A' && x <= 'F') return x - 'A' + 10;
  if (x >= 'a' && x <= 'f') return x - 'a' + 10;
  return 0;
}
bool is_xdigit(kchar x) {
  return (x >= '0' && x <= '9') || (x >= 'A' && x <= 'F') || (x >= 'a' && x <= 'f');
}
// Gives the 6-bit value of a character. The minus sign counts as 62, and whatever is not
// recognised as 63, so the slash is covered by the last line; mime_getc looks for padding
// separately.
kchar base64decode(kchar c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  return 63;
}

// White space between adjacent encoded words is not part of the text.
kchar mime_whitespace(bool after_b) {
  // Called right after an encoded word has ended. Blanks and folded line ends are collected; if an
  // equals sign follows, perhaps the next word, they are dropped, and otherwise they are given
  // back in their order.
  std::string lwsp;
  kchar c1;
  while ((c1 = eng.i_getc()) != EOF_) {
    if (c1 == LF) {
      kchar d = eng.i_getc();
      if (d == SP || d == TAB) {
        // A line end with a blank after it is a folded line. It is replaced by one blank, which
        // the next round reads and collects.
        eng.i_ungetc(SP);
        continue;
      }
      eng.i_ungetc(d);
      c1 = LF;
      break;
    }
    if (c1 == CR) {
      kchar d = eng.i_getc();
      if (after_b && d == SP) {
        eng.i_ungetc(SP);
        continue;
      }
      if (d == LF) {
        kchar e = eng.i_getc();
        if (e == SP || e == TAB) {
          eng.i_ungetc(SP);
          continue;
        }
        eng.i_ungetc(e);
        eng.i_ungetc(LF);
      } else {
        eng.i_ungetc(d);
      }
      c1 = CR;
      break;
    }
    if (c1 == SP || c1 == TAB) {
      lwsp.push_back((char)c1);
      continue;
    }
    break;
  }
  if (!lwsp.empty()) {
    if (c1 == '=') return c1;
    // Pushed back from the last to the first, so that the reads that follow return the blanks in
    // order and then this character.
    eng.i_ungetc(c1);
    for (size_t n = lwsp.size() - 1; n > 0; n--) eng.i_ungetc((unsigned char)lwsp[n]);
    return (unsigned char)lwsp[0];
  }
  return c1;
}

// Decoding stage. Ready bytes in the ring come first. After that, mode 0 or 1 means its work is
// done and it removes itself, Q decodes one character, and B decodes a group of four characters
// into up to three bytes, returning the first and leaving the rest in the ring.
kchar mime_getc() {
  if (mime_head != mime_tail) return mime_ring[mime_head++ & kRingMask];
  if (opt.mime_decode_mode == 1 || opt.mime_decode_mode == 0) {
    opt.mime_decode_mode = 0;
    unswitch_mime_getc();
    return eng.i_getc();
  }
  // When the whole input is one encoded stream, nothing may end the decoding, so the mode to fall
  // back to is the same mode again.
  bool fixed = opt.mimebuf_f == 7;
  int exit_mode = fixed ? opt.mime_decode_mode : 0;
  if (opt.mime_decode_mode == 'Q') {
    kchar c1 = eng.i_mgetc(), c2;
    if (c1 == EOF_) return EOF_;
    for (;;) {
      if (c1 == '_' && !fixed) return SP;
      if (c1 <= SP || c1 >= 0x7F) {
        opt.mime_decode_mode = exit_mode;
        return c1;
      }
      if (c1 != '=' && (c1 != '?' || fixed)) return c1;
      // The mode is set to finished first and restored once the escape proves complete, so every
      // early return below leaves the decoder ended.
      opt.mime_decode_mode = exit_mode;
      if ((c2 = eng.i_mgetc()) == EOF_) return EOF_;
      if (c1 == '?' && c2 == '=' && !fixed) {
        eng.input_mode = exit_mode;
        return mime_whitespace(false);
      }
      // An equals sign at the end of a line is a soft break: line end and blanks are skipped, and
      // decoding goes on with the next character.
      if (c1 == '=' && c2 < SP) {
        while ((c1 = eng.i_mgetc()) <= SP)
          if (c1 == EOF_) return EOF_;
        opt.mime_decode_mode = 'Q';
        continue;
      }
      break;
    }
    // A question mark that does not close the word is ordinary text; the byte after it goes back.
    if (c1 == '?') {
      opt.mime_decode_mode = 'Q';
      eng.i_mungetc(c2);
      return c1;
    }
    kchar c3 = eng.i_mgetc();
    if (c3 == EOF_) return EOF_;
    if (c2 <= SP) return c2;
    opt.mime_decode_mode = 'Q';
    return (hex2bin(c2) << 4) + hex2bin(c3);
  }
  if (opt.mime_decode_mode != 'B') {
    opt.mime_decode_mode = 0;
    return eng.i_mgetc();
  }
  int mode = opt.mime_decode_mode;
  opt.mime_decode_mode = exit_mode;
  kchar c1, c[3];
  while ((c1 = eng.i_mgetc()) <= SP)
    if (c1 == EOF_) return EOF_;
  for (int n = 0; n < 3; n++) {
    // White space inside a group: the lenient mode skips it, while the strict mode lets it end the
    // word and returns it as text.
    for (;;) {
      c[n] = eng.i_mgetc();
      if (c[n] > SP) break;
      if (c[n] == EOF_) return EOF_;
      if (opt.mime_f != 8) continue;
      if (!fixed) eng.input_mode = ASCII_MODE;
      return c[n];
    }
    // The end of a word can only stand at the start of a group, which is why the test is limited
    // to n = 0.
    if (n == 0 && c1 == '?' && c[0] == '=') {
      eng.input_mode = ASCII_MODE;
      return mime_whitespace(true);
    }
  }
  opt.mime_decode_mode = mode;
  // QUJD gives the values 16, 20, 9 and 3, which join to 0x41, 0x42 and 0x43.
  kchar t1 = base64decode(c1), t2 = base64decode(c[0]), t3 = base64decode(c[1]),
        t4 = base64decode(c[2]);
  if (c[0] == '=') return c1;
  ring_push(((t1 << 2) | (t2 >> 4)) & 0xFF);
  if (c[1] != '=') {
    ring_push(((t2 << 4) | (t3 >> 2)) & 0xFF);
    if (c[2] != '=') ring_push(((t3 << 6) | t4) & 0xFF);
  }
  // The first byte was pushed just above, so the ring is not empty here.
  return mime_ring[mime_head++ & kRingMask];
}

// ---- hexadecimal escapes, numeric references, UTF8-MAC composition ----
kchar hex_getc(kchar esc, getc_fn g, ungetc_fn u) {
  // Shared by the two hexadecimal escapes, which differ in their introducer. Two hex digits must
  // follow it: with a colon, 8A gives the byte 0x8A. Otherwise the bytes read go back in reverse
  // order and the introducer is returned as text.
  kchar c1 = g();
  if (c1 != esc) return c1;
  kchar c2 = g();
  if (!is_xdigit(c2)) {
    u(c2);
    return esc;
  }
  kchar c3 = g();
  if (!is_xdigit(c3)) {
    u(c3);
    u(c2);
    return esc;
  }
  return hex2bin(c2) << 4 | hex2bin(c3);
}
kchar cap_getc() { return hex_getc(':', eng.i_cgetc, eng.i_cungetc); }
kchar cap_ungetc(kchar c) { return eng.i_cungetc(c); }
kchar url_getc() { return hex_getc('%', eng.i_ugetc, eng.i_uungetc); }
kchar url_ungetc(kchar c) { return eng.i_uungetc(c); }

// Turns a numeric reference into a tagged code point, which the main loop passes on without
// decoding: the decimal number 12354 becomes U+3042. Everything read after the ampersand is kept
// in buf, so a failed attempt can be undone completely.
kchar numchar_getc() {
  getc_fn g = eng.i_ngetc;
  ungetc_fn u = eng.i_nungetc;
  kchar buf[12];
  int n = 0;
  kchar c = g();
  if (c != '&') return c;
  c = g();
  buf[n++] = c;
  if (c == '#') {
    long num = 0;
    int digits = 0;
    c = g();
    buf[n++] = c;
    bool hex = c == 'x' || c == 'X';
    if (hex) {
      c = g();
      buf[n++] = c;
    }
    // Bounds the look-ahead. A number that reaches the limit ends there without a semicolon, and
    // one that follows stays in the input as text.
    int limit = hex ? 7 : 8;
    bool ended = false;
    while (digits < limit && (hex ? is_xdigit(c) : (c >= '0' && c <= '9'))) {
      num = num * (hex ? 16 : 10) + hex2bin(c);
      digits++;
      if (digits == limit) break;
      c = g();
      buf[n++] = c;
    }
    if (digits == limit) {
      ended = true;  // the limit reached: the value so far, nothing more consumed
    } else if (digits > 0 && c == ';') {
      ended = true;
    }
    // a value above U+10FFFF or a surrogate is not a reference
    if (ended && num <= 0x10FFFF && !(num >= 0xD800 && num <= 0xDFFF))
      return UNICODE_CLASS | (kchar)num;
  }
  while (n > 0) u(buf[--n]);
  return '&';
}
kchar numchar_ungetc(kchar c) { return eng.i_nungetc(c); }

// Replaces a decomposed UTF-8 sequence by its composed form. A table row starts with up to three
// composed bytes, followed by up to nine decomposed ones, and the rows are sorted by the latter. A
// binary search compares them with the input and reads further bytes only when a comparison needs
// them.
kchar nfc_getc() {
  getc_fn g = eng.i_nfc_getc;
  ungetc_fn u = eng.i_nfc_ungetc;
  PushBack<9> &buf = eng.nfc_pushback;
  kchar c = g();
  // Tagged code points and continuation bytes cannot start a decomposition and pass straight
  // through.
  if (c == EOF_ || c > 0xFF || (c & 0xC0) == 0x80) return c;
  buf.clear();
  buf.push(c);
  constexpr int count = sizeof normalization_table / sizeof normalization_table[0];
  int lo = 0, hi = count - 1, best = -1, best_len = 0;
  bool eof = false;
  while (lo <= hi && !eof) {
    int mid = (lo + hi) / 2;
    const unsigned char *dec = normalization_table[mid] + 3;
    int cmp = 0, i;
    for (i = 0; i < 9; i++) {
      if (dec[i] == 0) break;
      if (i == buf.len) {
        kchar d = g();
        // The input is too short for this row, so the search stops; a shorter match found earlier
        // still counts.
        if (d == EOF_) {
          eof = true;
          break;
        }
        buf.push(d);
      }
      if (buf.items[i] != dec[i]) {
        cmp = buf.items[i] < dec[i] ? -1 : 1;
        break;
      }
    }
    if (eof) break;
    if (cmp == 0 && (i == 9 || dec[i] == 0)) {
      // a match; a longer decomposition with this prefix sorts after it and wins
      best = mid;
      best_len = i;
      lo = mid + 1;
      continue;
    }
    if (cmp < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  // The matched bytes are replaced by the composed ones, and the bytes read beyond the match are
  // kept behind them.
  if (best >= 0) {
    kchar rest[9];
    int nrest = 0;
    for (int k = best_len; k < buf.len; k++) rest[nrest++] = buf.items[k];
    buf.clear();
    for (int k = 0; k < 3 && normalization_table[best][k]; k++) buf.push(normalization_table[best][k]);
    for (int k = 0; k < nrest; k++) buf.push(rest[k]);
  }
  // All but the first byte go back to the stage below, in reverse order. The composed continuation
  // bytes are read again later and pass through the test at the top.
  for (int k = buf.len - 1; k > 0; k--) u(buf.items[k]);
  kchar first = buf.items[0];
  buf.clear();
  return first;
}
kchar nfc_ungetc(kchar c) { return eng.i_nfc_ungetc(c); }

// ============================ MIME encoding of the output ============================

const char basis_64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kMimeoutHold = 74;  // more held-back bytes than this are written out

bool is_blank(kchar c) { return c == SP || c == TAB; }
bool is_space(kchar c) { return c == SP || c == TAB || c == CR || c == LF; }
bool is_alnum(kchar c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void hold_push(kchar c) {
  // the thresholds keep the count below the buffer's size
  if (eng.mimeout_count >= (int)sizeof eng.mimeout_buf) connection_failure();
  eng.mimeout_buf[eng.mimeout_count++] = (unsigned char)c;
}

// Writes the end of the word and leaves plain-text mode behind; the two characters count as
// columns.
void close_mime() {
  eng.o_mputc('?');
  eng.o_mputc('=');
  eng.base64_count += 2;
  opt.mimeout_mode = 0;
}

// Writes one byte in the current method. Base64 goes through three phases: B starts a group, 2
// means one byte has been taken and two of its bits are pending, 1 means two bytes have been taken
// and four bits are pending. A, B, C so produce Q, U, then J and D. In modes 0 and -1 the byte
// goes out unchanged.
void mimeout_addchar(kchar c) {
  static const char hex[] = "0123456789ABCDEF";
  switch (opt.mimeout_mode) {
    case 'Q':
      if (c == CR || c == LF) {
        eng.o_mputc(c);
        // A line end in Q mode is written as it is, which starts the column count afresh.
        eng.base64_count = 0;
      } else if (!is_alnum(c)) {
        eng.o_mputc('=');
        eng.o_mputc(hex[(c >> 4) & 0xF]);
        eng.o_mputc(hex[c & 0xF]);
        eng.base64_count += 3;
      } else {
        eng.o_mputc(c);
        eng.base64_count++;
      }
      break;
    case 'B':
      eng.mimeout_carry = c;
      eng.o_mputc(basis_64[(c >> 2) & 0x3F]);
      opt.mimeout_mode = 2;
      eng.base64_count++;
      break;
    case 2:
      eng.o_mputc(basis_64[((eng.mimeout_carry << 4) & 0x30) | ((c >> 4) & 0x0F)]);
      eng.mimeout_carry = c;
      opt.mimeout_mode = 1;
      eng.base64_count++;
      break;
    case 1:
      eng.o_mputc(basis_64[((eng.mimeout_carry << 2) & 0x3C) | ((c >> 6) & 0x03)]);
      eng.o_mputc(basis_64[c & 0x3F]);
      opt.mimeout_mode = 'B';
      eng.base64_count += 2;
      break;
    default:
      eng.o_mputc(c);
      eng.base64_count++;
      break;
  }
}

// Completes a Base64 group with padding: after a single A, the pending bits give a second Q and
// two equals signs follow. Then the word is closed. A fully encoded output has no closing mark and
// returns to the start of a group.
void eof_mime() {
  switch (opt.mimeout_mode) {
    case 2:
      eng.o_mputc(basis_64[(eng.mimeout_carry & 0x03) << 4]);
      eng.o_mputc('=');
      eng.o_mputc('=');
      eng.base64_count += 3;
      break;
    case 1:
      eng.o_mputc(basis_64[(eng.mimeout_carry & 0x0F) << 2]);
      eng.o_mputc('=');
      eng.base64_count += 2;
      break;
    default: break;
  }
  // Modes 0 and -1 have no open word, so there is nothing to close.
  if (opt.mimeout_mode > 0) {
    if (opt.mimeout_f != 7) close_mime();
    else if (opt.mimeout_mode != 'Q') opt.mimeout_mode = 'B';
  }
}

// Plain text that would run the line past 76 columns starts a continuation line at its
// leading blank.
void break_before_held(const unsigned char *held, int n) {
  if (n > 0 && is_blank(held[0]) && eng.base64_count + n > 76) {
    put_newline(eng.o_mputc);
    eng.base64_count = 0;
  }
}

// Writes the held text but leaves the count alone; callers reset it, or the text would be written
// twice.
void write_held(bool count_columns) {
  if (count_columns) break_before_held(eng.mimeout_buf, eng.mimeout_count);
  for (int i = 0; i < eng.mimeout_count; i++) {
    eng.o_mputc(eng.mimeout_buf[i]);
    if (count_columns) eng.base64_count++;
  }
}

// Starts an encoded word for the given output state and moves the held text into it, except for
// leading blanks, which stay in front as plain text. If the line is already past column 45, a
// continuation line is started first.
void open_mime(kchar mode) {
  if (eng.open_depth >= 3) {
    // held text that keeps reopening words (a raw ESC in a US-ASCII word closes it at once):
    // it goes out as it is instead of recursing without end
    write_held(true);
    eng.mimeout_count = 0;
    return;
  }
  // Keeps the depth right on each way out of the function, including the nested calls at its end.
  struct Depth {
    Depth() { eng.open_depth++; }
    ~Depth() { eng.open_depth--; }
  } depth;
  int i;
  const char *p = mime_pattern[0].opening;
  for (i = 0; i < kPatterns; i++)
    if (mode == mime_encode[i]) {
      p = mime_pattern[i].opening;
      break;
    }
  if (i == kPatterns) {
    // a shift state no opening names (the JIS X 0212 and X 0213 sets): the ISO-2022-JP
    // opening, so that the word is encoded rather than opened empty again and again
    i = 4;
    p = mime_pattern[i].opening;
  }
  opt.mimeout_mode = mime_encode_method[i];
  // The held bytes have to be copied, because feeding them back through mime_putc below uses the
  // same buffer.
  unsigned char held[76];
  int n = eng.mimeout_count;
  std::memcpy(held, eng.mimeout_buf, n);
  i = 0;
  if (eng.base64_count > 45) {
    if (n > 0 && is_blank(held[i])) {
      eng.o_mputc(held[i]);
      i++;
    }
    put_newline(eng.o_mputc);
    eng.o_mputc(SP);
    // One column, for the blank that marks the continuation line.
    eng.base64_count = 1;
    if (n > i && is_space(held[i])) i++;
  }
  for (; i < n && is_space(held[i]); i++) {
    eng.o_mputc(held[i]);
    eng.base64_count++;
  }
  while (*p) {
    eng.o_mputc((unsigned char)*p++);
    eng.base64_count++;
  }
  // Emptied before the replay, so that mime_putc starts from a clean hold.
  eng.mimeout_count = 0;
  for (; i < n; i++) mime_putc(held[i]);
}

// Runs before each character is encoded and decides whether it still fits on the line. L estimates
// the column after the held bytes have been written as Base64, three bytes to four characters.
void mime_prechar(kchar c2, kchar c1) {
  int L = eng.base64_count + eng.mimeout_count / 3 * 4;
  // Sending the end mark through the encoder makes it return to its single-byte state and makes
  // mime_putc close the word. The final sink ignores the mark, so the output goes on afterwards.
  auto fold = [] {
    eng.o_base64conv(EOF_, 0);
    oconv_newline(eng.o_base64conv);
    eng.o_base64conv(0, SP);
    eng.base64_count = 1;
  };
  // Columns this character can still add to the word before it is closed: its bytes and the
  // escape sequences around them, as Base64, and "?=". An encoded word stays within 75
  // characters and its line within 76.
  auto projected = [&](int bytes) { return L + (bytes + 2 + 2) / 3 * 4 + 2; };
  if (opt.mimeout_mode > 0) {
    if (c2 == EOF_) {
      if (L > 73) fold();
    } else if (c2 != 0 || c1 > 0x7F) {
      // Two bytes for the character, three for the escape sequence that returns to ASCII, and
      // three more if the encoder has yet to leave ASCII.
      int bytes = eng.mimeout_count + 2 + 3 + (eng.output_mode == ASCII_MODE ? 3 : 0);
      if (L > 66 || projected(bytes) > 75) {
        fold();
        // -1 records that no word is open but one was just cut by a fold; mime_putc takes this
        // into account when the next blank, line end or end mark arrives.
        opt.mimeout_mode = -1;
      }
    } else if (opt.mimeout_mode != 'Q' && eng.mimeout_count == 0 && c1 > SP && c1 != '=' &&
               projected(1) > 75) {
      // ASCII text that would be encoded into a full word goes on in a word of its own on
      // the next line, so that decoding joins the two without a blank
      fold();
      open_mime(ASCII_MODE);
    }
  } else if (c2 && c2 != EOF_) {
    int bytes = eng.mimeout_count + 2 + 3 + (eng.output_mode == ASCII_MODE ? 3 : 0);
    bool printable = false;
    for (int i = 0; i < eng.mimeout_count; i++)
      if (eng.mimeout_buf[i] > SP) printable = true;
    if (L > 60) {
      open_mime(eng.output_mode);
      fold();
      opt.mimeout_mode = -1;
    } else if (projected(bytes) + 16 > 76) {
      // Held text that contains visible characters has to go into a word of its own before the
      // line is broken.
      if (printable) {
        open_mime(eng.output_mode);
        fold();
        opt.mimeout_mode = -1;
      } else {
        // only blanks held: the line breaks in front of them and the word opens after
        put_newline(eng.o_mputc);
        eng.base64_count = 0;
      }
    }
  }
}

// The line has to be broken before the encoder produces the character's bytes, as a character
// split over two words could not be decoded in either.
void base64_conv(kchar c2, kchar c1) {
  mime_prechar(c2, c1);
  eng.o_base64conv(c2, c1);
}

// Takes the encoder's bytes. Plain text is held back until it is known whether encoded text
// touches it. In abc def followed by a kanji, the blank releases abc, and the kanji then finds
// blank and def held: the blank is written plainly and def goes into the word.
void mime_putc(kchar c) {
  auto &buf = eng.mimeout_buf;
  auto &count = eng.mimeout_count;
  // The whole output is one encoded stream, so nothing is held; lines are simply broken after
  // column 71, with a soft break in Q and a completed group in Base64.
  if (opt.mimeout_f == 7) {
    if (opt.mimeout_mode == 'Q') {
      if (eng.base64_count > 71) {
        if (c != CR && c != LF) {
          eng.o_mputc('=');
          put_newline(eng.o_mputc);
        }
        eng.base64_count = 0;
      }
    } else {
      if (eng.base64_count > 71) {
        eof_mime();
        put_newline(eng.o_mputc);
        eng.base64_count = 0;
      }
      if (c == EOF_) eof_mime();
    }
    if (c != EOF_) mimeout_addchar(c);
    return;
  }
  if (c == EOF_) {
    if (opt.mimeout_mode == -1 && count > 1) open_mime(eng.output_mode);
    int j = count, i = 0;
    count = 0;
    // A word is open at the end of the text. Held text up to its first blank touches the word and
    // is encoded with it; what follows goes out plainly after the closing mark.
    if (opt.mimeout_mode > 0) {
      if (j > 0 && !is_blank(buf[j - 1])) {
        for (; i < j; i++) {
          if (is_space(buf[i]) && eng.base64_count < 71) break;
          mimeout_addchar(buf[i]);
        }
        eof_mime();
        break_before_held(buf + i, j - i);
        for (; i < j; i++) mimeout_addchar(buf[i]);
      } else {
        for (; i < j; i++) mimeout_addchar(buf[i]);
        eof_mime();
      }
    } else {
      break_before_held(buf, j);
      for (; i < j; i++) mimeout_addchar(buf[i]);
    }
    eng.o_mputc(EOF_);
    return;
  }
  kchar lastchar = count > 0 ? buf[count - 1] : -1;
  bool ascii_state = eng.output_mode == ASCII_MODE || eng.output_mode == ISO_8859_1_MODE;
  // In a Q word ASCII text needs no holding: letters go out as they are, and a blank or line end
  // closes the word.
  if (opt.mimeout_mode == 'Q' && c <= 0x7F && ascii_state) {
    if (c == CR || c == LF) {
      close_mime();
      eng.o_mputc(c);
      eng.base64_count = 0;
      return;
    }
    if (c <= SP) {
      close_mime();
      if (eng.base64_count > 70) {
        put_newline(eng.o_mputc);
        eng.base64_count = 0;
      }
      if (!is_blank(c)) {
        eng.o_mputc(SP);
        eng.base64_count++;
      }
    } else {
      if (eng.base64_count > 70) {
        close_mime();
        put_newline(eng.o_mputc);
        eng.o_mputc(SP);
        eng.base64_count = 1;
        open_mime(eng.output_mode);
      }
      // Characters with a meaning inside a word or a header are written as escapes.
      if (c == 0x7F || std::strchr("?=_().\"", c)) {
        mimeout_addchar(c);
        return;
      }
    }
    if (c != ESC) {
      eng.o_mputc(c);
      eng.base64_count++;
      return;
    }
  }
  bool text_state = ascii_state || eng.output_mode == 21;
  // No word is open. Text in an ASCII or UTF state can stay plain and is held; anything else needs
  // a word.
  if (opt.mimeout_mode <= 0) {
    if (c <= 0x7F && text_state) {
      // A blank separates the held text from whatever comes next, so that text is written plainly
      // now and the blank starts the next hold.
      if (is_space(c)) {
        bool flag = opt.mimeout_mode == -1;
        if (c == CR || c == LF) {
          if (flag) {
            open_mime(eng.output_mode);
            eng.output_mode = ASCII_MODE;
          } else {
            eng.base64_count = 0;
          }
        }
        break_before_held(buf, count);
        for (int i = 0; i < count; i++) {
          eng.o_mputc(buf[i]);
          if (buf[i] == CR || buf[i] == LF) eng.base64_count = 0;
          else eng.base64_count++;
        }
        if (flag) {
          eof_mime();
          eng.base64_count = 0;
          opt.mimeout_mode = 0;
        }
        buf[0] = (unsigned char)c;
        count = 1;
      } else {
        // The held text does not fit on the line. It moves to a continuation line, getting a blank
        // in front if it has none of its own.
        if (eng.base64_count > 1 && eng.base64_count + count > 76 && buf[0] != CR &&
            buf[0] != LF) {
          static const char marker[] = "boundary=\"";
          constexpr int len = 10;
          int i = 0;
          for (; i < count - len; ++i) {
            if (!std::memcmp(buf + i, marker, len)) {
              // The marker is ten characters long, so this leaves i on its equals sign. The line
              // is broken right after it, and the quoted value moves to the next line behind the
              // first held byte.
              i += len - 2;
              break;
            }
          }
          if (i == 0 || i >= count - len) {
            put_newline(eng.o_mputc);
            eng.base64_count = 0;
            if (!is_space(buf[0])) {
              eng.o_mputc(SP);
              eng.base64_count++;
            }
          } else {
            int j;
            for (j = 0; j <= i; ++j) eng.o_mputc(buf[j]);
            put_newline(eng.o_mputc);
            eng.base64_count = 1;
            for (; j < count; ++j) buf[j - i] = buf[j];
            count -= i;
          }
        }
        hold_push(c);
        // The hold is nearly full without a blank to break at, so the text is put into an encoded
        // word, which can be split.
        if (count > kMimeoutHold) open_mime(eng.output_mode);
      }
      return;
    }
    if (lastchar == CR || lastchar == LF) {
      write_held(false);
      eng.base64_count = 0;
      count = 0;
    }
    // Text before a final blank does not touch the coming word and is written plainly; the blank
    // alone remains, to stand in front of the opening.
    if (lastchar == SP) {
      for (int i = 0; i < count - 1; i++) {
        eng.o_mputc(buf[i]);
        eng.base64_count++;
      }
      buf[0] = SP;
      count = 1;
    }
    open_mime(eng.output_mode);
  } else if (c <= 0x7F && text_state) {
    // The held text ends in a line end. A blank after it makes a continuation line, and both stay
    // inside the word; anything else ends the word before the line end.
    if (lastchar == CR || lastchar == LF) {
      if (is_blank(c)) {
        for (int i = 0; i < count; i++) mimeout_addchar(buf[i]);
        count = 0;
      } else {
        eof_mime();
        write_held(false);
        eng.base64_count = 0;
        count = 0;
      }
      hold_push(c);
      return;
    }
    if (is_space(c)) {
      // The held bytes contain a complete plain word, so the encoded word can end in front of
      // them. If only blanks are held, the decision is left open: encoded text may follow, and the
      // blanks then have to be inside the word.
      for (int i = 0; i < count; i++) {
        if (SP < buf[i] && buf[i] < 0x7F) {
          eof_mime();
          write_held(true);
          count = 0;
          break;
        }
      }
      hold_push(c);
      if (count > kMimeoutHold) {
        eof_mime();
        write_held(true);
        count = 0;
      }
      return;
    }
    // ASCII after a held blank may be plain again, so it is held too. With nothing held it touches
    // encoded text and is encoded below.
    if (count > 0 && SP < c && c != '=') {
      hold_push(c);
      if (count > kMimeoutHold) {
        int j = count;
        count = 0;
        unsigned char held[76];
        std::memcpy(held, buf, j);
        for (int i = 0; i < j; i++) mimeout_addchar(held[i]);
      }
      return;
    }
  }
  // Encoded text follows, so what was held belongs inside the word. A line end among it is written
  // raw between two words.
  if (count > 0) {
    int j = count, i;
    count = 0;
    unsigned char held[76];
    std::memcpy(held, buf, j);
    for (i = 0; i < j; i++) {
      if (held[i] == CR || held[i] == LF) break;
      mimeout_addchar(held[i]);
    }
    if (i < j) {
      eof_mime();
      eng.base64_count = 0;
      for (; i < j; i++) eng.o_mputc(held[i]);
      open_mime(eng.output_mode);
    }
  }
  mimeout_addchar(c);
}

// ============================ main loop ============================

int push_hold_buf(kchar c) {
  // Returns -1 when there is no room and also when this value took the last place, so the reader
  // stops before anything is lost.
  if (eng.hold_count >= 2048) return -1;
  hold_buf[eng.hold_count++] = c;
  return eng.hold_count == 2048 ? -1 : eng.hold_count;
}

// Serves a decoder's request for more bytes; next(feed) hands out the following byte
// (feed: whether it is fed to detection) and back(c) returns a look-ahead byte.
template <typename Next, typename Back>
bool serve_result(kchar r, kchar c2, kchar c1, Next next, Back back) {
  // Returns false when the input ends inside a character, which ends the conversion. With all
  // bytes at hand the decoder is called again with the same first two.
  if (r == NEED_ONE_BYTE) {
    kchar c3 = next(true);
    if (c3 == EOF_) return false;
    r = eng.iconv(c2, c1, c3);
    if (r == WAIT_COMBINING_UTF8) {
      // The look-ahead for a combining character is not shown to detection: if it is pushed back,
      // it will be read and fed again later, and bytes must not be counted twice.
      kchar d1 = next(false), d2 = EOF_, d3 = EOF_;
      if (d1 != EOF_) d2 = next(false);
      if (d2 != EOF_) d3 = next(false);
      if (d3 != EOF_ && w_iconv_combine(c2, c1, c3, d1, d2, d3) == 0) return true;
      // Newest first, so that the bytes come out in their old order.
      if (d3 != EOF_) {
        back(d3);
        back(d2);
        back(d1);
      } else if (d2 != EOF_) {
        back(d2);
        back(d1);
      } else if (d1 != EOF_) {
        back(d1);
      }
      w_iconv_nocombine(c2, c1, c3);
    }
  } else if (r == NEED_TWO_BYTES) {
    kchar c3 = next(true);
    if (c3 == EOF_) return false;
    kchar c4 = next(true);
    if (c4 == EOF_) return false;
    // The last two bytes share one argument, which is how w_iconv expects them.
    eng.iconv(c2, c1, c3 << 8 | c4);
  } else if (r == WAIT_COMBINING_UTF8) {
    kchar d1 = next(false), d2 = EOF_;
    if (d1 != EOF_) d2 = next(false);
    if (d2 != EOF_ && w_iconv_combine(c2, c1, 0, d1, d2, 0) == 0) return true;
    if (d2 != EOF_) {
      back(d2);
      back(d1);
    } else if (d1 != EOF_) {
      back(d1);
    }
    w_iconv_nocombine(c2, c1, 0);
  }
  return true;
}

// Called when an 8-bit pair arrives before the input code is known. It stores bytes and feeds
// detection until that decides, an ESC appears, the buffer is full or the input ends. If nothing
// was decided, the lowest score wins. Then the stored bytes are replayed. EOF_ as result means
// that the input is used up.
kchar h_conv(kchar c2, kchar c1) {
  eng.hold_count = 0;
  push_hold_buf(c2);
  push_hold_buf(c1);
  kchar c = 0, ret = c1;
  while ((c = in_getc()) != EOF_) {
    if (c == ESC) {
      // Escape sequences are understood by the main loop alone, so the ESC goes back for it.
      eng.i_ungetc(c);
      break;
    }
    code_status(c);
    if (push_hold_buf(c) == -1 || eng.estab_f) break;
  }
  ret = c;
  if (!eng.estab_f) {
    // Feeding the end mark disables recognisers that are in the middle of a character, so a
    // cut-off character weighs against its code.
    if (c == EOF_) code_status(-1);
    Candidate *p = lowest_score(true);
    set_iconv(1, p->decoder);
  }
  int pos = 0;
  bool from_input_pushed = false;
  (void)from_input_pushed;
  // replay: bytes after a held entry come from the hold buffer, then from the input
  int source_marks[8];
  int marks = 0;
  // Bytes from the hold buffer have been through detection already; only those freshly read here
  // are fed. The mark records where a byte came from, so back can undo the read at the right
  // place.
  auto next = [&](bool feed) -> kchar {
    if (pos < eng.hold_count) {
      if (marks < 8) source_marks[marks++] = 1;
      return hold_buf[pos++];
    }
    kchar d = in_getc();
    if (marks < 8) source_marks[marks++] = 0;
    if (d != EOF_ && feed && !opt.input_encoding) code_status(d);
    return d;
  };
  auto back = [&](kchar d) {
    int src = marks > 0 ? source_marks[--marks] : 0;
    if (src) pos--;
    else eng.i_ungetc(d);
  };
  while (pos < eng.hold_count) {
    kchar h2 = hold_buf[pos++];
    marks = 0;
    if (is_unicode(h2)) {
      eng.oconv(0, h2);
      continue;
    }
    if (h2 <= 0x7F) {
      eng.iconv(0, h2, 0);
      continue;
    }
    // In Shift_JIS these bytes are characters by themselves and must not swallow the one after
    // them.
    if (eng.iconv == s_iconv && in_range(h2, 0xA1, 0xDF)) {
      eng.iconv(X0201_KANA, h2, 0);
      continue;
    }
    kchar h1 = next(true);
    if (h1 == EOF_) return EOF_;
    marks = 0;
    kchar r = eng.iconv(h2, h1, 0);
    if (!serve_result(r, h2, h1, next, back)) return EOF_;
  }
  return ret;
}

bool is_cp5022x(const Encoding *e) {
  return enc_is(e, "CP50220") || enc_is(e, "CP50221") || enc_is(e, "CP50222");
}

// Runs one conversion. After wiring and the byte-order mark, UTF-16 and UTF-32 have loops of their
// own. All else goes through the last loop, which keeps a pending first byte in c2, follows the
// escape sequences in input_mode and shift_mode, and sends complete pairs to dispatch. All ways
// out pass the end mark through the chain.
void kanji_convert() {
  kchar c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  int shift_mode = 0;
  kchar g2 = 0;
  const Encoding *ie = opt.input_encoding;
  // For a named 8-bit input, shift codes and escapes are ordinary characters, unless an encoded
  // word is being decoded at that point.
  int is_8bit = ie && !base_is(ie, "ASCII") && !base_is(ie, "ISO-2022-JP");
  // Has to precede module_connection, which sets output_mode again for Unicode output.
  eng.input_mode = eng.output_mode = ASCII_MODE;
  module_connection();
  check_bom();

  
  auto next_main = [&](bool feed) -> kchar {
    kchar d = in_getc();
    if (d != EOF_ && feed && !opt.input_encoding) code_status(d);
    return d;
  };
  auto back_main = [&](kchar d) { eng.i_ungetc(d); };
  // An escape sequence identifies the input as ISO-2022-JP by itself, so the name is reported
  // here. A new designation also cancels a shift in effect.
  auto designate = [&](kchar mode) {
    eng.input_mode = mode;
    shift_mode = 0;
    set_input_codename("ISO-2022-JP");
    debug("ISO-2022-JP");
  };
  auto pass = [&](kchar b) { eng.oconv(0, b); };
  // dispatch of a complete character (c2, c1) by input_mode; false ends the conversion
  auto dispatch = [&](kchar d2, kchar d1) -> bool {
    switch (eng.input_mode) {
      // In the single-byte state the meaning of the bytes depends on the input code, so the
      // decoder takes them. In the other states the escape sequence has fixed the set, and the
      // pair goes to the output directly.
      case ASCII_MODE: {
        kchar r = eng.iconv(d2, d1, 0);
        return serve_result(r, d2, d1, next_main, back_main);
      }
      case X0212_MODE:
      case X0213_PLANE2_MODE:
        if (d2 == 0) eng.oconv(0, d1);
        else eng.oconv(X0212_PREFIX | d2, d1);
        return true;
      case X0208_MODE:
      case X0213_PLANE1_MODE:
        // Rows 0x7F to 0x92 are private use in the vendor variants: 0x7F 0x21 is U+E000.
        if (opt.ms_ucs_map_f && in_range(d2, 0x7F, 0x92) && in_range(d1, 0x21, 0x7E))
          eng.oconv(0, UNICODE_CLASS | (0xE000 + (d2 - 0x7F) * 94 + (d1 - 0x21)));
        else eng.oconv(d2, d1);
        return true;
      default: eng.oconv(d2 ? eng.input_mode : 0, d1); return true;
    }
  };

  if (eng.iconv == w_iconv32) {
    kchar b[8];
    for (;;) {
      int n = 0;
      while (n < 4 && (b[n] = in_getc()) != EOF_) n++;
      // An incomplete last unit is left out.
      if (n < 4) break;
      kchar r = iconv_utf_32(b[0], b[1], b[2], b[3]);
      if (r == WAIT_COMBINING) {
        int m = 4;
        while (m < 8 && (b[m] = in_getc()) != EOF_) m++;
        if (m == 8) {
          if (iconv_utf_32_combine(b) != 0) {
            // The second unit did not combine, so its four bytes go back and are decoded as a
            // character of their own in the next round.
            for (int i = 7; i >= 4; i--) eng.i_ungetc(b[i]);
            iconv_utf_32_nocombine(b[0], b[1], b[2], b[3]);
          }
        } else {
          iconv_utf_32_nocombine(b[0], b[1], b[2], b[3]);
        }
      }
    }
  } else if (eng.iconv == w_iconv16) {
    for (;;) {
      kchar b1 = in_getc();
      if (b1 == EOF_) break;
      kchar b2 = in_getc();
      if (b2 == EOF_) break;
      kchar r = iconv_utf_16(b1, b2, 0, 0);
      if (r == NEED_TWO_BYTES) {
        kchar b3 = in_getc();
        if (b3 == EOF_) break;
        kchar b4 = in_getc();
        if (b4 == EOF_) break;
        // If b3 and b4 are not a low surrogate, nothing is written, and both units have been
        // consumed.
        iconv_utf_16(b1, b2, b3, b4);
      } else if (r == WAIT_COMBINING) {
        kchar b3 = in_getc(), b4 = EOF_;
        if (b3 != EOF_) b4 = in_getc();
        if (b4 != EOF_) {
          if (iconv_utf_16_combine(b1, b2, b3, b4) != 0) {
            eng.i_ungetc(b4);
            eng.i_ungetc(b3);
            iconv_utf_16_nocombine(b1, b2);
          }
        } else {
          iconv_utf_16_nocombine(b1, b2);
        }
      }
    }
  } else {
    // First bytes up to this value are 7-bit rows. The CP5022x variants have private rows up to
    // 0x92, which must not be taken for 8-bit leads.
    kchar threshold = is_cp5022x(ie) ? 0x92 : 0x7F;
    // Runs of plain characters of a named input code go straight to the encoder when no
    // stage in between would act on them; anything else takes the general path below.
    oconv_fn enc = eng.oconv;
    // Without narrowing, the width filter does nothing to text other than half-width katakana, so
    // it can be stepped over as long as it holds nothing; the loop checks that on entry.
    if (enc == z_conv && !opt.alpha_f) enc = eng.o_zconv;
    // Any other filter at the head of the chain makes this false and so keeps the text on the
    // general path.
    bool enc_ok = enc == e_oconv || enc == s_oconv || enc == j_oconv || enc == w_oconv ||
                  enc == w_oconv16 || enc == w_oconv32;
    bool fast = opt.input_encoding && enc_ok && eng.o_putc == std_putc && !(opt.broken_f & 4) &&
                !opt.iso8859_f;
    // The same conditions for an input that was not named. The loop additionally asks that
    // detection has settled on a decoder.
    bool fast_detect = !opt.input_encoding && enc_ok && eng.o_putc == std_putc &&
                       !(opt.broken_f & 4) && !opt.iso8859_f;
    // The encoders' work for ASCII bytes and JIS X 0208 pairs, done in place.
    int out_kind = (enc == e_oconv)                     ? 1
                   : (enc == s_oconv)                   ? 3
                   : (enc == w_oconv && !opt.x0213_f)   ? 2
                   : (enc == j_oconv && !opt.x0213_f)   ? 4
                                                        : 0;
    // the JIS-to-Unicode rows and the Unicode-to-JIS blocks of this call's map options
    const uint16_t *const *fwd = opt.ms_ucs_map_f == 3 ? euc_to_utf8_2bytes_mac
                                 : opt.ms_ucs_map_f  ? euc_to_utf8_2bytes_ms
                                                     : euc_to_utf8_2bytes;
    const uint16_t *const *const *rev3 = opt.ms_ucs_map_f == 1   ? utf8_to_euc_3bytes_ms
                                         : opt.ms_ucs_map_f == 2 ? utf8_to_euc_3bytes_932
                                         : opt.ms_ucs_map_f == 3 ? utf8_to_euc_3bytes_mac
                                         : opt.x0213_f           ? utf8_to_euc_3bytes_x0213
                                                                 : utf8_to_euc_3bytes;
    // The direct look-up skips unicode_to_jis_common, so it is allowed only if none of the
    // exclusions made there are requested.
    bool rev_direct = !opt.no_best_fit_chars_f && !opt.no_cp932ext_f;
    auto emit_ascii = [&](kchar b) {
      // out_kind 1 is EUC, 2 UTF-8, 3 Shift_JIS and 4 ISO-2022-JP. These shortcuts must produce
      // the same bytes and the same output_mode as the encoders; 0 calls the encoder itself.
      if (out_kind == 1 || out_kind == 3) {
        eng.output_mode = ASCII_MODE;
        out_byte(b);
      } else if (out_kind == 2 && !opt.output_bom_f) {
        out_byte(b);
      } else if (out_kind == 4) {
        if (eng.output_mode != ASCII_MODE && eng.output_mode != ISO_8859_1_MODE) {
          out_byte(ESC);
          out_byte('(');
          out_byte(opt.ascii_intro);
          eng.output_mode = ASCII_MODE;
        }
        out_byte(b);
      } else {
        enc(0, b);
      }
    };
    auto emit_pair = [&](kchar p2, kchar p1) {
      if (p2 < 0x21 || p2 > 0x7E || p1 < 0x21 || p1 > 0x7E || out_kind == 0 ||
          (out_kind == 2 && opt.output_bom_f)) {
        enc(p2, p1);
        return;
      }
      if (out_kind == 1) {
        eng.output_mode = 12;
        out_byte(p2 | 0x80);
        out_byte(p1 | 0x80);
      } else if (out_kind == 4) {
        if (eng.output_mode != X0208_MODE) {
          out_byte(ESC);
          out_byte('$');
          out_byte(opt.kanji_intro);
          eng.output_mode = X0208_MODE;
        }
        out_byte(p2);
        out_byte(p1);
      } else if (out_kind == 2) {
        // fwd does not consider JIS X 0213, which is all right here because out_kind 2 is not
        // chosen when that option is on.
        const uint16_t *row = fwd[p2 - 0x21];
        kchar u = row ? row[p1 - 0x21] : 0;
        if (!u) return;
        if (u < 0x800) {
          out_byte(0xC0 | (u >> 6));
          out_byte(0x80 | (u & 0x3F));
        } else {
          out_byte(0xE0 | (u >> 12));
          out_byte(0x80 | ((u >> 6) & 0x3F));
          out_byte(0x80 | (u & 0x3F));
        }
      } else {
        eng.output_mode = 9;
        // The same arithmetic as in e2s_conv. The test at the top has limited the bytes to 0x21 to
        // 0x7E, so it cannot fail.
        kchar s1 = ((p2 - 1) >> 1) + (p2 <= 0x5E ? 0x71 : 0xB1);
        kchar s2 = (p2 & 1) ? p1 + (p1 < 0x60 ? 0x1F : 0x20) : p1 + 0x7E;
        if (opt.cp932inv_f && (s1 == 0xED || s1 == 0xEE)) {
          kchar v = cp932inv[s1 - 0xED][s2 - 0x40];
          if (v) {
            s1 = v >> 8;
            s2 = v & 0xFF;
          }
        }
        out_byte(s1);
        if (opt.prefix_table[s2 & 0xFF]) out_byte(opt.prefix_table[s2 & 0xFF]);
        out_byte(s2);
      }
    };
    for (;;) {
      // The fast path may start only where the general one would hold no state: no pending byte,
      // no shift, nothing pushed back, no kana held and no extra input stage.
      if ((fast || (fast_detect && eng.estab_f == 1)) && c2 == 0 && !shift_mode &&
          eng.i_getc == std_getc && !eng.getc_pushback.len &&
          eng.z_prev2 == 0 && eng.iconv != nullptr) {
        // Once ISO-2022-JP has been reported, the general path reads single bytes from 0xA1 to
        // 0xDF as half-width katakana, so 8-bit bytes are left to it.
        bool kana_i = eng.input_codename && eng.input_codename[0] == 'I';
        int kind = eng.iconv == e_iconv ? 1 : eng.iconv == w_iconv ? 2 : eng.iconv == s_iconv ? 3 : 0;
        // While detecting, every byte taken is fed to the recognisers as the general path
        // feeds it; when that withdraws the establishment, the general path takes over at
        // the same point (hv: the pending pair it would hold).
        bool detect = !opt.input_encoding;
        iconv_fn iconv0 = eng.iconv;
        bool handover = false;
        kchar hv2 = 0, hv1 = 0;
        // Consumes the byte before detection sees it, as the general path does. False means that
        // the decoder or its establishment changed, so the assumptions of this run no longer hold.
        auto feed = [&](kchar x) {
          input_ctr++;
          if (!detect) return true;
          code_status(x);
          return eng.estab_f == 1 && eng.iconv == iconv0;
        };
        auto feed2 = [&](kchar x1, kchar x2) {
          // Detection changed its mind at the first byte: nothing is pending, and that byte is the
          // current one. At the second byte, the first is handed over as pending.
          if (!feed(x1)) {
            handover = true;
            hv2 = 0;
            hv1 = x1;
            return false;
          }
          if (!feed(x2)) {
            handover = true;
            hv2 = x1;
            hv1 = x2;
            return false;
          }
          return true;
        };
        if (eng.input_mode == ASCII_MODE) {
          while (input_ctr < i_len) {
            kchar b = input[input_ctr];
            // The equals sign is left out because it may open an encoded word. ESC, the shift
            // codes and other controls need the general path too.
            if ((b >= 0x20 && b < 0x7F && b != '=') || b == LF || b == CR || b == TAB) {
              if (!feed(b)) {
                handover = true;
                hv2 = 0;
                hv1 = b;
                break;
              }
              emit_ascii(b);
              continue;
            }
            if (b < 0x80 || kana_i || input_ctr + 1 >= i_len) break;
            kchar b2 = input[input_ctr + 1];
            if (kind == 1) {
              // Stops short of lead 0xF5, where private rows begin, and also excludes 0x8E and
              // 0x8F, which are not plain pairs.
              if (b < 0xA1 || b > 0xF4 || b2 < 0xA1 || b2 > 0xFE) break;
              if (!feed2(b, b2)) break;
              emit_pair(b & 0x7F, b2 & 0x7F);
            } else if (kind == 3) {
              // Leads from 0xED up may need table replacements or private-use mapping and so go
              // the general way.
              if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEC)) || b2 < 0x40 || b2 > 0xFC ||
                  b2 == 0x7F)
                break;
              if (!feed2(b, b2)) break;
              kchar p2, p1;
              // The ranges just tested are ones s2e_conv accepts, so its result needs no check.
              s2e_conv(b, b2, &p2, &p1);
              emit_pair(p2, p1);
            } else if (kind == 2 && !opt.x0213_f) {
              kchar p2, p1;
              if (b >= 0xC2 && b <= 0xDF) {
                if (b2 < 0x80 || b2 > 0xBF) break;
                if (!feed2(b, b2)) break;
                if (w2e_conv(b, b2, 0, &p2, &p1) == 0) {
                  if (p2 == X0201_KANA) {
                    eng.oconv(p2, p1);  // the width filter may hold it: the general path goes on
                    break;
                  }
                  if (p2 == 0) enc(p2, p1);
                  else emit_pair(p2, p1);
                }
              } else if (b >= 0xE0 && b <= 0xEF) {
                // The third byte is not there, so the cut-off character is left to the general
                // path.
                if (input_ctr + 2 >= i_len) break;
                kchar b3 = input[input_ctr + 2];
                bool ok2 = b == 0xE0 ? (b2 >= 0xA0 && b2 <= 0xBF)
                           : b == 0xED ? (b2 >= 0x80 && b2 <= 0x9F)
                                       : (b2 >= 0x80 && b2 <= 0xBF);
                if (!ok2 || b3 < 0x80 || b3 > 0xBF) break;
                if (!feed2(b, b2)) break;
                feed(b3);  // the third byte is fed and the character decoded whatever it changes
                if (rev_direct) {
                  // a plain JIS X 0208 entry: the pair itself; anything else as below
                  const uint16_t *const *blk = rev3[b - 0xE0];
                  const uint16_t *row = blk ? blk[b2 - 0x80] : nullptr;
                  uint16_t v = row ? row[b3 - 0x80] : 0;
                  // Kana entries lie below this range and second-plane entries above it, so what
                  // is inside is a JIS X 0208 pair as it stands.
                  if (v >= 0x2100 && v < 0x7F00) {
                    emit_pair(v >> 8, v & 0xFF);
                    if (detect && !(eng.estab_f == 1 && eng.iconv == iconv0)) break;
                    continue;
                  }
                }
                if (w2e_conv(b, b2, b3, &p2, &p1) == 0) {
                  if (p2 == X0201_KANA) {
                    eng.oconv(p2, p1);  // the width filter may hold it: the general path goes on
                    break;
                  }
                  if (p2 == 0) enc(p2, p1);
                  else emit_pair(p2, p1);
                }
                if (detect && !(eng.estab_f == 1 && eng.iconv == iconv0)) break;
              } else {
                break;
              }
            } else {
              break;
            }
          }
        } else if (eng.input_mode == X0208_MODE && !opt.ms_ucs_map_f) {
          // Pairs inside an ISO-2022-JP kanji section. Vendor mappings are excluded, as their
          // private rows have to be turned into code points by dispatch.
          while (input_ctr + 1 < i_len) {
            kchar b = input[input_ctr], b2 = input[input_ctr + 1];
            if (b < 0x21 || b > 0x7E || b2 < 0x21 || b2 > 0x7E) break;
            bool same = feed(b);
            same = feed(b2) && same;  // a 7-bit pair goes out whatever the recognisers decide
            emit_pair(b, b2);
            if (!same) break;
          }
        }
        if (handover) {
          // Both bytes have been read and shown to detection, so the general path is entered after
          // its own read and feed.
          c2 = hv2;
          c1 = hv1;
          goto after_status;
        }
      }
      if ((c1 = in_getc()) == EOF_) break;
      if (!opt.input_encoding) code_status(c1);
    after_status:
      // A first byte is pending and c1 completes the pair.
      if (c2) {
        if (c2 > threshold) {
          if (!eng.estab_f && !opt.mime_decode_mode) {
            // The code is still unknown at the first 8-bit pair. h_conv settles it and writes the
            // stored text, so the loop continues with nothing pending.
            if (h_conv(c2, c1) == EOF_) goto finished;
            c2 = 0;
            continue;
          }
          // No 8-bit code handled here has such a second byte, so the pair is dropped.
          if (c1 < 0x40) {
            c2 = 0;
            continue;
          }
        }
        goto send;
      }
      // Code points from numeric references need no decoding.
      if (is_unicode(c1)) {
        eng.oconv(0, c1);
        continue;
      }
      if (eng.input_mode == X0208_MODE && in_range(c1, 0x7F, 0x91)) {
        c2 = c1;
        continue;
      }
      // Katakana as 8-bit bytes within a text that has used escape sequences.
      if (eng.input_codename && eng.input_codename[0] == 'I' && in_range(c1, 0xA1, 0xDF)) {
        c2 = X0201_KANA;
        c1 &= 0x7F;
        goto send;
      }
      if (c1 > 0x7F) {
        // Before the code is known, an 8-bit byte is taken as the first of a pair; the test above
        // then starts the detection.
        if (!eng.estab_f && !opt.iso8859_f) {
          c2 = c1;
          continue;
        }
        if (opt.iso8859_f) {
          c2 = ISO_8859_1_MODE;
          c1 &= 0x7F;
          goto send;
        }
        if ((eng.iconv == s_iconv && in_range(c1, 0xA0, 0xDF)) ||
            (opt.ms_ucs_map_f == 3 && (c1 == 0xFD || c1 == 0xFE))) {
          c2 = X0201_KANA;
          c1 &= 0x7F;
          goto send;
        }
        c2 = c1;
        continue;
      }
      if (in_range(c1, 0x21, 0x7E)) {
        if (shift_mode) {
          if (opt.iso8859_f) {
            c2 = ISO_8859_1_MODE;
            goto send;
          }
          // Katakana cells end at 0x5F; higher codes under a shift are skipped.
          if (c1 <= 0x5F) {
            c2 = X0201_KANA;
            goto send;
          }
          continue;
        }
        if (eng.input_mode == X0208_MODE || eng.input_mode == X0212_MODE ||
            eng.input_mode == X0213_PLANE1_MODE || eng.input_mode == X0213_PLANE2_MODE) {
          c2 = c1;
          continue;
        }
        // Possible start of an encoded word, which takes one more byte to tell. Inside a word this
        // is not looked at again.
        if (c1 == '=' && opt.mime_f && !opt.mime_decode_mode) {
          kchar d = in_getc();
          if (d == EOF_) {
            eng.oconv(0, '=');
            goto finished;
          }
          if (d == '?') {
            if ((opt.mime_f == 8 ? mime_begin_strict() : mime_begin()) == EOF_) goto finished;
            continue;
          }
          eng.oconv(0, '=');
          eng.i_ungetc(d);
          continue;
        }
        goto send;
      }
      if (c1 == SI && (!is_8bit || opt.mime_decode_mode)) {
        shift_mode = 0;
        continue;
      }
      if (c1 == SO && (!is_8bit || opt.mime_decode_mode)) {
        shift_mode = 1;
        continue;
      }
      if (c1 == ESC && (!is_8bit || opt.mime_decode_mode)) {
        if ((c1 = in_getc()) == EOF_) {
          pass(ESC);
          goto finished;
        }
        // Designations of two-byte sets. An unknown final byte is passed on as text, unless the
        // option for broken input accepts it as kanji.
        if (c1 == '$') {
          if ((c1 = in_getc()) == EOF_) goto finished;
          if (c1 == '@' || c1 == 'B') {
            designate(X0208_MODE);
          } else if (c1 == '(') {
            if ((c1 = in_getc()) == EOF_) goto finished;
            if (c1 == '@' || c1 == 'B') designate(X0208_MODE);
            else if (c1 == 'D') designate(X0212_MODE);
            else if (c1 == 'O' || c1 == 'Q') designate(X0213_PLANE1_MODE);
            else if (c1 == 'P') designate(X0213_PLANE2_MODE);
            else {
              pass(ESC);
              pass('$');
              pass('(');
              pass(c1);
            }
          } else if (opt.broken_f & 2) {
            eng.input_mode = X0208_MODE;
            shift_mode = 0;
          } else {
            pass(ESC);
            pass('$');
            pass(c1);
          }
          continue;
        }
        if (c1 == '(') {
          if ((c1 = in_getc()) == EOF_) goto finished;
          if (c1 == 'I') {
            designate(X0201_KANA);
            // Katakana cells are single bytes, so the shift flag is set to have them sent one at a
            // time instead of collected into pairs.
            shift_mode = 1;
          } else if (c1 == 'B' || c1 == 'J' || c1 == 'H') {
            designate(ASCII_MODE);
          } else if (opt.broken_f & 2) {
            designate(ASCII_MODE);
          } else {
            pass(ESC);
            pass('(');
            c2 = 0;
            goto send;
          }
          continue;
        }
        if (c1 == '.') {
          if ((c1 = in_getc()) == EOF_) goto finished;
          if (c1 == 'A') {
            // Remembers that Latin-1 has been designated; the characters follow one by one, each
            // after ESC N.
            g2 = ISO_8859_1_MODE;
            continue;
          }
          pass(ESC);
          pass('.');
          c2 = 0;
          goto send;
        }
        if (c1 == 'N') {
          if ((c1 = in_getc()) == EOF_) {
            if (!g2) pass(ESC);
            goto finished;
          }
          if (g2) {
            c2 = ISO_8859_1_MODE;
            c1 &= 0x7F;
            goto send;
          }
          pass(ESC);
          eng.i_ungetc(c1);
          continue;
        }
        if (c1 == '&') {
          // Skips this sequence together with its one parameter byte.
          if ((c1 = in_getc()) == EOF_) goto finished;
          continue;
        }
        pass(ESC);
        c2 = 0;
        goto send;
      }
      // Reached for named Shift_JIS input, where the branch above leaves escapes alone. ESC, a
      // dollar sign and one of six letters start a run of one-byte codes, each letter with a
      // private-use block of its own: after G, the byte 0x21 is U+E001. A byte outside 0x20 to
      // 0x7A ends the run and is consumed.
      if (c1 == ESC && eng.iconv == s_iconv) {
        if ((c1 = in_getc()) == EOF_) {
          pass(ESC);
          goto finished;
        }
        if (c1 == '$') {
          if ((c1 = in_getc()) == EOF_) goto finished;
          kchar base = c1 == 'G' ? 0xE000 : c1 == 'E' ? 0xE100 : c1 == 'F' ? 0xE200
                       : c1 == 'O' ? 0xE300 : c1 == 'P' ? 0xE400 : c1 == 'Q' ? 0xE500 : 0;
          if (base) {
            while ((c1 = in_getc()) != EOF_ && in_range(c1, 0x20, 0x7A))
              eng.oconv(0, UNICODE_CLASS | (base + c1 - 0x20));
            if (c1 == EOF_) goto finished;
            continue;
          }
          pass(ESC);
          pass('$');
          c2 = 0;
          goto send;
        }
        pass(ESC);
        c2 = 0;
        goto send;
      }
      // An option for damaged input: at each line end the text returns to single bytes and the
      // decoder has to be confirmed again, so a lost escape sequence spoils one line at most.
      if ((c1 == LF || c1 == CR) && (opt.broken_f & 4)) {
        eng.input_mode = ASCII_MODE;
        set_iconv(0, nullptr);
      }
    send:
      if (!dispatch(c2, c1)) goto finished;
      c2 = c3 = 0;
    }
  }
finished:
  (void)c4;
  // Sends the end mark through the decoder into the output chain. Held kana, a held CR, an
  // unfinished line, an open shift state and an open MIME word are all written out by it.
  eng.iconv(EOF_, 0, 0);
  if (!eng.input_codename && is_8bit) {
    // A named 8-bit input that reported nothing still gets a name, taken from the lowest score.
    Candidate *p = lowest_score(false);
    set_input_codename(p->name);
    debug(p->name);
  }
}

// ============================ options ============================

struct LongOption {
  // A name ending in an equals sign takes a value. An option with an alias is carried out as the
  // option letters given there.
  const char *name;
  const char *alias;
};
// The first match counts. The comparison stops at the equals sign and then needs one in the option
// too, so the forms with and without a value can stand side by side.
const LongOption long_option[] = {
    {"ic=", ""}, {"oc=", ""}, {"base64", "jMB"}, {"euc", "e"}, {"euc-input", "E"},
    {"fj", "jm"}, {"help", ""}, {"jis", "j"}, {"jis-input", "J"}, {"mac", "sLm"},
    {"mime", "jM"}, {"mime-input", "m"}, {"msdos", "sLw"}, {"sjis", "s"},
    {"sjis-input", "S"}, {"unix", "eLu"}, {"version", "v"}, {"windows", "sLw"},
    {"hiragana", "h1"}, {"katakana", "h2"}, {"katakana-hiragana", "h3"}, {"guess=", ""},
    {"guess", "g2"}, {"cp932", ""}, {"no-cp932", ""}, {"x0212", ""}, {"utf8", "w"},
    {"utf16", "w16"}, {"ms-ucs-map", ""}, {"fb-skip", ""}, {"fb-html", ""}, {"fb-xml", ""},
    {"fb-perl", ""}, {"fb-java", ""}, {"fb-subchar", ""}, {"fb-subchar=", ""},
    {"utf8-input", "W"}, {"utf16-input", "W16"}, {"no-cp932ext", ""},
    {"no-best-fit-chars", ""}, {"utf8mac-input", ""}, {"cap-input", ""}, {"url-input", ""},
    {"numchar-input", ""}, {"no-output", ""}, {"debug", ""}, {"cp932inv", ""},
    {"prefix=", ""}};

const Encoding *enc_by_name(const char *n) { return enc_find(n); }

// Reads the substitute character as hexadecimal, octal or decimal, judged by its prefix, with at
// most six or seven digits, and keeps it as the pair the output chain expects. A character without
// a JIS form is stored as a tagged code point.
void set_fb_subchar(const unsigned char *v) {
  opt.encode_fallback = encode_fallback_subchar;
  opt.unicode_subchar = 0;
  long u = 0;
  if (v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    v += 2;
    for (int i = 0; i < 6; i++, v++) {
      int d = (*v >= '0' && *v <= '9') ? *v - '0'
              : (*v >= 'a' && *v <= 'f') ? *v - 'a' + 10
              : (*v >= 'A' && *v <= 'F') ? *v - 'A' + 10 : -1;
      if (d < 0) break;
      u = u * 16 + d;
    }
  } else if (v[0] == '0') {
    v += 1;
    for (int i = 0; i < 7 && *v >= '0' && *v <= '7'; i++, v++) u = u * 8 + (*v - '0');
  } else {
    for (int i = 0; i < 7 && *v >= '0' && *v <= '9'; i++, v++) u = u * 10 + (*v - '0');
  }
  kchar c2, c1;
  w16e_conv((kchar)u, &c2, &c1);
  opt.unicode_subchar = (c2 << 8) + c1;
  opt.subchar_c2 = c2;
  opt.subchar_c1 = c1;
}

// Reads one word of option letters, starting after its first dash. It returns 0, or -1 at the
// first thing it does not know; what came before has then taken effect.
int options(const unsigned char *cp) {
  if (opt.option_mode == 1) return 0;
  while (*cp && *cp++ != '-') {
  }
  // Where to go on after an alias: the letters of the alias are read first, as if they had been
  // typed, and then the rest of the word.
  const unsigned char *cp_back = nullptr;
  // Further digits are consumed but turn the value into one that is too large, so a long number
  // can neither overflow nor leave digits behind to be read as options.
  auto read_digits = [&](int limit_digits) {
    long v = 0;
    int n = 0;
    while (*cp >= '0' && *cp <= '9') {
      if (n < limit_digits) v = v * 10 + (*cp - '0');
      else v = 100000;  // more digits than any valid width
      n++;
      cp++;
    }
    return v;
  };
  while (*cp || cp_back) {
    if (!*cp) {
      cp = cp_back;
      cp_back = nullptr;
      continue;
    }
    unsigned char letter = *cp++;
    switch (letter) {
      case '-': {
        // Two dashes alone end the options; later words are ignored.
        if (*cp == 0 || *cp == ' ') {
          opt.option_mode = 1;
          return 0;
        }
        int found = -1;
        size_t j = 0;
        for (size_t i = 0; i < sizeof long_option / sizeof long_option[0]; i++) {
          const char *name = long_option[i].name;
          unsigned char p = 0;
          for (j = 0; (p = (unsigned char)name[j]) != 0 && p != '='; j++)
            if (p != cp[j]) break;
          if (p == cp[j] || cp[j] == ' ') {
            found = (int)i;
            break;
          }
        }
        if (found < 0) return -1;
        const char *name = long_option[found].name;
        const unsigned char *value = cp + j + (name[j] == '=' ? 1 : 0);
        while (*cp && *cp != ' ') cp++;
        // For base64 the loop goes on with jMB: ISO-2022-JP output, then fully encoded in Base64.
        if (long_option[found].alias[0]) {
          cp_back = cp;
          cp = (const unsigned char *)long_option[found].alias;
          continue;
        }
        auto is = [&](const char *s) { return std::strcmp(name, s) == 0; };
        if (is("ic=")) {
          const Encoding *e = enc_by_name((const char *)value);
          if (e) opt.input_encoding = e;
        } else if (is("oc=")) {
          const Encoding *e = enc_by_name((const char *)value);
          if (e) opt.output_encoding = e;
        } else if (is("guess=")) {
          opt.guess_f = (value[0] == '0' || value[0] == '1') ? 1 : 2;
        } else if (is("cp932")) {
          opt.cp51932_f = 1;
          // -1 and not 1, so that an output encoding does not switch it off as a mere default.
          opt.cp932inv_f = -1;
          opt.ms_ucs_map_f = 2;
        } else if (is("no-cp932")) {
          opt.cp51932_f = 0;
          opt.cp932inv_f = 0;
          opt.ms_ucs_map_f = 0;
        } else if (is("x0212")) {
          opt.x0212_f = 1;
        } else if (is("ms-ucs-map")) {
          opt.ms_ucs_map_f = 1;
        } else if (is("fb-skip")) {
          opt.encode_fallback = nullptr;
        } else if (is("fb-html")) {
          opt.encode_fallback = encode_fallback_html;
        } else if (is("fb-xml")) {
          opt.encode_fallback = encode_fallback_xml;
        } else if (is("fb-perl")) {
          opt.encode_fallback = encode_fallback_perl;
        } else if (is("fb-java")) {
          opt.encode_fallback = encode_fallback_java;
        } else if (is("fb-subchar")) {
          opt.encode_fallback = encode_fallback_subchar;
        } else if (is("fb-subchar=")) {
          set_fb_subchar(value);
        } else if (is("no-cp932ext")) {
          opt.no_cp932ext_f = 1;
        } else if (is("no-best-fit-chars")) {
          opt.no_best_fit_chars_f = 1;
        } else if (is("utf8mac-input")) {
          opt.nfc_f = 1;
        } else if (is("cap-input")) {
          opt.cap_f = 1;
        } else if (is("url-input")) {
          opt.url_f = 1;
        } else if (is("numchar-input")) {
          opt.numchar_f = 1;
        } else if (is("no-output")) {
          opt.noout_f = 1;
        } else if (is("debug")) {
          opt.debug_f = 1;
        } else if (is("cp932inv")) {
          opt.cp932inv_f = -1;
        } else if (is("prefix=")) {
          // The first character is the prefix, and those after it are the trail bytes it is to
          // stand before.
          if (value[0] >= 0x21 && value[0] <= 0x7E && value[1] >= 0x21 && value[1] <= 0x7E) {
            for (int k = 1; value[k] >= 0x21 && value[k] <= 0x7E; k++)
              opt.prefix_table[value[k]] = value[0];
          }
        } else {
          return -1;  // "help"
        }
        continue;
      }
      case 'j':
      case 'n': opt.output_encoding = enc_by_name("ISO-2022-JP"); continue;
      case 'e': opt.output_encoding = enc_from_index(13); continue;
      case 's': opt.output_encoding = enc_by_name("Shift_JIS"); continue;
      case 'l':
        opt.iso8859_f = 1;
        opt.input_encoding = enc_from_index(1);
        continue;
      case 'i':
        if (*cp == '@' || *cp == 'B') opt.kanji_intro = *cp++;
        continue;
      case 'o':
        if (*cp == 'J' || *cp == 'B' || *cp == 'H') opt.ascii_intro = *cp++;
        continue;
      case 'r': opt.rot_f = 1; continue;
      case 'h':
        // The digits are OR-ed in as bits, so 3 asks for both directions and repeated options add
        // up.
        if (*cp >= '0' && *cp <= '9') opt.hira_f |= *cp++ - '0';
        else opt.hira_f |= 1;
        continue;
      // The digits after the letter choose the form, then L or B the byte order, and a final 0
      // leaves out the mark: w16L0 is little-endian UTF-16 without one.
      case 'w':
        if (cp[0] == '8') {
          cp++;
          if (cp[0] == '0') {
            cp++;
            opt.output_encoding = enc_by_name("UTF-8N");
          } else {
            opt.output_bom_f = 1;
            opt.output_encoding = enc_by_name("UTF-8-BOM");
          }
        } else if ((cp[0] == '1' && cp[1] == '6') || (cp[0] == '3' && cp[1] == '2')) {
          bool is16 = cp[0] == '1';
          cp += 2;
          if (*cp == 'L') {
            opt.output_endian = ENDIAN_LITTLE;
            opt.output_bom_f = 1;
            cp++;
          } else if (*cp == 'B') {
            opt.output_bom_f = 1;
            cp++;
          }
          bool little = opt.output_endian == ENDIAN_LITTLE;
          if (*cp == '0') {
            opt.output_bom_f = 0;
            cp++;
            opt.output_encoding = enc_by_name(is16 ? (little ? "UTF-16LE" : "UTF-16BE")
                                                   : (little ? "UTF-32LE" : "UTF-32BE"));
          } else {
            opt.output_encoding =
                enc_by_name(is16 ? (little ? "UTF-16LE-BOM" : "UTF-16BE-BOM")
                                 : (little ? "UTF-32LE-BOM" : "UTF-32BE-BOM"));
          }
        } else {
          opt.output_encoding = enc_by_name("UTF-8");
        }
        continue;
      case 'J': opt.input_encoding = enc_by_name("ISO-2022-JP"); continue;
      case 'E': opt.input_encoding = enc_from_index(13); continue;
      case 'S': opt.input_encoding = enc_by_name("Shift_JIS"); continue;
      case 'W':
        if (cp[0] == '8') {
          cp++;
          opt.input_encoding = enc_by_name("UTF-8");
        } else if ((cp[0] == '1' && cp[1] == '6') || (cp[0] == '3' && cp[1] == '2')) {
          bool is16 = cp[0] == '1';
          cp += 2;
          opt.input_endian = ENDIAN_BIG;
          if (*cp == 'L') {
            opt.input_endian = ENDIAN_LITTLE;
            cp++;
          } else if (*cp == 'B') {
            opt.input_endian = ENDIAN_BIG;
            cp++;
          }
          bool little = opt.input_endian == ENDIAN_LITTLE;
          opt.input_encoding = enc_by_name(is16 ? (little ? "UTF-16LE" : "UTF-16BE")
                                                : (little ? "UTF-32LE" : "UTF-32BE"));
        } else {
          opt.input_encoding = enc_by_name("UTF-8");
        }
        continue;
      case 'm':
        if (*cp == 'B' || *cp == 'Q') {
          opt.mime_decode_mode = *cp++;
          // B or Q states that the whole input is encoded that way, so no openings are looked for.
          opt.mimebuf_f = 7;
        } else if (*cp == 'N') {
          opt.mime_f = 1;
          cp++;
        } else if (*cp == 'S') {
          opt.mime_f = 8;
          cp++;
        } else if (*cp == '0') {
          opt.mime_f = 0;
          cp++;
        } else {
          opt.mime_f = 8;
        }
        continue;
      case 'M':
        if (*cp == 'B' || *cp == 'Q') {
          opt.mimeout_mode = *cp++;
          opt.mimeout_f = 7;
        } else {
          opt.mimeout_f = 1;
        }
        continue;
      case 'f':
      case 'F': {
        if (letter == 'F') opt.fold_preserve_f = 1;
        opt.fold_f = 1;
        opt.fold_len = 0;
        long v = read_digits(9);
        // Without digits, or with a width outside 1 to 1023, 60 columns are used.
        opt.fold_len = (v < 1 || v > 1023) ? 60 : (int)v;
        if (*cp == '-') {
          cp++;
          opt.fold_margin = 0;
          long m = read_digits(9);
          opt.fold_margin = m > 100000 ? 100000 : (int)m;
        }
        continue;
      }
      case 'c': opt.eolmode_f = 0x0D0A; continue;
      case 'd': opt.eolmode_f = LF; continue;
      case 'L':
        if (*cp == 'u') opt.eolmode_f = LF;
        else if (*cp == 'm') opt.eolmode_f = CR;
        else if (*cp == 'w') opt.eolmode_f = 0x0D0A;
        else if (*cp == '0') opt.eolmode_f = 0;
        else continue;
        cp++;
        continue;
      case 'I': opt.iso2022jp_f = 1; continue;
      case 'x': opt.x0201_f = 0; continue;
      case 'X': opt.x0201_f = 1; continue;
      case 'Z':
        while (*cp >= '0' && *cp <= '4') opt.alpha_f |= 1 << (*cp++ - '0');
        opt.alpha_f |= 1;
        continue;
      case 'B':
        if (*cp >= '0' && *cp <= '9') opt.broken_f |= 1 << (*cp++ - '0');
        else opt.broken_f |= 1;
        continue;
      case 'b': opt.unbuf_f = 0; continue;
      case 'u': opt.unbuf_f = 1; continue;
      case 't':
        if (*cp == '1' || *cp == '2') cp++;
        continue;
      case ' ':
        while (*cp && *cp != '-') cp++;
        if (*cp == '-') cp++;
        continue;
      default: return -1;
    }
  }
  return 0;
}

}  // namespace

// ============================ engine interface ============================

void reinit() {
  // Returns the engine to its starting state. It also clears the options, so it has to be called
  // before they are read. The unwired output stages get the placeholder that raises.
  opt = Options{};
  jis_rows_cache = nullptr;
  eng.estab_f = 0;
  eng.iconv = nullptr;
  eng.iconv_for_check = nullptr;
  eng.input_mode = eng.output_mode = ASCII_MODE;
  eng.input_codename = nullptr;
  eng.hold_count = 0;
  eng.f_line = eng.f_prev = 0;
  eng.z_prev1 = eng.z_prev2 = 0;
  eng.prev_cr = 0;
  eng.i_getc = std_getc;
  eng.i_ungetc = std_ungetc;
  eng.i_bgetc = std_getc;
  eng.i_bungetc = std_ungetc;
  eng.oconv = eng.o_zconv = eng.o_fconv = eng.o_hira_conv = eng.o_iso2022jp_check_conv =
      eng.o_rot_conv = eng.o_eol_conv = eng.o_base64conv = no_connection;
  eng.o_putc = std_putc;
  eng.broken_last = 0;
  eng.in_subchar = false;
  eng.o_mputc = std_putc;
  eng.base64_count = 0;
  eng.mimeout_count = 0;
  eng.mimeout_carry = 0;
  eng.open_depth = 0;
  // Harmless sources for all wrapper fields, so that none of them is left pointing into the chain
  // of the previous conversion.
  eng.i_mgetc = eng.i_mgetc_buf = eng.i_cgetc = eng.i_ugetc = eng.i_ngetc = eng.i_nfc_getc = std_getc;
  eng.i_mungetc = eng.i_mungetc_buf = eng.i_cungetc = eng.i_uungetc = eng.i_nungetc =
      eng.i_nfc_ungetc = std_ungetc;
  eng.mime_iconv_back = nullptr;
  eng.nfc_pushback.clear();
  eng.getc_pushback.clear();
  eng.broken_pushback.clear();
  for (auto &p : input_code_list) status_reinit(&p);
}

// Splits an option text at blanks and hands each word to options(). Quotes of either kind keep
// blanks in a word, and a backslash takes the next character literally except within single
// quotes. A word that would fill the buffer returns -1; words before it have been applied by then.
int split_options(const char *text) {
  unsigned char word[256];
  int n = 0;
  bool squote = false, dquote = false, escaped = false;
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    unsigned char c = *p;
    if (n == 255) return -1;
    if (squote) {
      if (c == '\'') squote = false;
      else word[n++] = c;
    } else if (escaped) {
      word[n++] = c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (dquote) {
      if (c == '"') dquote = false;
      else word[n++] = c;
    } else if (c == '\'') {
      squote = true;
    } else if (c == '"') {
      dquote = true;
    } else if (c == ' ') {
      word[n] = 0;
      // Several blanks in a row give empty words, which are skipped.
      if (n) options(word);
      n = 0;
    } else {
      word[n++] = c;
    }
  }
  if (n) {
    word[n] = 0;
    options(word);
  }
  return 0;
}

const Encoding *output_encoding() { return opt.output_encoding; }
// Changes the encoding alone; the options that come with it are set later, when module_connection
// runs.
void set_output_encoding_plain(const Encoding *enc) { opt.output_encoding = enc; }
void clear_output_bom() { opt.output_bom_f = 0; }
bool mimeout_on() { return opt.mimeout_f != 0; }
void set_guess(int f) { opt.guess_f = f; }
void set_input(const unsigned char *p, int32_t len) {
  input = p;
  i_len = len;
  input_ctr = 0;
}
void set_sink(Sink s) {
  sink = s;  // every byte goes to the sink: no buffer of an earlier call is kept
  obuf = nullptr;
  ocap = octr = 0;
}
// The buffer starts out empty whatever an earlier call wrote, and a sink set before is dropped, so
// that out_byte asks grow for more room.
void set_output(unsigned char *buf, int64_t cap, Grow g) {
  obuf = buf;
  ocap = cap;
  octr = 0;
  grow = g;
  sink = nullptr;
}
int64_t output_length() { return octr; }
int call_count() { return calls; }

// Expects the engine to have been reset, the options read, and input and output set, in that order
// for the first two. The detected name and the scores remain readable afterwards.
void convert() {
  calls++;
  kanji_convert();
}

// Refines the detected name with the evidence in the score: Shift_JIS with vendor rows or
// extensions is reported as CP932, and EUC-JP is tested from the most specific variant to the
// least. With no name reported the text was plain ASCII. The result is stored, and asking again
// gives the same answer.
const char *guessed_code() {
  const char *codename = "BINARY";
  const char *name = eng.input_codename;
  if (name && !*name) {
    eng.input_codename = codename;
    return codename;
  }
  Candidate *p = find_inputcode_byfunc(eng.iconv);
  if (!name) name = "ASCII";
  codename = name;
  if (p) {
    if (!std::strcmp(name, "Shift_JIS")) {
      if (p->score & (SCORE_VENDOR_ROW | SCORE_CP932_EXT)) codename = "CP932";
    } else if (!std::strcmp(name, "EUC-JP")) {
      if (p->score & SCORE_X0213_ONLY) codename = "EUC-JIS-2004";
      else if (p->score & SCORE_JIS_X0212) codename = "EUCJP-MS";
      else if (p->score & (SCORE_VENDOR_ROW | SCORE_CP932_EXT)) codename = "CP51932";
    } else if (!std::strcmp(name, "ISO-2022-JP")) {
      if (p->score & SCORE_HALFWIDTH_KANA) codename = "CP50221";
      else if (p->score & (SCORE_VENDOR_ROW | SCORE_CP932_EXT)) codename = "CP50220";
    }
  }
  eng.input_codename = codename;
  return codename;
}

}  // namespace kanaconv
