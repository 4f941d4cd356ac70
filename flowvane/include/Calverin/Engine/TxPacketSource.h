#pragma once

#include <Calverin/Stack/Packet.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace Calverin {

class TxLock;

class TxContext;

// Where a transmit context takes the stack packets it sends: implemented by
// the traffic ports, which queue what their protocol stacks send. A source
// tells its context (TxContext::markReady) when its queue stops being empty,
// so that the transmit thread visits only the sources with something to send.
class TxPacketSource {
 public:
  virtual ~TxPacketSource() = default;
  // Bytes queued and not yet taken.
  virtual uint32_t getPendingBytes() const = 0;
  // Moves the queued packets to the end of `out`; answers their bytes.
  virtual uint32_t consume_impl(TxLock& lock, std::vector<Stack::Packet>& out,
                                std::chrono::system_clock::time_point now) = 0;

 private:
  friend class TxContext;
  // Whether a context takes this source's packets; kept under that context's ready flag.
  bool mInTxContext = false;
};

}  // namespace Calverin
