#pragma once

#include <Calverin/Stack/InstanceCounter.h>

namespace Calverin {
namespace Stack {

// Base that counts the live instances of T for the leak report:
//   class PacketBuffer_Default : public PacketBuffer, CountedObject<PacketBuffer_Default>
template <typename T>
class CountedObject {
 public:
  static InstanceCounter sCounter;

 protected:
  CountedObject() { sCounter.increment(); }
  CountedObject(const CountedObject&) { sCounter.increment(); }
  CountedObject& operator=(const CountedObject&) = default;
  ~CountedObject() { sCounter.decrement(); }
};

template <typename T>
InstanceCounter CountedObject<T>::sCounter(typeid(T));

}  // namespace Stack
}  // namespace Calverin
