// quarlin::BoundedBuffer: a byte buffer that never grows past a fixed limit.
//
// The flow manager keeps the bytes of an incomplete header block or chunk-size
// line in one of these per connection, so a peer that never finishes a line
// cannot make it grow without bound. Clearing keeps the storage, so a buffer
// that is filled and emptied again and again allocates only while it grows.
//
// Thread rules: none of its own; it belongs to the record that holds it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quarlin {

struct BoundedBuffer {
  BoundedBuffer() = default;
  explicit BoundedBuffer(uint64_t limitBytes) : limit(limitBytes) {}

  // Appends all of `bytes`, or nothing when the size would pass `limit`; then
  // the result has the message "overflow". Reaching exactly `limit` succeeds.
  [[nodiscard]] Error Append(std::string_view bytes);

  // Size 0; the allocated storage is kept for the next fill.
  void Clear() {
    data.clear();
    scannedBytes = 0;
  }

  bool empty() const { return data.empty(); }
  size_t size() const { return data.size(); }
  const uint8_t* begin() const { return data.data(); }
  const uint8_t* end() const { return data.data() + data.size(); }

  // The largest size the buffer may reach.
  uint64_t limit = 0;
  std::vector<uint8_t> data;
  // How many leading bytes of `data` the parser already searched for a
  // header end without finding one, so that a header block arriving in many
  // pieces is not searched from its start for every piece. Append keeps it,
  // Clear resets it; code that changes `data` in any other way must set it
  // to 0.
  uint64_t scannedBytes = 0;
};

}  // namespace quarlin
