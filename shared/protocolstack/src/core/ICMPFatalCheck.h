#pragma once

#include <Calverin/Stack/FatalCheck.h>

// A self-check that only an arithmetic fault in this library can fail: stop at once.
#define CALVERIN_ICMP_FATAL_CHECK(condition) CALVERIN_STACK_FATAL_CHECK(condition)
