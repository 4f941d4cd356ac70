#include <Calverin/Communication/CounterRecords.h>

namespace Calverin {
namespace Communication {
namespace Records {

const char* FindName(const std::pair<int, const char*>* table, std::size_t size, int value) {
  for (std::size_t i = 0; i < size; ++i)
    if (table[i].first == value) return table[i].second;
  return nullptr;
}

}  // namespace Records
}  // namespace Communication
}  // namespace Calverin
