#pragma once

namespace Calverin {

// The handler of SIGTERM and SIGINT: it only records the signal (async-signal-safe);
// the daemon notices it on its next timer tick and stops on the main thread.
void onSignal(int signal);

// The last signal recorded, 0 while none arrived.
int recordedSignal();

}  // namespace Calverin
