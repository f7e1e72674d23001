// quarlin::Workers: the worker pool between the capture loops and the HTTP
// flow managers.
//
// The pool owns one flow manager and one queue per worker, the IP fragment
// reassembly with its ring of recently reassembled packets, and the worker
// threads. Its constructor installs the receive function as the packet
// handler of every sniffer; the capture loop calls it on the capture thread,
// which finds each frame's TCP flow, defragments, and copies TCP packets to
// the queue chosen by the direction-independent 5-tuple hash (mixed, see
// QueueOf), so both directions of a connection reach one worker. The usual
// TCP frame's hash is read straight from its bytes (net::classify_tcp_frame,
// the same value hash5Tuple gives); every other frame is parsed up to TCP by
// the packet library as before.
//
// Thread rules: the receive function runs on the capture thread only and
// alone touches the reassembly, the ring, SkippedPackets and the producer
// side of each queue. Worker i alone uses FlowManagers[i]. main sets
// StopRequested before destroying the pool; destruction joins the threads and
// then destroys the flow managers on the calling thread, which hands their
// pending exchanges to the handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "capture/captured_packet.h"
#include "capture/packet_queue.h"
#include "capture/packet_stats.h"
#include "capture/safe_thread.h"
#include "capture/sniffer.h"
#include "core/error.h"
#include "http/http_flows_manager.h"
#include "net/ip_reassembly.h"

namespace quarlin {

class Workers {
 public:
  // REQUIRES: workerCount >= 1 and queueSize >= 1 (main guarantees both).
  // Throws std::bad_alloc / std::length_error when the queues cannot be
  // allocated; what was built so far is released.
  Workers(size_t workerCount, std::vector<Sniffer*> sniffers, size_t queueSize,
          size_t defragRingSize, PacketStats* stats, HttpFlowsManager::Handler handler);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  // Starts one thread per worker, named "worker" + index, and returns once
  // each has started its loop. Throws std::system_error when a thread cannot
  // be created; the threads started before it keep running until
  // StopRequested is set.
  void Dispatch();

  // The receive function: one batch of frames lent by the capture device,
  // valid only during the call. The packets are staged in the queues and
  // published every 64 frames and at the end of the call. Always returns an
  // empty Error.
  Error Receive(net::RawPacket* frames, size_t count);

  // The queue of a packet whose flow key (the direction-independent 5-tuple
  // hash) is `flowKey`, among `workers` queues. The key's bits are mixed
  // first: the hash's low bits vary little between the connections of one
  // client (whose ports differ in few bits), and the remainder of the raw
  // key would crowd them onto few workers.
  static size_t QueueOf(uint32_t flowKey, size_t workers);

  // One turn of worker `index` for one queued packet: the full parse, the
  // packet counters, the flow manager. The worker loop's step, public so that
  // a single-threaded driver (the pipeline benchmark) runs the same code.
  // Worker `index`'s thread only (or the only thread when none runs).
  void ProcessPacket(size_t index, RawPacket* raw, uint32_t flowKey);

  std::vector<std::unique_ptr<PacketQueue>> Queues;
  std::vector<HttpFlowsManager> FlowManagers;
  PacketStats* Stats;
  std::atomic<bool> StopRequested{false};
  size_t DefragRingSize;
  std::vector<std::unique_ptr<SafeThread>> Threads;
  net::IPReassembly IpReassembly;
  std::deque<std::unique_ptr<net::Packet>> DefragRing;

 private:
  void Distribute(const net::RawPacket& raw, const Packet& parsed);
  // Publishes every queue's staged packets.
  void Publish();
  void WorkerLoop(size_t index);
};

}  // namespace quarlin
