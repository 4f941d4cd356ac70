/*
 * Derives RTP keys from a secret and pad and applies them to each packet. RTPSecurityKeys stores
 * the secret, pad and modes; when a mode is set, Function_F expands them into an encryption key,
 * an IV key and an MMH MAC key. For each packet, RTPInitializationVector encrypts header octets
 * and a rollover into an IV, and AESCBCWithCFBTail encrypts or decrypts the payload in place.
 * PrepareTag and RTPWriteTag then compute the MMH tag over the packet, keyed by the MAC key and
 * offset by a pad derived from the IV. Outbound, encryption comes before the tag is appended, so a
 * receiver checks the tag over the octets as received.
 */
#include "Applications/RTP/RTPSecurity.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Packet.h>

#include <cryptopp/aes.h>
#include <cryptopp/hmac.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Calverin {
namespace Stack {

namespace {

const char kLabel[] = "End-End RTP Security Association";
// The label's octets without the terminating NUL.
constexpr std::uint16_t kLabelLength = sizeof(kLabel) - 1;
// The number of derived octets that updateKeys takes as the MAC key.
constexpr std::size_t kMacKeyLength = 314;
// Encryption key, the four unused octets and the IV key in front of the MAC key.
constexpr std::size_t kMacKeyOffset = 36;

const char kSecretFirst[] =
    "Secret must be set before setting the authentication mode. (Values must be set in the following order: "
    "secret, authentication mode, encryption mode.)";

// Logs and throws the same text.
[[noreturn]] void Refuse(const std::string& text) {
  FV_LOG(WARNING) << text;
  throw std::runtime_error(text);
}

// Reads a big-endian 16-bit word as signed, so the octets FF FE give -2.
std::int16_t Word(const std::uint8_t* p) { return static_cast<std::int16_t>(std::uint16_t(p[0] << 8 | p[1])); }

// The same word read unsigned, from the derived pad.
std::uint16_t TagWord(const std::vector<std::uint8_t>& pad, std::size_t at) {
  return std::uint16_t(pad[at] << 8 | pad[at + 1]);
}

void PutWord(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}

}  // namespace

// Throws when secret and pad together exceed 65535 octets, the most Function_F's 16-bit lengths
// carry: 40000 and 30000 give 70000 and throw.
void CheckJoinedLength(std::size_t secret, std::size_t pad) {
  if (secret + pad > 0xFFFF) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, secret + pad);
}

// Checked before assignment, so a refused secret leaves the old one in place. The keys are derived
// again only when a mode is set.
void RTPSecurityKeys::setSecret(const std::uint8_t* data, unsigned length) {
  CheckJoinedLength(length, mPad.size());
  mSecret.assign(data, data + length);
}

void RTPSecurityKeys::setPad(const std::uint8_t* data, unsigned length) {
  CheckJoinedLength(mSecret.size(), length);
  mPad.assign(data, data + length);
}

// The mode is stored before derivation, so it stays set even when updateKeys throws.
void RTPSecurityKeys::setAuthenticationMode(RTPAuthenticationMode mode) {
  mAuthenticationMode = mode;
  updateKeys();
}

void RTPSecurityKeys::setEncryptionMode(RTPEncryptionMode mode) {
  mEncryptionMode = mode;
  updateKeys();
}

