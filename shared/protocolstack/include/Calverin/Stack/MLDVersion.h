#pragma once

#include <ostream>

namespace Calverin {
namespace Stack {

// The version of the multicast-listener protocol a listener session speaks.
enum class MLDVersion : int { MLDv1 = 1, MLDv2 = 2 };

// What an MLDv2 listener's source list means: exclude 0 (every source but those), include 1.
enum class MLDv2FilterMode : int { Exclude = 0, Include = 1 };

// "MLDv1", "MLDv2", or the number.
std::ostream& operator<<(std::ostream& os, MLDVersion version);

}  // namespace Stack
}  // namespace Calverin
