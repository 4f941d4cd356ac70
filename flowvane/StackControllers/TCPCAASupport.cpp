#include <Calverin/Controllers/TCPCAASupport.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/ControllerThrow.h>

#include <cctype>
#include <locale>
#include <sstream>

namespace Calverin {
namespace Communication {
namespace TCP {

namespace {
// Clients match refusals in the log by this source name.
constexpr const char* kSource = "./StackControllers/TCPCAASupport";
using Algorithm = Stack::TCPCongestionAvoidanceAlgorithm;
}  // namespace

Algorithm ConvertCongestionAvoidanceAlgorithm(std::string name) {
  const std::locale locale;
  for (char& c : name) c = std::tolower(c, locale);
  // "newreno-with-cubic" is tried before "newreno"; the match is on the whole text anyway.
  if (name == "none") return Algorithm::None;
  if (name == "newreno-with-cubic") return Algorithm::NewRenoWithCubic;
  if (name == "newreno") return Algorithm::NewReno;
  if (name == "sack") return Algorithm::SACK;
  if (name == "sack-with-cubic") return Algorithm::SACKWithCubic;
  CALVERIN_CONTROLLER_THROW(kSource, InvalidCongestionAvoider, name);
}

std::string ConvertCongestionAvoidanceAlgorithm(Algorithm value) {
  switch (value) {
    case Algorithm::None: return "none";
    case Algorithm::NewReno: return "newreno";
    case Algorithm::NewRenoWithCubic: return "newreno-with-cubic";
    case Algorithm::SACK: return "sack";
    case Algorithm::SACKWithCubic: return "sack-with-cubic";
  }
  std::ostringstream number;
  number << value;
  CALVERIN_CONTROLLER_THROW(kSource, InvalidCongestionAvoider, number.str());
}

}  // namespace TCP
}  // namespace Communication
}  // namespace Calverin
