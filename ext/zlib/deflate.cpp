// Zlib::Deflate and Zlib::Inflate over the stream core, and the one-shot Zlib.deflate and
// Zlib.inflate.
#include "zlib_internal.h"

namespace zolt::zlib {

namespace {

// nil gives the default; anything else must be an immediate integer of 32 bits.
int int_arg(zt_value v, int def) {
  if (v == ZT_VALUE_NIL) return def;
  zt_check_type(v, T_FIXNUM);
  return (int)zt_fix2int(v);
}

uLong adler_fn(uLong s, const Bytef *p, uInt n) { return adler32(s, p, n); }

// ---- one-shot ----

struct OneShot {
  zstream *z;
  zt_value src;
};

// Runs as the ensure step of the one-shot calls, so the library stream is ended whether the run
// returned or raised.
zt_value end_temporary(zt_value arg) {
  return zstream_end(reinterpret_cast<zstream *>((uintptr_t)arg));
}

zt_value deflate_run(zt_value arg) {
  auto *a = reinterpret_cast<OneShot *>((uintptr_t)arg);
  zstream_run(a->z, zt_string_ptr(a->src), (long)zt_string_length(a->src), Z_FINISH);
  return zstream_detach_buffer(a->z);
}

zt_value inflate_run(zt_value arg) {
  auto *a = reinterpret_cast<OneShot *>((uintptr_t)arg);
  zstream_run(a->z, zt_string_ptr(a->src), (long)zt_string_length(a->src), Z_SYNC_FLUSH);
  // The first pass feeds all the input; this one offers none and asks for the end of the stream,
  // which truncated data cannot reach.
  zstream_run(a->z, "", 0, Z_FINISH);
  return zstream_detach_buffer(a->z);
}

zt_value deflate_s_deflate(int argc, const zt_value *argv, zt_value) {
  zt_value src = ZT_VALUE_NIL, v_level = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "11", &src, &v_level);
  // Level and source are converted before deflateInit, so a bad argument raises while there is no
  // library stream to end.
  int level = int_arg(v_level, Z_DEFAULT_COMPRESSION);
  zt_string_value(&src);
  zstream z;
  zstream_init(&z, &deflate_funcs);
  int err = deflateInit(&z.stream, level);
  if (err != Z_OK) raise_zlib_error(err, z.stream.msg);
  z.flags |= ZS_READY;
  OneShot args{&z, src};
  zt_value dst = zt_ensure(deflate_run, (zt_value)(uintptr_t)&args, end_temporary,
                           (zt_value)(uintptr_t)&z);
  if (dst != ZT_VALUE_NIL) taint_from(dst, src);
  keep_alive(src);
  return dst;
}

zt_value inflate_s_inflate(zt_value, zt_value src) {
  zt_string_value(&src);
  zstream z;
  zstream_init(&z, &inflate_funcs);
  // Expects a zlib header and the default window; only Inflate objects take a window size of their
  // own.
  int err = inflateInit(&z.stream);
  if (err != Z_OK) raise_zlib_error(err, z.stream.msg);
  z.flags |= ZS_READY;
  OneShot args{&z, src};
  zt_value dst = zt_ensure(inflate_run, (zt_value)(uintptr_t)&args, end_temporary,
                           (zt_value)(uintptr_t)&z);
  if (dst != ZT_VALUE_NIL) taint_from(dst, src);
  keep_alive(src);
  return dst;
}

// ---- Zlib::Deflate ----

zt_value deflate_alloc(zt_value klass) { return zstream_new(klass, &deflate_funcs); }

zt_value deflate_initialize(int argc, const zt_value *argv, zt_value obj) {
  // The raw accessor is used because the ready flag is set only at the end, once the library
  // stream exists. Omitted arguments take defaults: with just 9 given, zlib gets level 9, a 15-bit
  // window and memory level 8.
  zstream *z = get_zstream_raw(obj);
  zt_value level = ZT_VALUE_NIL, wbits = ZT_VALUE_NIL, memlevel = ZT_VALUE_NIL,
           strategy = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "04", &level, &wbits, &memlevel, &strategy);
  int err = deflateInit2(&z->stream, int_arg(level, Z_DEFAULT_COMPRESSION), Z_DEFLATED,
                         int_arg(wbits, MAX_WBITS), int_arg(memlevel, 8),
                         int_arg(strategy, Z_DEFAULT_STRATEGY));
  if (err != Z_OK) raise_zlib_error(err, z->stream.msg);
  z->flags |= ZS_READY;
  return obj;
}

