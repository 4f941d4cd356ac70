#pragma once

namespace Calverin {
namespace Stack {

// The UDP layer has no settings.
struct UDPConfig {};

}  // namespace Stack
}  // namespace Calverin
