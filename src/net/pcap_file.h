// pcap / pcapng file input and pcap file output (through libpcap).
//
// PcapFileReaderDevice reads pcap and pcapng files (libpcap decides by the
// file's magic) with nanosecond timestamps. PcapFileWriterDevice writes
// classic pcap files with nanosecond timestamps. Each device is used by one
// thread at a time. Failures are values (false / a quarlin::Error), never
// exceptions; lastError() gives libpcap's text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "net/protocol_type.h"
#include "net/raw_packet.h"

namespace quarlin::net {

class PcapFileReaderDevice {
 public:
  explicit PcapFileReaderDevice(std::string fileName) : m_FileName(std::move(fileName)) {}
  ~PcapFileReaderDevice() { close(); }
  PcapFileReaderDevice(const PcapFileReaderDevice&) = delete;
  PcapFileReaderDevice& operator=(const PcapFileReaderDevice&) = delete;

  bool open();
  bool isOpened() const { return m_Handle != nullptr; }
  void close();
  // The next frame as an owned deep copy in rawPacket; false at the end of
  // the file or on a read error (lastError() is then not empty).
  bool getNextPacket(RawPacket& rawPacket);
  LinkLayerType getLinkLayerType() const { return m_LinkType; }
  const std::string& lastError() const { return m_LastError; }

 private:
  std::string m_FileName;
  void* m_Handle = nullptr;  // pcap_t*
  LinkLayerType m_LinkType = LINKTYPE_ETHERNET;
  std::string m_LastError;
};

class PcapFileWriterDevice {
 public:
  PcapFileWriterDevice(std::string fileName, LinkLayerType linkType = LINKTYPE_ETHERNET, int snapLen = 262144)
      : m_FileName(std::move(fileName)), m_LinkType(linkType), m_SnapLen(snapLen) {}
  ~PcapFileWriterDevice() { close(); }
  PcapFileWriterDevice(const PcapFileWriterDevice&) = delete;
  PcapFileWriterDevice& operator=(const PcapFileWriterDevice&) = delete;

  // Creates (truncates) the file.
  bool open();
  bool isOpened() const { return m_Dumper != nullptr; }
  // Flushes and closes.
  void close();
  bool writePacket(const RawPacket& packet);
  const std::string& lastError() const { return m_LastError; }

 private:
  std::string m_FileName;
  LinkLayerType m_LinkType;
  int m_SnapLen;
  void* m_Handle = nullptr;  // pcap_t*
  void* m_Dumper = nullptr;  // pcap_dumper_t*
  std::string m_LastError;
};

// Every frame of a pcap or pcapng file, appended to `out`.
quarlin::Error read_pcap_file(const std::string& fileName, std::vector<RawPacket>& out);
// Writes the frames to a new pcap file.
quarlin::Error write_pcap_file(const std::string& fileName, const std::vector<RawPacket>& packets,
                             LinkLayerType linkType = LINKTYPE_ETHERNET);

}  // namespace quarlin::net
