#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Calverin {

// A traffic interface on a physical interface (on a trunk, one per switch port).
// It knows its name and which users (port owners) have registered on it.
class FlowvaneInterface {
 public:
  explicit FlowvaneInterface(std::string name);

  const std::string& getName() const { return mName; }

  // Registrations are counted per name: a user registered twice is listed twice.
  void addUser(const std::string& user);
  void removeUser(const std::string& user);
  // Appends every registration in ascending name order.
  void getUsers(std::vector<std::string>& users) const;

 private:
  std::string mName;
  mutable std::mutex mUsersMutex;
  std::map<std::string, unsigned> mUsers;
};

}  // namespace Calverin
