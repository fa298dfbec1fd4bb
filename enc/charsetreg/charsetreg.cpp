// The encoding registry: every encoding name, its aliases, replicas, dummies and bases,
// told to the core before any encoding plug-in is loaded.
#include <iterator>

#include "zolt/encoding.h"

namespace {

// Each value stands for one call in Init_charsetreg, save DummyUnicode, which stands for two. A
// value added here needs a case in that switch and a place in the count checks; without a case its
// rows would be passed over with no effect.
enum class Op { Declare, Alias, Replica, Dummy, DummyUnicode, Base };

struct Call {
  Op op;
  // The name being introduced, or for Base the declared encoding that is given a base. For Big5,
  // Big5-HKSCS and Big5-UAO it is spelled as in the records that big5.cpp registers.
  const char *name;
  // The name that an Alias, Replica or Base row refers to; null in Declare, Dummy and DummyUnicode
  // rows, whose cases do not read it.
  const char *other;
};

// The order is part of the data, since rows run from top to bottom. Declarations come first, so
// Big5 is known when CP950 is replicated from it, and a chain is listed from its source on: the
// dummy ISO-2022-JP, then its replica ISO-2022-JP-2, then the alias ISO2022-JP2. Sorting by name
// would put CP437 ahead of IBM437, which it refers to.
constexpr Call kCalls[] = {
    {Op::Declare, "ASCII-8BIT", nullptr},
    {Op::Declare, "Big5", nullptr},
    {Op::Declare, "Big5-HKSCS", nullptr},
    {Op::Declare, "Big5-UAO", nullptr},
    {Op::Declare, "CP949", nullptr},
    {Op::Declare, "Emacs-Mule", nullptr},
    {Op::Declare, "EUC-JP", nullptr},
    {Op::Declare, "EUC-KR", nullptr},
    {Op::Declare, "EUC-TW", nullptr},
    {Op::Declare, "GB18030", nullptr},
    {Op::Declare, "GBK", nullptr},
    {Op::Declare, "ISO-8859-1", nullptr},
    {Op::Declare, "ISO-8859-2", nullptr},
    {Op::Declare, "ISO-8859-3", nullptr},
    {Op::Declare, "ISO-8859-4", nullptr},
    {Op::Declare, "ISO-8859-5", nullptr},
    {Op::Declare, "ISO-8859-6", nullptr},
    {Op::Declare, "ISO-8859-7", nullptr},
    {Op::Declare, "ISO-8859-8", nullptr},
    {Op::Declare, "ISO-8859-9", nullptr},
    {Op::Declare, "ISO-8859-10", nullptr},
    {Op::Declare, "ISO-8859-11", nullptr},
    {Op::Declare, "ISO-8859-13", nullptr},
    {Op::Declare, "ISO-8859-14", nullptr},
    {Op::Declare, "ISO-8859-15", nullptr},
    {Op::Declare, "ISO-8859-16", nullptr},
    {Op::Declare, "KOI8-R", nullptr},
    {Op::Declare, "KOI8-U", nullptr},
    {Op::Declare, "Shift_JIS", nullptr},
    {Op::Declare, "US-ASCII", nullptr},
    {Op::Declare, "UTF-8", nullptr},
    {Op::Declare, "UTF-16BE", nullptr},
    {Op::Declare, "UTF-16LE", nullptr},
    {Op::Declare, "UTF-32BE", nullptr},
    {Op::Declare, "UTF-32LE", nullptr},
    {Op::Declare, "Windows-31J", nullptr},
    {Op::Declare, "Windows-1251", nullptr},

    {Op::Alias, "BINARY", "ASCII-8BIT"},
    {Op::Replica, "IBM437", "ASCII-8BIT"},
    {Op::Alias, "CP437", "IBM437"},
    {Op::Replica, "IBM737", "ASCII-8BIT"},
    {Op::Alias, "CP737", "IBM737"},
    {Op::Replica, "IBM775", "ASCII-8BIT"},
    {Op::Alias, "CP775", "IBM775"},
    {Op::Replica, "CP850", "ASCII-8BIT"},
    {Op::Alias, "IBM850", "CP850"},
    {Op::Replica, "IBM852", "ASCII-8BIT"},
    {Op::Replica, "CP852", "IBM852"},
    {Op::Replica, "IBM855", "ASCII-8BIT"},
    {Op::Replica, "CP855", "IBM855"},
    {Op::Replica, "IBM857", "ASCII-8BIT"},
    {Op::Alias, "CP857", "IBM857"},
    {Op::Replica, "IBM860", "ASCII-8BIT"},
    {Op::Alias, "CP860", "IBM860"},
    {Op::Replica, "IBM861", "ASCII-8BIT"},
    {Op::Alias, "CP861", "IBM861"},
    {Op::Replica, "IBM862", "ASCII-8BIT"},
    {Op::Alias, "CP862", "IBM862"},
    {Op::Replica, "IBM863", "ASCII-8BIT"},
    {Op::Alias, "CP863", "IBM863"},
    {Op::Replica, "IBM864", "ASCII-8BIT"},
    {Op::Alias, "CP864", "IBM864"},
    {Op::Replica, "IBM865", "ASCII-8BIT"},
    {Op::Alias, "CP865", "IBM865"},
    {Op::Replica, "IBM866", "ASCII-8BIT"},
    {Op::Alias, "CP866", "IBM866"},
    {Op::Replica, "IBM869", "ASCII-8BIT"},
    {Op::Alias, "CP869", "IBM869"},
    {Op::Replica, "Windows-1258", "ASCII-8BIT"},
    {Op::Alias, "CP1258", "Windows-1258"},
    {Op::Replica, "GB1988", "ASCII-8BIT"},
    {Op::Replica, "macCentEuro", "ASCII-8BIT"},
    {Op::Replica, "macCroatian", "ASCII-8BIT"},
    {Op::Replica, "macCyrillic", "ASCII-8BIT"},
    {Op::Replica, "macGreek", "ASCII-8BIT"},
    {Op::Replica, "macIceland", "ASCII-8BIT"},
    {Op::Replica, "macRoman", "ASCII-8BIT"},
    {Op::Replica, "macRomania", "ASCII-8BIT"},
    {Op::Replica, "macThai", "ASCII-8BIT"},
    {Op::Replica, "macTurkish", "ASCII-8BIT"},
    {Op::Replica, "macUkraine", "ASCII-8BIT"},
    {Op::Replica, "CP950", "Big5"},
    {Op::Base, "Big5-HKSCS", "Big5"},
    {Op::Alias, "Big5-HKSCS:2008", "Big5-HKSCS"},
    {Op::Replica, "CP951", "Big5-HKSCS"},
    {Op::Base, "Big5-UAO", "Big5"},
    {Op::Replica, "stateless-ISO-2022-JP", "Emacs-Mule"},
    {Op::Alias, "eucJP", "EUC-JP"},
    {Op::Replica, "eucJP-ms", "EUC-JP"},
    {Op::Alias, "euc-jp-ms", "eucJP-ms"},
    {Op::Replica, "CP51932", "EUC-JP"},
    {Op::Replica, "EUC-JP-2004", "EUC-JP"},
    {Op::Alias, "EUC-JISX0213", "EUC-JP-2004"},
    {Op::Alias, "eucKR", "EUC-KR"},
    {Op::Alias, "eucTW", "EUC-TW"},
    {Op::Alias, "EUC-CN", "GB2312"},
    {Op::Alias, "eucCN", "GB2312"},
    {Op::Replica, "GB12345", "GB2312"},
    {Op::Alias, "CP936", "GBK"},
    {Op::Dummy, "ISO-2022-JP", nullptr},
    {Op::Alias, "ISO2022-JP", "ISO-2022-JP"},
    {Op::Replica, "ISO-2022-JP-2", "ISO-2022-JP"},
    {Op::Alias, "ISO2022-JP2", "ISO-2022-JP-2"},
    {Op::Replica, "CP50220", "ISO-2022-JP"},
    {Op::Replica, "CP50221", "ISO-2022-JP"},
    {Op::Alias, "ISO8859-1", "ISO-8859-1"},
    {Op::Replica, "Windows-1252", "ISO-8859-1"},
    {Op::Alias, "CP1252", "Windows-1252"},
    {Op::Alias, "ISO8859-2", "ISO-8859-2"},
    {Op::Replica, "Windows-1250", "ISO-8859-2"},
    {Op::Alias, "CP1250", "Windows-1250"},
    {Op::Alias, "ISO8859-3", "ISO-8859-3"},
    {Op::Alias, "ISO8859-4", "ISO-8859-4"},
    {Op::Alias, "ISO8859-5", "ISO-8859-5"},
    {Op::Alias, "ISO8859-6", "ISO-8859-6"},
    {Op::Replica, "Windows-1256", "ISO-8859-6"},
    {Op::Alias, "CP1256", "Windows-1256"},
    {Op::Alias, "ISO8859-7", "ISO-8859-7"},
    {Op::Replica, "Windows-1253", "ISO-8859-7"},
    {Op::Alias, "CP1253", "Windows-1253"},
    {Op::Alias, "ISO8859-8", "ISO-8859-8"},
    {Op::Replica, "Windows-1255", "ISO-8859-8"},
    {Op::Alias, "CP1255", "Windows-1255"},
    {Op::Alias, "ISO8859-9", "ISO-8859-9"},
    {Op::Replica, "Windows-1254", "ISO-8859-9"},
    {Op::Alias, "CP1254", "Windows-1254"},
    {Op::Alias, "ISO8859-10", "ISO-8859-10"},
    {Op::Alias, "ISO8859-11", "ISO-8859-11"},
    {Op::Replica, "TIS-620", "ISO-8859-11"},
    {Op::Replica, "Windows-874", "ISO-8859-11"},
    {Op::Alias, "CP874", "Windows-874"},
    {Op::Alias, "ISO8859-13", "ISO-8859-13"},
    {Op::Replica, "Windows-1257", "ISO-8859-13"},
    {Op::Alias, "CP1257", "Windows-1257"},
    {Op::Alias, "ISO8859-14", "ISO-8859-14"},
    {Op::Alias, "ISO8859-15", "ISO-8859-15"},
    {Op::Alias, "ISO8859-16", "ISO-8859-16"},
    {Op::Alias, "CP878", "KOI8-R"},
    {Op::Replica, "MacJapanese", "Shift_JIS"},
    {Op::Alias, "MacJapan", "MacJapanese"},
    {Op::Alias, "ASCII", "US-ASCII"},
    {Op::Alias, "ANSI_X3.4-1968", "US-ASCII"},
    {Op::Alias, "646", "US-ASCII"},
    {Op::Dummy, "UTF-7", nullptr},
    {Op::Alias, "CP65000", "UTF-7"},
    {Op::Alias, "CP65001", "UTF-8"},
    {Op::Replica, "UTF8-MAC", "UTF-8"},
    {Op::Alias, "UTF-8-MAC", "UTF8-MAC"},
    {Op::Alias, "UTF-8-HFS", "UTF8-MAC"},
    {Op::DummyUnicode, "UTF-16", nullptr},
    {Op::DummyUnicode, "UTF-32", nullptr},
    {Op::Alias, "UCS-2BE", "UTF-16BE"},
    {Op::Alias, "UCS-4BE", "UTF-32BE"},
    {Op::Alias, "UCS-4LE", "UTF-32LE"},
    {Op::Alias, "CP932", "Windows-31J"},
    {Op::Alias, "csWindows31J", "Windows-31J"},
    {Op::Alias, "SJIS", "Windows-31J"},
    {Op::Alias, "PCK", "Windows-31J"},
    {Op::Alias, "CP1251", "Windows-1251"},
    {Op::Replica, "UTF8-DoCoMo", "UTF-8"},
    {Op::Replica, "SJIS-DoCoMo", "Windows-31J"},
    {Op::Replica, "UTF8-KDDI", "UTF-8"},
    {Op::Replica, "SJIS-KDDI", "Windows-31J"},
    {Op::Replica, "ISO-2022-JP-KDDI", "ISO-2022-JP"},
    {Op::Replica, "stateless-ISO-2022-JP-KDDI", "stateless-ISO-2022-JP"},
    {Op::Replica, "UTF8-SoftBank", "UTF-8"},
    {Op::Replica, "SJIS-SoftBank", "Windows-31J"},
};

// 37 declarations, 66 aliases, 58 replicas, 4 dummies (two of them Unicode), 2 bases;
// the two Unicode dummies make two calls each.
constexpr int count(Op op) {
  int n = 0;
  // The comparison adds 1 or 0, so a kind without rows counts 0.
  for (const Call &c : kCalls) n += c.op == op;
  return n;
}
// The build stops when a row is added or dropped without its count being updated, and when an
// alias is turned into a replica, as 66 and 58 would become 65 and 59. Only kinds are counted, so
// the names in a row still have to be checked by eye.
static_assert(count(Op::Declare) == 37 && count(Op::Alias) == 66 && count(Op::Replica) == 58 &&
              count(Op::Dummy) + count(Op::DummyUnicode) == 4 && count(Op::Base) == 2);
// The table has 37 + 66 + 58 + 4 + 2 = 167 rows, and the two Unicode dummies add one call each,
// giving 169. This catches what the check above lets through: UTF-16 changed to a plain Dummy
// keeps the sum of dummies at 4 but brings this total to 168, and a row of a new kind raises it to
// 170.
static_assert(std::size(kCalls) + count(Op::DummyUnicode) == 169);

}  // namespace

