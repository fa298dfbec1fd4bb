/*
 * Splits Ruby source text into tokens, one for each call of next(), and throws SyntaxError on
 * malformed input. What a character means depends on `state`, which scan() and its helpers set
 * after each token so that the next one can tell, say, a division from a regexp. When a literal
 * opens, its description goes into term_ and has_term_ is set, and later calls go to scan_string
 * or scan_heredoc until the end token. Interpolation pushes that description on saved_ and returns
 * to scan(), and the closing brace or the single variable brings it back. Here-document bodies are
 * read before the rest of their opening line, so getc must jump over them at the line's newline.
 */
#include "frontend/lexer.h"

#include <algorithm>
#include <cstring>

namespace zt::frontend {

namespace {

// tok is returned where an expression may begin and mod where a value came before, so "if x" gives
// kIF and "y if x" gives mIF. state is what the lexer goes into after the word, though
// scan_identifier overrides it after `def` and after modifiers.
struct Keyword {
    std::string_view name;
    T tok;
    T mod;
    int state;
};

// tok and mod differ just for rescue, if, unless, while and until. A new word that can also trail
// a statement needs a separate modifier token here, since scan_identifier compares the two.
constexpr Keyword kKeywords[] = {
    {"class", T::kCLASS, T::kCLASS, EXPR_CLASS},
    {"module", T::kMODULE, T::kMODULE, EXPR_VALUE},
    {"def", T::kDEF, T::kDEF, EXPR_FNAME},
    {"undef", T::kUNDEF, T::kUNDEF, EXPR_FNAME},
    {"begin", T::kBEGIN, T::kBEGIN, EXPR_BEG},
    {"rescue", T::kRESCUE, T::mRESCUE, EXPR_MID},
    {"ensure", T::kENSURE, T::kENSURE, EXPR_BEG},
    {"end", T::kEND, T::kEND, EXPR_END},
    {"if", T::kIF, T::mIF, EXPR_VALUE},
    {"unless", T::kUNLESS, T::mUNLESS, EXPR_VALUE},
    {"then", T::kTHEN, T::kTHEN, EXPR_BEG},
    {"elsif", T::kELSIF, T::kELSIF, EXPR_VALUE},
    {"else", T::kELSE, T::kELSE, EXPR_BEG},
    {"case", T::kCASE, T::kCASE, EXPR_VALUE},
    {"when", T::kWHEN, T::kWHEN, EXPR_VALUE},
    {"while", T::kWHILE, T::mWHILE, EXPR_VALUE},
    {"until", T::kUNTIL, T::mUNTIL, EXPR_VALUE},
    {"for", T::kFOR, T::kFOR, EXPR_VALUE},
    {"break", T::kBREAK, T::kBREAK, EXPR_MID},
    {"next", T::kNEXT, T::kNEXT, EXPR_MID},
    {"redo", T::kREDO, T::kREDO, EXPR_END},
    {"retry", T::kRETRY, T::kRETRY, EXPR_END},
    {"in", T::kIN, T::kIN, EXPR_VALUE},
    {"do", T::kDO, T::kDO, EXPR_BEG},
    {"return", T::kRETURN, T::kRETURN, EXPR_MID},
    {"yield", T::kYIELD, T::kYIELD, EXPR_ARG},
    {"super", T::kSUPER, T::kSUPER, EXPR_ARG},
    {"self", T::kSELF, T::kSELF, EXPR_END},
    {"nil", T::kNIL, T::kNIL, EXPR_END},
    {"true", T::kTRUE, T::kTRUE, EXPR_END},
    {"false", T::kFALSE, T::kFALSE, EXPR_END},
    {"and", T::kAND, T::kAND, EXPR_VALUE},
    {"or", T::kOR, T::kOR, EXPR_VALUE},
    {"not", T::kNOT, T::kNOT, EXPR_ARG},
    {"alias", T::kALIAS, T::kALIAS, EXPR_FNAME},
    {"defined?", T::kDEFINED, T::kDEFINED, EXPR_ARG},
    {"BEGIN", T::klBEGIN, T::klBEGIN, EXPR_END},
    {"END", T::klEND, T::klEND, EXPR_END},
    {"__LINE__", T::k__LINE__, T::k__LINE__, EXPR_END},
    {"__FILE__", T::k__FILE__, T::k__FILE__, EXPR_END},
    {"__ENCODING__", T::k__ENCODING__, T::k__ENCODING__, EXPR_END},
};

// Exact, case-sensitive match, which keeps "BEGIN" apart from "begin". The result points into the
// static table, and nullptr means an ordinary name.
const Keyword* find_keyword(std::string_view s) {
    for (const auto& k : kKeywords)
        if (k.name == s) return &k;
    return nullptr;
}

// Newline is left out on purpose, unlike in isspace, because it can end a statement and scan() has
// to see it.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\v'; }

// Returns -1 for a non-digit, which includes the -1 that stands for end of input, so callers can
// test a peeked character without checking for the end first.
int hexval(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Gives the display name of a token in three steps: fixed spellings from the switch, then two
// tables indexed by token number, then the character itself for single-character tokens.
std::string token_name(T t) {
    int v = static_cast<int>(t);
    switch (t) {
    case T::END_OF_INPUT: return "end-of-input";
    case T::NL: return "'\\n'";
    case T::DOT2: return "..";
    case T::DOT3: return "...";
    case T::UPLUS: return "unary+";
    case T::UMINUS: return "unary-";
    case T::POW: return "**";
    case T::CMP: return "<=>";
    case T::LSHFT: return "<<";
    case T::RSHFT: return ">>";
    case T::LEQ: return "<=";
    case T::GEQ: return ">=";
    case T::EQ: return "==";
    case T::EQQ: return "===";
    case T::NEQ: return "!=";
    case T::MATCH: return "=~";
    case T::NMATCH: return "!~";
    case T::AREF: return "[]";
    case T::ASET: return "[]=";
    case T::ANDOP: return "&&";
    case T::OROP: return "||";
    case T::COLON2: return "::";
    case T::COLON3: return ":: at EXPR_BEG";
    case T::tOP_ASGN: return "tOP_ASGN";
    case T::ASSOC: return "=>";
    case T::LPAREN: return "(";
    case T::LPAREN_ARG: return "( arg";
    case T::RPAREN_UNUSED: return ")";
    case T::LBRACK: return "[";
    case T::LBRACE: return "{";
    case T::LBRACE_ARG: return "{ arg";
    case T::STAR: return "*";
    case T::DSTAR: return "**arg";
    case T::AMPER: return "&";
    case T::LAMBDA: return "->";
    case T::tUMINUS_NUM: return "tUMINUS_NUM";
    case T::tWORDS_SEP: return "' '";
    default: break;
    }
    // The order must follow the enum values from 258 up, because the index is v - 258: 258 gives
    // "keyword_class" and 259 "keyword_module". A token inserted in the enum but not here shifts
    // the names after it.
    static const char* const named[] = {
        "keyword_class", "keyword_module", "keyword_def", "keyword_undef", "keyword_begin",
        "keyword_rescue", "keyword_ensure", "keyword_end", "keyword_if", "keyword_unless",
        "keyword_then", "keyword_elsif", "keyword_else", "keyword_case", "keyword_when",
        "keyword_while", "keyword_until", "keyword_for", "keyword_break", "keyword_next",
        "keyword_redo", "keyword_retry", "keyword_in", "keyword_do", "keyword_do_cond",
        "keyword_do_block", "keyword_do_LAMBDA", "keyword_return", "keyword_yield",
        "keyword_super", "keyword_self", "keyword_nil", "keyword_true", "keyword_false",
        "keyword_and", "keyword_or", "keyword_not", "modifier_if", "modifier_unless",
        "modifier_while", "modifier_until", "modifier_rescue", "keyword_alias",
        "keyword_defined", "keyword_BEGIN", "keyword_END", "keyword__LINE__", "keyword__FILE__",
        "keyword__ENCODING__", "tIDENTIFIER", "tFID", "tGVAR", "tIVAR", "tCONSTANT", "tCVAR",
        "tLABEL", "tINTEGER", "tFLOAT", "tSTRING_CONTENT", "tCHAR", "tNTH_REF", "tBACK_REF",
        "tREGEXP_END"};
    // The upper bound comes from the array size, so names appended to the table are covered
    // without touching this test.
    if (v >= 258 && v < 258 + int(sizeof named / sizeof *named)) return named[v - 258];
    static const char* const named2[] = {"tSYMBEG", "tSTRING_BEG", "tXSTRING_BEG", "tREGEXP_BEG",
                                         "tWORDS_BEG", "tQWORDS_BEG", "tSYMBOLS_BEG",
                                         "tQSYMBOLS_BEG", "tSTRING_DBEG", "tSTRING_DEND",
                                         "tSTRING_DVAR", "tSTRING_END", "tLAMBEG"};
    // The 13 names cover 337 to 349, and both bounds are literals, so they have to change together
    // with the table.
    if (v >= 337 && v <= 349) return named2[v - 337];
    if (v > 0 && v < 128) return std::string("'") + char(v) + "'";
    return "$undefined";
}

Lexer::Lexer(std::string_view src, std::string file, int first_line, std::string default_enc)
    : src_(src), file_(std::move(file)), first_line_(first_line) {
    // The entry for offset 0 guarantees that line_at finds a line even in empty source. The text
    // "a\nb" gives the starts 0 and 2.
    line_starts_.push_back(0);
    for (size_t i = 0; i < src_.size(); ++i)
        if (src_[i] == '\n') line_starts_.push_back(i + 1);
    if (first_line == 1) source_encoding = magic_encoding(src_);
    if (source_encoding.empty()) source_encoding = std::move(default_enc);
    // The lowered copy serves the comparison alone; source_encoding keeps its spelling for the
    // lookup and for error messages.
    std::string lower;
    for (char c : source_encoding) lower += char(tolower((unsigned char)c));
    // An empty or UTF-8 name skips the lookup and leaves the built-in UTF-8 check of check_mbchar
    // in charge.
    if (!source_encoding.empty() && lower != "utf-8" && lower != "utf8") {
        src_enc_ = find_source_encoding ? find_source_encoding(source_encoding) : nullptr;
        // Without a known encoding or a length function, bytes are taken singly and unchecked. The
        // calls of source_char_len test this flag first, which is what keeps them from calling a
        // null pointer.
        src_bytes_ = !src_enc_ || !source_char_len;
    }
}

// These three hooks are optional and null by default. The constructor reads the first one, so it
// has to be installed before a Lexer is built for the encoding to be found.
const void* (*find_source_encoding)(const std::string& name) = nullptr;
// Called by make() with names that contain a byte of 0x80 or more, and then just for a known
// encoding other than UTF-8.
void (*note_source_name)(const void* enc, const std::string& name) = nullptr;
// Gives the byte length of the character at p, with avail bytes left. Zero or less means that no
// valid character starts there.
int (*source_char_len)(const void* enc, const unsigned char* p, size_t avail) = nullptr;

// Looks for "coding: name" or "coding=name" in a leading comment and returns the name as written,
// or an empty string. The second line is reached just when the first begins with "#!".
std::string magic_encoding(std::string_view src) {
    size_t at = 0;
    for (int line = 0; line < 2 && at < src.size(); line++) {
        size_t nl = src.find('\n', at);
        std::string_view l = src.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        if (line == 0 && l.substr(0, 2) == "#!") {
            if (nl == std::string_view::npos) break;
            at = nl + 1;
            continue;
        }
        size_t k = 0;
        while (k < l.size() && (l[k] == ' ' || l[k] == '\t')) k++;
        // Code or a blank line ends the search, so a coding comment further down has no effect.
        if (k >= l.size() || l[k] != '#') break;
        // Lowering works byte by byte and keeps the length, so offsets found in `low` are valid in
        // `l`, from which the name is copied with its case intact.
        std::string low(l);  // the key in any case ("-*- Coding: x -*-")
        for (char &ch : low) ch = char(tolower((unsigned char)ch));
        // An occurrence without ':' or '=' right behind it is passed over. In "# coding style,
        // encoding: euc-jp" the first match is followed by a space, and the second, inside
        // "encoding", yields "euc-jp".
        for (size_t c = low.find("coding", k); c != std::string::npos; c = low.find("coding", c + 1)) {
            size_t j = c + 6;
            if (j >= l.size() || (l[j] != ':' && l[j] != '=')) continue;
            j++;
            while (j < l.size() && (l[j] == ' ' || l[j] == '\t')) j++;
            size_t e = j;
            while (e < l.size() && (isalnum((unsigned char)l[e]) || l[e] == '-' || l[e] == '_' || l[e] == '.')) e++;
            // With an empty name the loop goes on to the next occurrence instead of returning.
            if (e > j) return std::string(l.substr(j, e - j));
        }
        break;
    }
    return "";
}

int Lexer::line_at(size_t pos) const {
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), pos);
    return first_line_ + int(it - line_starts_.begin()) - 1;
}

// Does not return. Callers depend on that, for example where scan_gvar ends in an error without a
// return value.
void Lexer::error(int line, std::string msg) const {
    throw SyntaxError{file_, line, std::move(msg)};
}

// The source is UTF-8: a token's byte that starts no whole character is an error.
void Lexer::check_mbchar(size_t at) {
    const unsigned char *p = (const unsigned char *)src_.data() + at;
    size_t avail = src_.size() - at;
    if (src_bytes_) {
        // In byte mode the mark still moves forward, so getc does not come back here for the same
        // byte.
        mb_checked_ = at + 1;
        return;
    }
    if (src_enc_) {
        // Relies on the order of the tests above: here source_char_len is known to be set, because
        // src_bytes_ is false.
        int len = source_char_len(src_enc_, p, avail);
        if (len <= 0) error(line_at(at), "invalid multibyte char (" + source_encoding + ")");
        mb_checked_ = at + (size_t)len;
        return;
    }
    unsigned c = p[0];
    // The lead byte fixes the length. A stray trail byte, the overlong leads 0xC0 and 0xC1, and
    // anything above 0xF4 give 0 and fail.
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // Checking avail first keeps the loop below from reading past the end when the source stops in
    // the middle of a character.
    bool ok = n != 0 && avail >= n;
    for (size_t i = 1; ok && i < n; i++) ok = (p[i] & 0xC0) == 0x80;
    // Some leads allow a narrower second byte: 0xE0 and 0xF0 would otherwise permit overlong
    // forms, 0xED would permit surrogates, and 0xF4 would go beyond U+10FFFF.
    if (ok && n >= 3) {
        unsigned t = p[1];
        if (c == 0xE0) ok = t >= 0xA0;
        else if (c == 0xED) ok = t <= 0x9F;
        else if (c == 0xF0) ok = t >= 0x90;
        else if (c == 0xF4) ok = t <= 0x8F;
    }
    if (!ok) error(line_at(at), "invalid multibyte char (UTF-8)");
    // Moves the mark behind the whole character, so getc does not test its trail bytes as if they
    // were lead bytes.
    mb_checked_ = at + n;
}

// The end of the identifier characters from p; a multi-byte character of the source
// encoding is taken whole (a Shift_JIS second byte may be ASCII).
size_t Lexer::ident_end(size_t p) const {
    while (p < src_.size() && ident_char((unsigned char)src_[p])) {
        // UTF-8 needs no length lookup here, since its trail bytes cannot be mistaken for ASCII
        // and stepping by single bytes reaches the same end.
        if ((unsigned char)src_[p] >= 0x80 && src_enc_ && !src_bytes_) {
            int l = source_char_len(src_enc_, (const unsigned char*)src_.data() + p, src_.size() - p);
            // An invalid length counts as one byte, so the loop moves forward in every round.
            p += l > 0 ? (size_t)l : 1;
        } else {
            ++p;
        }
    }
    // A reported length may reach beyond the source, so the result is clamped for the substr calls
    // that use it.
    return std::min(p, src_.size());
}

// Appends the bytes after the lead byte at `lead` of its character (pos_ is after the lead).
void Lexer::take_rest(std::string& out, size_t lead) {
    // Nothing is left to take for an ASCII lead or in byte mode, so callers may call this without
    // testing for those cases.
    if (lead >= src_.size() || (unsigned char)src_[lead] < 0x80 || src_bytes_) return;
    const unsigned char* p = (const unsigned char*)src_.data() + lead;
    size_t avail = src_.size() - lead, n;
    if (src_enc_) {
        int l = source_char_len(src_enc_, p, avail);
        n = l > 0 ? (size_t)l : 1;
    } else {
        // The length comes from the lead byte alone, without validation. A trail byte in that
        // place counts as 1, and then nothing is appended.
        n = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 1;
    }
    // Copying stops at the source end if the character is cut short. With the lead at 10, a length
    // of 3 and pos_ at 11, bytes 11 and 12 are appended.
    for (size_t end = std::min(lead + n, src_.size()); pos_ < end;) out += src_[pos_++];
}

// Reads one byte; consuming the newline of a line that opened here-documents continues
// after their bodies.
int Lexer::getc() {
    if (pos_ >= src_.size()) {
        // pos_ can therefore exceed src_.size(), which is why end tests elsewhere use >= and not
        // ==.
        ++pos_;  // so that a pushback (pos_--) stays balanced
        return -1;
    }
    int c = (unsigned char)src_[pos_];
    // mb_checked_ lies behind the last character that was validated, so a character is tested
    // once, at its first byte.
    if (c >= 0x80 && pos_ >= mb_checked_) check_mbchar(pos_);
    // A plain ++pos_ does not make this jump, so code that may step over the newline of a
    // here-document line has to call getc. The mark is cleared so that the jump happens once.
    if (pos_ == heredoc_nl_) {
        pos_ = heredoc_skip_;
        heredoc_nl_ = SIZE_MAX;
        return c;
    }
    ++pos_;
    return c;
}

// Line and spacing come from tok_start_ and spaced_, so tok_start_ must point at the token before
// this is called.
Token Lexer::make(T t, std::string text) {
    // a name with characters of a non-UTF-8 source encoding becomes a symbol of that encoding
    if (src_enc_ && !src_bytes_ && note_source_name &&
        (t == T::tIDENTIFIER || t == T::tFID || t == T::tCONSTANT || t == T::tGVAR || t == T::tIVAR ||
         t == T::tCVAR || t == T::tLABEL)) {
        bool ascii = true;
        // Pure ASCII names are the same in the encodings concerned here and are not reported.
        for (char ch : text) ascii = ascii && (unsigned char)ch < 0x80;
        if (!ascii) note_source_name(src_enc_, text);
    }
    Token k;
    k.type = t;
    k.text = std::move(text);
    k.line = line_at(tok_start_);
    k.spaced = spaced_;
    return k;
}

// Chooses between code and literal text. Once eof_ is set, further calls keep returning
// END_OF_INPUT, so the caller may read past the end.
Token Lexer::next() {
    if (eof_) return make(T::END_OF_INPUT);
    if (has_term_) {
        Token t = term_.heredoc ? scan_heredoc(term_) : scan_string(term_);
        // The literal is over and counts as a value, so an operator is expected next. Other tokens
        // leave has_term_ as the scanner set it, which matters when an interpolation has just
        // cleared it.
        if (t.type == T::tSTRING_END || t.type == T::tREGEXP_END) {
            has_term_ = false;
            state = EXPR_END;
        }
        return t;
    }
    Token t = scan();
    // For "#$b" in a string, the marker token came from the previous call, and this call has just
    // scanned "$b" as code. The literal is put back now, so the following call continues right
    // behind the variable name.
    if (dvar_restore_ && t.type != T::tSTRING_DVAR) {
        dvar_restore_ = false;
        Saved s = std::move(saved_.back());
        saved_.pop_back();
        term_ = std::move(s.term);
        has_term_ = true;
    }
    return t;
}

Token Lexer::scan() {
    // The flag is valid for one token: it is copied and cleared here, and newline, ';' and block
    // openers set it again for the token after them.
    bool cmd_start = command_start;
    command_start = false;
    spaced_ = false;
    // Blanks, comments and ignored newlines go round this loop again, and spaced_ keeps the memory
    // of them for the token that follows.
    for (;;) {
        // Kept for scan_identifier, which needs to know whether the name came after a dot or a
        // `def`, even after state has changed.
        int prev_state = state;
        tok_start_ = pos_;
        size_t here = pos_;
        int c = getc();
        switch (c) {
        case -1:
        // The bytes 0, 4 and 0x1a in code end the input in the same way as the real end. pos_ goes
        // back onto the byte.
        case 0:
        case 4:
        case 0x1a:
            --pos_;
            eof_ = true;
            return make(T::END_OF_INPUT);
        case ' ': case '\t': case '\f': case '\r': case '\v':
            spaced_ = true;
            while (is_space(peekc())) ++pos_;
            continue;
        case '\\':
            if (peekc() == '\n') {
                spaced_ = true;
                // Read with getc and not ++pos_, so that a continued line which opened a
                // here-document goes on after the body.
                getc();
                continue;
            }
            return make(T::BACKSLASH, "\\");
        case '#':
            while (peekc() != '\n' && peekc() != -1) ++pos_;
            // A comment on the last line has no newline to handle, and the next round reports the
            // end.
            if (peekc() == -1) continue;
            // The token start moves to the newline, so a newline token after a comment is placed
            // on the line break, not on the comment.
            tok_start_ = pos_;
            here = pos_;
            getc();
            [[fallthrough]];
        case '\n': {
            // The statement is unfinished in these states, as after "a +", so the line break has
            // no meaning and is skipped.
            if (state & (EXPR_BEG | EXPR_FNAME | EXPR_DOT | EXPR_CLASS | EXPR_VALUE)) continue;
            // a line starting with ".foo" (not "..") continues the statement
            size_t save = pos_;
            size_t p = pos_;
            // Looks ahead over indentation and whole comment lines without moving pos_. A blank
            // line stops the search, because is_space rejects '\n', and then the statement ends.
            for (;;) {
                while (p < src_.size() && is_space((unsigned char)src_[p])) ++p;
                if (p < src_.size() && src_[p] == '#') {  // comment lines in between
                    while (p < src_.size() && src_[p] != '\n') ++p;
                    if (p < src_.size()) ++p;
                    continue;
                }
                break;
            }
            if (p < src_.size() && src_[p] == '.' && !(p + 1 < src_.size() && src_[p + 1] == '.')) {
                pos_ = p;
                spaced_ = true;
                continue;
            }
            // A line that begins with "&." continues the call chain just like one with a dot.
            if (p + 1 < src_.size() && src_[p] == '&' && src_[p + 1] == '.') {
                pos_ = p;
                spaced_ = true;
                continue;
            }
            pos_ = save;
            command_start = true;
            state = EXPR_BEG;
            tok_start_ = here;
            return make(T::NL, "\n");
        }
        case '*':
            if (peekc() == '*') {
                ++pos_;
                if (peekc() == '=') {
                    ++pos_;
                    state = EXPR_BEG;
                    return make(T::tOP_ASGN, "**");
                }
                T t = T::POW;
                // After a name that may take arguments, the blanks decide: "f **h" passes a double
                // splat and "f ** h" is a power. Where an expression begins, it is a splat
                // whatever the spacing.
                if ((is_arg() && spaced_ && !is_space(peekc()) && peekc() != '\n') || is_beg())
                    t = T::DSTAR;
                state = op_state();
                return make(t, "**");
            }
            if (peekc() == '=') {
                ++pos_;
                state = EXPR_BEG;
                return make(T::tOP_ASGN, "*");
            }
            {
                T t = T::STAR2;
                // Same rule as for "**": "f *a" is a splat, while "f * a" and "f*a" multiply.
                if ((is_arg() && spaced_ && !is_space(peekc()) && peekc() != '\n') || is_beg())
                    t = T::STAR;
                state = op_state();
                return make(t, "*");
            }
        case '!':
            c = peekc();
            // Here the operator stands as a method name, so a trailing '@' belongs to it. The '@'
            // is consumed but left out of the text.
            if (after_op()) {
                state = EXPR_ARG;
                if (c == '@') {
                    ++pos_;
                    return make(T::BANG, "!");
                }
            } else {
                state = EXPR_BEG;
            }
            if (c == '=') { ++pos_; return make(T::NEQ, "!="); }
            if (c == '~') { ++pos_; return make(T::NMATCH, "!~"); }
            return make(T::BANG, "!");
        case '=':
            // An embedded document needs "=begin" at the start of a line with white space or the
            // end behind it, so "=beginner" is not one.
            if (at_line_start(here) && src_.substr(pos_).starts_with("begin") &&
                (pos_ + 5 >= src_.size() || isspace((unsigned char)src_[pos_ + 5]))) {
                int start_line = line_at(here);
                size_t p = here;
                for (;;) {
                    // Goes from line to line until one starts with "=end", and resumes on the line
                    // after it. Text behind "=end" on that line is dropped.
                    size_t nl = src_.find('\n', p);
                    if (nl == std::string_view::npos)
                        error(start_line, "embedded document meets end of file");
                    p = nl + 1;
                    if (src_.substr(p).starts_with("=end") &&
                        (p + 4 >= src_.size() || isspace((unsigned char)src_[p + 4]))) {
                        size_t e = src_.find('\n', p);
                        pos_ = e == std::string_view::npos ? src_.size() : e + 1;
                        break;
                    }
                }
                continue;
            }
            state = op_state();
            // Longer operators are tried before shorter ones, so "===" does not come out as "=="
            // and "=".
            if (peekc() == '=') {
                ++pos_;
                if (peekc() == '=') { ++pos_; return make(T::EQQ, "==="); }
                return make(T::EQ, "==");
            }
            if (peekc() == '~') { ++pos_; return make(T::MATCH, "=~"); }
            if (peekc() == '>') { ++pos_; return make(T::ASSOC, "=>"); }
            return make(T::ASSIGN, "=");
        case '<': {
            c = peekc();
            // A here-document is tried just where a value could start. "class << x" and "x.<<" are
            // excluded, and after a name a blank is needed: "f <<A" may open one while "f<<A"
            // shifts.
            if (c == '<' && !(state & (EXPR_DOT | EXPR_CLASS)) && !is_end() &&
                (!is_arg() || spaced_)) {
                Token tok = make(T::tSTRING_BEG);
                ++pos_;
                Token r = heredoc_begin(tok);
                // END_OF_INPUT is the signal for "no here-document" and not a real end. pos_ then
                // steps back onto the second '<', and the operator code below handles it.
                if (r.type != T::END_OF_INPUT) return r;
                --pos_;
            }
            int st = state;
            if (after_op()) {
                state = EXPR_ARG;
            } else {
                // The state is tested as it was before the change. After "class <<" the next token
                // is treated as the start of a command.
                if (st & EXPR_CLASS) command_start = true;
                state = EXPR_BEG;
            }
            if (c == '=') {
                ++pos_;
                if (peekc() == '>') { ++pos_; return make(T::CMP, "<=>"); }
                return make(T::LEQ, "<=");
            }
            if (c == '<') {
                ++pos_;
                if (peekc() == '=') {
                    ++pos_;
                    // An assignment operator is followed by a value even where the plain operator
                    // would have set EXPR_ARG.
                    state = EXPR_BEG;
                    return make(T::tOP_ASGN, "<<");
                }
                return make(T::LSHFT, "<<");
            }
            return make(T::LT, "<");
        }
        case '>':
            state = op_state();
            if (peekc() == '=') { ++pos_; return make(T::GEQ, ">="); }
            if (peekc() == '>') {
                ++pos_;
                if (peekc() == '=') {
                    ++pos_;
                    state = EXPR_BEG;
                    return make(T::tOP_ASGN, ">>");
                }
                return make(T::RSHFT, ">>");
            }
            return make(T::GT, ">");
        case '"':
        case '\'': {
            has_term_ = true;
            // A fresh StrTerm clears nesting depth, bracket and word flags left by the previous
            // literal. The text itself is read by later calls through scan_string, so an empty
            // string gives a begin and an end token with no content between.
            term_ = StrTerm{};
            term_.flags = c == '"' ? F_EXPAND : F_SQUOTE;
            term_.term = char(c);
            term_.start_line = line_at(here);
            return make(T::tSTRING_BEG, std::string(1, char(c)));
        }
        case '`':
            // As in "def `(cmd)", the backtick is a method name here and opens no command string.
            // The same holds after a dot, where arguments may follow.
            if (state & EXPR_FNAME) {
                state = EXPR_ENDFN;
                return make(T::BACKTICK, "`");
            }
            if (state & EXPR_DOT) {
                state = cmd_start ? EXPR_CMDARG : EXPR_ARG;
                return make(T::BACKTICK, "`");
            }
            has_term_ = true;
            term_ = StrTerm{};
            term_.flags = F_EXPAND | F_XSTR;
            term_.term = '`';
            term_.start_line = line_at(here);
            return make(T::tXSTRING_BEG, "`");
        case '?': {
            // After a value this is the ternary operator; elsewhere it may start a character
            // literal such as ?a.
            if (is_end()) {
                state = EXPR_VALUE;
                return make(T::QMARK, "?");
            }
            c = getc();
            if (c == -1) error(line_at(here), "incomplete character syntax");
            if (isspace(c)) {
                // The blank goes back, so that scan() handles it, including a newline.
                --pos_;
                state = EXPR_VALUE;
                return make(T::QMARK, "?");
            }
            Token tok = make(T::tCHAR);
            if (c >= 0x80) {
                std::string s(1, char(c));
                take_rest(s, pos_ - 1);
                tok.text = s;
            } else if ((isalnum(c) || c == '_') && ident_char(peekc())) {
                // Several name characters in a row, as in "?ab", cannot be a character literal, so
                // the first one is put back and '?' is the ternary operator.
                --pos_;
                state = EXPR_VALUE;
                return make(T::QMARK, "?");
            } else if (c == '\\') {
                if (peekc() == 'u') {
                    ++pos_;
                    read_unicode(tok.text, tok, false);
                } else {
                    int b = read_escape_byte(0);
                    tok.text = std::string(1, char(b));
                    // Marks a byte made by an escape such as ?\xE3, which is not a whole character
                    // by itself.
                    if (b >= 0x80) tok.binary = true;
                }
            } else {
                tok.text = std::string(1, char(c));
            }
            state = EXPR_END;
            return tok;
        }
        case '&': {
            c = peekc();
            if (c == '&') {
                ++pos_;
                state = EXPR_BEG;
                if (peekc() == '=') { ++pos_; return make(T::tOP_ASGN, "&&"); }
                return make(T::ANDOP, "&&");
            }
            if (c == '=') {
                ++pos_;
                state = EXPR_BEG;
                return make(T::tOP_ASGN, "&");
            }
            // The safe-navigation operator shares the DOT type, and its text "&." is what tells it
            // from a plain dot.
            if (c == '.') {
                ++pos_;
                state = EXPR_DOT;
                return make(T::DOT, "&.");
            }
            T t = T::AMP2;
            // "f &b" passes a block while "f & b" is a bitwise and, by the same spacing rule as
            // for '*'.
            if ((is_arg() && spaced_ && !is_space(c) && c != '\n') || is_beg()) t = T::AMPER;
            state = op_state();
            return make(t, "&");
        }
        case '|':
            c = peekc();
            if (c == '|') {
                ++pos_;
                state = EXPR_BEG;
                if (peekc() == '=') { ++pos_; return make(T::tOP_ASGN, "||"); }
                return make(T::OROP, "||");
            }
            if (c == '=') {
                ++pos_;
                state = EXPR_BEG;
                return make(T::tOP_ASGN, "|");
            }
            state = op_state();
            return make(T::PIPE, "|");
        case '+':
        case '-': {
            int sign = c;
            c = peekc();
            // In a method name position, "-@" names the unary operator and "-" the binary one, so
            // "def -@" and "def -" give different tokens.
            if (after_op()) {
                state = EXPR_ARG;
                if (c == '@') {
                    ++pos_;
                    return make(sign == '+' ? T::UPLUS : T::UMINUS, sign == '+' ? "+@" : "-@");
                }
                return make(sign == '+' ? T::PLUS : T::MINUS, std::string(1, char(sign)));
            }
            if (c == '=') {
                ++pos_;
                state = EXPR_BEG;
                return make(T::tOP_ASGN, std::string(1, char(sign)));
            }
            if (sign == '-' && c == '>') {
                ++pos_;
                state = EXPR_ENDFN;
                return make(T::LAMBDA, "->");
            }
            // "f -1" passes a negative argument, while "f - 1" and "f-1" subtract.
            if (is_beg() || (is_arg() && spaced_ && !is_space(c) && c != '\n')) {
                state = EXPR_BEG;
                if (c >= '0' && c <= '9') {
                    if (sign == '+') {
                        // scan_number expects its first digit to be consumed already, but here c
                        // was just peeked. The plus sign leaves no token.
                        ++pos_;
                        return scan_number(c, false);
                    }
                    // The digits stay for the next call, so "-2 ** 2" reaches the parser as a
                    // minus, 2, ** and 2, not as the number -2.
                    return make(T::tUMINUS_NUM, "-");
                }
                return make(sign == '+' ? T::UPLUS : T::UMINUS, sign == '+' ? "+@" : "-@");
            }
            state = EXPR_BEG;
            return make(sign == '+' ? T::PLUS : T::MINUS, std::string(1, char(sign)));
        }
        case '.':
            state = EXPR_BEG;
            if (peekc() == '.') {
                ++pos_;
                if (peekc() == '.') { ++pos_; return make(T::DOT3, "..."); }
                return make(T::DOT2, "..");
            }
            // "1..5" does not come here, because a second dot was handled above.
            if (peekc() >= '0' && peekc() <= '9')
                error(line_at(here), "no .<digit> floating literal anymore; put 0 before dot");
            state = EXPR_DOT;
            return make(T::DOT, ".");
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            return scan_number(c, false);
        case ')':
        case ']':
            --paren_depth;
            [[fallthrough]];
        case '}':
            // Takes one level off both stacks for the closing bracket. A set low bit is carried
            // over to the new top: 0b10 becomes 0b1, and 0b01 becomes 0b1 as well.
            cond_stack = (cond_stack >> 1) | (cond_stack & 1);
            cmdarg_stack = (cmdarg_stack >> 1) | (cmdarg_stack & 1);
            if (c == ')') {
                state = EXPR_ENDFN;
                return make(T::RPAREN, ")");
            }
            state = EXPR_ENDARG;
            if (c == ']') return make(T::RBRACK, "]");
            // At depth 0 inside an interpolation this brace closes "#{". In "#{ {a: 1} }" the
            // inner '{' raises the depth to 1, its '}' lowers it to 0, and the last '}' comes
            // here. The saved stacks replace the ones just popped.
            if (brace_depth_ == 0 && !saved_.empty()) {
                Saved s = std::move(saved_.back());
                saved_.pop_back();
                term_ = std::move(s.term);
                has_term_ = true;
                brace_depth_ = s.brace_depth;
                cond_stack = s.cond;
                cmdarg_stack = s.cmdarg;
                return make(T::tSTRING_DEND, "}");
            }
            --brace_depth_;
            return make(T::RBRACE, "}");
        case ':':
            c = peekc();
            if (c == ':') {
                ++pos_;
                // A leading "::" refers to the top level. After a name the blank decides, so "f
                // ::X" passes an argument and "f::X" looks up X in f.
                if (is_beg() || (state & EXPR_CLASS) || (is_arg() && spaced_)) {
                    state = EXPR_BEG;
                    return make(T::COLON3, "::");
                }
                state = EXPR_DOT;
                return make(T::COLON2, "::");
            }
            // After a value or before white space the colon stands alone, as in "a ? b : c".
            if (is_end() || c == -1 || isspace(c)) {
                state = EXPR_BEG;
                return make(T::COLON, ":");
            }
            // For :"text" the quote is consumed here, and the symbol token serves as the opening
            // token, so no tSTRING_BEG follows.
            if (c == '"' || c == '\'') {
                ++pos_;
                has_term_ = true;
                term_ = StrTerm{};
                term_.flags = F_SYMBOL | (c == '"' ? F_EXPAND : F_SQUOTE);
                term_.term = char(c);
                term_.start_line = line_at(here);
            }
            // Makes the next word a plain name, so ":if" does not start a condition. For a quoted
            // symbol, next() sets EXPR_END once the text is finished.
            state = EXPR_FNAME;
            return make(T::tSYMBEG, ":");
        case '/':
            // "f /x/" passes a regexp, while "f / x" divides and "f /= 2" assigns. Where an
            // expression begins, even "/=" opens a regexp.
            if (is_beg() || (is_arg() && spaced_ && !is_space(peekc()) && peekc() != '=')) {
                has_term_ = true;
                term_ = StrTerm{};
                term_.flags = F_REGEXP | F_EXPAND;
                term_.term = '/';
                term_.start_line = line_at(here);
                return make(T::tREGEXP_BEG, "/");
            }
            if (peekc() == '=') {
                ++pos_;
                state = EXPR_BEG;
                return make(T::tOP_ASGN, "/");
            }
            state = op_state();
            return make(T::SLASH, "/");
        case '^':
            if (peekc() == '=') {
                ++pos_;
                state = EXPR_BEG;
                return make(T::tOP_ASGN, "^");
            }
            state = op_state();
            return make(T::CARET, "^");
        case ';':
            state = EXPR_BEG;
            command_start = true;
            return make(T::SEMI, ";");
        case ',':
            state = EXPR_BEG;
            return make(T::COMMA, ",");
        case '~':
            if (after_op()) {
                if (peekc() == '@') ++pos_;
                state = EXPR_ARG;
            } else {
                state = EXPR_BEG;
            }
            return make(T::TILDE, "~");
        case '(': {
            T t = T::LPAREN2;
            // The three kinds separate "(x)" at the start of an expression, "f (x)" with a blank,
            // and "f(x)".
            if (is_beg()) t = T::LPAREN;
            else if (is_arg() && spaced_) t = T::LPAREN_ARG;
            ++paren_depth;
            // Inside the brackets the stacks start with a cleared bit, so a `do` in "while (f do
            // ... end)" is not taken for the one that opens the loop. The closing bracket takes
            // the level off again.
            cond_push(false);
            cmdarg_push(false);
            state = EXPR_BEG;
            return make(t, "(");
        }
        case '[':
            ++paren_depth;
            if (after_op()) {
                state = EXPR_ARG;
                if (peekc() == ']') {
                    ++pos_;
                    if (peekc() == '=') { ++pos_; return make(T::ASET, "[]="); }
                    return make(T::AREF, "[]");
                }
                return make(T::LBRACK2, "[");
            } else {
                T t = T::LBRACK2;
                // "f [1]" passes an array, while "f[1]" is an index.
                if (is_beg() || (is_arg() && spaced_)) t = T::LBRACK;
                state = EXPR_BEG;
                cond_push(false);
                cmdarg_push(false);
                return make(t, "[");
            }
        case '{': {
            ++brace_depth_;
            // The brace opens a lambda body when the bracket depth matches the recorded one.
            // lambda_beg is cleared so that a brace inside the body is not matched again;
            // scan_identifier does the same for `do`.
            if (lambda_beg != 0 && lambda_beg == paren_depth) {
                lambda_beg = 0;
                --paren_depth;
                cond_push(false);
                cmdarg_push(false);
                state = EXPR_BEG;
                return make(T::tLAMBEG, "{");
            }
            T t;
            // After a name or a finished value the brace opens a block; the remaining case is a
            // hash literal.
            if (is_arg() || (state & (EXPR_END | EXPR_ENDFN))) t = T::LBRACE2;
            else if (state & EXPR_ENDARG) t = T::LBRACE_ARG;
            else t = T::LBRACE;
            cond_push(false);
            cmdarg_push(false);
            state = EXPR_BEG;
            // A block body begins with a statement. For a hash the flag must stay off, because in
            // EXPR_BEG scan_identifier refuses to read "a:" as a label at the start of a command.
            if (t != T::LBRACE) command_start = true;
            return make(t, "{");
        }
        case '%': {
            // "f %w[a]" starts a literal, while "f % w" and "f %= w" are operators.
            if (is_beg() || (is_arg() && spaced_ && !is_space(peekc()) && peekc() != '=')) {
                Token tok = make(T::tSTRING_BEG);
                return percent_literal(tok);
            }
            if (peekc() == '=') {
                ++pos_;
                state = EXPR_BEG;
                return make(T::tOP_ASGN, "%");
            }
            state = op_state();
            return make(T::PERCENT, "%");
        }
        case '$':
            return scan_gvar(cmd_start);
        case '@': {
            int kind = 1;
            if (peekc() == '@') {
                ++pos_;
                kind = 2;
            }
            c = peekc();
            // A digit or no name character at all behind the sigil is an error, so "@1" and a lone
            // "@" are rejected before scan_identifier runs.
            if (c == -1 || (c >= '0' && c <= '9') || !ident_char(c)) {
                if (kind == 1)
                    error(line_at(here), std::string("`@") + (c == -1 ? "" : std::string(1, char(c))) +
                                             "' is not allowed as an instance variable name");
                error(line_at(here), std::string("`@@") + (c == -1 ? "" : std::string(1, char(c))) +
                                         "' is not allowed as a class variable name");
            }
            return scan_identifier(here, kind, cmd_start, prev_state);
        }
        case '_':
            // Counts just when the line holds nothing else, though a CR before the newline is
            // accepted. Otherwise the word goes on as an identifier, such as "__END__x".
            if (at_line_start(here) && src_.substr(here).starts_with("__END__")) {
                size_t e = here + 7;
                bool ok = e == src_.size() || src_[e] == '\n' ||
                          (src_[e] == '\r' && (e + 1 == src_.size() || src_[e + 1] == '\n'));
                if (ok) {
                    size_t d = src_.find('\n', e);
                    end_seen = true;
                    // The text behind this line is kept unscanned in `data`, starting one line
                    // further down. With no newline after the marker it is empty.
                    data_line = line_at(here) + 1;
                    data = d == std::string_view::npos ? std::string() : std::string(src_.substr(d + 1));
                    pos_ = src_.size();
                    eof_ = true;
                    return make(T::END_OF_INPUT);
                }
            }
            return scan_identifier(here, 0, cmd_start, prev_state);
        default:
            if (!ident_char(c)) {
                char buf[64];
                snprintf(buf, sizeof buf, "Invalid char `\\x%02X' in expression", c);
                error(line_at(here), buf);
            }
            return scan_identifier(here, 0, cmd_start, prev_state);
        }
    }
}

// Runs with pos_ behind the '$'. prev_state keeps the old state, since state becomes EXPR_END at
// once but the reference variables below depend on whether a name was expected.
Token Lexer::scan_gvar(bool cmd_start) {
    size_t here = pos_ - 1;
    int prev_state = state;
    state = EXPR_END;
    int c = getc();
    switch (c) {
    case '_':
        // "$_" is a variable of its own, but "$_a" is an ordinary long name.
        if (ident_char(peekc())) return scan_identifier(here, 3, cmd_start, prev_state);
        return make(T::tGVAR, "$_");
    case '~': case '*': case '$': case '?': case '!': case '@': case '/': case '\\':
    case ';': case ',': case '.': case '=': case ':': case '<': case '>': case '"':
        return make(T::tGVAR, std::string("$") + char(c));
    case '-': {
        std::string s = "$-";
        // Takes at most one character after the dash, so "$-w" is complete and a following letter
        // starts another token.
        if (ident_char(peekc())) s += char(getc());
        return make(T::tGVAR, s);
    }
    case '&': case '`': case '\'': case '+':
        // Where a name is expected, as after `alias`, these are plain global variables. Elsewhere
        // they become tBACK_REF, whose text lacks the '$', unlike that of tNTH_REF below.
        if (prev_state & EXPR_FNAME) return make(T::tGVAR, std::string("$") + char(c));
        return make(T::tBACK_REF, std::string(1, char(c)));
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        std::string s = "$";
        s += char(c);
        while (peekc() >= '0' && peekc() <= '9') s += char(getc());
        // "$12" is read as one reference with the text "$12"; after `alias` it is a name.
        if (prev_state & EXPR_FNAME) return make(T::tGVAR, s);
        return make(T::tNTH_REF, s);
    }
    case '0':
        return scan_identifier(here, 3, cmd_start, prev_state);
    default:
        if (ident_char(c)) return scan_identifier(here, 3, cmd_start, prev_state);
        error(line_at(here), std::string("`$") + (c == -1 ? "" : std::string(1, char(c))) +
                                 "' is not allowed as a global variable name");
    }
}

