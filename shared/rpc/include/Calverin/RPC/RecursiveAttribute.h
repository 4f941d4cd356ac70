#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace Calverin {
namespace RPC {

// One node of the value tree that every RPC message carries: a sequence of
// elements of exactly one type. Nodes are immutable and reference counted, so
// copies of a handle share the node and may be dropped on any thread.
class RecursiveAttribute {
 public:
  // The node kinds, numbered as on the wire.
  enum Type { LIST = 1, INT32 = 2, INT64 = 3, DOUBLE = 4, STRING = 5 };

  // Receives a node's elements; wrappers live on the caller's stack.
  class VisitorWrapper {
   public:
    virtual void apply(const std::vector<int>& elements) = 0;
    virtual void apply(const std::vector<long>& elements) = 0;
    virtual void apply(const std::vector<double>& elements) = 0;
    virtual void apply(const std::vector<std::string>& elements) = 0;
    virtual void apply(const std::vector<RecursiveAttribute>& elements) = 0;

   protected:
    ~VisitorWrapper() = default;
  };

  // Forwards each overload to a visitor object with the same five apply overloads.
  template <typename V>
  class GenericVisitorWrapper final : public VisitorWrapper {
   public:
    explicit GenericVisitorWrapper(V* visitor) : mVisitor(visitor) {}
    void apply(const std::vector<int>& e) override { mVisitor->apply(e); }
    void apply(const std::vector<long>& e) override { mVisitor->apply(e); }
    void apply(const std::vector<double>& e) override { mVisitor->apply(e); }
    void apply(const std::vector<std::string>& e) override { mVisitor->apply(e); }
    void apply(const std::vector<RecursiveAttribute>& e) override { mVisitor->apply(e); }

   private:
    V* mVisitor;
  };

  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual void destroy() const = 0;
    virtual void apply(VisitorWrapper& wrapper) const = 0;

    void addRef() const { mRefCount.fetch_add(1, std::memory_order_relaxed); }
    // True when this call released the last reference.
    bool release() const { return mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    // True when the caller's handle is the only one: no other thread can reach the node.
    bool sole() const { return mRefCount.load(std::memory_order_acquire) == 1; }

   private:
    mutable std::atomic<int> mRefCount{1};
  };

  template <typename T>
  class Impl final : public ImplBase {
   public:
    explicit Impl(std::vector<T>&& elements) : mElements(std::move(elements)) {}
    void destroy() const override { delete this; }
    void apply(VisitorWrapper& wrapper) const override { wrapper.apply(mElements); }
    const std::vector<T>& elements() const { return mElements; }
    std::vector<T>& elements() { return mElements; }

   private:
    std::vector<T> mElements;
  };

  // An INT32 node without elements (the value of a command without result).
  RecursiveAttribute();
  RecursiveAttribute(std::vector<int> elements);
  RecursiveAttribute(std::vector<long> elements);
  RecursiveAttribute(std::vector<double> elements);
  RecursiveAttribute(std::vector<std::string> elements);
  RecursiveAttribute(std::vector<RecursiveAttribute> elements);

  RecursiveAttribute(const RecursiveAttribute& other) noexcept;
  RecursiveAttribute(RecursiveAttribute&& other) noexcept;
  RecursiveAttribute& operator=(const RecursiveAttribute& other) noexcept;
  RecursiveAttribute& operator=(RecursiveAttribute&& other) noexcept;
  ~RecursiveAttribute();

  // A moved-from handle holds no node; reading it fails.
  bool isEmptied() const { return mImpl == nullptr; }

  // Passes the node's elements to the wrapper; throws std::runtime_error
  // "Tried to read from empty RecursiveAttribute." for an emptied handle.
  void apply(VisitorWrapper& wrapper) const;

  template <typename V>
  void visit(V& visitor) const {
    GenericVisitorWrapper<V> wrapper(&visitor);
    apply(wrapper);
  }

  // The node's kind (throws for an emptied handle as apply does).
  Type getType() const;

  // The elements when the node is of T's kind; std::bad_cast otherwise,
  // std::runtime_error for an emptied handle. T is one of the five element types.
  template <typename T>
  const std::vector<T>& elements() const;

  // The elements of a node of T's kind that no other handle shares, for the holder of this
  // handle to take over (it reads nothing of the node after); null when the node is shared,
  // of another kind or the handle emptied.
  template <typename T>
  std::vector<T>* soleElements();

 private:
  void reset() noexcept;

  const ImplBase* mImpl;
};

extern template const std::vector<int>& RecursiveAttribute::elements<int>() const;
extern template const std::vector<long>& RecursiveAttribute::elements<long>() const;
extern template const std::vector<double>& RecursiveAttribute::elements<double>() const;
extern template const std::vector<std::string>& RecursiveAttribute::elements<std::string>() const;
extern template const std::vector<RecursiveAttribute>& RecursiveAttribute::elements<RecursiveAttribute>() const;

template <typename T>
std::vector<T>* RecursiveAttribute::soleElements() {
  if (!mImpl || !mImpl->sole()) return nullptr;
  // Every node is made by new as a mutable object: only the handles see it as const.
  auto* impl = dynamic_cast<const Impl<T>*>(mImpl);
  return impl ? &const_cast<Impl<T>*>(impl)->elements() : nullptr;
}

}  // namespace RPC
}  // namespace Calverin
