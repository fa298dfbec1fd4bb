// The tests' own walk over a transcoder's trees (independent of the core's engine): converts a
// whole input with one record, stopping at the first error unless errors are skipped.
#ifndef TEST_ENC_TRANS_WALKER_H
#define TEST_ENC_TRANS_WALKER_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "zolt/transcode.h"

namespace trans_test {

inline std::vector<const zt_transcoder_def *> &records() {
  static std::vector<const zt_transcoder_def *> r;
  return r;
}

inline const zt_transcoder_def &record(const char *src, const char *dst) {
  for (const zt_transcoder_def *d : records())
    if (!strcmp(d->source, src) && !strcmp(d->destination, dst)) return *d;
  throw std::runtime_error(std::string("no record ") + src + " -> " + dst);
}

struct Result {
  std::string out;
  std::string status = "OK";  // OK, INVALID, UNDEF, INCOMPLETE
  std::string error;          // the bytes of the first error
  int errors = 0;             // errors passed over (with skip)
};

inline uint32_t word(const zt_transcoder_def &d, uint32_t off) {
  if (off % 4 || off / 4 >= d.word_array_length) throw std::runtime_error("word offset");
  return d.word_array[off / 4];
}

// The result of byte b at the node at word-array offset node, checking every offset.
inline uint32_t step(const zt_transcoder_def &d, uint32_t node, unsigned char b) {
  uint32_t block = word(d, node), list = word(d, node + 4);
  if (block + 2 > d.byte_array_length) throw std::runtime_error("block offset");
  unsigned lo = d.byte_array[block], hi = d.byte_array[block + 1];
  if (b < lo || b > hi) return INFO_INVALID;
  if (block + 2 + (b - lo) >= d.byte_array_length) throw std::runtime_error("block length");
  return word(d, list + 4 * d.byte_array[block + 2 + b - lo]);
}

inline Result convert(const zt_transcoder_def &d, const std::string &input, bool skip = false) {
  Result r;
  alignas(8) unsigned char state[64] = {};
  if (d.state_init) d.state_init(state);
  const auto *in = reinterpret_cast<const unsigned char *>(input.data());
  size_t n = input.size(), pos = 0;
  unsigned char buf[256];
  auto emit = [&](int len) {
    if (len < 0 || len > 64) throw std::runtime_error("function output size");
    r.out.append(reinterpret_cast<char *>(buf), len);
  };
  while (pos < n) {
    size_t start = pos;
    uint32_t node = d.tree_start, w = 0;
    bool done = false;
    while (!done) {
      if (pos >= n) {
        r.status = "INCOMPLETE";
        r.error = input.substr(start);
        r.errors += skip;
        return r;
      }
      w = step(d, node, in[pos++]);
      for (;;) {
        if (ZT_TRANS_IS_NODE(w)) {
          node = w;
          break;
        }
        uint32_t code = ZT_TRANS_INFO_CODE(w);
        size_t len = pos - start;
        done = true;
        if (code == INFO_CALL_SI) {
          w = d.fun_si(state, in + start, len);
          done = false;
          continue;
        }
        if (code == INFO_PASS) {
          r.out.append(input, start, len);
        } else if (code == INFO_OUT1 || code == INFO_OUT2 || code == INFO_OUT3) {
          int k = code == INFO_OUT1 ? 1 : code == INFO_OUT2 ? 2 : 3;
          for (int i = 0; i < k; i++) r.out += static_cast<char>(w >> (8 + 8 * i));
        } else if (code == INFO_OUT4) {
          r.out += static_cast<char>(0xF0 | (w >> 5 & 7));
          for (int i = 0; i < 3; i++) r.out += static_cast<char>(w >> (8 + 8 * i));
        } else if (code == INFO_GB4) {
          r.out += static_cast<char>(w >> 8);
          r.out += static_cast<char>(0x30 | (w >> 24 & 0xF));
          r.out += static_cast<char>(w >> 16);
          r.out += static_cast<char>(0x30 | (w >> 28));
        } else if (code == INFO_STRING) {
          uint32_t k = w >> 6;
          if (k >= d.byte_array_length || k + 5 + d.byte_array[k] > d.byte_array_length)
            throw std::runtime_error("string offset");
          r.out.append(reinterpret_cast<const char *>(d.byte_array) + k + 1,
                       d.byte_array[k] + 4);
        } else if (code == INFO_CALL_SO) {
          emit(d.fun_so(state, in + start, len, buf, 64));
        } else if (code == INFO_CALL_SIO) {
          emit(d.fun_sio(state, in + start, len, w, buf, 64));
        } else if (code == INFO_EMPTY) {
        } else if (code == INFO_INVALID || code == INFO_UNDEF) {
          // An invalid sequence after its first byte: the failing byte is read again; with
          // wider units, the units before the failing one (or that unit, when it is the first).
          if (code == INFO_INVALID) {
            size_t unit = d.input_unit > 1 ? d.input_unit : 1, failing = (len - 1) / unit;
            if (unit == 1 && len > 1) pos--;
            if (unit > 1) pos = start + (failing ? failing : 1) * unit;
            if (pos > n) {
              r.status = "INCOMPLETE";
              r.error = input.substr(start);
              return r;
            }
          }
          if (!skip) {
            r.status = code == INFO_INVALID ? "INVALID" : "UNDEF";
            r.error = input.substr(start, pos - start);
            return r;
          }
          r.errors++;
        } else {
          throw std::runtime_error("unknown info code");
        }
        break;
      }
    }
  }
  if (d.finish) emit(d.finish(state, buf, 64));
  if (d.state_fini) d.state_fini(state);
  return r;
}

// Output of /usr/bin/python3 running script.
inline std::string python(const std::string &script) {
  std::string cmd = "/usr/bin/python3 -c '" + script + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  std::string out;
  char buf[65536];
  size_t k;
  while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
  if (pclose(p) != 0) throw std::runtime_error("python failed: " + script);
  return out;
}

// The output lines of a shell command run with input on its stdin.
inline std::vector<std::string> run_lines(const std::string &cmd, const std::string &input) {
  char path[] = "/tmp/trans_oracle_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  FILE *f = fdopen(fd, "w");
  fwrite(input.data(), 1, input.size(), f);
  fclose(f);
  FILE *p = popen((cmd + " < " + path).c_str(), "r");
  std::vector<std::string> out;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    out.push_back(l);
  }
  int rc = p ? pclose(p) : -1;
  unlink(path);
  if (rc != 0) throw std::runtime_error("oracle failed: " + cmd);
  return out;
}

