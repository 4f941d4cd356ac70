#pragma once

#include <Calverin/RPC/RecursiveAttribute.h>

#include <string>

namespace Calverin {
namespace RPC {

// A decoded request: the command's wire name and its argument tree.
struct TypeErasedCommand {
  std::string mName;
  RecursiveAttribute mArguments;
};

}  // namespace RPC
}  // namespace Calverin