// Derives all keys from the secret and pad. The secret must come first whenever authentication is
// on, and nothing is derived while encryption is None.
void RTPSecurityKeys::updateKeys() {
  if (mAuthenticationMode != RTPAuthenticationMode::None && mSecret.empty()) {
    FV_LOG(WARNING) << kSecretFirst << " mAuthenticationMode=" << static_cast<int>(mAuthenticationMode)
                    << " mSecret.size=" << mSecret.size();
    throw std::runtime_error(kSecretFirst);
  }
  if (mEncryptionMode == RTPEncryptionMode::None) return;
  if (mEncryptionMode != RTPEncryptionMode::AES) Refuse("Invalid encryption mode. Currently AES is supported.");
  // Sized before the derivation, because the wanted length below is computed from these sizes.
  mEncryptionKey.resize(16);
  mIVKey.resize(16);
  // An unknown authentication mode throws after the two keys have already been resized.
  switch (mAuthenticationMode) {
    case RTPAuthenticationMode::MMH_2: mMacKey.resize(2); break;
    case RTPAuthenticationMode::MMH_4: mMacKey.resize(4); break;
    case RTPAuthenticationMode::None: mMacKey.clear(); break;
    default: Refuse("Invalid authentication mode. Currently only MMH_2 and MMH_4 are supported.");
  }
  if (mSecret.empty()) {
    const char text[] = "Calculation of keys has failed because secret had not been set.";
    FV_LOG(WARNING) << text;
    throw std::logic_error(text);
  }
  // For MMH_2 this asks for 16 + 16 + 316 + 2 = 350 octets, which Function_F rounds up to 18
  // blocks of 360 octets.
  const auto wanted = static_cast<std::uint16_t>(mEncryptionKey.size() + mIVKey.size() + 316 + mMacKey.size());
  const std::vector<std::uint8_t> d =
      Function_F(mSecret.data(), static_cast<std::uint16_t>(mSecret.size()), mPad.data(),
                 static_cast<std::uint16_t>(mPad.size()), reinterpret_cast<const std::uint8_t*>(kLabel), kLabelLength,
                 wanted);
  // The derivation's layout: octets 0-15 are the encryption key, 16-19 go unused, 20-35 are the IV
  // key, and the MAC key starts at octet 36.
  mEncryptionKey.assign(d.begin(), d.begin() + 16);
  mIVKey.assign(d.begin() + 20, d.begin() + 36);
  mMacKey.assign(d.begin() + kMacKeyOffset, d.begin() + kMacKeyOffset + kMacKeyLength);
}

// Needs the secret: with none, or with a key that is already long enough, the key stays as it is.
// Otherwise the derivation is repeated with a longer output. Each block depends only on its index,
// so the longer output starts with the earlier octets and the MAC key keeps its prefix.
void RTPSecurityKeys::extendMacKey(std::size_t needed) {
  if (mMacKey.size() >= needed || mSecret.empty()) return;
  const std::vector<std::uint8_t> d = Function_F(
      mSecret.data(), static_cast<std::uint16_t>(mSecret.size()), mPad.data(), static_cast<std::uint16_t>(mPad.size()),
      reinterpret_cast<const std::uint8_t*>(kLabel), kLabelLength, static_cast<std::uint16_t>(kMacKeyOffset + needed));
  mMacKey.assign(d.begin() + kMacKeyOffset, d.begin() + kMacKeyOffset + needed);
}

// Computes A(1) = HMAC(label), then each block as HMAC(A(i) || label), with A(i+1) = HMAC(A(i)),
// appending 20 octets per block.
std::vector<std::uint8_t> Function_F(const std::uint8_t* secret, std::uint16_t secretLength, const std::uint8_t* pad,
                                     std::uint16_t padLength, const std::uint8_t* label, std::uint16_t labelLength,
                                     std::uint16_t outputLength) {
  std::vector<std::uint8_t> key(secret, secret + secretLength);
  if (pad && padLength) key.insert(key.end(), pad, pad + padLength);
  // An empty secret and pad give an empty result.
  if (static_cast<std::uint16_t>(key.size()) == 0) return {};
  constexpr std::size_t kDigest = CryptoPP::SHA1::DIGESTSIZE;
  // Rounded up to whole digests: 350 octets give 18 blocks.
  const std::size_t blocks = (outputLength + kDigest - 1) / kDigest;
  std::vector<std::uint8_t> out;
  out.reserve(blocks * kDigest);
  CryptoPP::HMAC<CryptoPP::SHA1> mac(key.data(), key.size());
  std::vector<std::uint8_t> a(label, label + labelLength);
  std::uint8_t digest[kDigest];
  for (std::size_t i = 0; i < blocks; ++i) {
    // Derives A(i) from A(i-1), starting from the label.
    mac.CalculateDigest(digest, a.data(), a.size());
    a.assign(digest, digest + kDigest);
    mac.Update(a.data(), a.size());
    mac.Update(label, labelLength);
    mac.Final(digest);
    out.insert(out.end(), digest, digest + kDigest);
  }
  // The intermediate digest and the joined key copy are wiped before returning.
  CryptoPP::SecureWipeArray(digest, kDigest);
  CryptoPP::SecureWipeArray(key.data(), key.size());
  return out;
}

