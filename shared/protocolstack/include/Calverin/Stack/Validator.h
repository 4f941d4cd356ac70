#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/HexString.h>
#include <Calverin/Stack/Internal.h>

#include <cstdint>
#include <map>
#include <utility>

namespace Calverin {
namespace Stack {

// Counts a layer's valid messages and its failures per error code. The decoder's free
// function Validate(Decoder const&) gives the code; 0 means valid. Only the first
// LoggedPerCode failures of each code are logged, so a flood of bad input cannot flood the log.
template <typename Decoder>
class Validator {
 public:
  using ErrorCode = decltype(Validate(std::declval<const Decoder&>()));
  static constexpr std::uint64_t LoggedPerCode = 9;

  bool validate(Internal, const Decoder& decoder) {
    const ErrorCode code = Validate(decoder);
    if (code == ErrorCode(0)) {
      ++mValidCount;
      return true;
    }
    const std::uint64_t count = ++mFailures[code];
    if (count <= LoggedPerCode && Logging::Detail::IsAllowed(Logging::WARNING)) {
      FV_LOG(WARNING) << "Validation failed for " << GetTypeNameWithoutNamespaces<Decoder>()
                      << ". Error code: " << static_cast<int>(code)
                      << " Decoder: " << ToHexString(decoder.data(), decoder.size());
    }
    return false;
  }

  std::uint64_t getValidCount() const { return mValidCount; }
  std::uint64_t getFailureCount(ErrorCode code) const {
    const auto it = mFailures.find(code);
    return it == mFailures.end() ? 0 : it->second;
  }

  std::uint64_t mValidCount = 0;
  std::map<ErrorCode, std::uint64_t> mFailures;
};

}  // namespace Stack
}  // namespace Calverin
