#pragma once

#include <Calverin/Controllers/Controller.h>
#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Controllers/StreamController.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxLock.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calverin {
namespace Testing {

// A frame template of `size` bytes below a stream, added to and removed from the stream the
// way frame controllers do it, so that tearing the tree down leaves the stream without frames.
class TestFrame : public Controller<TestFrame> {
 public:
  TestFrame(StreamController& stream, std::size_t size) : Controller<TestFrame>(stream), mStream(stream) {
    std::vector<std::uint8_t> bytes(size, 0);
    const std::uint8_t header[] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x88, 0xB5};
    for (std::size_t i = 0; i < sizeof header && i < size; ++i) bytes[i] = header[i];
    mPacket.getTxPacket().assign(bytes.data(), bytes.data() + bytes.size(), 0);
    FlowvanePort& port = stream.getFlowvanePort();
    TxBigLock big(port.getPhysicalInterface(), port.getTxQueueId());
    stream.getStream().addPacket(big, mPacket);
  }

  static TestFrame& Create(StreamController& stream, std::size_t size) { return stream.createChild<TestFrame>(size); }

  void do_finalize() override {
    FlowvanePort& port = mStream.getFlowvanePort();
    TxBigLock big(port.getPhysicalInterface(), port.getTxQueueId());
    TxLock lock(port.getPhysicalInterface(), port.getTxQueueId());
    mStream.getStream().stop(lock);
    mStream.getStream().removePacket(big, mPacket);
  }

 private:
  StreamController& mStream;
  StreamPacket mPacket;
};

}  // namespace Testing
}  // namespace Calverin