extern "C" ZT_API void Init_charsetreg(void) {
  for (const Call &c : kCalls) {
    switch (c.op) {
      case Op::Declare: zt_charsetreg_declare(c.name); break;
      // The new name goes first and the one it stands for second, as in the table: CP437, then
      // IBM437.
      case Op::Alias: zt_charsetreg_alias(c.name, c.other); break;
      // The source may itself be a replica: CP852 is made from IBM852, which is made from
      // ASCII-8BIT, so the row for IBM852 has to run first.
      case Op::Replica: zt_charsetreg_replicate(c.name, c.other); break;
      // A dummy has no source but can be one: ISO-2022-JP is later replicated as ISO-2022-JP-2,
      // CP50220, CP50221 and ISO-2022-JP-KDDI.
      case Op::Dummy: zt_charsetreg_dummy(c.name); break;
      // The dummy has to exist before it can be marked as Unicode, and nesting the calls fixes
      // that order: the inner call's result tells the outer one which encoding to mark.
      case Op::DummyUnicode: zt_charsetreg_set_unicode(zt_charsetreg_dummy(c.name)); break;
      // Big5-HKSCS and Big5-UAO are declared in their own right and have their own length rules,
      // so they are tied to Big5 as a base instead of being replicated from it like CP950.
      case Op::Base: zt_enc_set_base(c.name, c.other); break;
    }
  }
}
