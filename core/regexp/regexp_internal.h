// Byte-offset matching calls of the Regexp unit for the core's String methods.
#pragma once

#include "internal.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace zt {

namespace rx {
struct Subject;
}

// Keeps the converted forms of a frozen subject while a loop searches it (its block may match
// other strings meanwhile); the matcher takes them from here before its shared cache.
class SubjectHold {
 public:
  explicit SubjectHold(zt_value str);
  ~SubjectHold();
  SubjectHold(const SubjectHold &) = delete;
  SubjectHold &operator=(const SubjectHold &) = delete;
  zt_value str;
  std::vector<std::pair<int, std::shared_ptr<rx::Subject>>> forms;  // by encoding index
};

// Drops what the matcher keeps of a frozen string that is being freed.
namespace rx {
void forget_subject(zt_value str);
}

// While one lives, the warning of a /.../n match against a string of another encoding is
// given once at most: the matches of a loop are one call.
class MatchWarningOnce {
 public:
  MatchWarningOnce();
  ~MatchWarningOnce();
  MatchWarningOnce(const MatchWarningOnce &) = delete;
  MatchWarningOnce &operator=(const MatchWarningOnce &) = delete;

 private:
  int saved_;
};

// Offsets with room for a few in place: a search of a pattern of up to kInline - 1 groups
// fills one without allocating.
class SpanList {
 public:
  SpanList() = default;
  SpanList(const SpanList &o) { *this = o; }
  SpanList &operator=(const SpanList &o) {
    if (this != &o) {
      reserve(o.n_);
      n_ = o.n_;
      std::copy(o.p_, o.p_ + o.n_, p_);
    }
    return *this;
  }
  ~SpanList() {
    if (p_ != in_) delete[] p_;
  }
  size_t size() const { return n_; }
  const long *data() const { return p_; }
  long &operator[](size_t i) { return p_[i]; }
  long operator[](size_t i) const { return p_[i]; }
  void assign(size_t n, long v) {
    reserve(n);
    n_ = n;
    std::fill(p_, p_ + n, v);
  }

 private:
  static constexpr size_t kInline = 8;
  void reserve(size_t n) {
    if (n <= cap_) return;
    long *q = new long[n];
    if (p_ != in_) delete[] p_;
    p_ = q;
    cap_ = n;
  }
  long *p_ = in_;
  size_t n_ = 0, cap_ = kInline;
  long in_[kInline];
};

// Group spans of a match in bytes; -1 for a group that took no part.
struct Regs {
  SpanList beg, end;
};

// A search from byte offset pos that fills regs and makes no MatchData (nor sets $~); for
// loops that need only the spans. False when there is no match.
bool reg_search_regs(zt_value re, zt_value str, long pos, Regs &regs);
// The MatchData of spans found on str (frozen, as a loop searches it).
zt_value reg_match_of(zt_value re, zt_value str, const Regs &regs);

// An anchored match at byte offset pos (no $~); -1 when it does not match there.
long reg_match_at(zt_value re, zt_value str, long pos, zt_value *match_out);
// The last match starting at a character head at or before byte offset pos (no $~); -1 when none.
long reg_search_backward(zt_value re, zt_value str, long pos, zt_value *match_out);

}  // namespace zt
