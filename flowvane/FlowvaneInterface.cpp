#include <Calverin/FlowvaneInterface.h>

#include <utility>

namespace Calverin {

FlowvaneInterface::FlowvaneInterface(std::string name) : mName(std::move(name)) {}

void FlowvaneInterface::addUser(const std::string& user) {
  std::lock_guard<std::mutex> lock(mUsersMutex);
  ++mUsers[user];
}

void FlowvaneInterface::removeUser(const std::string& user) {
  std::lock_guard<std::mutex> lock(mUsersMutex);
  auto it = mUsers.find(user);
  if (it != mUsers.end() && --it->second == 0) mUsers.erase(it);
}

void FlowvaneInterface::getUsers(std::vector<std::string>& users) const {
  std::lock_guard<std::mutex> lock(mUsersMutex);
  for (const auto& entry : mUsers) users.insert(users.end(), entry.second, entry.first);
}

}  // namespace Calverin
