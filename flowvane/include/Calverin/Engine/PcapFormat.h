/*
 * Writes the headers of a classic pcap capture: one 24-byte file header, then a 16-byte record
 * header before each stored frame, with every field little-endian whatever the host's byte order.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace Calverin {

// The classic pcap format with microsecond time stamps, little-endian.
namespace PcapFormat {

constexpr uint32_t kFileHeaderSize = 24;
constexpr uint32_t kRecordHeaderSize = 16;
constexpr uint32_t kHeaderSnapshotLength = 65535;  // what the file header always says
constexpr uint32_t kLinkTypeEthernet = 1;

inline void Put32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void Put16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

// The magic number, version 2.4, a zero time-zone offset and accuracy, the snapshot length and the
// Ethernet link type; out must have kFileHeaderSize bytes.
inline void WriteFileHeader(uint8_t* out) {
  Put32(out, 0xA1B2C3D4);
  Put16(out + 4, 2);
  Put16(out + 6, 4);
  Put32(out + 8, 0);
  Put32(out + 12, 0);
  Put32(out + 16, kHeaderSnapshotLength);
  Put32(out + 20, kLinkTypeEthernet);
}

// captured is the count of frame bytes stored after this header and length is the frame's full
// length, so captured is below length only for a frame cut short.
inline void WriteRecordHeader(uint8_t* out, uint32_t seconds, uint32_t microseconds, uint32_t captured,
                              uint32_t length) {
  Put32(out, seconds);
  Put32(out + 4, microseconds);
  Put32(out + 8, captured);
  Put32(out + 12, length);
}

}  // namespace PcapFormat
}  // namespace Calverin
