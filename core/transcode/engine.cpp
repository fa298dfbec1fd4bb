// The converter engine: the walk over a transcoder record's tables, its functions and state,
// characters split across chunks, error grouping, finish, the chain of steps and the path
// search over the registry's declared pairs.
#include "transcode/engine.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace zt::conv {

namespace {

// Every function gets at least this much room: stored max_output values are no bound.
constexpr size_t kFunOut = 256;
// Room for any one character's output (a counted string is up to 259 bytes), and the most a
// walk makes ahead for a batch.
constexpr size_t kCharRoom = kFunOut + 16;
constexpr size_t kWalkRoom = 65536;

std::string folded(const std::string &s) {
  std::string r = s;
  for (char &c : r)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return r;
}

void put_info(char *&o, const zt_transcoder_def *d, uint32_t w) {
  switch (ZT_TRANS_INFO_CODE(w)) {
    case INFO_OUT1: *o++ = (char)((w >> 8) & 0xFF); break;
    case INFO_OUT2:
      *o++ = (char)((w >> 8) & 0xFF);
      *o++ = (char)((w >> 16) & 0xFF);
      break;
    case INFO_OUT3:
      *o++ = (char)((w >> 8) & 0xFF);
      *o++ = (char)((w >> 16) & 0xFF);
      *o++ = (char)((w >> 24) & 0xFF);
      break;
    case INFO_OUT4:
      *o++ = (char)(0xF0 | ((w >> 5) & 0x07));
      *o++ = (char)((w >> 8) & 0xFF);
      *o++ = (char)((w >> 16) & 0xFF);
      *o++ = (char)((w >> 24) & 0xFF);
      break;
    case INFO_GB4:
      *o++ = (char)((w >> 8) & 0xFF);
      *o++ = (char)(0x30 | ((w >> 24) & 0x0F));
      *o++ = (char)((w >> 16) & 0xFF);
      *o++ = (char)(0x30 | ((w >> 28) & 0x0F));
      break;
    case INFO_STRING: {
      uint32_t k = w >> 6;
      if (k < d->byte_array_length) {
        size_t len = (size_t)d->byte_array[k] + 4;
        if (k + 1 + len <= d->byte_array_length) {
          memcpy(o, d->byte_array + k + 1, len);
          o += len;
        }
      }
      break;
    }
    default: break;
  }
}

// Writes into a string through a pointer, with room made ahead (zero-filled, as resize
// does); the string gets its final size when the writer goes.
struct OutBuf {
  std::string &s;
  size_t base;
  char *w, *end;
  OutBuf(std::string &str, size_t room) : s(str), base(str.size()) {
    s.resize(base + room);
    w = s.data() + base;
    end = s.data() + s.size();
  }
  OutBuf(const OutBuf &) = delete;
  OutBuf &operator=(const OutBuf &) = delete;
  ~OutBuf() { s.resize(size()); }
  size_t size() const { return (size_t)(w - s.data()); }
  size_t size_at(const char *at) const { return (size_t)(at - s.data()); }
  // for a loop that writes through its own copy of w
  char *grow_at(char *at, size_t k) {
    w = at;
    grow(k);
    return w;
  }
  void need(size_t k) {
    if (__builtin_expect((size_t)(end - w) < k, 0)) grow(k);
  }
  void put(const unsigned char *p, size_t k) {
    need(k);
    memcpy(w, p, k);
    w += k;
  }

