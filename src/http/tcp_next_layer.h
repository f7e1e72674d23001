// The choice of the layer that follows a TCP header: HTTP recognition on the
// ports of httpPorts.
//
// For a non-empty TCP payload, first test that holds decides:
//   1. destination port in httpPorts and HttpRequestFirstLine::parseMethod
//      answers anything but HttpMethodInvalid: an HttpRequestLayer over the
//      whole payload;
//   2. source port in httpPorts, HttpResponseFirstLine::parseVersion knows the
//      version and parseStatusCode yields a supported code (at most 599): an
//      HttpResponseLayer over the whole payload (a payload that failed test 1
//      is still tried here);
//   3. otherwise a PayloadLayer (the packet library has no other
//      application protocols).
//
// Installation: install_http_next_layer() puts the choice into the packet
// library's TCP layer. main calls it at start-up, the flow manager's set-up
// and tests may call it again (it is idempotent). The HTTP layer also
// installs it from a static initialiser of its request-layer source, which is
// linked into every program that uses HttpRequestLayer; the explicit call is
// what to rely on. Install before other threads parse packets.
//
// Thread rules: the choice reads httpPorts without locks (written only before
// packets are queued to workers) and runs on the thread parsing the packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/layer.h"
#include "net/packet.h"
#include "net/tcp_layer.h"

namespace quarlin {

// Installs http_next_layer as the TCP layer's next-layer factory.
void install_http_next_layer() noexcept;

// The factory itself: the HTTP request or response layer for `payload`, made
// in `packet`'s arena, or null (the TCP layer then makes a PayloadLayer).
// Never reads outside [payload, payload + payloadLen); never throws.
net::Layer* http_next_layer(uint8_t* payload, size_t payloadLen, net::TcpLayer* tcpLayer,
                            net::Packet* packet);

}  // namespace quarlin
