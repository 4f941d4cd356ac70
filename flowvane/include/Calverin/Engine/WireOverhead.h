#pragma once

#include <cstdint>

namespace Calverin {

// The bytes an Ethernet frame takes on the wire besides its own: preamble and
// start delimiter (8), frame check sequence (4) and the inter-frame gap (12).
// Rates, token buckets and wire byte counters all count frames with them.
constexpr uint32_t kFrameWireOverhead = 24;

}  // namespace Calverin
