#pragma once

#include "Applications/RTP/RTPSecurityKeys.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;

// The key expansion shared by the RTP and RTCP key sets: P_SHA-1 (TLS 1.0) keyed with
// secret || pad over the label; whole 20-octet blocks, at least outputLength octets.
std::vector<std::uint8_t> Function_F(const std::uint8_t* secret, std::uint16_t secretLength, const std::uint8_t* pad,
                                     std::uint16_t padLength, const std::uint8_t* label, std::uint16_t labelLength,
                                     std::uint16_t outputLength);
// The MMH sum of `length` octets of a against b, reduced modulo 65537 (0 ... 65536).
int Function_H(const std::uint8_t* a, std::uint16_t length, const std::uint8_t* b, std::uint16_t bLength);
// The per-packet MAC pad of macSize (2 or 4) octets, empty when the key is too short.
std::vector<std::uint8_t> Rtp_MMH_MAC_Pad_Derivation(const std::uint8_t* key, std::uint16_t keyLength,
                                                     const std::uint8_t* message, std::uint16_t messageLength,
                                                     std::uint8_t macSize);
// The packet's 16-octet initialisation vector from its first header octets and the rollover.
std::vector<std::uint8_t> RTPInitializationVector(const std::uint8_t* header, std::uint16_t headerLength,
                                                  const std::uint8_t* ivKey, std::uint16_t ivKeyLength,
                                                  const std::uint8_t* encryptionKey, std::uint16_t encryptionKeyLength,
                                                  std::uint16_t rollover);
// AES-128 in place: CBC over the whole blocks, the residual octets in CFB.
void RTPEncryptOutboundMessage(std::uint8_t* iv, std::uint8_t* data, std::uint16_t length,
                               const std::vector<std::uint8_t>& encryptionKey);
void RTPDecryptInboundMessage(std::uint8_t* iv, std::uint8_t* data, std::uint16_t length,
                              const std::vector<std::uint8_t>& encryptionKey);
// Appends the MMH tag (2 or 4 octets) and returns the packet's new length.
std::uint16_t RTPAuthenticateOutboundMessage(Packet& packet, RTPAuthenticationMode mode, const std::uint8_t* iv,
                                             std::uint16_t ivLength, RTPSecurityKeys& keys, bool forceWrongMac);

// The tag length that mode gives a packet of `length` octets, once the MAC key covers it (0
// when the key set cannot tag).
std::size_t PrepareTag(RTPAuthenticationMode mode, std::uint16_t length, std::uint16_t ivLength,
                       RTPSecurityKeys& keys);
// Writes the MMH tag of `length` octets at packet into tag and returns its length (0 when the
// key set cannot tag). For MMH_4 the second word reads the first word behind the packet, so
// tag must follow the packet's octets directly.
std::size_t RTPWriteTag(const std::uint8_t* packet, std::uint16_t length, RTPAuthenticationMode mode,
                        const std::uint8_t* iv, std::uint16_t ivLength, RTPSecurityKeys& keys, bool forceWrongMac,
                        std::uint8_t* tag);

// The AES core shared with RTCP: the whole blocks in CBC under iv, the tail XORed with the
// cipher of the last ciphertext block (or of iv when there is no whole block).
void AESCBCWithCFBTail(const std::uint8_t* key, const std::uint8_t* iv, std::uint8_t* data, std::size_t length,
                       bool decrypt);
// InvalidConfig with the joined length when secret and pad exceed the derivation's 65535 octets.
void CheckJoinedLength(std::size_t secretLength, std::size_t padLength);
// Appends `extra` octets behind the packet's content (a fresh buffer when it must grow at the
// end) and returns where they start.
std::uint8_t* AppendToPacket(Packet& packet, std::size_t extra);

}  // namespace Stack
}  // namespace Calverin
