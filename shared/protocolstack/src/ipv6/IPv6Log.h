#pragma once

#include <Calverin/Logging/LogHelper.h>

// A log line of the IPv6 layer, inside a member of IPv6Protocol: "IPv6Protocol:<line>:
// IPv6Protocol(<link-local address>): " and the text.
#define IPV6_LOG(level) \
  FV_LOG(level) << "IPv6Protocol:" << __LINE__ << ": IPv6Protocol(" << this->getLinkLocalAddress() << "): "

// The line written just before a stack exception is thrown, then the throw.
#define IPV6_THROW(TYPE, VALUE)                                                               \
  do {                                                                                        \
    const auto& fvArg_ = (VALUE);                                                             \
    TYPE fvEx_(fvArg_);                                                                       \
    FV_LOG(WARNING) << "IPv6Protocol:" << __LINE__ << ": throw " << fvEx_.what() << "(" << fvArg_ << ")"; \
    throw fvEx_;                                                                              \
  } while (0)