 private:
  __attribute__((noinline)) void grow(size_t k) {
    size_t at = size();
    s.resize(at + std::max(k, s.size() - base));  // at least doubles this walk's room
    w = s.data() + at;
    end = s.data() + s.size();
  }
};

// A well-formed UTF-8 character of two to four bytes at p (n bytes there): its length, with
// its code point in c; 0 for anything else (ASCII, an ill-formed or a cut sequence).
inline int utf8_char(const unsigned char *p, size_t n, uint32_t &c) {
  uint32_t b0 = p[0];
  if (b0 < 0xC2 || b0 > 0xF4) return 0;
  if (b0 < 0xE0) {
    if (n < 2 || (p[1] & 0xC0) != 0x80) return 0;
    c = (b0 & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (n < 3) return 0;
  uint32_t b1 = p[1];
  if ((b1 & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
  if (b0 < 0xF0) {
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0)) return 0;
    c = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (p[2] & 0x3F);
    return 3;
  }
  if (n < 4 || (p[3] & 0xC0) != 0x80) return 0;
  if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90)) return 0;
  c = (b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
  return 4;
}

// Code point c in a wide form (Step::wide_form): its length in bytes.
inline int put_wide(uint32_t c, int form, char *o) {
  bool big = form == 2 || form == 4;
  auto unit = [&](uint32_t u, char *q) {
    q[big ? 0 : 1] = (char)(u >> 8);
    q[big ? 1 : 0] = (char)u;
  };
  if (form >= 3) {
    for (int i = 0; i < 4; i++) o[big ? 3 - i : i] = (char)(c >> (8 * i));
    return 4;
  }
  if (c < 0x10000) {
    unit(c, o);
    return 2;
  }
  c -= 0x10000;
  unit(0xD800 | c >> 10, o);
  unit(0xDC00 | (c & 0x3FF), o + 2);
  return 4;
}

// Code point c as UTF-8: its length in bytes.
inline int put_utf8(uint32_t c, char *o) {
  if (c < 0x80) {
    o[0] = (char)c;
    return 1;
  }
  if (c < 0x800) {
    o[0] = (char)(0xC0 | c >> 6);
    o[1] = (char)(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    o[0] = (char)(0xE0 | c >> 12);
    o[1] = (char)(0x80 | (c >> 6 & 0x3F));
    o[2] = (char)(0x80 | (c & 0x3F));
    return 3;
  }
  o[0] = (char)(0xF0 | c >> 18);
  o[1] = (char)(0x80 | (c >> 12 & 0x3F));
  o[2] = (char)(0x80 | (c >> 6 & 0x3F));
  o[3] = (char)(0x80 | (c & 0x3F));
  return 4;
}

// What a stateless record writes for the character `seq` when that is fixed by the tables
// (or by its function, which has no state to depend on); false otherwise.
bool fixed_output(const zt_transcoder_def *d, const unsigned char *seq, size_t n, std::string &o) {
  uint32_t node = d->tree_start, w = 0;
  for (size_t i = 0; i < n; i++) {
    w = zt_trans_step(d->byte_array, d->word_array, node, seq[i]);
    if (ZT_TRANS_IS_NODE(w)) {
      if (i + 1 == n) return false;
      node = w;
    } else if (i + 1 != n) {
      return false;
    }
  }
  uint32_t code = ZT_TRANS_INFO_CODE(w);
  unsigned char buf[kCharRoom];
  o.clear();
  if (code == INFO_PASS) {
    o.assign((const char *)seq, n);
  } else if (code == INFO_OUT1 || code == INFO_OUT2 || code == INFO_OUT3 || code == INFO_STRING) {
    char *w0 = (char *)buf, *e = w0;
    put_info(e, d, w);
    o.assign(w0, (size_t)(e - w0));
  } else if (code == INFO_CALL_SO && d->fun_so && d->state_size == 0) {
    int k = d->fun_so(nullptr, seq, n, buf, kFunOut);
    if (k < 0) return false;
    o.assign((const char *)buf, (size_t)k);
  } else {
    return false;
  }
  return o.size() <= 4;
}

}  // namespace

Step::~Step() {
  if (state_ready && def && def->state_fini) def->state_fini(state.get());
}

void Step::init() {
  if (kind != StepKind::Table) return;
  if (def->state_size) {
    state.reset(new uint64_t[(def->state_size + 7) / 8]());
  }
  if (def->state_init) def->state_init(state.get());
  state_ready = true;
  node = def->tree_start;
  for (int b = 0; b < 128; b++) ascii_len[b] = wide_len[b] = -1;
  for (int b = 0; b < 256; b++)
    root_word[b] = zt_trans_step(def->byte_array, def->word_array, def->tree_start, (unsigned char)b);
  std::string o;
  if (def->input_unit <= 1) {
    for (int b = 0; b < 128; b++) {
      uint32_t w = zt_trans_step(def->byte_array, def->word_array, def->tree_start, (unsigned char)b);
      ascii_pass[b] = !ZT_TRANS_IS_NODE(w) && ZT_TRANS_INFO_CODE(w) == INFO_PASS;
      unsigned char seq = (unsigned char)b;
      if (def->state_size == 0 && fixed_output(def, &seq, 1, o)) {
        ascii_len[b] = (signed char)o.size();
        memcpy(ascii_out[b], o.data(), o.size());
      }
    }
  } else if (def->input_unit == 2 && def->state_size == 0) {
    for (int order = 1; order <= 2 && !wide_order; order++) {
      bool all = true;
      for (int b = 0; b < 128 && all; b++) {
        unsigned char seq[2] = {(unsigned char)(order == 1 ? b : 0), (unsigned char)(order == 1 ? 0 : b)};
        if (fixed_output(def, seq, 2, o)) {
          wide_len[b] = (signed char)o.size();
          memcpy(wide_out[b], o.data(), o.size());
        } else {
          all = b != 'A';  // a wrong guess of the byte order
          wide_len[b] = -1;
        }
      }
      if (all && wide_len[(int)'A'] >= 0) wide_order = order;
      else for (int b = 0; b < 128; b++) wide_len[b] = -1;
    }
  }
  if (def->input_unit <= 1 && def->state_size == 0 && source == "UTF-8") {
    // a plain UTF-8 encoder into a wide form converts well-formed characters by arithmetic,
    // once it gives what the tables give for characters of every length
    static const char *const forms[] = {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"};
    for (int f = 0; f < 4; f++)
      if (destination == forms[f]) wide_form = f + 1;
    static const uint32_t probes[] = {0x80,   0x7FF,  0x800,   0x3042,  0xD7FF,
                                      0xE000, 0xFFFD, 0xFFFF,  0x10000, 0x1F600, 0x10FFFF};
    for (uint32_t c : probes) {
      unsigned char seq[4];
      int len = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      if (len == 2) {
        seq[0] = (unsigned char)(0xC0 | c >> 6);
      } else if (len == 3) {
        seq[0] = (unsigned char)(0xE0 | c >> 12);
        seq[1] = (unsigned char)(0x80 | (c >> 6 & 0x3F));
      } else {
        seq[0] = (unsigned char)(0xF0 | c >> 18);
        seq[1] = (unsigned char)(0x80 | (c >> 12 & 0x3F));
        seq[2] = (unsigned char)(0x80 | (c >> 6 & 0x3F));
      }
      seq[len - 1] = (unsigned char)(0x80 | (c & 0x3F));
      char mine[4];
      int k = wide_form ? put_wide(c, wide_form, mine) : 0;
      if (!wide_form || !fixed_output(def, seq, (size_t)len, o) || o != std::string(mine, (size_t)k))
        wide_form = 0;
    }
  }
  if (def->input_unit == 2 && def->state_size == 0 && destination == "UTF-8") {
    // the same for a plain UTF-16 decoder: well-formed units and pairs by arithmetic
    if (source == "UTF-16LE") narrow_form = 1;
    if (source == "UTF-16BE") narrow_form = 2;
    static const uint32_t probes[] = {0x80,   0x7FF,  0x800,  0x3042,  0xD7FF,
                                      0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    for (uint32_t c : probes) {
      unsigned char seq[4];
      char mine[4];
      size_t len = put_wide(c, narrow_form == 2 ? 2 : 1, (char *)seq);
      int k = put_utf8(c, mine);
      if (!narrow_form || !fixed_output(def, seq, len, o) || o != std::string(mine, (size_t)k))
        narrow_form = 0;
    }
  }
}

void Step::compact() {
  size_t keep = in_char ? cstart : pos;
  if (keep == 0) return;
  if (keep == in.size()) {
    in.clear();
  } else if (keep < 4096 && keep * 2 < in.size()) {
    return;
  } else {
    in.erase(0, keep);
  }
  pos -= keep;
  cstart -= std::min(cstart, keep);
}

int Step::walk(std::string &out, ErrInfo &err, size_t limit) {
  auto fail = [&](Result r, size_t err_end, size_t again) {
    err.result = r;
    err.source = source;
    err.destination = destination;
    err.error_bytes.assign(in, cstart, err_end - cstart);
    err.readagain_bytes.assign(in, err_end, again);
    pos = err_end;  // the read-again bytes are walked again
    in_char = false;
    completing = false;
    return -1;
  };
  if (kind != StepKind::Table) {
    if (pos >= in.size()) return 0;
    size_t end = in.size();
    const char *p = in.data();
    for (size_t i = pos; i < end; i++) {
      char c = p[i];
      switch (kind) {
        case StepKind::UniversalNewline:
          if (c == '\r') {
            out += '\n';
            last_cr = true;
            continue;
          }
          if (c == '\n' && last_cr) {
            last_cr = false;
            continue;
          }
          last_cr = false;
          out += c;
          break;
        case StepKind::CrlfNewline:
          if (c == '\n') out += '\r';
          out += c;
          break;
        case StepKind::CrNewline: out += c == '\n' ? '\r' : c; break;
        case StepKind::Table: break;
      }
    }
    pos = end;
    return 1;
  }
  const zt_transcoder_def *d = def;
  const int unit = d->input_unit > 1 ? d->input_unit : 1;
  if (completing) {
    if (cstart + (size_t)unit > in.size()) {
      pos = in.size();
      return 0;
    }
    return fail(R_INVALID, cstart + (size_t)unit, 0);
  }
  const unsigned char *u = (const unsigned char *)in.data();
  const size_t n = in.size();
  const unsigned char *bytes = d->byte_array;
  const uint32_t *words = d->word_array;
  void *st = state.get();
  const uint32_t root = d->tree_start;
  size_t have = out.size();
  OutBuf o(out, (limit > have ? std::min(limit - have, kWalkRoom) : 0) + kCharRoom);
  for (;;) {
    if (!in_char) {
      if (pos >= n) return 0;
      // a run of bytes the root passes through is copied at once
      size_t run = pos;
      while (run < n && u[run] < 0x80 && ascii_pass[u[run]]) run++;
      if (run > pos) {
        o.put(u + pos, run - pos);
        pos = run;
        goto next;
      }
      if (u[run] < 0x80 && ascii_len[u[run]] >= 0) {
        // a run of one-byte characters whose output is known
        char *w = o.w;
        for (; run < n; run++) {
          unsigned char b = u[run];
          if (b >= 0x80 || ascii_len[b] < 0) break;
          if (o.end - w < 4) w = o.grow_at(w, 4);
          memcpy(w, ascii_out[b], 4);
          w += ascii_len[b];
        }
        o.w = w;
        pos = run;
        goto next;
      }
      if (wide_order && pos + 1 < n) {
        // two-byte units holding ASCII values, converted by table
        size_t lo = wide_order == 1 ? 0 : 1;
        char *w0 = o.w;
        while (pos + 1 < n && u[pos + 1 - lo] == 0 && u[pos + lo] < 0x80 && wide_len[u[pos + lo]] >= 0) {
          unsigned char b = u[pos + lo];
          o.need(4);
          memcpy(o.w, wide_out[b], 4);
          o.w += wide_len[b];
          pos += 2;
        }
        if (o.w != w0) goto next;
      }
      if (u[pos] < 0x80 && ZT_TRANS_INFO_CODE(root_word[u[pos]]) == INFO_CALL_SO && d->fun_so) {
        // one-byte characters the record's function writes (a stateful encoder's ASCII), one
        // by one, the limit checked after each as below
        char *w = o.w;
        size_t at = pos;
        do {
          if ((size_t)(o.end - w) < kFunOut) w = o.grow_at(w, kFunOut);
          int k = d->fun_so(st, u + at, 1, (unsigned char *)w, kFunOut);
          if (k > 0) w += std::min<int>(k, (int)kFunOut);
          cstart = at++;
        } while (o.size_at(w) < limit && at < n && u[at] < 0x80 &&
                 ZT_TRANS_INFO_CODE(root_word[u[at]]) == INFO_CALL_SO);
        o.w = w;
        pos = at;
        goto next;
      }
      if (wide_form && u[pos] >= 0x80) {
        // well-formed characters one by one, the limit checked after each as below
        char *w = o.w;
        size_t at = pos;
        uint32_t c;
        while (at < n && u[at] >= 0x80) {
          int len = utf8_char(u + at, n - at, c);
          if (!len) break;
          if (o.end - w < 4) w = o.grow_at(w, 4);
          w += put_wide(c, wide_form, w);
          cstart = at;
          at += (size_t)len;
          if (o.size_at(w) >= limit) break;
        }
        o.w = w;
        if (at > pos) {
          pos = at;
          goto next;
        }
      }
      if (narrow_form && pos + 1 < n) {
        bool big = narrow_form == 2;
        auto unit16 = [&](size_t i) {
          return big ? (uint32_t)u[i] << 8 | u[i + 1] : (uint32_t)u[i + 1] << 8 | u[i];
        };
        char *w = o.w;
        size_t at = pos;
        while (at + 1 < n) {
          uint32_t c = unit16(at);
          size_t len = 2;
          if (c < 0x80 || (c >= 0xDC00 && c < 0xE000)) break;
          if (c >= 0xD800 && c < 0xDC00) {
            if (at + 3 >= n) break;
            uint32_t lo = unit16(at + 2);
            if (lo < 0xDC00 || lo >= 0xE000) break;
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            len = 4;
          }
          if (o.end - w < 4) w = o.grow_at(w, 4);
          w += put_utf8(c, w);
          cstart = at;
          at += len;
          if (o.size_at(w) >= limit) break;
        }
        o.w = w;
        if (at > pos) {
          pos = at;
          goto next;
        }
      }
      cstart = pos;
      node = d->tree_start;
      in_char = true;
    }
    for (;;) {
      if (pos >= n) return 0;
      unsigned char b = u[pos++];
      uint32_t w = node == root ? root_word[b] : zt_trans_step(bytes, words, node, b);
      bool from_function = false;
      for (;;) {
        if (ZT_TRANS_IS_NODE(w)) break;
        uint32_t code = ZT_TRANS_INFO_CODE(w);
        size_t len = pos - cstart;
        const unsigned char *chr = u + cstart;
        switch (code) {
          case INFO_PASS:
            o.put(chr, len);
            in_char = false;
            goto next;
          case INFO_OUT1:
          case INFO_OUT2:
          case INFO_OUT3:
          case INFO_OUT4:
          case INFO_GB4:
          case INFO_STRING:
            o.need(kCharRoom);
            put_info(o.w, d, w);
            in_char = false;
            goto next;
          case INFO_EMPTY: in_char = false; goto next;
          case INFO_CALL_SI:
            if (!d->fun_si) return fail(R_INVALID, pos, 0);
            w = d->fun_si(st, chr, len);
            from_function = true;
            continue;
          case INFO_CALL_SO: {
            if (!d->fun_so) return fail(R_INVALID, pos, 0);
            o.need(kFunOut);
            int k = d->fun_so(st, chr, len, (unsigned char *)o.w, kFunOut);
            if (k > 0) o.w += std::min<int>(k, (int)kFunOut);
            in_char = false;
            goto next;
          }
          case INFO_CALL_SIO: {
            if (!d->fun_sio) return fail(R_INVALID, pos, 0);
            o.need(kFunOut);
            int k = d->fun_sio(st, chr, len, w, (unsigned char *)o.w, kFunOut);
            if (k > 0) o.w += std::min<int>(k, (int)kFunOut);
            in_char = false;
            goto next;
          }
          case INFO_UNDEF: return fail(R_UNDEF, pos, 0);
          default: {
            // invalid: group the bytes before the one (or the unit) where the walk broke
            if (from_function) return fail(R_INVALID, pos, 0);
            size_t j = (len - 1) / (size_t)unit, r = len - j * (size_t)unit;
            if (j > 0) return fail(R_INVALID, cstart + j * (size_t)unit, r);
            if ((size_t)unit > len) {
              // the first unit is the error: complete it
              if (cstart + (size_t)unit > n) {
                pos = n;
                completing = true;
                return 0;
              }
              return fail(R_INVALID, cstart + (size_t)unit, 0);
            }
            return fail(R_INVALID, pos, 0);
          }
        }
      }
      node = w;
    }
  next:
    if (o.size() >= limit) return 1;
  }
}

int Step::finish(std::string &out, ErrInfo &err) {
  completing = false;
  if (in_char) {
    err.result = R_INCOMPLETE;
    err.source = source;
    err.destination = destination;
    err.error_bytes.assign(in, cstart, in.size() - cstart);
    err.readagain_bytes.clear();
    pos = in.size();
    in_char = false;
    return -1;
  }
  if (finished) return 1;
  finished = true;
  if (kind == StepKind::Table && def->finish) {
    unsigned char buf[kFunOut];
    int n = def->finish(state.get(), buf, sizeof buf);
    if (n > 0) out.append((const char *)buf, (size_t)std::min<int>(n, (int)sizeof buf));
  }
  return 1;
}

// Steps k and after hold no input they have not walked.
bool Converter::drained(size_t k) const {
  for (; k < steps.size(); k++)
    if (steps[k].pos < steps[k].in.size()) return false;
  return true;
}

// Step k walks its input in batches, each passed through the later steps before the next, so
// output and errors come in input order: an error of step k waits until what it wrote before
// the error has gone through (where a later step may fail first).
int Converter::pump(size_t k, bool after_output, size_t out_limit, size_t out_start) {
  constexpr size_t kBatch = 16384;
  Step &s = steps[k];
  std::string &dest = k + 1 < steps.size() ? steps[k + 1].in : out;
  for (;;) {
    int r = 1;
    if (!s.has_pending) {
      size_t start = dest.size();
      while ((r = s.walk(dest, s.pending, after_output ? 0 : start + kBatch)) > 0)
        if (after_output || dest.size() - start >= kBatch) break;
      if (r < 0) s.has_pending = true;
    }
    if (k + 1 < steps.size()) {
      int later = pump(k + 1, after_output, out_limit, out_start);
      if (later < 0) return -1;
      // the output is full while a later step still holds what came before the error
      if (later == 2 && s.has_pending && !drained(k + 1)) return 2;
    }
    if (s.has_pending) {
      s.has_pending = false;
      last = std::move(s.pending);
      s.pending = ErrInfo();
      last.step = (int)k;
      return -1;
    }
    if (after_output && out.size() > out_start) return 2;
    if (out.size() > out_limit) return 2;
    if (r == 0) break;
  }
  s.compact();
  return 0;
}

bool Converter::idle() const {
  for (const Step &s : steps)
    if (s.in_char || s.completing || s.has_pending || s.pos < s.in.size()) return false;
  return true;
}

Result Converter::run(bool partial, bool after_output, size_t out_limit) {
  has_error = false;
  size_t out_start = out.size();
  if (steps.empty()) return partial ? R_SRC_EMPTY : R_FINISHED;
  // what waits in later steps came first
  for (size_t k = steps.size(); k-- > 0;) {
    int r = pump(k, after_output, out_limit, out_start);
    if (r < 0) {
      has_error = true;
      return last.result;
    }
    if (r == 2) return after_output && out.size() > out_start ? R_AFTER_OUTPUT : R_DST_FULL;
  }
  if (partial) return R_SRC_EMPTY;
  for (size_t k = 0; k < steps.size(); k++) {
    Step &s = steps[k];
    std::string &dest = k + 1 < steps.size() ? steps[k + 1].in : out;
    if (s.has_pending || s.finish(dest, last) < 0) {
      if (s.has_pending) {
        s.has_pending = false;
        last = std::move(s.pending);
        s.pending = ErrInfo();
      }
      last.step = (int)k;
      has_error = true;
      return last.result;
    }
    if (k + 1 < steps.size()) {
      int r = pump(k + 1, false, SIZE_MAX, out_start);
      if (r < 0) {
        has_error = true;
        return last.result;
      }
    }
  }
  input_done = true;
  return R_FINISHED;
}

// A replacement enters before a last encoder (into a wide or stateful form), so the
// destination switches state for it; otherwise it is written out in the destination encoding,
// after decorators too (an inserted character reference is not escaped again).
int Converter::last_encoder() const {
  if (steps.empty() || steps.back().decorator()) return -1;
  const Step &s = steps.back();
  if (!s.def || s.def->compat_kind != COMPAT_ENCODER) return -1;
  return (int)steps.size() - 1;
}

namespace {
bool unicode_name(const std::string &n) {
  std::string f = folded(n);
  return f.rfind("utf-", 0) == 0 || f.rfind("utf8", 0) == 0 || f == "ucs-2be" || f == "ucs-4le";
}
}  // namespace

std::string Converter::default_replacement() const {
  return unicode_name(destination) ? "\xEF\xBF\xBD" : "?";
}

void Converter::insert_output(const std::string &bytes, bool before_last_encoder) {
  int j = before_last_encoder ? last_encoder() : -1;
  if (j < 0) {
    out += bytes;
    return;
  }
  Step &s = steps[(size_t)j];
  s.in.insert(s.in_char ? s.cstart : s.pos, bytes);
}

std::string Converter::putback(size_t max) {
  if (!has_error || last.step < 0) return "";
  Step &s = steps[(size_t)last.step];
  size_t n = std::min(max, last.readagain_bytes.size());
  // the read-again bytes wait at the step's read position; the last n of them go back
  std::string r = last.readagain_bytes.substr(last.readagain_bytes.size() - n);
  size_t at = s.pos + last.readagain_bytes.size() - n;
  if (at + n <= s.in.size()) s.in.erase(at, n);
  last.readagain_bytes.resize(last.readagain_bytes.size() - n);
  return r;
}

// ------------------------------------------------------------ path search

namespace {

struct Decorator {
  int flag;
  const char *name;
};
constexpr Decorator kDecorators[] = {
    {F_XML_TEXT, "xml_text_escape"},         {F_XML_ATTR_CONTENT, "xml_attr_content_escape"},
    {F_XML_ATTR_QUOTE, "xml_attr_quote"},    {F_UNIVERSAL_NEWLINE, "universal_newline"},
    {F_CRLF_NEWLINE, "crlf_newline"},        {F_CR_NEWLINE, "cr_newline"},
};

std::vector<std::string> decorator_names(int flags) {
  std::vector<std::string> v;
  if (flags & F_XML_ATTR_QUOTE) flags |= F_XML_ATTR_CONTENT;  // alone it would escape nothing
  for (const auto &d : kDecorators)
    if (flags & d.flag) v.push_back(d.name);
  return v;
}

// The declared pairs as a graph over folded names, rebuilt when a pair is declared.
struct Graph {
  size_t count = SIZE_MAX;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::unordered_map<std::string, std::vector<size_t>> out_edges;
  std::unordered_map<std::string, std::pair<bool, std::vector<PathEntry>>> found;  // searches done
};
Graph &graph() {
  static auto *g = new Graph;
  size_t n = transcoder_pair_count();
  if (g->count != n) {
    g->count = n;
    g->pairs = transcoder_pairs();
    g->out_edges.clear();
    g->found.clear();
    for (size_t i = 0; i < g->pairs.size(); i++)
      if (!g->pairs[i].first.empty()) g->out_edges[folded(g->pairs[i].first)].push_back(i);
  }
  return *g;
}

// Breadth first over the declared pairs; neighbours in declaration order, so of two equally
// short paths the one through the earlier declared pair wins (a direct pair always wins).
bool bfs(const std::string &from, const std::string &to, std::vector<PathEntry> &path) {
  std::string f = folded(from), t = folded(to);
  if (f == t) return true;
  Graph &g = graph();
  std::string key = f + '\0' + t;
  if (auto hit = g.found.find(key); hit != g.found.end()) {
    path.insert(path.end(), hit->second.second.begin(), hit->second.second.end());
    return hit->second.first;
  }
  const auto &pairs = g.pairs;
  std::unordered_map<std::string, size_t> via;  // node -> edge that reached it
  std::deque<std::string> q{f};
  via[f] = SIZE_MAX;
  while (!q.empty()) {
    std::string n = q.front();
    q.pop_front();
    auto it = g.out_edges.find(n);
    if (it == g.out_edges.end()) continue;
    for (size_t e : it->second) {
      std::string m = folded(pairs[e].second);
      if (via.count(m)) continue;
      via[m] = e;
      if (m == t) {
        std::vector<PathEntry> rev;
        for (std::string c = m; via[c] != SIZE_MAX; c = folded(pairs[via[c]].first))
          rev.push_back({pairs[via[c]].first, pairs[via[c]].second});
        std::vector<PathEntry> found(rev.rbegin(), rev.rend());
        path.insert(path.end(), found.begin(), found.end());
        g.found[key] = {true, std::move(found)};
        return true;
      }
      q.push_back(m);
    }
  }
  g.found[key] = {false, {}};
  return false;
}

bool ascii_compatible_name(const std::string &name) {
  std::string f = folded(name);
  return !(f.rfind("utf-16", 0) == 0 || f.rfind("utf-32", 0) == 0 || f.rfind("ucs-", 0) == 0 ||
           f == "iso-2022-jp" || f == "iso-2022-jp-kddi" || f == "cp50220" || f == "cp50221" ||
           f == "utf-7");
}

}  // namespace

bool search_path(const std::string &source, const std::string &destination, int flags,
                 std::vector<PathEntry> &path) {
  path.clear();
  std::vector<std::string> decos = decorator_names(flags);
  if (folded(source) == folded(destination) && !decos.empty() && !ascii_compatible_name(source)) {
    // decorate on the ASCII-compatible side: through UTF-8 and back
    if (!bfs(source, "UTF-8", path) || !bfs("UTF-8", destination, path)) return false;
  } else if (!bfs(source, destination, path)) {
    return false;
  }

  if (decos.empty()) return true;
  // decorators run on the ASCII-compatible side: before a last step into a wide or stateful form
  size_t at = path.size();
  if (!path.empty()) {
    const zt_transcoder_def *d = transcoder_find(path.back().source.c_str(), path.back().destination.c_str());
    if ((d && d->compat_kind == COMPAT_ENCODER) || (!d && !ascii_compatible_name(path.back().destination)))
      at = path.size() - 1;
  }
  std::vector<PathEntry> dv;
  for (auto &n : decos) dv.push_back({"", n});
  path.insert(path.begin() + (long)at, dv.begin(), dv.end());
  return true;
}

std::unique_ptr<Converter> open(const std::string &source, const std::string &destination, int flags,
                                std::string *missing_src, std::string *missing_dst) {
  std::vector<PathEntry> path;
  if (!search_path(source, destination, flags, path)) {
    *missing_src = source;
    *missing_dst = destination;
    return nullptr;
  }
  auto c = std::make_unique<Converter>();
  c->source = source;
  c->destination = destination;
  c->flags = flags;
  for (const PathEntry &e : path) {
    Step s;
    s.source = e.source;
    s.destination = e.destination;
    if (e.source.empty() && e.destination == "universal_newline") s.kind = StepKind::UniversalNewline;
    else if (e.source.empty() && e.destination == "crlf_newline") s.kind = StepKind::CrlfNewline;
    else if (e.source.empty() && e.destination == "cr_newline") s.kind = StepKind::CrNewline;
    else {
      s.def = transcoder_find(e.source.c_str(), e.destination.c_str());
      if (!s.def) {
        *missing_src = e.source.empty() ? source : e.source;
        *missing_dst = e.destination;
        return nullptr;
      }
      s.source = s.def->source;
      s.destination = s.def->destination;
    }
    s.init();
    c->steps.push_back(std::move(s));
  }
  c->ascii_through = !c->steps.empty();
  for (const Step &s : c->steps)
    c->ascii_through = c->ascii_through && !s.decorator() &&
                       std::all_of(std::begin(s.ascii_pass), std::end(s.ascii_pass), [](bool b) { return b; });
  return c;
}

}  // namespace zt::conv
