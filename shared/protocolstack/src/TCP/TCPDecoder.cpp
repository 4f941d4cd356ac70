/*
 * Walks the option bytes of a received segment's header and decodes some of them. walkOptions
 * hands each option's kind and value to a callback, findOption stops that walk at the first option
 * of one kind, and getSackBlocks reads SACK edges from the value findOption returns.
 */
#include <Calverin/Stack/TCPDecoder.h>

namespace Calverin {
namespace Stack {

void TCPDecoder::walkOptions(const std::function<bool(std::uint8_t, const std::uint8_t*, std::size_t)>& visit) const {
  const std::size_t end = std::min(getHeaderLength(), mLength);
  std::size_t at = 20;
  while (at < end) {
    const std::uint8_t kind = mData[at];
    if (kind == 0) return;
    if (kind == 1) {
      ++at;
      continue;
    }
    // The walk ends at an option with no room for its length byte, at a length below 2, at a
    // length running past the header, or when the callback returns false.
    if (at + 1 >= end) return;
    const std::size_t length = mData[at + 1];
    if (length < 2 || at + length > end) return;
    if (!visit(kind, mData + at + 2, length - 2)) return;
    at += length;
  }
}

const std::uint8_t* TCPDecoder::findOption(std::uint8_t kind, std::size_t& valueLength) const {
  const std::uint8_t* found = nullptr;
  walkOptions([&](std::uint8_t k, const std::uint8_t* value, std::size_t n) {
    if (k != kind) return true;
    found = value;
    valueLength = n;
    return false;
  });
  return found;
}

std::vector<TCPSackBlock> TCPDecoder::getSackBlocks() const {
  std::vector<TCPSackBlock> blocks;
  std::size_t n = 0;
  const std::uint8_t* value = findOption(5, n);
  if (!value || n == 0 || n % 8 != 0) return blocks;
  // Each block is two big-endian 32-bit edges, and at most four blocks are read: a 16-byte value
  // gives blocks at offsets 0 and 8.
  for (std::size_t i = 0; i + 8 <= n && blocks.size() < 4; i += 8) {
    auto read = [&](std::size_t at) {
      return std::uint32_t(value[at]) << 24 | std::uint32_t(value[at + 1]) << 16 | std::uint32_t(value[at + 2]) << 8 |
             value[at + 3];
    };
    blocks.push_back(TCPSackBlock{read(i), read(i + 4)});
  }
  return blocks;
}

}  // namespace Stack
}  // namespace Calverin
