#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

// The bytes that all connections of one server may hold in receive buffers, that is in
// messages they have not yet received whole. Each connection may announce a large
// message and send it slowly; without a bound over all of them, many such connections
// would take the server's memory. Used on the server's event-loop thread only.
class ReceiveBudget {
 public:
  // Several messages of the largest size at once, and well within a small server's memory.
  static constexpr std::size_t DefaultLimit = 256 * 1024 * 1024;

  explicit ReceiveBudget(std::size_t limit = DefaultLimit) : mLimit(limit) {}

  std::size_t limit() const { return mLimit; }
  std::size_t used() const { return mUsed; }

  // Counts one connection closed for its message. True when that is to be logged: at most
  // once a second, so that a flood of refusals does not flood the log; `reason` is then
  // "its incomplete message would exceed the budget of <limit> bytes for the incomplete
  // messages of all connections", with " (<n> more closed since the last warning)" after
  // refusals that were not logged.
  bool noteRefusal(std::string& reason);

  // What one connection's receive buffer holds of the budget, by its capacity; given back
  // when the share is destroyed.
  class Share {
   public:
    // Without a budget the share only counts.
    explicit Share(std::shared_ptr<ReceiveBudget> budget) : mBudget(std::move(budget)) {}
    ~Share();

    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Gives `buffer` a capacity of at least `capacity` bytes (exactly that when it has to
    // grow). False, with buffer and share unchanged, when the budget cannot take it.
    bool grow(std::string& buffer, std::size_t capacity);
    // Gives back what a buffer of at most `kept` bytes holds above that, keeping its bytes.
    void trim(std::string& buffer, std::size_t kept);
    std::size_t held() const { return mHeld; }
    ReceiveBudget* budget() const { return mBudget.get(); }

   private:
    bool hold(std::size_t bytes);

    std::shared_ptr<ReceiveBudget> mBudget;
    std::size_t mHeld = 0;
  };

 private:
  const std::size_t mLimit;
  std::size_t mUsed = 0;
  std::size_t mUnlogged = 0;  // refusals since the last logged one
  std::chrono::steady_clock::time_point mLastLogged{};
  bool mLogged = false;
};

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
