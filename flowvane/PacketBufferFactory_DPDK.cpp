#include <Calverin/PacketBufferFactory_DPDK.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/PacketBuffer_DPDK.h>

#include <rte_errno.h>
#include <rte_mbuf.h>

#include <cassert>
#include <cstdlib>
#include <new>

namespace Calverin {

PacketBufferFactory_DPDK::PacketBufferFactory_DPDK(const std::string& name, int socket, uint32_t poolSize)
    : mName(name) {
  mPool = rte_pktmbuf_pool_create(name.c_str(), poolSize, 0, PacketBuffer_DPDK::kPrivateAreaSize,
                                  kDataRoomSize, socket);
  if (!mPool) {
    FV_LOG(ERROR) << "PacketBufferFactory_DPDK: Failed to create pool. Error: " << rte_errno << " ("
                  << rte_strerror(rte_errno) << ")";
    assert(!"PacketBufferFactory_DPDK: Failed to create pool");
    std::abort();
  }
}

// The pool stays: mbufs of it may still wait in a NIC ring.
PacketBufferFactory_DPDK::~PacketBufferFactory_DPDK() = default;

Stack::PacketBuffer* PacketBufferFactory_DPDK::do_create() {
  rte_mbuf* mbuf = rte_pktmbuf_alloc(mPool);  // a reset packet mbuf: one segment, 128 bytes head room
  if (!mbuf) return mFallback.do_create();
  return new (rte_mbuf_to_priv(mbuf)) PacketBuffer_DPDK(mbuf, mVLANRoom);
}

}  // namespace Calverin
