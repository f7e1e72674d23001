#include "otlp_receiver.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace quarlin::otel::testing {
namespace {

// libcurl write callback that appends each chunk to the std::string passed as WRITEDATA; returning
// a count other than size * n would make libcurl abort the transfer.
size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

}  // namespace

void clear_proxy_environment() {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(v);
}

OtlpReceiver::OtlpReceiver() {
  // libcurl honours proxy variables; the receiver is on this host.
  clear_proxy_environment();
  int out[2], in[2];
  // On a pipe failure the object stays with pid -1 and port 0, so Ok() is false and the destructor
  // neither queries nor kills anything.
  if (pipe(out) != 0 || pipe(in) != 0) return;
  pid = fork();
  // Child branch: the pipe ends are moved onto stdout and stdin before exec, so the script's first
  // printed line reaches the parent's fscanf.
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(in[0], 0);
    close(out[0]);
    close(in[1]);
    execl("/usr/bin/python3", "python3", QUARLIN_OTLP_RECEIVER, static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the atexit handlers and stdio buffers the child
    // inherited from the test process.
    _exit(127);
  }
  // The parent closes the ends it does not use; without closing out[1], fscanf would block forever
  // if the child died before printing its port, instead of seeing end of file.
  close(out[1]);
  close(in[0]);
  stdinFd = in[1];
  FILE* f = fdopen(out[0], "r");
  // Blocks until the child prints "PORT <n>" or closes stdout; any other first output sets port to
  // 0 so Ok() reports the failure.
  if (f && fscanf(f, "PORT %d", &port) != 1) port = 0;
  if (f) fclose(f);
}

OtlpReceiver::~OtlpReceiver() {
  // Skipped when the receiver never started (nothing to fetch) or when the test called
  // ExpectSchemaErrors; ADD_FAILURE marks the running test failed without aborting the destructor.
  if (Ok() && !expectSchemaErrors) {
    for (const auto& r : Requests())
      if (r.contains("schemaError"))
        ADD_FAILURE() << "an OTLP body to " << r["path"] << " fails the protobuf schema: " << r["schemaError"];
  }
  // Stdin is closed before SIGTERM, and waitpid reaps the child so no zombie outlives the test.
  if (stdinFd >= 0) close(stdinFd);
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

std::string OtlpReceiver::Endpoint() const { return "http://127.0.0.1:" + std::to_string(port); }

std::string OtlpReceiver::Call(const std::string& method, const std::string& path, const std::string& body,
                               long* status) const {
  std::string result;
  CURL* c = curl_easy_init();
  if (!c) return result;
  std::string url = Endpoint() + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeout, which matters when tests run other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A receiver that hangs makes the call give up after 10 seconds instead of stalling the test.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &result);
  // Without POSTFIELDS libcurl issues a GET. The explicit size sends the body in full even if it
  // holds NUL bytes, rather than stopping at the first one.
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // The status is written only when the transfer succeeded, so Post's preset 0 means no HTTP
  // answer was received.
  if (curl_easy_perform(c) == CURLE_OK && status) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return result;
}

nlohmann::json OtlpReceiver::Requests() const {
  auto text = Call("GET", "/_requests", "");
  auto j = nlohmann::json::parse(text, nullptr, false);
  // An empty or unparsable answer becomes an empty array, so callers see "nothing recorded"
  // instead of an exception.
  return j.is_discarded() ? nlohmann::json::array() : j;
}

nlohmann::json OtlpReceiver::Requests(const std::string& path) const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : Requests())
    if (r["path"] == path) out.push_back(r);
  return out;
}

nlohmann::json OtlpReceiver::WaitForRequests(size_t n, int ms) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    auto r = Requests();
    // Returns the last snapshot even if the deadline passed with fewer than n requests, so callers
    // must check the size themselves; each poll is a full GET of every record.
    if (r.size() >= n || std::chrono::steady_clock::now() >= until) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The receiver's reply and status are ignored for both control calls.
void OtlpReceiver::Script(const nlohmann::json& script) const { Call("POST", "/_script", script.dump()); }
void OtlpReceiver::Release() const { Call("POST", "/_release", "{}"); }

long OtlpReceiver::Post(const std::string& path, const std::string& body) const {
  long status = 0;
  Call("POST", path, body, &status);
  return status;
}

// Keeps the first of the four scalar kinds found, in the order shown; other value kinds are left
// out, a repeated key keeps the later value, and intValue stays the JSON string it was encoded as.
nlohmann::json attribute_map(const nlohmann::json& attributes) {
  nlohmann::json out = nlohmann::json::object();
  if (!attributes.is_array()) return out;
  for (const auto& a : attributes) {
    const auto& v = a["value"];
    if (v.contains("stringValue")) out[a["key"].get<std::string>()] = v["stringValue"];
    else if (v.contains("intValue")) out[a["key"].get<std::string>()] = v["intValue"];
    else if (v.contains("boolValue")) out[a["key"].get<std::string>()] = v["boolValue"];
    else if (v.contains("doubleValue")) out[a["key"].get<std::string>()] = v["doubleValue"];
  }
  return out;
}

nlohmann::json all_spans(const nlohmann::json& requests) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : requests) {
    // Requests without a resourceSpans object, such as metrics posts or bodies that are not JSON,
    // are skipped.
    if (!r["body"].is_object() || !r["body"].contains("resourceSpans")) continue;
    for (const auto& rs : r["body"]["resourceSpans"]) {
      auto resource = attribute_map(rs["resource"]["attributes"]);
      for (const auto& ss : rs["scopeSpans"]) {
        // Each span is taken by value, so adding "resource" and "scopeName" leaves the input
        // requests unchanged.
        for (auto s : ss["spans"]) {
          s["resource"] = resource;
          s["scopeName"] = ss["scope"]["name"];
          out.push_back(s);
        }
      }
    }
  }
  return out;
}

}  // namespace quarlin::otel::testing
