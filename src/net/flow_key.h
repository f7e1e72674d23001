// classify_tcp_frame: the flow key of an Ethernet frame read straight from
// its bytes, for the capture thread's distribution.
//
// The common frame of a mirror port (Ethernet, up to two VLAN tags, an IPv4
// header that is not a fragment or an IPv6 header without extension
// headers, a whole TCP header) gets kTcp and the key that hash5Tuple(packet,
// false) gives for a packet parsed from the same bytes: the same FNV-1a over
// protocol, the ordered addresses and ports. Anything else (other link or
// transport types, IP fragments, IPv6 extension headers, tunnels, a header
// the packet library would not take) gets kParse: the caller parses the
// frame with the packet library, which decides. kTcp is given only where
// the packet library's parse finds that same TCP layer, so the two paths
// never disagree on whether a frame is TCP, on its flow or on the key.
//
// Reads only data[0, len). Pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarlin::net {

enum class FrameClass : uint8_t {
  kTcp,    // a TCP segment of one flow; `key` is set
  kParse,  // needs the packet library's parse
};

struct FrameFlow {
  FrameClass kind = FrameClass::kParse;
  uint32_t key = 0;
};

FrameFlow classify_tcp_frame(const uint8_t* data, size_t len);

}  // namespace quarlin::net
