#include <Calverin/commands/CaptureCommands.h>

#include "commands/TriggerControllerBindings.h"

#include <Calverin/Communication/Capture.h>
#include <Calverin/Communication/FastMap.h>

#include <type_traits>

namespace Calverin {
namespace Communication {
namespace Capture {

namespace {

using TriggerBinding::ClientSession;
using TriggerBinding::Lookup;
using TriggerBinding::RemoteId;

CaptureResult getFrames(ClientSession&, RemoteId id, long first, long count) {
  return Lookup<TriggerController>(id).getCaptureFrames(first, count);
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  using namespace TriggerBinding;
  // The capture belongs to its port; the client's connection keeps nothing of it.
  BindCreate<Add>(server, &TriggerController::CreateCapture);
  BindDestroy<Destroy>(server);
  BindAction<Start>(server, &TriggerController::startCapture);
  BindAction<Stop>(server, &TriggerController::stopCapture);
  BindAction<Clear>(server, &TriggerController::clearCapture);
  BindSetFilter<SetFilter>(server);
  BindReading<GetStatus>(server, &TriggerController::getCaptureStatus, false);
  Bind<GetFrames, CaptureResult>(server, getFrames);
  // Three lists of one length: ids, first frames, numbers of frames.
  server.do_registerBatch<GetFrames>(getFrames, std::integral_constant<int, 3>());
}

}  // namespace Capture
}  // namespace Communication
}  // namespace Calverin