// A hidden copy of a buffer string, or nil.
zt_value copy_hidden(zt_value buf) {
  if (buf == ZT_VALUE_NIL) return ZT_VALUE_NIL;
  return zt_obj_hide(new_bytes(zt_string_ptr(buf), (long)zt_string_length(buf)));
}

zt_value deflate_init_copy(zt_value self, zt_value orig) {
  zstream *z1 = get_zstream_raw(self);
  zstream *z2 = get_zstream(orig);
  // Copying onto itself must stop here, or the step below would end the very stream it is about to
  // copy.
  if (z1 == z2) return self;
  // a receiver that already has a library stream ends it first, or it would leak
  if (zs_is_ready(z1)) {
    zstream_check_idle(z1);
    z1->func->end(&z1->stream);
    // Cleared before the copy, so that if deflateCopy fails the receiver no longer counts as ready
    // with a stream that has ended.
    z1->flags = 0;
  }
  int err = deflateCopy(&z1->stream, &z2->stream);
  if (err != Z_OK) raise_zlib_error(err, nullptr);
  z1->in_buffer = copy_hidden(z2->in_buffer);
  z1->out_buffer = copy_hidden(z2->out_buffer);
  z1->out_filled = z2->out_filled;
  z1->flags = z2->flags;
  // deflateCopy duplicates the whole stream struct, so next_out still points into the source's
  // buffer. It is moved to the same offset in the copy's own buffer: with out_filled at 100, to
  // byte 100.
  z1->stream.next_out = z1->out_buffer == ZT_VALUE_NIL
                            ? Z_NULL
                            : (Bytef *)zt_string_ptr(z1->out_buffer) + z1->out_filled;
  // The opaque pointer was copied too and must name the receiver, not the source.
  z1->stream.opaque = (voidpf)(uintptr_t)self;
  return self;
}

void do_deflate(zstream *z, zt_value obj, zt_value src, int flush) {
  if (src == ZT_VALUE_NIL) {
    zstream_run(z, "", 0, Z_FINISH);
    return;
  }
  zt_string_value(&src);
  taint_from(obj, src);
  // An empty string with no flush would give zlib nothing to do, so the run is skipped; with a
  // flush mode it still pushes out pending data.
  if (flush != Z_NO_FLUSH || zt_string_length(src) > 0)
    zstream_run(z, zt_string_ptr(src), (long)zt_string_length(src), flush);
  keep_alive(src);
}

zt_value deflate_deflate(int argc, const zt_value *argv, zt_value obj) {
  zstream *z = get_zstream(obj);
  zt_value src = ZT_VALUE_NIL, v_flush = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "11", &src, &v_flush);
  do_deflate(z, obj, src, int_arg(v_flush, Z_NO_FLUSH));
  return zstream_detach_buffer(z);
}

zt_value deflate_addstr(zt_value obj, zt_value src) {
  // Output stays in the stream's buffer until a later deflate or flush detaches it; returning obj
  // allows chaining.
  do_deflate(get_zstream(obj), obj, src, Z_NO_FLUSH);
  return obj;
}

zt_value deflate_flush(int argc, const zt_value *argv, zt_value obj) {
  zstream *z = get_zstream(obj);
  zt_value v_flush = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "01", &v_flush);
  int flush = int_arg(v_flush, Z_SYNC_FLUSH);
  // Z_NO_FLUSH skips the run and merely hands over output that is already buffered.
  if (flush != Z_NO_FLUSH) zstream_run(z, "", 0, flush);
  return zstream_detach_buffer(z);
}

