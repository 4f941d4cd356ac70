#pragma once

namespace Calverin {
namespace Stack {

// Selects the form of an operation that may only run on the stack's own worker
// thread; every scheduler task receives one.
struct Internal {};

// Selects the form of an operation for callers on any other thread: it hands the
// work to the stack's scheduler and, where it has a result, waits for it.
struct External {};

}  // namespace Stack
}  // namespace Calverin
