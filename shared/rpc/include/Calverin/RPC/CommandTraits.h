#pragma once

#include <tuple>
#include <type_traits>

namespace Calverin {
namespace RPC {
namespace Detail {

// Tags with which a registration states whether a command takes arguments and what it returns.
template <bool IsVoid>
struct ArgumentTypeIsVoid : std::integral_constant<bool, IsVoid> {};

template <typename R>
struct ResultTypeTag {
  using type = R;
};

// The parameter list of a command function (function pointer, std::function or lambda).
template <typename F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};

template <typename R, typename... A>
struct CallableTraits<R(A...)> {
  using Result = R;
  using Parameters = std::tuple<A...>;
};
template <typename R, typename... A>
struct CallableTraits<R (*)(A...)> : CallableTraits<R(A...)> {};
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...)> : CallableTraits<R(A...)> {};
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...) const> : CallableTraits<R(A...)> {};

// The tuple of the parameters after the first Skip ones, without const or reference.
template <std::size_t Skip, typename Tuple, typename = std::make_index_sequence<std::tuple_size<Tuple>::value - Skip>>
struct ArgumentTuple;
template <std::size_t Skip, typename Tuple, std::size_t... I>
struct ArgumentTuple<Skip, Tuple, std::index_sequence<I...>> {
  using type = std::tuple<std::decay_t<std::tuple_element_t<Skip + I, Tuple>>...>;
};

// The built-in command that lists all commands.
struct GetCommands {};

}  // namespace Detail
}  // namespace RPC
}  // namespace Calverin
