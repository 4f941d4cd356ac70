#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MLDDecoders.h>
#include <Calverin/Stack/MembershipTimer.h>

#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Stack {

class MLDProtocol;
class Session;

// What the last general queries said of the querier (RFC 3810 section 9).
struct MLDQueryCache {
  std::uint8_t robustnessVariable = 2;
  std::chrono::milliseconds queryInterval{125000};
  std::chrono::milliseconds maximumResponseDelay{10000};
  IPv6Address querierAddress;
  // The receive time of the last MLDv1 general query; zero before the first.
  ReceivedBytes::TimePoint lastQueryTime;
};

// The part of a port's MLD layer that sees every general query first: it learns the
// robustness variable and keeps the Older Version Querier Present timer, which holds the
// layer in MLDv1 compatibility while an MLDv1 querier is heard. An MLDv2 general query ends
// that mode at once. Stack thread only.
class MLDGeneralQueryHandler {
 public:
  explicit MLDGeneralQueryHandler(MLDProtocol& protocol) : mProtocol(protocol) {}

  // General queries only.
  void pop(Internal in, Session& lls, const MLDv2ListenerQueryDecoder& query);
  void pop(Internal in, Session& lls, const MLDInteropListenerQueryDecoder& query);

  const MLDQueryCache& getQueryCache() const { return mQueryCache; }
  bool isOlderVersionQuerierPresent() const { return mOlderVersionQuerierPresent.hasPendingEvent(); }
  MembershipTimer::TimePoint getOlderVersionQuerierPresentTimeout() const {
    return mOlderVersionQuerierPresent.getDueTime();
  }

 private:
  void syncQueryCache(const MLDv2ListenerQueryDecoder& query);
  void syncQueryCache(const MLDInteropListenerQueryDecoder& query);

  MLDProtocol& mProtocol;
  MLDQueryCache mQueryCache;
  MembershipTimer mOlderVersionQuerierPresent;
};

}  // namespace Stack
}  // namespace Calverin
