#pragma once

#include <Calverin/Stack/ICMPv6SessionKey.h>

#include <string>

namespace Calverin {
namespace Stack {

// What an ICMPv6 echo session is made from: its role ("Client" when opened, "Server" when
// made for a received message) and its key.
struct ICMPv6SessionConfig {
  std::string mRole;
  ICMPv6SessionKey mKey;
};

}  // namespace Stack
}  // namespace Calverin
