// Curses::MouseEvent and the mouse functions of Curses.
#include "curses_internal.h"

namespace zolt::curses {

namespace {

// Gives a script object ownership of one library mouse event. curses_getmouse builds the record
// and fills it from the library's event queue, the field readers and curses_ungetmouse reach it
// through get_mouse, and mousedata_free releases it together with the object. Scripts cannot make
// one themselves, because setup_mouse removes `new`.
struct MouseData {
  MEVENT *mevent;
};

void mousedata_free(void *p) {
  auto *md = static_cast<MouseData *>(p);
  if (!md) return;
  if (md->mevent) zolt_xfree(md->mevent);
  zolt_xfree(md);
}

size_t mousedata_memsize(const void *p) {
  auto *md = static_cast<const MouseData *>(p);
  if (!md) return 0;
  return sizeof(MouseData) + (md->mevent ? sizeof(void *) : 0);
}

const zt_data_descriptor mousedata_type = {
    "mousedata", nullptr, mousedata_free, mousedata_memsize, {nullptr, nullptr}, nullptr, nullptr};

// At safe level 4 an untainted object is refused before its type is even checked. A null mevent
// raises as well, so callers can dereference the result directly.
MEVENT *get_mouse(zt_value obj) {
  if (!tainted(obj) && zt_safe_level() >= 4)
    zt_raise(zt_eSecurityError, "Insecure: operation on untainted mouse");
  auto *md = static_cast<MouseData *>(zt_check_typeddata(obj, &mousedata_type));
  if (!md->mevent) zt_raise(zt_eRuntimeError, "no such mouse event");
  return md->mevent;
}

// Cutting to 32 bits first turns a negative field into a large positive number: -1 becomes
// 4294967295.
zt_value u32(long v) { return ZT_ULONG2NUM(static_cast<uint32_t>(v)); }

zt_value curs_mouse_id(zt_value self) { return u32(get_mouse(self)->id); }
zt_value curs_mouse_x(zt_value self) { return u32(get_mouse(self)->x); }
zt_value curs_mouse_y(zt_value self) { return u32(get_mouse(self)->y); }
zt_value curs_mouse_z(zt_value self) { return u32(get_mouse(self)->z); }
zt_value curs_mouse_bstate(zt_value self) { return u32(static_cast<long>(get_mouse(self)->bstate)); }

}  // namespace

zt_value curses_getmouse(zt_value) {
  init_screen();
  auto *md = static_cast<MouseData *>(zolt_xmalloc(sizeof(MouseData)));
  // Stays null until the second allocation succeeds: the object already owns md by then, and
  // mousedata_free tests this pointer.
  md->mevent = nullptr;
  zt_value obj = zt_data_typed_object_alloc(cMouseEvent, md, &mousedata_type);
  md->mevent = static_cast<MEVENT *>(zolt_xmalloc(sizeof(MEVENT)));
  *md->mevent = MEVENT{};
  return getmouse(md->mevent) == OK ? obj : ZT_VALUE_NIL;
}

zt_value curses_ungetmouse(zt_value, zt_value event) {
  init_screen();
  return ok(ungetmouse(get_mouse(event)));
}

zt_value curses_mouseinterval(zt_value, zt_value interval) {
  init_screen();
  return ZT_BOOL(mouseinterval(zt_num2int_inline(interval)) != 0);
}

zt_value curses_mousemask(zt_value, zt_value mask) {
  init_screen();
  auto m = static_cast<mmask_t>(zt_num2uint(mask));
  // The result is the mask the library accepted, which can hold fewer bits than were asked for.
  return ZT_INT2NUM(static_cast<int32_t>(mousemask(m, nullptr)));
}

void setup_mouse() {
  cMouseEvent = zt_define_class_under(mCurses, "MouseEvent", zt_cObject);
  zt_undef_method(zt_class_of(cMouseEvent), "new");
  define_methods(cMouseEvent, {
      {"eid", method_fn(curs_mouse_id), 0},
      {"x", method_fn(curs_mouse_x), 0},
      {"y", method_fn(curs_mouse_y), 0},
      {"z", method_fn(curs_mouse_z), 0},
      {"bstate", method_fn(curs_mouse_bstate), 0},
  });
}

}  // namespace zolt::curses
