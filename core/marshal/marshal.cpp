// The Marshal module: its two functions, the version constants and the C API.
#include "marshal/marshal.h"

extern "C" {
ZT_API zt_value zt_mMarshal = 0;
}

namespace zt::marshal {

// Filled once by init_marshal. The port checks in m_dump and zt_marshal_dump read ids.write, so
// neither may run before that.
Ids ids;

namespace {

// Marshal.dump(obj[, port][, limit])
zt_value m_dump(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 3) raise_arity(argc, 1, 3);
  zt_value port = ZT_VALUE_NIL;
  int limit = -1;
  // With three arguments the positions are fixed: port second, limit third. A nil limit keeps -1,
  // which means no depth limit.
  if (argc == 3) {
    if (argv[2] != ZT_VALUE_NIL) limit = (int)zt_num2int(argv[2]);
    port = argv[1];
  } else if (argc == 2) {
    // Two arguments are told apart by type: dump(obj, 3) sets limit to 3 and leaves port nil,
    // while any other non-nil value is taken as the port.
    if (ZT_FIXNUM_P(argv[1])) limit = (int)zt_num2int(argv[1]);
    else if (argv[1] != ZT_VALUE_NIL) port = argv[1];
  }
  if (port != ZT_VALUE_NIL) {
    if (!zt_respond_to(port, ids.write)) raise_str(zt_eTypeError, "instance of IO needed");
    // Only write is required of a port. binmode is called when the port has it, before dump gets
    // to write any bytes.
    if (zt_respond_to(port, ids.binmode)) zt_funcall(port, ids.binmode, 0);
  }
  return dump(argv[0], port, limit);
}

// Marshal.load(source[, proc])
zt_value m_load(int argc, const zt_value *argv, zt_value) {
  if (argc < 1 || argc > 2) raise_arity(argc, 1, 2);
  return load(argv[0], argc == 2 ? argv[1] : ZT_VALUE_NIL);
}

}  // namespace

}  // namespace zt::marshal

extern "C" {

// Unlike m_dump, this entry takes no depth limit and does not switch the port to binmode.
zt_value zt_marshal_dump(zt_value obj, zt_value port) {
  using namespace zt::marshal;
  if (port != ZT_VALUE_NIL && !zt_respond_to(port, ids.write))
    zt::raise_str(zt_eTypeError, "instance of IO needed");
  return dump(obj, port, -1);
}

zt_value zt_marshal_load(zt_value port) { return zt::marshal::load(port, ZT_VALUE_NIL); }

}  // extern "C"

namespace zt {

void init_marshal() {
  using namespace zt::marshal;
  // The names are interned before the functions are defined, so no call through the module can see
  // an unset id.
  ids.marshal_dump = zt_intern("marshal_dump");
  ids.marshal_load = zt_intern("marshal_load");
  ids.dump = zt_intern("_dump");
  ids.load = zt_intern("_load");
  ids.dump_data = zt_intern("_dump_data");
  ids.load_data = zt_intern("_load_data");
  ids.write = zt_intern("write");
  ids.read = zt_intern("read");
  ids.getbyte = zt_intern("getbyte");
  ids.binmode = zt_intern("binmode");
  ids.to_str = zt_intern("to_str");
  ids.call = zt_intern("call");
  ids.E = zt_intern("E");
  ids.encoding = zt_intern("encoding");
  ids.excl = zt_intern("excl");
  ids.begin = zt_intern("begin");
  ids.end = zt_intern("end");
  ids.default_proc = zt_intern("default_proc");

  zt_mMarshal = zt_define_module("Marshal");
  // Arity -1 hands over argc and argv unchecked, which is why m_dump and m_load count their
  // arguments themselves.
  zt_define_module_function(zt_mMarshal, "dump", fn(m_dump), -1);
  zt_define_module_function(zt_mMarshal, "load", fn(m_load), -1);
  // Same function as load, so the two names cannot drift apart.
  zt_define_module_function(zt_mMarshal, "restore", fn(m_load), -1);
  zt_define_const(zt_mMarshal, "MAJOR_VERSION", ZT_INT2FIX(MAJOR));
  zt_define_const(zt_mMarshal, "MINOR_VERSION", ZT_INT2FIX(MINOR));
}

}  // namespace zt
