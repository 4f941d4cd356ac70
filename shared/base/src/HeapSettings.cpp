#include <Calverin/HeapSettings.h>

#include <malloc.h>

namespace Calverin {

void KeepFreedHeapForReuse() {
  // Up to 64 MiB free at the top of a heap stay with the process; blocks below 4 MiB come
  // from the heap rather than a mapping of their own, so they are reused as well.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

}  // namespace Calverin
