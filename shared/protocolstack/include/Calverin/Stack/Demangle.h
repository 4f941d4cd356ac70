#pragma once

#include <string>
#include <typeinfo>

namespace Calverin {
namespace Stack {

enum DemangleOption {
  WithNamespaces = 0,     // the demangled name unchanged
  WithoutNamespaces = 1,  // "Calverin::", "Stack::", "TCP::" and "(anonymous namespace)::" removed
};

// Readable form of a mangled type name (as std::type_info::name() gives it).
// Throws std::runtime_error when the platform's demangler refuses the name.
std::string Demangle(const char* mangledName, DemangleOption option);

// The full demangled name of T, computed once per type.
template <typename T>
const std::string& GetTypeName() {
  static const std::string cached_result = Demangle(typeid(T).name(), WithNamespaces);
  return cached_result;
}

// The name of T without namespace prefixes, computed once per type; used to
// name state-machine events and states and missing layers in log lines.
template <typename T>
const std::string& GetTypeNameWithoutNamespaces() {
  static const std::string cached_result = Demangle(typeid(T).name(), WithoutNamespaces);
  return cached_result;
}

}  // namespace Stack
}  // namespace Calverin
