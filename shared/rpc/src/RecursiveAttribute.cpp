/*
 * Implements a reference-counted handle to one typed vector of int, long, double, string or nested
 * attributes, which together form a tree. Copies share one Impl and adjust its count, and the last
 * handle to let go destroys it. Readers go through visitors: apply hands the held vector to the
 * visitor's matching overload, and getType and elements build on that.
 */
#include <Calverin/RPC/RecursiveAttribute.h>

#include <stdexcept>
#include <typeinfo>

namespace Calverin {
namespace RPC {

// A default attribute is an INT32 node with no elements, not a null handle; only a moved-from or
// reset handle has no Impl.
RecursiveAttribute::RecursiveAttribute() : mImpl(new Impl<int>(std::vector<int>())) {}
RecursiveAttribute::RecursiveAttribute(std::vector<int> e) : mImpl(new Impl<int>(std::move(e))) {}
RecursiveAttribute::RecursiveAttribute(std::vector<long> e) : mImpl(new Impl<long>(std::move(e))) {}
RecursiveAttribute::RecursiveAttribute(std::vector<double> e) : mImpl(new Impl<double>(std::move(e))) {}
RecursiveAttribute::RecursiveAttribute(std::vector<std::string> e)
    : mImpl(new Impl<std::string>(std::move(e))) {}
RecursiveAttribute::RecursiveAttribute(std::vector<RecursiveAttribute> e)
    : mImpl(new Impl<RecursiveAttribute>(std::move(e))) {}

RecursiveAttribute::RecursiveAttribute(const RecursiveAttribute& other) noexcept : mImpl(other.mImpl) {
  if (mImpl) mImpl->addRef();
}

RecursiveAttribute::RecursiveAttribute(RecursiveAttribute&& other) noexcept : mImpl(other.mImpl) {
  other.mImpl = nullptr;
}

// Taking the new reference before reset keeps self-assignment working: the count rises and then
// falls, so the shared Impl is never destroyed midway.
RecursiveAttribute& RecursiveAttribute::operator=(const RecursiveAttribute& other) noexcept {
  if (other.mImpl) other.mImpl->addRef();
  reset();
  mImpl = other.mImpl;
  return *this;
}

// Without this check, self-move would have reset drop the Impl before it is taken over.
RecursiveAttribute& RecursiveAttribute::operator=(RecursiveAttribute&& other) noexcept {
  if (this != &other) {
    reset();
    mImpl = other.mImpl;
    other.mImpl = nullptr;
  }
  return *this;
}

RecursiveAttribute::~RecursiveAttribute() { reset(); }

void RecursiveAttribute::reset() noexcept {
  if (mImpl && mImpl->release()) mImpl->destroy();
  mImpl = nullptr;
}

// Throws for a handle without an Impl, which only a move or reset leaves behind.
void RecursiveAttribute::apply(VisitorWrapper& wrapper) const {
  if (!mImpl) throw std::runtime_error("Tried to read from empty RecursiveAttribute.");
  mImpl->apply(wrapper);
}

namespace {

struct TypeVisitor {
  RecursiveAttribute::Type type = RecursiveAttribute::INT32;
  void apply(const std::vector<int>&) { type = RecursiveAttribute::INT32; }
  void apply(const std::vector<long>&) { type = RecursiveAttribute::INT64; }
  void apply(const std::vector<double>&) { type = RecursiveAttribute::DOUBLE; }
  void apply(const std::vector<std::string>&) { type = RecursiveAttribute::STRING; }
  void apply(const std::vector<RecursiveAttribute>&) { type = RecursiveAttribute::LIST; }
};

// Finds the element vector of kind T, or nothing.
template <typename T>
struct ElementsVisitor {
  const std::vector<T>* found = nullptr;
  void apply(const std::vector<T>& e) { found = &e; }
  // Any other kind is ignored and found stays null; for the exact T the non-template overload is
  // chosen.
  template <typename U>
  void apply(const std::vector<U>&) {}
};

}  // namespace

RecursiveAttribute::Type RecursiveAttribute::getType() const {
  TypeVisitor visitor;
  visit(visitor);
  return visitor.type;
}

// Throws bad_cast when the held kind differs: elements<long>() on an INT32 node throws even if its
// values would fit in a long.
template <typename T>
const std::vector<T>& RecursiveAttribute::elements() const {
  ElementsVisitor<T> visitor;
  visit(visitor);
  if (!visitor.found) throw std::bad_cast();
  return *visitor.found;
}

// The template body lives in this file, so only these five instantiations can be used elsewhere.
template const std::vector<int>& RecursiveAttribute::elements<int>() const;
template const std::vector<long>& RecursiveAttribute::elements<long>() const;
template const std::vector<double>& RecursiveAttribute::elements<double>() const;
template const std::vector<std::string>& RecursiveAttribute::elements<std::string>() const;
template const std::vector<RecursiveAttribute>& RecursiveAttribute::elements<RecursiveAttribute>() const;

}  // namespace RPC
}  // namespace Calverin
