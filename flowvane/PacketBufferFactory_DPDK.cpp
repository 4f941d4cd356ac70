/*
 * Creates a DPDK packet mbuf pool through `CreatePacketPool` and builds packet buffers in it. Each
 * `PacketBuffer_DPDK` object is placement-constructed in its mbuf's private area, so the object
 * and the packet share one allocation. When the pool is empty, `do_create` falls back to
 * `mFallback`.
 */
#include <Calverin/Engine/PacketBufferFactory_DPDK.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/PacketBuffer_DPDK.h>
#include <Calverin/Engine/PacketPoolSizing.h>

#include <rte_errno.h>
#include <rte_mbuf.h>

#include <cassert>
#include <cstdlib>
#include <new>

namespace Calverin {

PacketBufferFactory_DPDK::PacketBufferFactory_DPDK(const std::string& name, int socket, uint32_t poolSize)
    : mName(name) {
  PacketPoolRequest request;
  request.name = name;
  request.buffers = poolSize;
  request.privateSize = PacketBuffer_DPDK::kPrivateAreaSize;
  request.dataRoom = kDataRoomSize;
  request.socket = socket;
  // These names appear in the shortage hint as the settings that size this pool.
  request.variable = "FLOWVANE_DPDK_STACK_POOL";
  request.element = "stackpoolsize";
  mPool = CreatePacketPool(request);
  // The factory cannot work without its pool: the failure is logged with the DPDK error, then the
  // process aborts in every build.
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
  // An empty pool is not an error; the fallback factory supplies the buffer instead.
  if (!mbuf) return mFallback.do_create();
  // No heap allocation: the object's memory is the mbuf's private area, and its `release` later
  // frees both.
  return new (rte_mbuf_to_priv(mbuf)) PacketBuffer_DPDK(mbuf, mVLANRoom);
}

}  // namespace Calverin
