/*
 * Derives the RTCP authentication and encryption keys and applies them to packets. The secret and
 * pad are set first, then the authentication mode and then the encryption mode. Each mode change
 * re-derives both keys from the secret, the pad and a fixed label, and refuses an order or mode it
 * does not accept. Outgoing packets get a truncated HMAC tag appended, and AES encryption behind a
 * fresh random IV; DecryptRTCP reads the IV from the front.
 */
#include "Applications/RTP/RTCPSecurity.h"

#include "Applications/RTP/RTPSecurity.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Packet.h>

// Lets Crypto++ expose the CryptoPP::Weak namespace, where its MD5 lives.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/hmac.h>
#include <cryptopp/md5.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <cassert>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Calverin {
namespace Stack {

namespace {

const char kLabel[] = "End-End RTP Control Protocol Security Association";
// The terminating null is not part of the label.
constexpr std::uint16_t kLabelLength = sizeof(kLabel) - 1;
// 12 octets is the 96 bits kept of either HMAC.
constexpr std::size_t kTagLength = 12;
constexpr std::size_t kIVLength = 16;

template <typename Hash>
void WriteTag(const std::vector<unsigned char>& key, const std::uint8_t* data, std::size_t length, std::uint8_t* tag) {
  CryptoPP::HMAC<Hash> mac(key.data(), key.size());
  std::uint8_t digest[Hash::DIGESTSIZE];
  mac.CalculateDigest(digest, data, length);
  // Only the first 12 octets of the digest are kept. The full digest is then wiped from the stack.
  std::memcpy(tag, digest, kTagLength);
  CryptoPP::SecureWipeArray(digest, Hash::DIGESTSIZE);
}

}  // namespace

void RTCPSecurityKeys::setSecret(const unsigned char* data, unsigned int length) {
  // The combined length is checked before assignment, so a refusal leaves the secret as it was.
  CheckJoinedLength(length, mPad.size());
  mSecret.assign(data, data + length);
}

void RTCPSecurityKeys::setPad(const unsigned char* data, unsigned int length) {
  CheckJoinedLength(mSecret.size(), length);
  mPad.assign(data, data + length);
}

void RTCPSecurityKeys::setAuthenticationMode(RTCPAuthenticationMode mode) {
  mAuthenticationMode = mode;
  updateKeys();
}

void RTCPSecurityKeys::setEncryptionMode(RTCPEncryptionMode mode) {
  mEncryptionMode = mode;
  updateKeys();
}

void RTCPSecurityKeys::updateKeys() {
  // The keys are cleared first, so a throw below leaves both keys empty.
  mEncryptionKey.clear();
  mAuthenticationKey.clear();
  std::size_t encryptionLength = 0;
  if (mAuthenticationMode != RTCPAuthenticationMode::None) {
    if (mSecret.empty())
      throw std::runtime_error(
          "Secret must be set before setting the authentication mode. (Values must be set in the following order: "
          "secret, authentication mode, encryption mode.)");
    if (mEncryptionMode == RTCPEncryptionMode::AES)
      encryptionLength = 16;
    else if (mEncryptionMode != RTCPEncryptionMode::None)
      throw std::runtime_error("Invalid encryption mode. Currently only AES is supported.");
  } else if (mEncryptionMode != RTCPEncryptionMode::None) {
    throw std::runtime_error(
        "Authentication mode must be set before setting the encryption mode. (Values must be set in the following "
        "order: secret, authentication mode, encryption mode.)");
  } else {
    // With neither mode set, no key is derived.
    return;
  }
  std::size_t authenticationLength = 0;
  switch (mAuthenticationMode) {
    // These are key lengths. Example: SHA1_96 with AES asks for 20 + 16 = 36 octets. The first 20
    // become the authentication key and the next 16 the encryption key.
    case RTCPAuthenticationMode::HMAC_SHA1_96: authenticationLength = 20; break;
    case RTCPAuthenticationMode::HMAC_MD5_96: authenticationLength = 16; break;
    default: throw std::runtime_error("Invalid authentication mode. Currently only MD5_96 and SHA1_96 are supported.");
  }
  if (mSecret.empty()) throw std::runtime_error("Calculation of keys has failed because secret had not been set.");
  const std::vector<std::uint8_t> d =
      Function_F(mSecret.data(), static_cast<std::uint16_t>(mSecret.size()), mPad.empty() ? nullptr : mPad.data(),
                 static_cast<std::uint16_t>(mPad.size()), reinterpret_cast<const std::uint8_t*>(kLabel), kLabelLength,
                 static_cast<std::uint16_t>(authenticationLength + encryptionLength));
  mAuthenticationKey.assign(d.begin(), d.begin() + authenticationLength);
  mEncryptionKey.assign(d.begin() + authenticationLength, d.begin() + authenticationLength + encryptionLength);
}

void AuthenticateRTCP(Packet& packet, RTCPAuthenticationMode mode, const std::vector<unsigned char>& key,
                      bool forceWrongMac) {
  assert(mode != RTCPAuthenticationMode::None);
  // The length is taken before appending, so the tag covers only the original content.
  const std::size_t length = packet.size();
  std::uint8_t* tag = AppendToPacket(packet, kTagLength);
  if (mode == RTCPAuthenticationMode::HMAC_MD5_96)
    WriteTag<CryptoPP::Weak::MD5>(key, packet.data(), length, tag);
  else
    WriteTag<CryptoPP::SHA1>(key, packet.data(), length, tag);
  if (forceWrongMac) tag[kTagLength - 1] = static_cast<std::uint8_t>(tag[kTagLength - 1] + 1);
}

void EncryptRTCP(Packet& packet, RTCPEncryptionMode mode, const unsigned char* key) {
  if (mode != RTCPEncryptionMode::AES) return;
  // The length is taken before the IV is prepended. Encryption then runs in place over that many
  // octets behind the IV.
  const std::size_t length = packet.size();
  // From the system's random source: an IV must not repeat under one key.
  std::uint8_t* iv = packet.prepend(kIVLength);
  CryptoPP::OS_GenerateRandomBlock(false, iv, kIVLength);
  // The last argument selects the direction: false here, true in DecryptRTCP.
  AESCBCWithCFBTail(key, iv, iv + kIVLength, length, false);
}

void DecryptRTCP(Packet& packet, RTCPEncryptionMode mode, const unsigned char* key) {
  if (mode != RTCPEncryptionMode::AES) return;
  if (packet.size() < kIVLength) {
    FV_LOG(WARNING) << "DecryptRTCP: packet is too small for decryption. packet.size=" << packet.size();
    return;
  }
  // The IV sits at the front, as EncryptRTCP placed it.
  std::uint8_t* iv = packet.data();
  AESCBCWithCFBTail(key, iv, iv + kIVLength, packet.size() - kIVLength, true);
  packet.getPacketBuffer()->resize(packet.size() - kIVLength);
}

}  // namespace Stack
}  // namespace Calverin
