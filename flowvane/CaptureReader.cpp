/*
 * Reads capture records one after another from a binary file. Each record is a fixed header,
 * holding a little-endian 64-bit receive time at offset 0 and a 32-bit length at offset 12,
 * followed by that many frame bytes. Skipping seeks past the frame bytes without reading them,
 * while reading checks the header before it allocates the frame.
 */
#include <Calverin/Engine/CaptureReader.h>

#include <stdexcept>

namespace Calverin {
namespace {

// Builds the value from its last byte backward, so bytes 01 02 give 0x0201.
uint64_t GetLE(const unsigned char* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

}  // namespace

CaptureReader::CaptureReader(const std::string& fileName)
    : mFileName(fileName), mFile(fileName, std::ios::binary) {
  if (!mFile) throw std::runtime_error("Capture file not found: " + fileName);
}

void CaptureReader::skip_packets(uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    unsigned char header[kHeaderSize];
    if (!mFile.read(reinterpret_cast<char*>(header), kHeaderSize)) {
      throw std::runtime_error("CaptureReader::skip_packets: Failed to read packet header from capture file.");
    }
    // Moves forward by the header's length field alone; the checks that read_current makes are not
    // applied here.
    if (!mFile.seekg(static_cast<std::streamoff>(GetLE(header + 12, 4)), std::ios::cur)) {
      throw std::runtime_error("CaptureReader::skip_packets: Failed to seek inside capture file.");
    }
  }
}

CapturedFrame CaptureReader::read_current() {
  unsigned char header[kHeaderSize];
  if (!mFile.read(reinterpret_cast<char*>(header), kHeaderSize)) {
    throw std::runtime_error("CaptureReader::read_current: Failed to read packet header from capture file.");
  }
  // Bytes 8 to 11 must be zero; any other value marks the header as invalid.
  if (GetLE(header + 8, 4) != 0) {
    throw std::runtime_error(
        "CaptureReader::read_current: Failed to read packet header from capture file (invalid data).");
  }
  const uint64_t length = GetLE(header + 12, 4);
  // Zero lengths and lengths over kMaxLength are refused before the resize, so a bad header cannot
  // request a huge buffer.
  if (length == 0 || length > kMaxLength) {
    throw std::runtime_error(
        "CaptureReader::read_current: Failed to read packet header from capture file (invalid length).");
  }
  CapturedFrame frame;
  frame.mReceiveTime = GetLE(header, 8);
  frame.mData.resize(length);
  if (!mFile.read(reinterpret_cast<char*>(frame.mData.data()), static_cast<std::streamsize>(length))) {
    throw std::runtime_error("CaptureReader::read_current: Failed to read packet data from capture file.");
  }
  return frame;
}

}  // namespace Calverin
