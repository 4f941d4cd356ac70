#pragma once

#include <Calverin/Stack/PacketBufferFactory.h>
#include <Calverin/Stack/PacketBufferFactory_Default.h>

#include <cstdint>
#include <string>

struct rte_mempool;

namespace Calverin {

// Makes PacketBuffer_DPDKs from a pool of its own; heap buffers when the pool is empty.
class PacketBufferFactory_DPDK : public Stack::PacketBufferFactory {
 public:
  static constexpr uint32_t kDefaultPoolSize = 1000000;
  static constexpr uint16_t kDataRoomSize = 8320;

  // Creates the pool on the NUMA socket (SOCKET_ID_ANY for any); a failure ends the
  // process.
  PacketBufferFactory_DPDK(const std::string& name, int socket, uint32_t poolSize = kDefaultPoolSize);
  ~PacketBufferFactory_DPDK();
  PacketBufferFactory_DPDK(const PacketBufferFactory_DPDK&) = delete;
  PacketBufferFactory_DPDK& operator=(const PacketBufferFactory_DPDK&) = delete;

  Stack::PacketBuffer* do_create() override;

  // Set before any buffer is made: every buffer keeps a 4-byte room for a VLAN tag.
  void setVLANRoom(bool on) { mVLANRoom = on; }
  bool getVLANRoom() const { return mVLANRoom; }
  const std::string& getName() const { return mName; }
  rte_mempool* getPool() const { return mPool; }

 private:
  std::string mName;
  rte_mempool* mPool = nullptr;
  Stack::PacketBufferFactory_Default mFallback;
  bool mVLANRoom = false;
};

}  // namespace Calverin
