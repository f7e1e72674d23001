/*
 * Rebuilds whole IPv4 and IPv6 packets from their fragments. processPacket finds the first IP
 * layer, reads its fragment fields into a Fragment and checks them, then finds or creates an Entry
 * in m_Entries keyed by addresses, id and (IPv4) protocol. Each entry also has a node in m_Age,
 * appended when the entry is made, so the front is the oldest; timeouts and the capacity limit
 * both evict from there through dropOldest, which reports the key to the clean callback. Once the
 * last fragment fixes the total and FragmentCoverage reports it covered, build_packet joins the
 * saved headers and payload into a new packet and the entry is removed.
 */
#include "net/ip_reassembly.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/ip_reassembly_coverage.h"
#include "net/layer.h"
#include "net/logger.h"
#include "net/packet.h"
#include "net/raw_packet.h"
#include "net/wire.h"

namespace quarlin::net {
namespace ip_reassembly_internal {

// Identifies one datagram being reassembled. For IPv4 only the first 4 bytes of src and dst are
// used, and the rest must be zero so that equal datagrams compare and hash alike.
struct Key {
  uint8_t version;   // 4 or 6
  uint8_t protocol;  // IPv4 protocol field; 0 for IPv6
  uint32_t id;
  uint8_t src[16];
  uint8_t dst[16];

