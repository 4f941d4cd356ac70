#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

// The requests of one echo session that wait for their replies, by sequence number: at most
// one per number and no time limit. Stack thread only.
class ICMPEchoPending {
 public:
  // The future of the request's reply. While an earlier request of the same number still
  // waits, it keeps its entry and the new future is broken at once.
  std::future<std::uint16_t> add(std::uint16_t sequence) {
    auto promise = std::make_shared<std::promise<std::uint16_t>>();
    std::future<std::uint16_t> future = promise->get_future();
    if (!mPending.count(sequence)) mPending.emplace(sequence, std::move(promise));
    return future;
  }
  // A reply arrived: its waiting request, if any, completes with the number.
  void complete(std::uint16_t sequence) {
    const auto it = mPending.find(sequence);
    if (it == mPending.end()) return;
    const std::shared_ptr<std::promise<std::uint16_t>> promise = std::move(it->second);
    mPending.erase(it);
    promise->set_value(sequence);
  }
  std::size_t size() const { return mPending.size(); }

 private:
  std::map<std::uint16_t, std::shared_ptr<std::promise<std::uint16_t>>> mPending;
};

}  // namespace Stack
}  // namespace Calverin