// prefix_kind: 0 plain, 1 @, 2 @@, 3 $ ; start is the position of the first byte
Token Lexer::scan_identifier(size_t start, int prefix_kind, bool cmd_start, int prev_state) {
    // A plain name is measured again from its first byte, because a multibyte lead must be seen
    // together with its trail bytes. With a sigil, measuring starts at pos_, which is already
    // behind the sigil.
    size_t p = ident_end(prefix_kind == 0 ? start : pos_);
    pos_ = p;
    std::string name(src_.substr(start, p - start));
    tok_start_ = start;
    if (prefix_kind == 3) {
        state = EXPR_END;
        return make(T::tGVAR, name);
    }
    if (prefix_kind == 1 || prefix_kind == 2) {
        state = EXPR_END;
        return make(prefix_kind == 2 ? T::tCVAR : T::tIVAR, name);
    }
    T result = T::tIDENTIFIER;
    int c = peekc();
    // The mark belongs to the name unless '=' follows, so "foo!=x" is read as foo, != and x.
    if ((c == '!' || c == '?') && peekc(1) != '=') {
        ++pos_;
        name += char(c);
        result = T::tFID;
    } else if ((c == '!' || c == '?') && peekc(1) == '=' && peekc(2) == '=') {
        // foo?==x : the predicate name followed by ==
        ++pos_;
        name += char(c);
        result = T::tFID;
    } else {
        // Where a name is expected, '=' joins it to form a setter, as in "def foo=(v)". "=~", "=>"
        // and "==" stay operators, except that ":a==>1" splits into "a=" and "=>". A setter
        // remains tIDENTIFIER even with a capital first letter.
        if ((state & EXPR_FNAME) && c == '=' && peekc(1) != '~' && peekc(1) != '>' &&
            (peekc(1) != '=' || peekc(2) == '>')) {
            ++pos_;
            name += '=';
        } else if (name[0] >= 'A' && name[0] <= 'Z') {
            result = T::tCONSTANT;
        }
    }
    // label
    if (((state & (EXPR_BEG | EXPR_ENDFN)) && !cmd_start) || is_arg()) {
        // Comes before the keyword lookup so that "if: 1" can be a label. "a::b" is excluded, and
        // the colon is consumed but not put in the text.
        if (peekc() == ':' && peekc(1) != ':') {
            ++pos_;
            state = EXPR_BEG;
            return make(T::tLABEL, name);
        }
    }
    // After a dot a keyword is an ordinary method name, as in "x.class".
    if (!(state & EXPR_DOT)) {
        if (const Keyword* kw = find_keyword(name)) {
            int old = state;
            state = kw->state;
            // In "def end" or ":if" the word keeps its keyword token, but the state is that of a
            // finished method name, not the one from the table.
            if (old == EXPR_FNAME) {
                state = EXPR_ENDFN;
                return make(kw->tok, name);
            }
            // Words such as `begin`, `then` and `else` are followed by a new statement.
            if (state == EXPR_BEG) command_start = true;
            if (kw->tok == T::kDO) {
                // The order of these tests decides what a `do` belongs to: first a lambda body,
                // then a loop header such as "while x do", then a command call with arguments, and
                // last a plain call.
                if (lambda_beg != 0 && lambda_beg == paren_depth) {
                    lambda_beg = 0;
                    --paren_depth;
                    return make(T::kDO_LAMBDA, name);
                }
                if (cond_stack & 1) return make(T::kDO_COND, name);
                if ((cmdarg_stack & 1) && old != EXPR_CMDARG) return make(T::kDO_BLOCK, name);
                if (old & (EXPR_BEG | EXPR_ENDARG)) return make(T::kDO_BLOCK, name);
                return make(T::kDO, name);
            }
            // Where a value is expected the word opens its own construct; past this line it
            // follows a finished value and is a modifier.
            if (old & (EXPR_BEG | EXPR_VALUE)) return make(kw->tok, name);
            // A modifier is followed by a condition or value. Words with equal tokens keep the
            // state from the table.
            if (kw->tok != kw->mod) state = EXPR_BEG;
            return make(kw->mod, name);
        }
    }
    // After a name in these positions arguments may follow, and cmd_start records that it is the
    // first word of a command.
    if (state & (EXPR_BEG | EXPR_MID | EXPR_VALUE | EXPR_CLASS | EXPR_ARG | EXPR_CMDARG | EXPR_DOT))
        state = cmd_start ? EXPR_CMDARG : EXPR_ARG;
    else if (state == EXPR_FNAME)
        state = EXPR_ENDFN;
    else
        state = EXPR_END;
    // A known local variable takes no arguments, so "x /2" divides when x is local, while for a
    // method x it would open a regexp. Names after a dot or a `def` are not looked up.
    if (!(prev_state & (EXPR_DOT | EXPR_FNAME)) && result == T::tIDENTIFIER && is_local &&
        is_local(name))
        state = EXPR_END;
    return make(result, name);
}

