// One Ethernet frame through quarlin::Packet: the capture thread's parse up
// to TCP and the worker's full parse, each with ERSPAN removal, then every
// read-only question the capture and flow paths ask of the result.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/captured_packet.h"
#include "fuzz_common.h"
#include "http/http_request_layer.h"
#include "http/http_response_layer.h"
#include "net/hash.h"
#include "net/layer.h"
#include "net/raw_packet.h"

namespace {

size_t sink = 0;

void inspect(quarlin::Packet& packet) {
  sink += packet.IsIpFragment();
  sink += packet.FlowToString().size();
  sink += quarlin::net::hash5Tuple(&packet, false);
  sink += quarlin::net::hash5Tuple(&packet, true);
  for (quarlin::net::Layer* l = packet.getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
    sink += l->getHeaderLen() + l->getLayerPayloadSize();
    sink += l->toString().size();
  }
  if (auto* req = packet.getLayerOfType<quarlin::net::HttpRequestLayer>()) {
    auto* line = req->getFirstLine();
    sink += line->getMethod() + line->getVersion() + line->getSize();
    sink += line->getUri().size() + req->getUrl().size() + req->getHeaderLen();
    for (auto* f = req->getFirstField(); f != nullptr; f = req->getNextField(f)) {
      sink += f->getFieldName().size() + f->getFieldValue().size();
    }
  }
  if (auto* resp = packet.getLayerOfType<quarlin::net::HttpResponseLayer>()) {
    auto* line = resp->getFirstLine();
    sink += line->getVersion() + line->getStatusCodeAsInt() + line->getSize();
    sink += line->getStatusCodeString().size() + resp->getContentLength();
    for (auto* f = resp->getFirstField(); f != nullptr; f = resp->getNextField(f)) {
      sink += f->getFieldName().size() + f->getFieldValue().size();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarlin::fuzz::fuzz_init_http();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  // An exact-size copy: the packet library takes non-const bytes.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
  for (size_t i = 0; i < size; ++i) bytes[i] = data[i];
  timeval tv{1700000000, 0};
  quarlin::net::RawPacket raw(bytes.get(), static_cast<int>(size), tv, false);
  {
    quarlin::Packet capture(&raw, quarlin::net::TCP);
    inspect(capture);
    // A copy as the worker queues take it, parsed in full as the workers do.
    quarlin::RawPacket copy(raw);
    quarlin::Packet worker(&copy, quarlin::net::UnknownProtocol);
    inspect(worker);
  }
  return 0;
}
