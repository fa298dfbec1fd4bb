// Token scanner of the Zolt front end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"

namespace zt::frontend {

enum class T : int {
    END_OF_INPUT = 0,
    NL = '\n', BANG = '!', PERCENT = '%', AMP2 = '&', LPAREN2 = '(', RPAREN = ')', STAR2 = '*',
    PLUS = '+', COMMA = ',', MINUS = '-', DOT = '.', SLASH = '/', COLON = ':', SEMI = ';',
    LT = '<', ASSIGN = '=', GT = '>', QMARK = '?', LBRACK2 = '[', RBRACK = ']', CARET = '^',
    BACKTICK = '`', LBRACE2 = '{', PIPE = '|', RBRACE = '}', TILDE = '~', BACKSLASH = '\\',
    DOT2 = 128, DOT3 = 129, UPLUS = 130, UMINUS = 131, POW = 132, CMP = 134, LSHFT = 135,
    RSHFT = 136, LEQ = 137, GEQ = 138, EQ = 139, EQQ = 140, NEQ = 141, MATCH = 142, NMATCH = 143,
    AREF = 144, ASET = 145,
    kCLASS = 258, kMODULE, kDEF, kUNDEF, kBEGIN, kRESCUE, kENSURE, kEND, kIF, kUNLESS, kTHEN,
    kELSIF, kELSE, kCASE, kWHEN, kWHILE, kUNTIL, kFOR, kBREAK, kNEXT, kREDO, kRETRY, kIN, kDO,
    kDO_COND, kDO_BLOCK, kDO_LAMBDA, kRETURN, kYIELD, kSUPER, kSELF, kNIL, kTRUE, kFALSE, kAND,
    kOR, kNOT, mIF, mUNLESS, mWHILE, mUNTIL, mRESCUE, kALIAS, kDEFINED, klBEGIN, klEND, k__LINE__,
    k__FILE__, k__ENCODING__,
    tIDENTIFIER = 307, tFID, tGVAR, tIVAR, tCONSTANT, tCVAR, tLABEL, tINTEGER, tFLOAT,
    tSTRING_CONTENT, tCHAR, tNTH_REF, tBACK_REF, tREGEXP_END, ANDOP, OROP, COLON2, COLON3,
    tOP_ASGN, ASSOC, LPAREN, LPAREN_ARG, RPAREN_UNUSED, LBRACK, LBRACE, LBRACE_ARG, STAR, DSTAR,
    AMPER, LAMBDA, tSYMBEG, tSTRING_BEG, tXSTRING_BEG, tREGEXP_BEG, tWORDS_BEG, tQWORDS_BEG,
    tSYMBOLS_BEG, tQSYMBOLS_BEG, tSTRING_DBEG, tSTRING_DEND, tSTRING_DVAR, tSTRING_END, tLAMBEG,
    tLOWEST, tUMINUS_NUM,
    tWORDS_SEP = 400,  // white space between the words of %w / %W / %i / %I
};

// Name of a token as syntax error messages spell it.
std::string token_name(T t);

enum LexState : int {
    EXPR_BEG = 0x001, EXPR_END = 0x002, EXPR_ENDARG = 0x004, EXPR_ENDFN = 0x008,
    EXPR_ARG = 0x010, EXPR_CMDARG = 0x020, EXPR_MID = 0x040, EXPR_FNAME = 0x080,
    EXPR_DOT = 0x100, EXPR_CLASS = 0x200, EXPR_VALUE = 0x400,
};

struct Token {
    T type = T::END_OF_INPUT;
    std::string text;   // identifier name, operator text, string content, number digits
    int line = 0;
    bool spaced = false;   // white space came before the token
    int base = 10;         // tINTEGER
    bool unicode = false;  // tSTRING_CONTENT / tCHAR: a \u escape gave a non-ASCII char
    bool binary = false;   // tSTRING_CONTENT / tCHAR: an escape gave a byte >= 0x80
    bool label_able = false;  // tSTRING_END followed by ':' (a "str": label)
};

class Lexer {
public:
    // default_enc: the source encoding when no magic comment names one ("" for UTF-8)
    Lexer(std::string_view src, std::string file, int first_line, std::string default_enc = "");