// c is the first digit, already consumed. The text gets the digits without underscores or base
// prefix, and the base goes to tok.base: "0xFF" gives "ff" with base 16.
Token Lexer::scan_number(int c, bool) {
    state = EXPR_END;
    std::string digits;
    Token tok = make(T::tINTEGER);
    int line = tok.line;
    auto trailing = [&](char ch) { error(line, std::string("trailing `") + ch + "' in number"); };
    if (c == '0') {
        int n = peekc();
        int base = 0;
        if (n == 'x' || n == 'X') base = 16;
        else if (n == 'b' || n == 'B') base = 2;
        else if (n == 'd' || n == 'D') base = 10;
        else if (n == 'o' || n == 'O' || n == '_' || (n >= '0' && n <= '7')) base = 8;
        else if (n >= '8' && n <= '9') error(line, "Invalid octal digit");
        if (base) {
            // Skips a base letter. In "017" and "0_17" the next character is part of the number
            // and has to stay.
            if (n == 'x' || n == 'X' || n == 'b' || n == 'B' || n == 'd' || n == 'D' || n == 'o' || n == 'O')
                ++pos_;
            bool pending_us = false;
            for (;;) {
                int d = peekc();
                if (d == '_') {
                    // A second underscore in a row leaves pending_us set, so the check after the
                    // loop reports it.
                    if (pending_us) break;
                    pending_us = true;
                    ++pos_;
                    continue;
                }
                int v = hexval(d);
                if (v < 0 || v >= base) {
                    if (base == 8 && (d == '8' || d == '9')) error(line, "Invalid octal digit");
                    break;
                }
                pending_us = false;
                digits += char(tolower(d));
                ++pos_;
            }
            // Catches a prefix with nothing behind it, such as "0x" or "0b_".
            if (digits.empty() && !(base == 8 && !pending_us && n != 'o' && n != 'O'))
                error(line, "numeric literal without digits");
            if (pending_us) trailing('_');
            tok.text = digits.empty() ? "0" : digits;
            tok.base = base;
            return tok;
        }
        // A lone zero is complete, but "0.5" and "0e1" go on to the decimal loop below.
        if (n != '.' && n != 'e' && n != 'E') {
            tok.text = "0";
            return tok;
        }
    }
    digits += char(c);
    bool is_float = false, seen_point = false, seen_e = false, pending_us = false;
    for (;;) {
        int d = peekc();
        if (d >= '0' && d <= '9') {
            digits += char(d);
            ++pos_;
            pending_us = false;
        } else if (d == '_') {
            if (pending_us) trailing('_');
            pending_us = true;
            // An underscore has to be followed by a digit: a point, an exponent, another
            // underscore or the end after it is an error.
            ++pos_;
        } else if (d == '.' && !seen_point && !seen_e && peekc(1) >= '0' && peekc(1) <= '9') {
            if (pending_us) trailing('_');
            digits += '.';
            ++pos_;
            seen_point = is_float = true;
        } else if ((d == 'e' || d == 'E') && !seen_e) {
            if (pending_us) trailing('_');
            int e1 = peekc(1);
            // Offset of the first exponent digit behind the 'e': 2 with a sign, 1 without.
            int off = (e1 == '+' || e1 == '-') ? 2 : 1;
            int e2 = peekc(off);
            if (!(e2 >= '0' && e2 <= '9')) {
                // "1ex" is an error. If no name character follows the 'e', the number ends before
                // it and the 'e' starts the next token.
                if (ident_char(e1)) error(line, "trailing `e' in number");
                break;
            }
            // A capital 'E' is stored in lower case, so "1_000.5E+3" gives the text "1000.5e+3"
            // and the type tFLOAT.
            digits += 'e';
            if (off == 2) digits += char(e1);
            pos_ += off;
            seen_e = is_float = true;
        } else {
            break;
        }
    }
    if (pending_us) trailing('_');
    tok.text = digits;
    if (is_float) tok.type = T::tFLOAT;
    return tok;
}