// Multiplies the signed big-endian 16-bit words of a and b pairwise and adds the products. It
// reads `length` octets of a and that length rounded up to even of b, and does not read bLength.
// For example, words 1 and 2 against 3 and 4 give 11.
int Function_H(const std::uint8_t* a, std::uint16_t length, const std::uint8_t* b, std::uint16_t) {
  // The sum wraps in 32 bits before it is reduced, as the peers compute it.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2)
    sum += static_cast<std::uint32_t>(std::int32_t(Word(a + i)) * std::int32_t(Word(b + i)));
  // An odd last octet of a becomes the high octet of a word whose low octet is zero, while b still
  // supplies a full word there.
  if (length % 2) {
    const std::uint8_t last[2] = {a[length - 1], 0};
    sum += static_cast<std::uint32_t>(std::int32_t(Word(last)) * std::int32_t(Word(b + length - 1)));
  }
  // The wrapped sum, taken as signed, is reduced to 0 ... 65536, so -1 gives 65536.
  const auto s = static_cast<std::int64_t>(static_cast<std::int32_t>(sum));
  return static_cast<int>(((s % 65537) + 65537) % 65537);
}

// One H word per pad word, each over the message (the IV) against the key; the second word uses
// the key moved two octets on.
std::vector<std::uint8_t> Rtp_MMH_MAC_Pad_Derivation(const std::uint8_t* key, std::uint16_t keyLength,
                                                     const std::uint8_t* message, std::uint16_t messageLength,
                                                     std::uint8_t macSize) {
  // The key must cover the message, and two octets more for a 4-octet pad; otherwise the pad is
  // empty.
  if (messageLength > keyLength || messageLength + macSize - 2 > keyLength) return {};
  if (macSize != 2 && macSize != 4) return {};
  std::vector<std::uint8_t> pad(macSize);
  PutWord(pad.data(), static_cast<std::uint16_t>(Function_H(key, messageLength, message, messageLength)));
  if (macSize == 4)
    PutWord(pad.data() + 2, static_cast<std::uint16_t>(Function_H(key + 2, messageLength, message, messageLength)));
  return pad;
}

// Copies up to 16 header octets into a zeroed block, puts the rollover in its first two octets,
// XORs the block with the IV key and encrypts it with AES under the encryption key. ivKey must
// hold 16 octets, and its length argument is not read.
std::vector<std::uint8_t> RTPInitializationVector(const std::uint8_t* header, std::uint16_t headerLength,
                                                  const std::uint8_t* ivKey, std::uint16_t,
                                                  const std::uint8_t* encryptionKey, std::uint16_t encryptionKeyLength,
                                                  std::uint16_t rollover) {
  std::uint8_t block[16] = {};
  std::memcpy(block, header, std::min<std::size_t>(headerLength, 16));
  // The rollover overwrites header octets 0 and 1.
  PutWord(block, rollover);
  for (std::size_t i = 0; i < 16; ++i) block[i] ^= ivKey[i];
  std::vector<std::uint8_t> iv(16);
  CryptoPP::AES::Encryption aes(encryptionKey, encryptionKeyLength);
  aes.ProcessBlock(block, iv.data());
  CryptoPP::SecureWipeArray(block, 16);
  return iv;
}

// The length need not be a multiple of 16: 37 octets give two CBC blocks and a 5-octet tail XORed
// with a keystream.
void AESCBCWithCFBTail(const std::uint8_t* key, const std::uint8_t* iv, std::uint8_t* data, std::size_t length,
                       bool decrypt) {
  if (length == 0) return;
  CryptoPP::AES::Encryption aes(key, 16);
  // The length rounded down to a multiple of 16: 37 gives 32.
  const std::size_t whole = length - length % 16;
  std::uint8_t feedback[16];
  // With no whole block, the tail's feedback is the IV itself.
  std::memcpy(feedback, iv, 16);
  if (whole) {
    // The tail's feedback is the last ciphertext block, read before decryption overwrites it.
    std::memcpy(feedback, data + whole - 16, 16);
    if (decrypt) {
      CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cbc(key, 16, iv);
      cbc.ProcessData(data, data, whole);
    } else {
      CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cbc(key, 16, iv);
      cbc.ProcessData(data, data, whole);
      // For encryption, the plaintext copy taken above is replaced by the last ciphertext block.
      std::memcpy(feedback, data + whole - 16, 16);
    }
  }
  if (const std::size_t tail = length - whole) {
    std::uint8_t stream[16];
    // A single AES encryption of the feedback gives the keystream in both directions, which is why
    // decryption also uses the encrypting cipher.
    aes.ProcessBlock(feedback, stream);
    for (std::size_t i = 0; i < tail; ++i) data[whole + i] ^= stream[i];
    CryptoPP::SecureWipeArray(stream, 16);
  }
}

