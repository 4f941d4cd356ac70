#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/SeqNum.h>
#include <Calverin/Stack/TCPSackBlock.h>

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

class TCPDecoder;

namespace TCP {

class TransmissionControlBlock;
class UnackedSegments;

// The congestion controller of one connection: slow start and congestion avoidance with
// a Tahoe-style reaction to loss in this base; NewReno and SACK recovery in the derived
// classes, each optionally with CUBIC growth. It sees every received segment of an
// established connection and hands acknowledgement and payload on to the block.
class CongestionControl {
 public:
  enum class EnableCubic : std::uint8_t { Yes = 0, No = 1 };
  enum class State : std::uint8_t {
    InitialSlowStart = 0,
    CongestionAvoidance = 1,
    Cubic = 2,
    FastRecovery = 3,
    SlowRecovery = 4,
  };
  using TimePoint = std::chrono::system_clock::time_point;
  // Bound of the SACK blocks remembered during one acknowledgement stand-still.
  static constexpr std::size_t MaxSackBlocks = 256;

  CongestionControl(TransmissionControlBlock& block, EnableCubic cubic);
  virtual ~CongestionControl() = default;

  void receive(Internal in, const TCPDecoder& decoder);
  void handleTimeout(TimePoint now);
  void enterFastRecovery(Internal in, SeqNum ack, const TCPDecoder& decoder);
  void receive_FastRecovery(Internal in, const TCPDecoder& decoder) { do_receive_FastRecovery(in, decoder); }
  bool detect_loss(Internal in, const TCPDecoder& decoder);
  void updateDupacks(SeqNum ack);
  void growCWND(const TCPDecoder& decoder);
  void growCubic(const TCPDecoder& decoder);
  void multiplicatively_decrease_ssthresh();
  void update_sack_scoreboard(const TCPDecoder& decoder, TCPSackBlock block);

  bool cubic() const { return mEnableCubic == EnableCubic::Yes; }

  TransmissionControlBlock& mControlBlock;
  State mState = State::InitialSlowStart;
  EnableCubic mEnableCubic;
  std::uint32_t mMss;
  std::uint32_t mCwnd;
  std::uint32_t mSsthresh;
  std::uint32_t mNumDupacks = 0;
  std::uint32_t mBytesAcked = 0;
  boost::optional<SeqNum> mRecoveryPoint;
  std::map<TCPSackBlock, std::uint32_t> mSackBlocks;
  double mK = 0;
  double mWmax = 0;
  double mEpochStart = 0;

 protected:
  virtual void do_enterFastRecovery(Internal in, SeqNum ack, const TCPDecoder& decoder);
  virtual void do_receive_FastRecovery(Internal in, const TCPDecoder& decoder);

  // The block's acknowledgement and payload steps for a segment.
  void passOn(Internal in, const TCPDecoder& decoder);
  std::uint32_t flight() const;
  void runStateHandler(Internal in, const TCPDecoder& decoder);
};

class NewRenoWithCubic : public CongestionControl {
 public:
  NewRenoWithCubic(TransmissionControlBlock& block, EnableCubic cubic) : CongestionControl(block, cubic) {}
  bool mPartialAckSeen = false;

 protected:
  void do_enterFastRecovery(Internal in, SeqNum ack, const TCPDecoder& decoder) override;
  void do_receive_FastRecovery(Internal in, const TCPDecoder& decoder) override;
};

class Sack : public CongestionControl {
 public:
  Sack(TransmissionControlBlock& block, EnableCubic cubic);
  std::uint32_t get_pipe(UnackedSegments& unacked);
  void recovery(Internal in, const TCPDecoder& decoder);
  SeqNum mHighRxt;

 protected:
  void do_enterFastRecovery(Internal in, SeqNum ack, const TCPDecoder& decoder) override;
  void do_receive_FastRecovery(Internal in, const TCPDecoder& decoder) override;
};

// The controller for the block's effective algorithm; throws std::runtime_error
// "Invalid Congestion Avoider type" for an unknown one.
std::shared_ptr<CongestionControl> MakeCongestionAvoider(TransmissionControlBlock& block);

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
