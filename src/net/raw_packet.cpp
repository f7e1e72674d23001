/*
 * Implements RawPacket's buffer handling: a frame's bytes are either lent (m_OwnsData false) or
 * held in a heap buffer freed with delete[]. Copies always allocate their own buffer. Moves hand
 * over the pointer and its ownership and leave the source empty. setRawData takes ownership from
 * m_DeleteRawDataAtDestructor. The editing methods first move lent bytes into an owned buffer
 * whose size m_Capacity tracks, so later inserts can grow in place, and they keep m_FrameLength in
 * step with m_RawDataLen.
 */
#include "net/raw_packet.h"

#include <cstring>
#include <utility>

namespace quarlin::net {
namespace {
// Microseconds become nanoseconds: 250 microseconds gives tv_nsec 250000.
timespec to_timespec(timeval tv) {
  timespec ts;
  ts.tv_sec = tv.tv_sec;
  ts.tv_nsec = tv.tv_usec * 1000;
  return ts;
}
}  // namespace

RawPacket::RawPacket() = default;

RawPacket::RawPacket(const uint8_t* pRawData, int rawDataLen, timeval timestamp, bool deleteRawDataAtDestructor,
                     LinkLayerType layerType)
    : RawPacket(pRawData, rawDataLen, to_timespec(timestamp), deleteRawDataAtDestructor, layerType) {}

RawPacket::RawPacket(const uint8_t* pRawData, int rawDataLen, timespec timestamp, bool deleteRawDataAtDestructor,
                     LinkLayerType layerType)
    : m_DeleteRawDataAtDestructor(deleteRawDataAtDestructor) {
  // The flag is set in the initializer before this call, because setRawData reads it to decide
  // whether the new bytes are owned.
  setRawData(pRawData, rawDataLen, timestamp, layerType);
}

RawPacket::RawPacket(const RawPacket& other) { copyDataFrom(other); }

RawPacket& RawPacket::operator=(const RawPacket& other) {
  // Without the self-check, clear would free the bytes that copyDataFrom is about to read.
  if (this != &other) {
    clear();
    copyDataFrom(other);
  }
  return *this;
}

RawPacket::RawPacket(RawPacket&& other) noexcept
    : m_RawData(other.m_RawData),
      m_RawDataLen(other.m_RawDataLen),
      m_FrameLength(other.m_FrameLength),
      m_Capacity(other.m_Capacity),
      m_TimeStamp(other.m_TimeStamp),
      m_DeleteRawDataAtDestructor(other.m_DeleteRawDataAtDestructor),
      m_OwnsData(other.m_OwnsData),
      m_RawPacketSet(other.m_RawPacketSet),
      m_LinkLayerType(other.m_LinkLayerType) {
  // Emptying the source keeps its destructor from freeing the bytes now held here.
  other.m_RawData = nullptr;
  other.m_RawDataLen = other.m_FrameLength = 0;
  other.m_Capacity = 0;
  other.m_OwnsData = false;
  other.m_RawPacketSet = false;
}

RawPacket& RawPacket::operator=(RawPacket&& other) noexcept {
  if (this != &other) {
    clear();
    m_RawData = std::exchange(other.m_RawData, nullptr);
    m_RawDataLen = std::exchange(other.m_RawDataLen, 0);
    m_FrameLength = std::exchange(other.m_FrameLength, 0);
    m_Capacity = std::exchange(other.m_Capacity, 0);
    m_TimeStamp = other.m_TimeStamp;
    m_DeleteRawDataAtDestructor = other.m_DeleteRawDataAtDestructor;
    m_OwnsData = std::exchange(other.m_OwnsData, false);
    m_RawPacketSet = std::exchange(other.m_RawPacketSet, false);
    m_LinkLayerType = other.m_LinkLayerType;
  }
  return *this;
}

RawPacket::~RawPacket() { clear(); }

RawPacket* RawPacket::clone() const { return new RawPacket(*this); }

void RawPacket::copyDataFrom(const RawPacket& other) {
  m_TimeStamp = other.m_TimeStamp;
  m_LinkLayerType = other.m_LinkLayerType;
  m_FrameLength = other.m_FrameLength;
  m_RawPacketSet = other.m_RawPacketSet;
  // The copy owns its buffer whatever the source's flag was; this flag also makes data given later
  // through setRawData owned.
  m_DeleteRawDataAtDestructor = true;
  m_RawDataLen = other.m_RawDataLen;
  m_OwnsData = true;
  if (other.m_RawData != nullptr && other.m_RawDataLen > 0) {
    m_RawData = new uint8_t[other.m_RawDataLen];
    // Capacity equals the length, so the first insert into a copy reallocates.
    m_Capacity = static_cast<size_t>(other.m_RawDataLen);
    std::memcpy(m_RawData, other.m_RawData, static_cast<size_t>(other.m_RawDataLen));
  } else {
    m_RawData = nullptr;
    m_Capacity = 0;
  }
}

bool RawPacket::setRawData(const uint8_t* pRawData, int rawDataLen, timespec timestamp, LinkLayerType layerType,
                           int frameLength) {
  if (rawDataLen < 0) rawDataLen = 0;
  uint8_t* newData = const_cast<uint8_t*>(pRawData);
  // Owned old bytes are freed only when a different pointer replaces them; passing the current
  // buffer back keeps it.
  if (newData != m_RawData && m_OwnsData) delete[] m_RawData;
  // Ownership comes from the flag, except when the same owned buffer is passed again, which stays
  // owned.
  if (newData != m_RawData || !m_OwnsData) m_OwnsData = m_DeleteRawDataAtDestructor;
  m_RawData = newData;
  m_RawDataLen = rawDataLen;
  m_Capacity = m_OwnsData ? static_cast<size_t>(rawDataLen) : 0;
  // A negative frameLength means no truncation: rawDataLen 60 with -1 records 60, while 60 with
  // 1514 records a frame cut from 1514 bytes.
  m_FrameLength = frameLength < 0 ? rawDataLen : frameLength;
  m_TimeStamp = timestamp;
  m_LinkLayerType = layerType;
  m_RawPacketSet = true;
  return true;
}

bool RawPacket::setRawData(const uint8_t* pRawData, int rawDataLen, timeval timestamp, LinkLayerType layerType,
                           int frameLength) {
  return setRawData(pRawData, rawDataLen, to_timespec(timestamp), layerType, frameLength);
}

bool RawPacket::initWithRawData(const uint8_t* pRawData, int rawDataLen, timespec timestamp,
                                LinkLayerType layerType) {
  // clear frees any owned bytes first. The flag then stays false, so later setRawData calls also
  // only point at their data.
  clear();
  m_DeleteRawDataAtDestructor = false;
  return setRawData(pRawData, rawDataLen, timestamp, layerType);
}

bool RawPacket::setPacketTimeStamp(timeval timestamp) { return setPacketTimeStamp(to_timespec(timestamp)); }

bool RawPacket::setPacketTimeStamp(timespec timestamp) {
  m_TimeStamp = timestamp;
  return true;
}

// Only the eight LinkLayerType values listed here return true.
bool RawPacket::isLinkTypeValid(int linkTypeValue) {
  switch (linkTypeValue) {
    case LINKTYPE_NULL:
    case LINKTYPE_ETHERNET:
    case LINKTYPE_DLT_RAW1:
    case LINKTYPE_DLT_RAW2:
    case LINKTYPE_RAW:
    case LINKTYPE_LINUX_SLL:
    case LINKTYPE_IPV4:
    case LINKTYPE_IPV6:
      return true;
    default:
      return false;
  }
}

// Timestamp, link type and the ownership flag survive; only the bytes, lengths and the set mark
// are reset.
void RawPacket::clear() {
  if (m_OwnsData) delete[] m_RawData;
  m_OwnsData = false;
  m_RawData = nullptr;
  m_RawDataLen = 0;
  m_FrameLength = 0;
  m_Capacity = 0;
  m_RawPacketSet = false;
}

bool RawPacket::reallocateData(size_t newBufferLength) {
  // An owned buffer that is already big enough is kept. A lent one is always copied, so edits
  // never touch the lender's memory.
  if (m_OwnsData && newBufferLength <= m_Capacity) return true;
  // The buffer never shrinks below the current length: with 60 lent bytes and a request for 40, 60
  // bytes are allocated and copied.
  size_t cap = newBufferLength < static_cast<size_t>(m_RawDataLen) ? static_cast<size_t>(m_RawDataLen) : newBufferLength;
  uint8_t* buf = new uint8_t[cap > 0 ? cap : 1];
  if (m_RawData != nullptr && m_RawDataLen > 0) std::memcpy(buf, m_RawData, static_cast<size_t>(m_RawDataLen));
  if (m_OwnsData) delete[] m_RawData;
  m_RawData = buf;
  m_Capacity = cap;
  m_OwnsData = true;
  return true;
}

bool RawPacket::appendData(const uint8_t* dataToAppend, size_t dataToAppendLen) {
  return insertData(m_RawDataLen, dataToAppend, dataToAppendLen);
}

bool RawPacket::insertData(int atIndex, const uint8_t* dataToInsert, size_t dataToInsertLen) {
  // atIndex equal to the length inserts at the end, which is how appendData uses it.
  if (atIndex < 0 || atIndex > m_RawDataLen) return false;
  // Keeps the new length representable in the int m_RawDataLen.
  if (dataToInsertLen > static_cast<size_t>(INT32_MAX - m_RawDataLen)) return false;
  size_t oldLen = static_cast<size_t>(m_RawDataLen);
  size_t newLen = oldLen + dataToInsertLen;
  // A lent buffer (m_Capacity 0) is copied into exactly newLen bytes; an owned one at least
  // doubles, so capacity 100, length 100, inserting 4 gives capacity 200.
  if (!m_OwnsData || newLen > m_Capacity) {
    // Grow geometrically so that repeated small edits stay linear.
    size_t cap = newLen < 2 * m_Capacity ? 2 * m_Capacity : newLen;
    uint8_t* buf = new uint8_t[cap > 0 ? cap : 1];
    if (m_RawData != nullptr) {
      // The old bytes are copied on both sides of a gap of dataToInsertLen bytes at atIndex.
      std::memcpy(buf, m_RawData, static_cast<size_t>(atIndex));
      std::memcpy(buf + atIndex + dataToInsertLen, m_RawData + atIndex, oldLen - static_cast<size_t>(atIndex));
    }
    if (m_OwnsData) delete[] m_RawData;
    m_RawData = buf;
    m_Capacity = cap;
    m_OwnsData = true;
  } else {
    // memmove is used because the shifted tail overlaps its old place.
    std::memmove(m_RawData + atIndex + dataToInsertLen, m_RawData + atIndex, oldLen - static_cast<size_t>(atIndex));
  }
  if (dataToInsertLen > 0) {
    // A null source leaves the gap zero-filled.
    if (dataToInsert != nullptr)
      std::memcpy(m_RawData + atIndex, dataToInsert, dataToInsertLen);
    else
      std::memset(m_RawData + atIndex, 0, dataToInsertLen);
  }
  m_RawDataLen = static_cast<int>(newLen);
  // The wire length grows by the same amount, so a truncated frame keeps the same shortfall.
  m_FrameLength += static_cast<int>(dataToInsertLen);
  m_RawPacketSet = true;
  return true;
}

bool RawPacket::removeData(int atIndex, size_t numOfBytesToRemove) {
  if (atIndex < 0 || atIndex > m_RawDataLen) return false;
  if (numOfBytesToRemove > static_cast<size_t>(m_RawDataLen - atIndex)) return false;
  // Removing nothing succeeds without copying lent data.
  if (numOfBytesToRemove == 0) return true;
  // Lent bytes are copied first so the shift below does not write into the lender's buffer.
  if (!m_OwnsData) reallocateData(static_cast<size_t>(m_RawDataLen));
  // These are the bytes after the removed span: length 100, atIndex 14, removing 20 leaves 66 to
  // shift.
  size_t tail = static_cast<size_t>(m_RawDataLen - atIndex) - numOfBytesToRemove;
  std::memmove(m_RawData + atIndex, m_RawData + atIndex + numOfBytesToRemove, tail);
  m_RawDataLen -= static_cast<int>(numOfBytesToRemove);
  m_FrameLength -= static_cast<int>(numOfBytesToRemove);
  // The wire length is clamped so it never falls below the captured length.
  if (m_FrameLength < m_RawDataLen) m_FrameLength = m_RawDataLen;
  return true;
}

}  // namespace quarlin::net
