#pragma once

#include <Calverin/Stack/ICMPv4Stats.h>

namespace Calverin {
namespace Stack {

// The four echo counters of an ICMPv6 echo session, and their Snapshot per identifier: the
// same as ICMPv4's, with Echo Request meaning type 128 and Echo Reply type 129.
using ICMPv6Stats = ICMPv4Stats;

}  // namespace Stack
}  // namespace Calverin
