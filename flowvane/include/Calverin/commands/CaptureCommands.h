#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Capture {

// Command tags of the "Capture" family.
struct Add {};
struct Destroy {};
struct Start {};
struct Stop {};
struct Clear {};
struct SetFilter {};
struct GetStatus {};
struct GetFrames {};

// Captures: triggers that keep the frames they see, read back frame by frame.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Capture
}  // namespace Communication
}  // namespace Calverin
