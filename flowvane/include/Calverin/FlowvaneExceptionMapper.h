#pragma once

namespace Calverin {

// The port server's exception mapper: called while a failed command's exception
// is being handled, it always throws a client-visible RPC::Exception (the
// current one unchanged if it is one already).
[[noreturn]] void rethrow_rpc_exception();

}  // namespace Calverin
