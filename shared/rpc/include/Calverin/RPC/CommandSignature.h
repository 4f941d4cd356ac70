#pragma once

#include <Calverin/RPC/Pack.h>
#include <Calverin/RPC/RemoteId.h>

#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

// What a command takes and gives, in the node kinds a client sends and reads, for the
// command reference of client writers. The texts are made on demand from the C++ types of
// the registration: nothing is computed while a server starts or serves.
namespace Calverin {
namespace RPC {

struct CommandSignature {
  // The argument kinds, one per argument, separated by ", "; empty for none.
  std::string (*mArguments)() = nullptr;
  // The reply's kind; "none" for a command without a result.
  std::string (*mResult)() = nullptr;
  // True when the reply may come later than replies to requests sent after it.
  bool mDeferred = false;
};

// The kinds of a sample tree: "INT32" for one element, "INT32[]" for a sequence (none in the
// sample), "INT32[2]" for a fixed number, "LIST[STRING, INT64]" for a list, "LIST[...]" for a
// list whose sample is empty.
std::string DescribeTree(const RecursiveAttribute& tree);
// The fallback for a type whose kinds cannot be sampled: its C++ name.
std::string DescribeType(const std::type_info& type);

namespace Detail {

template <typename T, typename = void>
struct HasPackOverload : std::false_type {};
template <typename T>
struct HasPackOverload<T, std::void_t<decltype(Pack(std::declval<const T&>()))>> : std::true_type {};

template <typename T>
struct HasPack : HasPackOverload<T> {};
// The generic list rule matches any element type; its element must pack too.
template <typename E, typename A>
struct HasPack<std::vector<E, A>>
    : std::integral_constant<bool, PacksAsList<E>::value ? HasPack<E>::value
                                                         : HasPackOverload<std::vector<E, A>>::value> {};

// The kinds of T's default value packed, or T's name when it has no default or no packing.
template <typename T>
std::string Sampled() {
  if constexpr (std::is_default_constructible<T>::value && HasPack<T>::value) {
    try {
      return DescribeTree(Pack(T{}));
    } catch (...) {  // a value type that refuses to pack its default value
      return DescribeType(typeid(T));
    }
  } else {
    return DescribeType(typeid(T));
  }
}

template <typename Tuple>
std::string ArgumentKinds();

template <typename T>
struct KindsOf {
  static std::string text() { return Sampled<T>(); }
};
// Identifiers travel as STRING or INT64.
template <>
struct KindsOf<RemoteId> {
  static std::string text() { return "ID"; }
};
template <>
struct KindsOf<std::vector<RemoteId>> {
  static std::string text() { return "ID[]"; }
};
// A list of records shows one element's shape, which the empty sample would not.
template <typename E, typename A>
struct KindsOf<std::vector<E, A>> {
  static std::string text() {
    if constexpr (PacksAsList<E>::value) {
      return "LIST[" + KindsOf<E>::text() + "...]";
    } else {
      return Sampled<std::vector<E, A>>();
    }
  }
};
template <typename F, typename S>
struct KindsOf<std::pair<F, S>> {
  static std::string text() { return "LIST[" + KindsOf<F>::text() + ", " + KindsOf<S>::text() + "]"; }
};
// A map travels as the list of its keys and the list of its values.
template <typename K, typename V, typename C, typename A>
struct KindsOf<std::map<K, V, C, A>> {
  static std::string text() {
    return "LIST[" + KindsOf<std::vector<K>>::text() + ", " + KindsOf<std::vector<V>>::text() + "]";
  }
};
template <typename... Ts>
struct KindsOf<std::tuple<Ts...>> {
  static std::string text() { return "LIST[" + ArgumentKinds<std::tuple<Ts...>>() + "]"; }
};

template <typename Tuple, std::size_t... I>
std::string JoinKinds(std::index_sequence<I...>) {
  std::string text;
  (void)std::initializer_list<int>{
      (text += (I ? ", " : "") + KindsOf<std::tuple_element_t<I, Tuple>>::text(), 0)...};
  return text;
}

template <typename Tuple>
std::string ArgumentKinds() {
  return JoinKinds<Tuple>(std::make_index_sequence<std::tuple_size<Tuple>::value>());
}

template <typename Tuple, bool NoArguments>
std::string DescribeArguments() {
  if constexpr (NoArguments) {
    return "";
  } else {
    return ArgumentKinds<Tuple>();
  }
}

template <typename R>
std::string DescribeResult() {
  if constexpr (std::is_void<R>::value) {
    return "none";
  } else {
    return KindsOf<std::decay_t<R>>::text();
  }
}

}  // namespace Detail
}  // namespace RPC
}  // namespace Calverin
