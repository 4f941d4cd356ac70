/*
 * Builds and reads RPC frames. A frame is a header followed by a body: byte 0 holds the version,
 * byte 1 the flags, bytes 2 and 3 the options, bytes 4 to 7 the message id and bytes 8 to 11 the
 * total length, both numbers in big-endian order. Building a frame from a body compresses a large
 * body when that makes it shorter, and gives the frame a fresh id. A receiver checks the header
 * with decode_header before it reads the body. decode_body then inflates a compressed body in
 * place and clears its flag.
 */
#include <Calverin/RPC/MessageProtocol/Message.h>

#include <Calverin/BigEndian.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/Compression.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

namespace {

// The caller must have sized data to at least offset + 4 bytes.
void PutBigEndian32(std::string& data, std::size_t offset, std::uint32_t value) {
  Write32(reinterpret_cast<std::uint8_t*>(&data[offset]), value);
}

}  // namespace

// Atomic, so frames built on different threads get distinct ids. After 2^32 ids the counter wraps
// to 0.
std::uint32_t get_unique_id() {
  static std::atomic<std::uint32_t> next{0};
  return next.fetch_add(1);
}

// The header fields keep the network order of the raw bytes, and these getters convert them on
// reading.
std::uint32_t Message::Header::getMessageId() const { return ntohl(messageId); }
std::uint32_t Message::Header::getTotalLength() const { return ntohl(totalLength); }

Message::Message() : mData(HeaderLength, '\0') {}

Message::Message(std::string body) {
  std::uint8_t flags = 0;
  // Compression is tried only above MaxUncompressedBodyLength and kept only when CompressShorter
  // reports success. The length check below applies to the body as it is sent.
  if (body.size() > MaxUncompressedBodyLength) {
    std::string compressed;
    if (CompressShorter(body, compressed)) {
      body.swap(compressed);
      flags |= FlagCompressed;
    }
  }
  if (body.size() > MaxBodyLength) throw std::runtime_error("Message is too long: " + std::to_string(body.size()));
  mData.reserve(HeaderLength + body.size());
  mData.assign(HeaderLength, '\0');
  mData[0] = static_cast<char>(Version);
  mData[1] = static_cast<char>(flags);
  PutBigEndian32(mData, 4, get_unique_id());
  // The total counts the header as well. For example, a 100-byte body gives HeaderLength + 100.
  PutBigEndian32(mData, 8, static_cast<std::uint32_t>(HeaderLength + body.size()));
  mData.append(body);
}

Message::Header Message::getHeader() const {
  Header header;
  header.version = static_cast<std::uint8_t>(mData[0]);
  header.flags = static_cast<std::uint8_t>(mData[1]);
  // The options, id and length are copied raw, so they stay in network order.
  std::memcpy(&header.options, &mData[2], 2);
  std::memcpy(&header.messageId, &mData[4], 4);
  std::memcpy(&header.totalLength, &mData[8], 4);
  return header;
}

void Message::setMessageId(std::uint32_t id) { PutBigEndian32(mData, 4, id); }

bool Message::decode_header() const {
  const Header header = getHeader();
  if (header.version != Version) {
    FV_LOG(ERROR) << "RPC Error: unsupported version: " << static_cast<unsigned>(header.version);
    return false;
  }
  if (header.options != 0) {
    FV_LOG(ERROR) << "RPC Error: Unsupported Message options detected.";
    return false;
  }
  const std::uint32_t total = header.getTotalLength();
  // A total below HeaderLength is refused too, so total - HeaderLength is never negative.
  if (total > MaxTotalLength) {
    FV_LOG(ERROR) << "RPC Error: Message exceeds maximum allowed length " << total << "/" << MaxBodyLength;
    return false;
  }
  if (total < HeaderLength) {
    FV_LOG(ERROR) << "RPC Error: Message shorter than its header: " << total;
    return false;
  }
  return true;
}

bool Message::decode_body() {
  if (!compressed()) return true;
  try {
    // If Uncompress throws, the failure is logged and false is returned. On success the flag is
    // cleared, so a second call returns true at once.
    std::string plain = Uncompress(mData.data() + HeaderLength, mData.data() + mData.size());
    mData.resize(HeaderLength);
    mData.append(plain);
    mData[1] = static_cast<char>(static_cast<std::uint8_t>(mData[1]) & ~FlagCompressed);
  } catch (const std::exception& e) {
    log_decompression_failure(e.what());
    return false;
  }
  return true;
}

void Message::log_decompression_failure(const std::string& reason) {
  FV_LOG(CRITICAL) << "RPC Error: Message decompression failed. Reason: " << reason;
}

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
