#include "http/http_version.h"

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
  if (text == nullptr || len != 3 || text[1] != '.') return HttpVersionUnknown;
  // The table's three texts by their digits, without a compare per entry.
  if (text[0] == '0') return text[2] == '9' ? ZeroDotNine : HttpVersionUnknown;
  if (text[0] == '1') {
    if (text[2] == '0') return OneDotZero;
    if (text[2] == '1') return OneDotOne;
  }
  return HttpVersionUnknown;
}

const char* http_version_log_text(HttpVersion version) {
  const char* text = http_version_text(version);
  return text != nullptr ? text : "Unknown";
}

}  // namespace quarlin::net