// Writes cp as one to four bytes by size; U+3042 becomes E3 81 82. The value is not checked, so
// callers keep it at or below 0x10FFFF.
void Lexer::append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// after "\u": \uHHHH or \u{H... H...}
void Lexer::read_unicode(std::string& out, Token& tok, bool regexp) {
    int line = current_line();
    // For a regexp the escape is checked but copied as written, and tok.unicode is left alone.
    // Otherwise the character itself is appended.
    if (regexp) out += "\\u";
    if (peekc() == '{') {
        ++pos_;
        if (regexp) out += '{';
        bool any = false;
        for (;;) {
            while (peekc() == ' ' || peekc() == '\t') {
                if (regexp) out += char(peekc());
                ++pos_;
            }
            if (peekc() == '}') {
                ++pos_;
                if (regexp) out += '}';
                break;
            }
            uint32_t cp = 0;
            int n = 0;
            // The limit of six digits keeps cp at or below 0xFFFFFF, so it cannot overflow before
            // the range check.
            while (n < 6 && hexval(peekc()) >= 0) {
                if (regexp) out += char(peekc());
                cp = cp * 16 + hexval(getc());
                ++n;
            }
            if (n == 0) {
                // Neither a digit nor '}' was found. The message depends on whether a code point
                // came before.
                if (!any) error(line, "invalid Unicode escape");
                error(line, "unterminated Unicode escape");
            }
            if (cp > 0x10FFFF) error(line, "invalid Unicode codepoint (too large)");
            any = true;
            if (!regexp) {
                append_utf8(out, cp);
                if (cp >= 0x80) tok.unicode = true;
            }
        }
        return;
    }
    uint32_t cp = 0;
    // Exactly four digits are required. A fifth one is ordinary text, and the value cannot exceed
    // 0xFFFF.
    for (int i = 0; i < 4; ++i) {
        int v = hexval(peekc());
        if (v < 0) error(line, "invalid Unicode escape");
        if (regexp) out += char(peekc());
        ++pos_;
        cp = cp * 16 + v;
    }
    if (!regexp) {
        append_utf8(out, cp);
        if (cp >= 0x80) tok.unicode = true;
    }
}

