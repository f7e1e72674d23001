// Heap held by one worker's flow manager per flow, and what hostile input
// can make it hold. Prints one line per scenario: flows (or items), heap
// bytes in use before, after, per item, and after the idle clean-up.
//
//   memory_bounds_bench [count [scenario]]     (default 100000, all scenarios)
//
// Exits 1 when a flow survives the idle clean-up. The default run (every
// scenario but new-conns) takes under a minute; new-conns runs only when
// named, as it takes minutes (two million new flows, each paying for its
// record's set-up) and about 3 GB.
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
// Floods (peak of the C++ heap during the flood, from counting operator new,
// so short-lived peaks inside one packet's handling show too):
//   frag-flood    2 * count first fragments that never complete, into an
//                 IPReassembly bounded at 1024 incomplete packets (the
//                 --ip-defrag-ring-sz default); then 31 s later one more
//                 fragment times every kept one out
//   frag-far      the same with fragments at offset 64000, so each kept
//                 packet holds a 64 KiB payload buffer (the worst case)
//   new-conns     20 * count new connections (2 million by default), one
//                 request each and no response, within 10 s, through one
//                 flow manager (only when named)
//   tiny-fields   one request whose header block is 160 * count bytes of
//                 5-byte fields ("a:b\r\n"), in 1400-byte segments
#include <malloc.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/captured_packet.h"
#include "http/http_flows_manager.h"
#include "http/http_flows_manager_impl.h"
#include "http/tcp_next_layer.h"
#include "net/ip_reassembly.h"
#include "net/raw_packet.h"
#include "net/tcp_reassembly.h"

