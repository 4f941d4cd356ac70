#pragma once

namespace Calverin {
namespace Stack {

// The random delays of the multicast-membership layers: each purpose has its own Mersenne
// Twister, seeded once on first use from std::random_device("default") and shared by all
// ports, its draws serialised. Both return a uniform number of milliseconds in [lower, upper].
long DrawAnswerDelay(long lower, long upper);
long DrawRetransmissionDelay(long lower, long upper);

}  // namespace Stack
}  // namespace Calverin