    Token next();
    int line_at(size_t pos) const;
    int current_line() const { return line_at(pos_); }
    [[noreturn]] void error(int line, std::string msg) const;

    // state shared with the parser
    int state = EXPR_BEG;
    uint64_t cond_stack = 0;
    uint64_t cmdarg_stack = 0;
    int paren_depth = 0;
    int lambda_beg = 0;
    bool command_start = true;
    std::function<bool(const std::string&)> is_local;

    void cond_push(bool b) { cond_stack = (cond_stack << 1) | (b ? 1 : 0); }
    void cond_pop() { cond_stack >>= 1; }
    void cmdarg_push(bool b) { cmdarg_stack = (cmdarg_stack << 1) | (b ? 1 : 0); }
    void cmdarg_pop() { cmdarg_stack >>= 1; }

    // the encoding a magic comment names ("" when none)
    std::string source_encoding;

    // __END__
    bool end_seen = false;
    std::string data;
    int data_line = 0;

private:
    enum StrFlags : int {
        F_EXPAND = 1, F_REGEXP = 2, F_WORDS = 4, F_SYMBOL = 8, F_XSTR = 16, F_SQUOTE = 32,
    };
    struct StrTerm {
        bool heredoc = false;
        int flags = 0;
        char term = 0;
        char paren = 0;
        int nest = 0;
        int start_line = 0;
        bool words_started = false;
        // heredoc
        std::string id;
        bool indent = false;
        bool squiggly = false;
        int dedent = 0;
        size_t resume_pos = 0;
        bool at_line_start = true;
    };
    struct Saved {
        StrTerm term;
        int brace_depth;
        uint64_t cond, cmdarg;
        bool dvar;
    };

    int peekc(size_t off = 0) const { return pos_ + off < src_.size() ? (unsigned char)src_[pos_ + off] : -1; }
    int getc();
    void take_rest(std::string& out, size_t lead);
    void check_mbchar(size_t at);
    bool at_line_start(size_t p) const { return p == 0 || src_[p - 1] == '\n'; }
    bool is_beg() const { return state & (EXPR_BEG | EXPR_MID | EXPR_VALUE | EXPR_CLASS); }
    bool is_end() const { return state & (EXPR_END | EXPR_ENDARG | EXPR_ENDFN); }
    bool is_arg() const { return state & (EXPR_ARG | EXPR_CMDARG); }
    bool after_op() const { return state & (EXPR_FNAME | EXPR_DOT); }
    int op_state() const { return after_op() ? EXPR_ARG : EXPR_BEG; }

    Token scan();
    Token scan_string(StrTerm& t);
    Token scan_heredoc(StrTerm& t);
    Token scan_number(int c, bool neg_sign);
    Token scan_identifier(size_t start, int prefix_kind, bool cmd_start, int prev_state);
    Token scan_gvar(bool cmd_start);
    Token percent_literal(Token& tok);
    Token heredoc_begin(Token& tok);
    bool read_escape(std::string& out, Token& tok, int flags);  // after '\\'
    void read_unicode(std::string& out, Token& tok, bool regexp);
    int read_escape_byte(int flags);
    void append_utf8(std::string& out, uint32_t cp);
    Token make(T t, std::string text = {});
    void skip_newline_jump(size_t nlpos);
    bool ident_char(int c) const { return c >= 0 && (isalnum(c) || c == '_' || c >= 0x80); }
    size_t ident_end(size_t p) const;

    std::string_view src_;
    std::string file_;
    int first_line_;
    std::vector<size_t> line_starts_;
    size_t pos_ = 0;
    size_t mb_checked_ = 0;
    const void* src_enc_ = nullptr;  // a source in another encoding than UTF-8
    bool src_bytes_ = false;         // one the core does not know: read byte by byte  // bytes before this are whole UTF-8 characters already checked
    size_t tok_start_ = 0;
    bool spaced_ = false;
    int brace_depth_ = 0;
    bool has_term_ = false;
    StrTerm term_;
    std::vector<Saved> saved_;
    bool dvar_restore_ = false;
    // heredoc line skip: when the '\n' at heredoc_nl_ is consumed, continue at heredoc_skip_
    size_t heredoc_nl_ = SIZE_MAX;
    size_t heredoc_skip_ = 0;
    bool eof_ = false;
};

}  // namespace zt::frontend
