#pragma once

#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <memory>
#include <typeindex>
#include <utility>

namespace Calverin {
namespace Testing {

// The lower layers of one port's stack as a traffic port builds them: a bottom layer
// handing every sent frame to `sent`, Ethernet with the given local MAC, and IPv4 over
// Ethernet with ARP, all entered in the stack's registry. Layers above IPv4 are added by
// the user (add()), which resets its own pointers to them before this is destroyed.
// Whatever `sent` refers to must outlive this object (a base class listed earlier does).
class StackLayers {
 public:
  template <typename F>
  auto run(F&& f) {
    return mStack.getScheduler().do_dispatch(std::forward<F>(f)).get();
  }

  template <typename Prepare>
  StackLayers(const MACAddress& localMAC, Stack::Session::PushFunction sent, Prepare&& prepareARP)
      : mStack(Stack::ProtocolStackConfig()) {
    run([&](Stack::Internal in) {
      mL1 = Stack::L1Protocol::Create(in, mStack);
      mL1->mPushFunction = std::move(sent);
      mEthernet = std::make_shared<Stack::EthernetProtocol>(in, *mL1);
      mEthernet->setLocalMAC(in, localMAC);
      add<Stack::L1Protocol>(mEthernet, 0);
      mIPv4 = Stack::IPv4Protocol::Create(in, *mEthernet);
      mEthernet->registerProtocol(in, Stack::EtherType::IPv4(), *mIPv4);
      add<Stack::EthernetProtocol>(mIPv4, 0x0800);
      mARP = std::make_shared<Stack::ARPProtocol>(in, *mEthernet);
      prepareARP(in, *mARP);
      mEthernet->registerProtocol(in, Stack::EtherType::ARP(), *mARP);
      add<Stack::EthernetProtocol>(mARP, 0x0806);
    });
  }
  StackLayers(const MACAddress& localMAC, Stack::Session::PushFunction sent)
      : StackLayers(localMAC, std::move(sent), [](Stack::Internal, Stack::ARPProtocol&) {}) {}

  ~StackLayers() {
    if (mStack.getScheduler().stopped()) return;
    // Top layer first: sessions leave their lower sessions while those still exist.
    run([this](Stack::Internal) {
      mARP.reset();
      mIPv4.reset();
      mEthernet.reset();
      mStack.dropUpperLayers();
    });
    run([](Stack::Internal) {});  // deferred session releases
    run([this](Stack::Internal) { mL1->mPushFunction.clear(); });
  }

  // Enters a layer in the stack's registry under its lower layer and protocol number.
  template <typename Lower>
  void add(std::shared_ptr<Stack::Protocol> layer, unsigned number) {
    mStack.enter<Lower>(std::move(layer), number);
  }

  Stack::ProtocolStack mStack;
  std::shared_ptr<Stack::L1Protocol> mL1;
  std::shared_ptr<Stack::EthernetProtocol> mEthernet;
  std::shared_ptr<Stack::IPv4Protocol> mIPv4;
  std::shared_ptr<Stack::ARPProtocol> mARP;
};

}  // namespace Testing
}  // namespace Calverin
