#pragma once

namespace Calverin {

// Lets the process keep the heap memory that it frees for its next use instead of handing
// it back to the system at once. The RPC thread builds and drops the value tree of every
// reply; past the C library's default threshold each large reply shrank the heap and the
// next one faulted it back in page by page, which cost more than the reply itself. Call
// first thing in main.
void KeepFreedHeapForReuse();

}  // namespace Calverin
