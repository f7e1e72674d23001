#include "http/tcp_next_layer.h"

#include "http/http_ports.h"
#include "http/http_request_layer.h"
#include "http/http_response_layer.h"

namespace quarlin {

namespace {

// A status line's code: one of the table, or a valid code outside it (folded
// into its class value 900001 to 900005). Every number from 100 to 599 is one
// or the other; any other number is HttpStatusCodeUnknown.
bool is_status_on_wire(int number) { return number >= 100 && number <= 599; }

}  // namespace

net::Layer* http_next_layer(uint8_t* payload, size_t payloadLen, net::TcpLayer* tcpLayer, net::Packet* packet) {
  if (payload == nullptr || payloadLen == 0 || tcpLayer == nullptr) return nullptr;
  const char* text = reinterpret_cast<const char*>(payload);
  if (httpPorts.count(tcpLayer->getDstPort()) != 0 &&
      net::HttpRequestFirstLine::parseMethod(text, payloadLen, nullptr) != net::HttpRequestLayer::HttpMethodInvalid) {
    return net::newLayer<net::HttpRequestLayer>(packet, payload, payloadLen, tcpLayer, packet);
  }
  if (httpPorts.count(tcpLayer->getSrcPort()) != 0 &&
      net::HttpResponseFirstLine::parseVersion(text, payloadLen) != net::HttpVersionUnknown &&
      is_status_on_wire(net::HttpResponseFirstLine::parseStatusNumber(text, payloadLen, nullptr))) {
    return net::newLayer<net::HttpResponseLayer>(packet, payload, payloadLen, tcpLayer, packet);
  }
  return nullptr;
}

void install_http_next_layer() noexcept { net::set_tcp_next_layer_factory(&http_next_layer); }

}  // namespace quarlin
