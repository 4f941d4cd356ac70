/*
 * Converts values to and from RecursiveAttribute trees. A scalar becomes a one-element vector of
 * int, long, double or string; a vector maps directly; nested trees are vectors of
 * RecursiveAttribute. A bool travels as the int 0 or 1, and bytes travel as one string. Each
 * Unpack reverses its matching Pack. The scalar overloads read element 0 through at(), which
 * checks the bound, while the vector overloads take the whole list.
 */
#include <Calverin/RPC/Pack.h>

namespace Calverin {
namespace RPC {

// Stored as an int, so any nonzero int unpacks as true.
RecursiveAttribute Pack(bool value) { return RecursiveAttribute(std::vector<int>{value ? 1 : 0}); }
RecursiveAttribute Pack(int value) { return RecursiveAttribute(std::vector<int>{value}); }
RecursiveAttribute Pack(long value) { return RecursiveAttribute(std::vector<long>{value}); }
RecursiveAttribute Pack(double value) { return RecursiveAttribute(std::vector<double>{value}); }
RecursiveAttribute Pack(const std::string& value) { return RecursiveAttribute(std::vector<std::string>{value}); }

// Moves the string into the tree instead of copying it.
RecursiveAttribute Pack(std::string&& value) {
  std::vector<std::string> elements;
  elements.push_back(std::move(value));
  return RecursiveAttribute(std::move(elements));
}

// A null pointer packs as an empty string.
RecursiveAttribute Pack(const char* value) { return Pack(std::string(value ? value : "")); }

// An empty byte vector still gives one element: an empty string.
RecursiveAttribute Pack(const std::vector<unsigned char>& bytes) {
  return Pack(std::string(bytes.begin(), bytes.end()));
}
// The bytes are copied anyway, since a string cannot take over a vector's storage.
RecursiveAttribute Pack(std::vector<unsigned char>&& bytes) {
  return Pack(std::string(bytes.begin(), bytes.end()));
}

RecursiveAttribute Pack(const std::vector<int>& v) { return RecursiveAttribute(v); }
RecursiveAttribute Pack(std::vector<int>&& v) { return RecursiveAttribute(std::move(v)); }
RecursiveAttribute Pack(const std::vector<long>& v) { return RecursiveAttribute(v); }
RecursiveAttribute Pack(std::vector<long>&& v) { return RecursiveAttribute(std::move(v)); }
RecursiveAttribute Pack(const std::vector<double>& v) { return RecursiveAttribute(v); }
RecursiveAttribute Pack(std::vector<double>&& v) { return RecursiveAttribute(std::move(v)); }
RecursiveAttribute Pack(const std::vector<std::string>& v) { return RecursiveAttribute(v); }
RecursiveAttribute Pack(std::vector<std::string>&& v) { return RecursiveAttribute(std::move(v)); }
RecursiveAttribute Pack(const std::vector<RecursiveAttribute>& v) { return RecursiveAttribute(v); }
RecursiveAttribute Pack(std::vector<RecursiveAttribute>&& v) { return RecursiveAttribute(std::move(v)); }
// Already a tree, so it is returned as it is.
RecursiveAttribute Pack(const RecursiveAttribute& tree) { return tree; }
RecursiveAttribute Pack(RecursiveAttribute&& tree) { return std::move(tree); }

// Only element 0 is read, and any further elements are ignored.
void Unpack(const RecursiveAttribute& tree, bool& out) { out = tree.elements<int>().at(0) != 0; }
void Unpack(const RecursiveAttribute& tree, int& out) { out = tree.elements<int>().at(0); }
void Unpack(const RecursiveAttribute& tree, long& out) { out = tree.elements<long>().at(0); }
void Unpack(const RecursiveAttribute& tree, double& out) { out = tree.elements<double>().at(0); }
void Unpack(const RecursiveAttribute& tree, std::string& out) { out = tree.elements<std::string>().at(0); }

// When soleElements gives a non-empty vector, its first string is moved out of the tree. A null or
// empty result falls back to the const overload, which copies.
void Unpack(RecursiveAttribute&& tree, std::string& out) {
  std::vector<std::string>* sole = tree.soleElements<std::string>();
  if (!sole || sole->empty()) {
    Unpack(static_cast<const RecursiveAttribute&>(tree), out);
    return;
  }
  out = std::move(sole->front());
}

// Reverses Pack of a byte vector: element 0 of the string vector, byte for byte.
void Unpack(const RecursiveAttribute& tree, std::vector<unsigned char>& out) {
  const std::string& bytes = tree.elements<std::string>().at(0);
  out.assign(bytes.begin(), bytes.end());
}

// Copies the whole element list, so there is no bound to check.
void Unpack(const RecursiveAttribute& tree, std::vector<int>& out) { out = tree.elements<int>(); }
void Unpack(const RecursiveAttribute& tree, std::vector<long>& out) { out = tree.elements<long>(); }
void Unpack(const RecursiveAttribute& tree, std::vector<double>& out) { out = tree.elements<double>(); }
void Unpack(const RecursiveAttribute& tree, std::vector<std::string>& out) {
  out = tree.elements<std::string>();
}
void Unpack(const RecursiveAttribute& tree, std::vector<RecursiveAttribute>& out) {
  out = tree.elements<RecursiveAttribute>();
}
// Copies the tree as it is.
void Unpack(const RecursiveAttribute& tree, RecursiveAttribute& out) { out = tree; }

}  // namespace RPC
}  // namespace Calverin
