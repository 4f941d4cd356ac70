#pragma once

#include <Calverin/Stack/TCPCongestionAvoidanceAlgorithm.h>

#include <string>

namespace Calverin {
namespace Communication {
namespace TCP {

// The client names of the congestion-avoidance algorithms ("none", "newreno",
// "newreno-with-cubic", "sack", "sack-with-cubic"), matched whole after lowering A-Z.
// An unknown name throws InvalidCongestionAvoider with the lowered text, logged first.
Stack::TCPCongestionAvoidanceAlgorithm ConvertCongestionAvoidanceAlgorithm(std::string name);

// The client name of a value; an unknown value throws InvalidCongestionAvoider with its number.
std::string ConvertCongestionAvoidanceAlgorithm(Stack::TCPCongestionAvoidanceAlgorithm value);

}  // namespace TCP
}  // namespace Communication
}  // namespace Calverin
