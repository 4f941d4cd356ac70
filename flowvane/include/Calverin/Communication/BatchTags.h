#pragma once

namespace Calverin {
namespace Communication {

// Command T acting on one object named by a RemoteId.
template <typename T>
struct Bound {};

// The "/Batch" form of a command: the same getter applied to a list of objects.
template <typename T>
struct Batch {};

}  // namespace Communication
}  // namespace Calverin
