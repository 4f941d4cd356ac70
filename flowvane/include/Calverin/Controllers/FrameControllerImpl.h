#pragma once

#include <Calverin/Engine/BasicSnapshot.h>
#include <Calverin/Controllers/FrameController.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxLock.h>

#include <boost/circular_buffer.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <vector>

namespace Calverin {

class FlowvanePort;

// The state of a FrameController; the template's listener for closed windows.
class FrameController::Impl : public StreamPacket::Listener {
 public:
  Impl(FlowvanePort& port, StreamController& parent, Stream& stream);
  ~Impl() override;

  // Runs with the port's TxLock held, on the transmit or the RPC thread; never allocates.
  void onSnapshotCreated(TxLock& lock, const BasicSnapshot& window) override;
  size_t getWindowsKept() const override { return mSnapshotBufferLength; }

  TxLock lockTx() const;
  // Stops the stream and takes the template out of it, once.
  void detach();

  // Where each tag goes from the tag settings, as if it were enabled.
  unsigned timeTagPosition() const;
  unsigned sequenceTagPosition() const;
  // Writes both positions (0 for a disabled tag) into the template, which restarts its
  // sequence numbers.
  void writeTagPositions();
  // Parses the bytes into the template; refuses more VLAN tags than the interface has.
  void applyBytes(const std::vector<uint8_t>& bytes);

  FlowvanePort& mPort;
  StreamController& mStreamController;
  Stream& mStream;
  StreamPacket mStreamPacket;
  bool mTimeTagEnabled = false;
  bool mTimeTagAutomatic = true;
  uint16_t mTimeTagOffset = 8;
  bool mSequenceTagEnabled = false;
  bool mSequenceTagAutomatic = true;
  uint16_t mSequenceTagOffset = 8;
  int64_t mSnapshotInterval = 1000000000;
  uint32_t mSnapshotBufferLength = 6;
  boost::optional<BasicSnapshot> mCumulative;
  boost::circular_buffer<BasicSnapshot> mIntervalSnapshots;
  boost::circular_buffer<BasicSnapshot> mCumulativeSnapshots;
  std::vector<uint8_t> mBytes;
  bool mAttached = false;
};

}  // namespace Calverin
