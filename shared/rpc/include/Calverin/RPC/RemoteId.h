#pragma once

#include <Calverin/RPC/Pack.h>
#include <Calverin/RPC/RecursiveAttribute.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace RPC {

// The wire name of a client-visible object: a 64-bit integer or a text, or
// empty. Immutable and shared, so identifiers may be copied on any thread.
class RemoteId {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual std::string toString() const = 0;
    virtual bool less_than(const ImplBase& other) const = 0;
    virtual bool equal_to(const ImplBase& other) const = 0;
    virtual void unpack(const RecursiveAttribute& node) = 0;
    virtual RecursiveAttribute pack() const = 0;
    virtual RecursiveAttribute pack_many(const std::vector<RemoteId>& ids) const = 0;
  };
  template <typename T>
  class Impl;

  // Reads one identifier from an INT64 or STRING node.
  struct UnpackVisitor {
    RemoteId& mRemoteId;
    void apply(const std::vector<int>& elements);
    void apply(const std::vector<long>& elements);
    void apply(const std::vector<double>& elements);
    void apply(const std::vector<std::string>& elements);
    void apply(const std::vector<RecursiveAttribute>& elements);
  };
  // Reads a list of identifiers from one node; an INT32 node is the empty list.
  struct UnpackVisitor_Multi {
    std::vector<RemoteId>& mRemoteIds;
    void apply(const std::vector<int>& elements);
    void apply(const std::vector<long>& elements);
    void apply(const std::vector<double>& elements);
    void apply(const std::vector<std::string>& elements);
    void apply(const std::vector<RecursiveAttribute>& elements);
  };

  RemoteId() = default;
  RemoteId(long value);
  RemoteId(std::string text);

  // Decimal for an integer, the text itself for a text, "RemoteId()" when empty.
  std::string toString() const;
  bool isInt64() const;
  bool isString() const;
  // The value; std::bad_cast for the other kind or an empty identifier.
  long asInt64() const;
  std::string asString() const;

  bool empty() const { return !mImpl; }
  const ImplBase* impl() const { return mImpl.get(); }

  // Empty first, then every text before every integer.
  friend bool operator<(const RemoteId& a, const RemoteId& b);
  friend bool operator==(const RemoteId& a, const RemoteId& b);
  friend bool operator!=(const RemoteId& a, const RemoteId& b) { return !(a == b); }

 private:
  std::shared_ptr<const ImplBase> mImpl;
};

std::ostream& operator<<(std::ostream& os, const RemoteId& id);

RecursiveAttribute Pack(const RemoteId& id);
// One node holding every identifier (all of one kind); an empty list is the default node.
RecursiveAttribute Pack(const std::vector<RemoteId>& ids);
void Unpack(const RecursiveAttribute& node, RemoteId& out);
// `out` must be empty.
void Unpack(const RecursiveAttribute& node, std::vector<RemoteId>& out);

}  // namespace RPC
}  // namespace Calverin
