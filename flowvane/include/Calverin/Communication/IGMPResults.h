#pragma once

#include <Calverin/Communication/CounterRecords.h>

#include <cstdint>
#include <map>

namespace Calverin {
namespace Communication {
namespace IGMP {

// The client's IGMP version of a membership and its IGMPv3 filter mode: the stack's numbers.
// On the wire an INT32 of which the low 8 bits count; the membership object tests that byte.
enum class Version : std::uint8_t { IGMPv1 = 1, IGMPv2 = 2, IGMPv3 = 3 };
enum class FilterMode : std::uint8_t { Exclude = 0, Include = 1 };

namespace ProtocolInfo {

// The counters of a port's IGMP layer: received messages from 100, sent ones from 200.
enum CounterId : int {
  Rx = 100,
  RxQuery = 101,
  RxReport = 102,
  RxIGMPv1Query = 103,
  RxIGMPv1Report = 104,
  RxIGMPv2Query = 105,
  RxIGMPv2Report = 106,
  RxIGMPv2LeaveGroup = 107,
  RxIGMPv3Query = 108,
  RxIGMPv3Report = 109,
  Tx = 200,
  TxReport = 201,
  TxIGMPv1Report = 202,
  TxIGMPv2Report = 203,
  TxIGMPv2LeaveGroup = 204,
  TxIGMPv3Report = 205,
};

// LIST[INT64 time stamp, LIST[INT32 ids ascending, INT64 counts]], every id present.
using Result = Records::CounterResult<std::map<CounterId, long>>;

}  // namespace ProtocolInfo

namespace SessionInfo {

// The counters of one group membership.
enum CounterId : int {
  Rx = 100,
  RxQuery = 101,
  RxIGMPv1Report = 102,
  RxIGMPv2Report = 103,
  Tx = 200,
  TxIGMPv1Report = 201,
  TxIGMPv2Report = 202,
  TxIGMPv2LeaveGroup = 203,
  TxIGMPv3Report = 204,
};

using Result = Records::CounterResult<std::map<CounterId, long>>;

}  // namespace SessionInfo

}  // namespace IGMP
}  // namespace Communication
}  // namespace Calverin
