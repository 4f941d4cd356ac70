#pragma once

#include <Calverin/Stack/ICMPv4SessionKey.h>

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

// What an echo session is made from and keeps: its key, the sequence number of its next
// request and the payload sent after the echo header of each request.
struct ICMPv4SessionConfig {
  ICMPv4SessionKey mKey;
  ICMPv4SequenceNumber mNextSequenceNumber = 0;
  std::vector<std::uint8_t> mPayload;
};

}  // namespace Stack
}  // namespace Calverin
