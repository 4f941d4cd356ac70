#pragma once

namespace Calverin {

// The daemon's exception mapper: rethrows the error being handled as a client-visible
// Communication error. Call it only from inside a catch block; it never returns.
[[noreturn]] void rethrowAsCommunicationError();

}  // namespace Calverin
