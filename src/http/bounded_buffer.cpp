#include "http/bounded_buffer.h"

#include <cstdint>

namespace quarlin {

Error BoundedBuffer::Append(std::string_view bytes) {
  // Compared as a subtraction so that no sum can wrap.
  if (data.size() > limit || bytes.size() > limit - data.size()) {
    Error e;
    e << "overflow";
    return e;
  }
  if (bytes.empty()) return Error();
  // The caller may hand back bytes that still lie in this buffer's storage
  // behind a Clear (the unparsed rest of a block that was parsed from here).
  // Growing the vector would zero-fill or free them before they are copied.
  const auto src = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto base = reinterpret_cast<std::uintptr_t>(data.data());
  const bool inside = data.capacity() != 0 && src >= base && src < base + data.capacity();
  std::vector<uint8_t> copy;
  if (inside) copy.assign(bytes.begin(), bytes.end());
  const size_t needed = data.size() + bytes.size();
  if (needed > data.capacity()) {
    // The vector's own growth (doubling) would let the storage pass the
    // limit; grow by doubling, but never past it.
    size_t grown = data.capacity() * 2;
    if (grown < needed) grown = needed;
    if (grown > limit) grown = static_cast<size_t>(limit);
    data.reserve(grown);
  }
  if (inside) {
    data.insert(data.end(), copy.begin(), copy.end());
  } else {
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  return Error();
}

}  // namespace quarlin
