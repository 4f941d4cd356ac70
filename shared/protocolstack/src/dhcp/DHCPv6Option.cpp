/*
 * Encodes and decodes DHCPv6 options. The base option keeps its own copy of the body, and its
 * addToPacket prepends only the code and length. Subclasses therefore prepend their body first and
 * then call the base, which leaves code, length and body in wire order. The typed constructors
 * read their fields from the copied body at fixed offsets, and the IA_NA constructor walks its
 * nested sub-options through the factory. The factory is a single map from option code to creator
 * function, filled by the Registrar objects at the end of the file. Codes with no creator fall
 * back to the OPTION_UNKNOWN entry.
 */
#include <Calverin/BigEndian.h>
#include <Calverin/Stack/DHCPv6IANAOption.h>
#include <Calverin/Stack/DHCPv6IDOption.h>
#include <Calverin/Stack/DHCPv6IAOption.h>
#include <Calverin/Stack/DHCPv6Option.h>
#include <Calverin/Stack/DHCPv6OptionFactory.h>
#include <Calverin/Stack/DHCPv6StatusOption.h>
#include <Calverin/Stack/DHCPv6UnicastOption.h>
#include <Calverin/Stack/Packet.h>

#include <algorithm>
#include <cstring>

namespace Calverin {
namespace Stack {

namespace {

// Reads 16 bytes from p, so the caller must supply at least that many.
IPv6Address ReadAddress(const std::uint8_t* p) {
  IPv6Address::Bytes bytes;
  std::copy(p, p + 16, bytes.begin());
  return IPv6Address(bytes);
}

}  // namespace

// Copies length bytes, so later parsing reads mBody rather than the caller's buffer, which may go
// away.
DHCPv6Option::DHCPv6Option(std::uint16_t code, std::uint16_t length, const std::uint8_t* body)
    : mCode(code), mLength(length), mBody(body, body + length) {}

// Length is prepended before code, so the code ends up first on the wire.
void DHCPv6Option::addToPacket(Packet& packet) const {
  Write16(packet.prepend(2), mLength);
  Write16(packet.prepend(2), mCode);
}

void DHCPv6Option::printImpl(std::ostream& out) const { out << " Code " << mCode << '\n'; }

// The body goes in before the header so that the header lands in front of it. An empty body skips
// the copy.
void DHCPv6UnknownOption::addToPacket(Packet& packet) const {
  if (!mBody.empty()) std::memcpy(packet.prepend(mBody.size()), mBody.data(), mBody.size());
  DHCPv6Option::addToPacket(packet);
}

// The address sits at bytes 0 to 15, the preferred lifetime at 16 to 19 and the valid lifetime at
// 20 to 23, so the body needs 24 bytes.
DHCPv6IAOption::DHCPv6IAOption(std::uint16_t length, const std::uint8_t* body)
    : DHCPv6Option(static_cast<std::uint16_t>(DHCPv6OptionCodes::OPTION_IAADDR), length, body),
      mAddress(ReadAddress(mBody.data())),
      mPreferredLifetime(Read32(mBody.data() + 16)),
      mValidLifetime(Read32(mBody.data() + 20)) {}

DHCPv6StatusOption::DHCPv6StatusOption(std::uint16_t length, const std::uint8_t* body)
    : DHCPv6Option(static_cast<std::uint16_t>(DHCPv6OptionCodes::OPTION_STATUS_CODE), length, body),
      mStatusCode(Read16(mBody.data())) {}

DHCPv6UnicastOption::DHCPv6UnicastOption(std::uint16_t length, const std::uint8_t* body)
    : DHCPv6Option(static_cast<std::uint16_t>(DHCPv6OptionCodes::OPTION_UNICAST), length, body),
      mServerAddress(ReadAddress(mBody.data())) {}

// IAID, T1 and T2 fill bytes 0, 4 and 8. Sub-options start at MinimumLength, after these fields.
DHCPv6IANAOption::DHCPv6IANAOption(std::uint16_t length, const std::uint8_t* body)
    : DHCPv6Option(static_cast<std::uint16_t>(DHCPv6OptionCodes::OPTION_IA_NA), length, body),
      mIAID(Read32(mBody.data())),
      mT1(Read32(mBody.data() + 4)),
      mT2(Read32(mBody.data() + 8)) {
  const DHCPv6OptionFactory& factory = DHCPv6OptionFactory::Instance();
  const std::uint8_t* const data = mBody.data();
  // A sub-option whose header or body runs past the IA_NA ends the walk.
  for (std::size_t at = MinimumLength; at + 4 <= mLength;) {
    const std::uint16_t code = Read16(data + at);
    const std::uint16_t size = Read16(data + at + 2);
    // Example: with mLength 40, a sub-option at offset 16 whose size is 24 would end at 44, so the
    // walk stops there.
    if (at + 4 + size > mLength) break;
    if (code == static_cast<std::uint16_t>(DHCPv6OptionCodes::OPTION_IAADDR)) {
      // A later IAADDR replaces an earlier one. A null or mistyped result from the factory keeps
      // what was already there.
      if (auto address = std::dynamic_pointer_cast<DHCPv6IAOption>(
              factory.create(DHCPv6OptionCodes::OPTION_IAADDR, size, data + at + 4)))
        mAddress = std::move(address);
    } else if (code == static_cast<std::uint16_t>(DHCPv6OptionCodes::OPTION_STATUS_CODE)) {
      if (auto status = std::dynamic_pointer_cast<DHCPv6StatusOption>(
              factory.create(DHCPv6OptionCodes::OPTION_STATUS_CODE, size, data + at + 4)))
        mStatus = std::move(status);
    }
    // Steps past the four-byte header and the body.
    at += 4 + size;
  }
}

// Factory

DHCPv6OptionFactory& DHCPv6OptionFactory::Instance() {
  // The function-local static is built on first call, so it already exists for any caller, even
  // one that runs during static initialization.
  static DHCPv6OptionFactory factory;
  return factory;
}

void DHCPv6OptionFactory::registerFactoryFunction(DHCPv6OptionCodes code, Function function) {
  // Registering a code again replaces its earlier function.
  mFunctions[code] = std::move(function);
}

std::shared_ptr<DHCPv6Option> DHCPv6OptionFactory::create(DHCPv6OptionCodes code, std::uint16_t length,
                                                          const std::uint8_t* body) const {
  auto it = mFunctions.find(code);
  // Unregistered codes fall back to the OPTION_UNKNOWN creator. If that is missing too, the caller
  // gets null.
  if (it == mFunctions.end()) it = mFunctions.find(DHCPv6OptionCodes::OPTION_UNKNOWN);
  if (it == mFunctions.end()) return nullptr;
  return std::shared_ptr<DHCPv6Option>(it->second(length, body));
}

namespace {

// One registrar per code, and each is built during static initialization.
const Registrar<DHCPv6ClientIDOption> kClientID(DHCPv6OptionCodes::OPTION_CLIENTID);
const Registrar<DHCPv6ServerIDOption> kServerID(DHCPv6OptionCodes::OPTION_SERVERID);
const Registrar<DHCPv6IANAOption> kIANA(DHCPv6OptionCodes::OPTION_IA_NA);
const Registrar<DHCPv6IAOption> kIAAddress(DHCPv6OptionCodes::OPTION_IAADDR);
const Registrar<DHCPv6UnknownOption> kUnknown(DHCPv6OptionCodes::OPTION_UNKNOWN);
const Registrar<DHCPv6StatusOption> kStatus(DHCPv6OptionCodes::OPTION_STATUS_CODE);
const Registrar<DHCPv6UnicastOption> kUnicast(DHCPv6OptionCodes::OPTION_UNICAST);

}  // namespace

}  // namespace Stack
}  // namespace Calverin