  bool operator==(const Key& o) const {
    return version == o.version && protocol == o.protocol && id == o.id && std::memcmp(src, o.src, 16) == 0 &&
           std::memcmp(dst, o.dst, 16) == 0;
  }
};

// FNV-1a over the identifying bytes.
inline uint32_t fnv1a(uint32_t h, const uint8_t* p, size_t n) {
  // FNV-1a step: xor in each byte, then multiply by the 32-bit FNV prime.
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

inline uint32_t hash_key(const Key& k) {
  // 2166136261 is the 32-bit FNV offset basis. Fields are hashed one by one, so padding never
  // affects the hash; id is hashed in host byte order.
  uint32_t h = 2166136261u;
  h = fnv1a(h, &k.version, 1);
  h = fnv1a(h, &k.protocol, 1);
  h = fnv1a(h, reinterpret_cast<const uint8_t*>(&k.id), 4);
  h = fnv1a(h, k.src, 16);
  return fnv1a(h, k.dst, 16);
}

struct KeyHash {
  size_t operator()(const Key& k) const { return hash_key(k); }
};

// A key with the time its first fragment came (clock nanoseconds).
struct Aged {
  Key key;
  // Set from m_Clock when the entry is made and never refreshed, so the timeout counts from the
  // first fragment seen.
  int64_t created;
};

struct Entry {
  // Link-layer bytes and IP header (IPv6: with the extension headers before
  // the fragment header) of the fragment at offset 0; empty until it comes.
  std::vector<uint8_t> head;
  // This also stays the IP header's offset in the rebuilt packet.
  size_t ipOffset = 0;           // IP header start inside head
  size_t nextHeaderField = 0;    // IPv6: byte inside head that names the fragment header
  uint8_t fragmentNextHeader = 0;
  LinkLayerType linkType = LINKTYPE_ETHERNET;
  std::vector<uint8_t> payload;  // the fragmentable bytes, by offset
  FragmentCoverage coverage;
  uint32_t total = 0;  // payload length, known once the last fragment came
  bool totalKnown = false;
  // Points at this entry's node in m_Age so removal can erase it directly. std::list iterators
  // stay valid when other nodes come and go.
  std::list<Aged>::iterator age;
};

}  // namespace ip_reassembly_internal

namespace {

using ip_reassembly_internal::Aged;
using ip_reassembly_internal::Entry;
using ip_reassembly_internal::Key;

using wire::load_be16;
using wire::load_be32;
using wire::store_be16;

// Largest value of the 16-bit IPv4 total-length and IPv6 payload-length fields.
constexpr size_t kMaxIpPacket = 65535;

int64_t monotonic_nanoseconds() {
  timespec ts{};
  // A monotonic clock is not moved by wall-clock changes, and coarse resolution suits second-scale
  // timeouts.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One fragment as read from its first IP header.
struct Fragment {
  Key key;
  const uint8_t* ip;          // IP header start
  size_t headLen;             // IP header bytes to keep (IPv6: before the fragment header)
  size_t nextHeaderField;     // IPv6: offset from ip of the byte naming the fragment header
  uint8_t fragmentNextHeader; // IPv6
  size_t limit;               // most payload bytes the reassembled packet may hold
  uint32_t offset;
  bool more;
  const uint8_t* data;
  uint32_t length;
};

enum class Read { kFragment, kNotFragment, kMalformed, kNonIp };

Read read_ipv4(const uint8_t* ip, size_t avail, Fragment& f) {
  wire::Ipv4Fields h;
  if (!wire::decode_ipv4(ip, avail, h)) return Read::kMalformed;
  const size_t ihl = h.headerLen;
  // A fragment needs its real length: a total length of 0 (offload) is refused.
  const size_t totalLen = h.totalLen;
  // Bytes past totalLen, such as link-layer padding, are ignored.
  if (totalLen < ihl || totalLen > avail) return Read::kMalformed;
  f.more = h.moreFragments;
  f.offset = h.fragOffset;
  // Offset 0 with MF clear is a whole datagram and skips reassembly.
  if (!f.more && f.offset == 0) return Read::kNotFragment;
  // Zeroing first keeps the 12 unused bytes of src and dst at zero, so keys compare equal.
  std::memset(&f.key, 0, sizeof(f.key));
  f.key.version = 4;
  f.key.protocol = h.protocol;
  f.key.id = h.id;
  std::memcpy(f.key.src, h.src, 4);
  std::memcpy(f.key.dst, h.dst, 4);
  f.ip = ip;
  f.headLen = ihl;
  f.nextHeaderField = 0;
  f.fragmentNextHeader = 0;
  // The payload must end within this limit so the rebuilt total length fits 16 bits. A 20-byte
  // header gives 65515.
  f.limit = kMaxIpPacket - ihl;
  f.data = ip + ihl;
  f.length = static_cast<uint32_t>(totalLen - ihl);
  return Read::kFragment;
}

Read read_ipv6(const uint8_t* ip, size_t avail, Fragment& f) {
  if (avail < 40 || (ip[0] >> 4) != 6) return Read::kMalformed;
  // The payload length counts everything after the 40-byte fixed header, extension headers
  // included.
  const size_t ipLen = 40 + static_cast<size_t>(load_be16(ip + 4));
  if (ipLen > avail) return Read::kMalformed;
  // The first fragment header of the chain; the headers before it are the
  // unfragmentable part every fragment repeats.
  bool found = false;
  size_t off = 0;
  size_t nextField = 0;
  const wire::Ipv6Chain chain = wire::walk_ipv6_extensions(ip, ipLen, [&](const wire::Ipv6Extension& x) {
    // Only the first fragment header in the chain is used.
    if (found || x.type != wire::kIpv6Fragment) return;
    found = true;
    off = x.offset;
    nextField = x.nextHeaderField;
  });
  // With no fragment header, a chain cut short is malformed; otherwise the packet is whole.
  if (!found) return chain.truncated ? Read::kMalformed : Read::kNotFragment;
  // From its start, the fragment header holds next header, a reserved byte, a 16-bit offset and
  // flags, then a 32-bit id.
  const uint16_t offsetField = load_be16(ip + off + 2);
  std::memset(&f.key, 0, sizeof(f.key));
  f.key.version = 6;
  f.key.id = load_be32(ip + off + 4);
  std::memcpy(f.key.src, ip + 8, 16);
  std::memcpy(f.key.dst, ip + 24, 16);
  f.ip = ip;
  f.headLen = off;
  f.nextHeaderField = nextField;
  f.fragmentNextHeader = ip[off];
  // The rebuilt payload length also counts the off - 40 bytes of kept extension headers, so they
  // come off the 65535 ceiling.
  f.limit = kMaxIpPacket - (off - 40);  // the payload length field is 16 bits
  // The offset is 8-byte units in the top 13 bits, so clearing the low three bits gives bytes
  // directly. The field 0x00B9 gives offset 184 with M set.
  f.offset = offsetField & 0xFFF8;
  f.more = (offsetField & 1) != 0;
  f.data = ip + off + 8;
  f.length = static_cast<uint32_t>(ipLen - off - 8);
  return Read::kFragment;
}

// Uses the same zeroing as the readers, so a caller-supplied key finds entries made from packets.
// The static_cast trusts getProtocolType to name the subclass.
Key key_of(const IPReassembly::PacketKey& k) {
  Key key;
  std::memset(&key, 0, sizeof(key));
  if (k.getProtocolType() == IPv4) {
    const auto& v4 = static_cast<const IPReassembly::IPv4PacketKey&>(k);
    key.version = 4;
    key.protocol = v4.getProtocol();
    key.id = v4.getIpID();
    std::memcpy(key.src, v4.getSrcIP().toBytes(), 4);
    std::memcpy(key.dst, v4.getDstIP().toBytes(), 4);
  } else {
    const auto& v6 = static_cast<const IPReassembly::IPv6PacketKey&>(k);
    key.version = 6;
    key.id = v6.getFragmentID();
    std::memcpy(key.src, v6.getSrcIP().toBytes(), 16);
    std::memcpy(key.dst, v6.getDstIP().toBytes(), 16);
  }
  return key;
}

// The whole packet from a complete entry, or null when the IPv4 header of the
// first fragment makes it longer than 65535 bytes.
RawPacket* build_packet(const Entry& e, const timespec& ts) {
  // head holds the link-layer bytes and then the kept IP header part, so this is the header size.
  const size_t ipHeadLen = e.head.size() - e.ipOffset;
  const size_t ipLen = ipHeadLen + e.total;
  const bool v4 = (e.head[e.ipOffset] >> 4) == 4;
  // IPv4's field counts the whole datagram, while IPv6's counts only what follows the 40-byte
  // fixed header.
  if ((v4 ? ipLen : ipLen - 40) > kMaxIpPacket) return nullptr;
  const size_t len = e.head.size() + e.total;
  uint8_t* buf = new uint8_t[len];
  std::memcpy(buf, e.head.data(), e.head.size());
  std::memcpy(buf + e.head.size(), e.payload.data(), e.total);
  uint8_t* ip = buf + e.ipOffset;
  if (v4) {
    store_be16(ip + 2, static_cast<uint16_t>(ipLen));
    // Byte 6 holds the flags and the top of the offset; masking with 0x40 keeps only DF, and byte
    // 7 is the rest of the offset.
    ip[6] &= 0x40;  // keep DF, clear MF and the offset
    ip[7] = 0;
    // The checksum field must be zero before the Internet checksum is summed over the header.
    ip[10] = ip[11] = 0;
    store_be16(ip + 10, wire::internet_checksum(ip, ipHeadLen));
  } else {
    store_be16(ip + 4, static_cast<uint16_t>(ipLen - 40));
    // The kept headers stop where the fragment header began, so the byte that named it takes the
    // fragment's next header, which drops that header from the chain.
    buf[e.nextHeaderField] = e.fragmentNextHeader;
  }
  return new RawPacket(buf, static_cast<int>(len), ts, true, e.linkType);
}

}  // namespace

// Hashes the same Key the table uses, so equal keys hash alike whichever path built them.
uint32_t IPReassembly::IPv4PacketKey::getHashValue() const { return ip_reassembly_internal::hash_key(key_of(*this)); }
uint32_t IPReassembly::IPv6PacketKey::getHashValue() const { return ip_reassembly_internal::hash_key(key_of(*this)); }

IPReassembly::IPReassembly(OnFragmentsClean onFragmentsCleanCallback, void* callbackUserCookie,
                           size_t maxPacketsToStore)
    : m_OnFragmentsClean(onFragmentsCleanCallback),
      m_CallbackUserCookie(callbackUserCookie),
      m_MaxPacketsToStore(maxPacketsToStore == 0 ? 1 : maxPacketsToStore),
      m_Entries(std::make_unique<Entries>()),
      m_Age(std::make_unique<std::list<Aged>>()),
      m_Clock(&monotonic_nanoseconds) {}

IPReassembly::~IPReassembly() = default;

size_t IPReassembly::getCurrentCapacity() const { return m_Entries->size(); }

void IPReassembly::removePacket(const PacketKey& key) {
  auto it = m_Entries->find(key_of(key));
  if (it == m_Entries->end()) return;
  // Both structures are erased together so they stay in step. No callback fires here.
  m_Age->erase(it->second.age);
  m_Entries->erase(it);
}

void IPReassembly::setMaxPacketsToStore(size_t maxPacketsToStore) {
  m_MaxPacketsToStore = maxPacketsToStore == 0 ? 1 : maxPacketsToStore;
  // Shrinking evicts oldest first, counting each as a capacity drop and reporting it.
  while (m_Entries->size() > m_MaxPacketsToStore) {
    ++m_DroppedForCapacity;
    dropOldest();
  }
}

void IPReassembly::dropExpired(int64_t now) {
  // Converted to nanoseconds to match m_Clock. Only entries strictly older are dropped.
  constexpr int64_t kTimeout = INCOMPLETE_TIMEOUT_SECONDS * 1000000000;
  // m_Age is in creation order, so the scan stops at the first entry that is young enough.
  while (!m_Age->empty() && now - m_Age->front().created > kTimeout) {
    ++m_DroppedForTimeout;
    dropOldest();
  }
}

void IPReassembly::dropOldest() {
  // The key is copied because pop_front destroys the node holding it.
  const Key key = m_Age->front().key;
  m_Age->pop_front();
  m_Entries->erase(key);
  QUARLIN_NET_LOG_DEBUG(LogModuleIPReassembly, "incomplete packet dropped, id " << key.id);
  if (m_OnFragmentsClean == nullptr) return;
  if (key.version == 4) {
    // The callback gets a key that lives only during the call, and the IPv4 id is cut to 16 bits.
    IPv4PacketKey k(static_cast<uint16_t>(key.id), IPv4Address(key.src), IPv4Address(key.dst), key.protocol);
    m_OnFragmentsClean(&k, m_CallbackUserCookie);
  } else {
    IPv6PacketKey k(key.id, IPv6Address(key.src), IPv6Address(key.dst));
    m_OnFragmentsClean(&k, m_CallbackUserCookie);
  }
}

Packet* IPReassembly::processPacket(RawPacket* fragment, ReassemblyStatus& status, ProtocolType parseUntil,
                                    OsiModelLayer parseUntilLayer) {
  // The temporary Packet lives only for this call; any reassembled result is allocated separately.
  Packet packet(fragment, false, UnknownProtocol, OsiModelLayerUnknown);
  return processPacket(&packet, status, parseUntil, parseUntilLayer);
}

Packet* IPReassembly::processPacket(Packet* fragment, ReassemblyStatus& status, ProtocolType parseUntil,
                                    OsiModelLayer parseUntilLayer) {
  // Every early return before the fragment is read reports NON_IP_PACKET.
  status = NON_IP_PACKET;
  if (fragment == nullptr) return nullptr;
  Layer* ipLayer = nullptr;
  // The first IPv4 or IPv6 layer wins, so in tunnelled traffic the outer header is used.
  for (Layer* l = fragment->getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
    if (l->getProtocol() == IPv4 || l->getProtocol() == IPv6) {
      ipLayer = l;
      break;
    }
  }
  const RawPacket* raw = fragment->getRawPacketReadOnly();
  if (ipLayer == nullptr || raw == nullptr) return nullptr;

  Fragment f{};
  const Read r = ipLayer->getProtocol() == IPv4 ? read_ipv4(ipLayer->getData(), ipLayer->getDataLen(), f)
                                                : read_ipv6(ipLayer->getData(), ipLayer->getDataLen(), f);
  if (r == Read::kNotFragment) {
    status = NON_FRAGMENT;
    return nullptr;
  }
  // 64-bit, so offset plus length cannot wrap. Offset 1480 and length 1480 give end 2960.
  const uint64_t end = static_cast<uint64_t>(f.offset) + f.length;
  // The bytes before the IP header become the rebuilt frame's link layer, so
  // the layer must lie inside the packet's own raw data.
  const uint8_t* rawStart = raw->getRawData();
  const bool insideRaw = r == Read::kFragment && rawStart != nullptr && f.ip >= rawStart &&
                         f.ip + f.headLen <= rawStart + raw->getRawDataLen();
  // Empty fragments, non-last fragments whose length is not a multiple of 8, and payloads past the
  // limit are refused before any state changes.
  if (r == Read::kMalformed || !insideRaw || f.length == 0 || (f.more && f.length % 8 != 0) || end > f.limit) {
    status = MALFORMED_FRAGMENT;
    return nullptr;
  }

  const int64_t now = m_Clock();
  // Expiry runs before the lookup, so a timed-out entry for this key is dropped and a fresh one
  // begun.
  dropExpired(now);
  auto it = m_Entries->find(f.key);
  if (it != m_Entries->end()) {
    const Entry& e = it->second;
    // A middle fragment may not pass a known total. A last fragment must match any known total and
    // may not end before bytes already held. With a total of 3000, a middle fragment ending at
    // 3008 is refused.
    const bool contradicts = f.more ? (e.totalKnown && end > e.total)
                                    : ((e.totalKnown && end != e.total) || e.coverage.MaxEnd() > end);
    if (contradicts) {
      status = MALFORMED_FRAGMENT;
      return nullptr;
    }
  } else {
    // Evicting before emplace keeps the table within the limit.
    if (m_Entries->size() >= m_MaxPacketsToStore) {
      ++m_DroppedForCapacity;
      dropOldest();
    }
    it = m_Entries->emplace(f.key, Entry{}).first;
    m_Age->push_back(Aged{f.key, now});
    it->second.age = std::prev(m_Age->end());
  }

  Entry& e = it->second;
  // Captured before this fragment is added, so the status shows whether it extended the run from
  // 0.
  const uint32_t contiguousBefore = e.coverage.ContiguousEnd();
  if (!f.more) {
    e.total = static_cast<uint32_t>(end);
    e.totalKnown = true;
  }
  // Only the first offset-0 fragment's headers are kept. prefix counts the link-layer bytes before
  // the IP header.
  if (f.offset == 0 && e.head.empty()) {
    const size_t prefix = static_cast<size_t>(f.ip - rawStart);
    e.head.assign(rawStart, f.ip + f.headLen);
    e.ipOffset = prefix;
    e.nextHeaderField = prefix + f.nextHeaderField;
    e.fragmentNextHeader = f.fragmentNextHeader;
    e.linkType = raw->getLinkLayerType();
  }
  if (e.payload.size() < end) {
    // Reserving the known total avoids regrowth as later fragments extend the buffer.
    if (e.totalKnown) e.payload.reserve(e.total);
    e.payload.resize(static_cast<size_t>(end));
  }
  // Copies the ranges AddRange hands back, reading the fragment at b - offset. With offset 1480
  // and b 2000, reading starts 520 bytes in.
  e.coverage.AddRange(f.offset, static_cast<uint32_t>(end), [&](uint32_t b, uint32_t en) {
    std::memcpy(e.payload.data() + b, f.data + (b - f.offset), en - b);
  });

  // Complete only once the total is fixed and every byte below it is covered.
  if (!e.totalKnown || !e.coverage.Covers(e.total)) {
    if (f.offset == 0) {
      status = FIRST_FRAGMENT;
    } else if (f.offset <= contiguousBefore) {
      status = FRAGMENT;
    } else {
      status = OUT_OF_ORDER_FRAGMENT;
    }
    return nullptr;
  }

  RawPacket* whole = build_packet(e, raw->getPacketTimeStamp());
  // The entry is removed whether or not build_packet succeeds.
  m_Age->erase(e.age);
  m_Entries->erase(it);
  if (whole == nullptr) {
    status = MALFORMED_FRAGMENT;
    return nullptr;
  }
  status = REASSEMBLED;
  // The caller gets a new Packet built on the rebuilt raw packet.
  return new Packet(whole, true, parseUntil, parseUntilLayer);
}

}  // namespace quarlin::net
