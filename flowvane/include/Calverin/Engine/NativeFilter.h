#pragma once

#include <Calverin/Engine/ConcreteFilter.h>
#include <Calverin/Engine/FilterInfo.h>

namespace Calverin {

// Compares the fields a parsed filter text fixes, at the header offsets the
// receive classification found. A frame too short for a compared field does
// not match.
class NativeFilter : public ConcreteFilter<NativeFilter> {
 public:
  explicit NativeFilter(const FilterInfo& info);
  bool match(const uint8_t* frame, unsigned length, const PacketInfo& info) const override;
  const FilterInfo& getFilterInfo() const { return mInfo; }

 private:
  FilterInfo mInfo;
};

}  // namespace Calverin
