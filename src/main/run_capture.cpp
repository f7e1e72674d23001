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
#include "main/start_inputs.h"
#include "net/application_event_handler.h"

namespace quarlin {

void on_interrupted(void* cookie) {
  auto* log = Log::Instance();
  log->Flush(log->Begin(Log::Level::Info).stream << "Interrupted. Stopping.");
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
      auto* log = Log::Instance();
      log->Flush(log->Begin(Log::Level::Error).stream << "Wrong http ports item: " << item);
      continue;
    }
    ports.insert(static_cast<uint16_t>(number));
  }
  return ports;
}

void prepare_capture_environment(const Config& config) {
  if (config.interfaces.empty()) return;
  (void)::setenv("LIBXDP_SKIP_DISPATCHER", "1", 0);
  (void)provide_xdp_objects();
}

Error check_worker_memory(uint64_t workers, uint64_t queueSize) {
  // Per slot: the pointer, the packet, the allocator's header, the flow key
  // and the slot's buffer; per worker: the flow manager, its reassembly and
  // the thread's first pages.
  constexpr unsigned __int128 kSlotBytes = sizeof(std::unique_ptr<RawPacket>) + sizeof(RawPacket) + 16 +
                                           sizeof(uint32_t) + PacketQueue::kDefaultSlotBytes;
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

void log_error(const std::string& text) {
  auto* log = Log::Instance();
  log->Flush(log->Begin(Log::Level::Error).stream << text);
}

std::unique_ptr<Kafka> make_producer(const Config& config) {
  Kafka::ConfigType settings;
  settings.BrockerServers = config.kafkaServer;
  settings.Topic = config.kafkaTopic;
  auto protocol = parse_security_protocol(config.kafkaSecurity);
  if (auto* error = std::get_if<Error>(&protocol)) {
    log_error(error->Text());
    settings.SecurityProtocol = Kafka::SecurityProtocolType::Plaintext;
  } else {
    settings.SecurityProtocol = std::get<Kafka::SecurityProtocolType>(protocol);
  }
  settings.SaslMechanism = config.kafkaSaslMechanism;
  if (!config.kafkaCreds.empty()) {
    auto creds = read_credentials(config.kafkaCreds);
    if (auto* error = std::get_if<Error>(&creds)) {
      log_error(error->Text());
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
    auto* log = Log::Instance();
    log->Flush(log->Begin(Log::Level::Error).stream << "kafka: " << *error);
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Kafka>>(made));
}

}  // namespace

int run_capture(const Config& config) {
  int status = 0;
  auto* log = Log::Instance();
  // The workers' full parse recognises HTTP through this hook.
  install_http_next_layer();

  std::vector<std::unique_ptr<Sniffer>> sniffers;
  std::vector<std::unique_ptr<Defer>> revertActions;
  std::vector<Sniffer*> snifferPointers;
  std::vector<SnifferXDP*> xdpSniffers;

  // Early teardown: restores the interfaces changed so far, in registration
  // order, then releases the capture sources.
  auto earlyTeardown = [&] {
    snifferPointers.clear();
    for (auto& action : revertActions) action.reset();
    revertActions.clear();
    sniffers.clear();
  };

  for (const auto& iface : config.interfaces) {
    auto promiscResult = promisc(iface);
    if (auto* error = std::get_if<Error>(&promiscResult)) {
      log->Flush(log->Begin(Log::Level::Error).stream
                 << "Set promiscuous mode failed." << " iface: " << iface << " message: " << *error);
      earlyTeardown();
      return 1;
    }
    if (verbose) log->Flush(log->Begin(Log::Level::Debug).stream << "entering promiscuous mode on " << iface);
    revertActions.emplace_back(new Defer(
        promisc_shutdown_action(std::move(std::get<std::function<void()>>(promiscResult)), iface)));

    int previousCount = 0;
    auto combinedResult = combined(iface, 1, &previousCount);
    if (auto* error = std::get_if<Error>(&combinedResult)) {
      log->Flush(log->Begin(Log::Level::Error).stream
                 << "Set combined to 1 failed." << "Iface: " << iface << " Message: " << *error);
      earlyTeardown();
      return 1;
    }
    if (previousCount > 1 && verbose) {
      log->Flush(log->Begin(Log::Level::Debug).stream << "setting combined to 1 on " << iface);
    }
    revertActions.emplace_back(new Defer(combined_shutdown_action(
        std::move(std::get<std::function<int()>>(combinedResult)), iface, previousCount)));

    auto sniffer = std::make_unique<SnifferXDP>(iface);
    if (config.xdpSkbMode) sniffer->AttachMode = net::XdpDevice::XdpDeviceConfiguration::SkbMode;
    if (!config.managementNetworks.empty()) {
      Error e = parse_networks(sniffer->ManagedNetworks, config.managementNetworks);
      if (!e.Empty()) log->Flush(log->Begin(Log::Level::Error).stream << "Wrong managed IP addresses: " << e);
    }
    if (!config.filterNetworks.empty()) {
      Error e = parse_networks(sniffer->FilterNetworks, config.filterNetworks);
      if (!e.Empty()) log->Flush(log->Begin(Log::Level::Error).stream << "Wrong filter IP addresses: " << e);
    }
    snifferPointers.push_back(sniffer.get());
    xdpSniffers.push_back(sniffer.get());
    sniffers.push_back(std::move(sniffer));
  }

  std::unique_ptr<Kafka> kafka;
  if (!config.kafkaServer.empty()) kafka = make_producer(config);

  PacketStats packetStats;
  std::mutex exchangeMutex;
  std::atomic<int> resultsCount{0};

  if (config.workers == 0) {
    log_error("There must be at least one worker.");
    kafka.reset();
    earlyTeardown();
    return 1;
  }
  size_t queueSize = config.workerQueueSize;
  if (queueSize == 0) {
    log->Flush(log->Begin(Log::Level::Error).stream
               << "bad workers queue size " << queueSize << ", defaulting to 65535");
    queueSize = 65535;
  }
  keepContentTypes = config.keepContentTypes;
  skipHeaders = config.skipHeaders;

  HttpFlowsManager::Handler handler = make_exchange_handler(kafka, exchangeMutex, resultsCount);

  // Sizes that cannot be met (memory, threads) end start-up in order rather
  // than abnormally. Queues are filled at construction, so a size beyond the
  // machine's memory is refused before anything is allocated.
  if (auto refusal = check_worker_memory(config.workers, queueSize); !refusal.Empty()) {
    log->Flush(log->Begin(Log::Level::Error).stream << refusal);
    kafka.reset();
    earlyTeardown();
    return 1;
  }
  std::unique_ptr<Workers> workerPool;
  try {
    workerPool = std::make_unique<Workers>(config.workers, snifferPointers, queueSize, config.ipDefragRingSize,
                                           &packetStats, handler);
    log->Flush(log->Begin(Log::Level::Info).stream << "Starting workers.");
    workerPool->Dispatch();
  } catch (const std::bad_alloc&) {
    log_error("cannot allocate the worker queues: too many workers or too large a queue size");
    status = 1;
  } catch (const std::length_error&) {
    log_error("cannot allocate the worker queues: too many workers or too large a queue size");
    status = 1;
  } catch (const std::system_error& e) {
    log->Flush(log->Begin(Log::Level::Error).stream << "cannot start the worker threads: " << e.what());
    status = 1;
  }
  if (status != 0) {
    if (workerPool) workerPool->StopRequested.store(true);
    workerPool.reset();
    kafka.reset();
    earlyTeardown();
    return status;
  }

  if (!config.httpPorts.empty()) httpPorts = parse_http_ports(config.httpPorts);

  std::vector<Sniffer*> interruptSniffers = snifferPointers;
  auto& events = net::ApplicationEventHandler::getInstance();
  if (!events.onApplicationInterrupted(on_interrupted, &interruptSniffers)) {
    // Capture still runs; only SIGINT would then end the process without the
    // teardown, so say so.
    log_error("cannot install the SIGINT handler: SIGINT will not stop the capture in order");
  }

  log->Flush(log->Begin(Log::Level::Info).stream << "Starting sniffer.");
  std::vector<Error> runResults;
  for (auto& sniffer : sniffers) runResults.push_back(sniffer->Run());

  workerPool->StopRequested.store(true);

  for (SnifferXDP* sniffer : xdpSniffers) {
    log_capture_stats(*sniffer, packetStats, resultsCount, workerPool->Queues);
  }
  for (const auto& result : runResults) {
    if (!result.Empty()) {
      log->Flush(log->Begin(Log::Level::Error).stream << "sniffer::Run: " << result);
      status = 1;
      break;
    }
  }

  // A SIGINT from here on must not reach the lists and sniffers released below.
  events.clearApplicationInterrupted();
  runResults.clear();
  interruptSniffers.clear();
  workerPool.reset();
  kafka.reset();
  snifferPointers.clear();
  xdpSniffers.clear();
  for (auto& action : revertActions) action.reset();
  revertActions.clear();
  sniffers.clear();
  return status;
}

}  // namespace quarlin
