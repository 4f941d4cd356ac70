#pragma once

#include <Calverin/Communication/MLDResults.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Controllers/MembershipFilterSettings.h>
#include <Calverin/Controllers/ScheduleController.h>

#include <utility>
#include <vector>

namespace Calverin {

class MLDMulticastListenerSessionController;

// A timed filter change of an MLDv2 listener session: include with no sources until set.
// The mode is stored as given (tested only when the schedule runs); both take effect at the
// next run.
class MLDv2IPMulticastListenSchedule : public ScheduleController<MLDv2IPMulticastListenSchedule> {
 public:
  explicit MLDv2IPMulticastListenSchedule(MLDMulticastListenerSessionController& owner);

  // Finalised before its session closes (children go first): it stops, so that no run
  // reaches the session object while or after it goes.
  void do_finalize() override { stopSchedule(); }

  void setFilterMode(Communication::MLD::FilterMode mode) { mSettings.setFilterMode(mode); }
  // Order and duplicates kept. More distinct sources than one report of the port carries:
  // InvalidConfig with their number, nothing stored.
  void setSourceList(std::vector<IPv6Address> sources);
  Communication::MLD::FilterMode getFilterMode() const { return mSettings.getFilterMode(); }
  std::vector<IPv6Address> getSourceList() const { return mSettings.getSourceList(); }
  // Mode and sources as one copy, for a run.
  std::pair<Communication::MLD::FilterMode, std::vector<IPv6Address>> getSettings() const { return mSettings.get(); }

 private:
  MembershipFilterSettings<Communication::MLD::FilterMode, IPv6Address> mSettings{Communication::MLD::FilterMode::Include};
  MLDMulticastListenerSessionController& mOwner;
};

}  // namespace Calverin
