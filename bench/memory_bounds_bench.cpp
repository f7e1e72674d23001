// Heap held by one worker's flow manager per flow, and what hostile input
// can make it hold. Prints one line per scenario: flows (or items), heap
// bytes in use before, after, per item, and after the idle clean-up.
//
//   memory_bounds_bench [count [scenario]]     (default 100000, all scenarios)
//
// Exits 1 when a flow survives the idle clean-up.
// Heap bytes are glibc's own count of bytes in use (mallinfo2: small blocks
// plus mmapped ones), so figures are exact allocations, not page-rounded RSS.
// Scenarios:
//   half-open     one request per connection, no response (the flow holds the
//                 parsed request and its reassembly connection)
//   out-of-order  a request, then a 1000-byte segment 100 bytes past the
//                 next expected one, held by the reassembly
//   ooo-one-conn  count/10 such segments on ONE connection (no limit: grows
//                 until the connection is idle for 30 s)
//   ooo-capped    the same on a bare reassembly with maxOutOfOrderFragments
//                 64, the bound a configuration change would give
//   open-header   one connection whose request header never ends: 1400-byte
//                 pieces kept in tmpbuf (bounded only at 100 MiB per flow)
//   ip-fragments  count first fragments of distinct IPv4 packets (1480 bytes
//                 each) held by an IPReassembly of the default capacity
#include <malloc.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/packet.h"
#include "http/http_flows_manager.h"
#include "http/http_flows_manager_impl.h"
#include "http/tcp_next_layer.h"
#include "net/ip_reassembly.h"
#include "net/raw_packet.h"
#include "net/tcp_reassembly.h"

namespace {

int64_t fakeNow = 1'700'000'000'000'000'000;
int64_t FakeClock() { return fakeNow; }
int64_t FakeSeconds() { return fakeNow / 1'000'000'000; }

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v >> 16));
  Put16(b, at + 2, static_cast<uint16_t>(v));
}

// Ethernet / IPv4 / TCP (ACK|PSH) from client (10.a.b.c:port) to
// 10.255.0.1:80, or back when toClient.
std::vector<uint8_t> Frame(uint32_t client, uint16_t port, bool toClient, uint32_t seq,
                           const std::string& payload, uint16_t ipId = 1, uint16_t fragField = 0x4000) {
  std::vector<uint8_t> b(14 + 20 + 20 + payload.size());
  b[12] = 0x08;
  const uint32_t clientIp = 0x0A000000 | (client & 0xFFFFFF);
  const uint32_t serverIp = 0x0AFF0001;
  b[14] = 0x45;
  Put16(b, 16, static_cast<uint16_t>(20 + 20 + payload.size()));
  Put16(b, 18, ipId);
  Put16(b, 20, fragField);
  b[22] = 64;
  b[23] = 6;
  Put32(b, 26, toClient ? serverIp : clientIp);
  Put32(b, 30, toClient ? clientIp : serverIp);
  Put16(b, 34, toClient ? 80 : port);
  Put16(b, 36, toClient ? port : 80);
  Put32(b, 38, seq);
  Put32(b, 42, 1);
  b[46] = 0x50;
  b[47] = 0x18;
  Put16(b, 48, 65535);
  std::memcpy(b.data() + 54, payload.data(), payload.size());
  return b;
}

