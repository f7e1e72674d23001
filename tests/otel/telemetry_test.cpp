// The telemetry set-up as main uses it, in a child process per case (the
// set-up happens once per process), against the real OTLP receiver.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/version.h"
#include "otel/telemetry.h"
#include "otlp_receiver.h"

namespace quarlin::otel::testing {
namespace {

// exitCode is the exit status, or 128 plus the signal number when the probe was killed; out and
// err hold the probe's whole stdout and stderr.
struct ProbeRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// run_probe forks, sends the child's stdout and stderr to temporary files and execs the probe with
// args. The parent waits for the child's exit, including any exit-time flush, so elapsed covers
// that flush, and the files are read only once nothing more can be written to them.
ProbeRun run_probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                  const char* probe = QUARLIN_TELEMETRY_PROBE) {
  ProbeRun run;
  // mkstemp replaces the XXXXXX in place, which is why these are writable arrays and not string
  // literals.
  char outPath[] = "/tmp/otel-probe-out-XXXXXX";
  char errPath[] = "/tmp/otel-probe-err-XXXXXX";
  int outFd = mkstemp(outPath);
  int errFd = mkstemp(errPath);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    // These variables are cleared before the env map is applied, so a case sees resource or proxy
    // settings only when its own map sets them.
    unsetenv("OTEL_RESOURCE_ATTRIBUTES");
    unsetenv("OTEL_SERVICE_NAME");
    clear_proxy_environment();
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(probe));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(probe, argv.data());
    // If exec fails, _exit ends the forked copy of the test without running its exit handlers or
    // flushing its buffers, and 127 shows up as the exit code.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // For example, a probe killed by SIGKILL (9) reports 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(outFd);
  close(errFd);
  run.out = read_file(outPath);
  run.err = read_file(errPath);
  unlink(outPath);
  unlink(errPath);
  return run;
}

size_t count_occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search restarts one character past each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) ++n;
  return n;
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads that port back. The
  // socket is closed without ever listening, so connecting to the port is expected to be refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// find_metric searches every request's resourceMetrics, then scopeMetrics, then metrics, and
// returns the first metric with that name, or nullptr. The pointer points into requests and is
// only valid while requests lives.
const nlohmann::json* find_metric(const nlohmann::json& requests, const std::string& name) {
  for (const auto& r : requests)
    for (const auto& rm : r["body"]["resourceMetrics"])
      for (const auto& sm : rm["scopeMetrics"])
        for (const auto& m : sm["metrics"])
          if (m["name"] == name) return &m;
  return nullptr;
}

