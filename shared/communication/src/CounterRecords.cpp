/*
 * Finds counter values in name tables by a linear scan, and builds fallback text for values that
 * are not there.
 */
#include <Calverin/Communication/CounterRecords.h>

namespace Calverin {
namespace Communication {
namespace Records {

const char* FindName(const CounterName* table, std::size_t size, int value) {
  for (std::size_t i = 0; i < size; ++i)
    if (table[i].first == value) return table[i].second;
  return nullptr;
}

std::string NameOr(const CounterName* table, std::size_t size, int value, const char* prefix) {
  if (const char* name = FindName(table, size, value)) return name;
  // The value 999 with the prefix "CounterId" becomes "CounterId(999)".
  return std::string(prefix) + "(" + std::to_string(value) + ")";
}

}  // namespace Records
}  // namespace Communication
}  // namespace Calverin
