// HttpResponseStatusCode: an HTTP status value with an optional reason text.
//
// The value of each of the 83 codes the layer knows is the code number
// itself. A number outside that table folds into the unknown value of its
// class (HttpStatus1xxCodeUnknown 900001 ... HttpStatus5xxCodeUnknown 900005)
// or into HttpStatusCodeUnknown 999999, and the value is what the code reads
// afterwards. A code is supported when its value is at most 599, so exactly
// the table codes are supported.
//
// Equality and hashing look at the value only; the customized message takes
// no part.
//
// Thread rules: the tables are constant from static initialisation on and are
// read without locks; a status code object belongs to its owner.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quarlin::net {

class HttpResponseStatusCode {
 public:
  enum Value : int {
    Http100Continue = 100,
    Http101SwitchingProtocols = 101,
    Http102Processing = 102,
    Http103EarlyHints = 103,
    Http200OK = 200,
    Http201Created = 201,
    Http202Accepted = 202,
    Http203NonAuthoritativeInformation = 203,
    Http204NoContent = 204,
    Http205ResetContent = 205,
    Http206PartialContent = 206,
    Http207MultiStatus = 207,
    Http208AlreadyReported = 208,
    Http226IMUsed = 226,
    Http300MultipleChoices = 300,
    Http301MovedPermanently = 301,
    Http302 = 302,
    Http303SeeOther = 303,
    Http304NotModified = 304,
    Http305UseProxy = 305,
    Http306SwitchProxy = 306,
    Http307TemporaryRedirect = 307,
    Http308PermanentRedirect = 308,
    Http400BadRequest = 400,
    Http401Unauthorized = 401,
    Http402PaymentRequired = 402,
    Http403Forbidden = 403,
    Http404NotFound = 404,
    Http405MethodNotAllowed = 405,
    Http406NotAcceptable = 406,
    Http407ProxyAuthenticationRequired = 407,
    Http408RequestTimeout = 408,
    Http409Conflict = 409,
    Http410Gone = 410,
    Http411LengthRequired = 411,
    Http412PreconditionFailed = 412,
    Http413RequestEntityTooLarge = 413,
    Http414RequestURITooLong = 414,
    Http415UnsupportedMediaType = 415,
    Http416RequestedRangeNotSatisfiable = 416,
    Http417ExpectationFailed = 417,
    Http418ImATeapot = 418,
    Http419AuthenticationTimeout = 419,
    Http420 = 420,
    Http421MisdirectedRequest = 421,
    Http422UnprocessableEntity = 422,
    Http423Locked = 423,
    Http424FailedDependency = 424,
    Http425TooEarly = 425,
    Http426UpgradeRequired = 426,
    Http428PreconditionRequired = 428,
    Http429TooManyRequests = 429,
    Http431RequestHeaderFieldsTooLarge = 431,
    Http440LoginTimeout = 440,
    Http444NoResponse = 444,
    Http449RetryWith = 449,
    Http450BlockedByWindowsParentalControls = 450,
    Http451 = 451,
    Http494RequestHeaderTooLarge = 494,
    Http495CertError = 495,
    Http496NoCert = 496,
    Http497HTTPtoHTTPS = 497,
    Http498TokenExpiredInvalid = 498,
    Http499 = 499,
    Http500InternalServerError = 500,
    Http501NotImplemented = 501,
    Http502BadGateway = 502,
    Http503ServiceUnavailable = 503,
    Http504GatewayTimeout = 504,
    Http505HTTPVersionNotSupported = 505,
    Http506VariantAlsoNegotiates = 506,
    Http507InsufficientStorage = 507,
    Http508LoopDetected = 508,
    Http509BandwidthLimitExceeded = 509,
    Http510NotExtended = 510,
    Http511NetworkAuthenticationRequired = 511,
    Http520OriginError = 520,
    Http521WebServerIsDown = 521,
    Http522ConnectionTimedOut = 522,
    Http523ProxyDeclinedRequest = 523,
    Http524ATimeoutOccurred = 524,
    Http598NetworkReadTimeoutError = 598,
    Http599NetworkConnectTimeoutError = 599,

    HttpStatus1xxCodeUnknown = 900001,
    HttpStatus2xxCodeUnknown = 900002,
    HttpStatus3xxCodeUnknown = 900003,
    HttpStatus4xxCodeUnknown = 900004,
    HttpStatus5xxCodeUnknown = 900005,
    HttpStatusCodeUnknown = 999999,
  };

  // The value as given; a non-empty message becomes the customized message.
  HttpResponseStatusCode(const Value& value, const std::string& message = "");  // NOLINT: implicit by design

  // The table code of `number`, or the unknown value of its class (100-599),
  // or HttpStatusCodeUnknown; a non-empty message becomes the customized
  // message.
  explicit HttpResponseStatusCode(const int& number, const std::string& message = "");

  // The customized message when there is one, else the table text of the
  // value (empty for a value that is in no table).
  std::string getMessage() const;

  int toInt() const { return static_cast<int>(m_Value); }
  std::string toString() const { return std::to_string(toInt()); }
  bool isUnsupportedCode() const { return toInt() > 599; }
  Value getValue() const { return m_Value; }

  bool operator==(const HttpResponseStatusCode& other) const { return m_Value == other.m_Value; }
  bool operator!=(const HttpResponseStatusCode& other) const { return m_Value != other.m_Value; }
  bool operator==(const Value& value) const { return m_Value == value; }
  bool operator!=(const Value& value) const { return m_Value != value; }

 private:
  Value m_Value;
  std::string m_CustomizedMessage;
};

// The text table's text of `value` ("OK", "4XX Status Code Unknown", ...), or
// an empty string for a value in no table. The reference is to a constant
// table entry and lives until exit.
const std::string& http_status_code_text(HttpResponseStatusCode::Value value);

}  // namespace quarlin::net

template <>
struct std::hash<quarlin::net::HttpResponseStatusCode> {
  std::size_t operator()(const quarlin::net::HttpResponseStatusCode& code) const noexcept {
    return std::hash<int>()(code.toInt());
  }
};
