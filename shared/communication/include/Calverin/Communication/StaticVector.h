#pragma once

#include <Calverin/RPC/Pack.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <type_traits>

namespace Calverin {
namespace Communication {

// A vector of at most N elements stored in place, so results need no heap memory.
template <typename T, std::size_t N>
class StaticVector {
 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = T*;

  // Throws std::runtime_error "StaticVector Capacity exceeded." when full (unchanged then).
  void push_back(const T& value) {
    if (mSize == N) throw std::runtime_error("StaticVector Capacity exceeded.");
    mElements[mSize++] = value;
  }

  std::size_t size() const { return mSize; }
  static constexpr std::size_t capacity() { return N; }
  bool empty() const { return mSize == 0; }
  const T& operator[](std::size_t i) const { return mElements[i]; }
  T& operator[](std::size_t i) { return mElements[i]; }
  const T& at(std::size_t i) const {
    if (i >= mSize) throw std::out_of_range("StaticVector index out of range");
    return mElements[i];
  }
  const T* begin() const { return mElements.data(); }
  const T* end() const { return mElements.data() + mSize; }
  T* begin() { return mElements.data(); }
  T* end() { return mElements.data() + mSize; }

 private:
  std::array<T, N> mElements{};
  std::size_t mSize = 0;
};

// One node of the elements in order: INT32 for an enumeration, otherwise the element's own kind.
template <typename T, std::size_t N>
RPC::RecursiveAttribute Pack(const StaticVector<T, N>& v) {
  using Element = typename std::conditional<std::is_enum<T>::value, int, T>::type;
  std::vector<Element> elements;
  elements.reserve(v.size());
  for (const auto& e : v) elements.push_back(static_cast<Element>(e));
  return RPC::Pack(std::move(elements));
}

}  // namespace Communication
}  // namespace Calverin
