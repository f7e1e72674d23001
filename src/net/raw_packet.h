// RawPacket: the bytes of one captured frame with its length, capture time and
// link-layer type.
//
// A RawPacket either owns its bytes (frees them with delete[] when destroyed
// or when given new data) or only points at them (frames lent by a capture
// device: the bytes must then outlive the RawPacket or its next setRawData).
// Copies are deep: a copy always owns a private copy of the bytes.
// Editing operations (insertData, removeData, appendData, reallocateData)
// move an unowned frame into an owned buffer first, so they never write into
// a lender's memory.
//
// Thread rules: none of its own; one thread at a time.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "net/protocol_type.h"

namespace quarlin::net {

class RawPacket {
 public:
  // An empty raw packet that will own the data it is given later.
  RawPacket();
  // Describes `pRawData`; owns it (delete[]) when deleteRawDataAtDestructor.
  // A negative rawDataLen is taken as 0.
  RawPacket(const uint8_t* pRawData, int rawDataLen, timeval timestamp,
            bool deleteRawDataAtDestructor, LinkLayerType layerType = LINKTYPE_ETHERNET);
  RawPacket(const uint8_t* pRawData, int rawDataLen, timespec timestamp,
            bool deleteRawDataAtDestructor, LinkLayerType layerType = LINKTYPE_ETHERNET);
  // Deep copy (bytes, length, frame length, time, link type).
  RawPacket(const RawPacket& other);
  RawPacket& operator=(const RawPacket& other);
  // Takes the other's bytes and ownership; `other` is left empty.
  RawPacket(RawPacket&& other) noexcept;
  RawPacket& operator=(RawPacket&& other) noexcept;
  virtual ~RawPacket();

  // A new deep copy allocated with new; the caller owns it.
  virtual RawPacket* clone() const;

  // Replaces the bytes (freeing the old ones when owned). The new bytes are
  // owned under the ownership flag the packet was created with. frameLength
  // -1 means "same as rawDataLen" (nothing truncated by the snap length).
  virtual bool setRawData(const uint8_t* pRawData, int rawDataLen, timespec timestamp,
                          LinkLayerType layerType = LINKTYPE_ETHERNET, int frameLength = -1);
  virtual bool setRawData(const uint8_t* pRawData, int rawDataLen, timeval timestamp,
                          LinkLayerType layerType = LINKTYPE_ETHERNET, int frameLength = -1);
  // Points at `pRawData` without taking ownership (whatever the flag was).
  bool initWithRawData(const uint8_t* pRawData, int rawDataLen, timespec timestamp,
                       LinkLayerType layerType = LINKTYPE_ETHERNET);

  // The bytes; valid until the next editing operation, setRawData, clear or
  // destruction. Null when no data is set.
  const uint8_t* getRawData() const { return m_RawData; }
  int getRawDataLen() const { return m_RawDataLen; }
  // Length of the frame on the wire (>= getRawDataLen when truncated).
  int getFrameLength() const { return m_FrameLength; }
  LinkLayerType getLinkLayerType() const { return m_LinkLayerType; }
  timespec getPacketTimeStamp() const { return m_TimeStamp; }
  bool setPacketTimeStamp(timeval timestamp);
  bool setPacketTimeStamp(timespec timestamp);
  bool isPacketSet() const { return m_RawPacketSet; }
  // True when the destructor (or the next setRawData) frees the current
  // bytes: data given under the ownership flag, or a buffer an edit made.
  bool isOwningData() const { return m_OwnsData; }
  static bool isLinkTypeValid(int linkTypeValue);

  // Frees owned bytes and forgets the data; the ownership flag is kept.
  virtual void clear();
  // Editing operations (used for extending and shortening layers). Out-of-range
  // offsets are refused (false / no change); they never throw.
  virtual bool appendData(const uint8_t* dataToAppend, size_t dataToAppendLen);
  virtual bool insertData(int atIndex, const uint8_t* dataToInsert, size_t dataToInsertLen);
  virtual bool removeData(int atIndex, size_t numOfBytesToRemove);
  // Makes the buffer at least newBufferLength bytes, owned.
  virtual bool reallocateData(size_t newBufferLength);

 protected:
  void copyDataFrom(const RawPacket& other);

  uint8_t* m_RawData = nullptr;
  int m_RawDataLen = 0;
  int m_FrameLength = 0;
  size_t m_Capacity = 0;  // bytes allocated when owned; 0 when not owned
  timespec m_TimeStamp{};
  // Ownership of data handed in through the constructor and setRawData.
  bool m_DeleteRawDataAtDestructor = true;
  // Ownership of the current buffer (an edit of lent data makes an own copy
  // without changing the flag above for data handed in later).
  bool m_OwnsData = false;
  bool m_RawPacketSet = false;
  LinkLayerType m_LinkLayerType = LINKTYPE_ETHERNET;
};

}  // namespace quarlin::net
