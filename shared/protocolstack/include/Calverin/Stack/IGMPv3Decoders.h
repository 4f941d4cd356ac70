#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/IGMPTypes.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// A read-only view of one received IGMP message: its bytes, their number and the receive
// time. Nothing is copied, so a view must not outlive the received data. The accessors need
// the bytes they read; the receive path calls them only after the matching Validate passed.
class IGMPMessageView {
 public:
  using TimePoint = ReceivedBytes::TimePoint;

  IGMPMessageView(const std::uint8_t* data, std::size_t length, TimePoint time = TimePoint())
      : mData(data), mLength(length), mReceiveTime(time) {}
  explicit IGMPMessageView(const ReceivedData& received)
      : IGMPMessageView(GetReceivedBytes(received).data, GetReceivedBytes(received).length,
                        GetReceivedBytes(received).receiveTime) {}

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mLength; }
  TimePoint getReceiveTime() const { return mReceiveTime; }

  std::uint8_t getRawType() const { return mData[0]; }
  IGMPv3Type getType() const { return static_cast<IGMPv3Type>(mData[0]); }
  std::uint16_t getChecksum() const { return read16(2); }
  // The sum over the whole message, checksum included, folds to 0xFFFF.
  bool hasValidChecksum() const;

 protected:
  std::uint16_t read16(std::size_t at) const { return static_cast<std::uint16_t>(mData[at] << 8 | mData[at + 1]); }
  IPv4Address readAddress(std::size_t at) const {
    return IPv4Address(mData[at], mData[at + 1], mData[at + 2], mData[at + 3]);
  }

 private:
  const std::uint8_t* mData;
  std::size_t mLength;
  TimePoint mReceiveTime;
};

// The first 8 bytes that every IGMP message has.
class IGMPv3LegacyDecoder : public IGMPMessageView {
 public:
  using IGMPMessageView::IGMPMessageView;
  // Not for a v3 report.
  IPv4Address getGroupAddress() const { return readAddress(4); }
  void printImpl(std::ostream& os) const;
};

// An 8-byte IGMPv1 or IGMPv2 query.
class IGMPInteropQueryDecoder : public IGMPMessageView {
 public:
  using IGMPMessageView::IGMPMessageView;
  bool isMembershipQuery() const { return getType() == IGMPv3Type::MembershipQuery; }
  bool isVersion1MembershipQuery() const { return isMembershipQuery() && size() == 8 && data()[1] == 0; }
  bool isVersion2MembershipQuery() const { return isMembershipQuery() && size() == 8 && data()[1] != 0; }
  Deciseconds getMaxResponseTime() const { return Deciseconds(data()[1]); }
  IPv4Address getGroupAddress() const { return readAddress(4); }
  bool isGeneralQuery() const { return getGroupAddress() == IPv4Address(); }
  void printImpl(std::ostream& os) const;
};

// An IGMPv3 query, 12 bytes and 4 per source.
class IGMPv3QueryDecoder : public IGMPMessageView {
 public:
  using IGMPMessageView::IGMPMessageView;
  static constexpr std::size_t HeaderLength = 12;

  bool isMembershipQuery() const { return getType() == IGMPv3Type::MembershipQuery; }
  IPv4Address getGroupAddress() const { return readAddress(4); }
  bool isGeneralQuery() const { return getGroupAddress() == IPv4Address(); }
  IGMPv3MultiValueCode getMaxRespCode() const { return {data()[1]}; }
  bool getSFlag() const { return (data()[8] & 0x08) != 0; }
  std::uint8_t getQRV() const { return data()[8] & 0x07; }
  IGMPv3MultiValueCode getQQIC() const { return {data()[9]}; }
  std::uint16_t getNumberOfSources() const { return read16(10); }
  std::size_t getHeaderLength() const { return HeaderLength; }
  IPv4Address getSourceAddress(std::size_t index) const { return readAddress(HeaderLength + 4 * index); }
  void printImpl(std::ostream& os) const;
};

// The header of an IGMPv3 report.
class IGMPv3ReportDecoder : public IGMPMessageView {
 public:
  using IGMPMessageView::IGMPMessageView;
  std::uint16_t getNumberOfGroupRecords() const { return read16(6); }
  void printImpl(std::ostream& os) const;
};

// One group record of an IGMPv3 report; it has no checksum of its own.
class IGMPv3GroupRecordDecoder : public IGMPMessageView {
 public:
  using IGMPMessageView::IGMPMessageView;
  IGMPv3RecordType getRecordType() const { return static_cast<IGMPv3RecordType>(data()[0]); }
  IPv4Address getMulticastAddress() const { return readAddress(4); }
  std::uint16_t getNumberOfSources() const { return read16(2); }
  IPv4Address getSourceAddress(std::size_t index) const { return readAddress(8 + 4 * index); }
  void printImpl(std::ostream& os) const;
};

// An IGMPv1/v2 report or an IGMPv2 leave.
class IGMPv3InteropDecoder : public IGMPMessageView {
 public:
  using IGMPMessageView::IGMPMessageView;
  Deciseconds getMaxResponseTime() const { return Deciseconds(data()[1]); }
  IPv4Address getGroupAddress() const { return readAddress(4); }
  void printImpl(std::ostream& os) const;
};

// The checks of each decoder, in the order that decides the result; every length test
// comes before the reads that depend on it.
IGMPValidationResult Validate(const IGMPv3LegacyDecoder& decoder);
IGMPValidationResult Validate(const IGMPInteropQueryDecoder& decoder);
IGMPValidationResult Validate(const IGMPv3QueryDecoder& decoder);
IGMPValidationResult Validate(const IGMPv3ReportDecoder& decoder);
IGMPValidationResult Validate(const IGMPv3GroupRecordDecoder& decoder);
IGMPValidationResult Validate(const IGMPv3InteropDecoder& decoder);

}  // namespace Stack
}  // namespace Calverin
