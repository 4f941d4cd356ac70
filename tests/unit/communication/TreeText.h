/*
 * Turns a packed value tree into one line of text, so tests compare a whole packed record with one
 * string. Writer is the visitor the tree calls with its vector of elements. Each overload writes a
 * kind name and the values in brackets, and the list overload visits each child with the same
 * Writer, so nesting shows as nested brackets.
 */
#pragma once

#include <Calverin/RPC/RecursiveAttribute.h>

#include <sstream>
#include <string>

// A compact text of a value tree for expectations: LIST[INT32[1,2],STRING["a"]].
namespace TreeText {

struct Writer {
  std::ostringstream os;
  template <typename T>
  void numbers(const char* kind, const std::vector<T>& e) {
    os << kind << "[";
    for (std::size_t i = 0; i < e.size(); ++i) os << (i ? "," : "") << e[i];
    os << "]";
  }
  void apply(const std::vector<int>& e) { numbers("INT32", e); }
  void apply(const std::vector<long>& e) { numbers("INT64", e); }
  void apply(const std::vector<double>& e) { numbers("DOUBLE", e); }
  // Strings are written between quotes as they are, without escaping.
  void apply(const std::vector<std::string>& e) {
    os << "STRING[";
    for (std::size_t i = 0; i < e.size(); ++i) os << (i ? "," : "") << '"' << e[i] << '"';
    os << "]";
  }
  void apply(const std::vector<Calverin::RPC::RecursiveAttribute>& e) {
    os << "LIST[";
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (i) os << ",";
      e[i].visit(*this);
    }
    os << "]";
  }
};

inline std::string Of(const Calverin::RPC::RecursiveAttribute& tree) {
  Writer w;
  tree.visit(w);
  return w.os.str();
}

}  // namespace TreeText