zt_value deflate_params(zt_value obj, zt_value v_level, zt_value v_strategy) {
  zstream *z = get_zstream(obj);
  int level = int_arg(v_level, Z_DEFAULT_COMPRESSION);
  int strategy = int_arg(v_strategy, Z_DEFAULT_STRATEGY);
  // the library may flush pending output here, and refuses a null output position
  if (z->stream.avail_out == 0) zstream_expand_buffer(z);
  uInt n = z->stream.avail_out;
  int err = deflateParams(&z->stream, level, strategy);
  // Output written by the library is measured by the drop in free space: going from 1000 to 940
  // adds 60 to out_filled.
  z->out_filled += n - z->stream.avail_out;
  while (err == Z_BUF_ERROR) {
    zt_warning("deflateParams() returned Z_BUF_ERROR");
    zstream_expand_buffer(z);
    // Expanding changes the free space, so n is read again before each retry; the old value would
    // make the count wrong.
    n = z->stream.avail_out;
    err = deflateParams(&z->stream, level, strategy);
    z->out_filled += n - z->stream.avail_out;
  }
  if (err != Z_OK) raise_zlib_error(err, z->stream.msg);
  return ZT_VALUE_NIL;
}

zt_value deflate_set_dictionary(zt_value obj, zt_value dic) {
  zstream *z = get_zstream(obj);
  zt_value src = dic;
  zt_string_value(&src);
  int err = deflateSetDictionary(&z->stream, (const Bytef *)zt_string_ptr(src),
                                 (uInt)zt_long2int_inline(zt_string_length(src)));
  if (err != Z_OK) raise_zlib_error(err, z->stream.msg);
  keep_alive(src);
  return dic;
}

// ---- Zlib::Inflate ----

zt_value inflate_alloc(zt_value klass) {
  zt_value obj = zstream_new(klass, &inflate_funcs);
  // Created at allocation, not in initialize, so add_dictionary finds a hash even when a
  // subclass's initialize does not call this one.
  zt_ivar_set(obj, ids.dictionaries, zt_hash_new());
  return obj;
}

zt_value inflate_initialize(int argc, const zt_value *argv, zt_value obj) {
  zstream *z = get_zstream_raw(obj);
  zt_value wbits = ZT_VALUE_NIL;
  zt_scan_args(argc, argv, "01", &wbits);
  int err = inflateInit2(&z->stream, int_arg(wbits, MAX_WBITS));
  if (err != Z_OK) raise_zlib_error(err, z->stream.msg);
  z->flags |= ZS_READY;
  return obj;
}

zt_value inflate_add_dictionary(zt_value obj, zt_value dictionary) {
  zt_value dicts = zt_ivar_get(obj, ids.dictionaries);
  // zlib names the preset dictionary a stream needs by its Adler-32 checksum, so that is the key;
  // adding the same bytes again replaces the entry.
  zt_value checksum = do_checksum(1, &dictionary, adler_fn);
  zt_hash_aset(dicts, checksum, dictionary);
  return obj;
}

void do_inflate(zstream *z, zt_value obj, zt_value src) {
  if (src == ZT_VALUE_NIL) {
    zstream_run(z, "", 0, Z_FINISH);
    return;
  }
  zt_string_value(&src);
  taint_from(obj, src);
  // Even an empty string runs the stream when earlier input is still waiting in in_buffer.
  if (zt_string_length(src) > 0 || z->in_buffer != ZT_VALUE_NIL)
    zstream_run(z, zt_string_ptr(src), (long)zt_string_length(src), Z_SYNC_FLUSH);
  keep_alive(src);
}

// After the end of the compressed data, further input passes through unchanged.
void inflate_after_end(zstream *z, zt_value obj, zt_value src) {
  zt_string_value(&src);
  taint_from(obj, src);
  zstream_append_buffer(z, zt_string_ptr(src), (long)zt_string_length(src));
  keep_alive(src);
}

zt_value inflate_inflate(zt_value obj, zt_value src) {
  zstream *z = get_zstream(obj);
  if (zs_is_finished(z)) {
    if (src == ZT_VALUE_NIL) return zstream_detach_buffer(z);
    inflate_after_end(z, obj, src);
    // The appended bytes are not returned by this call; they wait in the buffer for a later
    // detach, hence the empty result.
    zt_value dst = zt_str_new(nullptr, 0);
    taint_from(dst, obj);
    return dst;
  }
  do_inflate(z, obj, src);
  zt_value dst = zstream_detach_buffer(z);
  // The output is detached first, so dst holds only decompressed data. Input after the end of the
  // stream goes to the buffer afterwards and comes out of a later call.
  if (zs_is_finished(z)) zstream_passthrough_input(z);
  return dst;
}

