#pragma once

#include <Calverin/RPC/Demangle.h>
#include <Calverin/RPC/Identity.h>

#include <string>
#include <typeinfo>

namespace Calverin {
namespace Communication {

// The wire name of a command's tag type: "Calverin::Communication::Stream::Start"
// is "Stream.Start".
template <typename T>
const std::string GetTypeName(RPC::Identity<T>) {
  std::string name = RPC::Demangle(typeid(T).name());
  RPC::Replace(name, "Calverin::Communication::", "");
  RPC::Replace(name, "::", ".");
  return name;
}

}  // namespace Communication
}  // namespace Calverin
