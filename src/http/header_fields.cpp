#include "http/header_fields.h"

#include <algorithm>
#include <cstring>

namespace quarlin {

namespace {

// The view of the same bytes in a buffer moved from `from` to `to`.
std::string_view moved(std::string_view v, const char* from, char* to) {
  if (v.empty()) return std::string_view();  // may point nowhere (no text stored yet)
  return std::string_view(to + (v.data() - from), v.size());
}

}  // namespace

HeaderFields::HeaderFields(std::initializer_list<value_type> fields) {
  for (const value_type& f : fields) emplace_back(f.first, f.second);
}

HeaderFields::HeaderFields(const HeaderFields& other) {
  entries.reserve(other.entries.size());
  if (other.sizeBytes != 0) {
    bytes.reset(new char[other.sizeBytes]);
    std::memcpy(bytes.get(), other.bytes.get(), other.sizeBytes);
    sizeBytes = other.sizeBytes;
    capacityBytes = other.sizeBytes;
  }
  const char* from = other.bytes.get();
  for (const value_type& f : other.entries) {
    entries.emplace_back(moved(f.first, from, bytes.get()), moved(f.second, from, bytes.get()));
  }
}

HeaderFields& HeaderFields::operator=(const HeaderFields& other) {
  if (this != &other) {
    HeaderFields copy(other);
    swap(copy);
  }
  return *this;
}

void HeaderFields::swap(HeaderFields& other) noexcept {
  entries.swap(other.entries);
  bytes.swap(other.bytes);
  std::swap(sizeBytes, other.sizeBytes);
  std::swap(capacityBytes, other.capacityBytes);
}

void HeaderFields::Grow(size_t more) {
  // Doubling, so that a message's fields cost a few allocations at most, and
  // none once a connection's buffer has its size.
  const size_t needed = sizeBytes + more;
  const size_t grown = std::max({needed, capacityBytes * 2, static_cast<size_t>(256)});
  std::unique_ptr<char[]> larger(new char[grown]);
  if (sizeBytes != 0) std::memcpy(larger.get(), bytes.get(), sizeBytes);
  const char* from = bytes.get();
  for (value_type& f : entries) f = {moved(f.first, from, larger.get()), moved(f.second, from, larger.get())};
  bytes = std::move(larger);
  capacityBytes = grown;
}

bool HeaderFields::operator==(const HeaderFields& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

}  // namespace quarlin
