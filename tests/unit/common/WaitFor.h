#pragma once

#include <chrono>
#include <thread>

namespace Calverin {
namespace Testing {

// Polls until the predicate holds or the limit passes -> whether it held.
template <typename Predicate>
bool WaitFor(Predicate p, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace Testing
}  // namespace Calverin