TEST(Telemetry, ActiveEndpointExportsEachFlowAsOneTraceAndFlushesAtExit) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  // The second endpoint must be ignored. The environment's service.name must lose to the program's
  // own, and its %20 is expected to come out as a space.
  auto run = run_probe({receiver.Endpoint(), "1", "300", "http://127.0.0.1:9"},
                      {{"OTEL_RESOURCE_ATTRIBUTES", "deployment.environment=ci%20lab, service.name=other"}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Exactly once, because the second Instance call logs nothing.
  EXPECT_EQ(count_occurrences(run.out, "activating tracing: " + receiver.Endpoint() + "/v1/traces\n"), 1u) << run.out;
  EXPECT_EQ(count_occurrences(run.out, "activating metrics: " + receiver.Endpoint() + "/v1/metrics\n"), 1u) << run.out;
  EXPECT_NE(run.out.find("same-instance 1"), std::string::npos) << "a second call must not change the state";
  // Nothing waited for the 5 s batch delay or the 10 s metric interval:
  // what was queued went out when the process exited.
  EXPECT_LT(run.elapsed.count(), 4000);

  auto traces = receiver.Requests("/v1/traces");
  ASSERT_EQ(traces.size(), 2u) << "900 spans in batches of at most 512";
  for (const auto& r : traces) EXPECT_EQ(r["contentType"], "application/json");
  auto spans = all_spans(traces);
  ASSERT_EQ(spans.size(), 900u);
  // 300 flows × 3 spans = 900 spans, split into a full first batch of 512 and a second of 388.
  EXPECT_EQ(all_spans(nlohmann::json::array({traces[0]})).size(), 512u);

  // Spans are indexed by span id so that each child's parent can be looked up across both
  // requests.
  std::map<std::string, nlohmann::json> byId;
  for (const auto& s : spans) byId[s["spanId"].get<std::string>()] = s;
  size_t roots = 0;
  for (const auto& s : spans) {
    EXPECT_EQ(s["traceId"].get<std::string>().size(), 32u);
    EXPECT_EQ(s["scopeName"], "quarlin");
    if (s["name"] == "Http") {
      ++roots;
      EXPECT_FALSE(s.contains("parentSpanId"));
      // In OTLP JSON, status code 1 is Ok.
      EXPECT_EQ(s["status"]["code"], 1);
      EXPECT_FALSE(s["status"].contains("message")) << "a status message goes with Error only";
      ASSERT_EQ(s["events"].size(), 2u);
      EXPECT_EQ(s["events"][0]["name"], "REQ_HEADER_COMPLETE<-UNKNOWN: ");
      EXPECT_EQ(s["events"][1]["name"], "RESP_BODY_COMPLETE<-RESP_HEADER_COMPLETE: ");
      auto attrs = attribute_map(s["attributes"]);
      EXPECT_EQ(attrs["manager"], "0x5555");
      EXPECT_EQ(attrs["state"], "RESP_BODY_COMPLETE");
      EXPECT_EQ(attrs["session"].get<std::string>().rfind("10.0.0.1:", 0), 0u);
      continue;
    }
    // A non-root span's parent is expected to be reassembly for parse and Http for reassembly.
    const std::string parentName = s["name"] == "parse" ? "reassembly" : "Http";
    ASSERT_EQ(byId.count(s["parentSpanId"].get<std::string>()), 1u) << s["name"];
    const auto& parent = byId[s["parentSpanId"].get<std::string>()];
    EXPECT_EQ(parent["name"], parentName);
    EXPECT_EQ(parent["traceId"], s["traceId"]);
  }
  EXPECT_EQ(roots, 300u);

  auto resource = spans[0]["resource"];
  EXPECT_EQ(resource["service.name"], "quarlin") << "the program's name wins over the environment's";
  EXPECT_EQ(resource["service.version"], kVersion);
  EXPECT_EQ(resource["deployment.environment"], "ci lab");
  EXPECT_EQ(resource["telemetry.sdk.language"], "cpp");
  EXPECT_TRUE(resource.contains("telemetry.sdk.name"));
  EXPECT_TRUE(resource.contains("telemetry.sdk.version"));

  auto metrics = receiver.Requests("/v1/metrics");
  ASSERT_GE(metrics.size(), 1u);
  EXPECT_EQ(metrics[0]["contentType"], "application/json");
  EXPECT_EQ(attribute_map(metrics[0]["body"]["resourceMetrics"][0]["resource"]["attributes"])["service.name"],
            "quarlin");
  const auto* requests = find_metric(metrics, "probe.requests");
  ASSERT_NE(requests, nullptr);
  EXPECT_EQ((*requests)["unit"], "{request}");
  EXPECT_EQ((*requests)["description"], "Requests seen by the probe");
  // In OTLP, temporality 2 is cumulative; the int64 value is encoded as a JSON string.
  EXPECT_EQ((*requests)["sum"]["aggregationTemporality"], 2);
  EXPECT_EQ((*requests)["sum"]["isMonotonic"], true);
  EXPECT_EQ((*requests)["sum"]["dataPoints"][0]["asInt"], "300");
  EXPECT_EQ(attribute_map((*requests)["sum"]["dataPoints"][0]["attributes"])["probe.kind"], "test");
  const auto* sessions = find_metric(metrics, "probe.sessions");
  ASSERT_NE(sessions, nullptr);
  EXPECT_EQ((*sessions)["unit"], "{session}");
  EXPECT_EQ((*sessions)["gauge"]["dataPoints"][0]["asInt"], "7");
  for (const char* parser : {"metric.temberox.quarlin.parser.reassembled_frames",
                             "metric.temberox.quarlin.parser.http_frames",
                             "metric.temberox.quarlin.parser.active_sessions"})
    EXPECT_EQ(find_metric(metrics, parser), nullptr) << parser << " comes from a no-op provider";
}

TEST(Telemetry, RatioZeroExportsNoRootSpanButStillMetrics) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  // With ratio 0 every root is dropped and its children follow it, while the metrics are not
  // affected by sampling.
  auto run = run_probe({receiver.Endpoint(), "0", "200"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(all_spans(receiver.Requests("/v1/traces")).size(), 0u);
  EXPECT_NE(find_metric(receiver.Requests("/v1/metrics"), "probe.requests"), nullptr);
}

TEST(Telemetry, EmptyEndpointLogsDeactivationAndSendsNothing) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  // The second call names the receiver: it must be ignored.
  auto run = run_probe({"", "1", "20", receiver.Endpoint()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  size_t tracing = run.out.find("deactivating tracing\n");
  size_t metrics = run.out.find("deactivating metrics\n");
  ASSERT_NE(tracing, std::string::npos) << run.out;
  ASSERT_NE(metrics, std::string::npos) << run.out;
  // Tracing is reported as off before metrics.
  EXPECT_LT(tracing, metrics);
  EXPECT_EQ(count_occurrences(run.out, "deactivating tracing"), 1u) << "the second call logs nothing";
  EXPECT_EQ(count_occurrences(run.out, "deactivating metrics"), 1u);
  EXPECT_EQ(count_occurrences(run.out, "activating tracing: "), 0u);
  EXPECT_NE(run.out.find("same-instance 1 endpoint ''"), std::string::npos);
  // Requests() with no path counts every request of any kind.
  EXPECT_EQ(receiver.Requests().size(), 0u);
}

TEST(Telemetry, OneTrailingSlashOfTheEndpointIsDropped) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  auto run = run_probe({receiver.Endpoint() + "/", "1", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("activating tracing: " + receiver.Endpoint() + "/v1/traces\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("activating metrics: " + receiver.Endpoint() + "/v1/metrics\n"), std::string::npos);
  EXPECT_NE(run.out.find("endpoint '" + receiver.Endpoint() + "/'"), std::string::npos)
      << "the state keeps the endpoint as given";
  EXPECT_EQ(receiver.Requests("/v1/traces").size(), 1u);
  EXPECT_EQ(receiver.Requests("/v1/metrics").size(), 1u);
  // A total of exactly two requests shows that nothing was sent to a //v1/... path.
  EXPECT_EQ(receiver.Requests().size(), 2u) << "nothing went to a doubled path";
}

TEST(OtlpSignalUrl, DropsOneTrailingSlash) {
  struct Case {
    const char* endpoint;
    const char* url;
    const char* why;
  } cases[] = {
      {"http://c:4318", "http://c:4318/v1/traces", "as given"},
      {"http://c:4318/", "http://c:4318/v1/traces", "the slash a user adds"},
      {"http://c:4318//", "http://c:4318//v1/traces", "only one slash goes"},
      {"http://c:4318/otlp/", "http://c:4318/otlp/v1/traces", "a base path keeps its own part"},
      {"/", "/v1/traces", "a lone slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(otlp_signal_url(c.endpoint, "/v1/traces"), c.url) << c.why;
}

// The parser's three instruments, set up by start-up, reach the receiver with
// the figures of a known capture: flows_keepalive.pcap holds one connection
// with three GET exchanges in six segments with payload. Reassembled frames:
// one per segment (6). HTTP frames: one parse step per request (3), two per
// response, header block then body (6), one per delivery (3). Active
// sessions: the one flow, as the last block found it.
TEST(ParserMetrics, StartUpExportsTheThreeInstrumentsEveryInterval) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  // This uses another probe binary; by the comment below, 1000 and 200 are its life and its export
  // interval in milliseconds.
  auto run = run_probe({receiver.Endpoint(), QUARLIN_TEST_DATA_DIR "/flows_keepalive.pcap", "1000", "200"}, {},
                      QUARLIN_PARSER_METRICS_PROBE);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_NE(run.out.find("fed 14 3"), std::string::npos) << run.out;
  auto metrics = receiver.Requests("/v1/metrics");
  // 1 s of life at a 200 ms interval, then the last export at exit.
  ASSERT_GE(metrics.size(), 3u) << "the reader exports on its own, not only at exit";
  struct Expected {
    const char* name;
    const char* kind;
    const char* value;
    const char* unit;
  } expected[] = {
      {"metric.temberox.quarlin.parser.reassembled_frames", "sum", "6", "{frame}"},
      {"metric.temberox.quarlin.parser.http_frames", "sum", "12", "{frame}"},
      {"metric.temberox.quarlin.parser.active_sessions", "gauge", "1", "{session}"},
  };
  // Every export after the capture went through carries the same figures;
  // the first one before exit is enough to show the periodic path.
  for (size_t i : {metrics.size() - 2, metrics.size() - 1}) {
    // Wrapping one request lets find_metric search that export alone.
    auto one = nlohmann::json::array({metrics[i]});
    for (const auto& e : expected) {
      SCOPED_TRACE(std::string(e.name) + " in export " + std::to_string(i));
      const auto* m = find_metric(one, e.name);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ((*m)["unit"], e.unit);
      ASSERT_EQ((*m)[e.kind]["dataPoints"].size(), 1u);
      const auto& point = (*m)[e.kind]["dataPoints"][0];
      EXPECT_EQ(point["asInt"], e.value);
      auto attrs = attribute_map(point["attributes"]);
      // Each data point carries the http manager attribute and nothing else.
      EXPECT_EQ(attrs.size(), 1u);
      EXPECT_TRUE(attrs.contains("temberox.quarlin.http_manager"));
    }
  }
}

TEST(Telemetry, UnreachableEndpointNeitherBlocksNorCrashesAndLogsOncePerKind) {
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(closed_port());
  // 6000 spans: several failed exports of each signal.
  auto run = run_probe({endpoint, "1", "2000"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("spans-done"), std::string::npos);
  // Each signal fails several times but logs only its first failure.
  EXPECT_EQ(count_occurrences(run.err, "OTLP trace export to " + endpoint + "/v1/traces failed: "), 1u) << run.err;
  EXPECT_EQ(count_occurrences(run.err, "OTLP metrics export to " + endpoint + "/v1/metrics failed: "), 1u) << run.err;
  EXPECT_LT(run.elapsed.count(), 10000) << "a refused connection is not retried";
}

// The probe's 1200 spans, none of which reached a receiver that never
// answers: the batch in flight fails, and how many more batches were begun
// before the time ran out depends on when the first one started.
void expect_all_spans_lost(const std::string& err) {
  // 400 flows × 3 = 1200 spans. Whole batches of 512 fail, and what was not sent makes up the
  // rest: for example, 512 failed + 688 unsent, or 1024 failed + 176 unsent.
  const std::string prefix = "span export dropped 1200 spans: 0 queue full, ";
  const size_t at = err.find(prefix);
  ASSERT_NE(at, std::string::npos) << err;
  unsigned failed = 0, unsent = 0;
  ASSERT_EQ(std::sscanf(err.c_str() + at + prefix.size(), "%u export failed, %u unsent at shutdown", &failed, &unsent),
            2)
      << err;
  EXPECT_GE(failed, 512u) << "the batch waiting for its answer is cut and counted";
  EXPECT_EQ(failed % 512, 0u) << "whole batches fail";
  EXPECT_EQ(failed + unsent, 1200u);
}

// An endpoint that accepts connections but never answers: the first full
// batch is already waiting for its answer when the probe exits, two more
// batches are queued behind it. One 10 s deadline covers all of them.
TEST(Telemetry, ExitFlushHasOneDeadlineForAllBatches) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  // "hold" makes the receiver accept connections without ever answering; Release after the run
  // lets the held connections go.
  receiver.Script({{"hold", true}});
  auto run = run_probe({receiver.Endpoint(), "1", "400"});  // 1200 spans
  receiver.Release();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GE(run.elapsed.count(), 9500) << "the flush may use its whole time";
  // The 1200 spans form three batches (512, 512 and 176). A separate 10 s wait for each would take
  // about 30 s, far above this bound.
  EXPECT_LT(run.elapsed.count(), 12000) << "each batch must not wait its own 10 s";
  expect_all_spans_lost(run.err);
  // The span flush uses up the shared deadline, so the metrics are skipped at exit.
  EXPECT_NE(run.err.find("metrics not exported at shutdown: no time left"), std::string::npos) << run.err;
}

TEST(Telemetry, AHurriedShutdownEndsTheExitFlushEarly) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  receiver.Script({{"hold", true}});
  // The hurry comes 300 ms into the exit flush, which cuts the flush short, yet every span is
  // still counted as lost.
  auto run = run_probe({receiver.Endpoint(), "1", "400"}, {{"QUARLIN_PROBE_HURRY_AFTER_MS", "300"}});
  receiver.Release();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_LT(run.elapsed.count(), 4000) << "far below the 10 s deadline: " << run.err;
  expect_all_spans_lost(run.err);
}

TEST(Telemetry, AForkedChildThatCallsExitLeavesExportingToTheParent) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  auto run = run_probe({receiver.Endpoint(), "1", "10", receiver.Endpoint(), "fork"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("child-exit 3"), std::string::npos) << run.out;
  // 10 flows × 3 = 30 spans, each exported once. The child's exit(3) is expected to leave both
  // export paths to the parent, so only one metrics request arrives.
  EXPECT_EQ(all_spans(receiver.Requests("/v1/traces")).size(), 30u) << "the parent still exports its spans once";
  EXPECT_EQ(receiver.Requests("/v1/metrics").size(), 1u) << "the child must not export the parent's metrics";
}

}  // namespace
}  // namespace quarlin::otel::testing
