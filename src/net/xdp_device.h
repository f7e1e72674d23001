// XdpDevice: one AF_XDP socket on receive queue 0 of a network interface,
// with its UMEM, over libxdp's xsk API.
//
// Opening the device allocates the UMEM (umemNumFrames frames of
// umemFrameSize bytes), creates the socket in the configured attach mode and
// thereby has libxdp load and attach its default AF_XDP program on the
// interface (the program that LIBXDP_OBJECT_PATH offers, or libxdp's own).
// Closing deletes the socket and the UMEM; libxdp detaches the program when
// the last socket sharing it goes.
//
//   XdpDevice dev("eth0");
//   XdpDevice::XdpDeviceConfiguration cfg(XdpDevice::XdpDeviceConfiguration::SkbMode);
//   if (dev.open(cfg)) dev.receivePackets(onBatch, cookie, 1000);
//
// Received frames are lent: the RawPackets of a batch point into UMEM frames,
// are valid only until the callback returns, and the frames go back to the
// fill ring right after it. A batch holds at most rxTxBatchSize frames.
//
// Thread rules: open, close, receivePackets and getStatistics on one thread
// (the capture thread). stopReceivePackets may be called from any thread, at
// any time, and from a signal handler: it only writes to an eventfd.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "net/raw_packet.h"

struct xsk_umem;
struct xsk_socket;

namespace quarlin::net {

class XdpDevice {
 public:
  // What open() sets up. A field of 0 takes the default named beside it.
  struct XdpDeviceConfiguration {
    enum AttachMode : int {
      SkbMode = 1,     // generic XDP, any driver
      DriverMode = 2,  // native XDP in the driver
      AutoMode = 3     // the kernel chooses
    };

    explicit XdpDeviceConfiguration(AttachMode attachMode = AutoMode, uint32_t umemNumFrames = 0,
                                    uint32_t umemFrameSize = 0, uint32_t fillRingSize = 0,
                                    uint32_t completionRingSize = 0, uint32_t rxSize = 0,
                                    uint32_t txSize = 0, uint32_t rxTxBatchSize = 0)
        : attachMode(attachMode),
          umemNumFrames(umemNumFrames),
          umemFrameSize(umemFrameSize),
          fillRingSize(fillRingSize),
          completionRingSize(completionRingSize),
          rxSize(rxSize),
          txSize(txSize),
          rxTxBatchSize(rxTxBatchSize) {}

    AttachMode attachMode;
    uint32_t umemNumFrames;       // 0: 4096
    uint32_t umemFrameSize;       // 0: the page size; any other value must equal it
    uint32_t fillRingSize;        // 0: 4096; power of two, at most umemNumFrames
    uint32_t completionRingSize;  // 0: 2048; power of two, at most umemNumFrames
    uint32_t rxSize;              // 0: 2048; power of two, at most umemNumFrames
    uint32_t txSize;              // 0: 2048; power of two, at most umemNumFrames
    uint32_t rxTxBatchSize;       // 0: 64; at most rxSize and txSize
  };

  // Socket statistics. Receive counters are kept by the device; drop counters
  // come from the kernel (XDP_STATISTICS); ring ids are the device's own
  // positions in each ring; per-second rates are over the time since the
  // previous getStatistics call (or since open). After close the drop
  // counters keep the values read just before the socket went, the UMEM
  // counts read 0.
  struct XdpDeviceStats {
    timespec timestamp;
    uint64_t rxPackets;
    uint64_t rxPacketsPerSec;
    uint64_t rxBytes;
    uint64_t rxBytesPerSec;
    uint64_t rxDroppedTotalPackets;
    uint64_t rxDroppedInvalidPackets;
    uint64_t rxDroppedRxRingFullPackets;
    uint64_t rxDroppedFillRingPackets;
    uint64_t rxPollTimeout;
    uint64_t txSentPackets;
    uint64_t txSentPacketsPerSec;
    uint64_t txSentBytes;
    uint64_t txSentBytesPerSec;
    uint64_t txCompletedPackets;
    uint64_t txCompletedPacketsPerSec;
    uint64_t txDroppedInvalidPackets;
    uint64_t umemAllocatedFrames;
    uint64_t umemFreeFrames;
    uint64_t fqRingId;
    uint64_t cqRingId;
    uint64_t rxRingId;
    uint64_t txRingId;
  };

