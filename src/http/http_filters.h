// Header tests applied by the header-block steps of the parser: the skip list,
// the response content-type filter and the chunked-coding detection.
//
// Defines:
//   skipHeaders         - header lines ("Name: value") that drop an exchange
//   keepContentTypes    - media types ("application/json") or top-level types
//                         ("text") a response must have; empty = no filter
//   matches_skip_header - the skip test
//   is_content_type_name, content_type_kept - the content-type filter
//   is_transfer_encoding_name, names_chunked - the chunked detection
//
// Thread rules: main fills both lists once before any worker starts; after
// that they are only read, by every worker, without a lock. The functions are
// pure and safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarlin {

extern std::vector<std::string> skipHeaders;
extern std::vector<std::string> keepContentTypes;

// True when `list` holds the line name + ": " + value, byte for byte (case
// matters, nothing is trimmed). An empty list gives false.
bool matches_skip_header(const std::vector<std::string>& list, std::string_view name,
                         std::string_view value);

// True for the three spellings the filter looks at: "content-type",
// "Content-type" and "Content-Type". Any other spelling is not tested.
bool is_content_type_name(std::string_view name);

// The filter's verdict on a Content-Type value: the value up to its first ';',
// with spaces and tabs removed at both ends (unless it is made only of them),
// is kept when an entry of `keep` equals it or when it starts with an entry
// followed by '/'. Case-sensitive.
bool content_type_kept(const std::vector<std::string>& keep, std::string_view value);

// True for "transfer-encoding", "Transfer-encoding" and "Transfer-Encoding".
bool is_transfer_encoding_name(std::string_view name);

// True when the Transfer-Encoding value contains "hunked" (so "chunked" and
// "Chunked" count, "CHUNKED" does not).
bool names_chunked(std::string_view value);

}  // namespace quarlin
