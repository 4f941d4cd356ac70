#pragma once

#include <Calverin/Stack/DHCPv6Types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>

namespace Calverin {
namespace Stack {

class DHCPv6Option;
class Packet;

// The options of one DHCPv6 message, at most one per code, in ascending order of code.
class DHCPv6Options {
 public:
  using Map = std::map<DHCPv6OptionCodes, std::shared_ptr<DHCPv6Option>>;

  // Replaces the option stored under the code.
  void add(DHCPv6OptionCodes code, std::shared_ptr<DHCPv6Option> option);
  // Parses a run of received options; a later option of a code replaces an earlier one.
  // An option whose header or body runs past the end ends the run, and one too short for
  // its class is left out: nothing is read beyond `length` bytes.
  void add(const std::uint8_t* data, std::size_t length);

  bool has(DHCPv6OptionCodes code) const { return mOptions.count(code) != 0; }
  // Throws std::runtime_error "Option not found".
  std::shared_ptr<DHCPv6Option> get(DHCPv6OptionCodes code) const;
  // get, cast to the code's class; empty when absent or of another class.
  template <typename T>
  std::shared_ptr<T> find(DHCPv6OptionCodes code) const {
    const auto it = mOptions.find(code);
    return it == mOptions.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  const Map& getOptions() const { return mOptions; }
  std::size_t size() const { return mOptions.size(); }

  // Every option in ascending order of code; each goes in front, so the wire order descends.
  void addToPacket(Packet& packet) const;
  void printImpl(std::ostream& out) const;

 private:
  Map mOptions;
};

}  // namespace Stack
}  // namespace Calverin
