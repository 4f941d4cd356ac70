#pragma once

#include <Calverin/Logging/LogHelper.h>

#include <cstdlib>

// A self-check that only an arithmetic fault in this library can fail: stop at once.
#define CALVERIN_ICMP_FATAL_CHECK(condition)                                                  \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      FV_LOG(CRITICAL) << __FILE__ << ":" << __LINE__ << ": assertion failed: " #condition; \
      std::abort();                                                                           \
    }                                                                                         \
  } while (false)
