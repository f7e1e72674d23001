#include "core/json_text.h"

#include <algorithm>

namespace quarlin {

void append_json_escaped(std::string& out, std::string_view s) {
  using json_text::kEscape;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Most texts (header names and values, addresses, URIs) need no escape:
  // the run before the first byte that does is appended as it is.
  size_t i = 0;
  while (n - i >= 8 && json_text::clean8(p + i)) i += 8;
  while (i < n && kEscape.kind[p[i]] == json_text::kAsIs) ++i;
  out.append(s.data(), i);
  if (i == n) return;
  // Written through a pointer into room made ahead; an escape takes at most
  // 6 bytes, so the room is checked per 8-byte block and grown when escapes
  // have used it up. Locals only in the loop: w must stay in a register.
  size_t w = out.size();
  out.resize(w + (n - i) + (n - i) / 8 + 64);
  char* dst = &out[0];
  size_t cap = out.size();
  while (i < n) {
    if (cap - w < 48) {
      dst = json_text::make_room(out, w, 48);
      cap = out.size();
    }
    if (n - i >= 8 && json_text::clean8(p + i)) {
      std::memcpy(dst + w, p + i, 8);
      w += 8;
      i += 8;
      continue;
    }
    // Branch-free for plain bytes and named escapes, whose positions in a
    // JSON body are too irregular to predict; \u00xx is rare.
    const size_t blockEnd = std::min(n, i + 8);
    for (; i < blockEnd; ++i) w += json_text::write_escaped_byte(dst + w, p[i]);
  }
  out.resize(w);
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  append_json_escaped(out, s);
  out += '"';
}

}  // namespace quarlin
