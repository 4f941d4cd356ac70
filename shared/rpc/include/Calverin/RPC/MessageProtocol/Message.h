#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

// One frame of the RPC protocol: a 12-byte header and the body, back to back.
class Message {
 public:
  static constexpr std::size_t HeaderLength = 12;
  static constexpr std::uint32_t MaxTotalLength = 104857600;
  static constexpr std::uint32_t MaxBodyLength = MaxTotalLength - HeaderLength;
  // Bodies up to this size are always sent as they are.
  static constexpr std::size_t MaxUncompressedBodyLength = 9999;
  static constexpr std::uint8_t Version = 1;
  static constexpr std::uint8_t FlagCompressed = 0x01;

  // The header as it lies in the frame: messageId and totalLength in network order.
  struct Header {
    std::uint8_t version;
    std::uint8_t flags;
    std::uint16_t options;
    std::uint32_t messageId;
    std::uint32_t totalLength;

    std::uint32_t getMessageId() const;
    std::uint32_t getTotalLength() const;
  };

  // A receive buffer of one header's size.
  Message();
  // An outgoing frame: compressed when that pays off, with the next message id.
  // Throws std::runtime_error "Message is too long: <n>" for a body above the limit.
  explicit Message(std::string body);

  Header getHeader() const;
  std::size_t length() const { return mData.size(); }

  // Checks a received header (logging why it is refused); does not size the buffer.
  bool decode_header() const;
  // Replaces a compressed body by its plain bytes (logging a failure).
  bool decode_body();
  bool compressed() const { return static_cast<std::uint8_t>(mData[1]) & FlagCompressed; }
  // Logs why a compressed body was refused.
  static void log_decompression_failure(const std::string& reason);

  void setMessageId(std::uint32_t id);
  std::string getBody() const { return mData.substr(HeaderLength); }

  std::string& data() { return mData; }
  const std::string& data() const { return mData; }

 private:
  std::string mData;
};

// The next value of the process-wide message-id counter (starts at 0).
std::uint32_t get_unique_id();

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
