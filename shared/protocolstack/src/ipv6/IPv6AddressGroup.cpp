/*
 * Keeps a group of IPv6 interface addresses, each read first ageing the records through
 * checkLifetimes. find and getAddresses skip records found invalid, and removeInvalid erases them.
 * insert replaces any record for the address with a fresh tentative one, and remove looks records
 * up with a key record carrying only the address and the Invalid state.
 */
#include <Calverin/Stack/IPv6AddressGroup.h>

#include <Calverin/Logging/LogHelper.h>

#include <iterator>

namespace Calverin {
namespace Stack {

const IPv6InterfaceAddress* IPv6AddressGroup::find(const IPv6Address& address, TimePoint now) const {
  for (const IPv6InterfaceAddress& record : mRecords) {
    // checkLifetimes can move a record to deprecated or invalid even here, through a const
    // reference.
    record.checkLifetimes(now);
    if (record.isInvalid()) {
      // The warning is rate-limited by one static limiter shared by every group.
      if (Logging::Detail::IsAllowed(Logging::WARNING) && GetSkippedInvalidLog().allow())
        FV_LOG(WARNING) << "IPv6AddressGroup::find: " << record.mAddress << " is invalid. Skip it.";
      continue;
    }
    if (record.mAddress == address) return &record;
  }
  return nullptr;
}

const IPv6InterfaceAddress& IPv6AddressGroup::insert(const IPv6Address& address, std::int64_t preferredLifetime,
                                                     std::int64_t validLifetime, TimePoint now) {
  // Removing first lets a re-added address restart as tentative with new lifetimes instead of
  // keeping its old record.
  remove(address);
  return *mRecords
              .emplace(address, IPv6AddressState::Tentative, IPv6LifetimeEnd(now, preferredLifetime),
                       IPv6LifetimeEnd(now, validLifetime))
              .first;
}

bool IPv6AddressGroup::remove(const IPv6Address& address) {
  return mRecords.erase(IPv6InterfaceAddress(address, IPv6AddressState::Invalid)) != 0;
}

void IPv6AddressGroup::removeInvalid(TimePoint now) {
  for (auto it = mRecords.begin(); it != mRecords.end();) {
    it->checkLifetimes(now);
    it = it->isInvalid() ? mRecords.erase(it) : std::next(it);
  }
}

std::vector<IPv6InterfaceAddress> IPv6AddressGroup::getAddresses(TimePoint now) const {
  std::vector<IPv6InterfaceAddress> out;
  for (const IPv6InterfaceAddress& record : mRecords) {
    record.checkLifetimes(now);
    if (!record.isInvalid()) out.push_back(record);
  }
  return out;
}

LogLimiter& IPv6AddressGroup::GetSkippedInvalidLog() {
  static LogLimiter limiter;
  return limiter;
}

}  // namespace Stack
}  // namespace Calverin
