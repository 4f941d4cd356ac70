/*
 * Turns a mangled type or symbol name into readable C++ through the C++ ABI demangler, throwing
 * std::runtime_error for each failure status; on request it also strips this library's namespace
 * prefixes from the result.
 */
#include <Calverin/Stack/Demangle.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

void EraseAll(std::string& text, const std::string& part) {
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos)) {
    text.erase(pos, part.size());
  }
}

}  // namespace

std::string Demangle(const char* mangledName, DemangleOption option) {
  int status = 0;
  // The demangler allocates its result with malloc; std::free releases it even when one of the
  // statuses below throws.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), std::free);
  switch (status) {
    case 0:
      break;
    case -1:
      throw std::runtime_error("A memory allocation failure occurred.");
    case -2:
      throw std::runtime_error("The mangled name is not a valid name under the C++ ABI mangling rules.");
    case -3:
      throw std::runtime_error("One of the arguments is invalid.");
    default:
      throw std::runtime_error("unexpected demangle status");
  }
  std::string name(demangled.get());
  if (option == WithoutNamespaces) {
    // Each prefix is erased wherever it occurs, template arguments included, so
    // "Calverin::Stack::TCP::Socket" becomes "Socket".
    for (const char* prefix : {"Calverin::", "Stack::", "TCP::", "(anonymous namespace)::"}) {
      EraseAll(name, prefix);
    }
  }
  return name;
}

}  // namespace Stack
}  // namespace Calverin
