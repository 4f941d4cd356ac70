/*
 * Implements an identifier that holds either a long or a string, kept in a shared Impl of that
 * kind. Comparison, printing and packing dispatch through the Impl's virtual methods, and
 * dynamic_cast tells the two kinds apart. The order puts an empty identifier first, then all
 * strings, then all integers. A list packs as one vector of its first element's kind, and
 * unpacking accepts only INT64 and STRING nodes.
 */
#include <Calverin/RPC/RemoteId.h>

#include <sstream>
#include <typeinfo>

namespace Calverin {
namespace RPC {

template <typename T>
class RemoteId::Impl final : public RemoteId::ImplBase {
 public:
  explicit Impl(T value) : mValue(std::move(value)) {}

  std::string toString() const override {
    std::ostringstream os;
    os << mValue;
    return os.str();
  }
  // The same kind compares by value. Across kinds a string Impl answers true and a long Impl
  // false, so RemoteId("9") < RemoteId(3) holds and the reverse does not.
  bool less_than(const ImplBase& other) const override {
    if (auto same = dynamic_cast<const Impl<T>*>(&other)) return mValue < same->mValue;
    // Between kinds every text is less than every integer.
    return std::is_same<T, std::string>::value;
  }
  bool equal_to(const ImplBase& other) const override {
    auto same = dynamic_cast<const Impl<T>*>(&other);
    return same && mValue == same->mValue;
  }
  void unpack(const RecursiveAttribute& node) override { Unpack(node, mValue); }
  RecursiveAttribute pack() const override { return Pack(mValue); }
  // The Impl this is called on decides the kind: packing {1, "a"} throws bad_cast at the second
  // id, and so does any empty id in the list.
  RecursiveAttribute pack_many(const std::vector<RemoteId>& ids) const override {
    std::vector<T> values;
    values.reserve(ids.size());
    for (const auto& id : ids) {
      auto same = dynamic_cast<const Impl<T>*>(id.impl());
      if (!same) throw std::bad_cast();
      values.push_back(same->mValue);
    }
    return Pack(std::move(values));
  }
  const T& value() const { return mValue; }

 private:
  T mValue;
};

RemoteId::RemoteId(long value) : mImpl(std::make_shared<Impl<long>>(value)) {}
RemoteId::RemoteId(std::string text) : mImpl(std::make_shared<Impl<std::string>>(std::move(text))) {}

std::string RemoteId::toString() const { return mImpl ? mImpl->toString() : "RemoteId()"; }
bool RemoteId::isInt64() const { return dynamic_cast<const Impl<long>*>(mImpl.get()) != nullptr; }
bool RemoteId::isString() const { return dynamic_cast<const Impl<std::string>*>(mImpl.get()) != nullptr; }

long RemoteId::asInt64() const {
  auto impl = dynamic_cast<const Impl<long>*>(mImpl.get());
  if (!impl) throw std::bad_cast();
  return impl->value();
}

std::string RemoteId::asString() const {
  auto impl = dynamic_cast<const Impl<std::string>*>(mImpl.get());
  if (!impl) throw std::bad_cast();
  return impl->value();
}

// An empty id is less than any non-empty one; two empty ids are equal and neither is less than the
// other.
bool operator<(const RemoteId& a, const RemoteId& b) {
  if (!b.mImpl) return false;
  if (!a.mImpl) return true;
  return a.mImpl->less_than(*b.mImpl);
}

bool operator==(const RemoteId& a, const RemoteId& b) {
  if (!a.mImpl || !b.mImpl) return !a.mImpl && !b.mImpl;
  return a.mImpl->equal_to(*b.mImpl);
}

std::ostream& operator<<(std::ostream& os, const RemoteId& id) { return os << id.toString(); }

// Only INT64 and STRING nodes yield an id; at(0) takes the first element, ignores the rest, and
// throws out_of_range on an empty node.
void RemoteId::UnpackVisitor::apply(const std::vector<int>&) { throw std::bad_cast(); }
void RemoteId::UnpackVisitor::apply(const std::vector<long>& e) { mRemoteId = RemoteId(e.at(0)); }
void RemoteId::UnpackVisitor::apply(const std::vector<double>&) { throw std::bad_cast(); }
void RemoteId::UnpackVisitor::apply(const std::vector<std::string>& e) { mRemoteId = RemoteId(e.at(0)); }
void RemoteId::UnpackVisitor::apply(const std::vector<RecursiveAttribute>&) { throw std::bad_cast(); }

// An INT32 node, which both the default node and Pack of an empty list produce, adds no ids.
void RemoteId::UnpackVisitor_Multi::apply(const std::vector<int>&) {}
void RemoteId::UnpackVisitor_Multi::apply(const std::vector<long>& e) {
  mRemoteIds.reserve(e.size());
  for (long v : e) mRemoteIds.emplace_back(v);
}
void RemoteId::UnpackVisitor_Multi::apply(const std::vector<double>&) { throw std::bad_cast(); }
void RemoteId::UnpackVisitor_Multi::apply(const std::vector<std::string>& e) {
  mRemoteIds.reserve(e.size());
  for (const auto& v : e) mRemoteIds.emplace_back(v);
}
void RemoteId::UnpackVisitor_Multi::apply(const std::vector<RecursiveAttribute>&) { throw std::bad_cast(); }

RecursiveAttribute Pack(const RemoteId& id) {
  // No caller packs an empty identifier; it goes out as the default node.
  return id.impl() ? id.impl()->pack() : RecursiveAttribute();
}

// An empty list goes out as the default node, which the list Unpack reads back as no ids.
RecursiveAttribute Pack(const std::vector<RemoteId>& ids) {
  if (ids.empty()) return RecursiveAttribute();
  if (!ids.front().impl()) throw std::bad_cast();
  return ids.front().impl()->pack_many(ids);
}

void Unpack(const RecursiveAttribute& node, RemoteId& out) {
  RemoteId::UnpackVisitor visitor{out};
  node.visit(visitor);
}

void Unpack(const RecursiveAttribute& node, std::vector<RemoteId>& out) {
  RemoteId::UnpackVisitor_Multi visitor{out};
  node.visit(visitor);
}

}  // namespace RPC
}  // namespace Calverin
