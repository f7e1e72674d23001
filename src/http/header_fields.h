// quarlin::HeaderFields: the header fields of one HTTP message, as (name,
// value) texts in arrival order, duplicates kept.
//
// Every text lives in one buffer of the object: storing a field copies its
// bytes and allocates only while the buffer grows, and clear() keeps the
// storage for the next message of the connection. A field reads as a pair of
// views, like the std::pair<std::string, std::string> of a vector would:
//
//   fields.emplace_back("Host", "example.com");
//   for (const auto& [name, value] : fields) use(name, value);  // string_views
//   fields[0].first == "Host";
//
// The views and references stay valid until the object is next changed or
// destroyed (like references into a vector); a moved object keeps its buffer,
// so views taken before a move stay valid too.
//
// Thread rules: none of its own; it belongs to the record that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlin {

class HeaderFields {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;

  using const_iterator = const value_type*;
  using iterator = const_iterator;

  HeaderFields() = default;
  HeaderFields(std::initializer_list<value_type> fields);
  HeaderFields(const HeaderFields& other);
  HeaderFields& operator=(const HeaderFields& other);
  HeaderFields(HeaderFields&& other) noexcept { swap(other); }
  HeaderFields& operator=(HeaderFields&& other) noexcept {
    HeaderFields gone(std::move(*this));
    swap(other);
    return *this;
  }
  ~HeaderFields() = default;

  // Appends one field. REQUIRES: neither text lies in this object.
  void emplace_back(std::string_view name, std::string_view value) {
    const size_t n = name.size() + value.size();
    if (capacityBytes - sizeBytes < n) Grow(n);
    char* at = bytes.get() + sizeBytes;
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    if (!value.empty()) std::memcpy(at + name.size(), value.data(), value.size());
    entries.emplace_back(std::string_view(at, name.size()), std::string_view(at + name.size(), value.size()));
    sizeBytes += n;
  }
  void push_back(const value_type& field) { emplace_back(field.first, field.second); }

  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  // Fields that fit before the list of fields grows (the texts' room aside).
  size_t capacity() const { return entries.capacity(); }
  // REQUIRES: i < size().
  const value_type& operator[](size_t i) const { return entries[i]; }
  const_iterator begin() const { return entries.data(); }
  const_iterator end() const { return entries.data() + entries.size(); }

  // No fields; the storage is kept.
  void clear() {
    entries.clear();
    sizeBytes = 0;
  }
  void swap(HeaderFields& other) noexcept;
  // Bytes of text storage held (names and values of the fields, and room).
  size_t TextCapacity() const { return capacityBytes; }

  bool operator==(const HeaderFields& other) const;
  bool operator!=(const HeaderFields& other) const { return !(*this == other); }

 private:
  // Makes room for `more` bytes past sizeBytes.
  void Grow(size_t more);

  // Views into `bytes` (moved along when it grows or is copied).
  std::vector<value_type> entries;
  std::unique_ptr<char[]> bytes;
  size_t sizeBytes = 0;
  size_t capacityBytes = 0;
};

}  // namespace quarlin