// Runs an oracle script of this folder (from the source root) with input on its stdin;
// returns its output lines.
inline std::vector<std::string> run_oracle(const std::string &script, const std::string &args,
                                           const std::string &input) {
  return run_lines("/usr/bin/python3 test/enc/trans/" + script + " " + args, input);
}

// The same with one input line each, answered by one output line each.
inline std::vector<std::string> oracle(const std::string &script, const std::string &args,
                                       const std::vector<std::string> &lines) {
  std::string input;
  for (const std::string &l : lines) input += l + "\n";
  std::vector<std::string> out = run_oracle(script, args, input);
  if (out.size() != lines.size()) throw std::runtime_error("oracle answered short: " + script);
  return out;
}

inline std::string hex(const std::string &s) {
  static const char *digits = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    if (!h.empty()) h += ' ';
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

inline std::string unhex(const std::string &h) {
  std::string s;
  for (size_t i = 0; i < h.size();) {
    if (h[i] == ' ') {
      i++;
      continue;
    }
    s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return s;
}

}  // namespace trans_test

// Each test defines the registry call its plug-in's entry makes once:
#define TRANS_TEST_REGISTRY                                                      \
  extern "C" void test_register_transcoder(const zt_transcoder_def *def) {      \
    trans_test::records().push_back(def);                                        \
  }

#endif
