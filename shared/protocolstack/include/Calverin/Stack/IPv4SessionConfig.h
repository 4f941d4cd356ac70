#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Header.h>
#include <Calverin/Stack/IPv4OptionData.h>

namespace Calverin {
namespace Stack {

// What an IPv4 session is opened with: a header template (of which the session uses the
// type of service, flags and fragment offset, protocol, source = local and destination =
// remote, and the time to live when it is not zero) and the options its packets carry.
struct IPv4SessionConfig {
  IPv4Header mHeader;
  IPv4OptionData mOptions;

  // All zero but these four fields.
  static IPv4SessionConfig Make(IPProtNum protocol, const IPv4Address& source, const IPv4Address& destination,
                                unsigned char tos) {
    IPv4SessionConfig config;
    config.mHeader.typeOfService = tos;
    config.mHeader.setProtocol(protocol);
    config.mHeader.setSource(source);
    config.mHeader.setDestination(destination);
    return config;
  }
};

}  // namespace Stack
}  // namespace Calverin
