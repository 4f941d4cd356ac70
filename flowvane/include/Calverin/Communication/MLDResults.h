#pragma once

#include <Calverin/Communication/CounterRecords.h>

#include <cstdint>
#include <map>

namespace Calverin {
namespace Communication {
namespace MLD {

// The client's MLD version of a listener session and its MLDv2 filter mode: the stack's
// numbers. On the wire an INT32 of which the low 8 bits count; the session object tests them.
enum class Version : std::uint8_t { MLDv1 = 1, MLDv2 = 2 };
enum class FilterMode : std::uint8_t { Exclude = 0, Include = 1 };

namespace ProtocolInfo {

// The counters of a port's MLD layer: received messages from 100, sent ones from 200.
enum CounterId : int {
  Rx = 100,
  RxQuery = 101,
  RxReport = 102,
  RxMLDv1Query = 103,
  RxMLDv1Report = 104,
  RxMLDv1Done = 105,
  RxMLDv2Query = 106,
  RxMLDv2Report = 107,
  Tx = 200,
  TxReport = 201,
  TxMLDv1Report = 202,
  TxMLDv1Done = 203,
  TxMLDv2Report = 204,
};

// LIST[INT64 time stamp, LIST[INT32 ids ascending, INT64 counts]], every id present.
using Result = Records::CounterResult<std::map<CounterId, long>>;

}  // namespace ProtocolInfo

namespace SessionInfo {

// The counters of one listener session.
enum CounterId : int {
  Rx = 100,
  RxQuery = 101,
  RxMLDv1Report = 102,
  Tx = 200,
  TxMLDv1Report = 201,
  TxMLDv1Done = 202,
  TxMLDv2Report = 203,
};

using Result = Records::CounterResult<std::map<CounterId, long>>;

}  // namespace SessionInfo

}  // namespace MLD
}  // namespace Communication
}  // namespace Calverin
