// Decoders from the ASCII-compatible encodings to UTF-8 for the matcher, and subjects with
// their offset maps.
#include "regexp/subject.h"
#include "regexp/regexp_internal.h"

#include <algorithm>

#include "encoding/enc_internal.h"
#include "transcode/engine.h"

namespace zt::rx {

namespace {

void put_utf8(uint32_t c, std::string &out) {
  char b[4];
  if (c < 0x80) {
    out += (char)c;
    return;
  }
  if (c < 0x800) {
    b[0] = (char)(0xC0 | (c >> 6));
    b[1] = (char)(0x80 | (c & 0x3F));
    out.append(b, 2);
  } else if (c < 0x10000) {
    b[0] = (char)(0xE0 | (c >> 12));
    b[1] = (char)(0x80 | ((c >> 6) & 0x3F));
    b[2] = (char)(0x80 | (c & 0x3F));
    out.append(b, 3);
  } else {
    b[0] = (char)(0xF0 | (c >> 18));
    b[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    b[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    b[3] = (char)(0x80 | (c & 0x3F));
    out.append(b, 4);
  }
}


uint64_t key_of(const unsigned char *p, int n) {
  uint64_t k = (uint64_t)n << 32;
  for (int i = 0; i < n; i++) k = (k & ~0xFFFFFFFFull) | ((k << 8) & 0xFFFFFFFFull) | p[i];
  return k;
}

}  // namespace

Decoder::Decoder(int i) : enc(enc::from_index(i)), idx(i) {
  std::string probe;
  mapped_ = conv::convert_marked_to_utf8(std::string(enc::name_of(idx)), "a", 1, probe);
  std::vector<std::string> chars;
  std::vector<unsigned> where;
  for (unsigned b = 0x80; b < 0x100; b++) {
    unsigned char c = (unsigned char)b;
    if (enc::valid_len((const char *)&c, (const char *)&c + 1, enc) == 1) {
      chars.emplace_back(1, (char)c);
      where.push_back(b);
    }
  }
  std::vector<uint32_t> codes;
  fill(chars, codes);
  for (size_t k = 0; k < where.size(); k++) single_[where[k]] = codes[k];
  if (enc->max_length >= 2) {
    chars.clear();
    where.clear();
    dbl_.assign(65536, 0);
    for (unsigned l = 0x80; l < 0x100; l++)
      for (unsigned t = 0; t < 0x100; t++) {
        unsigned char c[2] = {(unsigned char)l, (unsigned char)t};
        if (enc::valid_len((const char *)c, (const char *)c + 2, enc) == 2) {
          chars.emplace_back((const char *)c, 2);
          where.push_back(l << 8 | t);
        }
      }
    fill(chars, codes);
    for (size_t k = 0; k < where.size(); k++) dbl_[where[k]] = codes[k];
  }
}

// The code point a UTF-8 form stands for when it is one; 0 for several or for the converter's
// mark of a failure.
uint32_t Decoder::code_of_utf8(const std::string &u) {
  if (u.empty() || u.find('\x01') != std::string::npos) return 0;
  auto c0 = (unsigned char)u[0];
  int n = c0 < 0x80 ? 1 : c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
  if ((size_t)n == u.size()) {
    uint32_t c = n == 1 ? c0 : n == 2 ? (c0 & 0x1F) : n == 3 ? (c0 & 0x0F) : (c0 & 0x07);
    for (int i = 1; i < n; i++) c = c << 6 | ((unsigned char)u[(size_t)i] & 0x3F);
    if (c >= 0x80) return c;
  }
  return 0;
}

// A code point of its own for a character with no single one: one of one or two bytes keeps
// its code in plane 15; a longer one takes the next free one of plane 16, then of the rest of
// plane 15, then of the unassigned planes 4-13 (the matcher takes them as it takes private
// ones). Past those no code is shared: the match is refused.
uint32_t Decoder::private_code(const std::string &c) {
  uint32_t code = 0;
  for (unsigned char b : c) code = code << 8 | b;
  if (c.size() <= 2) return PUA_SHORT + (code & 0xFFFF);
  if (next_long_ < PUA_INVALID - PUA_LONG) return PUA_LONG + next_long_++;
  if (next_spare_ < 0x7F00) return PUA_SHORT + 0x100 + next_spare_++;
  if (next_free_ < UNASSIGNED_END - UNASSIGNED) return UNASSIGNED + next_free_++;
  zt_raise(zt_eArgError, "too many distinct characters of %s to match", std::string(enc::name_of(idx)).c_str());
}

// The entries of characters given one by one, through one conversion with a newline after
// each (one conversion per character when the output does not split up that way). Every
// character is one code point to the matcher, so a pattern of one never matches another.
void Decoder::fill(const std::vector<std::string> &chars, std::vector<uint32_t> &codes) {
  codes.assign(chars.size(), 0);
  if (mapped_) {
    std::string in, out;
    for (auto &c : chars) (in += c) += '\n';
    conv::convert_marked_to_utf8(std::string(enc::name_of(idx)), in.data(), in.size(), out);
    std::vector<std::string> pieces;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) pieces.push_back(out.substr(at, nl - at));
    if (pieces.size() == chars.size() && at == out.size()) {
      for (size_t k = 0; k < chars.size(); k++) codes[k] = code_of_utf8(pieces[k]);
    } else {
      for (size_t k = 0; k < chars.size(); k++) {
        std::string one;
        conv::convert_marked_to_utf8(std::string(enc::name_of(idx)), chars[k].data(), chars[k].size(), one);
        codes[k] = code_of_utf8(one);
      }
    }
  }
  for (size_t k = 0; k < chars.size(); k++)
    if (!codes[k]) codes[k] = private_code(chars[k]);
}

uint32_t Decoder::entry(const unsigned char *p, int n) {
  if (n == 0) return PUA_INVALID + *p;
  if (n == 1) return single_[*p];
  if (n == 2 && !dbl_.empty()) return dbl_[(size_t)p[0] << 8 | p[1]];
  uint64_t k = key_of(p, n);
  auto it = longer_.find(k);
  if (it != longer_.end()) return it->second;
  std::vector<uint32_t> codes;
  fill({std::string((const char *)p, (size_t)n)}, codes);
  longer_.emplace(k, codes[0]);
  return codes[0];
}

void Decoder::append(const unsigned char *p, int n, std::string &out) {
  if (n == 1 && *p < 0x80) {
    out += (char)*p;
    return;
  }
  put(entry(p, n), out);
}

void Decoder::put(uint32_t e, std::string &out) { put_utf8(e, out); }

int Decoder::char_at(const unsigned char *p, size_t avail, uint32_t *e) {
  if (single_[*p]) {
    *e = single_[*p];
    return 1;
  }
  // the tables hold every valid character of one and two bytes
  if (avail >= 2 && !dbl_.empty()) {
    uint32_t x = dbl_[(size_t)p[0] << 8 | p[1]];
    if (x) {
      *e = x;
      return 2;
    }
  }
  int n = enc->max_length <= 2 ? 0 : enc::valid_len((const char *)p, (const char *)p + avail, enc);
  *e = entry(p, n);
  return n;
}

Decoder &decoder_for(int idx) {
  static std::unordered_map<int, std::unique_ptr<Decoder>> all;
  auto it = all.find(idx);
  if (it != all.end()) return *it->second;
  auto d = std::make_unique<Decoder>(idx);
  Decoder &r = *d;
  all.emplace(idx, std::move(d));
  return r;
}

// ------------------------------------------------------------------ Subject

void Subject::build(Decoder &d, const unsigned char *p, size_t n, size_t limit) {
  if (n >= 0xFFFFFFF0u / 4) raise_str(zt_eArgError, "string too long for a regexp match");
  dec = &d;
  o = p;
  size_t want = n < limit ? n : limit;
  // written through a pointer into room kept ahead of it, trimmed at the end
  u.assign(want + want / 2 + 128, '\0');
  char *w = &u[0], *wend = w + u.size();
  lens.clear();
  invalid = false;
  ck_u.assign(1, 0);
  ck_o.assign(1, 0);
  ck_n.assign(1, 0);
  cur_u = cur_o = cur_n = 0;
  size_t next = STEP, i = 0;
  while (i < n && i < limit) {
    if (p[i] < 0x80) {
      size_t j = i, stop = n < limit ? n : limit;
      while (j < stop && p[j] < 0x80) j++;
      // checkpoints inside the run move both offsets alike
      size_t ustart = (size_t)(w - u.data());
      for (; next < ustart + (j - i); next += STEP) {
        ck_u.push_back((uint32_t)next);
        ck_o.push_back((uint32_t)(i + (next - ustart)));
        ck_n.push_back((uint32_t)lens.size());
      }
      if ((size_t)(wend - w) < j - i + 64) {
        u.resize(u.size() * 2 + (j - i) + 64);
        w = &u[0] + ustart;
        wend = &u[0] + u.size();
      }
      memcpy(w, p + i, j - i);
      w += j - i;
      i = j;
    } else {
      if (wend - w < 64) {
        size_t at = (size_t)(w - u.data());
        u.resize(u.size() * 2 + 64);
        w = &u[0] + at;
        wend = &u[0] + u.size();
      }
      uint32_t e;
      int len = d.char_at(p + i, n - i, &e);
      size_t ul = d.write(e, w);
      w += ul;
      lens.push_back((uint8_t)((len ? len - 1 : 0) | ul << 2));
      invalid = invalid || !len;
      i += len ? (size_t)len : 1;
    }
    size_t usz = (size_t)(w - u.data());
    if (usz >= next && i < n) {
      ck_u.push_back((uint32_t)usz);
      ck_o.push_back((uint32_t)i);
      ck_n.push_back((uint32_t)lens.size());
      next = usz + STEP;
    }
  }
  u.resize((size_t)(w - u.data()));
  on = i;
}

// The walk's start for a target: checkpoint k, or the cursor when that is nearer.
void Subject::start_at(size_t k, bool by_u, size_t target, size_t &uo, size_t &oo, size_t &no) const {
  uo = ck_u[k];
  oo = ck_o[k];
  no = ck_n[k];
  size_t cur = by_u ? cur_u : cur_o, ck = by_u ? uo : oo;
  if (cur <= target && cur > ck) {
    uo = cur_u;
    oo = cur_o;
    no = cur_n;
  }
}

size_t Subject::to_u(size_t off) const {
  if (off >= on) return off == on ? u.size() : off - on + u.size();
  size_t uo, oo, no;
  if (cur_o <= off && off - cur_o < 2 * STEP) {
    uo = cur_u;
    oo = cur_o;
    no = cur_n;
  } else {
    size_t k = (size_t)(std::upper_bound(ck_o.begin(), ck_o.end(), (uint32_t)off) - ck_o.begin()) - 1;
    start_at(k, false, off, uo, oo, no);
  }
  while (oo < off) {
    if (o[oo] < 0x80) {
      uo++;
      oo++;
      continue;
    }
    uint8_t x = lens[no];
    size_t ol = (size_t)(x & 3) + 1;
    if (oo + ol > off) break;
    uo += (size_t)(x >> 2);
    oo += ol;
    no++;
  }
  cur_u = uo;
  cur_o = oo;
  cur_n = no;
  return uo;
}

size_t Subject::to_o(size_t uoff) const {
  if (uoff >= u.size()) return on;
  size_t uo, oo, no;
  if (cur_u <= uoff && uoff - cur_u < 2 * STEP) {
    uo = cur_u;
    oo = cur_o;
    no = cur_n;
  } else {
    size_t k = (size_t)(std::upper_bound(ck_u.begin(), ck_u.end(), (uint32_t)uoff) - ck_u.begin()) - 1;
    start_at(k, true, uoff, uo, oo, no);
  }
  while (uo < uoff) {
    if (o[oo] < 0x80) {
      uo++;
      oo++;
      continue;
    }
    uint8_t x = lens[no];
    size_t ol = (size_t)(x & 3) + 1, ul = (size_t)(x >> 2);
    if (uo + ul > uoff) break;  // inside a code point's bytes: its character's head
    uo += ul;
    oo += ol;
    no++;
  }
  cur_u = uo;
  cur_o = oo;
  cur_n = no;
  return oo;
}

// ------------------------------------------------------------------ cache

namespace {

// The strings are not kept alive: an entry goes when its string is freed.
struct Cache {
  struct Entry {
    zt_value str = 0;
    const char *ptr = nullptr;
    size_t len = 0;
    int idx = -1;
    std::shared_ptr<Subject> subj;
  };
  Entry e[4];
  unsigned next = 0;
};

}  // namespace

// the holds of the running loops, of every thread (under the interpreter lock; not always in
// nesting order: threads and fibers)
std::vector<SubjectHold *> holds;

void purge_holds(uintptr_t lo, uintptr_t hi) {
  holds.erase(std::remove_if(holds.begin(), holds.end(),
                             [&](SubjectHold *h) { return (uintptr_t)h >= lo && (uintptr_t)h < hi; }),
              holds.end());
}

namespace {

Cache *cache() {
  static Cache *c = new Cache;
  return c;
}

SubjectHold *hold_of(zt_value str) {
  for (SubjectHold *h : holds)
    if (h->str == str) return h;
  return nullptr;
}

}  // namespace

const Subject *known_subject(zt_value str, int idx, bool *held) {
  const char *p = zt_string_ptr(str);
  size_t n = (size_t)zt_string_length(str);
  SubjectHold *hold = hold_of(str);
  if (held) *held = hold != nullptr;
  if (hold)
    for (auto &f : hold->forms)
      if (f.first == idx && f.second->o == (const unsigned char *)p && f.second->on == n) return f.second.get();
  for (auto &x : cache()->e)
    if (x.str == str && x.ptr == p && x.len == n && x.idx == idx && x.subj) {
      if (hold) hold->forms.emplace_back(idx, x.subj);
      return x.subj.get();
    }
  return nullptr;
}

const Subject *keep_subject(zt_value str, int idx, std::shared_ptr<Subject> s) {
  auto &slot = cache()->e[cache()->next++ % 4];
  slot.str = str;
  slot.ptr = zt_string_ptr(str);
  slot.len = (size_t)zt_string_length(str);
  slot.idx = idx;
  slot.subj = s;
  if (SubjectHold *hold = hold_of(str)) hold->forms.emplace_back(idx, s);
  return s.get();
}

void forget_subject(zt_value str) {
  for (auto &x : cache()->e)
    if (x.str == str) x = Cache::Entry();
}

const Subject *subject_of_frozen(zt_value str, int idx) {
  if (const Subject *s = known_subject(str, idx, nullptr)) return s;
  auto s = std::make_shared<Subject>();
  s->build(decoder_for(idx), (const unsigned char *)zt_string_ptr(str), (size_t)zt_string_length(str));
  return keep_subject(str, idx, std::move(s));
}

}  // namespace zt::rx

namespace zt {

SubjectHold::SubjectHold(zt_value s) : str(s) { rx::holds.push_back(this); }

SubjectHold::~SubjectHold() {
  auto &h = rx::holds;
  auto it = std::find(h.begin(), h.end(), this);
  if (it != h.end()) h.erase(it);
}

}  // namespace zt
