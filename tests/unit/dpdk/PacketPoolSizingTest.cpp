/*
 * Tests the helpers that size and create DPDK packet pools: byte formatting, the one-line
 * description of a pool's need, extraction of the EAL arguments that set memory, and
 * CreatePacketPool's refusal of a pool EAL cannot hold. The last test depends on StartDPDK's 256
 * MiB no-hugepage setup and checks the log lines in their order.
 */
#include <Calverin/Engine/PacketPoolSizing.h>

#include "DPDKTestSupport.h"
#include "LogCapture.h"

#include <rte_errno.h>
#include <rte_mempool.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace Calverin {
namespace {

using namespace Testing;

TEST(PacketPoolSizingTest, BytesReadAsPeopleWriteThem) {
  // Below 1024 the count is shown in bytes; above that, binary units with one decimal: 18251776 /
  // 2^20 = 17.41 gives 17.4 MiB, and 8576000000 / 2^30 = 7.99 rounds to 8.0 GiB.
  const std::pair<uint64_t, const char*> cases[] = {
      {812, "812 bytes"},
      {1024, "1.0 KiB"},
      {18251776, "17.4 MiB"},
      {536870912, "512.0 MiB"},
      {1000000ull * 8576, "8.0 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, FormatBytes(c.first)) << c.first;
  // 2048 × 8576 = 17563648 bytes, 16.75 MiB, shown as 16.8.
  EXPECT_EQ("2048 buffers x 8576 bytes = 16.8 MiB", DescribePoolNeed(2048, 8576));
}

TEST(PacketPoolSizingTest, OnlyTheArgumentsThatSizeEALMemoryAreNamed) {
  // In these cases --no-huge, -m (separate or joined), --socket-mem, --socket-limit and
  // --in-memory are kept in order and all else is dropped; a trailing -m with no value stays
  // alone, and an empty list gives "".
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--no-huge", "-m", "512", "--no-pci", "--vdev=net_af_packet0,iface=veth0"}, "--no-huge -m 512"},
      {{"-m4096", "--no-shconf"}, "-m4096"},
      {{"--socket-mem", "1024,0", "--socket-limit=2048,0"}, "--socket-mem 1024,0 --socket-limit=2048,0"},
      {{"--in-memory", "-l", "0-3"}, "--in-memory"},
      {{"--vdev=net_null0", "-m"}, "-m"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, MemoryArguments(c.first));
}

TEST(PacketPoolSizingTest, APoolTooLargeForEALIsRefusedWithTheSettingThatLowersIt) {
  StartDPDK();  // 256 MiB without hugepages
  PacketPoolRequest request;
  request.name = "sizing-too-large";
  // 1000000 buffers of 8320 bytes is about 8.3 GB, far beyond 256 MiB before any per-buffer
  // overhead.
  request.buffers = 1000000;
  request.dataRoom = 8320;
  request.socket = SOCKET_ID_ANY;
  request.variable = "FLOWVANE_DPDK_STACK_POOL";
  request.element = "stackpoolsize";
  LogCapture log(Logging::INFO);
  EXPECT_EQ(nullptr, CreatePacketPool(request));
  EXPECT_EQ(ENOMEM, rte_errno);
  const auto lines = log.lines();
  // Exactly two lines: the INFO need line, then an ERROR hint naming the request's variable and
  // element.
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(Logging::INFO, lines[0].first);
  EXPECT_EQ(0u, lines[0].second.find("DPDK: pool sizing-too-large needs 1000000 buffers x ")) << lines[0].second;
  EXPECT_EQ(Logging::ERROR, lines[1].first);
  const std::string& hint = lines[1].second;
  EXPECT_NE(std::string::npos, hint.find("; EAL was given 256.0 MiB (--no-huge -m 256), ")) << hint;
  EXPECT_NE(std::string::npos,
            hint.find(" of it free. Lower FLOWVANE_DPDK_STACK_POOL or <stackpoolsize> in flowvane_cfg.xml, or give EAL "
                      "more memory"))
      << hint;

  request.name = "sizing-fits";
  request.buffers = 256;
  log.clear();
  // With 256 buffers the same request fits, and only the INFO need line is logged.
  rte_mempool* pool = CreatePacketPool(request);
  ASSERT_NE(nullptr, pool);
  EXPECT_EQ(256u, pool->size);
  ASSERT_EQ(1u, log.lines().size());
  EXPECT_NE(std::string::npos, log.texts()[0].find("needs 256 buffers x ")) << log.texts()[0];
}

}  // namespace
}  // namespace Calverin
