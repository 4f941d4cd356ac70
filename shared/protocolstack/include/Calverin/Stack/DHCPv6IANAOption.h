#pragma once

#include <Calverin/Stack/DHCPv6IAOption.h>
#include <Calverin/Stack/DHCPv6Option.h>
#include <Calverin/Stack/DHCPv6StatusOption.h>

#include <memory>

namespace Calverin {
namespace Stack {

// Option 3, an identity association for non-temporary addresses: IAID, T1 and T2, and the
// last address and status sub-options found behind them (empty when none).
class DHCPv6IANAOption : public DHCPv6Option {
 public:
  static constexpr std::uint16_t MinimumLength = 12;

  DHCPv6IANAOption(std::uint16_t length, const std::uint8_t* body);

  std::uint32_t getIAID() const { return mIAID; }
  std::uint32_t getT1() const { return mT1; }
  std::uint32_t getT2() const { return mT2; }
  const std::shared_ptr<DHCPv6IAOption>& getAddress() const { return mAddress; }
  const std::shared_ptr<DHCPv6StatusOption>& getStatus() const { return mStatus; }

 private:
  std::uint32_t mIAID;
  std::uint32_t mT1;
  std::uint32_t mT2;
  std::shared_ptr<DHCPv6IAOption> mAddress;
  std::shared_ptr<DHCPv6StatusOption> mStatus;
};

}  // namespace Stack
}  // namespace Calverin
