#pragma once

#include <Calverin/Communication/IGMPResults.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Controllers/MembershipFilterSettings.h>
#include <Calverin/Controllers/ScheduleController.h>

#include <vector>

namespace Calverin {

class IGMPMemberSessionController;

// A timed filter change of an IGMPv3 membership: include with no sources until set. The
// settings are stored as given (a mode is tested only when the schedule runs) and take
// effect at the next run.
class IGMPIPMulticastListenSchedule : public ScheduleController<IGMPIPMulticastListenSchedule> {
 public:
  explicit IGMPIPMulticastListenSchedule(IGMPMemberSessionController& owner);

  // Finalised before its membership closes (children go first): it stops, so that no run
  // reaches the membership object while or after it goes.
  void do_finalize() override { stopSchedule(); }

  void setFilterMode(Communication::IGMP::FilterMode mode) { mSettings.setFilterMode(mode); }
  // Order and duplicates kept. More distinct sources than one report carries: InvalidConfig
  // with their number, nothing stored.
  void setSourceList(std::vector<IPv4Address> sources);
  Communication::IGMP::FilterMode getFilterMode() const { return mSettings.getFilterMode(); }
  std::vector<IPv4Address> getSourceList() const { return mSettings.getSourceList(); }
  // Mode and sources as one copy, for a run.
  std::pair<Communication::IGMP::FilterMode, std::vector<IPv4Address>> getSettings() const { return mSettings.get(); }

 private:
  MembershipFilterSettings<Communication::IGMP::FilterMode, IPv4Address> mSettings{Communication::IGMP::FilterMode::Include};
};

}  // namespace Calverin
