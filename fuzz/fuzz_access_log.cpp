// The JSON access-log record of an exchange made from the input: URI,
// addresses, header fields and bodies taken from the bytes as they are
// (invalid UTF-8 and control characters included), method, status code,
// ports and times from its first bytes.
//
// Differential check: the compact record (the system's own writer) and the
// indented record (the JSON library's dump) must either both fail or parse
// to the same JSON value; the compact one must hold no blank outside strings
// and no line break. The writer into a RecordBuffer, which tests the texts
// outside the bodies itself, must find them valid exactly when
// record_texts_valid does, and then write the same record.
//
// Input: byte 0 method, bytes 1-4 status code, 5-6 and 7-8 ports, 9-16 and
// 17-24 request and response times (ns, any sign); then pieces separated by
// 0xFF bytes: uri, fromIp, toHost, request body, response body, then
// alternately request-header names and values (a 0xFE piece switches to the
// response headers).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/access_log.h"
#include "fuzz_common.h"
#include "http/http_flows_manager.h"

namespace {

uint64_t read_int(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

void fail(const char* what, const std::string& compact, const std::string& pretty) {
  std::fprintf(stderr, "%s\ncompact: %s\npretty: %s\n", what, compact.c_str(), pretty.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarlin::fuzz::fuzz_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 25 || size > 1 << 16) return 0;
  quarlin::HttpFlowsManager::Http h;
  h.method = data[0];
  h.httpStatusCode = static_cast<int32_t>(read_int(data + 1, 4));
  h.fromPort = static_cast<uint16_t>(read_int(data + 5, 2));
  h.toPort = static_cast<uint16_t>(read_int(data + 7, 2));
  h.reqTime = static_cast<int64_t>(read_int(data + 9, 8));
  h.respTime = static_cast<int64_t>(read_int(data + 17, 8));

  std::vector<std::string> pieces(1);
  for (size_t i = 25; i < size; ++i) {
    if (data[i] == 0xFF) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(data[i]));
    }
  }
  auto piece = [&](size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };
  h.uri = piece(0);
  h.fromIp = piece(1);
  h.toHost = piece(2);
  const std::string req = piece(3), resp = piece(4);
  h.requestBody.assign(req.begin(), req.end());
  h.responseBody.assign(resp.begin(), resp.end());
  bool response = false;
  for (size_t i = 5; i + 1 < pieces.size(); i += 2) {
    if (pieces[i] == "\xFE") {
      response = true;
      --i;
      continue;
    }
    (response ? h.responseHeaders : h.requestHeaders).emplace_back(pieces[i], pieces[i + 1]);
  }

  auto compact = quarlin::to_access_log_json(h, -1);
  auto pretty = quarlin::to_access_log_json(h, 0);
  const std::string c = compact.index() == 1 ? std::get<1>(compact) : std::get<0>(compact).what();
  const std::string p = pretty.index() == 1 ? std::get<1>(pretty) : std::get<0>(pretty).what();
  if (compact.index() != pretty.index()) fail("one form failed, the other not", c, p);

  // The exchange handler's writer tests the texts itself as it copies them.
  quarlin::RecordBuffer buffer;
  quarlin::BodyTextCounts requestText;
  quarlin::BodyTextCounts responseText;
  bool textsValid = false;
  const quarlin::Error written =
      quarlin::append_access_log_json(buffer, h, 0.0, requestText, responseText, textsValid);
  if (!written.Empty()) fail("the record buffer writer failed", c, p);
  if (textsValid != quarlin::record_texts_valid(h)) {
    fail("the writer's text test and record_texts_valid differ", c, p);
  }
  if (textsValid && (compact.index() != 1 || buffer.view() != c)) {
    fail("the record buffer holds another record", c, std::string(buffer.view()));
  }
  if (compact.index() == 0) return 0;

  const nlohmann::json a = nlohmann::json::parse(c, nullptr, false);
  const nlohmann::json b = nlohmann::json::parse(p, nullptr, false);
  if (a.is_discarded()) fail("compact record is not JSON", c, p);
  if (b.is_discarded()) fail("indented record is not JSON", c, p);
  if (a != b) fail("compact and indented records differ", c, p);
  if (a.dump() != c) fail("compact record is not the library's compact form", c, p);
  return 0;
}
