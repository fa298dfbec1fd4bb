// Digest::Instance: the generic digest methods, built on the primitives update, finish,
// reset and block_length that a concrete class supplies.
#include <cstring>

#include "digest_internal.h"

namespace zolt::digest {

namespace {

// The Instance module registers these fallbacks so that a class lacking a primitive fails with an
// error that names both the class and the primitive. A concrete class overrides them by defining
// methods of the same name.
[[noreturn]] void unimplemented(zt_value self, const char *primitive) {
  zt_raise(zt_eRuntimeError, "%s does not implement %s()", zt_obj_classname(self), primitive);
}

zt_value instance_update(zt_value self, zt_value) { unimplemented(self, "update"); }
zt_value instance_finish(zt_value self) { unimplemented(self, "finish"); }
zt_value instance_reset(zt_value self) { unimplemented(self, "reset"); }
zt_value instance_block_length(zt_value self) { unimplemented(self, "block_length"); }

// Works for a class that supplies only the primitives: it computes a digest on a clone and
// measures it, so the receiver's input is untouched but a full finish is paid for. A class that
// knows its length can override this method.
zt_value instance_digest_length(zt_value self) {
  zt_value d = instance_digest(0, nullptr, self);
  zt_string_value(&d);
  return ZT_LONG2NUM(zt_string_length(d));
}

// Two digest objects compare by raw digest bytes. Anything else is taken as text and compared with
// this object's hexadecimal form, so a digest equals its own lower-case hex string but not its raw
// bytes.
zt_value instance_equal(zt_value self, zt_value other) {
  zt_value str1, str2;
  if (ZT_TEST(zt_obj_is_kind_of(other, mDigest_Instance))) {
    str1 = instance_digest(0, nullptr, self);
    str2 = instance_digest(0, nullptr, other);
  } else {
    str1 = instance_to_s(self);
    str2 = other;
  }
  zt_string_value(&str1);
  zt_string_value(&str2);
  return ZT_BOOL(zt_string_length(str1) == zt_string_length(str2) && zt_str_cmp(str1, str2) == 0);
}

zt_value instance_inspect(zt_value self) {
  const char *cname = zt_obj_classname(self);
  const long cname_len = static_cast<long>(std::strlen(cname));
  // The fixed characters take 5 of the 69 extra bytes, leaving 64 for the hex text, which is
  // exactly what a 32-byte digest needs.
  zt_value str = zt_str_buf_new(cname_len + 69);
  zt_str_buf_cat(str, "#<", 2);
  zt_str_buf_cat(str, cname, cname_len);
  zt_str_buf_cat(str, ": ", 2);
  zt_str_buf_append(str, instance_hexdigest(0, nullptr, self));
  zt_str_buf_cat(str, ">", 1);
  return str;
}

// The clone carries over the input absorbed so far, so the reset is what makes the new object
// empty.
zt_value instance_new(zt_value self) {
  zt_value copy = zt_obj_clone(self);
  zt_funcall(copy, ids.reset, 0);
  return copy;
}

// Finishes the receiver itself, not a clone, so the value must be taken before the reset discards
// the state.
zt_value instance_digest_bang(zt_value self) {
  zt_value value = zt_funcall(self, ids.finish, 0);
  zt_funcall(self, ids.reset, 0);
  return value;
}

zt_value instance_hexdigest_bang(zt_value self) {
  zt_value value = zt_funcall(self, ids.finish, 0);
  zt_funcall(self, ids.reset, 0);
  return hexencode_str_new(value);
}

// Goes through method dispatch, so an overriding digest_length also decides length and size.
zt_value instance_length(zt_value self) { return zt_funcall(self, ids.digest_length, 0); }

}  // namespace

// With an argument: the digest of that string alone, leaving the receiver reset. Without
// one: the digest so far, taken from a clone so the receiver keeps its input.
zt_value instance_digest(int argc, const zt_value *argv, zt_value self) {
  zt_value str = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "01", &str);
  // Tests argc and not str, so an explicitly passed nil still counts as an argument and goes to
  // update.
  if (argc > 0) {
    // The first reset drops earlier input so that it cannot mix with str; the last one clears the
    // finished state.
    zt_funcall(self, ids.reset, 0);
    zt_funcall(self, ids.update, 1, str);
    zt_value value = zt_funcall(self, ids.finish, 0);
    zt_funcall(self, ids.reset, 0);
    return value;
  }
  // Finishing alters the state, so it is done on a copy and the receiver can go on taking updates.
  zt_value clone = zt_obj_clone(self);
  return zt_funcall(clone, ids.finish, 0);
}

zt_value instance_hexdigest(int argc, const zt_value *argv, zt_value self) {
  return hexencode_str_new(instance_digest(argc, argv, self));
}

// Dispatches hexdigest, so a class that overrides it changes to_s and the text comparison in ==,
// while inspect keeps using the generic body.
zt_value instance_to_s(zt_value self) { return zt_funcall(self, ids.hexdigest, 0); }

void setup_instance() {
  mDigest_Instance = zt_define_module_under(mDigest, "Instance");
  zt_value m = mDigest_Instance;
  zt_define_method(m, "update", method_fn(instance_update), 1);
  zt_define_method(m, "<<", method_fn(instance_update), 1);
  zt_define_private_method(m, "finish", method_fn(instance_finish), 0);
  zt_define_method(m, "reset", method_fn(instance_reset), 0);
  zt_define_method(m, "digest_length", method_fn(instance_digest_length), 0);
  zt_define_method(m, "block_length", method_fn(instance_block_length), 0);
  zt_define_method(m, "==", method_fn(instance_equal), 1);
  zt_define_method(m, "inspect", method_fn(instance_inspect), 0);
  zt_define_method(m, "new", method_fn(instance_new), 0);
  zt_define_method(m, "digest", method_fn(instance_digest), -1);
  zt_define_method(m, "digest!", method_fn(instance_digest_bang), 0);
  zt_define_method(m, "hexdigest", method_fn(instance_hexdigest), -1);
  zt_define_method(m, "hexdigest!", method_fn(instance_hexdigest_bang), 0);
  zt_define_method(m, "to_s", method_fn(instance_to_s), 0);
  zt_define_method(m, "length", method_fn(instance_length), 0);
  zt_define_method(m, "size", method_fn(instance_length), 0);
}

}  // namespace zolt::digest
