// Reassembly of real traffic captured between two network namespaces (see
// tests/data/gen_reasm_fixtures.sh): the bytes delivered per side must be the
// bytes each end sent, and fragmented datagrams must come back whole.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/ip_reassembly.h"
#include "net/packet.h"
#include "net/pcap_file.h"
#include "net/tcp_reassembly.h"
#include "net/udp_layer.h"
#include "reassembly_download.h"

namespace quarlin::net {
namespace {

using test::expect_exact_streams;
using test::replay_download;
using test::Streams;
const std::string kDataDir = QUARLIN_TEST_DATA_DIR;

TEST(ReassemblyPcap, DownloadWithLossDeliversExactlyWhatEachEndSent) {
  Streams s = replay_download(kDataDir + "/reasm_http_download.pcap");
  expect_exact_streams(s);
  // The fixture is only worth its size if it made the reassembly work.
  EXPECT_GT(s.statuses[TcpReassembly::OutOfOrderTcpMessageBuffered], 0) << "no segment after a gap";
}

TEST(ReassemblyPcap, FragmentedDatagramsComeBackWhole) {
  std::vector<RawPacket> frames;
  Error err = read_pcap_file(kDataDir + "/reasm_ip_fragments.pcap", frames);
  ASSERT_TRUE(err.Empty()) << err.what();
  std::string expected(4000, '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>((i * 13) & 0xFF);

  IPReassembly r;
  std::vector<std::unique_ptr<Packet>> whole;
  std::map<IPReassembly::ReassemblyStatus, int> statuses;
  for (RawPacket& raw : frames) {
    Packet p(&raw);
    IPReassembly::ReassemblyStatus status;
    Packet* out = r.processPacket(&p, status);
    ++statuses[status];
    if (out != nullptr) whole.emplace_back(out);
  }
  // One IPv4 and one IPv6 datagram, three fragments each.
  EXPECT_EQ(statuses[IPReassembly::FIRST_FRAGMENT], 2);
  EXPECT_EQ(statuses[IPReassembly::FRAGMENT], 2);
  EXPECT_EQ(statuses[IPReassembly::REASSEMBLED], 2);
  ASSERT_EQ(whole.size(), 2u);
  for (auto& p : whole) {
    auto* udp = p->getLayerOfType<UdpLayer>();
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->getLayerPayloadSize(), 4000u);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(udp->getLayerPayload()), udp->getLayerPayloadSize()) ==
                expected);
  }
  EXPECT_EQ(r.getCurrentCapacity(), 0u);
}

}  // namespace
}  // namespace quarlin::net
