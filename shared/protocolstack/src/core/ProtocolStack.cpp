#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>

namespace Calverin {
namespace Stack {

ProtocolStackData::~ProtocolStackData() {
  // Layers go in registration order, the bottom layer first.
  for (auto& layer : mProtocols) layer.reset();
}

Protocol* ProtocolStackData::findRegistered(const Key& key) const {
  for (std::size_t i = 0; i < mProtocolKeys.size() && i < mProtocols.size(); ++i)
    if (mProtocolKeys[i] == key) return mProtocols[i].get();
  return nullptr;
}

void ProtocolStackData::dropUpperLayers() {
  while (mProtocols.size() > 1) {
    mProtocols.pop_back();
    mProtocolKeys.pop_back();
  }
}

ProtocolStack::ProtocolStack(const ProtocolStackConfig& config) : mScheduler(config.workerPool), mConfig(config) {}

ProtocolStack::~ProtocolStack() { mScheduler.stopScheduler(); }

void ProtocolStack::finalize(Internal internal) {
  // By index: a layer's finalisation may not add layers, but must not invalidate the walk if it does.
  for (std::size_t i = 0; i < mProtocols.size(); ++i) {
    const std::shared_ptr<Protocol> layer = mProtocols[i];
    layer->finalize(internal);
  }
}

Protocol::Protocol(ProtocolStack& stack, PopFunction pop) : mStack(stack), mPopFunction(std::move(pop)) {}

Protocol::~Protocol() = default;

void Protocol::do_finalize(Internal) {}

void Protocol::setPopFunction(PopFunction pop) { mPopFunction = std::move(pop); }

}  // namespace Stack
}  // namespace Calverin