// The byte value of an escape (after the backslash).
int Lexer::read_escape_byte(int flags) {
    // Returns a value from 0 to 255. In flags, 1 means that \M- was already seen and 2 that \c or
    // \C- was, which rejects repeated prefixes and limits the recursion to one level for each.
    int line = current_line();
    int c = getc();
    switch (c) {
    case '\\': return '\\';
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\v';
    case 'a': return 7;
    case 'e': return 27;
    case 'b': return 8;
    case 's': return ' ';
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        int v = c - '0';
        for (int i = 0; i < 2 && peekc() >= '0' && peekc() <= '7'; ++i) v = v * 8 + (getc() - '0');
        // Three octal digits can exceed a byte: \777 is 511 and is cut to 255.
        return v & 0xff;
    }
    case 'x': {
        int v = 0, n = 0;
        while (n < 2 && hexval(peekc()) >= 0) {
            v = v * 16 + hexval(getc());
            ++n;
        }
        if (n == 0) error(line, "invalid hex escape");
        return v;
    }
    case 'M':
        if (flags & 1) error(line, "Invalid escape character syntax");
        if (getc() != '-') error(line, "Invalid escape character syntax");
        c = getc();
        // In "\M-\C-a" the inner call turns 0x61 into 0x01, and adding 0x80 gives 0x81.
        if (c == '\\') return read_escape_byte(flags | 1) | 0x80;
        if (c == -1) error(line, "Invalid escape character syntax");
        return (c & 0xff) | 0x80;
    case 'C':
        if (getc() != '-') error(line, "Invalid escape character syntax");
        [[fallthrough]];
    case 'c':
        if (flags & 2) error(line, "Invalid escape character syntax");
        c = getc();
        // The mask 0x9f drops bits 5 and 6 but keeps bit 7, so "\C-\M-a" also gives 0x81.
        if (c == '\\') return read_escape_byte(flags | 2) & 0x9f;
        // Control and '?' stands for DEL, which the mask would not produce.
        if (c == '?') return 0x7f;
        if (c == -1) error(line, "Invalid escape character syntax");
        return c & 0x9f;
    case -1:
        error(line, "Invalid escape character syntax");
    default:
        // An unknown escape stands for its own character. If that is the lead byte of a multibyte
        // character, read_escape appends the rest.
        return c;
    }
}

