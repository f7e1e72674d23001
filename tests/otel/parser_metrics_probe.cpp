// A process that starts up the way main does (start_up with an OTLP
// endpoint), replays a capture through one flow manager, stays alive for a
// while so that the periodic reader exports, and exits normally.
//
//   parser_metrics_probe <endpoint> <pcap> <linger ms> <export interval ms>
//
// Prints "fed <frames> <records>" once the capture went through.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/config.h"
#include "flow_harness.h"
#include "main/start_up.h"
#include "otel/telemetry.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  quarlin::Telemetry::SetMetricExportIntervalForTesting(std::chrono::milliseconds(std::atoi(argv[4])));
  quarlin::Config config;
  config.otelHttpEndpoint = argv[1];
  config.otelTraceSampling = 0;  // metrics only
  if (int status = quarlin::start_up(config); status != 0) return status;
  {
    quarlin::testing::FlowHarness harness;
    if (!harness.FeedPcap(argv[2]).Empty()) return 3;
    harness.Finish();
    std::printf("fed %llu %zu\n", static_cast<unsigned long long>(harness.frames), harness.records.size());
    std::fflush(stdout);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
  return 0;
}
