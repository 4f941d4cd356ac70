#pragma once

namespace Calverin {
namespace Stack {

// The record of a received frame that a layer hands, with the arrival session,
// to the receive function of the layer above. The stack core only passes it on;
// the receive path defines what it carries.
struct ReceivedData {};

}  // namespace Stack
}  // namespace Calverin
