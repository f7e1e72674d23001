#include "main/run_capture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "capture/capture_stats.h"
#include "capture/interface.h"
#include "capture/packet_stats.h"
#include "capture/sniffer_xdp.h"
#include "capture/workers.h"
#include "capture/xdp_objects.h"
#include "core/defer.h"
#include "core/kafka_inputs.h"
#include "core/log.h"
#include "export/exchange_handler.h"
#include "export/kafka.h"
#include "http/http_filters.h"
#include "http/http_ports.h"
#include "http/tcp_next_layer.h"
#include "main/host_changes.h"
#include "main/start_inputs.h"
#include "net/application_event_handler.h"

namespace quarlin {

void on_interrupted(void* cookie) {
  log_at(Log::Level::Info, "Interrupted. Stopping.");
  auto* sniffers = static_cast<std::vector<Sniffer*>*>(cookie);
  if (sniffers == nullptr) return;
  for (Sniffer* sniffer : *sniffers) {
    if (sniffer != nullptr) sniffer->Stop();
  }
}

std::set<uint16_t> parse_http_ports(const std::vector<std::string>& items) {
  std::set<uint16_t> ports;
  for (const auto& item : items) {
    // atoi semantics, but in a wide type so that a huge number cannot wrap
    // into the port range.
    const long long number = std::atoll(item.c_str());
    if (number <= 0 || number > 65535) {
      // A negative number is as wrong as 0 and is reported the same way.
      log_at(Log::Level::Error, "Wrong http ports item: ", item);
      continue;
    }
    ports.insert(static_cast<uint16_t>(number));
  }
  return ports;
}

void arm_stop_signals() {
  // Logging is not set up yet; a failure is reported when run_capture
  // registers its callback, which tries again.
  (void)net::ApplicationEventHandler::getInstance().arm();
}

void prepare_capture_environment(const Config& config) {
  if (config.interfaces.empty()) return;
  (void)::setenv("LIBXDP_SKIP_DISPATCHER", "1", 0);
  (void)provide_xdp_objects();
}

Error check_worker_memory(uint64_t workers, uint64_t queueSize) {
  // Per queue entry, as a backlog that fills the queue backs it: the entry,
  // the packet, its owning pointer, the allocator's header, its place on the
  // free stack and its buffer; per worker: the flow manager, its reassembly
  // and the thread's first pages.
  constexpr unsigned __int128 kSlotBytes = sizeof(PacketQueue::Entry) + sizeof(std::unique_ptr<RawPacket>) +
                                           sizeof(RawPacket) + 16 + sizeof(RawPacket*) +
                                           PacketQueue::kDefaultSlotBytes;
  constexpr unsigned __int128 kWorkerBytes = 1 << 20;
  const unsigned __int128 needed =
      static_cast<unsigned __int128>(workers) * (static_cast<unsigned __int128>(queueSize) * kSlotBytes + kWorkerBytes);
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return Error();
  const unsigned __int128 memory = static_cast<unsigned __int128>(pages) * static_cast<unsigned __int128>(pageSize);
  if (needed <= memory) return Error();
  return make_error("cannot set up ", workers, " workers with queues of ", queueSize,
                    " packets: they need more than the machine's ", static_cast<uint64_t>(memory),
                    " bytes of memory");
}

namespace {

std::unique_ptr<Kafka> make_producer(const Config& config) {
  Kafka::ConfigType settings;
  settings.BrockerServers = config.kafkaServer;
  settings.Topic = config.kafkaTopic;
  auto protocol = parse_security_protocol(config.kafkaSecurity);
  if (auto* error = std::get_if<Error>(&protocol)) {
    log_at(Log::Level::Error, error->Text());
    settings.SecurityProtocol = Kafka::SecurityProtocolType::Plaintext;
  } else {
    settings.SecurityProtocol = std::get<Kafka::SecurityProtocolType>(protocol);
  }
  settings.SaslMechanism = config.kafkaSaslMechanism;
  if (!config.kafkaCreds.empty()) {
    auto creds = read_credentials(config.kafkaCreds);
    if (auto* error = std::get_if<Error>(&creds)) {
      log_at(Log::Level::Error, error->Text());
      settings.SaslUsername.clear();
      settings.SaslPassword.clear();
    } else {
      auto& pair = std::get<std::pair<std::string, std::string>>(creds);
      settings.SaslUsername = std::move(pair.first);
      settings.SaslPassword = std::move(pair.second);
    }
  }
  if (!config.kafkaUser.empty()) settings.SaslUsername = config.kafkaUser;
  if (!config.kafkaPassword.empty()) settings.SaslPassword = config.kafkaPassword;
  settings.CaCertificate = take_or_log(read_pem(config.kafkaTlsCa));
  settings.ClientCertificate = take_or_log(read_pem(config.kafkaTlsCert));
  settings.ClientKey = take_or_log(read_pem(config.kafkaTlsKey));

  auto made = Kafka::New(settings);
  if (auto* error = std::get_if<Error>(&made)) {
    log_at(Log::Level::Error, "kafka: ", *error);
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Kafka>>(made));
}

// Every name of the list must name an interface of this host, once, before
// anything is changed.
int check_interfaces(const std::vector<std::string>& interfaces) {
  std::set<std::string> seen;
  for (const auto& iface : interfaces) {
    Error e = check_interface_name(iface);
    if (e.Empty() && !seen.insert(iface).second) e = make_error("Interface listed twice: ", iface);
    if (!e.Empty()) {
      log_at(Log::Level::Error, e.Text());
      return 1;
    }
  }
  return 0;
}

// Promiscuous mode and the channel count of every interface, each change
// registered in `changes` as soon as it is made.
int prepare_interfaces(const Config& config, HostChanges& changes) {
  for (const auto& iface : config.interfaces) {
    auto promiscResult = promisc(iface);
    if (auto* error = std::get_if<Error>(&promiscResult)) {
      log_at(Log::Level::Error, "Set promiscuous mode failed. iface: ", iface, " message: ", *error);
      return 1;
    }
    log_at(Log::Level::Debug, "entering promiscuous mode on ", iface);
    changes.Add(promisc_shutdown_action(std::move(std::get<std::function<void()>>(promiscResult)), iface));

    int previousCount = 0;
    auto combinedResult = combined(iface, 1, &previousCount);
    if (auto* error = std::get_if<Error>(&combinedResult)) {
      log_at(Log::Level::Error, "Set combined to 1 failed.Iface: ", iface, " Message: ", *error);
      return 1;
    }
    if (previousCount > 1) {
      log_at(Log::Level::Debug, "setting combined to 1 on ", iface);
    }
    changes.Add(combined_shutdown_action(std::move(std::get<std::function<int()>>(combinedResult)), iface,
                                         previousCount));
  }
  return 0;
}

std::vector<std::unique_ptr<SnifferXDP>> make_sniffers(const Config& config) {
  std::vector<std::unique_ptr<SnifferXDP>> sniffers;
  for (const auto& iface : config.interfaces) {
    auto sniffer = std::make_unique<SnifferXDP>(iface);
    if (config.xdpSkbMode) sniffer->AttachMode = net::XdpDevice::XdpDeviceConfiguration::SkbMode;
    if (!config.managementNetworks.empty()) {
      Error e = parse_networks(sniffer->ManagedNetworks, config.managementNetworks);
      if (!e.Empty()) log_at(Log::Level::Error, "Wrong managed IP addresses: ", e);
    }
    if (!config.filterNetworks.empty()) {
      Error e = parse_networks(sniffer->FilterNetworks, config.filterNetworks);
      if (!e.Empty()) log_at(Log::Level::Error, "Wrong filter IP addresses: ", e);
    }
    sniffers.push_back(std::move(sniffer));
  }
  return sniffers;
}

// Opens every capture device before any is read, so all interfaces are
// captured at once. A device that cannot be opened ends the run (status 1);
// a device that opened but whose maps or lists failed keeps its error in
// `results` and stays out of the capture, as a capture loop error does.
int open_captures(const std::vector<SnifferXDP*>& sniffers, HostChanges& changes, std::vector<Error>& results) {
  results.clear();
  for (SnifferXDP* sniffer : sniffers) {
    Error e = sniffer->Start();
    if (!sniffer->Device.isOpened()) {
      log_at(Log::Level::Error, e.Text());
      return 1;
    }
    // Closing the device detaches the kernel program and its filter.
    changes.Add([sniffer] { sniffer->Close(); });
    results.push_back(std::move(e));
  }
  // libxdp has loaded the program on every interface; the files are not
  // needed any more.
  remove_xdp_objects();
  return 0;
}

// Stop requests reach every sniffer of `interruptSniffers` from now on, also
// when the first signal came before.
void arm_stop_list(net::ApplicationEventHandler& events, std::vector<Sniffer*>& interruptSniffers,
                   const std::vector<SnifferXDP*>& sniffers) {
  // The callback may be reading the list: change it only while none is registered.
  events.clearApplicationInterrupted();
  interruptSniffers.assign(sniffers.begin(), sniffers.end());
  (void)events.onApplicationInterrupted(on_interrupted, &interruptSniffers);
  if (events.interrupted()) {
    for (Sniffer* sniffer : interruptSniffers) sniffer->Stop();
  }
}

int start_workers(const Config& config, const std::vector<SnifferXDP*>& sniffers, PacketStats& packetStats,
                  HttpFlowsManager::Handler handler, std::unique_ptr<Workers>& workerPool) {
  if (config.workers == 0) {
    log_at(Log::Level::Error, "There must be at least one worker.");
    return 1;
  }
  size_t queueSize = config.workerQueueSize;
  if (queueSize == 0) {
    log_at(Log::Level::Error, "bad workers queue size ", queueSize, ", defaulting to 65535");
    queueSize = 65535;
  }
  keepContentTypes = config.keepContentTypes;
  skipHeaders = config.skipHeaders;

  // Sizes that cannot be met (memory, threads) end start-up in order rather
  // than abnormally. Queues are filled at construction, so a size beyond the
  // machine's memory is refused before anything is allocated.
  if (auto refusal = check_worker_memory(config.workers, queueSize); !refusal.Empty()) {
    log_at(Log::Level::Error, refusal);
    return 1;
  }
  std::vector<Sniffer*> snifferPointers(sniffers.begin(), sniffers.end());
  try {
    workerPool = std::make_unique<Workers>(config.workers, snifferPointers, queueSize, config.ipDefragRingSize,
                                           &packetStats, handler);
    log_at(Log::Level::Info, "Starting workers.");
    workerPool->Dispatch();
  } catch (const std::bad_alloc&) {
    log_at(Log::Level::Error,
           "cannot allocate the worker queues: too many workers or too large a queue size");
    return 1;
  } catch (const std::length_error&) {
    log_at(Log::Level::Error,
           "cannot allocate the worker queues: too many workers or too large a queue size");
    return 1;
  } catch (const std::system_error& e) {
    log_at(Log::Level::Error, "cannot start the worker threads: ", e.what());
    return 1;
  }
  return 0;
}

// What the bounds and the producer dropped, for the whole process: nothing
// is lost without a count.
void log_drop_counts(const Workers& workerPool, const Kafka* kafka, const std::atomic<uint64_t>& invalidText) {
  uint64_t flowsRefused = 0;
  for (const auto& manager : workerPool.FlowManagers) flowsRefused += manager.FlowsRefused();
  log_at(Log::Level::Info, "Incomplete IP packets dropped (table full): ",
         workerPool.IpReassembly.getPacketsDroppedForCapacity());
  log_at(Log::Level::Info, "Incomplete IP packets dropped (timed out): ",
         workerPool.IpReassembly.getPacketsDroppedForTimeout());
  log_at(Log::Level::Info, "Flows refused (table full): ", flowsRefused);
  log_at(Log::Level::Info, "Exchanges dropped (text not valid UTF-8): ",
         invalidText.load(std::memory_order_relaxed));
  if (kafka != nullptr) log_at(Log::Level::Info, kafka->DeliveryLine());
}

// The statistics block of every sniffer, then the first capture error.
int report(const std::vector<SnifferXDP*>& sniffers, const std::vector<Error>& results,
           const PacketStats& packetStats, const std::atomic<uint64_t>& resultsCount, const Workers& workerPool,
           const Kafka* kafka, const std::atomic<uint64_t>& invalidText) {
  for (SnifferXDP* sniffer : sniffers) {
    log_capture_stats(*sniffer, packetStats, resultsCount, workerPool.Queues);
  }
  // Part of the statistics block: none without an interface.
  if (!sniffers.empty()) log_drop_counts(workerPool, kafka, invalidText);
  for (const auto& result : results) {
    if (!result.Empty()) {
      log_at(Log::Level::Error, "sniffer::Run: ", result);
      return 1;
    }
  }
  return 0;
}

int capture(const Config& config) {
  // The workers' full parse recognises HTTP through this hook.
  install_http_next_layer();
  if (check_interfaces(config.interfaces) != 0) return 1;

  // Declared so that they are released in reverse: the host is restored
  // first (before the producer's long flush, so even a SIGKILL during it
  // leaves nothing behind), then the stop list, the sniffers, the workers
  // (which hand their last exchanges to the producer) and the producer.
  std::unique_ptr<Kafka> kafka;
  PacketStats packetStats;
  std::mutex exchangeMutex;
  std::atomic<uint64_t> resultsCount{0};
  std::atomic<uint64_t> invalidTextCount{0};
  std::unique_ptr<Workers> workerPool;
  Defer stopWorkers([&] {
    if (workerPool) workerPool->StopRequested.store(true);
  });
  std::vector<std::unique_ptr<SnifferXDP>> sniffers;
  std::vector<SnifferXDP*> snifferList;
  std::vector<Sniffer*> interruptSniffers;
  auto& events = net::ApplicationEventHandler::getInstance();
  // A stop signal from here on leads to the teardown, also during start-up.
  if (!events.onApplicationInterrupted(on_interrupted, &interruptSniffers)) {
    log_at(Log::Level::Error,
           "cannot install the stop signal handlers: a stop signal will not stop the capture in order");
  }
  // A signal during the teardown must not reach the list or the sniffers.
  Defer forgetStopList([&events] { events.clearApplicationInterrupted(); });
  HostChanges changes;
  if (events.interrupted()) return 0;

  if (prepare_interfaces(config, changes) != 0) return 1;
  if (events.interrupted()) return 0;

  sniffers = make_sniffers(config);
  for (auto& sniffer : sniffers) snifferList.push_back(sniffer.get());
  arm_stop_list(events, interruptSniffers, snifferList);

  std::vector<Error> runResults;
  if (open_captures(snifferList, changes, runResults) != 0) return 1;
  if (events.interrupted()) return 0;

  if (!config.kafkaServer.empty()) kafka = make_producer(config);
  if (start_workers(config, snifferList, packetStats, make_exchange_handler(kafka, exchangeMutex, resultsCount, &invalidTextCount),
                    workerPool) != 0) {
    return 1;
  }
  if (!config.httpPorts.empty()) httpPorts = parse_http_ports(config.httpPorts);

  log_at(Log::Level::Info, "Starting sniffer.");
  receive_all(snifferList, runResults);
  workerPool->StopRequested.store(true);

  const int status = report(snifferList, runResults, packetStats, resultsCount, *workerPool, kafka.get(), invalidTextCount);
  changes.Undo();
  return status;
}

}  // namespace

int run_capture(const Config& config) {
  try {
    return capture(config);
  } catch (const std::exception& e) {
    // The host was restored while the exception left capture().
    log_at(Log::Level::Error, "capture ended by an unexpected error: ", e.what());
  } catch (...) {
    log_at(Log::Level::Error, "capture ended by an unexpected error");
  }
  return 1;
}

}  // namespace quarlin
