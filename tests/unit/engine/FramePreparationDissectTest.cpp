/*
 * Checks prepared stream frames with tshark. One UDP template gets random sizes, layer-3 and
 * layer-4 length corrections, IPv4 and layer-4 checksum offload and a stepping source port. A
 * Stream sends it 300 times through ManualTransmit, and the recorded frames are written to a
 * temporary pcap file. Each line tshark prints must report correct lengths, good checksums, the
 * expected port and no malformed marker. The test is skipped when tshark is not installed.
 */
#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Stack/Random.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxBigLock.h>

#include "RecordingInterface.h"
#include "TestFrames.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace Calverin {
namespace {

using namespace Testing;

// Size modifier drawing each frame size from Stack::GetRandomNumber between mMin and mMax.
class RandomSizes : public SizeModifier {
 public:
  RandomSizes(uint16_t minimum, uint16_t maximum) : mMin(minimum), mMax(maximum) {}
  uint16_t getNextSize() override {
    return static_cast<uint16_t>(Stack::GetRandomNumber(static_cast<unsigned>(mMin), static_cast<unsigned>(mMax)));
  }
  uint16_t getMinSize() const override { return mMin; }
  uint16_t getMaxSize() const override { return mMax; }
  // The sum is taken in int, so no uint16_t overflow: (60 + 1518 + 1) / 2 = 789.
  uint16_t getAverageSize() const override { return static_cast<uint16_t>((mMin + mMax + 1) / 2); }

 private:
  uint16_t mMin, mMax;
};

// Writes frames as Ethernet records with a 65535 snap length; an ASSERT failure returns from this
// function early.
void WritePcap(const std::string& path, const std::vector<RecordingInterface::Sent>& frames) {
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  ASSERT_NE(nullptr, dead);
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  ASSERT_NE(nullptr, dumper);
  for (const auto& f : frames) {
    pcap_pkthdr header{};
    // f.now is in nanoseconds: 1700000000000001500 gives tv_sec 1700000000 and tv_usec 1.
    header.ts.tv_sec = f.now / 1000000000;
    header.ts.tv_usec = (f.now % 1000000000) / 1000;
    header.caplen = header.len = static_cast<bpf_u_int32>(f.bytes.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, f.bytes.data());
  }
  pcap_dump_close(dumper);
  pcap_close(dead);
}

// Gives what the command prints, with stderr too when the command redirects it; an empty string if
// popen fails.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

// Random sizes and a changing UDP source port with length and checksum
// corrections on: every frame must dissect with correct lengths and checksums.
TEST(FramePreparationDissectTest, EveryFrameHasCorrectLengthsAndChecksums) {
  if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark not installed";
  ManualTransmit tx;
  SpinFlag bigFlag;
  StreamPacket packet;
  const Bytes frame = UdpFrame(100, 1000, 50000);
  packet.getTxPacket().assign(frame.data(), frame.data() + frame.size(), 0);
  // Both checksums are enabled and marked dirty, so every built frame has them computed.
  packet.getTxPacket().setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
  packet.getTxPacket().markDirty(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
  packet.setEnabledLengthCorrections(StreamPacket::Layer3Length | StreamPacket::Layer4Length);
  packet.setSizeModifier(std::make_unique<RandomSizes>(60, 1518));
  packet.setTimeTagOffset(16);
  packet.setSequenceTagOffset(8);
  FieldModifier sourcePort;
  // 14 Ethernet + 20 IPv4 bytes puts offset 34 on the UDP source port.
  sourcePort.mOffset = 34;
  sourcePort.mLength = 2;
  sourcePort.mMinimum = sourcePort.mCurrent = 1000;
  sourcePort.mMaximum = 1099;
  // Steps of 7 from 1000 give 1000, 1007 ... 1098 (15 values); the next, 1105, passes 1099 and
  // goes back to 1000.
  sourcePort.mStep = 7;
  packet.addFieldModifier(sourcePort);
  Stream stream;
  stream.setFrameInterval(std::chrono::microseconds(1));
  {
    // Adding and removing the packet takes the big lock; start, consume and stop take the TxLock.
    TxBigLock big(bigFlag);
    stream.addPacket(big, packet);
  }
  const int64_t t = 1700000000000000000;
  {
    TxLock lock(tx.flag);
    stream.start(lock, ManualTransmit::At(t));
    for (int i = 0; i < 300; ++i) {
      tx.refillBuckets();
      // Each pass moves the time by 1000 ns; 300 passes yield the 300 frames asserted below.
      stream.consume(lock, tx.batch, tx.snapshot, ManualTransmit::At(t + i * 1000));
    }
    stream.stop(lock);
  }
  {
    TxBigLock big(bigFlag);
    stream.removePacket(big, packet);
  }
  packet.removeFieldModifier(sourcePort);
  const auto& sent = tx.interface.mSent;
  ASSERT_EQ(300u, sent.size());

  char path[] = "/tmp/fv-dissect-XXXXXX.pcap";
  // The suffix length of 5 keeps ".pcap" after the replaced XXXXXX.
  const int fd = mkstemps(path, 5);
  ASSERT_GE(fd, 0);
  // Only the name is needed; pcap_dump_open reopens the file by path.
  close(fd);
  WritePcap(path, sent);
  const std::string out = RunCommand(std::string("tshark -n -r ") + path +
                              " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -T fields -E separator=, "
                              "-e frame.len -e ip.len -e ip.checksum.status -e udp.length "
                              "-e udp.checksum.status -e udp.srcport -e _ws.malformed 2>&1");
  unlink(path);
  std::istringstream lines(out);
  std::string line;
  size_t count = 0;
  bool sawSmall = false, sawLarge = false;
  while (std::getline(lines, line)) {
    // That line is a tshark notice, not a frame.
    if (line.find("Running as user") != std::string::npos) continue;
    SCOPED_TRACE(line);
    // Starting values of 9 make a missing checksum field fail the status checks.
    unsigned frameLength = 0, ipLength = 0, ipStatus = 9, udpLength = 0, udpStatus = 9, port = 0;
    char malformed[32] = "";
    const int fields = sscanf(line.c_str(), "%u,%u,%u,%u,%u,%u,%31s", &frameLength, &ipLength, &ipStatus,
                              &udpLength, &udpStatus, &port, malformed);
    // A seventh field would be tshark's malformed marker.
    ASSERT_EQ(6, fields);  // no malformed marker
    EXPECT_EQ(sent[count].bytes.size(), frameLength);
    EXPECT_EQ(frameLength - 14, ipLength);
    EXPECT_EQ(frameLength - 34, udpLength);
    // Status 1 is what tshark reports for a checksum it verified as good.
    EXPECT_EQ(1u, ipStatus) << "IPv4 checksum";
    EXPECT_EQ(1u, udpStatus) << "UDP checksum";
    EXPECT_EQ(1000u + 7 * (count % 15), port);  // 1000, 1007 ... 1098, then 1000 again
    // Both flags prove the random sizes spread across the range.
    sawSmall |= frameLength < 200;
    sawLarge |= frameLength > 1300;
    ++count;
  }
  EXPECT_EQ(300u, count) << out.substr(0, 2000);
  EXPECT_TRUE(sawSmall && sawLarge);
}

}  // namespace
}  // namespace Calverin
