// The JSON access-log record: the one format the system publishes.
//
// Defines:
//   methodNames          method value (capped at 10) -> method text
//   method_name          the capped lookup
//   to_access_log_json   one exchange -> the record text
//   headers_to_json      a header list -> JSON array of one-member objects
//   format_time          ns since the epoch -> "YYYY-mm-dd HH:MM:SS.mmm" (UTC)
//   record_texts_valid   whether the record's texts outside the bodies are UTF-8
//   append_access_log_json  the compact record text appended to a buffer
//
// The record is {"accessLog":{...14 members...}} with the members in byte
// order of their keys: fromIp, fromPort, httpStatusCode, id, method, reqTime,
// requestBody, requestHeaders, respTime, responseBody, responseHeaders,
// toHost, toPort, uri. Bodies are sanitised to UTF-8; the URI and header
// texts go in as received, so one that is not valid UTF-8 makes the record
// fail rather than be altered.
//
// Thread rules: no state; safe on any thread (the UTC conversion is
// re-entrant).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "export/body_text.h"
#include "export/record_buffer.h"
#include "http/http_flows_manager.h"

namespace quarlin {

// Indexed by the HTTP layer's method value: GET 0 ... PATCH 8, TRACK 9, and
// "UNKNOWN" at 10 for HttpMethodUnknown, HttpMethodInvalid and anything above.
extern const std::array<const char*, 11> methodNames;

// methodNames[min(method, 10)].
const char* method_name(uint16_t method);

// The record text for `http`. indent < 0: compact (no spaces, no line
// breaks); indent >= 0: pretty-printed with that many spaces per level.
// Non-ASCII characters are written as UTF-8, never as \u escapes.
// Fails with "json dump failed: " + the JSON library's message when a URI or
// header text is not valid UTF-8, and with "json dump failed: " + the
// exception's text when writing the text runs out of memory.
[[nodiscard]] Result<std::string> to_access_log_json(const HttpFlowsManager::Http& http,
                                                     int indent);

// True when the URI, both address texts and every header name and value are
// valid UTF-8: exactly the exchanges whose record can be written.
bool record_texts_valid(const HttpFlowsManager::Http& http);

// Appends the compact record text of `http` to `out` (the same bytes as
// to_access_log_json(http, -1)), so that a caller can keep one buffer for
// all records. Fails with "json dump failed: " + the exception's text when
// the buffer cannot grow; `out` then holds its old text.
// REQUIRES: record_texts_valid(http).
[[nodiscard]] Error append_access_log_json(std::string& out, const HttpFlowsManager::Http& http);
// The same, and fills `request` and `response` with the looks_like_text
// figures of the two bodies, found while they are written (so that a caller
// need not scan them twice). A body whose figures fail
// looks_like_text(textThreshold) ends the writing early: `out` then holds a
// cut record, that body's figures fail the test too and the bodies after it
// keep size 0. A threshold of 0 or below never stops it. When it fails the
// figures are unset.
[[nodiscard]] Error append_access_log_json(std::string& out, const HttpFlowsManager::Http& http,
                                           double textThreshold, BodyTextCounts& request,
                                           BodyTextCounts& response);
// The same into a RecordBuffer, which a caller keeps for all records (its
// room is not zero-filled as it grows), and without the REQUIRES: the texts
// that record_texts_valid tests are tested as they are copied. The first
// that is not valid UTF-8 ends the writing with `textsValid` false (`out`
// holding a cut record, the figures of a body not reached unset); a writing
// that ran to its end, or that a body's text test stopped, leaves it true.
// On failure `out` keeps its old size and `textsValid` says nothing.
[[nodiscard]] Error append_access_log_json(RecordBuffer& out, const HttpFlowsManager::Http& http,
                                           double textThreshold, BodyTextCounts& request,
                                           BodyTextCounts& response, bool& textsValid);

// [{"name":"value"}, ...] in list order, names and values as stored,
// duplicates kept; an empty list gives [].
nlohmann::json headers_to_json(const HttpFlowsManager::Http::HeaderFields& headers);

// UTC "%Y-%m-%d %H:%M:%S" + "." + three-digit milliseconds; 0 gives
// "1970-01-01 00:00:00.000".
std::string format_time(int64_t nanoseconds);

}  // namespace quarlin
