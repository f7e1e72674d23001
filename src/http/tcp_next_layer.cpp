#include "http/tcp_next_layer.h"

#include "http/http_ports.h"
#include "http/http_request_layer.h"
#include "http/http_response_layer.h"

namespace quarlin {

namespace {

// A status line's code: one of the table, or a valid code outside it (folded
// into its class value 900001 to 900005).
bool is_status_on_wire(int value) { return value <= 599 || (value >= 900001 && value <= 900005); }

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
      is_status_on_wire(net::HttpResponseFirstLine::parseStatusCode(text, payloadLen).toInt())) {
    return net::newLayer<net::HttpResponseLayer>(packet, payload, payloadLen, tcpLayer, packet);
  }
  return nullptr;
}

void install_http_next_layer() noexcept { net::set_tcp_next_layer_factory(&http_next_layer); }

}  // namespace quarlin
