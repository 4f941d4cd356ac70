/*
 * Registers each command family on the test bed's server, then registers it again and expects
 * std::logic_error naming the family's first command. Each entry pairs a registration function
 * with that name. A second registration that returns normally adds a failure instead of stopping,
 * so all three families are checked in one run.
 */
#include "StreamTestBed.h"

#include <Calverin/commands/ScheduleCommands.h>
#include <Calverin/commands/ScheduleGroupCommands.h>
#include <Calverin/commands/StreamCommands.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Calverin;

namespace {

class CommandRegistrationTest : public Testing::StreamTestBed {};

// Each family registers once; a second registration stops at the family's first name.
TEST_F(CommandRegistrationTest, ASecondRegistrationFailsAtTheFamilysFirstName) {
  const std::vector<std::pair<std::function<void(FlowvaneServer&)>, std::string>> families = {
      {Communication::Stream::RegisterCommands, "Stream.Create"},
      {Communication::Schedule::RegisterCommands, "Schedule.Destroy"},
      {Communication::ScheduleGroup::RegisterCommands, "ScheduleGroup.Prepare"},
  };
  for (const auto& family : families) {
    ASSERT_NO_THROW(family.first(mServer)) << family.second;
    try {
      family.first(mServer);
      ADD_FAILURE() << family.second << ": registered twice";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), "Command already registered: " + family.second);
    }
  }
}

}  // namespace
