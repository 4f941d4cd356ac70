/*
 * Turns mangled type names into readable ones with the C++ ABI demangler, and replaces text in
 * place.
 */
#include <Calverin/RPC/Demangle.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace Calverin {
namespace RPC {

std::string Demangle(const char* mangledName) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), std::free);
  // A name the demangler rejects comes back unchanged.
  if (status != 0 || !demangled) return mangledName;
  return demangled.get();
}

void Replace(std::string& text, const std::string& what, const std::string& with) {
  if (text.empty() || what.empty()) return;
  std::string::size_type pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    // Skipping the inserted text stops it from matching again: "a" to "aa" in "aa" gives "aaaa".
    pos += with.size();
  }
}

}  // namespace RPC
}  // namespace Calverin
