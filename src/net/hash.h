// hash5Tuple and fnv_hash: the flow key of a packet.
//
// hash5Tuple is a 32-bit FNV-1a over the transport protocol, the two IP
// addresses and the two ports of the packet's first TCP or UDP layer and the
// IPv4/IPv6 layer right before it. Unless directionUnique, the two end points
// are put in a fixed order first, so both directions of a connection give
// the same value. Returns 0 for a packet without IP + TCP/UDP.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarlin::net {

class Packet;

template <typename T>
struct ScalarBuffer {
  T* buffer;
  size_t len;
};

// FNV-1a (32-bit) over the buffers in order.
uint32_t fnv_hash(ScalarBuffer<uint8_t> vec[], size_t vecSize);
uint32_t fnv_hash(const uint8_t* buffer, size_t bufSize);

uint32_t hash5Tuple(Packet* packet, bool const& directionUnique = false);

// hash5Tuple's value from the fields themselves, as they lie in the packet
// (network order; addrLen 4 or 16): for callers that read them from the
// bytes without a parsed Packet.
uint32_t hash_end_points(uint8_t protocol, const uint8_t* addrA, const uint8_t* addrB, size_t addrLen,
                         const uint8_t* portA, const uint8_t* portB, bool directionUnique = false);

}  // namespace quarlin::net
