#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;

// One DHCPv4 option (RFC 2132): code, declared length and value bytes (addresses in network
// order).
struct DHCPOption {
  DHCPOption() = default;
  DHCPOption(std::uint8_t code, std::vector<std::uint8_t> value)
      : code(code), length(static_cast<std::uint8_t>(value.size())), value(std::move(value)) {}

  // Writes code, length and value in front of the packet's content.
  void addToPacket(Packet& packet) const;
  // Each byte in lower-case hex without leading zeros, each followed by a blank: "1 a ff ".
  std::string getHexValue() const;
  void printImpl(std::ostream& out) const;

  std::uint8_t code = 0;
  std::uint8_t length = 0;
  std::vector<std::uint8_t> value;
};

// The options of one message or of a client's configuration, one per code, by code.
class DHCPOptions {
 public:
  using Map = std::map<std::uint8_t, DHCPOption>;

  // Replaces the length and value of an option of the same code.
  void add(DHCPOption option);
  // Parses a raw options area: PAD bytes skipped, END or the area's end stops. Returns
  // false when an option's length or value runs past `end` (that option is not added).
  bool add(const std::uint8_t* begin, const std::uint8_t* end);
  // Writes END and then every option in front of the packet's content, so the wire shows
  // the options in descending code order followed by END.
  void addToPacket(Packet& packet) const;
  void printImpl(std::ostream& out) const;

  const DHCPOption* find(std::uint8_t code) const;
  const Map& getOptions() const { return mOptions; }
  std::size_t size() const { return mOptions.size(); }
  bool empty() const { return mOptions.empty(); }

 private:
  Map mOptions;
};

}  // namespace Stack
}  // namespace Calverin
