#pragma once

#include <Calverin/Controllers/Controller.h>

#include <memory>
#include <string>

namespace Calverin {
class PPPoEClientController;

namespace Stack {
class PPPLink;
}

// The port's PPP link as clients see it: credentials, the address IPCP asks for, the
// administrative open and close of IPCP and IPv6CP, and what they negotiated. It keeps
// nothing of its own: every value lives in the port's one link. Each operation runs on the
// port's stack thread while the caller waits.
class PPPController : public Controller<PPPController> {
 public:
  static PPPController& Create(PPPoEClientController& parent);

  // InvalidConfig "PAP user name too long" / "PAP password too long" over 255 octets.
  void setPAPLogin(const std::string& user, const std::string& password);
  void setCHAPSecret(const std::string& secret);
  // BadIPv4Address for text that is no address; the old address stays.
  void setLocalIPv4Address(const std::string& address);
  void setLocalIPv4AddressPeerProvided();
  void openIPv4CP();
  void closeIPv4CP();
  void openIPv6CP();
  void closeIPv6CP();
  std::string getLocalIPv4Address() const;
  std::string getRemoteIPv4Address() const;
  std::string getLocalIPv6InterfaceId() const;
  std::string getRemoteIPv6InterfaceId() const;

  ~PPPController() override;

 private:
  friend class Controller<PPPoEClientController>;
  explicit PPPController(PPPoEClientController& parent);

  template <typename F>
  auto onStack(F&& f) const;

  Stack::PPPLink* mLink;
};

}  // namespace Calverin
