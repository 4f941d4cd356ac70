#pragma once

#include <string>

namespace Calverin {
namespace RPC {

// The readable form of a mangled type name; the given text when it cannot be demangled.
std::string Demangle(const char* mangledName);

// Replaces every occurrence of `what` in `text`, left to right, without overlap.
void Replace(std::string& text, const std::string& what, const std::string& with);

}  // namespace RPC
}  // namespace Calverin
