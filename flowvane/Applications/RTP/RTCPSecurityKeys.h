#pragma once

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

enum class RTCPAuthenticationMode : std::int32_t { None = 0, HMAC_SHA1_96 = 1, HMAC_MD5_96 = 2 };
enum class RTCPEncryptionMode : std::int32_t { None = 0, AES = 1 };

// The key set of one direction of an RTCP session. Secret, pad and keys never reach a log
// line or a client.
class RTCPSecurityKeys {
 public:
  // InvalidConfig when secret and pad together exceed 65535 octets; nothing changes then.
  void setSecret(const unsigned char* data, unsigned int length);
  void setPad(const unsigned char* data, unsigned int length);
  // Store the mode, then derive; std::runtime_error on a refusal, after which the mode stays
  // stored and both keys are empty.
  void setAuthenticationMode(RTCPAuthenticationMode mode);
  void setEncryptionMode(RTCPEncryptionMode mode);
  void updateKeys();

  RTCPAuthenticationMode mAuthenticationMode = RTCPAuthenticationMode::None;
  RTCPEncryptionMode mEncryptionMode = RTCPEncryptionMode::None;
  std::vector<std::uint8_t> mEncryptionKey;
  std::vector<std::uint8_t> mAuthenticationKey;
  std::vector<std::uint8_t> mSecret;
  std::vector<std::uint8_t> mPad;
};

}  // namespace Stack
}  // namespace Calverin
