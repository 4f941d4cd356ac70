/*
 * Chooses the filter implementation for a filter text and records the text and the parser's
 * verdict in the statistics. The choice is a BPF filter when the native parser refuses the text, a
 * match-all filter when no fields are set, an IPv4 or IPv6 mask filter when that kind allows the
 * parsed fields, and a general native filter otherwise.
 */
#include <Calverin/Engine/BPFFilter.h>
#include <Calverin/Engine/EmptyFilter.h>
#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/FilterInfo.h>
#include <Calverin/Engine/FilterStatistics.h>
#include <Calverin/Engine/MaskFilter_IPv4.h>
#include <Calverin/Engine/MaskFilter_IPv6.h>
#include <Calverin/Engine/NativeFilter.h>
#include <Calverin/Engine/RxPacketGroup.h>

namespace Calverin {

std::unique_ptr<Filter> Filter::Create(const std::string& text) {
  // libpcap judges every text first, so that the native kinds never accept
  // what libpcap would refuse.
  auto bpf = std::make_unique<BPFFilter>(text);
  FilterInfo info;
  const bool parsed = try_parse_bpf(text, info);
  std::unique_ptr<Filter> result;
  if (!parsed) {
    result = std::move(bpf);
  } else if (info.mFields == 0) {
    result = std::make_unique<EmptyFilter>();
  } else if (MaskFilter_IPv4::IsAllowed(info)) {
    result = std::make_unique<MaskFilter_IPv4>(info);
  } else if (MaskFilter_IPv6::IsAllowed(info)) {
    result = std::make_unique<MaskFilter_IPv6>(info);
  } else {
    result = std::make_unique<NativeFilter>(info);
  }
  Statistics::log_filter(text, parsed);
  return result;
}

}  // namespace Calverin
