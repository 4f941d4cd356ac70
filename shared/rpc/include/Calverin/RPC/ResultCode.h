#pragma once

namespace Calverin {
namespace RPC {

// The first item of every reply.
enum ResultCode : int {
  RESULT = 100,
  ERROR = 101,
};

}  // namespace RPC
}  // namespace Calverin
