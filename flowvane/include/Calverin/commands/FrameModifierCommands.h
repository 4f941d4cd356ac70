#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace FrameModifier {

// Command tags of the "FrameModifier" family, in registration order.
struct AddIncrementalFieldModifier {};
struct AddRandomFieldModifier {};
struct DestroyFieldModifier {};
struct SetFieldModifierOffset {};
struct GetFieldModifierOffset {};
struct SetFieldModifierLength {};
struct GetFieldModifierLength {};
struct SetFieldModifierMinimumValue {};
struct GetFieldModifierMinimumValue {};
struct SetFieldModifierMaximumValue {};
struct GetFieldModifierMaximumValue {};
struct SetFieldModifierInitialValue {};
struct GetFieldModifierInitialValue {};
struct SetFieldModifierValueStep {};
struct GetFieldModifierValueStep {};

// The field modifiers of a frame template.
void RegisterCommands(FlowvaneServer& server);

}  // namespace FrameModifier
}  // namespace Communication
}  // namespace Calverin