Token Lexer::percent_literal(Token& tok) {
    int line = tok.line;
    int c = getc();
    int kind, term;
    // A punctuation character right after '%' is the delimiter itself, so "%(a)" means the same as
    // "%Q(a)".
    if (c == -1 || !isalnum(c)) {
        kind = 'Q';
        term = c;
    } else {
        kind = c;
        term = getc();
        if (term != -1 && (isalnum(term) || term >= 0x80)) error(line, "unknown type of %string");
    }
    if (term == -1) error(line, "unterminated quoted string meets end of file");
    char paren = 0;
    // With a bracket as delimiter, the opening one is remembered so that pairs inside the text can
    // nest. For other delimiters paren stays 0 and the first repeat closes the literal.
    if (term == '(') { paren = '('; term = ')'; }
    else if (term == '[') { paren = '['; term = ']'; }
    else if (term == '{') { paren = '{'; term = '}'; }
    else if (term == '<') { paren = '<'; term = '>'; }
    StrTerm t;
    t.term = char(term);
    t.paren = paren;
    t.start_line = line;
    switch (kind) {
    case 'Q': t.flags = F_EXPAND; tok.type = T::tSTRING_BEG; break;
    case 'q': t.flags = F_SQUOTE; tok.type = T::tSTRING_BEG; break;
    case 'W': t.flags = F_WORDS | F_EXPAND; tok.type = T::tWORDS_BEG; break;
    case 'w': t.flags = F_WORDS | F_SQUOTE; tok.type = T::tQWORDS_BEG; break;
    case 'I': t.flags = F_WORDS | F_EXPAND; tok.type = T::tSYMBOLS_BEG; break;
    case 'i': t.flags = F_WORDS | F_SQUOTE; tok.type = T::tQSYMBOLS_BEG; break;
    case 'x': t.flags = F_EXPAND | F_XSTR; tok.type = T::tXSTRING_BEG; break;
    case 'r': t.flags = F_REGEXP | F_EXPAND; tok.type = T::tREGEXP_BEG; break;
    // As with ':', the state is that of an expected name until the literal ends.
    case 's': t.flags = F_SYMBOL | F_SQUOTE; tok.type = T::tSYMBEG; state = EXPR_FNAME; break;
    default: error(line, "unknown type of %string");
    }
    // Blanks before the first word are dropped here. getc is used because one of them may be the
    // newline of a line that opened a here-document.
    if (t.flags & F_WORDS)
        while (pos_ < src_.size() && isspace((unsigned char)src_[pos_])) getc();
    term_ = t;
    has_term_ = true;
    tok.text = std::string("%") + char(kind);
    return tok;
}

