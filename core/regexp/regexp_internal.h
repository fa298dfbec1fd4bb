// Byte-offset matching calls of the Regexp unit for the core's String methods.
#pragma once

#include "internal.h"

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

// Group spans of a match in bytes; -1 for a group that took no part.
struct Regs {
  std::vector<long> beg, end;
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