void RTPEncryptOutboundMessage(std::uint8_t* iv, std::uint8_t* data, std::uint16_t length,
                               const std::vector<std::uint8_t>& encryptionKey) {
  // Works in place, so the length, and with it the packet size, does not change.
  AESCBCWithCFBTail(encryptionKey.data(), iv, data, length, false);
}

void RTPDecryptInboundMessage(std::uint8_t* iv, std::uint8_t* data, std::uint16_t length,
                              const std::vector<std::uint8_t>& encryptionKey) {
  AESCBCWithCFBTail(encryptionKey.data(), iv, data, length, true);
}

// Copies the content into a fresh packet of size + extra octets and moves that into packet; this
// function does not set the appended octets.
std::uint8_t* AppendToPacket(Packet& packet, std::size_t extra) {
  const std::size_t size = packet.size();
  Packet grown;
  std::uint8_t* at = grown.prepend(size + extra);
  if (size) std::memcpy(at, packet.data(), size);
  packet = std::move(grown);
  return at + size;
}

// Returns the tag length for the mode after making sure the MAC key covers what RTPWriteTag reads.
// The first word needs the length rounded up to even; MMH_4 needs four octets more, because its
// second word reads length + 2 octets starting two octets into the key. So a length of 101 with
// MMH_4 needs 106.
std::size_t PrepareTag(RTPAuthenticationMode mode, std::uint16_t length, std::uint16_t ivLength,
                       RTPSecurityKeys& keys) {
  std::size_t macSize = 0;
  std::size_t needed = length + length % 2;
  if (mode == RTPAuthenticationMode::MMH_2) {
    macSize = 2;
  } else if (mode == RTPAuthenticationMode::MMH_4) {
    macSize = 4;
    needed += 4;
  } else {
    return 0;
  }
  keys.extendMacKey(needed);
  // The key after extension, which stays short when no secret is set.
  const std::size_t key = keys.mMacKey.size();
  // A key set that never derived gives no pad, hence no tag.
  if (key < needed || ivLength > key || ivLength + macSize - 2 > key) return 0;
  return macSize;
}

std::size_t RTPWriteTag(const std::uint8_t* packet, std::uint16_t length, RTPAuthenticationMode mode,
                        const std::uint8_t* iv, std::uint16_t ivLength, RTPSecurityKeys& keys, bool forceWrongMac,
                        std::uint8_t* tag) {
  const std::size_t macSize = PrepareTag(mode, length, ivLength, keys);
  if (macSize == 0) return 0;
  const std::vector<std::uint8_t>& k = keys.mMacKey;
  const std::vector<std::uint8_t> pad = Rtp_MMH_MAC_Pad_Derivation(
      k.data(), static_cast<std::uint16_t>(k.size()), iv, ivLength, static_cast<std::uint8_t>(macSize));
  // forceWrongMac adds 1 to the last tag word, so the receiver's comparison fails.
  const std::uint16_t wrong = forceWrongMac ? 1 : 0;
  // Function_H gives 0 ... 65536, and its sum with the pad word wraps in 16 bits.
  const auto t1 = static_cast<std::uint16_t>(TagWord(pad, 0) + Function_H(packet, length, k.data(), 0) +
                                             (macSize == 2 ? wrong : 0));
  PutWord(tag, t1);
  if (macSize == 4) {
    // The second word covers the packet with the first word behind it.
    const auto t2 = static_cast<std::uint16_t>(
        TagWord(pad, 2) + Function_H(packet, static_cast<std::uint16_t>(length + 2), k.data() + 2, 0) + wrong);
    PutWord(tag + 2, t2);
  }
  return macSize;
}

// Tags the whole packet as it stands, after any encryption. An unsupported mode or a short key
// returns the length unchanged and appends nothing.
std::uint16_t RTPAuthenticateOutboundMessage(Packet& packet, RTPAuthenticationMode mode, const std::uint8_t* iv,
                                             std::uint16_t ivLength, RTPSecurityKeys& keys, bool forceWrongMac) {
  const auto length = static_cast<std::uint16_t>(packet.size());
  const std::size_t macSize = PrepareTag(mode, length, ivLength, keys);
  if (macSize == 0) return length;
  std::uint8_t* tag = AppendToPacket(packet, macSize);
  // The tag space is appended first, because the MMH_4 second word reads the first word right
  // behind the packet.
  RTPWriteTag(packet.data(), length, mode, iv, ivLength, keys, forceWrongMac, tag);
  return static_cast<std::uint16_t>(length + macSize);
}

}  // namespace Stack
}  // namespace Calverin
