#pragma once

#include <Calverin/Communication/RTPResults.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/Controllers/RTCPController.h>
#include <Calverin/Controllers/RTPController.h>

#include <PortsFixture.h>
#include <RpcLoop.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace Calverin {
namespace Testing {

// The value of one id of a result map (-1 when it is missing).
template <typename K>
long Value(const Communication::FastMap<K, long>& map, K id) {
  for (std::size_t i = 0; i < map.mKeys.size(); ++i)
    if (map.mKeys[i] == id) return map.mValues[i];
  return -1;
}

// Two emulated hosts back to back: A 198.18.0.1 on virtual0, B 198.18.0.2 on virtual1.
class RTPPairFixture : public PortsFixture {
 protected:
  explicit RTPPairFixture(const std::string& tag) : PortsFixture(tag) {
    mA = &makeIPv4Host("virtual0", "a", "198.18.0.1").getFlowvanePortController();
    mB = &makeIPv4Host("virtual1", "b", "198.18.0.2").getFlowvanePortController();
  }

  // One block of `count` packets of 160 octets, 160 timestamp units apart.
  static std::vector<Communication::RTP::PayloadBlock> Voice(int count, int size = 160) {
    Communication::RTP::PayloadBlock block;
    block.packetSize = size;
    block.payloadType = 0;
    block.timestampIncrement = 160;
    block.repeatCount = count;
    block.payload.assign(std::size_t(size), 'v');
    return {block};
  }

  RTPController& sender(RTPController& rtp, const char* remote, int remotePort, long ssrc) {
    rtp.setRemoteAddress(remote);
    rtp.setRemotePort(remotePort);
    rtp.setLocalSSRC(ssrc);
    return rtp;
  }

  static long Sent(RTPController& rtp) {
    return Value(rtp.getOutboundResult(), Communication::RTP::PacketCount);
  }
  // The source's "packets received" (id 6), 0 before it is known.
  static long Received(RTPController& rtp, long ssrc) {
    for (const auto& source : rtp.getInboundResults())
      if (Value(source, Communication::RTP::SSRC) == ssrc) return Value(source, Communication::RTP::PacketsReceived);
    return 0;
  }
  // The text of what f throws, "no error" when it returns.
  template <typename F>
  static std::string ErrorOf(F f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  bool Await(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitFor(mServer, done, limit);
  }

  FlowvanePortController* mA = nullptr;
  FlowvanePortController* mB = nullptr;
};

}  // namespace Testing
}  // namespace Calverin
