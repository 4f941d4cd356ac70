/*
 * Describes a value tree's shape as text for the command reference: a visitor names each node's
 * kind and element count and recurses into list children through DescribeTree. For example, a LIST
 * holding an INT32 node of one element and a STRING node of three gives "LIST[INT32, STRING[3]]".
 * DescribeType wraps a demangled type name in angle brackets.
 */
#include <Calverin/RPC/CommandSignature.h>

#include <Calverin/RPC/Demangle.h>

namespace Calverin {
namespace RPC {

namespace {

struct TreeKinds {
  std::string mText;

  // A scalar kind: its name, with the count unless the sample holds exactly one element.
  template <typename T>
  void scalar(const char* kind, const std::vector<T>& elements) {
    mText = kind;
    // No elements gives "INT32[]", which tells it apart from a single element, written "INT32".
    if (elements.empty()) {
      mText += "[]";
    } else if (elements.size() > 1) {
      mText += "[" + std::to_string(elements.size()) + "]";
    }
  }
  void apply(const std::vector<int>& elements) { scalar("INT32", elements); }
  void apply(const std::vector<long>& elements) { scalar("INT64", elements); }
  void apply(const std::vector<double>& elements) { scalar("DOUBLE", elements); }
  void apply(const std::vector<std::string>& elements) { scalar("STRING", elements); }
  void apply(const std::vector<RecursiveAttribute>& children) {
    if (children.empty()) {
      mText = "LIST[...]";
      return;
    }
    mText = "LIST[";
    for (std::size_t i = 0; i < children.size(); ++i) mText += (i ? ", " : "") + DescribeTree(children[i]);
    mText += "]";
  }
};

}  // namespace

// Throws std::runtime_error for an emptied handle, as RecursiveAttribute::apply does.
std::string DescribeTree(const RecursiveAttribute& tree) {
  TreeKinds kinds;
  tree.visit(kinds);
  return kinds.mText;
}

std::string DescribeType(const std::type_info& type) { return "<" + Demangle(type.name()) + ">"; }

}  // namespace RPC
}  // namespace Calverin
