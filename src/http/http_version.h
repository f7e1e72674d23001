// HttpVersion: the HTTP versions the message layer recognises, and their texts.
//
// Defines:
//   HttpVersion            ZeroDotNine 0, OneDotZero 1, OneDotOne 2,
//                          HttpVersionUnknown 3
//   http_version_text()       "0.9", "1.0", "1.1"; null for HttpVersionUnknown
//   http_version_from_text()  exact, case-sensitive lookup of three characters
//
// Thread rules: the tables are constant from static initialisation on and are
// read without locks.
#pragma once

#include <cstddef>

namespace quarlin::net {

enum HttpVersion {
  ZeroDotNine = 0,
  OneDotZero = 1,
  OneDotOne = 2,
  HttpVersionUnknown = 3,
};

// The three-character text of a known version, or null for
// HttpVersionUnknown and any value outside the enumeration. The text is a
// static NUL-terminated string.
const char* http_version_text(HttpVersion version);

// The version whose text is exactly the `len` bytes at `text`; "2.0", "1.2",
// "1.1 " or any other length give HttpVersionUnknown. `text` may be null when
// `len` is 0.
HttpVersion http_version_from_text(const char* text, std::size_t len);

// The version text for log lines: the text, or "Unknown".
const char* http_version_log_text(HttpVersion version);

}  // namespace quarlin::net
