#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/RPC/Exception.h>

// The errors that clients see. Each class adds its unqualified name to the list
// its base has built, so the list on the wire runs from the most general class to
// the most specific one. The tree is part of the wire protocol: keep it as it is.
namespace Calverin {
namespace Communication {

// The base of every client-visible error except RPC::UnknownCommand; adds no name.
class Exception : public RPC::Exception {
 public:
  Exception() = default;
  template <typename T, typename std::enable_if<!std::is_base_of<RPC::Exception, T>::value, int>::type = 0>
  explicit Exception(const T& value) : RPC::Exception(value) {}
};

CALVERIN_RPC_EXCEPTION(TechnicalError, Exception);
CALVERIN_RPC_EXCEPTION(DomainError, Exception);

CALVERIN_RPC_EXCEPTION(ConfigError, DomainError);
CALVERIN_RPC_EXCEPTION(BadIPAddress, ConfigError);
CALVERIN_RPC_EXCEPTION(BadIPv4Address, BadIPAddress);
CALVERIN_RPC_EXCEPTION(BadIPv6Address, BadIPAddress);
CALVERIN_RPC_EXCEPTION(BadFilter, ConfigError);
CALVERIN_RPC_EXCEPTION(BadFrameLength, ConfigError);
CALVERIN_RPC_EXCEPTION(BadMACAddress, ConfigError);
CALVERIN_RPC_EXCEPTION(DuplicateAddressDetected, ConfigError);
CALVERIN_RPC_EXCEPTION(FrameTooSmall, ConfigError);
CALVERIN_RPC_EXCEPTION(HTTPRestartNotAllowed, ConfigError);
CALVERIN_RPC_EXCEPTION(IncompleteConfig, ConfigError);
CALVERIN_RPC_EXCEPTION(InvalidConfig, ConfigError);
CALVERIN_RPC_EXCEPTION(InvalidCongestionAvoider, ConfigError);
CALVERIN_RPC_EXCEPTION(InvalidDestination, ConfigError);
CALVERIN_RPC_EXCEPTION(InvalidPortNumber, ConfigError);
CALVERIN_RPC_EXCEPTION(InvalidRangeBoundaries, ConfigError);
CALVERIN_RPC_EXCEPTION(InvalidRequestSize, ConfigError);
CALVERIN_RPC_EXCEPTION(InvalidRequestURI, ConfigError);
CALVERIN_RPC_EXCEPTION(InvalidWindowScaleFactor, ConfigError);
CALVERIN_RPC_EXCEPTION(MaxVLANCountExceeded, ConfigError);
CALVERIN_RPC_EXCEPTION(NotAllowed, ConfigError);
CALVERIN_RPC_EXCEPTION(PPPoEServiceNameError, ConfigError);
CALVERIN_RPC_EXCEPTION(PortNumberAlreadyUsed, ConfigError);
CALVERIN_RPC_EXCEPTION(ProtocolInUse, ConfigError);
CALVERIN_RPC_EXCEPTION(SessionAlreadyExists, ConfigError);
CALVERIN_RPC_EXCEPTION(SessionUnavailable, ConfigError);
CALVERIN_RPC_EXCEPTION(UnsupportedConfig, ConfigError);
// Raised only by the device hub.
CALVERIN_RPC_EXCEPTION(DeviceAlreadyLocked, ConfigError);
CALVERIN_RPC_EXCEPTION(DeviceNotLocked, ConfigError);
CALVERIN_RPC_EXCEPTION(DeviceUnavailable, ConfigError);
CALVERIN_RPC_EXCEPTION(OnlyOneFrameAllowed, ConfigError);
CALVERIN_RPC_EXCEPTION(UnknownMobileDevice, ConfigError);
CALVERIN_RPC_EXCEPTION(UnsupportedOSError, ConfigError);

CALVERIN_RPC_EXCEPTION(InitializationError, DomainError);
CALVERIN_RPC_EXCEPTION(AddressResolutionFailed, InitializationError);
CALVERIN_RPC_EXCEPTION(DHCPFailed, InitializationError);
CALVERIN_RPC_EXCEPTION(PPPoEDiscoveryTimeout, InitializationError);
CALVERIN_RPC_EXCEPTION(RouterRequired, InitializationError);
CALVERIN_RPC_EXCEPTION(RouterSolicitationFailed, InitializationError);
CALVERIN_RPC_EXCEPTION(TCPConnectionRefused, InitializationError);
// Spelled so on the wire.
CALVERIN_RPC_EXCEPTION(TCPConnectionTimout, InitializationError);

CALVERIN_RPC_EXCEPTION(InProgressError, DomainError);
CALVERIN_RPC_EXCEPTION(ConfigAttemptedDuringRun, InProgressError);

// Directly below DomainError: not initialisation failures.
CALVERIN_RPC_EXCEPTION(TCPConnectionAborted, DomainError);
CALVERIN_RPC_EXCEPTION(TCPConnectionResetByPeer, DomainError);

}  // namespace Communication
}  // namespace Calverin

// Logs "<file>:<line> throw <TYPE>(<value>)" at WARNING, then throws TYPE made from
// the value; the type is written into the line as the throw site spells it.
//   CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, value);
#define CALVERIN_COMMUNICATION_THROW(TYPE, VALUE)                                   \
  do {                                                                              \
    const auto& fvValue_ = (VALUE);                                                 \
    FV_LOG(WARNING) << __FILE__ << ":" << __LINE__ << " throw " #TYPE "(" << ::Calverin::Logging::LogText(fvValue_) << ")"; \
    throw TYPE(fvValue_);                                                           \
  } while (0)

#define CALVERIN_COMMUNICATION_THROW0(TYPE)                                  \
  do {                                                                       \
    FV_LOG(WARNING) << __FILE__ << ":" << __LINE__ << " throw " #TYPE;       \
    throw TYPE();                                                            \
  } while (0)
