/*
 * Tests reading a PacketDump's pcap file back through consume_data, in a capture directory per
 * test process. The fixture makes the directory, sets KQDATACAPTUREPATH to it and names the file
 * in mConfig; teardown deletes the directory and its contents. One test offers three 300-byte
 * frames and reads with the largest count until the whole file has arrived; the other deletes the
 * file and expects an empty part.
 */
#include <Calverin/Engine/PacketDump.h>
#include <Calverin/Engine/PacketDumpConfig.h>
#include <Calverin/Engine/PacketInfo.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Calverin {
namespace {

namespace fs = std::filesystem;

// A file dump in a capture directory of its own.
class FileDumpStorageTest : public ::testing::Test {
 protected:
  // The pid in the directory name keeps test processes that run at the same time apart.
  FileDumpStorageTest() : mDirectory(fs::temp_directory_path() / ("fv-dumpfile-" + std::to_string(::getpid()))) {
    fs::create_directories(mDirectory);
    ::setenv("KQDATACAPTUREPATH", mDirectory.c_str(), 1);
    mConfig.mFileName = (mDirectory / "virtual0-1.pcap").string();
  }
  ~FileDumpStorageTest() override { fs::remove_all(mDirectory); }

  fs::path mDirectory;
  PacketDumpConfig mConfig;
};

TEST_F(FileDumpStorageTest, TheLargestCountYieldsOnlyWhatTheFileHolds) {
  PacketDump dump(mConfig);
  const std::vector<std::uint8_t> frame(300, 0x5A);
  for (int i = 0; i < 3; ++i) dump.offer(frame.data(), 300, PacketInfo());
  // A 24-byte file header, then per frame a 16-byte record header and 300 bytes: 24 + 3 * 316 =
  // 972.
  const std::size_t total = 24 + 3 * (16 + 300);
  std::string stream;
  // Polls up to 500 times, 10 ms apart, since the frames may reach the file after offer returns;
  // stops once total bytes are in.
  for (int i = 0; i < 500 && stream.size() < total; ++i) {
    const std::string part = dump.consume_data(std::numeric_limits<std::uint32_t>::max());
    EXPECT_LE(part.capacity(), std::size_t{1} << 20);  // sized by the file, not by the count
    stream += part;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(stream.size(), total);
  // With the whole file read, a further read yields nothing.
  EXPECT_EQ(dump.consume_data(std::numeric_limits<std::uint32_t>::max()), "");
}

TEST_F(FileDumpStorageTest, AFileNotMadeYetGivesEmptyParts) {
  PacketDump dump(mConfig);
  fs::remove(mConfig.mFileName);  // as if the writer could not make it
  EXPECT_EQ(dump.consume_data(4096), "");
}

}  // namespace
}  // namespace Calverin
