#pragma once

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

enum class RTPEncryptionMode : std::int32_t { None = 0, AES = 1 };
enum class RTPAuthenticationMode : std::int32_t { None = 0, MMH_2 = 1, MMH_4 = 2 };

// The key set of one direction of an RTP session: the client's secret and pad, the two modes
// and the keys derived from them. Secret and pad never reach a log line; of the secret only
// its length does. Used on one thread at a time (the session hands changes to its thread).
class RTPSecurityKeys {
 public:
  // InvalidConfig (with the joined length) when secret and pad together exceed 65535 octets,
  // the most the derivation's 16-bit lengths carry; nothing changes then.
  void setSecret(const std::uint8_t* data, unsigned length);
  void setPad(const std::uint8_t* data, unsigned length);
  // Store the mode, then derive (std::runtime_error or std::logic_error on a refusal; the
  // mode stays stored).
  void setAuthenticationMode(RTPAuthenticationMode mode);
  void setEncryptionMode(RTPEncryptionMode mode);
  void updateKeys();

  // Derives the MAC key again until it holds at least `needed` octets.
  void extendMacKey(std::size_t needed);

  RTPAuthenticationMode mAuthenticationMode = RTPAuthenticationMode::None;
  RTPEncryptionMode mEncryptionMode = RTPEncryptionMode::None;
  std::vector<std::uint8_t> mIVKey;
  std::vector<std::uint8_t> mEncryptionKey;
  std::vector<std::uint8_t> mMacKey;
  std::vector<std::uint8_t> mSecret;
  std::vector<std::uint8_t> mPad;
};

}  // namespace Stack
}  // namespace Calverin
