#pragma once

#include "Applications/RTP/RTCPSecurityKeys.h"

#include <vector>

namespace Calverin {
namespace Stack {

class Packet;

// Appends the 12-octet HMAC-SHA1-96 or HMAC-MD5-96 tag over the packet's whole content; the
// wrong-tag switch adds 1 to its last octet. Mode None is a programming error.
void AuthenticateRTCP(Packet& packet, RTCPAuthenticationMode mode, const std::vector<unsigned char>& key,
                      bool forceWrongMac);
// AES: a random 16-octet IV in front, then CBC over the whole blocks and CFB for the tail.
void EncryptRTCP(Packet& packet, RTCPEncryptionMode mode, const unsigned char* key);
// Reverses EncryptRTCP and removes the IV; a packet under 16 octets is only logged.
void DecryptRTCP(Packet& packet, RTCPEncryptionMode mode, const unsigned char* key);

}  // namespace Stack
}  // namespace Calverin
