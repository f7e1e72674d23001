/*
 * Wraps libpcap to read capture files frame by frame into owned RawPackets and to write RawPackets
 * to a classic pcap file, both with nanosecond timestamps. Each device keeps its libpcap handle as
 * an opaque pointer and must be opened before reading or writing. It records the text of its last
 * failure in m_LastError, which open clears. read_pcap_file and write_pcap_file run a device over
 * a whole file and turn that text into a quarlin::Error.
 */
#include "net/pcap_file.h"

#include <pcap/pcap.h>

namespace quarlin::net {

bool PcapFileReaderDevice::open() {
  // Closing first lets open be called again without leaking the previous handle.
  close();
  char err[PCAP_ERRBUF_SIZE] = {0};
  pcap_t* p = pcap_open_offline_with_tstamp_precision(m_FileName.c_str(), PCAP_TSTAMP_PRECISION_NANO, err);
  if (p == nullptr) {
    m_LastError = err;
    return false;
  }
  m_Handle = p;
  int dlt = pcap_datalink(p);
  m_LinkType = RawPacket::isLinkTypeValid(dlt) ? static_cast<LinkLayerType>(dlt) : static_cast<LinkLayerType>(dlt);
  m_LastError.clear();
  return true;
}

void PcapFileReaderDevice::close() {
  if (m_Handle != nullptr) pcap_close(static_cast<pcap_t*>(m_Handle));
  m_Handle = nullptr;
}

bool PcapFileReaderDevice::getNextPacket(RawPacket& rawPacket) {
  if (m_Handle == nullptr) {
    m_LastError = "file not open";
    return false;
  }
  pcap_pkthdr* hdr = nullptr;
  const u_char* data = nullptr;
  int rc = pcap_next_ex(static_cast<pcap_t*>(m_Handle), &hdr, &data);
  if (rc == PCAP_ERROR_BREAK) return false;  // end of file
  if (rc != 1) {
    m_LastError = pcap_geterr(static_cast<pcap_t*>(m_Handle));
    return false;
  }
  // With nanosecond precision libpcap puts nanoseconds in tv_usec.
  timespec ts;
  ts.tv_sec = hdr->ts.tv_sec;
  ts.tv_nsec = hdr->ts.tv_usec;
  // This temporary does not own libpcap's buffer, so destroying it leaves that buffer alone.
  RawPacket lent(data, static_cast<int>(hdr->caplen), ts, false, m_LinkType);
  rawPacket = lent;  // deep copy: libpcap reuses its buffer
  // Passing the packet's own buffer back keeps its bytes and ownership; the call only records
  // hdr->len, the length on the wire, e.g. 1514 for a frame captured as 96 bytes.
  rawPacket.setRawData(rawPacket.getRawData(), rawPacket.getRawDataLen(), ts, m_LinkType, static_cast<int>(hdr->len));
  return true;
}

bool PcapFileWriterDevice::open() {
  close();
  // The dead handle carries the link type and snap length that pcap_dump_open writes into the file
  // header.
  pcap_t* p = pcap_open_dead_with_tstamp_precision(m_LinkType, m_SnapLen, PCAP_TSTAMP_PRECISION_NANO);
  if (p == nullptr) {
    m_LastError = "pcap_open_dead failed";
    return false;
  }
  pcap_dumper_t* d = pcap_dump_open(p, m_FileName.c_str());
  if (d == nullptr) {
    m_LastError = pcap_geterr(p);
    // The handle is released here because the device keeps nothing after a failed open.
    pcap_close(p);
    return false;
  }
  m_Handle = p;
  m_Dumper = d;
  m_LastError.clear();
  return true;
}

void PcapFileWriterDevice::close() {
  if (m_Dumper != nullptr) {
    // Buffered records are flushed before the dumper is closed, and the dumper is closed before
    // the handle it was opened from.
    pcap_dump_flush(static_cast<pcap_dumper_t*>(m_Dumper));
    pcap_dump_close(static_cast<pcap_dumper_t*>(m_Dumper));
  }
  if (m_Handle != nullptr) pcap_close(static_cast<pcap_t*>(m_Handle));
  m_Dumper = nullptr;
  m_Handle = nullptr;
}

bool PcapFileWriterDevice::writePacket(const RawPacket& packet) {
  if (m_Dumper == nullptr) {
    m_LastError = "file not open";
    return false;
  }
  pcap_pkthdr hdr{};
  timespec ts = packet.getPacketTimeStamp();
  hdr.ts.tv_sec = ts.tv_sec;
  hdr.ts.tv_usec = ts.tv_nsec;  // nanoseconds, as the file's precision says
  hdr.caplen = static_cast<bpf_u_int32>(packet.getRawDataLen());
  // A record needs len >= caplen, so the larger of the frame length and the captured length is
  // written.
  hdr.len = static_cast<bpf_u_int32>(packet.getFrameLength() > packet.getRawDataLen() ? packet.getFrameLength()
                                                                                        : packet.getRawDataLen());
  pcap_dump(static_cast<u_char*>(m_Dumper), &hdr, packet.getRawData());
  return true;
}

quarlin::Error read_pcap_file(const std::string& fileName, std::vector<RawPacket>& out) {
  PcapFileReaderDevice reader(fileName);
  if (!reader.open()) return make_error("cannot open pcap file '", fileName, "': ", reader.lastError());
  RawPacket p;
  while (reader.getNextPacket(p)) out.push_back(std::move(p));
  // getNextPacket leaves lastError empty at end of file, so non-empty text here means the loop
  // stopped on a read error.
  if (!reader.lastError().empty()) return make_error("cannot read pcap file '", fileName, "': ", reader.lastError());
  return {};
}

quarlin::Error write_pcap_file(const std::string& fileName, const std::vector<RawPacket>& packets,
                             LinkLayerType linkType) {
  PcapFileWriterDevice writer(fileName, linkType);
  if (!writer.open()) return make_error("cannot create pcap file '", fileName, "': ", writer.lastError());
  for (const RawPacket& p : packets) {
    if (!writer.writePacket(p)) return make_error("cannot write pcap file '", fileName, "': ", writer.lastError());
  }
  // Closing here flushes the file before success is reported; on the early returns the destructor
  // closes it.
  writer.close();
  return {};
}

}  // namespace quarlin::net
