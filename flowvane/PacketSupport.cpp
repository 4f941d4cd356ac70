#include <Calverin/Engine/PacketSupport.h>

#include <Calverin/BigEndian.h>

#include <cstring>

namespace Calverin {
namespace {

// Layer-4 checksum over a pseudo-header made of `addresses` (8 or 32 bytes),
// the protocol and the layer-4 length, then the layer-4 bytes.
void UpdateL4Checksum(const uint8_t* addresses, unsigned addressLength, uint8_t protocol,
                      uint8_t* l4, unsigned l4Length, unsigned checksumOffset, bool udp) {
  l4[checksumOffset] = 0;
  l4[checksumOffset + 1] = 0;
  uint32_t pseudo = protocol + (l4Length & 0xFFFF);
  for (unsigned i = 0; i < addressLength; i += 2) pseudo += Read16(addresses + i);
  uint16_t checksum = static_cast<uint16_t>(~OnesComplementSum(l4, l4Length, pseudo));
  if (udp && checksum == 0) checksum = 0xFFFF;
  Write16(l4 + checksumOffset, checksum);
}

}  // namespace

uint16_t OnesComplementSum(const uint8_t* data, unsigned length, uint32_t initial) {
  // Summed as little-endian words, eight bytes a step into a wide accumulator: the sum of
  // byte-swapped words is the byte-swapped sum (RFC 1071), so one swap at the end gives the
  // big-endian sum. 2^32 words of up to 2^32 each cannot overflow 64 bits.
  uint64_t sum = 0;
  unsigned i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t words;
    std::memcpy(&words, data + i, 8);
    sum += (words & 0xFFFFFFFF) + (words >> 32);
  }
  for (; i + 2 <= length; i += 2) {
    uint16_t word;
    std::memcpy(&word, data + i, 2);
    sum += word;
  }
  if (i < length) sum += data[i];  // the high byte of a big-endian word padded with zero
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  uint32_t total = static_cast<uint32_t>((sum & 0xFF) << 8 | sum >> 8) + (initial & 0xFFFF) + (initial >> 16);
  while (total >> 16) total = (total & 0xFFFF) + (total >> 16);
  return static_cast<uint16_t>(total);
}

namespace PPPoESupport {
void update_length(uint8_t* pppoe, unsigned length) { Write16(pppoe + 4, static_cast<uint16_t>(length)); }
}  // namespace PPPoESupport

namespace IPv4Support {
void update_length(uint8_t* ip, unsigned length) { Write16(ip + 2, static_cast<uint16_t>(length)); }

void update_checksum(uint8_t* ip, unsigned /*length*/) {
  ip[10] = 0;
  ip[11] = 0;
  Write16(ip + 10, static_cast<uint16_t>(~OnesComplementSum(ip, (ip[0] & 0x0F) * 4u)));
}
}  // namespace IPv4Support

namespace IPv6Support {
void update_length(uint8_t* ip, unsigned length) { Write16(ip + 4, static_cast<uint16_t>(length - 40)); }
}  // namespace IPv6Support

namespace UDPSupport {
void update_length(uint8_t* udp, unsigned length) { Write16(udp + 4, static_cast<uint16_t>(length)); }

void update_checksum_v4(const uint8_t* ip, unsigned, uint8_t* udp, unsigned udpLength) {
  UpdateL4Checksum(ip + 12, 8, ip[9], udp, udpLength, 6, true);
}

void update_checksum_v6(const uint8_t* ip, unsigned, uint8_t* udp, unsigned udpLength) {
  UpdateL4Checksum(ip + 8, 32, ip[6], udp, udpLength, 6, true);
}
}  // namespace UDPSupport

namespace TCPSupport {
void update_checksum_v4(const uint8_t* ip, unsigned, uint8_t* tcp, unsigned tcpLength) {
  UpdateL4Checksum(ip + 12, 8, ip[9], tcp, tcpLength, 16, false);
}

void update_checksum_v6(const uint8_t* ip, unsigned, uint8_t* tcp, unsigned tcpLength) {
  UpdateL4Checksum(ip + 8, 32, ip[6], tcp, tcpLength, 16, false);
}
}  // namespace TCPSupport

}  // namespace Calverin
