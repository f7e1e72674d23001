// quarlin::HttpFlowsManager::HttpFlowsManagerImpl: the state that all copies
// of one flow manager share, and the reassembly callbacks that drive it.
//
// Internal to the flow manager; tests include it to look at the flow table
// and to steer the clock.
//
// Thread rules: worker thread only (see http/http_flows_manager.h). The
// reassembly calls the callbacks on the thread inside reassemblePacket,
// closeConnection or closeAllConnections, which is the manager's thread, or
// the destroying thread during the destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "http/http_flows_manager.h"
#include "http/http_stream.h"
#include "net/tcp_reassembly.h"

namespace quarlin {

struct HttpFlowsManager::HttpFlowsManagerImpl {
  HttpFlowsManagerImpl();
  // Closes every open connection (out-of-order remainders are parsed and
  // the pending exchanges delivered), then delivers what is left in the
  // flow table, on the calling thread.
  ~HttpFlowsManagerImpl();
  HttpFlowsManagerImpl(const HttpFlowsManagerImpl&) = delete;
  HttpFlowsManagerImpl& operator=(const HttpFlowsManagerImpl&) = delete;

  void OnPacket(net::Packet* packet, uint32_t flowKey);
  void Cleanup();

  // Reassembly callbacks; `cookie` is the implementation.
  static void OnMessageReady(int8_t side, const net::TcpStreamData& data, void* cookie);
  static void OnConnectionEnd(const net::ConnectionData& connection,
                              net::TcpReassembly::ConnectionEndReason reason, void* cookie);

  // The steps of OnMessageReady: the block's flow (`current` or the table's),
  // the side that sent it (by the client port), and the log line of a parse
  // failure.
  Http* FindFlow(const net::ConnectionData& connection);
  Http::ParseSide SideOf(const Http& r, uint16_t sourcePort) const;
  void ReportParseFailure(const BlockContext& ctx, const net::ConnectionData& connection) const;

  // Calls the handler with `record` (unless INTERRUPTED or empty), then with
  // each request queued behind it, at a connection end or at destruction; a
  // failure is logged ("handler returned error: ...").
  void DeliverAtEnd(Http& record);

  // The implementation's address as "0x..." (span and metric attributes).
  std::string name;
  // A flow whose lastSeen is this old (ns) is idle.
  int64_t flowTimeout = 30'000'000'000;
  // The clean-up pass runs at most once per this period (ns).
  int64_t cleanupPeriod = 1'000'000'000;
  // Shortest time between two clean-up passes forced by a full flow table.
  static constexpr int64_t kFullTableCleanupGapNs = 100'000'000;
  // Time of the last clean-up pass (ns since the epoch); construction at first.
  int64_t lastCleanup = 0;
  // Flow key -> the connection's exchange record.
  std::unordered_map<uint32_t, Http> flows;
  // Set only while OnPacket feeds a packet to the reassembly: the packet's
  // flow record and the packet itself. Null otherwise.
  Http* current = nullptr;
  net::Packet* currentPacket = nullptr;
  // The flow-table key of `current`, valid while `current` is set.
  uint32_t currentKey = 0;
  // The time OnPacket read for the packet being fed (its flow's lastSeen),
  // valid while `current` is set.
  int64_t currentSeen = 0;
  // Empty: finished exchanges are dropped.
  Handler handler;
  net::TcpReassembly reassembly;

  // The flow table's bound and the flows refused because of it.
  size_t maxFlows = 1'000'000;
  std::atomic<uint64_t> flowsRefused{0};  // read by main for the statistics
  // Runs the idle pass now, whatever the period (a full table).
  void CleanupNow(int64_t now);

  // Wall clock in ns since the epoch (at the kernel tick's resolution), used
  // for every "now" of the manager (lastSeen, the clean-up pass). Tests
  // replace it to step time exactly.
  int64_t (*clock)() = nullptr;
};

}  // namespace quarlin
