#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Internal.h>

#include <exception>
#include <future>

namespace Calverin {
namespace Stack {

// Hands one waiting callback its result; what it throws is logged, so the next callback of
// a list still runs. `kind` names the callbacks in the line ("resolve").
template <typename Callback, typename MakeResult>
void CallOne(Internal in, Callback& callback, const char* kind, const MakeResult& makeResult) {
  try {
    callback(in, makeResult());
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "Caught exception in " << kind << " callback: " << e.what();
  } catch (...) {
    FV_LOG(ERROR) << "Caught unknown exception in " << kind << " callback.";
  }
}

// The same for every callback of a list, in order.
template <typename Callbacks, typename MakeResult>
void CallEach(Internal in, Callbacks& callbacks, const char* kind, const MakeResult& makeResult) {
  for (auto& callback : callbacks) CallOne(in, callback, kind, makeResult);
}

}  // namespace Stack
}  // namespace Calverin
