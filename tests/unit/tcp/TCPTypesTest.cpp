/*
 * Pins the TCPOptions defaults, receive window derivation and printed forms of TCP session keys,
 * roles, states, congestion algorithms and exceptions, all through operator<< or what().
 */
#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Stack/TCPSessionConfig.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {
template <typename T>
std::string Printed(const T& value) {
  std::ostringstream ss;
  ss << value;
  return ss.str();
}
}  // namespace

TEST(TCPOptionsTest, DefaultsAndReceiveWindow) {
  TCPOptions o;
  // The scaled default window is 65535 << 7 = 8388480.
  EXPECT_EQ(o.mReceiveWindow, 8388480u);
  EXPECT_EQ(o.mInitialWindowSize, 65535);
  EXPECT_EQ(o.mWindowScale, 7);
  EXPECT_TRUE(o.mWindowScaleEnabled);
  EXPECT_EQ(o.mMaximumSegmentSize, 0);
  EXPECT_EQ(o.mCongestionAvoidanceAlgorithm, TCPCongestionAvoidanceAlgorithm::SACKWithCubic);
  EXPECT_EQ(o.mSlowStartThreshold, 4194304u);
  EXPECT_EQ(o.mMaximumSegmentLifetime, std::chrono::seconds(120));
  EXPECT_EQ(o.mMinimumRetransmissionTimeout, std::chrono::milliseconds(200));
  EXPECT_EQ(o.mMaximumRetransmissionTimeout, std::chrono::seconds(60));
  EXPECT_EQ(o.mMaximumRetransmissions, 15u);
  EXPECT_EQ(o.mDelayedAckThreshold, 10u);
  EXPECT_EQ(o.mSnapshotIntervalDuration, std::chrono::seconds(1));
  EXPECT_EQ(o.mSnapshotBufferLength, 6u);
  o.mWindowScaleEnabled = false;
  o.updateReceiveWindow();
  // Without scaling, updateReceiveWindow falls back to the unscaled 65535.
  EXPECT_EQ(o.mReceiveWindow, 65535u);
  o.mWindowScaleEnabled = true;
  o.updateReceiveWindow();
  EXPECT_EQ(o.mReceiveWindow, 8388480u);
}

TEST(TCPTypesTest, PrintedForms) {
  TCPSessionConfig client;
  client.mRole = TCPRole::Client;
  client.mLocalAddress = IPAddress("10.0.0.2");
  client.mRemoteAddress = IPAddress("10.0.0.1");
  client.mRemotePort = 80;
  client.mTCPOptions.mLocalPort = 40112;
  // A key prints as local address:port, then =>, then remote address:port.
  EXPECT_EQ(Printed(client.getSessionKey()), "10.0.0.2:40112=>10.0.0.1:80");
  TCPSessionConfig server = client;
  std::swap(server.mLocalAddress, server.mRemoteAddress);
  server.mRemotePort = 40112;
  server.mTCPOptions.mLocalPort = 80;
  EXPECT_EQ(Printed(server.getSessionKey()), "10.0.0.1:80=>10.0.0.2:40112");
  // Mirroring the endpoints yields a distinct key.
  EXPECT_NE(client.getSessionKey(), server.getSessionKey());

  EXPECT_EQ(Printed(TCPRole::Client), "TCPClient");
  EXPECT_EQ(Printed(TCPRole::Server), "TCPServer");
  EXPECT_EQ(Printed(TCPConnectionState::SYN_RECEIVED), "SYN_RECEIVED");
  EXPECT_EQ(Printed(TCPConnectionState::TIME_WAIT), "TIME_WAIT");
  // Values outside the named enumerators print as their number.
  EXPECT_EQ(Printed(static_cast<TCPConnectionState>(11)), "11");
  EXPECT_EQ(Printed(TCPCongestionAvoidanceAlgorithm::NewRenoWithCubic), "NewRenoWithCubic");
  EXPECT_EQ(Printed(static_cast<TCPCongestionAvoidanceAlgorithm>(5)), "5");
  // The exception's message is its type name.
  EXPECT_STREQ(TCPAlreadyConnected().what(), "TCPAlreadyConnected");
}
