/*
 * For each received data, appends the session, a copy of its bytes and its receive time to
 * mReceived, in arrival order. getLLP returns the lower protocol given at construction.
 */
#pragma once

#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Testing {

// An upper layer that records what it receives.
class RecordingLayer : public Stack::Protocol {
 public:
  struct Received {
    // Not owned; only valid while that session lives.
    Stack::Session* session;
    std::vector<std::uint8_t> payload;
    Stack::ReceivedBytes::TimePoint time;
  };

  RecordingLayer(Stack::ProtocolStack& stack, Stack::Protocol& lower)
      : Protocol(stack, [this](Stack::Internal, Stack::Session& s, const Stack::ReceivedData& d) {
          const auto& bytes = Stack::GetReceivedBytes(d);
          // The bytes are copied into the record's own vector.
          mReceived.push_back({&s, std::vector<std::uint8_t>(bytes.data, bytes.data + bytes.length),
                               bytes.receiveTime});
        }),
        mLower(lower) {}
  Protocol& getLLP() override { return mLower; }
  const Protocol& getLLP() const override { return mLower; }

  std::vector<Received> mReceived;

 private:
  Protocol& mLower;
};

}  // namespace Testing
}  // namespace Calverin
