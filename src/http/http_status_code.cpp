/*
 * Maps three-digit HTTP status numbers to HttpResponseStatusCode values and to their texts. Three
 * function-local tables are built once, during static initialisation: the supported numbers as a
 * hash map, a text for each value, and a 600-entry flag array derived from the number map. The int
 * constructor sends every number through value_of_number. That function uses the flag array to
 * keep a supported number as its own value, and folds any other number into the unknown value for
 * its hundreds class, or into the overall unknown value. Messages come from a customised text when
 * one is set, else from the text table.
 */
#include "http/http_status_code.h"

#include <array>
#include <unordered_map>

namespace quarlin::net {

namespace {

using Code = HttpResponseStatusCode;

// Code number -> status code: the 83 supported codes.
const std::unordered_map<int, Code>& number_table() {
  // The lambda fills the map once. A function-local static is initialised on first use in a
  // thread-safe way, and kTablesBuilt makes that first use happen during static initialisation.
  static const std::unordered_map<int, Code> table = [] {
    std::unordered_map<int, Code> t;
    for (int number : {100, 101, 102, 103,
                       200, 201, 202, 203, 204, 205, 206, 207, 208, 226,
                       300, 301, 302, 303, 304, 305, 306, 307, 308,
                       400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414,
                       415, 416, 417, 418, 419, 420, 421, 422, 423, 424, 425, 426, 428, 429, 431,
                       440, 444, 449, 450, 451, 494, 495, 496, 497, 498, 499,
                       500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511, 520, 521, 522,
                       523, 524, 598, 599}) {
      // Each listed number is cast straight to Value. This relies on every supported enumerator
      // being equal to its number, as value_of_number also assumes.
      t.emplace(number, Code(static_cast<Code::Value>(number)));
    }
    return t;
  }();
  return table;
}

// Status code (by value) -> text: the 83 codes and the six unknown values.
const std::unordered_map<Code, std::string>& text_table() {
  // Besides the supported codes, the table holds the six unknown values, so any value that
  // value_of_number can return has a text here.
  static const std::unordered_map<Code, std::string> table = {
      {Code::Http100Continue, "Continue"},
      {Code::Http101SwitchingProtocols, "Switching Protocols"},
      {Code::Http102Processing, "Processing"},
      {Code::Http103EarlyHints, "Early Hints"},
      {Code::Http200OK, "OK"},
      {Code::Http201Created, "Created"},
      {Code::Http202Accepted, "Accepted"},
      {Code::Http203NonAuthoritativeInformation, "Non-Authoritative Information"},
      {Code::Http204NoContent, "No Content"},
      {Code::Http205ResetContent, "Reset Content"},
      {Code::Http206PartialContent, "Partial Content"},
      {Code::Http207MultiStatus, "Multi-Status"},
      {Code::Http208AlreadyReported, "Already Reported"},
      {Code::Http226IMUsed, "IM Used"},
      {Code::Http300MultipleChoices, "Multiple Choices"},
      {Code::Http301MovedPermanently, "Moved Permanently"},
      {Code::Http302, "(various messages)"},
      {Code::Http303SeeOther, "See Other"},
      {Code::Http304NotModified, "Not Modified"},
      {Code::Http305UseProxy, "Use Proxy"},
      {Code::Http306SwitchProxy, "Switch Proxy"},
      {Code::Http307TemporaryRedirect, "Temporary Redirect"},
      {Code::Http308PermanentRedirect, "Permanent Redirect"},
      {Code::Http400BadRequest, "Bad Request"},
      {Code::Http401Unauthorized, "Unauthorized"},
      {Code::Http402PaymentRequired, "Payment Required"},
      {Code::Http403Forbidden, "Forbidden"},
      {Code::Http404NotFound, "Not Found"},
      {Code::Http405MethodNotAllowed, "Method Not Allowed"},
      {Code::Http406NotAcceptable, "Not Acceptable"},
      {Code::Http407ProxyAuthenticationRequired, "Proxy Authentication Required"},
      {Code::Http408RequestTimeout, "Request Timeout"},
      {Code::Http409Conflict, "Conflict"},
      {Code::Http410Gone, "Gone"},
      {Code::Http411LengthRequired, "Length Required"},
      {Code::Http412PreconditionFailed, "Precondition Failed"},
      {Code::Http413RequestEntityTooLarge, "Request Entity Too Large"},
      {Code::Http414RequestURITooLong, "Request-URI Too Long"},
      {Code::Http415UnsupportedMediaType, "Unsupported Media Type"},
      {Code::Http416RequestedRangeNotSatisfiable, "Requested Range Not Satisfiable"},
      {Code::Http417ExpectationFailed, "Expectation Failed"},
      {Code::Http418ImATeapot, "I'm a teapot"},
      {Code::Http419AuthenticationTimeout, "Authentication Timeout"},
      {Code::Http420, "(various messages)"},
      {Code::Http421MisdirectedRequest, "Misdirected Request"},
      {Code::Http422UnprocessableEntity, "Unprocessable Entity"},
      {Code::Http423Locked, "Locked"},
      {Code::Http424FailedDependency, "Failed Dependency"},
      {Code::Http425TooEarly, "Too Early"},
      {Code::Http426UpgradeRequired, "Upgrade Required"},
      {Code::Http428PreconditionRequired, "Precondition Required"},
      {Code::Http429TooManyRequests, "Too Many Requests"},
      {Code::Http431RequestHeaderFieldsTooLarge, "Request Header Fields Too Large"},
      {Code::Http440LoginTimeout, "Login Timeout"},
      {Code::Http444NoResponse, "No Response"},
      {Code::Http449RetryWith, "Retry With"},
      {Code::Http450BlockedByWindowsParentalControls, "Blocked by Windows Parental Controls"},
      {Code::Http451, "(various messages)"},
      {Code::Http494RequestHeaderTooLarge, "Request Header Too Large"},
      {Code::Http495CertError, "Cert Error"},
      {Code::Http496NoCert, "No Cert"},
      {Code::Http497HTTPtoHTTPS, "HTTP to HTTPS"},
      {Code::Http498TokenExpiredInvalid, "Token expired/invalid"},
      {Code::Http499, "(various messages)"},
      {Code::Http500InternalServerError, "Internal Server Error"},
      {Code::Http501NotImplemented, "Not Implemented"},
      {Code::Http502BadGateway, "Bad Gateway"},
      {Code::Http503ServiceUnavailable, "Service Unavailable"},
      {Code::Http504GatewayTimeout, "Gateway Timeout"},
      {Code::Http505HTTPVersionNotSupported, "HTTP Version Not Supported"},
      {Code::Http506VariantAlsoNegotiates, "Variant Also Negotiates"},
      {Code::Http507InsufficientStorage, "Insufficient Storage"},
      {Code::Http508LoopDetected, "Loop Detected"},
      {Code::Http509BandwidthLimitExceeded, "Bandwidth Limit Exceeded"},
      {Code::Http510NotExtended, "Not Extended"},
      {Code::Http511NetworkAuthenticationRequired, "Network Authentication Required"},
      {Code::Http520OriginError, "Origin Error"},
      {Code::Http521WebServerIsDown, "Web server is down"},
      {Code::Http522ConnectionTimedOut, "Connection timed out"},
      {Code::Http523ProxyDeclinedRequest, "Proxy Declined Request"},
      {Code::Http524ATimeoutOccurred, "A timeout occurred"},
      {Code::Http598NetworkReadTimeoutError, "Network read timeout error"},
      {Code::Http599NetworkConnectTimeoutError, "Network connect timeout error"},
      {Code::HttpStatus1xxCodeUnknown, "1XX Status Code Unknown"},
      {Code::HttpStatus2xxCodeUnknown, "2XX Status Code Unknown"},
      {Code::HttpStatus3xxCodeUnknown, "3XX Status Code Unknown"},
      {Code::HttpStatus4xxCodeUnknown, "4XX Status Code Unknown"},
      {Code::HttpStatus5xxCodeUnknown, "5XX Status Code Unknown"},
      {Code::HttpStatusCodeUnknown, "Status Code Unknown"},
  };
  return table;
}

// Which numbers of 100-599 are table codes: the number table as one byte a
// number, so that reading a status line costs no hash lookup.
const std::array<bool, 600>& supported_numbers() {
  static const std::array<bool, 600> supported = [] {
    // The array starts zero-initialised, so every number missing from the map, including 0-99,
    // reads as unsupported.
    std::array<bool, 600> s{};
    for (const auto& entry : number_table()) {
      // The range check keeps the index inside the 600 entries, whatever numbers the map holds.
      if (entry.first >= 0 && entry.first < 600) s[static_cast<size_t>(entry.first)] = true;
    }
    return s;
  }();
  return supported;
}

// Built during static initialisation so that workers only ever read them.
[[maybe_unused]] const bool kTablesBuilt = (number_table(), text_table(), supported_numbers(), true);

Code::Value value_of_number(int number) {
  // Every table code lies in 100-599 and is its own value.
  if (number >= 0 && number < 600 && supported_numbers()[static_cast<size_t>(number)]) {
    return static_cast<Code::Value>(number);
  }
  if (number >= 100 && number <= 199) return Code::HttpStatus1xxCodeUnknown;
  if (number >= 200 && number <= 299) return Code::HttpStatus2xxCodeUnknown;
  if (number >= 300 && number <= 399) return Code::HttpStatus3xxCodeUnknown;
  if (number >= 400 && number <= 499) return Code::HttpStatus4xxCodeUnknown;
  if (number >= 500 && number <= 599) return Code::HttpStatus5xxCodeUnknown;
  return Code::HttpStatusCodeUnknown;
}

}  // namespace

// The value is kept as given, without being checked against the table; the message may be empty.
HttpResponseStatusCode::HttpResponseStatusCode(const Value& value, const std::string& message)
    : m_Value(value), m_CustomizedMessage(message) {}

// A negative or out-of-range number does not fail here: value_of_number turns it into
// HttpStatusCodeUnknown.
HttpResponseStatusCode::HttpResponseStatusCode(const int& number, const std::string& message)
    : m_Value(value_of_number(number)), m_CustomizedMessage(message) {}

std::string HttpResponseStatusCode::getMessage() const {
  // An empty customised message counts as none, so a code built with "" reports the table text.
  // This is why a parsed line with an empty reason still has a message.
  if (!m_CustomizedMessage.empty()) return m_CustomizedMessage;
  return http_status_code_text(m_Value);
}

const std::string& http_status_code_text(HttpResponseStatusCode::Value value) {
  // The empty string is static, so the returned reference stays valid for a value missing from the
  // table.
  static const std::string kNone;
  const auto& table = text_table();
  auto it = table.find(HttpResponseStatusCode(value));
  return it != table.end() ? it->second : kNone;
}

}  // namespace quarlin::net
