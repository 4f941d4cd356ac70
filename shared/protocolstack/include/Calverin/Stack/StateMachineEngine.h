#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/Internal.h>

#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Calverin {
namespace Stack {
namespace Machine {

// One transition: in state From, event Event runs Action and leads to state To.
template <typename From, typename Event, typename To, typename Action>
struct Row {
  using from = From;
  using event = Event;
  using to = To;
  using action = Action;
};

// A type's name in the machine's log lines: without namespaces, cut before a first "_t".
template <typename T>
const std::string& LogName() {
  static const std::string name = [] {
    std::string full = GetTypeNameWithoutNamespaces<T>();
    const auto cut = full.find("_t");
    return cut == std::string::npos ? full : full.substr(0, cut);
  }();
  return name;
}

// How a front end words an event that its current state refuses:
// " did not expect <event> in its current state <name> (<number>)".
template <typename Event>
std::string Refusal(const std::string& stateName, int state) {
  return " did not expect " + LogName<Event>() + " in its current state " + stateName + " (" +
         std::to_string(state) + ")";
}

namespace Detail {

// Whether the front end has its transitions logged: true unless it declares
// `static constexpr bool LogsTransitions = false`.
template <typename Front, typename = void>
struct LogsTransitions : std::true_type {};
template <typename Front>
struct LogsTransitions<Front, std::void_t<decltype(Front::LogsTransitions)>>
    : std::integral_constant<bool, Front::LogsTransitions> {};

template <typename T, typename Tuple>
struct IndexOf;
template <typename T, typename... Ts>
struct IndexOf<T, std::tuple<T, Ts...>> : std::integral_constant<int, 0> {};
template <typename T, typename U, typename... Ts>
struct IndexOf<T, std::tuple<U, Ts...>> : std::integral_constant<int, 1 + IndexOf<T, std::tuple<Ts...>>::value> {};

}  // namespace Detail

// A table-driven state machine over a front end that supplies
//   States       a std::tuple of empty state types; a state's number is its index, 0 initial
//   Transitions  a std::tuple of Row<From, Event, To, Action>; Action()(event, machine)
//   no_transition(event, machine, state) and exception_caught(event, machine, exception)
// A transition logs the exit of From, runs the action, logs the entry of To (TRACE, unless
// the front end turns these lines off, see Detail::LogsTransitions) and only then makes To
// current, so an action still sees From. An event raised while a
// transition of this machine runs (by an action) is queued and processed, in order, before
// the outermost process_event returns. A std::exception out of a transition goes to
// exception_caught and leaves the machine in From. One thread at a time.
template <typename Front>
class Engine : public Front {
 public:
  // The event named when reset() enters the initial state.
  struct InitEvent {};

  template <typename... Args>
  explicit Engine(Args&&... args) : Front(std::forward<Args>(args)...) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  template <typename Event>
  void process_event(const Event& event) {
    if (mProcessing) {
      mQueue.push_back([this, event] { process_event(event); });
      return;
    }
    mProcessing = true;
    try {
      if (!dispatch(event, std::make_index_sequence<std::tuple_size<typename Front::Transitions>::value>()))
        this->no_transition(event, *this, mState);
    } catch (const std::exception& e) {
      this->exception_caught(event, *this, e);
    }
    mProcessing = false;
    if (!mQueue.empty()) {
      std::function<void()> next = std::move(mQueue.front());
      mQueue.pop_front();
      next();
    }
  }

  // Makes the initial state current without leaving the current one; the queue stays.
  void reset() {
    mState = 0;
    log<std::tuple_element_t<0, typename Front::States>>(" enters ", InitEvent());
  }

  template <typename State>
  bool is_flag_active() const {
    return mState == Detail::IndexOf<State, typename Front::States>::value;
  }

  int current_state() const { return mState; }

 private:
  template <typename Event, std::size_t... I>
  bool dispatch(const Event& event, std::index_sequence<I...>) {
    bool done = false;
    (void)std::initializer_list<int>{(done = done || tryRow<std::tuple_element_t<I, typename Front::Transitions>>(event), 0)...};
    return done;
  }

  template <typename R, typename Event>
  bool tryRow(const Event& event) {
    if constexpr (std::is_same<typename R::event, Event>::value) {
      if (mState != Detail::IndexOf<typename R::from, typename Front::States>::value) return false;
      log<typename R::from>(" exits ", event);
      typename R::action()(event, *this);
      log<typename R::to>(" enters ", event);
      mState = Detail::IndexOf<typename R::to, typename Front::States>::value;
      return true;
    } else {
      return false;
    }
  }

  template <typename State, typename Event>
  static void log(const char* what, const Event&) {
    if (!Detail::LogsTransitions<Front>::value) return;
    if (!Logging::Detail::IsAllowed(Logging::TRACE)) return;
    FV_LOG(TRACE) << what << LogName<State>() << " (triggered by " << LogName<Event>() << ")";
  }

  int mState = 0;
  bool mProcessing = false;
  std::deque<std::function<void()>> mQueue;
};

// The ways into a machine that its client uses: an event (processed at once, or queued
// while a transition runs) and a reset to the initial state without a transition (the
// queue stays).
template <typename Front, typename Event>
void ProcessEvent(Engine<Front>& machine, Event event) {
  machine.process_event(event);
}
template <typename Front>
void ResetStatemachine(Engine<Front>& machine) {
  machine.reset();
}

}  // namespace Machine
}  // namespace Stack
}  // namespace Calverin

// Declares, inside a front end, the action NAME that calls the client's step STEP(Internal)
// through the machine's mProtocol. The call is resolved where the machine runs, so the
// client class may still be incomplete where the front end is declared.
#define CALVERIN_MACHINE_STEP(NAME, STEP)                         \
  struct NAME {                                                   \
    template <typename Event, typename M>                         \
    void operator()(const Event&, M& machine) const {             \
      machine.mProtocol->STEP(::Calverin::Stack::Internal());     \
    }                                                             \
  }
