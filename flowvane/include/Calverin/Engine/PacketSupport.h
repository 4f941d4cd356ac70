#pragma once

#include <cstdint>

// In-place patching of length fields and checksums of frames about to be sent.
// Every multi-byte field is written in network byte order; each pointer names
// the first byte of its header.
namespace Calverin {

namespace PPPoESupport {
void update_length(uint8_t* pppoe, unsigned length);
}

namespace IPv4Support {
void update_length(uint8_t* ip, unsigned length);
// Header checksum over IHL x 4 bytes; `length` is not used.
void update_checksum(uint8_t* ip, unsigned length);
}  // namespace IPv4Support

namespace IPv6Support {
// `length` counts the 40-byte fixed header.
void update_length(uint8_t* ip, unsigned length);
}

namespace UDPSupport {
void update_length(uint8_t* udp, unsigned length);
void update_checksum_v4(const uint8_t* ip, unsigned ipLength, uint8_t* udp, unsigned udpLength);
void update_checksum_v6(const uint8_t* ip, unsigned ipLength, uint8_t* udp, unsigned udpLength);
}  // namespace UDPSupport

namespace TCPSupport {
void update_checksum_v4(const uint8_t* ip, unsigned ipLength, uint8_t* tcp, unsigned tcpLength);
void update_checksum_v6(const uint8_t* ip, unsigned ipLength, uint8_t* tcp, unsigned tcpLength);
}  // namespace TCPSupport

// Ones' complement sum (RFC 1071) of big-endian 16-bit words, folded to 16
// bits, an odd last byte padded with zero; `initial` is a partial sum.
uint16_t OnesComplementSum(const uint8_t* data, unsigned length, uint32_t initial = 0);

}  // namespace Calverin
