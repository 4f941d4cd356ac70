#pragma once

#include <Calverin/Engine/CapturedFrame.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace Calverin {

// Reads the records of a capture file in order; every failure is a
// std::runtime_error with a text that says which step failed.
class CaptureReader {
 public:
  static constexpr uint32_t kHeaderSize = 16;
  static constexpr uint32_t kMaxLength = 65534;

  explicit CaptureReader(const std::string& fileName);
  // Moves over n records without checking their headers.
  void skip_packets(uint64_t n);
  CapturedFrame read_current();

 private:
  std::string mFileName;
  std::ifstream mFile;
};

}  // namespace Calverin
