/*
 * Keeps the memory that incoming messages hold within one shared limit. Each Share records how
 * many bytes its buffer holds and keeps the budget's used total in step. grow refuses when the
 * total would pass the limit, trim shrinks an oversized buffer and records the new size, and the
 * destructor gives the share back. noteRefusal allows at most one warning per second and counts
 * the refusals it holds back.
 */
#include <Calverin/RPC/MessageProtocol/ReceiveBudget.h>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

bool ReceiveBudget::noteRefusal(std::string& reason) {
  const auto now = std::chrono::steady_clock::now();
  // For example, refusals at 0 s, 0.4 s, 0.9 s and 1.2 s: only the first and the last return true,
  // and the last reason reports 2 more.
  if (mLogged && now - mLastLogged < std::chrono::seconds(1)) {
    ++mUnlogged;
    return false;
  }
  reason = "its incomplete message would exceed the budget of " + std::to_string(mLimit) +
           " bytes for the incomplete messages of all connections";
  if (mUnlogged) reason += " (" + std::to_string(mUnlogged) + " more closed since the last warning)";
  mUnlogged = 0;
  mLastLogged = now;
  mLogged = true;
  return true;
}

ReceiveBudget::Share::~Share() { hold(0); }

bool ReceiveBudget::Share::hold(std::size_t bytes) {
  // Without a budget only the count is kept, and nothing is refused.
  if (!mBudget) {
    mHeld = bytes;
    return true;
  }
  // Shrinking is always allowed; growth is allowed only while used - held + bytes stays within the
  // limit. For example, with a limit of 100, 90 used and 30 of them held here, a request for 40
  // passes and 41 fails.
  if (bytes > mHeld && mBudget->mUsed - mHeld + bytes > mBudget->mLimit) return false;
  mBudget->mUsed = mBudget->mUsed - mHeld + bytes;
  mHeld = bytes;
  return true;
}

bool ReceiveBudget::Share::grow(std::string& buffer, std::size_t capacity) {
  if (capacity <= buffer.capacity()) return true;
  if (!hold(capacity)) return false;
  // A fresh string takes exactly what it is asked for; growing in place may double.
  std::string grown;
  grown.reserve(capacity);
  grown.append(buffer);
  buffer.swap(grown);
  // Records the real capacity, which can be larger than the capacity asked for.
  hold(buffer.capacity());
  return true;
}

void ReceiveBudget::Share::trim(std::string& buffer, std::size_t kept) {
  // A copy replaces the buffer only when its contents fit within kept but its capacity is larger
  // than kept.
  if (buffer.capacity() > kept && buffer.size() <= kept) std::string(buffer).swap(buffer);
  hold(buffer.capacity());
}

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
