#pragma once

namespace Calverin {
namespace RPC {

// Names a type; selects the command-name function of a command's tag type.
template <typename T>
struct Identity {
  using type = T;
};

}  // namespace RPC
}  // namespace Calverin
