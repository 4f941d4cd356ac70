#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Calverin {
namespace Testing {

// A pcap file of Ethernet frames in the temporary directory, removed when the object goes.
class PcapTestFile {
 public:
  explicit PcapTestFile(const std::string& stem)
      : mPath("/tmp/" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(sCounter++) + ".pcap") {}
  ~PcapTestFile() { std::remove(mPath.c_str()); }

  void add(const std::vector<std::uint8_t>& frame) { mFrames.push_back(frame); }

  // Writes the classic little-endian pcap format, link type Ethernet, one frame a second.
  const std::string& write() const {
    std::ofstream out(mPath, std::ios::binary | std::ios::trunc);
    put32(out, 0xa1b2c3d4);
    put16(out, 2);
    put16(out, 4);
    put32(out, 0);
    put32(out, 0);
    put32(out, 65535);
    put32(out, 1);
    std::uint32_t second = 1;
    for (const auto& f : mFrames) {
      put32(out, second++);
      put32(out, 0);
      put32(out, static_cast<std::uint32_t>(f.size()));
      put32(out, static_cast<std::uint32_t>(f.size()));
      out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    return mPath;
  }
  const std::string& path() const { return mPath; }

 private:
  static void put16(std::ofstream& o, std::uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); }
  static void put32(std::ofstream& o, std::uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); }

  static inline int sCounter = 0;
  std::string mPath;
  std::vector<std::vector<std::uint8_t>> mFrames;
};

// Runs tshark on a file and returns its standard output.
inline bool TSharkAvailable() { return ::access("/usr/bin/tshark", X_OK) == 0; }

inline std::string RunTShark(const std::string& file, const std::string& arguments) {
  const std::string command = "/usr/bin/tshark -r '" + file + "' " + arguments + " 2>/dev/null";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// The frames tshark marks malformed or with a bad IPv4 checksum: empty when all is well.
inline std::string TSharkProblems(const std::string& file) {
  return RunTShark(file, "-o ip.check_checksum:TRUE -Y '_ws.malformed || ip.checksum.status == 0 || "
                         "ip.fragment.error || ip.fragment.overlap.conflict' -T fields -e frame.number");
}

// An Ethernet frame from fixed test addresses around a payload of the given EtherType.
inline std::vector<std::uint8_t> EthernetFrame(std::uint16_t etherType, const std::vector<std::uint8_t>& payload,
                                               std::vector<std::uint8_t> destination = {0xff, 0xff, 0xff, 0xff,
                                                                                        0xff, 0xff}) {
  std::vector<std::uint8_t> f = destination;
  const std::vector<std::uint8_t> source = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  f.insert(f.end(), source.begin(), source.end());
  f.push_back(static_cast<std::uint8_t>(etherType >> 8));
  f.push_back(static_cast<std::uint8_t>(etherType));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

}  // namespace Testing
}  // namespace Calverin
