#include "export/access_log.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#include "export/body_text.h"

namespace quarlin {

const std::array<const char*, 11> methodNames = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "OPTIONS", "CONNECT", "PATCH", "TRACK",
    "UNKNOWN",
};

const char* method_name(uint16_t method) {
  return methodNames[std::min<size_t>(method, methodNames.size() - 1)];
}

nlohmann::json headers_to_json(const HttpFlowsManager::Http::HeaderFields& headers) {
  nlohmann::json array = nlohmann::json::array();
  array.get_ref<nlohmann::json::array_t&>().reserve(headers.size());
  for (const auto& [name, value] : headers) {
    nlohmann::json field = nlohmann::json::object();
    field.emplace(name, value);
    array.push_back(std::move(field));
  }
  return array;
}

std::string format_time(int64_t nanoseconds) {
  // Floor division, so that a time before the epoch still gives a proper
  // date and three non-negative digits; for later times this is the plain
  // truncating division.
  int64_t seconds = nanoseconds / 1000000000;
  int64_t rest = nanoseconds % 1000000000;
  if (rest < 0) {
    --seconds;
    rest += 1000000000;
  }
  const int millis = static_cast<int>(rest / 1000000);
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  char text[32];
  size_t len = 0;
  if (gmtime_r(&t, &tm) != nullptr) {
    len = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  }
  char out[48];
  const int n = std::snprintf(out, sizeof out, "%.*s.%03d", static_cast<int>(len), text,
                              millis);
  return std::string(out, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof out - 1) : 0);
}

namespace {

// Appends `s` as a JSON string exactly as the JSON library's dump writes it
// with ASCII escaping off: '"', '\\' and the control characters escaped
// (\b \t \n \f \r by name, the rest as \u00xx), every other byte as is.
// REQUIRES: s is valid UTF-8.
// True when none of the 8 bytes at p needs escaping (below 0x20, '"', '\\').
// Each test answers "any byte?" exactly, for every byte value.
inline bool clean8(const unsigned char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  const uint64_t control = (x - kOnes * 0x20) & ~x & kHighs;
  const uint64_t q = x ^ (kOnes * '"');
  const uint64_t quote = (q - kOnes) & ~q & kHighs;
  const uint64_t b = x ^ (kOnes * '\\');
  const uint64_t backslash = (b - kOnes) & ~b & kHighs;
  return (control | quote | backslash) == 0;
}

// Per byte: kind 0 written as is, 1 a named two-byte escape (first '\\',
// then `second`), 2 a \u00xx escape.
struct EscapeTable {
  uint8_t kind[256];
  uint8_t first[256];
  uint8_t second[256];
};

constexpr EscapeTable make_escape_table() {
  EscapeTable t{};
  for (int c = 0; c < 256; ++c) {
    t.kind[c] = c < 0x20 ? 2 : 0;
    t.first[c] = static_cast<uint8_t>(c);
    t.second[c] = 0;
  }
  const char named[][2] = {{'"', '"'}, {'\\', '\\'}, {0x08, 'b'}, {0x09, 't'},
                           {0x0A, 'n'}, {0x0C, 'f'},  {0x0D, 'r'}};
  for (const auto& e : named) {
    const auto c = static_cast<unsigned char>(e[0]);
    t.kind[c] = 1;
    t.first[c] = '\\';
    t.second[c] = static_cast<uint8_t>(e[1]);
  }
  return t;
}

constexpr EscapeTable kEscape = make_escape_table();

// Per body byte: the escape kinds above for the text bytes (TAB, LF and CR
// named), kReplace for the control bytes, kHigh for 0x80 and above.
constexpr uint8_t kReplace = 3;
constexpr uint8_t kHigh = 4;
struct BodyTable {
  uint8_t kind[256];
};

constexpr BodyTable make_body_table() {
  BodyTable t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      t.kind[c] = kHigh;
    } else if ((c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D) {
      t.kind[c] = kEscape.kind[c];
    } else {
      t.kind[c] = kReplace;
    }
  }
  return t;
}

constexpr BodyTable kBody = make_body_table();

