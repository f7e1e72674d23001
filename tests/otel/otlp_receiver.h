// Test helper: runs tests/otel/otlp_receiver.py with python3 on 127.0.0.1
// and reads what it recorded. One receiver per test; the process is stopped
// when the object is destroyed (also when the test fails). The receiver
// checks every body against the OTLP protobuf schema; a body that fails
// makes the test fail when the object is destroyed, unless the test said it
// expects such bodies.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>

namespace quarlin::otel::testing {

class OtlpReceiver {
 public:
  OtlpReceiver();   // starts the receiver; check Ok()
  ~OtlpReceiver();  // stops it
  OtlpReceiver(const OtlpReceiver&) = delete;
  OtlpReceiver& operator=(const OtlpReceiver&) = delete;

  bool Ok() const { return port != 0; }
  int Port() const { return port; }
  // "http://127.0.0.1:<port>", no trailing slash.
  std::string Endpoint() const;

  // Every request recorded so far: [{"path","contentType","headers","size","body"}].
  nlohmann::json Requests() const;
  // The recorded requests whose path is `path`.
  nlohmann::json Requests(const std::string& path) const;
  // Waits until at least `n` requests were recorded or `ms` passed.
  nlohmann::json WaitForRequests(size_t n, int ms) const;
  // Answers the next POSTs with `statuses`, optionally holding each.
  void Script(const nlohmann::json& script) const;
  void Release() const;
  // POSTs `body` to `path` as JSON; returns the HTTP status (0: none).
  long Post(const std::string& path, const std::string& body) const;
  // The test sends bodies that fail the schema on purpose.
  void ExpectSchemaErrors() { expectSchemaErrors = true; }

 private:
  std::string Call(const std::string& method, const std::string& path, const std::string& body,
                   long* status = nullptr) const;

  pid_t pid = -1;
  int stdinFd = -1;
  int port = 0;
  bool expectSchemaErrors = false;
};

// Unsets the proxy variables that libcurl would honour, so that requests to
// 127.0.0.1 go straight to the receiver.
void clear_proxy_environment();

// Spans of all recorded trace requests, flattened, each with "resource"
// (attributes as a key -> value object) added.
nlohmann::json all_spans(const nlohmann::json& requests);
// The attribute list of an OTLP JSON object as key -> plain value.
nlohmann::json attribute_map(const nlohmann::json& attributes);

}  // namespace quarlin::otel::testing
