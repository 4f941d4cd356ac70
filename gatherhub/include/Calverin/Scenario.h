#pragma once

#include <Calverin/ScenarioResultObject.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace Calverin {

class MobileDevice;
class RPCStream;
class RPCTriggerBasic;

// The test plan that one client's device object builds for its device: the test objects,
// each under the index the scenario gave it, a duration the client may set and the
// identifier of the run. Used by the RPC thread and, while its description is written into
// a device's reply, by the device server's thread.
class Scenario {
 public:
  using Triggers = std::map<std::int64_t, std::shared_ptr<RPCTriggerBasic>>;
  using Streams = std::map<std::int64_t, std::shared_ptr<RPCStream>>;

  // Always shared: by its device object and by the command that carries it to the device.
  // Wherever the last reference goes, the scenario and its test objects end on the RPC
  // thread, where clients look those objects up.
  static std::shared_ptr<Scenario> Create();
  ~Scenario();

  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  std::int32_t id() const;
  void setDuration(std::int64_t duration);
  // The longest of 0, the set duration and what each trigger and stream needs; throws
  // what an object's duration throws.
  std::int64_t getDuration() const;

  std::shared_ptr<RPCTriggerBasic> addTrigger();
  std::shared_ptr<RPCStream> addStream();
  void removeTrigger(const RPCTriggerBasic& trigger);
  void removeStream(const RPCStream& stream);
  // Copies, by ascending index.
  Triggers getTriggers() const;
  Streams getStreams() const;

  // Validates every object against the device's capabilities, and the ports of an app
  // older than 2.12.90; on success the scenario has a new identifier. Throws
  // ValidationFailedException.
  void validate(const MobileDevice& device);
  // Hands each flow result to the object of its index; a null record changes nothing.
  void processResults(const std::shared_ptr<const ScenarioResultObject>& record);

  // Held by whatever changes the test objects' settings or removes an object (RPC thread)
  // and by the description writer while it reads them (device server thread).
  std::mutex& settingsMutex() const;

 private:
  Scenario();
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// A scenario identifier from 1 to 1000000, from one generator seeded once with the time.
std::int32_t drawScenarioId();

}  // namespace Calverin