void Feed(quarlin::HttpFlowsManager& manager, std::vector<uint8_t>& bytes) {
  timeval tv{static_cast<time_t>(fakeNow / 1'000'000'000), 0};
  quarlin::net::RawPacket raw(bytes.data(), static_cast<int>(bytes.size()), tv, false);
  quarlin::Packet p(&raw, quarlin::net::UnknownProtocol);
  (void)manager.OnPacket(&p, 0);
}

const std::string kRequest =
    "GET /api/v1/items?id=12345 HTTP/1.1\r\nHost: service.example\r\nUser-Agent: curl/7.88.1\r\n"
    "Accept: */*\r\n\r\n";

struct Manager {
  quarlin::HttpFlowsManager m;
  size_t delivered = 0;
  Manager() {
    m.Impl()->clock = &FakeClock;
    m.Impl()->lastCleanup = fakeNow;
    m.Impl()->reassembly.setClock(&FakeSeconds);
    m.SetHandler([this](const quarlin::HttpFlowsManager::Http&) {
      ++delivered;
      return quarlin::Error();
    });
  }
  // Past the idle timeout, then the clean-up pass.
  void Idle() {
    fakeNow += 31'000'000'000;
    (void)m.Cleanup();
  }
  // Past the closed-connection delay: what the reassembly still lists of the
  // closed connections goes (later packets do this 30 at a time).
  size_t Purge() {
    fakeNow += 6'000'000'000;
    return m.Impl()->reassembly.purgeClosedConnections(UINT32_MAX);
  }
};

bool failed = false;

void Report(const char* name, size_t items, size_t before, size_t after, size_t cleaned,
            size_t left) {
  // Every flow must go with the idle clean-up.
  if (left != 0) failed = true;
  std::printf("%-13s items %7zu  heap before %11zu  after %11zu  per item %7.0f B  "
              "after clean-up %11zu (%+zd)  flows left %zu\n",
              name, items, before, after, items ? double(after - before) / double(items) : 0.0,
              cleaned, static_cast<ssize_t>(cleaned) - static_cast<ssize_t>(before), left);
}

// Reports the heap the flows hold, runs the idle clean-up and the purge of
// closed connections, and reports what is left; then frees the manager.
void MeasureCleanUp(const char* name, Manager* mgr, size_t before) {
  const size_t after = HeapInUse();
  const size_t flows = mgr->m.Impl()->flows.size();
  mgr->Idle();
  const size_t cleaned = HeapInUse();
  Report(name, flows, before, after, cleaned, mgr->m.Impl()->flows.size());
  const size_t listed = mgr->m.Impl()->reassembly.getConnectionInformation().size();
  const size_t purged = mgr->Purge();
  std::printf("              delivered by the clean-up: %zu; closed connections still listed: %zu, "
              "%zu purged 5 s later, heap then %zu (%+zd)\n",
              mgr->delivered, listed, purged, HeapInUse(),
              static_cast<ssize_t>(HeapInUse()) - static_cast<ssize_t>(before));
  delete mgr;
}

void HalfOpen(size_t count) {
  auto* mgr = new Manager;
  const size_t before = HeapInUse();
  for (size_t i = 0; i < count; ++i) {
    auto f = Frame(static_cast<uint32_t>(i + 1), static_cast<uint16_t>(1024 + i % 60000), false, 1000, kRequest);
    Feed(mgr->m, f);
  }
  MeasureCleanUp("half-open", mgr, before);
}

void OutOfOrder(size_t count) {
  auto* mgr = new Manager;
  const std::string segment(1000, 'x');
  const size_t before = HeapInUse();
  for (size_t i = 0; i < count; ++i) {
    const auto client = static_cast<uint32_t>(i + 1);
    const auto port = static_cast<uint16_t>(1024 + i % 60000);
    auto f = Frame(client, port, false, 1000, kRequest);
    Feed(mgr->m, f);
    auto g = Frame(client, port, false, static_cast<uint32_t>(1000 + kRequest.size() + 100), segment);
    Feed(mgr->m, g);
  }
  MeasureCleanUp("out-of-order", mgr, before);
}

void OneConnection(size_t segments) {
  auto* mgr = new Manager;
  const std::string segment(1000, 'x');
  auto f = Frame(7, 4000, false, 1000, kRequest);
  Feed(mgr->m, f);
  const size_t before = HeapInUse();
  for (size_t i = 0; i < segments; ++i) {
    auto g = Frame(7, 4000, false, static_cast<uint32_t>(1000 + kRequest.size() + 100 + i * 2000), segment);
    Feed(mgr->m, g);
  }
  const size_t after = HeapInUse();
  mgr->Idle();
  const size_t cleaned = HeapInUse();
  Report("ooo-one-conn", segments, before, after, cleaned, mgr->m.Impl()->flows.size());
  delete mgr;
}

void NoData(int8_t, const quarlin::net::TcpStreamData&, void*) {}

void Capped(size_t segments) {
  quarlin::net::TcpReassemblyConfiguration config(true, 5, 30, 64, true);
  auto* reassembly = new quarlin::net::TcpReassembly(&NoData, nullptr, nullptr, nullptr, config);
  const std::string segment(1000, 'x');
  auto feed = [&](std::vector<uint8_t>& bytes) {
    timeval tv{0, 0};
    quarlin::net::RawPacket raw(bytes.data(), static_cast<int>(bytes.size()), tv, false);
    quarlin::Packet p(&raw, quarlin::net::UnknownProtocol);
    (void)reassembly->reassemblePacket(p);
  };
  auto f = Frame(7, 4000, false, 1000, kRequest);
  feed(f);
  const size_t before = HeapInUse();
  for (size_t i = 0; i < segments; ++i) {
    auto g = Frame(7, 4000, false, static_cast<uint32_t>(1000 + kRequest.size() + 100 + i * 2000), segment);
    feed(g);
  }
  const size_t after = HeapInUse();
  delete reassembly;
  Report("ooo-capped", segments, before, after, HeapInUse(), 0);
}

void OpenHeader(size_t pieces) {
  auto* mgr = new Manager;
  std::string first = "GET /" + std::string(1395, 'a');
  auto f = Frame(9, 5000, false, 1000, first);
  Feed(mgr->m, f);
  const size_t before = HeapInUse();
  uint32_t seq = static_cast<uint32_t>(1000 + first.size());
  const std::string piece(1400, 'b');
  for (size_t i = 0; i < pieces; ++i) {
    auto g = Frame(9, 5000, false, seq, piece);
    Feed(mgr->m, g);
    seq += static_cast<uint32_t>(piece.size());
  }
  const size_t after = HeapInUse();
  const size_t kept = mgr->m.Impl()->flows.empty() ? 0 : mgr->m.Impl()->flows.begin()->second.tmpbuf.size();
  mgr->Idle();
  const size_t cleaned = HeapInUse();
  Report("open-header", pieces, before, after, cleaned, mgr->m.Impl()->flows.size());
  std::printf("              tmpbuf held %zu bytes before the clean-up\n", kept);
  delete mgr;
}

void Fragments(size_t count) {
  auto* reassembly = new quarlin::net::IPReassembly();
  const std::string payload(1480, 'f');
  const size_t before = HeapInUse();
  for (size_t i = 0; i < count; ++i) {
    // Offset 0, more fragments: never completed.
    auto f = Frame(static_cast<uint32_t>(i + 1), 4000, false, 1, payload.substr(20),
                   static_cast<uint16_t>(i), 0x2000);
    timeval tv{0, 0};
    quarlin::net::RawPacket raw(f.data(), static_cast<int>(f.size()), tv, false);
    quarlin::net::IPReassembly::ReassemblyStatus status;
    delete reassembly->processPacket(&raw, status);
  }
  const size_t after = HeapInUse();
  const size_t held = reassembly->getCurrentCapacity();
  delete reassembly;
  Report("ip-fragments", held, before, after, HeapInUse(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  quarlin::install_http_next_layer();
  std::printf("sizeof(Http) %zu B (the record itself, before what its strings and vectors hold)\n",
              sizeof(quarlin::HttpFlowsManager::Http));
  // Wall time per scenario too: a store that is searched per packet shows
  // here as time growing with the square of the items.
  const std::string only = argc > 2 ? argv[2] : "";
  auto timed = [&only](void (*scenario)(size_t), size_t n, const char* name) {
    if (!only.empty() && only != name) return;
    const auto start = std::chrono::steady_clock::now();
    scenario(n);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("              %.0f ms\n", took.count());
  };
  timed(&HalfOpen, count, "half-open");
  timed(&OutOfOrder, count, "out-of-order");
  timed(&OneConnection, count / 10, "ooo-one-conn");
  timed(&Capped, count / 10, "ooo-capped");
  timed(&OpenHeader, count / 10, "open-header");
  timed(&Fragments, count, "ip-fragments");
  if (failed) std::printf("FAILED: flows left after the idle clean-up\n");
  return failed ? 1 : 0;
}
