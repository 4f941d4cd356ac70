/*
 * Names the HTTP multi-client counter ids for stream output, using a table keyed by their numeric
 * values. Ids missing from the table print through Records::NameOr with the prefix "CounterId".
 */
#include <Calverin/Communication/HTTPMultiClientResults.h>

namespace Calverin {
namespace Communication {
namespace HTTP {
namespace MultiClient {

namespace {

// Ids group by hundreds: 100s snapshot fields, 200s overall bytes and times, 300s TCP, 400s
// round-trip times and retransmissions, 500s connections and sessions, 600 to 610 one per TCP
// state, and 700 the table size. Gaps such as 240 and 500 have no name.
const Records::CounterName kNames[] = {
    {100, "Timestamp"},
    {110, "SnapshotInterval"},
    {120, "Finished"},
    {200, "RxBytes"},
    {210, "RxDuration"},
    {220, "RxTimeFirst"},
    {230, "RxTimeLast"},
    {250, "TxBytes"},
    {260, "TxDuration"},
    {270, "TxTimeFirst"},
    {280, "TxTimeLast"},
    {300, "RxBytesTCP"},
    {310, "RxSegmentsTCP"},
    {320, "RxDurationTCP"},
    {330, "RxTimeFirstTCP"},
    {340, "RxTimeLastTCP"},
    {350, "TxBytesTCP"},
    {360, "TxSegmentsTCP"},
    {370, "TxDurationTCP"},
    {380, "TxTimeFirstTCP"},
    {390, "TxTimeLastTCP"},
    {400, "AverageRoundTripTime"},
    {410, "MinimumRoundTripTime"},
    {420, "MaximumRoundTripTime"},
    {430, "Retransmissions"},
    {510, "ConnectionAttemptsStarted"},
    {520, "ConnectionAttemptsSucceeded"},
    {530, "ConnectionAttemptsAborted"},
    {540, "ConnectionAttemptsRefused"},
    {550, "SessionsActive"},
    {560, "SessionsFinished"},
    {570, "SessionsAborted"},
    {580, "SessionsResetByPeer"},
    {600, "State_Closed"},
    {601, "State_Listen"},
    {602, "State_SynReceived"},
    {603, "State_SynSent"},
    {604, "State_Established"},
    {605, "State_FinWait1"},
    {606, "State_FinWait2"},
    {607, "State_Closing"},
    {608, "State_CloseWait"},
    {609, "State_LastAck"},
    {610, "State_TimeWait"},
    {700, "ConnectionTableSize"},
};

}  // namespace

std::ostream& operator<<(std::ostream& os, CounterId id) {
  // There is no ConvertCounterId here; the text is built inline with the plain "CounterId" prefix.
  return os << Records::NameOr(kNames, static_cast<int>(id), "CounterId");
}

}  // namespace MultiClient
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
