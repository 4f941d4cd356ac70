#pragma once

#include <Calverin/Stack/PacketBufferFactory.h>

namespace Calverin {
namespace Stack {

// Makes heap buffers (PacketBuffer_Default).
class PacketBufferFactory_Default : public PacketBufferFactory {
 public:
  constexpr PacketBufferFactory_Default() = default;
  virtual ~PacketBufferFactory_Default() = default;
  PacketBuffer* do_create() override;
};

}  // namespace Stack
}  // namespace Calverin
