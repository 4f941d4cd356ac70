#include <Calverin/Stack/MLDGeneralQueryHandler.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/MLDProtocol.h>

#include <cstdlib>

namespace Calverin {
namespace Stack {

namespace {

constexpr std::chrono::milliseconds kDefaultQueryInterval{125000};
constexpr std::chrono::milliseconds kDefaultMaximumResponseDelay{10000};

}  // namespace

void MLDGeneralQueryHandler::syncQueryCache(const MLDv2ListenerQueryDecoder& query) {
  // Only the QRV is taken from an MLDv2 query (0 meaning the default 2); the query interval
  // matters only for the older-version timeout, which MLDv1 queries set.
  mQueryCache.robustnessVariable = query.getQRV() == 0 ? 2 : query.getQRV();
}

void MLDGeneralQueryHandler::syncQueryCache(const MLDInteropListenerQueryDecoder& query) {
  // MLDv1 queries carry no robustness or interval: the default robustness, and the interval
  // measured between two queries of the same querier, stand in for them.
  mQueryCache.robustnessVariable = 2;
  const IPv6Address source = query.getSource();
  if (source != mQueryCache.querierAddress || mQueryCache.lastQueryTime == ReceivedBytes::TimePoint()) {
    mQueryCache.querierAddress = source;
    mQueryCache.queryInterval = kDefaultQueryInterval;
  } else {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(query.getReceiveTime() - mQueryCache.lastQueryTime);
    mQueryCache.queryInterval = std::abs(elapsed.count()) >= 1000 ? elapsed : kDefaultQueryInterval;
  }
  mQueryCache.lastQueryTime = query.getReceiveTime();
  const std::chrono::milliseconds delay(query.getMaximumResponseDelay());
  if (delay.count() == 0) {
    FV_LOG(INFO) << "MLDv1 Querier " << source << " returned invalid MaxRespCode, returning default value.";
    mQueryCache.maximumResponseDelay = kDefaultMaximumResponseDelay;
  } else {
    mQueryCache.maximumResponseDelay = delay;
  }
}

void MLDGeneralQueryHandler::pop(Internal in, Session&, const MLDv2ListenerQueryDecoder& query) {
  CALVERIN_STACK_FATAL_CHECK(query.isGeneralQuery());
  syncQueryCache(query);
  // An MLDv2 general query ends the older-version timer and returns to MLDv2 at once; RFC 3810
  // §8.2.1 stays in MLDv1 mode until the timer expires.
  mOlderVersionQuerierPresent.cancel();
  mProtocol.setHostCompatibilityMode(in, MLDVersion::MLDv2);
}

void MLDGeneralQueryHandler::pop(Internal in, Session&, const MLDInteropListenerQueryDecoder& query) {
  CALVERIN_STACK_FATAL_CHECK(query.isGeneralQuery());
  syncQueryCache(query);
  // RFC 3810 section 9.12: Older Version Querier Present Timeout.
  const auto timeout = mQueryCache.robustnessVariable * mQueryCache.queryInterval + mQueryCache.maximumResponseDelay;
  MembershipClock& clock = mProtocol.getClock();
  mOlderVersionQuerierPresent.setTimer(in, clock, clock.now() + timeout, mProtocol.getGuard(),
                                       [this](Internal i) { mProtocol.setHostCompatibilityMode(i, MLDVersion::MLDv2); });
  mProtocol.setHostCompatibilityMode(in, MLDVersion::MLDv1);
}

}  // namespace Stack
}  // namespace Calverin
