// The exchange handler: the one export path of finished HTTP exchanges.
//
//   std::unique_ptr<quarlin::Kafka> kafka;   // may stay empty
//   std::mutex exchangeMutex;
//   std::atomic<int> resultsCount{0};
//   quarlin::HttpFlowsManager::Handler handler =
//       quarlin::make_exchange_handler(kafka, exchangeMutex, resultsCount);
//
// Each call, under exchangeMutex for its whole length: skips the exchange
// (empty result, nothing counted) when the request or the response body fails
// looks_like_text at 0.9; builds the compact JSON record (a failure is the
// call's result); produces it with the exchange id text as key when `kafka`
// holds a producer (a refused produce is logged at error level, the record
// is lost, the result stays empty); logs the record at debug level when
// verbose; adds 1 to resultsCount.
//
// Lifetimes: the handler refers to the three objects; they must outlive
// every copy of it (main destroys the worker pool first). `kafka` is read at
// each call, so main may reset it once no call can run any more.
//
// Thread rules: any thread; calls are serialised by exchangeMutex, so the
// producer is never used by two threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "export/kafka.h"
#include "http/http_flows_manager.h"

namespace quarlin {

HttpFlowsManager::Handler make_exchange_handler(std::unique_ptr<Kafka>& kafka,
                                                std::mutex& exchangeMutex,
                                                std::atomic<int>& resultsCount);

// "fromIp:fromPort->toHost:toPort", e.g. 10.0.0.5:51514->10.0.0.9:80.
std::string format_endpoints(const HttpFlowsManager::Http& http);

// The method text (capped lookup), a space and the URI as stored,
// e.g. "POST /upload".
std::string format_request_line(const HttpFlowsManager::Http& http);

}  // namespace quarlin
