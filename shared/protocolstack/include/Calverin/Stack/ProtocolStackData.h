#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Calverin {
namespace Stack {

class Protocol;

// The registry of a stack's layers: entry i of mProtocolKeys says where layer i
// of mProtocols is attached (the type of the protocol below it and the number it
// is registered under there, as that protocol stores it; the bottom layer is
// keyed by its own type and 0). Code that adds a layer looks for the key first,
// registers a new layer with the protocol below, and only then appends to both.
struct ProtocolStackData {
  using Key = std::pair<std::type_index, unsigned int>;

  ProtocolStackData() = default;
  ProtocolStackData(const ProtocolStackData&) = delete;
  ProtocolStackData& operator=(const ProtocolStackData&) = delete;
  ~ProtocolStackData();

  // The layer entered under the key (the first one), or null.
  Protocol* findRegistered(const Key& key) const;
  // The same for (the type Lower, number).
  template <typename Lower>
  Protocol* findRegistered(unsigned int number) const {
    return findRegistered(Key(std::type_index(typeid(Lower)), number));
  }
  // Appends a layer already registered with the protocol below it (the type Lower) under
  // the number.
  template <typename Lower>
  void enter(std::shared_ptr<Protocol> layer, unsigned int number) {
    mProtocolKeys.emplace_back(std::type_index(typeid(Lower)), number);
    mProtocols.push_back(std::move(layer));
  }
  // Drops every layer but the bottom one, last entered first, so that each leaves the
  // sessions of the layer below while that one still exists.
  void dropUpperLayers();

  std::vector<Key> mProtocolKeys;
  std::vector<std::shared_ptr<Protocol>> mProtocols;
};

}  // namespace Stack
}  // namespace Calverin
