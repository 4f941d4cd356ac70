#pragma once

#include <Calverin/Stack/Exception.h>

namespace Calverin {
namespace Stack {

// A layer's session manager already holds a session with the same key.
CALVERIN_STACK_EXCEPTION(SessionAlreadyExists);

}  // namespace Stack
}  // namespace Calverin
