#pragma once

// The binding pattern of the port server's families: Bind and Lookup, shared with the daemon.
#include <Calverin/Communication/Binding.h>
#include <Calverin/FlowvaneServer.h>