// Makes sure `out` has `need` bytes of room after offset w; returns the
// (possibly moved) buffer start.
char* make_room(std::string& out, size_t w, size_t need) {
  if (out.size() - w < need) out.resize(out.size() * 2 + need);
  return &out[0];
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Written through a pointer into room made ahead; an escape takes at most
  // 6 bytes, so the room is checked per 8-byte block and grown when escapes
  // have used it up. Locals only in the loop: w must stay in a register.
  size_t w = out.size();
  out.resize(w + n + n / 8 + 64);
  char* dst = &out[0];
  size_t cap = out.size();
  dst[w++] = '"';
  size_t i = 0;
  while (i < n) {
    if (cap - w < 48) {
      dst = make_room(out, w, 48);
      cap = out.size();
    }
    if (n - i >= 8 && clean8(p + i)) {
      std::memcpy(dst + w, p + i, 8);
      w += 8;
      i += 8;
      continue;
    }
    // Branch-free for plain bytes and named escapes, whose positions in a
    // JSON body are too irregular to predict; \u00xx is rare.
    const size_t blockEnd = std::min(n, i + 8);
    for (; i < blockEnd; ++i) {
      const unsigned char c = p[i];
      const uint8_t kind = kEscape.kind[c];
      if (kind == 2) {
        dst[w] = '\\';
        dst[w + 1] = 'u';
        dst[w + 2] = '0';
        dst[w + 3] = '0';
        dst[w + 4] = kHex[c >> 4];
        dst[w + 5] = kHex[c & 0xF];
        w += 6;
        continue;
      }
      dst[w] = static_cast<char>(kEscape.first[c]);
      dst[w + 1] = static_cast<char>(kEscape.second[c]);
      w += 1u + kind;
    }
  }
  if (cap - w < 1) dst = make_room(out, w, 1);
  dst[w++] = '"';
  out.resize(w);
}

// Appends sanitize_utf8(body) as a JSON string, in one pass and without the
// intermediate string: the same bytes as append_json_string of the
// sanitised text.
void append_body_json(std::string& out, const std::vector<uint8_t>& body) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const unsigned char* p = body.data();
  const size_t n = body.size();
  size_t w = out.size();
  out.resize(w + n + n / 8 + 64);
  char* dst = &out[0];
  size_t cap = out.size();
  dst[w++] = '"';
  size_t i = 0;
  while (i < n) {
    if (cap - w < 48) {
      dst = make_room(out, w, 48);
      cap = out.size();
    }
    if (n - i >= 8 && clean8(p + i)) {
      uint64_t x;
      std::memcpy(&x, p + i, sizeof x);
      const uint64_t y = x ^ 0x7F7F7F7F7F7F7F7FULL;
      const bool del = ((y - 0x0101010101010101ULL) & ~y & 0x8080808080808080ULL) != 0;
      if ((x & 0x8080808080808080ULL) == 0 && !del) {
        std::memcpy(dst + w, p + i, 8);
        w += 8;
        i += 8;
        continue;
      }
    }
    // At most 8 steps of at most 4 output bytes each: within the 48 made.
    const size_t blockEnd = std::min(n, i + 8);
    while (i < blockEnd) {
      const unsigned char c = p[i];
      const uint8_t kind = kBody.kind[c];
      if (kind <= 1) {
        dst[w] = static_cast<char>(kEscape.first[c]);
        dst[w + 1] = static_cast<char>(kEscape.second[c]);
        w += 1u + kind;
        ++i;
        continue;
      }
      if (kind == kHigh) {
        const int len = utf8_sequence_length(c);
        if (len != 0 && is_valid_utf8_at(body, i, len)) {
          for (int k = 0; k < len; ++k) dst[w + k] = static_cast<char>(p[i + k]);
          w += static_cast<size_t>(len);
          i += static_cast<size_t>(len);
          continue;
        }
      }
      std::memcpy(dst + w, kReplacement, 3);
      w += 3;
      ++i;
    }
  }
  if (cap - w < 1) dst = make_room(out, w, 1);
  dst[w++] = '"';
  out.resize(w);
}

