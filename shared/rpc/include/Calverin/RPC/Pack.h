/*
 * Converts program values to value trees and back. The core overloads declared first handle
 * scalars, strings and vectors of them. The templates build on them: an enum travels as its int, a
 * vector of enums as one int vector, and tuples, pairs and vectors of other types as a LIST with
 * one child per element. A map travels as a pair of its key list and its value list. The rvalue
 * Unpack and Extract overloads take the children out of a tree that is read no more, so string
 * children can move instead of being copied.
 */
#pragma once

#include <Calverin/RPC/RecursiveAttribute.h>

#include <cstddef>
#include <exception>
#include <future>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Conversions between the program's values and value trees. Pack(value) makes a
// tree; Unpack(tree, out) reads one back. Overloads for types of other namespaces
// (addresses, records, identifiers) live beside those types and are found by
// argument-dependent lookup from the generic rules below.
namespace Calverin {
namespace RPC {

// ---- core overloads ----
RecursiveAttribute Pack(bool value);
RecursiveAttribute Pack(int value);
RecursiveAttribute Pack(long value);
RecursiveAttribute Pack(double value);
RecursiveAttribute Pack(const std::string& value);
RecursiveAttribute Pack(std::string&& value);
// Keeps a string literal from converting to bool.
RecursiveAttribute Pack(const char* value);
RecursiveAttribute Pack(const std::vector<unsigned char>& bytes);
RecursiveAttribute Pack(std::vector<unsigned char>&& bytes);
RecursiveAttribute Pack(const std::vector<int>& values);
RecursiveAttribute Pack(std::vector<int>&& values);
RecursiveAttribute Pack(const std::vector<long>& values);
RecursiveAttribute Pack(std::vector<long>&& values);
RecursiveAttribute Pack(const std::vector<double>& values);
RecursiveAttribute Pack(std::vector<double>&& values);
RecursiveAttribute Pack(const std::vector<std::string>& values);
RecursiveAttribute Pack(std::vector<std::string>&& values);
RecursiveAttribute Pack(const std::vector<RecursiveAttribute>& children);
RecursiveAttribute Pack(std::vector<RecursiveAttribute>&& children);
RecursiveAttribute Pack(const RecursiveAttribute& tree);
RecursiveAttribute Pack(RecursiveAttribute&& tree);

void Unpack(const RecursiveAttribute& tree, bool& out);
void Unpack(const RecursiveAttribute& tree, int& out);
void Unpack(const RecursiveAttribute& tree, long& out);
void Unpack(const RecursiveAttribute& tree, double& out);
void Unpack(const RecursiveAttribute& tree, std::string& out);
void Unpack(const RecursiveAttribute& tree, std::vector<unsigned char>& out);
void Unpack(const RecursiveAttribute& tree, std::vector<int>& out);
void Unpack(const RecursiveAttribute& tree, std::vector<long>& out);
void Unpack(const RecursiveAttribute& tree, std::vector<double>& out);
void Unpack(const RecursiveAttribute& tree, std::vector<std::string>& out);
void Unpack(const RecursiveAttribute& tree, std::vector<RecursiveAttribute>& out);
void Unpack(const RecursiveAttribute& tree, RecursiveAttribute& out);
// From a tree that is read no more: the string moves out of a node that no other handle shares
// (a request's bytes are not copied again); otherwise, and on every failure, as above.
void Unpack(RecursiveAttribute&& tree, std::string& out);

namespace Detail {

// Element types whose vectors already have a core overload; the template vector rule is kept off
// them so that no call is ambiguous between a core overload and the template.
template <typename T>
struct IsCoreVectorElement
    : std::integral_constant<bool, std::is_same<T, unsigned char>::value || std::is_same<T, int>::value ||
                                       std::is_same<T, long>::value || std::is_same<T, double>::value ||
                                       std::is_same<T, std::string>::value ||
                                       std::is_same<T, RecursiveAttribute>::value> {};

// Element types that pack as one LIST child per element.
template <typename T>
struct PacksAsList
    : std::integral_constant<bool, !IsCoreVectorElement<T>::value && !std::is_enum<T>::value &&
                                       !std::is_same<T, bool>::value> {};

// Shorthand for the index packs that expand one step per tuple or struct member.
template <std::size_t... I>
using Sequence = std::index_sequence<I...>;

// Strips the reference, then const: MakeReadyFuture of a `const std::string&` lvalue gives
// std::future<std::string>.
template <typename T>
struct RemoveConstRef {
  using type = typename std::remove_const<typename std::remove_reference<T>::type>::type;
};

}  // namespace Detail

// ---- generic rules (declared first so that they can name one another) ----
template <typename E, typename std::enable_if<std::is_enum<E>::value, int>::type = 0>
RecursiveAttribute Pack(E value);
template <typename E, typename std::enable_if<std::is_enum<E>::value, int>::type = 0>
void Unpack(const RecursiveAttribute& tree, E& out);
template <typename E, typename std::enable_if<std::is_enum<E>::value, int>::type = 0>
RecursiveAttribute Pack(const std::vector<E>& values);
template <typename... Ts>
RecursiveAttribute Pack(const std::tuple<Ts...>& value);
template <typename... Ts>
void Unpack(const RecursiveAttribute& tree, std::tuple<Ts...>& out);
template <typename... Ts>
void Unpack(RecursiveAttribute&& tree, std::tuple<Ts...>& out);
template <typename A, typename B>
RecursiveAttribute Pack(const std::pair<A, B>& value);
template <typename K, typename V, typename C, typename A>
RecursiveAttribute Pack(const std::map<K, V, C, A>& value);
// For example, a vector of pairs of int and string packs as a LIST of two-child LISTs.
template <typename T, typename std::enable_if<Detail::PacksAsList<T>::value, int>::type = 0>
RecursiveAttribute Pack(const std::vector<T>& values);
template <typename T, typename std::enable_if<Detail::PacksAsList<T>::value, int>::type = 0>
void Unpack(const RecursiveAttribute& tree, std::vector<T>& out);

namespace Detail {

template <typename... Ts>
RecursiveAttribute PackStruct(const Ts&... members);
template <typename... Ts, std::size_t... I>
void UnpackStructImpl(const RecursiveAttribute& tree, std::tuple<Ts&...> members, Sequence<I...>);

}  // namespace Detail

// ---- definitions ----
template <typename E, typename std::enable_if<std::is_enum<E>::value, int>::type>
RecursiveAttribute Pack(E value) {
  return Pack(static_cast<int>(value));
}

template <typename E, typename std::enable_if<std::is_enum<E>::value, int>::type>
void Unpack(const RecursiveAttribute& tree, E& out) {
  int number = 0;
  Unpack(tree, number);
  // Any int in the tree becomes an E by this cast; the value is not compared with E's enumerators.
  out = static_cast<E>(number);
}

template <typename E, typename std::enable_if<std::is_enum<E>::value, int>::type>
RecursiveAttribute Pack(const std::vector<E>& values) {
  // A vector of enums becomes one int-vector node rather than a LIST of int nodes: values 0 and 2
  // give the node [0, 2].
  std::vector<int> numbers;
  numbers.reserve(values.size());
  for (const auto& v : values) numbers.push_back(static_cast<int>(v));
  return RecursiveAttribute(std::move(numbers));
}

namespace Detail {

template <typename Tuple, std::size_t... I>
RecursiveAttribute PackTuple(const Tuple& value, Sequence<I...>) {
  std::vector<RecursiveAttribute> children;
  children.reserve(sizeof...(I));
  (void)std::initializer_list<int>{(children.push_back(Pack(std::get<I>(value))), 0)...};
  return RecursiveAttribute(std::move(children));
}

// at(I) throws std::out_of_range when the list has fewer children than the tuple has members;
// children past the last member are ignored.
template <typename Tuple, std::size_t... I>
void UnpackTuple(const std::vector<RecursiveAttribute>& children, Tuple& out, Sequence<I...>) {
  (void)std::initializer_list<int>{(Unpack(children.at(I), std::get<I>(out)), 0)...};
}

// Each child is read no more after its own member: it goes as an rvalue.
template <typename Tuple, std::size_t... I>
void UnpackTuple(std::vector<RecursiveAttribute>&& children, Tuple& out, Sequence<I...>) {
  (void)std::initializer_list<int>{(Unpack(std::move(children.at(I)), std::get<I>(out)), 0)...};
}

}  // namespace Detail

template <typename... Ts>
RecursiveAttribute Pack(const std::tuple<Ts...>& value) {
  return Detail::PackTuple(value, std::index_sequence_for<Ts...>());
}

template <typename... Ts>
void Unpack(const RecursiveAttribute& tree, std::tuple<Ts...>& out) {
  // The children are copied into a vector first because UnpackTuple takes one. The reserve fits a
  // list of exactly the tuple's size; a longer list still has every child copied, though only the
  // first sizeof...(Ts) are read.
  const auto& list = tree.elements<RecursiveAttribute>();
  std::vector<RecursiveAttribute> children;
  children.reserve(sizeof...(Ts));
  children.assign(list.begin(), list.end());
  Detail::UnpackTuple(children, out, std::index_sequence_for<Ts...>());
}

template <typename... Ts>
void Unpack(RecursiveAttribute&& tree, std::tuple<Ts...>& out) {
  std::vector<RecursiveAttribute>* sole = tree.soleElements<RecursiveAttribute>();
  // When soleElements yields no vector, the tree is read through the const overload, copying as
  // above.
  if (!sole) {
    Unpack(static_cast<const RecursiveAttribute&>(tree), out);
    return;
  }
  // The children are taken out of the tree, so it must not be read afterwards. Each child then
  // reaches its member as an rvalue, which lets a string child move.
  std::vector<RecursiveAttribute> children = std::move(*sole);
  Detail::UnpackTuple(std::move(children), out, std::index_sequence_for<Ts...>());
}

template <typename A, typename B>
RecursiveAttribute Pack(const std::pair<A, B>& value) {
  // A pair becomes the two-child LIST [first, second].
  std::vector<RecursiveAttribute> children;
  children.reserve(2);
  children.push_back(Pack(value.first));
  children.push_back(Pack(value.second));
  return RecursiveAttribute(std::move(children));
}

template <typename K, typename V, typename C, typename A>
RecursiveAttribute Pack(const std::map<K, V, C, A>& value) {
  // Keys and values are copied out in the map's comparator order. For example, {1: "a", 2: "b"}
  // with int keys becomes a LIST of two children: the int-vector node [1, 2] and the string-vector
  // node ["a", "b"].
  std::vector<K> keys;
  std::vector<V> values;
  keys.reserve(value.size());
  values.reserve(value.size());
  for (const auto& entry : value) {
    keys.push_back(entry.first);
    values.push_back(entry.second);
  }
  // Packing the pair in turn packs each vector through its core overload or the template vector
  // rule, whichever fits K and V.
  return Pack(std::make_pair(std::move(keys), std::move(values)));
}

template <typename T, typename std::enable_if<Detail::PacksAsList<T>::value, int>::type>
RecursiveAttribute Pack(const std::vector<T>& values) {
  std::vector<RecursiveAttribute> children;
  children.reserve(values.size());
  // Each element goes through its own overload, including those found by argument-dependent lookup
  // beside its type.
  for (const auto& v : values) children.push_back(Pack(v));
  return RecursiveAttribute(std::move(children));
}

template <typename T, typename std::enable_if<Detail::PacksAsList<T>::value, int>::type>
void Unpack(const RecursiveAttribute& tree, std::vector<T>& out) {
  const auto& children = tree.elements<RecursiveAttribute>();
  out.reserve(20);
  // Elements are appended after whatever `out` already holds. Each element is value-initialised
  // before its Unpack, so T must be default-constructible.
  for (const auto& child : children) {
    T element{};
    Unpack(child, element);
    out.push_back(std::move(element));
  }
}

namespace Detail {

template <typename... Ts>
RecursiveAttribute PackStruct(const Ts&... members) {
  // Members go into the LIST in argument order; UnpackStructImpl reads them back by the same
  // index.
  std::vector<RecursiveAttribute> children;
  children.reserve(sizeof...(Ts));
  (void)std::initializer_list<int>{(children.push_back(Pack(members)), 0)...};
  return RecursiveAttribute(std::move(children));
}

// Members are read from the last to the first, so a short list reports the
// highest missing index.
template <typename... Ts, std::size_t... I>
void UnpackStructImpl(const RecursiveAttribute& tree, std::tuple<Ts&...> members, Sequence<I...>) {
  const auto& children = tree.elements<RecursiveAttribute>();
  constexpr std::size_t n = sizeof...(Ts);
  (void)std::initializer_list<int>{
      (Unpack(children.at(n - 1 - I), std::get<n - 1 - I>(members)), 0)...};
}

template <typename T>
std::future<typename RemoveConstRef<T>::type> MakeReadyFuture(T&& value) {
  // The value is set before the future is handed out, so get() returns it at once without
  // blocking.
  std::promise<typename RemoveConstRef<T>::type> promise;
  promise.set_value(std::forward<T>(value));
  return promise.get_future();
}

template <typename T>
std::future<T> MakeExceptionalFuture(std::exception_ptr error) {
  // get() on the returned future rethrows `error`.
  std::promise<T> promise;
  promise.set_exception(error);
  return promise.get_future();
}

}  // namespace Detail

// The argument tuple of a command, value-initialised and filled from its LIST.
template <typename Tuple>
Tuple Extract(const RecursiveAttribute& args) {
  // A list too short for the tuple makes Unpack throw, and the partly filled tuple is discarded
  // with the exception.
  Tuple out{};
  Unpack(args, out);
  return out;
}

// The same from arguments that are read no more: long strings move instead of being copied.
template <typename Tuple>
Tuple Extract(RecursiveAttribute&& args) {
  // `args` is consumed: its children may have been moved into the result, so it must not be read
  // afterwards.
  Tuple out{};
  Unpack(std::move(args), out);
  return out;
}

}  // namespace RPC
}  // namespace Calverin
