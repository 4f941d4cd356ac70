#pragma once

#include <Calverin/Controllers/Controller.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

class FlowvaneInterface;

// One packet dump of a traffic interface as clients see it: records the frames that the
// interface sends and receives, optionally filtered and cut to a snapshot length, as a
// pcap stream that the client downloads in parts while the dump runs. The root of its own
// tree (no port, no stack); made with new, owning itself until `destroy`. RPC thread only.
class PacketDumpController : public Controller<PacketDumpController> {
 public:
  static constexpr std::int32_t kMinimumSnapshotLength = 1;
  static constexpr std::int32_t kMaximumSnapshotLength = 1000000;
  // A part must fit one RPC reply body (67108864 bytes) with room for the reply's envelope.
  static constexpr std::uint32_t kMaximumPartLength = 67108864 - 4096;

  static PacketDumpController& Create(FlowvaneInterface& interface);

  // A packet dump has neither: std::runtime_error "...: not available".
  const Stack::ProtocolStack& getProtocolStack() const override;
  Stack::ProtocolStack& getProtocolStack() override;
  const FlowvanePortController& getFlowvanePortController() const override;
  FlowvanePortController& getFlowvanePortController() override;
  void do_finalize() override;

  // No change when already running / already stopped. Stopping discards undownloaded data.
  void start();
  void stop();
  bool isRunning() const;

  std::int32_t getSnapshotLength() const;
  // ConfigAttemptedDuringRun while running; ConfigError outside 1 to 1000000.
  void setSnapshotLength(std::int32_t length);
  const std::string& getFilter() const;
  // ConfigAttemptedDuringRun while running; a text that does not compile fails as
  // BPFFilter::BadFilter. The empty text records every frame.
  void setFilter(std::string filter);

  // Moves up to `count` bytes of the running dump's pcap stream to the caller, never more
  // than the dump holds nor than one reply can carry. "PacketDump is not active" while
  // stopped; a negative count is a ConfigError.
  std::string getData(std::int32_t count);

  class Impl;

 private:
  explicit PacketDumpController(FlowvaneInterface& interface);
  ~PacketDumpController() override;

  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
