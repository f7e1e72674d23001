// Shared set-up of the fuzzers: quiet logging and the HTTP next-layer choice.
//
// Every fuzzer calls fuzz_init() (or fuzz_init_http()) from
// LLVMFuzzerInitialize. Log lines go to
// /dev/null so that the parsers' error lines (expected on hostile bytes) do
// not drown libFuzzer's own output; they are still formed, so the logging
// paths run under the sanitizers too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/log.h"
#include "http/tcp_next_layer.h"

namespace quarlin::fuzz {

inline void fuzz_init() { (void)Log::Instance()->SetFile("/dev/null", 0, 1); }

// For the fuzzers that parse TCP payloads: without it they stay payload.
inline void fuzz_init_http() {
  fuzz_init();
  install_http_next_layer();
}

// Takes bytes off the front of a fuzz input; past the end it yields zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data(data), size(size) {}
  uint8_t U8() { return pos < size ? data[pos++] : 0; }
  uint16_t U16() {
    uint16_t hi = U8();
    return static_cast<uint16_t>(hi << 8 | U8());
  }
  size_t Left() const { return size - pos; }
  // The next n bytes (fewer at the end) as a heap block of exactly that
  // size, so that a read past it is an AddressSanitizer report.
  std::vector<uint8_t> Take(size_t n) {
    if (n > Left()) n = Left();
    std::vector<uint8_t> out(data + pos, data + pos + n);
    pos += n;
    return out;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

}  // namespace quarlin::fuzz
