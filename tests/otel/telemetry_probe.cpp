// A process that sets telemetry up the way main does, makes spans and
// metrics like the flow managers, and exits normally, so that the tests can
// watch the set-up's log lines and what reaches the receiver, including what
// is flushed at exit.
//
//   telemetry_probe <endpoint> <ratio> <flows> [<second endpoint> [fork]]
//
// Prints "same-instance 1" when a second Instance call (with the second
// endpoint, or the defaults) returned the first state unchanged. With
// "fork", a forked child calls exit() and the probe prints "child-exit <n>"
// (or "child-hung" when it did not end within 5 s). With
// QUARLIN_PROBE_HURRY_AFTER_MS set, the exit's flush is hurried (as a second
// stop signal would) that many milliseconds after it began.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/shutdown.h"
#include "http/parser_telemetry.h"
#include "otel/telemetry.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string endpoint = argv[1];
  const double ratio = std::atof(argv[2]);
  const int flows = std::atoi(argv[3]);

  auto& telemetry = quarlin::Telemetry::Instance(endpoint, ratio);
  // Registered after the telemetry's own exit handler, so it runs first.
  if (std::getenv("QUARLIN_PROBE_HURRY_AFTER_MS")) {
    std::atexit([] {
      const int ms = std::atoi(std::getenv("QUARLIN_PROBE_HURRY_AFTER_MS"));
      std::thread([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        quarlin::request_hurried_shutdown();
      }).detach();
    });
  }
  auto& again = argc > 4 ? quarlin::Telemetry::Instance(argv[4], 1.0) : quarlin::Telemetry::Instance();
  std::printf("same-instance %d endpoint '%s'\n", &again == &telemetry && again.endpoint == endpoint ? 1 : 0,
              again.endpoint.c_str());

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < flows; ++i) {
    auto& tracer = quarlin::Telemetry::Instance().tracer;
    auto http = tracer->StartSpan("Http");
    http->SetAttribute("manager", "0x5555");
    http->SetAttribute("session", "10.0.0.1:" + std::to_string(40000 + i) + " -> 10.0.0.2:80");
    http->AddEvent("REQ_HEADER_COMPLETE<-UNKNOWN: ");
    http->SetStatus(quarlin::otel::StatusCode::kOk);
    http->SetAttribute("state", "REQ_HEADER_COMPLETE");
    {
      quarlin::otel::StartSpanOptions underHttp;
      underHttp.parent = http->GetContext();
      auto reassembly = tracer->StartSpan("reassembly", underHttp);
      quarlin::otel::StartSpanOptions underReassembly;
      underReassembly.parent = reassembly->GetContext();
      auto parse = tracer->StartSpan("parse", underReassembly);
    }
    http->AddEvent("RESP_BODY_COMPLETE<-RESP_HEADER_COMPLETE: ");
    http->SetStatus(quarlin::otel::StatusCode::kOk);
    http->SetAttribute("state", "RESP_BODY_COMPLETE");
  }
  auto spent = std::chrono::steady_clock::now() - start;
  std::printf("spans-done %lld us\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(spent).count()));

  auto counter = telemetry.meter->CreateUInt64Counter("probe.requests", "Requests seen by the probe", "{request}");
  counter->Add(static_cast<uint64_t>(flows), {{"probe.kind", "test"}});
  auto gauge = telemetry.meter->CreateInt64Gauge("probe.sessions", "Sessions open in the probe", "{session}");
  gauge->Record(7, {{"probe.kind", "test"}});

  // The parser's instruments come from their own no-op provider.
  quarlin::reassembledFramesCounter->Add(1, {{quarlin::kHttpManagerAttribute, "0x5555"}});
  quarlin::httpFramesCounter->Add(1, {{quarlin::kHttpManagerAttribute, "0x5555"}});
  quarlin::activeSessionsGauge->Record(1, {{quarlin::kHttpManagerAttribute, "0x5555"}});
  std::fflush(stdout);

  if (argc > 5 && std::string(argv[5]) == "fork") {
    pid_t child = fork();
    if (child == 0) std::exit(3);  // runs the exit handlers without the exporter threads
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(child, &status, WNOHANG) == child) {
        std::printf("child-exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::fflush(stdout);
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    std::printf("child-hung\n");
  }
  std::fflush(stdout);
  return 0;
}
