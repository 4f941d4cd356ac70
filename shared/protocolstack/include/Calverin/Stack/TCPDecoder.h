#pragma once

#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Stack/TCPSackBlock.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Calverin {
namespace Stack {

enum TCPFlagBits : std::uint8_t {
  TCPFlagFIN = 0x01,
  TCPFlagSYN = 0x02,
  TCPFlagRST = 0x04,
  TCPFlagPSH = 0x08,
  TCPFlagACK = 0x10,
  TCPFlagURG = 0x20,
};

// A read-only view of one TCP segment (header and payload) with its receive or send time.
// Header fields need at least 20 bytes; the layer checks the length before it makes one.
class TCPDecoder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  TCPDecoder(const std::uint8_t* data, std::size_t length, TimePoint time)
      : mData(data), mLength(length), mTime(time) {}
  explicit TCPDecoder(const ReceivedData& received)
      : TCPDecoder(GetReceivedBytes(received).data, GetReceivedBytes(received).length,
                   GetReceivedBytes(received).receiveTime) {}

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mLength; }
  TimePoint getTime() const { return mTime; }

  std::uint16_t getSourcePort() const { return read16(0); }
  std::uint16_t getDestinationPort() const { return read16(2); }
  std::uint32_t getSequenceNumber() const { return read32(4); }
  std::uint32_t getAcknowledgmentNumber() const { return read32(8); }
  std::size_t getHeaderLength() const { return std::size_t(mData[12] >> 4) * 4; }
  std::uint8_t getFlags() const { return mData[13]; }
  std::uint16_t getWindow() const { return read16(14); }
  bool isFin() const { return getFlags() & TCPFlagFIN; }
  bool isSyn() const { return getFlags() & TCPFlagSYN; }
  bool isRst() const { return getFlags() & TCPFlagRST; }
  bool isAck() const { return getFlags() & TCPFlagACK; }

  const std::uint8_t* getPayloadData() const { return mData + getHeaderLength(); }
  std::size_t getPayloadLength() const { return mLength - getHeaderLength(); }
  bool hasData() const { return getHeaderLength() != mLength; }

  // Walks the options: calls visit(kind, bytes after the kind and length, their count) for
  // every option but NOP and end; stops at kind 0, a length of 0, an option that does not
  // fit, or when visit returns false.
  void walkOptions(const std::function<bool(std::uint8_t, const std::uint8_t*, std::size_t)>& visit) const;
  // The first option of the kind: its value bytes and their count, or null when absent or
  // it does not fit.
  const std::uint8_t* findOption(std::uint8_t kind, std::size_t& valueLength) const;
  // Up to four blocks of the first SACK option; empty when it is missing or malformed.
  std::vector<TCPSackBlock> getSackBlocks() const;

 private:
  std::uint16_t read16(std::size_t at) const { return std::uint16_t(mData[at] << 8 | mData[at + 1]); }
  std::uint32_t read32(std::size_t at) const {
    return std::uint32_t(mData[at]) << 24 | std::uint32_t(mData[at + 1]) << 16 | std::uint32_t(mData[at + 2]) << 8 |
           mData[at + 3];
  }

  const std::uint8_t* mData;
  std::size_t mLength;
  TimePoint mTime;
};

}  // namespace Stack
}  // namespace Calverin