void append_headers(std::string& out, const HttpFlowsManager::Http::HeaderFields& headers) {
  out += '[';
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i != 0) out += ',';
    out += '{';
    append_json_string(out, headers[i].first);
    out += ':';
    append_json_string(out, headers[i].second);
    out += '}';
  }
  out += ']';
}

bool headers_valid(const HttpFlowsManager::Http::HeaderFields& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) return false;
  }
  return true;
}

size_t headers_size(const HttpFlowsManager::Http::HeaderFields& headers) {
  size_t n = 2;
  for (const auto& [name, value] : headers) n += name.size() + value.size() + 8;
  return n;
}

// The compact record written directly, byte for byte what the JSON
// library's compact dump of the same object gives, at a fraction of its
// cost (no map of members, no per-byte decoder; the bodies are sanitised
// while they are written). REQUIRES: every text of `http` outside the
// bodies is valid UTF-8.
std::string compact_record(const HttpFlowsManager::Http& http, const char* id) {
  const size_t bodies = http.requestBody.size() + http.responseBody.size();
  std::string out;
  out.reserve(400 + http.fromIp.size() + http.toHost.size() + http.uri.size() + bodies +
              bodies / 8 + headers_size(http.requestHeaders) +
              headers_size(http.responseHeaders));
  out += "{\"accessLog\":{\"fromIp\":";
  append_json_string(out, http.fromIp);
  out += ",\"fromPort\":";
  out += std::to_string(http.fromPort);
  out += ",\"httpStatusCode\":";
  out += std::to_string(std::min<int32_t>(http.httpStatusCode, 999));
  out += ",\"id\":\"";
  out += id;
  out += "\",\"method\":\"";
  out += method_name(http.method);
  out += "\",\"reqTime\":\"";
  out += format_time(http.reqTime);
  out += "\",\"requestBody\":";
  append_body_json(out, http.requestBody);
  out += ",\"requestHeaders\":";
  append_headers(out, http.requestHeaders);
  out += ",\"respTime\":\"";
  out += format_time(http.respTime);
  out += "\",\"responseBody\":";
  append_body_json(out, http.responseBody);
  out += ",\"responseHeaders\":";
  append_headers(out, http.responseHeaders);
  out += ",\"toHost\":";
  append_json_string(out, http.toHost);
  out += ",\"toPort\":";
  out += std::to_string(http.toPort);
  out += ",\"uri\":";
  append_json_string(out, http.uri);
  out += "}}";
  return out;
}

}  // namespace

Result<std::string> to_access_log_json(const HttpFlowsManager::Http& http, int indent) {
  char id[37];
  uuid_unparse_lower(http.id, id);

  if (indent < 0 && is_valid_utf8(http.uri) && is_valid_utf8(http.fromIp) &&
      is_valid_utf8(http.toHost) && headers_valid(http.requestHeaders) &&
      headers_valid(http.responseHeaders)) {
    // Writing the record is the serialisation step: running out of memory
    // there (two bodies near their limit) fails this record, as the library's
    // dump would, instead of throwing into the flow manager.
    try {
      return compact_record(http, id);
    } catch (const std::exception& e) {
      return make_error("json dump failed: ", e.what());
    }
  }

  // The JSON library's own path: the indented form, and every record that
  // fails, so that the error text is the library's.

  nlohmann::json record = nlohmann::json::object();
  nlohmann::json& log = record["accessLog"];
  log = nlohmann::json::object();
  log["fromIp"] = http.fromIp;
  log["fromPort"] = http.fromPort;
  log["httpStatusCode"] = std::min<int32_t>(http.httpStatusCode, 999);
  log["id"] = id;
  log["method"] = method_name(http.method);
  log["reqTime"] = format_time(http.reqTime);
  log["requestBody"] = sanitize_utf8(http.requestBody);
  log["requestHeaders"] = headers_to_json(http.requestHeaders);
  log["respTime"] = format_time(http.respTime);
  log["responseBody"] = sanitize_utf8(http.responseBody);
  log["responseHeaders"] = headers_to_json(http.responseHeaders);
  log["toHost"] = http.toHost;
  log["toPort"] = http.toPort;
  log["uri"] = http.uri;

  try {
    return record.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return make_error("json dump failed: ", e.what());
  }
}

}  // namespace quarlin