// After "<<": returns END_OF_INPUT (with pos_ unchanged) when this is not a heredoc.
Token Lexer::heredoc_begin(Token& tok) {
    size_t start = pos_;
    bool indent = false, squiggly = false;
    int c = peekc();
    // With '-' the terminator line may be indented; '~' allows that too and also removes the
    // common indentation of the body.
    if (c == '-') { indent = true; ++pos_; }
    else if (c == '~') { indent = squiggly = true; ++pos_; }
    c = peekc();
    int flags = F_EXPAND;
    std::string id;
    if (c == '\'' || c == '"' || c == '`') {
        ++pos_;
        // Single quotes turn off interpolation and escapes, and backticks make the body a command.
        flags = c == '\'' ? F_SQUOTE : c == '`' ? (F_EXPAND | F_XSTR) : F_EXPAND;
        size_t e = src_.find(char(c), pos_);
        size_t nl = src_.find('\n', pos_);
        // The closing quote has to be on the same line.
        if (e == std::string_view::npos || (nl != std::string_view::npos && nl < e))
            error(tok.line, "unterminated here document identifier");
        id = std::string(src_.substr(pos_, e - pos_));
        pos_ = e + 1;
    } else {
        if (!ident_char(c)) {
            // Also takes back a '-' or '~' that was read as a mark, so the caller finds the
            // position as it was.
            pos_ = start;
            Token none;
            none.type = T::END_OF_INPUT;
            return none;
        }
        size_t p = ident_end(pos_);
        id = std::string(src_.substr(pos_, p - pos_));
        pos_ = p;
    }
    StrTerm t;
    t.heredoc = true;
    t.flags = flags;
    t.id = id;
    t.indent = indent;
    t.squiggly = squiggly;
    // The rest of the opening line is scanned after the body, and scan_heredoc returns to this
    // position.
    t.resume_pos = pos_;
    t.start_line = tok.line;
    // body starts after the current line, or after the previous heredoc on this line
    size_t body;
    // In "f(<<A, <<B)" the first body has been read completely before "<<B" is reached, and
    // heredoc_skip_ then points behind its terminator, where the second body starts.
    if (heredoc_nl_ != SIZE_MAX) {
        body = heredoc_skip_;
    } else {
        size_t nl = src_.find('\n', pos_);
        if (nl == std::string_view::npos) error(tok.line, "can't find string \"" + id + "\" anywhere before EOF");
        body = nl + 1;
        // When getc later meets this newline, it jumps over the bodies.
        heredoc_nl_ = nl;
    }
    // The margin has to be known before the first line is returned, so the whole body is read
    // ahead up to the terminator.
    if (squiggly) {
        int min_indent = INT32_MAX;
        size_t p = body;
        while (p < src_.size()) {
            size_t e = src_.find('\n', p);
            if (e == std::string_view::npos) e = src_.size();
            std::string_view ln = src_.substr(p, e - p);
            if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
            size_t k = ln.find_first_not_of(" \t");
            if (k != std::string_view::npos && ln.substr(k) == id) break;
            // Lines of blanks alone do not count, or an empty line in the body would reduce the
            // margin to nothing.
            if (k != std::string_view::npos) {
                int w = 0;
                // A tab goes to the next multiple of 8, so a space followed by a tab is 8 columns
                // wide, not 9.
                for (size_t i = 0; i < k; ++i) w = ln[i] == '\t' ? (w / 8 + 1) * 8 : w + 1;
                min_indent = std::min(min_indent, w);
            }
            p = e + 1;
        }
        // A body without text lines has no margin to remove.
        t.dedent = min_indent == INT32_MAX ? 0 : min_indent;
    }
    t.at_line_start = true;
    pos_ = body;
    term_ = t;
    has_term_ = true;
    tok.type = (flags & F_XSTR) ? T::tXSTRING_BEG : T::tSTRING_BEG;
    tok.text = "<<" + id;
    return tok;
}

