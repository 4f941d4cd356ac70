#pragma once

namespace Calverin {
namespace Stack {

// Whether a resolution may be answered from the ARP cache.
enum class UseARPCache : int {
  Yes = 0,
  No = 1,
};

}  // namespace Stack
}  // namespace Calverin
