#pragma once

#include <Calverin/Stack/Exception.h>

#include <string>

// Failures of TCP connections and of the TCP layer.
namespace Calverin {
namespace Stack {

CALVERIN_STACK_EXCEPTION(TCPConnectionAborted);
CALVERIN_STACK_EXCEPTION(TCPConnectionRefused);
CALVERIN_STACK_EXCEPTION(TCPConnectionResetByPeer);
CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(TCPConnectionTimeout, std::string);
// Made from the port number that is taken.
CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(TCPPortNumberAlreadyUsed, unsigned short);
// The four-tuple already has a connection.
CALVERIN_STACK_EXCEPTION(TCPAlreadyConnected);

}  // namespace Stack
}  // namespace Calverin