zt_value inflate_addstr(zt_value obj, zt_value src) {
  zstream *z = get_zstream(obj);
  if (zs_is_finished(z)) {
    if (src != ZT_VALUE_NIL) inflate_after_end(z, obj, src);
  } else {
    do_inflate(z, obj, src);
    // Nothing is detached here, so decompressed data and trailing input end up in the buffer one
    // after the other.
    if (zs_is_finished(z)) zstream_passthrough_input(z);
  }
  return obj;
}

zt_value inflate_sync(zt_value obj, zt_value src) {
  zstream *z = get_zstream(obj);
  zt_string_value(&src);
  bool ok = zstream_sync(z, zt_string_ptr(src), (long)zt_string_length(src));
  keep_alive(src);
  return ZT_BOOL(ok);
}

zt_value inflate_sync_point_p(zt_value obj) {
  zstream *z = get_zstream(obj);
  int err = inflateSyncPoint(&z->stream);
  // inflateSyncPoint answers 1 or 0, or a negative code such as Z_STREAM_ERROR, which is raised.
  if (err == 1) return ZT_VALUE_TRUE;
  if (err == 0) return ZT_VALUE_FALSE;
  raise_zlib_error(err, z->stream.msg);
}

}  // namespace

zt_value inflate_set_dictionary(zt_value obj, zt_value dic) {
  // Checks that the stream is ready but not that it is idle, so this function can also be called
  // in the middle of a run; the script method adds the idle check.
  zstream *z = get_zstream_raw(obj);
  if (!zs_is_ready(z)) zt_raise(cZError, "stream is not ready");
  zt_value src = dic;
  zt_string_value(&src);
  int err = inflateSetDictionary(&z->stream, (const Bytef *)zt_string_ptr(src),
                                 (uInt)zt_long2int_inline(zt_string_length(src)));
  if (err != Z_OK) raise_zlib_error(err, z->stream.msg);
  keep_alive(src);
  return dic;
}

namespace {
zt_value inflate_m_set_dictionary(zt_value obj, zt_value dic) {
  zstream_check_idle(get_zstream(obj));
  return inflate_set_dictionary(obj, dic);
}
}  // namespace

// mZlib and cZStream must be defined before this runs. The one-shot functions are registered
// twice, so Zlib.deflate and Zlib::Deflate.deflate run the same code, as do the two inflate names.
void setup_deflate_inflate() {
  cDeflate = zt_define_class_under(mZlib, "Deflate", cZStream);
  zt_define_singleton_method(cDeflate, "deflate", zolt::method_fn(deflate_s_deflate), -1);
  zt_define_singleton_method(mZlib, "deflate", zolt::method_fn(deflate_s_deflate), -1);
  zt_define_alloc_func(cDeflate, deflate_alloc);
  zolt::define_methods(cDeflate, {
      {"initialize", zolt::method_fn(deflate_initialize), -1},
      {"initialize_copy", zolt::method_fn(deflate_init_copy), 1},
      {"deflate", zolt::method_fn(deflate_deflate), -1},
      {"<<", zolt::method_fn(deflate_addstr), 1},
      {"flush", zolt::method_fn(deflate_flush), -1},
      {"params", zolt::method_fn(deflate_params), 2},
      {"set_dictionary", zolt::method_fn(deflate_set_dictionary), 1},
  });

  cInflate = zt_define_class_under(mZlib, "Inflate", cZStream);
  zt_define_singleton_method(cInflate, "inflate", zolt::method_fn(inflate_s_inflate), 1);
  zt_define_singleton_method(mZlib, "inflate", zolt::method_fn(inflate_s_inflate), 1);
  zt_define_alloc_func(cInflate, inflate_alloc);
  zolt::define_methods(cInflate, {
      {"initialize", zolt::method_fn(inflate_initialize), -1},
      {"add_dictionary", zolt::method_fn(inflate_add_dictionary), 1},
      {"inflate", zolt::method_fn(inflate_inflate), 1},
      {"<<", zolt::method_fn(inflate_addstr), 1},
      {"sync", zolt::method_fn(inflate_sync), 1},
      {"sync_point?", zolt::method_fn(inflate_sync_point_p), 0},
      {"set_dictionary", zolt::method_fn(inflate_m_set_dictionary), 1},
  });
}

}  // namespace zolt::zlib