Token Lexer::scan_heredoc(StrTerm& t) {
    tok_start_ = pos_;
    spaced_ = false;
    Token tok = make(T::tSTRING_CONTENT);
    std::string& out = tok.text;
    for (;;) {
        if (t.at_line_start) {
            // terminator line?
            size_t e = src_.find('\n', pos_);
            size_t le = e == std::string_view::npos ? src_.size() : e;
            std::string_view ln = src_.substr(pos_, le - pos_);
            if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
            std::string_view cmp = ln;
            // Without '-' or '~' the terminator must start in the first column.
            if (t.indent) {
                size_t k = cmp.find_first_not_of(" \t");
                cmp = k == std::string_view::npos ? std::string_view() : cmp.substr(k);
            }
            if (pos_ < src_.size() && cmp == t.id) {
                // Text collected so far goes out first. Neither pos_ nor at_line_start changes, so
                // the next call finds the same terminator again and ends the literal.
                if (!out.empty()) return tok;
                size_t after = e == std::string_view::npos ? src_.size() : e + 1;
                // Tells getc, or a second here-document on the same line, where the text
                // continues. Scanning then returns to the rest of the opening line, and the end
                // token carries that line's number.
                heredoc_skip_ = after;
                pos_ = t.resume_pos;
                tok_start_ = pos_;
                return make(T::tSTRING_END);
            }
            if (pos_ >= src_.size())
                error(t.start_line, "can't find string \"" + t.id + "\" anywhere before EOF");
            t.at_line_start = false;
            if (t.squiggly) {
                int w = 0;
                while (w < t.dedent && pos_ < src_.size() && (src_[pos_] == ' ' || src_[pos_] == '\t')) {
                    int nw = src_[pos_] == '\t' ? (w / 8 + 1) * 8 : w + 1;
                    // A tab that reaches beyond the margin is kept whole: with a margin of 4, a
                    // leading tab would go to column 8 and stays in the text.
                    if (nw > t.dedent) break;
                    w = nw;
                    ++pos_;
                }
            }
        }
        if (pos_ >= src_.size())
            error(t.start_line, "can't find string \"" + t.id + "\" anywhere before EOF");
        int c = (unsigned char)src_[pos_];
        if (c == '\n') {
            out += '\n';
            ++pos_;
            t.at_line_start = true;
            continue;
        }
        if ((t.flags & F_EXPAND) && c == '#') {
            int n = peekc(1);
            // "#{", "#@x", "#@@x" and "#$x" are interpolations; any other '#' is plain text.
            if (n == '{' || (n == '@' && (ident_char(peekc(2)) || peekc(2) == '@')) ||
                (n == '$' && peekc(2) != -1 && !isspace(peekc(2)))) {
                // Pending text is returned first, and the next call comes back to this '#'.
                if (!out.empty()) return tok;
                Token it = make(n == '{' ? T::tSTRING_DBEG : T::tSTRING_DVAR);
                // The copy has to be taken before the depth and the stacks are cleared, since the
                // closing brace restores them from it.
                Saved s{t, brace_depth_, cond_stack, cmdarg_stack, n != '{'};
                saved_.push_back(s);
                has_term_ = false;
                if (n == '{') {
                    pos_ += 2;
                    // Code inside the braces starts with clean nesting, so a '}' at depth 0 is
                    // known to close the interpolation.
                    brace_depth_ = 0;
                    cond_stack = cmdarg_stack = 0;
                    state = EXPR_BEG;
                    command_start = true;
                } else {
                    // Just the '#' is skipped. The next call scans the variable as code, and
                    // next() then puts the literal back.
                    pos_ += 1;
                    dvar_restore_ = true;
                }
                return it;
            }
        }
        if ((t.flags & F_EXPAND) && c == '\\') {
            ++pos_;
            if (peekc() == '\n') {
                ++pos_;
                // The joined line is still a new source line, so the terminator test and the
                // removal of the margin apply to it.
                t.at_line_start = true;
                continue;
            }
            read_escape(out, tok, t.flags);
            continue;
        }
        out += char(c);
        ++pos_;
        if (c >= 0x80) take_rest(out, pos_ - 1);  // a trail byte is never a metacharacter
    }
}

// Appends the value of an escape (pos_ is after the backslash) for an expanding literal.
bool Lexer::read_escape(std::string& out, Token& tok, int flags) {
    int c = peekc();
    if (flags & F_REGEXP) {
        if (c == 'u') {
            ++pos_;
            read_unicode(out, tok, true);
            return true;
        }
        // A regexp keeps its escapes as written, with the backslash, instead of turning them into
        // bytes.
        out += '\\';
        if (c != -1) out += char(getc());
        take_rest(out, pos_ - 1);  // a multibyte character's rest
        return true;
    }
    if (c == 'u') {
        ++pos_;
        read_unicode(out, tok, false);
        return true;
    }
    int b = read_escape_byte(0);
    // Marks a high byte made by an escape such as \xE3, but not a non-ASCII character that just
    // has a backslash before it.
    if (b >= 0x80 && c != -1 && !(c >= 0x80)) tok.binary = true;
    out += char(b);
    if (c >= 0x80) take_rest(out, pos_ - 1);  // an escaped multibyte character stands for itself
    return true;
}

// Returns one piece at a time: text, a word separator, an interpolation marker or the end. Pending
// text goes out before the other kinds, with pos_ left on the character that caused the stop.
Token Lexer::scan_string(StrTerm& t) {
    tok_start_ = pos_;
    spaced_ = false;
    Token tok = make(T::tSTRING_CONTENT);
    std::string& out = tok.text;
    bool words = t.flags & F_WORDS;
    if (words) {
        bool skipped = false;
        while (pos_ < src_.size() && isspace((unsigned char)src_[pos_])) {
            getc();
            skipped = true;
        }
        // "%w[a b]" gives a, separator, b, separator, end. words_started records that a word is
        // waiting for its separator, so runs of blanks give a single one.
        if (skipped && t.words_started) {
            t.words_started = false;
            return make(T::tWORDS_SEP, " ");
        }
    }
    for (;;) {
        if (pos_ >= src_.size()) {
            if (t.flags & F_REGEXP) error(t.start_line, "unterminated regexp meets end of file");
            error(t.start_line, "unterminated string meets end of file");
        }
        int c = (unsigned char)src_[pos_];
        if (c == t.term && t.nest == 0) {
            if (!out.empty()) {
                if (words) t.words_started = true;
                return tok;
            }
            // The last word gets its separator too, even without a blank before the closing
            // delimiter.
            if (words && t.words_started) {
                t.words_started = false;
                return make(T::tWORDS_SEP, " ");
            }
            getc();
            if (t.flags & F_REGEXP) {
                std::string opts;
                while (pos_ < src_.size() && isalpha((unsigned char)src_[pos_])) {
                    char o = src_[pos_];
                    // Letters directly behind the closing delimiter are options, and one outside
                    // this set is an error, not the start of a new token.
                    if (!strchr("imxonesu", o)) {
                        error(line_at(pos_), std::string("unknown regexp option - ") + o);
                    }
                    opts += o;
                    ++pos_;
                }
                Token r = make(T::tREGEXP_END, opts);
                return r;
            }
            Token r = make(T::tSTRING_END, std::string(1, t.term));
            // A single ':' right behind the quote may make the string a label, as in {"a": 1}. The
            // colon is not consumed here, so it remains for the parser to decide.
            if (!(t.flags & (F_WORDS | F_XSTR | F_REGEXP)) && peekc() == ':' && peekc(1) != ':')
                r.label_able = true;
            return r;
        }
        if (words && isspace(c)) {
            t.words_started = true;
            return tok;
        }
        // Inner brackets are part of the text: "%q(a(b)c)" raises nest to 1 at the second '(', and
        // the first ')' lowers it again instead of closing the literal.
        if (t.paren && c == t.paren) ++t.nest;
        else if (c == t.term && t.nest > 0) --t.nest;
        if ((t.flags & F_EXPAND) && c == '#') {
            int n = peekc(1);
            // Differs from here-documents in one point: a '$' directly before the closing
            // delimiter is plain text, so "a#$" ends normally.
            if (n == '{' || (n == '@' && (ident_char(peekc(2)) || peekc(2) == '@')) ||
                (n == '$' && peekc(2) != -1 && !isspace(peekc(2)) && peekc(2) != t.term)) {
                if (!out.empty()) {
                    if (words) t.words_started = true;
                    return tok;
                }
                // An interpolation counts as part of a word, so "%W[#{x} b]" has a separator after
                // x although no text came before it.
                if (words) t.words_started = true;
                Token it = make(n == '{' ? T::tSTRING_DBEG : T::tSTRING_DVAR);
                Saved s{t, brace_depth_, cond_stack, cmdarg_stack, n != '{'};
                saved_.push_back(s);
                has_term_ = false;
                if (n == '{') {
                    pos_ += 2;
                    brace_depth_ = 0;
                    cond_stack = cmdarg_stack = 0;
                    state = EXPR_BEG;
                    command_start = true;
                } else {
                    pos_ += 1;
                    dvar_restore_ = true;
                }
                return it;
            }
        }
        if (c == '\\') {
            getc();
            int n = peekc();
            // A backslash at the very end falls through to the unterminated-literal error at the
            // top of the loop.
            if (n == -1) continue;
            if (t.flags & F_EXPAND) {
                if (n == '\n') {
                    getc();
                    if (t.flags & F_REGEXP) { /* continuation dropped */ }
                    continue;
                }
                if (t.flags & F_REGEXP) {
                    // "\/" in /.../ becomes a bare '/'. With bracket delimiters the backslash
                    // stays, since "\(" and "(" mean different things in a regexp.
                    if (n == t.term && !t.paren) {
                        out += char(getc());
                        continue;
                    }
                    read_escape(out, tok, t.flags);
                    continue;
                }
                if (words && isspace(n)) {
                    out += char(getc());
                    continue;
                }
                if (n == t.term || (t.paren && n == t.paren)) {
                    out += char(getc());
                    continue;
                }
                read_escape(out, tok, t.flags);
                continue;
            }
            // non-expanding: only \\, \term (and \paren, and \ space in words) are escapes
            if (n == '\\' || n == t.term || (t.paren && n == t.paren) || (words && isspace(n))) {
                out += char(getc());
                continue;
            }
            // The backslash itself is text here, and the character after it is handled by the next
            // round, so 'a\nb' keeps both characters.
            out += '\\';
            continue;
        }
        // getc checks multibyte characters, and it lets a string that runs past the line of a
        // here-document go on behind the body.
        int g = getc();
        out += char(g);
        // the rest of a multibyte character, whose bytes may look like ASCII
        if (g >= 0x80) take_rest(out, pos_ - 1);
    }
}

}  // namespace zt::frontend
