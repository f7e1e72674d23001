#include "http/http_version.h"

#include <cstring>

namespace quarlin::net {

namespace {

// Indexed by the enumeration value; HttpVersionUnknown has no entry.
constexpr const char* kVersionTextTable[] = {"0.9", "1.0", "1.1"};
constexpr int kVersionCount = sizeof(kVersionTextTable) / sizeof(kVersionTextTable[0]);

}  // namespace

const char* http_version_text(HttpVersion version) {
  int index = static_cast<int>(version);
  if (index < 0 || index >= kVersionCount) return nullptr;
  return kVersionTextTable[index];
}

HttpVersion http_version_from_text(const char* text, std::size_t len) {
  if (text == nullptr || len != 3) return HttpVersionUnknown;
  for (int i = 0; i < kVersionCount; ++i) {
    if (std::memcmp(text, kVersionTextTable[i], 3) == 0) return static_cast<HttpVersion>(i);
  }
  return HttpVersionUnknown;
}

const char* http_version_log_text(HttpVersion version) {
  const char* text = http_version_text(version);
  return text != nullptr ? text : "Unknown";
}

}  // namespace quarlin::net