  // Called once per received batch on the thread inside receivePackets.
  using OnPacketsArrive = void (*)(RawPacket packets[], uint32_t packetCount, XdpDevice* device,
                                   void* userCookie);

  explicit XdpDevice(std::string interfaceName);
  ~XdpDevice();  // closes the device
  XdpDevice(const XdpDevice&) = delete;
  XdpDevice& operator=(const XdpDevice&) = delete;

  // Opens with the default configuration / with `config`. False (and an
  // error line logged) when already open, the configuration is invalid, or
  // the UMEM or socket cannot be created; nothing stays allocated then.
  bool open();
  bool open(const XdpDeviceConfiguration& config);

  // Deletes the socket and the UMEM. Nothing happens when not open.
  void close();

  bool isOpened() const { return m_Socket != nullptr; }
  // The AF_XDP socket's descriptor while open (for a poll over several
  // devices), -1 otherwise.
  int getSocketFd() const;

  // Waits up to timeoutMS (negative: forever) for frames and hands every
  // batch to `onPacketsArrive`, until a wait ends without frames, a signal
  // interrupts the wait, or stopReceivePackets is called: then true. False
  // (error logged) when the device is not open or poll fails.
  // A stopReceivePackets that comes while no receive call runs makes the next
  // receive call return true at once.
  bool receivePackets(OnPacketsArrive onPacketsArrive, void* onPacketsArriveUserCookie, int timeoutMS);

  // Ends the running receive call once the batch in progress has been handed
  // over. Any thread; async-signal-safe.
  void stopReceivePackets();

  // Ends the running receive call right after the batch now being handed
  // over, without a system call (a loop over several devices takes one
  // batch from each in turn this way). Only from within `onPacketsArrive`;
  // the next receive call runs as usual.
  void yieldReceivePackets() { m_YieldPending = true; }

  // The statistics now. Closed device: UMEM frame counts 0, socket values as
  // last read. Capture thread only.
  XdpDeviceStats getStatistics();

  // The configuration in use (defaults filled in) once opened; null before.
  const XdpDeviceConfiguration* getConfig() const { return m_Config.get(); }
  const std::string& getInterfaceName() const { return m_InterfaceName; }

  // Checks a configuration (defaults filled in) as open() does; an empty
  // string means valid, otherwise the reason.
  static std::string validateConfig(const XdpDeviceConfiguration& config);

 private:
  struct Rings;

  // Reads the socket's drop counters (XDP_STATISTICS) into m_Stats.
  void readSocketStatistics();

  static XdpDeviceConfiguration withDefaults(const XdpDeviceConfiguration& config);
  void refillFillRing();

  std::string m_InterfaceName;
  std::unique_ptr<XdpDeviceConfiguration> m_Config;
  std::unique_ptr<Rings> m_Rings;
  xsk_umem* m_Umem = nullptr;
  xsk_socket* m_Socket = nullptr;
  void* m_UmemArea = nullptr;
  size_t m_UmemBytes = 0;
  int m_StopFd = -1;
  // Set by stopReceivePackets next to the eventfd write: the receive loop
  // takes waiting frames without polling and so must see a stop without it.
  std::atomic<bool> m_StopPending{false};
  // Set by yieldReceivePackets; the receive thread's own.
  bool m_YieldPending = false;

  std::vector<uint64_t> m_FreeFrames;  // frame addresses the kernel does not hold
  std::unique_ptr<RawPacket[]> m_Batch;

  XdpDeviceStats m_Stats{};
  XdpDeviceStats m_PrevStats{};
};

}  // namespace quarlin::net
