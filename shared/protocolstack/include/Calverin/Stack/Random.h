#pragma once

namespace Calverin {
namespace Stack {

// Uniform random numbers over [lower, upper] (both included) for the integer
// forms and over [lower, upper) for the double form. Each overload keeps its own
// Mersenne Twister, seeded once from std::random_device, and may be called from
// any thread. The lower bound must not exceed the upper bound.
int GetRandomNumber(int lower, int upper);
long GetRandomNumber(long lower, long upper);
unsigned int GetRandomNumber(unsigned int lower, unsigned int upper);
unsigned long GetRandomNumber(unsigned long lower, unsigned long upper);
double GetRandomNumber(double lower, double upper);

}  // namespace Stack
}  // namespace Calverin
