/*
 * Draws a random value between the modifier's minimum and maximum through the stack's
 * random-number helper.
 */
#include <Calverin/Engine/FieldModifier.h>

#include <Calverin/Stack/Random.h>

namespace Calverin {

int64_t FieldModifier::draw() const {
  return Stack::GetRandomNumber(static_cast<long>(mMinimum), static_cast<long>(mMaximum));
}

}  // namespace Calverin
