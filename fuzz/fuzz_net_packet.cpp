// libFuzzer target: parse arbitrary bytes as a frame of each link type, walk
// the layers, hash, render, and edit a header-field message built over the
// TCP payload. Links the packet library alone (fuzz/CMakeLists.txt); seeded
// with the frames of tests/data/*.pcap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/hash.h"
#include "net/packet.h"
#include "net/raw_packet.h"
#include "net/tcp_layer.h"
#include "net/text_based_protocol.h"

namespace {
using namespace quarlin::net;

class FuzzMessage : public TextBasedProtocolMessage {
 public:
  FuzzMessage(uint8_t* data, size_t len, Layer* prev, Packet* packet)
      : TextBasedProtocolMessage(data, len, prev, packet, HTTPRequest) {
    const void* lf = std::memchr(m_Data, '\n', m_DataLen);
    m_FieldsOffset = lf != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - m_Data) + 1 : m_DataLen;
    parseFields();
  }
  std::string toString() const override { return "fuzz"; }
  OsiModelLayer getOsiModelLayer() const override { return OsiModelApplicationLayer; }

 protected:
  char getHeaderFieldNameValueSeparator() const override { return ':'; }
  bool spacesAllowedBetweenHeaderFieldNameAndValue() const override { return true; }
};

Layer* make_fuzz_message(uint8_t* payload, size_t len, TcpLayer* tcp, Packet* packet) {
  if (len > 0 && (payload[0] & 1)) return nullptr;
  return newLayer<FuzzMessage>(packet, payload, len, tcp, packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const LinkLayerType kLinks[] = {LINKTYPE_ETHERNET, LINKTYPE_RAW, LINKTYPE_IPV6, LINKTYPE_NULL};
  set_tcp_next_layer_factory(&make_fuzz_message);
  for (LinkLayerType link : kLinks) {
    // An exact-size heap copy, so any read past the frame is caught.
    uint8_t* copy = new uint8_t[size > 0 ? size : 1];
    if (size > 0) std::memcpy(copy, data, size);
    RawPacket raw(copy, static_cast<int>(size), timespec{0, 0}, true, link);
    Packet p(&raw);
    for (Layer* l = p.getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
      (void)l->toString();
      (void)l->getLayerPayloadSize();
    }
    (void)hash5Tuple(&p);
    (void)p.toString();
    if (auto* m = p.getLayerOfType<FuzzMessage>()) {
      for (HeaderField* f = m->getFirstField(); f != nullptr; f = f->getNextField()) {
        (void)f->getFieldName();
        (void)f->getFieldValue();
      }
      if (HeaderField* f = m->getFirstField()) {
        if (!f->isEndOfHeader()) f->setFieldValue("v");
      }
      m->addField("X-Fuzz", "1");
      m->removeField("x-fuzz");
      FuzzMessage copyOfLayer(*m);
      (void)copyOfLayer.getFieldCount();
      p.computeCalculateFields();
    }
  }
  set_tcp_next_layer_factory(nullptr);
  return 0;
}
