#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MembershipClock.h>
#include <Calverin/Stack/MembershipTimer.h>
#include <Calverin/Stack/Packet.h>

#include <cstdint>
#include <future>
#include <memory>

namespace Calverin {
namespace Stack {

// The repetitions of a host's last change of reception state for one group (IGMP, MLD): the
// change is reported at once and repeated robustness − 1 times after random delays; its
// future completes when the last repetition is sent or the repetitions end early. The
// session sends the reports and arms the delays. Stack thread only.
class MembershipStateChange {
 public:
  using Action = MembershipTimer::Action;

  // The records of the pending report, without its header, and their number.
  Packet packet;
  std::uint16_t numberOfRecords = 0;

  // Repetitions are still due.
  bool isRepeating() const { return mRetransmitCount != 0 && mTimer.hasPendingEvent(); }

  // The future of a change just started: at once when nothing is repeated.
  std::future<void> started(bool repeated);

  // After the change's first report: true when repetitions follow (the session then arms the
  // first); otherwise the change is cleared.
  bool prepareRepetitions(std::uint8_t robustness);

  // The next repetition after a delay of [20, upper] milliseconds.
  void arm(Internal in, MembershipClock& clock, long upperMilliseconds, std::weak_ptr<const void> guard,
           Action action);

  // After a repetition was sent: true when more are due; otherwise the change is cleared and
  // its future completes.
  bool repeated();

  // Ends the repetitions of a pending change, whose future then completes.
  void cancel();

  // Forgets the change (its future stays pending).
  void clear();

 private:
  void complete();

  MembershipTimer mTimer;
  std::uint8_t mRetransmitCount = 0;
  std::unique_ptr<std::promise<void>> mDone;
};

}  // namespace Stack
}  // namespace Calverin
