// The converter engine: steps that walk a transcoder record's tables (or the core's own newline
// decorators), chained into a converter with buffered input between them.
#ifndef ZOLT_CORE_TRANSCODE_ENGINE_H
#define ZOLT_CORE_TRANSCODE_ENGINE_H

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zolt/transcode.h"

namespace zt::conv {

enum Result {
  R_INVALID = 0,
  R_UNDEF = 1,
  R_DST_FULL = 2,
  R_SRC_EMPTY = 3,
  R_FINISHED = 4,
  R_AFTER_OUTPUT = 5,
  R_INCOMPLETE = 6,
};

// Flags as the C API and Encoding::Converter take them.
enum : int {
  F_INVALID_MASK = 0x0f,
  F_INVALID_REPLACE = 0x02,
  F_UNDEF_MASK = 0xf0,
  F_UNDEF_REPLACE = 0x20,
  F_UNDEF_HEX_CHARREF = 0x30,
  F_DECORATOR_MASK = 0xff00,
  F_UNIVERSAL_NEWLINE = 0x100,
  F_CRLF_NEWLINE = 0x1000,
  F_CR_NEWLINE = 0x2000,
  F_XML_TEXT = 0x4000,
  F_XML_ATTR_CONTENT = 0x8000,
  F_XML_ATTR_QUOTE = 0x100000,
  F_PARTIAL_INPUT = 0x10000,
  F_AFTER_OUTPUT = 0x20000,
};

enum class StepKind { Table, UniversalNewline, CrlfNewline, CrNewline };

struct ErrInfo {
  Result result = R_SRC_EMPTY;
  int step = -1;
  std::string source, destination;  // of the failing step
  std::string error_bytes, readagain_bytes;
};

struct Step {
  StepKind kind = StepKind::Table;
  const zt_transcoder_def *def = nullptr;
  std::string source, destination;  // names as the record has them ("" source: a decorator)
  std::unique_ptr<uint64_t[]> state;
  bool state_ready = false;
  std::string in;           // input not yet walked (from `pos`), plus the current character's bytes
  size_t pos = 0, cstart = 0;
  bool in_char = false;
  uint32_t node = 0;
  bool finished = false;
  bool completing = false;
  bool has_pending = false;  // an error found while a batch was walked, reported after it
  ErrInfo pending;  // a wide source's first unit is invalid: its other bytes are awaited
  bool last_cr = false;     // universal_newline: a CR was just turned into LF
  bool ascii_pass[128] = {};  // bytes the root passes through unchanged
  // A stateless record's output for each single-byte character (length -1: walk it)
  signed char ascii_len[128] = {};
  unsigned char ascii_out[128][4] = {};
  // the same for two-byte units holding an ASCII value: [b, 0] (low first) or [0, b]
  int wide_order = 0;  // 1: [b, 0], 2: [0, b], 0: none
  signed char wide_len[128] = {};
  unsigned char wide_out[128][4] = {};
  // a UTF-8 encoder into UTF-16LE, UTF-16BE, UTF-32LE or UTF-32BE (1-4) whose well-formed
  // characters are converted by arithmetic; 0: walk them
  int wide_form = 0;
  int narrow_form = 0;  // a UTF-16LE (1) or UTF-16BE (2) decoder into UTF-8, likewise
  uint32_t root_word[256] = {};  // the walk's first step for each byte

  Step() = default;
  Step(const Step &) = delete;
  Step(Step &&o) noexcept { take(o); }
  Step &operator=(Step &&o) noexcept {
    if (this != &o) take(o);
    return *this;
  }
  ~Step();
  void init();
  bool decorator() const { return source.empty(); }
  // Walks characters into out until out holds `limit` bytes or more (1; a limit of 0: one
  // character or one run of passed-through ASCII), the input runs out (0; a started character
  // is kept) or an error (-1).
  int walk(std::string &out, ErrInfo &err, size_t limit);
  // End of input: an incomplete character is an error; otherwise the finish output.
  int finish(std::string &out, ErrInfo &err);
  void compact();

 private:
  // moves everything; the moved-from step no longer owns the state
  void take(Step &o) {
    kind = o.kind;
    def = o.def;
    source = std::move(o.source);
    destination = std::move(o.destination);
    state = std::move(o.state);
    state_ready = o.state_ready;
    o.state_ready = false;
    in = std::move(o.in);
    pos = o.pos;
    cstart = o.cstart;
    in_char = o.in_char;
    node = o.node;
    finished = o.finished;
    completing = o.completing;
    has_pending = o.has_pending;
    pending = std::move(o.pending);
    last_cr = o.last_cr;
    std::copy(std::begin(o.ascii_pass), std::end(o.ascii_pass), ascii_pass);
    std::copy(std::begin(o.ascii_len), std::end(o.ascii_len), ascii_len);
    memcpy(ascii_out, o.ascii_out, sizeof ascii_out);
    wide_order = o.wide_order;
    memcpy(wide_len, o.wide_len, sizeof wide_len);
    memcpy(wide_out, o.wide_out, sizeof wide_out);
    wide_form = o.wide_form;
    narrow_form = o.narrow_form;
    memcpy(root_word, o.root_word, sizeof root_word);
  }
};

struct Converter {
  std::vector<Step> steps;
  std::string source, destination;  // as asked (canonical names where known)
  int flags = 0;
  std::string out;  // converted bytes not yet handed out
  ErrInfo last;
  bool has_error = false;
  std::string replacement;  // empty with rep_set false: the default for the destination
  int rep_encidx = -1;
  bool rep_set = false;
  bool input_done = false;
  bool ascii_through = false;  // every step is a table step that passes 7-bit bytes unchanged

  // No step holds input, a started character or an error: what comes next starts afresh.
  bool idle() const;

  // Runs the chain; stops after an error, once output exists when `after_output`, or when
  // more than `out_limit` bytes wait.
  Result run(bool partial, bool after_output, size_t out_limit);
  // Puts the replacement in where the failing character was (before the last encoder).
  void insert_replacement();
  void insert_output(const std::string &bytes, bool before_last_encoder);
  int last_encoder() const;  // the step a replacement enters, -1 for none
  std::string default_replacement() const;
  std::string replacement_bytes();  // the replacement in the encoding it enters in
  std::string putback(size_t max);

 private:
  int pump(size_t k, bool after_output, size_t out_limit, size_t out_start);
  bool drained(size_t k) const;
};

// Builds a converter from source to destination with the decorators of `flags`; null with
// `*missing` set to the pair that has no transcoder.
std::unique_ptr<Converter> open(const std::string &source, const std::string &destination, int flags,
                                std::string *missing_src, std::string *missing_dst);

// The bytes converted from `source` to UTF-8, each character that fails (undefined or invalid)
// as a byte 0x01; false when no transcoder path exists.
bool convert_marked_to_utf8(const std::string &source, const char *p, size_t n, std::string &out);

// The names of the steps a converter would run: pairs, then decorator names.
struct PathEntry {
  std::string source, destination;  // source "" for a decorator
};
bool search_path(const std::string &source, const std::string &destination, int flags,
                 std::vector<PathEntry> &path);

}  // namespace zt::conv

namespace zt {
const zt_transcoder_def *transcoder_find(const char *src, const char *dst);
// Declared pairs in declaration order (the registry plug-in loaded first).
std::vector<std::pair<std::string, std::string>> transcoder_pairs();
size_t transcoder_pair_count();  // grows with every declaration
}  // namespace zt

#endif
