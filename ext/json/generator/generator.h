// Shared declarations of the JSON generator plug-in.
#ifndef ZOLT_JSON_GENERATOR_H
#define ZOLT_JSON_GENERATOR_H

#include "../fbuffer/fbuffer.h"
#include "zolt/zolt.h"

namespace zolt::json {

// Declares the option record behind a State object and the functions through which the State
// methods and the writers use it. state_of reaches the record from a value, cState_prepare_buffer
// readies it for a run, and the generate functions then read it and keep depth up to date. The
// layout strings are owned copies with no terminating zero: each is null when empty and otherwise
// valid for its length field only.
struct json_state {
  char *indent;
  uint64_t indent_len;
  char *space;
  uint64_t space_len;
  char *space_before;
  uint64_t space_before_len;
  char *object_nl;
  uint64_t object_nl_len;
  char *array_nl;
  uint64_t array_nl_len;
  fbuffer *array_separator;
  fbuffer *member_separator;
  fbuffer *key_separator;
  int64_t max_nesting;
  char allow_nan;
  char ascii_only;
  char quirks_mode;
  int64_t depth;
  int64_t buffer_initial_length;
};

// Interned method and option names, filled by Init_generator. Most serve both as the method to
// call and, turned into a symbol, as the key in an options hash.
struct Ids {
  zt_ident to_s, to_json, new_, indent, space, space_before, object_nl, array_nl, max_nesting,
      allow_nan, ascii_only, quirks_mode, depth, buffer_initial_length, pack, unpack, create_id,
      extend, key_p, send, respond_to_p, keys, dup, encode, safe_state_prototype, find;
};
extern Ids ids;

extern zt_value mJSON, mExt, mGenerator, mGeneratorMethods, cState;
extern zt_value eGeneratorError, eNestingError;
extern zt_value utf8_encoding_object;

// state.cpp
json_state *state_of(zt_value self);
zt_value cState_from_state_s(zt_value klass, zt_value opts);
// The caller takes over the returned buffer.
fbuffer *cState_prepare_buffer(zt_value vstate);
zt_value cState_partial_generate(zt_value vstate, zt_value obj);
void setup_state();

// generate.cpp
void generate_json(fbuffer *buffer, zt_value vstate, json_state *state, zt_value obj);
void generate_json_object(fbuffer *buffer, zt_value vstate, json_state *state, zt_value obj);
void generate_json_array(fbuffer *buffer, zt_value vstate, json_state *state, zt_value obj);
void generate_json_string(fbuffer *buffer, zt_value vstate, json_state *state, zt_value obj);
void generate_json_fixnum(fbuffer *buffer, zt_value vstate, json_state *state, zt_value obj);
void generate_json_bignum(fbuffer *buffer, zt_value vstate, json_state *state, zt_value obj);
void generate_json_float(fbuffer *buffer, zt_value vstate, json_state *state, zt_value obj);
void setup_generator_methods();
// Looks up once per run whether the core's own methods the writers skip calling are in place.
void refresh_basic_methods();

// Puts the State's depth back where a run found it when the run ends by an exception.
class DepthGuard {
 public:
  // Create it before the first writer runs, as it records the depth of that moment.
  explicit DepthGuard(json_state *state) : state_(state), depth_(state->depth) {}
  DepthGuard(const DepthGuard &) = delete;
  DepthGuard &operator=(const DepthGuard &) = delete;
  ~DepthGuard() {
    if (!done_) state_->depth = depth_;
  }
  // Call after a normal return, when the writers have already balanced depth themselves; the
  // destructor then leaves it alone.
  void done() { done_ = true; }

 private:
  json_state *state_;
  int64_t depth_;
  bool done_ = false;
};

}  // namespace zolt::json

#endif
