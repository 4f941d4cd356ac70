#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/LogLimiter.h>
#include <Calverin/Stack/IPv6InterfaceAddress.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace Calverin {
namespace Stack {

// One set of the port's addresses (manual, DHCP-assigned or stateless), in ascending address
// order. Every walk brings the records it visits up to date with their lifetimes.
class IPv6AddressGroup {
 public:
  using TimePoint = IPv6TimePoint;
  using Records = std::set<IPv6InterfaceAddress>;

  // The record of the address, unless it is invalid (or there is none). Every record visited
  // on the way is checked; an invalid one is skipped with a WARNING line (capped: lookups run
  // for received packets).
  const IPv6InterfaceAddress* find(const IPv6Address& address, TimePoint now) const;
  // Replaces any record of the address by a tentative one whose lifetimes (whole seconds,
  // the largest value meaning never) start now.
  const IPv6InterfaceAddress& insert(const IPv6Address& address, std::int64_t preferredLifetime,
                                     std::int64_t validLifetime, TimePoint now);
  // Erases the record of the address whatever its state; false when there is none.
  bool remove(const IPv6Address& address);
  // Erases the records that are invalid once checked.
  void removeInvalid(TimePoint now);
  // Whether a record of the address is held, whatever its state.
  bool contains(const IPv6Address& address) const {
    return mRecords.count(IPv6InterfaceAddress(address, IPv6AddressState::Invalid)) != 0;
  }
  void clear() { mRecords.clear(); }

  // Copies of the records that are not invalid once checked, tentative ones included, ascending.
  std::vector<IPv6InterfaceAddress> getAddresses(TimePoint now) const;

  const Records& getRecords() const { return mRecords; }
  bool empty() const { return mRecords.empty(); }
  std::size_t size() const { return mRecords.size(); }

  // The cap of the "is invalid. Skip it." lines.
  static LogLimiter& GetSkippedInvalidLog();

 private:
  Records mRecords;
};

}  // namespace Stack
}  // namespace Calverin
