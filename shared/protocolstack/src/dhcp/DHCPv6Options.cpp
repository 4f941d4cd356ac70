/*
 * Keeps decoded options keyed by their code, reads them from a raw option area, and writes them
 * back into a Packet. The decoder skips the fixed message header and hands the rest of the message
 * to this parsing.
 */
#include <Calverin/Stack/DHCPv6Decoder.h>
#include <Calverin/Stack/DHCPv6Option.h>
#include <Calverin/Stack/DHCPv6OptionFactory.h>
#include <Calverin/Stack/DHCPv6Options.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <stdexcept>

namespace Calverin {
namespace Stack {

void DHCPv6Options::add(DHCPv6OptionCodes code, std::shared_ptr<DHCPv6Option> option) {
  mOptions[code] = std::move(option);
}

void DHCPv6Options::add(const std::uint8_t* data, std::size_t length) {
  const DHCPv6OptionFactory& factory = DHCPv6OptionFactory::Instance();
  // Each option is read as a two-byte code and a two-byte length, most significant byte first,
  // followed by its body.
  for (std::size_t at = 0; at + 4 <= length;) {
    const auto code = static_cast<DHCPv6OptionCodes>(data[at] << 8 | data[at + 1]);
    const auto size = static_cast<std::uint16_t>(data[at + 2] << 8 | data[at + 3]);
    // A truncated option ends the parse, and the options before it are kept.
    if (at + 4 + size > length) return;
    // A repeated code keeps the later option. Codes the factory cannot build are dropped.
    if (std::shared_ptr<DHCPv6Option> option = factory.create(code, size, data + at + 4)) add(code, std::move(option));
    at += 4 + size;
  }
}

std::shared_ptr<DHCPv6Option> DHCPv6Options::get(DHCPv6OptionCodes code) const {
  const auto it = mOptions.find(code);
  // Throws when the code is absent, so callers that cannot be sure the option exists should check
  // first.
  if (it == mOptions.end()) throw std::runtime_error("Option not found");
  return it->second;
}

void DHCPv6Options::addToPacket(Packet& packet) const {
  // Each option prepends itself, so the option visited last ends up first in the packet.
  for (const auto& entry : mOptions) entry.second->addToPacket(packet);
}

void DHCPv6Options::printImpl(std::ostream& out) const {
  out << "DHCPv6OPTIONS " << '\n' << "--------------" << '\n' << "NumberOfOptions: " << mOptions.size() << '\n';
  for (const auto& entry : mOptions) entry.second->printImpl(out);
}

DHCPv6Decoder::DHCPv6Decoder(const std::uint8_t* data, std::size_t size, TimePoint receiveTime)
    : mData(data), mSize(size), mReceiveTime(receiveTime), mOptions(std::make_shared<DHCPv6Options>()) {
  // A message no longer than the header yields an empty option set.
  if (mSize > HeaderLength) mOptions->add(mData + HeaderLength, mSize - HeaderLength);
}

DHCPv6Decoder::DHCPv6Decoder(const ReceivedData& received)
    : DHCPv6Decoder(GetReceivedBytes(received).data, GetReceivedBytes(received).length,
                    GetReceivedBytes(received).receiveTime) {}

// Accepts every message.
DHCPv6ValidationResult Validate(const DHCPv6Decoder&) { return DHCPv6ValidationResult::Ok; }

}  // namespace Stack
}  // namespace Calverin
