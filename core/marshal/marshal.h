// Marshal: the serialised form of objects, version 4.8.
#pragma once

#include "internal.h"

namespace zt::marshal {

constexpr int MAJOR = 4, MINOR = 8;

// The type byte that starts each serialised value.
enum Type : char {
  NIL = '0',
  TRUE = 'T',
  FALSE = 'F',
  FIXNUM = 'i',
  EXTENDED = 'e',
  UCLASS = 'C',
  OBJECT = 'o',
  DATA = 'd',
  USERDEF = 'u',
  USRMARSHAL = 'U',
  FLOAT = 'f',
  BIGNUM = 'l',
  STRING = '"',
  REGEXP = '/',
  ARRAY = '[',
  HASH = '{',
  HASH_DEF = '}',
  STRUCT = 'S',
  MODULE_OLD = 'M',
  CLASS = 'c',
  MODULE = 'm',
  SYMBOL = ':',
  SYMLINK = ';',
  IVAR = 'I',
  LINK = '@',
};

struct Ids {
  zt_ident marshal_dump, marshal_load, dump, load, dump_data, load_data, write, read, getbyte,
      binmode, to_str, call, E, encoding, excl, begin, end, default_proc;
};
extern Ids ids;

// obj serialised; written to port (anything with write) when port is not nil, and then
// port is the result. limit < 0: no depth limit.
zt_value dump(zt_value obj, zt_value port, int limit);
// source: a String or anything with getbyte and read. proc (or nil) sees each value.
zt_value load(zt_value source, zt_value proc);

}  // namespace zt::marshal
