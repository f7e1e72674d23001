/*
 * Defines the two global filter lists and the pure header tests that the parser uses to skip
 * exchanges, keep content types and detect chunked coding.
 */
#include "http/http_filters.h"

namespace quarlin {

std::vector<std::string> skipHeaders;
std::vector<std::string> keepContentTypes;

bool matches_skip_header(const std::vector<std::string>& list, std::string_view name,
                         std::string_view value) {
  // Compared piecewise, which equals comparing with the joined line but
  // builds nothing per field.
  const size_t lineSize = name.size() + 2 + value.size();
  for (const std::string& entry : list) {
    if (entry.size() != lineSize) continue;
    const std::string_view e(entry);
    // The equal length guarantees that the index name.size() + 1 and the compare of the value stay
    // inside the entry.
    if (e.compare(0, name.size(), name) == 0 && e[name.size()] == ':' &&
        e[name.size() + 1] == ' ' && e.compare(name.size() + 2, value.size(), value) == 0) {
      return true;
    }
  }
  return false;
}

bool is_content_type_name(std::string_view name) {
  return name == "content-type" || name == "Content-type" || name == "Content-Type";
}

bool content_type_kept(const std::vector<std::string>& keep, std::string_view value) {
  // When there is no ';', find gives npos and the whole value is taken: "text/html; charset=x"
  // becomes "text/html", and " json " becomes "json".
  std::string_view type = value.substr(0, value.find(';'));
  const size_t first = type.find_first_not_of(" \t");
  if (first != std::string_view::npos) {
    const size_t last = type.find_last_not_of(" \t");
    type = type.substr(first, last - first + 1);
  }
  for (const std::string& entry : keep) {
    if (type == entry) return true;
    // Matches on the top-level type: "text" keeps "text/html" but not "textile".
    if (type.size() > entry.size() && type[entry.size()] == '/' &&
        type.compare(0, entry.size(), entry) == 0) {
      return true;
    }
  }
  return false;
}

bool is_transfer_encoding_name(std::string_view name) {
  return name == "transfer-encoding" || name == "Transfer-encoding" ||
         name == "Transfer-Encoding";
}

bool names_chunked(std::string_view value) {
  // Searches anywhere in the value, so a list such as "gzip, chunked" also counts as chunked.
  return value.find("hunked") != std::string_view::npos;
}

}  // namespace quarlin
