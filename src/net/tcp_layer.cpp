/*
 * Implements TcpLayer: it builds fresh 20-byte headers, walks the option list, hands the payload
 * to the installed next-layer factory or to a PayloadLayer, fills the checksum from the IPv4 or
 * IPv6 pseudo-header of the layer below, and formats a one-line summary. The factory pointer is a
 * single process-wide atomic shared by every TcpLayer. set_tcp_next_layer_factory writes it, and
 * parseNextLayer reads it again on each call.
 */
#include "net/tcp_layer.h"

#include <atomic>
#include <cstring>

#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/packet.h"
#include "net/payload_layer.h"
#include "net/wire.h"

namespace quarlin::net {
namespace {
// One slot for the whole process; a later store changes the choice for every TcpLayer parsed after
// it.
std::atomic<TcpNextLayerFactory> tcpNextLayerFactory{nullptr};

// Carries sum forward so the pseudo-header and the segment add into one total before the single
// fold at the end.
uint32_t sum_words(const uint8_t* data, size_t len, uint32_t sum) { return wire::checksum_add(sum, data, len); }
}  // namespace

void set_tcp_next_layer_factory(TcpNextLayerFactory factory) noexcept {
  tcpNextLayerFactory.store(factory, std::memory_order_relaxed);
}

TcpNextLayerFactory get_tcp_next_layer_factory() noexcept { return tcpNextLayerFactory.load(std::memory_order_relaxed); }

TcpLayer::TcpLayer() {
  m_DataLen = sizeof(tcphdr);
  // The () value-initialises the buffer, so ports, numbers, flags and checksum all start at zero.
  m_Data = new uint8_t[m_DataLen]();
  m_Protocol = TCP;
  // 5 words = 20 bytes, a header without options, so getHeaderLen() equals m_DataLen.
  getTcpHeader()->dataOffset = 5;
}

TcpLayer::TcpLayer(uint16_t portSrc, uint16_t portDst) : TcpLayer() {
  getTcpHeader()->portSrc = htobe16(portSrc);
  getTcpHeader()->portDst = htobe16(portDst);
}

const uint8_t* TcpLayer::getTcpOption(uint8_t kind, size_t* optionLen) const {
  const uint8_t* p = getOptionsData();
  size_t left = getOptionsLen();
  while (left > 0) {
    uint8_t k = p[0];
    if (k == 0) return nullptr;  // end of option list
    if (k == 1) {                // no-operation
      ++p;
      --left;
      continue;
    }
    // Every option other than end and NOP has a length byte counting its kind and length bytes. A
    // length below 2 would stall the loop, and one above left would run past the header, so both
    // end the search. For example, MSS (kind 2, length 4) lowers left by 4.
    if (left < 2 || p[1] < 2 || p[1] > left) return nullptr;
    if (k == kind) {
      if (optionLen != nullptr) *optionLen = p[1];
      return p;
    }
    left -= p[1];
    p += p[1];
  }
  return nullptr;
}

void TcpLayer::parseNextLayer() {
  size_t hl = getHeaderLen();
  // No bytes after the header, or no owning packet to create layers in, leaves the layer without a
  // next layer.
  if (m_DataLen <= hl || m_Packet == nullptr) return;
  uint8_t* payload = m_Data + hl;
  size_t len = m_DataLen - hl;
  if (TcpNextLayerFactory factory = get_tcp_next_layer_factory()) {
    if (Layer* next = factory(payload, len, this, m_Packet)) {
      // The factory only creates the layer; both links are set here.
      next->setPrevLayer(this);
      m_NextLayer = next;
      return;
    }
  }
  setPayloadAsNextLayer(payload, len);
}

void TcpLayer::computeCalculateFields() {
  tcphdr* h = getTcpHeader();
  // A zero offset would give a header length of 0, so it becomes 5 before the sum covers the
  // header.
  if (h->dataOffset == 0) h->dataOffset = 5;
  // Zeroed first because the sum runs over the header, including this field.
  h->headerChecksum = 0;
  uint32_t sum = 0;
  if (m_PrevLayer != nullptr && m_PrevLayer->getProtocol() == IPv4) {
    auto* ip = static_cast<IPv4Layer*>(m_PrevLayer);
    sum = sum_words(reinterpret_cast<const uint8_t*>(&ip->getIPv4Header()->ipSrc), 8, sum);
    sum += kIpProtoTcp;
    // The pseudo-header length is the whole segment, header plus payload.
    sum += static_cast<uint32_t>(m_DataLen);
  } else if (m_PrevLayer != nullptr && m_PrevLayer->getProtocol() == IPv6) {
    auto* ip = static_cast<IPv6Layer*>(m_PrevLayer);
    sum = sum_words(ip->getIPv6Header()->ipSrc, 32, sum);
    sum += kIpProtoTcp;
    // The IPv6 pseudo-header length is 32 bits wide, so both 16-bit halves are added. For example,
    // 70000 bytes adds 4464 + 1.
    sum += static_cast<uint32_t>(m_DataLen & 0xFFFF) + static_cast<uint32_t>(m_DataLen >> 16);
  }
  // With no IPv4 or IPv6 layer below, only the segment's own bytes are summed.
  sum = sum_words(m_Data, m_DataLen, sum);
  h->headerChecksum = htobe16(wire::checksum_fold(sum));
}

std::string TcpLayer::toString() const {
  const tcphdr* h = getTcpHeader();
  std::string flags;
  // Joins the names of the set flags with single spaces; with no flags set the summary shows "[]".
  auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!flags.empty()) flags += ' ';
    flags += name;
  };
  add(h->synFlag, "SYN");
  add(h->ackFlag, "ACK");
  add(h->finFlag, "FIN");
  add(h->rstFlag, "RST");
  add(h->pshFlag, "PSH");
  add(h->urgFlag, "URG");
  add(h->eceFlag, "ECE");
  add(h->cwrFlag, "CWR");
  return "TCP Layer, [" + flags + "], Src port: " + std::to_string(getSrcPort()) +
         ", Dst port: " + std::to_string(getDstPort());
}

}  // namespace quarlin::net
