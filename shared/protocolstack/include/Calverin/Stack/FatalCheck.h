#pragma once

#include <Calverin/Logging/LogHelper.h>

#include <cstdlib>

// A precondition that only a programming error can break (received packets and client
// requests are validated before they reach one): log the failed condition and stop at once.
#define CALVERIN_STACK_FATAL_CHECK(condition)                                                 \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      FV_LOG(CRITICAL) << __FILE__ << ":" << __LINE__ << ": assertion failed: " #condition; \
      std::abort();                                                                           \
    }                                                                                         \
  } while (false)