// Live and peak bytes of everything allocated through operator new.
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const size_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}
void uncounted(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void* aligned_malloc(size_t n, std::align_val_t a) {
  void* p = nullptr;
  if (posix_memalign(&p, static_cast<size_t>(a), n ? n : 1) != 0) p = nullptr;
  return p;
}

void* operator new(size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  return p == nullptr ? nullptr : counted(p);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  return p == nullptr ? nullptr : counted(p);
}
void* operator new(size_t n, std::align_val_t a) { return counted(aligned_malloc(n, a)); }
void* operator new[](size_t n, std::align_val_t a) { return counted(aligned_malloc(n, a)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

// Starts a peak measurement: returns the live bytes now.
size_t start_peak() {
  const size_t live = g_live.load(std::memory_order_relaxed);
  g_peak.store(live, std::memory_order_relaxed);
  return live;
}
size_t peak_since(size_t start) { return g_peak.load(std::memory_order_relaxed) - start; }
size_t live_since(size_t start) {
  const size_t live = g_live.load(std::memory_order_relaxed);
  return live > start ? live - start : 0;
}

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;

int64_t fakeNow = 1'700'000'000'000'000'000;
int64_t fake_clock() { return fakeNow; }
int64_t fake_seconds() { return fakeNow / 1'000'000'000; }

size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<uint16_t>(v));
}

// Ethernet / IPv4 / TCP (ACK|PSH) from client (10.a.b.c:port) to
// 10.255.0.1:80, or back when toClient.
std::vector<uint8_t> frame(uint32_t client, uint16_t port, bool toClient, uint32_t seq,
                           const std::string& payload, uint16_t ipId = 1, uint16_t fragField = 0x4000) {
  std::vector<uint8_t> b(14 + 20 + 20 + payload.size());
  b[12] = 0x08;
  const uint32_t clientIp = 0x0A000000 | (client & 0xFFFFFF);
  const uint32_t serverIp = 0x0AFF0001;
  b[14] = 0x45;
  put16(b, 16, static_cast<uint16_t>(20 + 20 + payload.size()));
  put16(b, 18, ipId);
  put16(b, 20, fragField);
  b[22] = 64;
  b[23] = 6;
  put32(b, 26, toClient ? serverIp : clientIp);
  put32(b, 30, toClient ? clientIp : serverIp);
  put16(b, 34, toClient ? 80 : port);
  put16(b, 36, toClient ? port : 80);
  put32(b, 38, seq);
  put32(b, 42, 1);
  b[46] = 0x50;
  b[47] = 0x18;
  put16(b, 48, 65535);
  std::memcpy(b.data() + 54, payload.data(), payload.size());
  return b;
}

void feed_manager(quarlin::HttpFlowsManager& manager, std::vector<uint8_t>& bytes) {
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
    m.Impl()->clock = &fake_clock;
    m.Impl()->lastCleanup = fakeNow;
    m.Impl()->reassembly.setClock(&fake_seconds);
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

void report(const char* name, size_t items, size_t before, size_t after, size_t cleaned,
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
void measure_clean_up(const char* name, Manager* mgr, size_t before) {
  const size_t after = heap_in_use();
  const size_t flows = mgr->m.Impl()->flows.size();
  mgr->Idle();
  const size_t cleaned = heap_in_use();
  report(name, flows, before, after, cleaned, mgr->m.Impl()->flows.size());
  const size_t listed = mgr->m.Impl()->reassembly.getConnectionInformation().size();
  const size_t purged = mgr->Purge();
  std::printf("              delivered by the clean-up: %zu; closed connections still listed: %zu, "
              "%zu purged 5 s later, heap then %zu (%+zd)\n",
              mgr->delivered, listed, purged, heap_in_use(),
              static_cast<ssize_t>(heap_in_use()) - static_cast<ssize_t>(before));
  delete mgr;
}

void half_open(size_t count) {
  auto* mgr = new Manager;
  const size_t before = heap_in_use();
  for (size_t i = 0; i < count; ++i) {
    auto f = frame(static_cast<uint32_t>(i + 1), static_cast<uint16_t>(1024 + i % 60000), false, 1000, kRequest);
    feed_manager(mgr->m, f);
  }
  measure_clean_up("half-open", mgr, before);
}

void out_of_order(size_t count) {
  auto* mgr = new Manager;
  const std::string segment(1000, 'x');
  const size_t before = heap_in_use();
  for (size_t i = 0; i < count; ++i) {
    const auto client = static_cast<uint32_t>(i + 1);
    const auto port = static_cast<uint16_t>(1024 + i % 60000);
    auto f = frame(client, port, false, 1000, kRequest);
    feed_manager(mgr->m, f);
    auto g = frame(client, port, false, static_cast<uint32_t>(1000 + kRequest.size() + 100), segment);
    feed_manager(mgr->m, g);
  }
  measure_clean_up("out-of-order", mgr, before);
}

void one_connection(size_t segments) {
  auto* mgr = new Manager;
  const std::string segment(1000, 'x');
  auto f = frame(7, 4000, false, 1000, kRequest);
  feed_manager(mgr->m, f);
  const size_t before = heap_in_use();
  for (size_t i = 0; i < segments; ++i) {
    auto g = frame(7, 4000, false, static_cast<uint32_t>(1000 + kRequest.size() + 100 + i * 2000), segment);
    feed_manager(mgr->m, g);
  }
  const size_t after = heap_in_use();
  mgr->Idle();
  const size_t cleaned = heap_in_use();
  report("ooo-one-conn", segments, before, after, cleaned, mgr->m.Impl()->flows.size());
  delete mgr;
}

void no_data(int8_t, const quarlin::net::TcpStreamData&, void*) {}

void capped(size_t segments) {
  quarlin::net::TcpReassemblyConfiguration config(true, 5, 30, 64, true);
  auto* reassembly = new quarlin::net::TcpReassembly(&no_data, nullptr, nullptr, nullptr, config);
  const std::string segment(1000, 'x');
  auto feed = [&](std::vector<uint8_t>& bytes) {
    timeval tv{0, 0};
    quarlin::net::RawPacket raw(bytes.data(), static_cast<int>(bytes.size()), tv, false);
    quarlin::Packet p(&raw, quarlin::net::UnknownProtocol);
    (void)reassembly->reassemblePacket(p);
  };
  auto f = frame(7, 4000, false, 1000, kRequest);
  feed(f);
  const size_t before = heap_in_use();
  for (size_t i = 0; i < segments; ++i) {
    auto g = frame(7, 4000, false, static_cast<uint32_t>(1000 + kRequest.size() + 100 + i * 2000), segment);
    feed(g);
  }
  const size_t after = heap_in_use();
  delete reassembly;
  report("ooo-capped", segments, before, after, heap_in_use(), 0);
}

void open_header(size_t pieces) {
  auto* mgr = new Manager;
  std::string first = "GET /" + std::string(1395, 'a');
  auto f = frame(9, 5000, false, 1000, first);
  feed_manager(mgr->m, f);
  const size_t before = heap_in_use();
  uint32_t seq = static_cast<uint32_t>(1000 + first.size());
  const std::string piece(1400, 'b');
  for (size_t i = 0; i < pieces; ++i) {
    auto g = frame(9, 5000, false, seq, piece);
    feed_manager(mgr->m, g);
    seq += static_cast<uint32_t>(piece.size());
  }
  const size_t after = heap_in_use();
  const size_t kept = mgr->m.Impl()->flows.empty() ? 0 : mgr->m.Impl()->flows.begin()->second.tmpbuf.size();
  mgr->Idle();
  const size_t cleaned = heap_in_use();
  report("open-header", pieces, before, after, cleaned, mgr->m.Impl()->flows.size());
  std::printf("              tmpbuf held %zu bytes before the clean-up\n", kept);
  delete mgr;
}

void fragments(size_t count) {
  auto* reassembly = new quarlin::net::IPReassembly();
  const std::string payload(1480, 'f');
  const size_t before = heap_in_use();
  for (size_t i = 0; i < count; ++i) {
    // Offset 0, more fragments: never completed.
    auto f = frame(static_cast<uint32_t>(i + 1), 4000, false, 1, payload.substr(20),
                   static_cast<uint16_t>(i), 0x2000);
    timeval tv{0, 0};
    quarlin::net::RawPacket raw(f.data(), static_cast<int>(f.size()), tv, false);
    quarlin::net::IPReassembly::ReassemblyStatus status;
    delete reassembly->processPacket(&raw, status);
  }
  const size_t after = heap_in_use();
  const size_t held = reassembly->getCurrentCapacity();
  delete reassembly;
  report("ip-fragments", held, before, after, heap_in_use(), 0);
}

int64_t fake_nanoseconds() { return fakeNow; }

void print_peak(const char* name, size_t items, size_t peak, size_t live, const char* what) {
  std::printf("%-13s items %8zu  peak %9.1f MiB (%.0f B per %s)  held at the end %9.1f MiB%s\n", name, items,
              double(peak) / kMiB, items ? double(peak) / double(items) : 0.0, what, double(live) / kMiB,
              peak >= 2 * kGiB ? "  OVER 2 GiB" : "");
}

// First fragments (more-fragments set) of distinct packets that never
// complete, into a reassembly bounded like the worker pool's.
void fragment_flood(size_t count, bool far, const char* name) {
  constexpr size_t kRing = 1024;  // --ip-defrag-ring-sz default
  const size_t start = start_peak();
  auto* reassembly = new quarlin::net::IPReassembly(nullptr, nullptr, kRing);
  reassembly->setClock(&fake_nanoseconds);
  const std::string payload(1460, 'f');
  // Offset in 8-byte units: 0, or 64000 bytes (the last one that still fits
  // a 1480-byte fragment below 65535).
  const uint16_t fragField = static_cast<uint16_t>(0x2000 | (far ? 64000 / 8 : 0));
  auto feed = [&](size_t i) {
    auto f = frame(static_cast<uint32_t>(i + 1), 4000, false, 1, payload, static_cast<uint16_t>(i), fragField);
    timeval tv{0, 0};
    quarlin::net::RawPacket raw(f.data(), static_cast<int>(f.size()), tv, false);
    quarlin::net::IPReassembly::ReassemblyStatus status;
    delete reassembly->processPacket(&raw, status);
  };
  for (size_t i = 0; i < count; ++i) feed(i);
  const size_t held = reassembly->getCurrentCapacity();
  const size_t peak = peak_since(start);
  print_peak(name, count, peak, live_since(start), "fragment");
  std::printf("              kept %zu incomplete (bound %zu): %.0f B each; dropped for capacity %llu; "
              "at the library default of %zu the bound would allow %.2f GiB\n",
              held, kRing, held ? double(peak) / double(held) : 0.0,
              static_cast<unsigned long long>(reassembly->getPacketsDroppedForCapacity()),
              quarlin::net::IPReassembly::DEFAULT_MAX_PACKETS_TO_STORE,
              held ? double(peak) / double(held) * double(quarlin::net::IPReassembly::DEFAULT_MAX_PACKETS_TO_STORE) /
                         kGiB
                   : 0.0);
  fakeNow += 31'000'000'000;
  feed(count);
  std::printf("              31 s later one more fragment: dropped for age %llu, kept %zu, held %.1f MiB\n",
              static_cast<unsigned long long>(reassembly->getPacketsDroppedForTimeout()),
              reassembly->getCurrentCapacity(), double(live_since(start)) / kMiB);
  delete reassembly;
}

void frag_flood(size_t count) { fragment_flood(count, false, "frag-flood"); }
void frag_far(size_t count) { fragment_flood(count, true, "frag-far"); }

// New connections, one request each, no response, 5 us apart (2 million in
// 10 s: none is idle for 30 s yet); the worker's clean-up runs as often as
// its loop would let it.
void new_connections(size_t count) {
  const size_t start = start_peak();
  auto* mgr = new Manager;
  const size_t before = heap_in_use();
  for (size_t i = 0; i < count; ++i) {
    auto f = frame(static_cast<uint32_t>(i + 1), static_cast<uint16_t>(1024 + i % 60000), false, 1000, kRequest);
    feed_manager(mgr->m, f);
    fakeNow += 5'000;
    if (i % 1024 == 0) (void)mgr->m.Cleanup();
  }
  const size_t flows = mgr->m.Impl()->flows.size();
  const size_t connections = mgr->m.Impl()->reassembly.getConnectionInformation().size();
  print_peak("new-conns", count, peak_since(start), live_since(start), "connection");
  std::printf("              flows held %zu, reassembly connections %zu\n", flows, connections);
  measure_clean_up("new-conns", mgr, before);
}

// One request whose header block is made of tiny fields, up to `bytes`.
void tiny_fields(size_t bytes) {
  const size_t start = start_peak();
  auto* mgr = new Manager;
  std::string block = "GET /tiny HTTP/1.1\r\nHost: service.example\r\n";
  size_t fields = 0;
  while (block.size() + 7 <= bytes) {
    block += "a:b\r\n";
    ++fields;
  }
  block += "\r\n";
  const size_t blockBytes = block.size();
  const size_t afterBlock = g_live.load(std::memory_order_relaxed);
  uint32_t seq = 1000;
  for (size_t at = 0; at < block.size(); at += 1400) {
    auto f = frame(11, 6000, false, seq, block.substr(at, 1400));
    feed_manager(mgr->m, f);
    seq += static_cast<uint32_t>(std::min<size_t>(1400, block.size() - at));
  }
  std::string().swap(block);
  const size_t peak = peak_since(start) - (afterBlock - start);  // without the bench's own copy
  const auto& flows = mgr->m.Impl()->flows;
  const bool parsed = !flows.empty() && flows.begin()->second.uri == "/tiny";
  std::printf("tiny-fields   fields %8zu in a %zu-byte header block  peak %9.1f MiB (%.0f B per field, %.1f x "
              "the block)  held at the end %.1f MiB; request %s%s\n",
              fields, blockBytes, double(peak) / kMiB, fields ? double(peak) / double(fields) : 0.0,
              double(peak) / double(blockBytes), double(live_since(start)) / kMiB,
              parsed ? "parsed" : "not parsed", peak >= 2 * kGiB ? "  OVER 2 GiB" : "");
  std::printf("              at the 100 MiB buffer limit the same block would peak near %.2f GiB\n",
              double(peak) / double(blockBytes) * 104857600.0 / kGiB);
  mgr->Idle();
  delete mgr;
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
  timed(&half_open, count, "half-open");
  timed(&out_of_order, count, "out-of-order");
  timed(&one_connection, count / 10, "ooo-one-conn");
  timed(&capped, count / 10, "ooo-capped");
  timed(&open_header, count / 10, "open-header");
  timed(&fragments, count, "ip-fragments");
  timed(&frag_flood, count * 2, "frag-flood");
  timed(&frag_far, count * 2, "frag-far");
  if (only == "new-conns") {
    timed(&new_connections, count * 20, "new-conns");
  } else if (only.empty()) {
    std::printf("new-conns     not run by default: memory_bounds_bench %zu new-conns\n", count);
  }
  timed(&tiny_fields, count * 160, "tiny-fields");
  if (failed) std::printf("FAILED: flows left after the idle clean-up\n");
  return failed ? 1 : 0;
}
