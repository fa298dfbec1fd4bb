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

std::string folded(const std::string &s) {
  std::string r = s;
  for (char &c : r)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return r;
}

void put_info(std::string &out, const zt_transcoder_def *d, uint32_t w) {
  switch (ZT_TRANS_INFO_CODE(w)) {
    case INFO_OUT1: out += (char)((w >> 8) & 0xFF); break;
    case INFO_OUT2:
      out += (char)((w >> 8) & 0xFF);
      out += (char)((w >> 16) & 0xFF);
      break;
    case INFO_OUT3:
      out += (char)((w >> 8) & 0xFF);
      out += (char)((w >> 16) & 0xFF);
      out += (char)((w >> 24) & 0xFF);
      break;
    case INFO_OUT4:
      out += (char)(0xF0 | ((w >> 5) & 0x07));
      out += (char)((w >> 8) & 0xFF);
      out += (char)((w >> 16) & 0xFF);
      out += (char)((w >> 24) & 0xFF);
      break;
    case INFO_GB4:
      out += (char)((w >> 8) & 0xFF);
      out += (char)(0x30 | ((w >> 24) & 0x0F));
      out += (char)((w >> 16) & 0xFF);
      out += (char)(0x30 | ((w >> 28) & 0x0F));
      break;
    case INFO_STRING: {
      uint32_t k = w >> 6;
      if (k < d->byte_array_length) {
        size_t len = (size_t)d->byte_array[k] + 4;
        if (k + 1 + len <= d->byte_array_length) out.append((const char *)d->byte_array + k + 1, len);
      }
      break;
    }
    default: break;
  }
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
  unsigned char buf[kFunOut];
  o.clear();
  if (code == INFO_PASS) {
    o.assign((const char *)seq, n);
  } else if (code == INFO_OUT1 || code == INFO_OUT2 || code == INFO_OUT3 || code == INFO_STRING) {
    put_info(o, d, w);
  } else if (code == INFO_CALL_SO && d->fun_so && d->state_size == 0) {
    int k = d->fun_so(nullptr, seq, n, buf, sizeof buf);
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

int Step::one(std::string &out, ErrInfo &err) {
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
  if (!in_char) {
    if (pos >= in.size()) return 0;
    // a run of bytes the root passes through is copied at once
    size_t run = pos;
    const unsigned char *u = (const unsigned char *)in.data();
    while (run < in.size() && u[run] < 0x80 && ascii_pass[u[run]]) run++;
    if (run > pos) {
      out.append(in, pos, run - pos);
      pos = run;
      return 1;
    }
    if (u[run] < 0x80 && ascii_len[u[run]] >= 0) {
      // a run of one-byte characters whose output is known
      unsigned char buf[4096];
      size_t n = 0;
      while (run < in.size() && u[run] < 0x80 && ascii_len[u[run]] >= 0) {
        int l = ascii_len[u[run]];
        memcpy(buf + n, ascii_out[u[run]], 4);
        n += (size_t)l;
        run++;
        if (n > sizeof buf - 4) {
          out.append((const char *)buf, n);
          n = 0;
        }
      }
      out.append((const char *)buf, n);
      pos = run;
      return 1;
    }
    if (wide_order && pos + 1 < in.size()) {
      // two-byte units holding ASCII values, converted by table
      size_t lo = wide_order == 1 ? 0 : 1;
      unsigned char buf[4096];
      size_t n = 0;
      while (pos + 1 < in.size() && u[pos + 1 - lo] == 0 && u[pos + lo] < 0x80 && wide_len[u[pos + lo]] >= 0) {
        unsigned char b = u[pos + lo];
        memcpy(buf + n, wide_out[b], 4);
        n += (size_t)wide_len[b];
        pos += 2;
        if (n > sizeof buf - 4) {
          out.append((const char *)buf, n);
          n = 0;
        }
      }
      if (n) {
        out.append((const char *)buf, n);
        return 1;
      }
    }
    cstart = pos;
    node = d->tree_start;
    in_char = true;
  }
  for (;;) {
    if (pos >= in.size()) return 0;
    unsigned char b = (unsigned char)in[pos++];
    uint32_t w = zt_trans_step(d->byte_array, d->word_array, node, b);
    bool from_function = false;
    for (;;) {
      if (ZT_TRANS_IS_NODE(w)) break;
      uint32_t code = ZT_TRANS_INFO_CODE(w);
      size_t len = pos - cstart;
      const unsigned char *chr = (const unsigned char *)in.data() + cstart;
      unsigned char buf[kFunOut];
      switch (code) {
        case INFO_PASS:
          out.append(in, cstart, len);
          in_char = false;
          return 1;
        case INFO_OUT1:
        case INFO_OUT2:
        case INFO_OUT3:
        case INFO_OUT4:
        case INFO_GB4:
        case INFO_STRING:
          put_info(out, d, w);
          in_char = false;
          return 1;
        case INFO_EMPTY: in_char = false; return 1;
        case INFO_CALL_SI:
          if (!d->fun_si) return fail(R_INVALID, pos, 0);
          w = d->fun_si(state.get(), chr, len);
          from_function = true;
          continue;
        case INFO_CALL_SO: {
          if (!d->fun_so) return fail(R_INVALID, pos, 0);
          int n = d->fun_so(state.get(), chr, len, buf, sizeof buf);
          if (n > 0) out.append((const char *)buf, (size_t)std::min<int>(n, (int)sizeof buf));
          in_char = false;
          return 1;
        }
        case INFO_CALL_SIO: {
          if (!d->fun_sio) return fail(R_INVALID, pos, 0);
          int n = d->fun_sio(state.get(), chr, len, w, buf, sizeof buf);
          if (n > 0) out.append((const char *)buf, (size_t)std::min<int>(n, (int)sizeof buf));
          in_char = false;
          return 1;
        }
        case INFO_UNDEF: return fail(R_UNDEF, pos, 0);
        default: {
          // invalid: group the bytes before the one (or the unit) where the walk broke
          if (from_function) return fail(R_INVALID, pos, 0);
          size_t j = (len - 1) / (size_t)unit, r = len - j * (size_t)unit;
          if (j > 0) return fail(R_INVALID, cstart + j * (size_t)unit, r);
          if ((size_t)unit > len) {
            // the first unit is the error: complete it
            if (cstart + (size_t)unit > in.size()) {
              pos = in.size();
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
      while ((r = s.one(dest, s.pending)) > 0)
        if (after_output || dest.size() - start >= kBatch) break;
      if (r < 0) s.has_pending = true;
    }
    if (k + 1 < steps.size() && pump(k + 1, after_output, out_limit, out_start) < 0) return -1;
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
  return c;
}

}  // namespace zt::conv
