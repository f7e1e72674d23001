// The buffer the record writer writes into: a byte string whose room grows
// without being filled first. A std::string zero-fills every byte that
// resize() adds, and the writer makes room ahead of each piece (a body's
// worst case is several times its size) only to overwrite it; with one
// buffer reused per worker that fill came back for every record.
//
//   RecordBuffer out;
//   char* dst = out.Room(out.size(), 64);   // 64 writable bytes at dst + size()
//   ... write at dst + w ...
//   out.SetSize(w);
//   kafka->Produce(out.view(), key);
//
// The bytes past size() are unspecified; size() only grows or shrinks by
// SetSize and Append. Growth throws std::bad_alloc when memory runs out,
// leaving the buffer as it was.
//
// Thread rules: none of its own; one owner at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quarlin {

class RecordBuffer {
 public:
  RecordBuffer() = default;
  ~RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  const char* data() const { return bytes; }
  char* data() { return bytes; }
  size_t size() const { return length; }
  size_t capacity() const { return room; }
  std::string_view view() const { return std::string_view(bytes, length); }

  void clear() { length = 0; }

  // Makes capacity() at least end + need and returns data(). The bytes
  // before max(end, size()) are kept; the others are unspecified.
  char* Room(size_t end, size_t need) {
    if (room - end < need || end > room) Grow(end, need);
    return bytes;
  }

  // REQUIRES: n <= capacity(). Bytes past the old size() are what was
  // written there.
  void SetSize(size_t n) { length = n; }

  void Append(const char* s, size_t n) {
    char* dst = Room(length, n);
    if (n != 0) std::memcpy(dst + length, s, n);
    length += n;
  }
  void Append(std::string_view s) { Append(s.data(), s.size()); }
  void Append(char c) {
    char* dst = Room(length, 1);
    dst[length++] = c;
  }

  // Gives the memory back (size() and capacity() 0).
  void Release();

 private:
  void Grow(size_t end, size_t need);

  char* bytes = nullptr;
  size_t length = 0;
  size_t room = 0;
};

}  // namespace quarlin
