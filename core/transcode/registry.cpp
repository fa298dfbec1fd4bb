// The transcoder registry: pairs declared by the registry plug-in (enc/trans/convreg), the
// records their plug-ins register, and loading a pair's plug-in on first use.
#include <dlfcn.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "vm/vm.h"
#include "transcode/engine.h"
#include "zolt/transcode.h"

namespace zt {

namespace {

struct Pair {
  std::string source, destination, lib;
  const zt_transcoder_def *def = nullptr;
};

std::string folded(const char *s) {
  std::string r = s ? s : "";
  for (char &c : r)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return r;
}

struct Registry {
  std::vector<Pair> pairs;  // declaration order
  std::unordered_map<std::string, size_t> index;  // "src\0dst", folded
  std::unordered_map<std::string, bool> libs_loaded;
  bool convreg_loaded = false;
};
Registry &reg() {
  static auto *r = new Registry;
  return *r;
}
std::string key(const char *src, const char *dst) { return folded(src) + '\0' + folded(dst); }

// Opens enc/trans/<lib>.so once (locally) and calls Init_<lib>; false when either is missing.
bool load_lib(const std::string &lib) {
  Registry &r = reg();
  auto it = r.libs_loaded.find(lib);
  if (it != r.libs_loaded.end()) return it->second;
  std::string path = encoding_plugin_path("trans/" + lib);
  void *h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;  // not remembered: a later try may succeed (descriptors freed, say)
  r.libs_loaded[lib] = true;
  std::string base = lib.substr(lib.rfind('/') + 1);
  if (auto init = (void (*)())dlsym(h, ("Init_" + base).c_str())) init();
  return true;
}

}  // namespace

// The record of a declared pair, loading the registry and then the pair's plug-in on first use;
// null when there is none (the converter's path search calls this).
const zt_transcoder_def *transcoder_find(const char *src, const char *dst) {
  Registry &r = reg();
  if (!r.convreg_loaded) {
    r.convreg_loaded = load_lib("convreg");
  }
  auto it = r.index.find(key(src, dst));
  if (it == r.index.end()) return nullptr;
  Pair &p = r.pairs[it->second];
  if (!p.def) load_lib(p.lib);
  return p.def;
}

size_t transcoder_pair_count() {
  Registry &r = reg();
  if (!r.convreg_loaded) r.convreg_loaded = load_lib("convreg");
  return r.pairs.size();
}

std::vector<std::pair<std::string, std::string>> transcoder_pairs() {
  Registry &r = reg();
  if (!r.convreg_loaded) r.convreg_loaded = load_lib("convreg");
  std::vector<std::pair<std::string, std::string>> v;
  v.reserve(r.pairs.size());
  for (const Pair &p : r.pairs) v.emplace_back(p.source, p.destination);
  return v;
}

}  // namespace zt

using namespace zt;

extern "C" {

void zt_declare_transcoder(const char *source, const char *destination, const char *lib) {
  Registry &r = reg();
  std::string k = key(source, destination);
  if (r.index.count(k)) return;  // the first declaration wins
  r.index[k] = r.pairs.size();
  r.pairs.push_back({source ? source : "", destination ? destination : "", lib ? lib : "", nullptr});
}

void zt_register_transcoder(const zt_transcoder_def *def) {
  if (!def) return;
  Registry &r = reg();
  auto it = r.index.find(key(def->source, def->destination));
  if (it == r.index.end()) {
    // an undeclared pair is kept under its own names
    zt_declare_transcoder(def->source, def->destination, "");
    it = r.index.find(key(def->source, def->destination));
  }
  Pair &p = r.pairs[it->second];
  if (!p.def) p.def = def;
}

}  // extern "C"
