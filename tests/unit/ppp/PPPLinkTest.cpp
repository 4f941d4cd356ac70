/*
 * Tests the PPP link over a PPPoE session end to end. Most tests build a bed, play the access
 * concentrator by feeding session frames through ppp(), and then check the frames the link wrote
 * out, selected by PPP protocol number. LinkBed finishes discovery, optionally adds an IPv4 layer,
 * and starts the link, so LCP begins in RequestSent with one Configure-Request already sent. Tests
 * that need later phases first open LCP with openLCP, then go through authentication and the
 * network control protocols. They read state through mLink's accessors and through the outcome
 * strings that the bed's callbacks collect.
 */
#include "PPPTestBed.h"

#include <Calverin/LogLimiter.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/PPP/MD5.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <thread>

namespace Calverin {
namespace Testing {
namespace {

using NCPState = Stack::NetworkControlProtocol::State;
// Option type 1, length 4, value 0x05d4 = 1492; the link proposes exactly these four octets
// itself.
const Bytes kMRU1492 = {1, 4, 0x05, 0xd4};
// Option type 5, length 6, followed by four octets of magic number.
const Bytes kPeerMagic = {5, 6, 0xa, 0xb, 0xc, 0xd};
// Option type 3, length 4, naming protocol 0xc023, which the link then answers with a PAP request
// on 0xc023.
const Bytes kAuthPAP = {3, 4, 0xc0, 0x23};
// Like kAuthPAP but naming 0xc223 with one extra octet (5); the CHAP test pairs it with an MD5
// response.
const Bytes kAuthCHAP = {3, 5, 0xc2, 0x23, 5};

// A bed whose link runs on a discovered session, with an IPv4 layer over the link.
struct LinkBed : PPPTestBed {
  // Order matters: discovery must create the session before startLink dereferences it, and the
  // IPv4 layer is registered before the link starts so its protocol number 0x21 is known from the
  // first frame.
  explicit LinkBed(bool withIPv4 = true) {
    discover();
    if (withIPv4) {
      run([&](Stack::Internal in) {
        mIPv4 = Stack::IPv4Protocol::Create(in, static_cast<Stack::PPPProtocol&>(*mLink));
        mLink->registerProtocol(in, Stack::PPPProtocolId::IPv4, *mIPv4);
        mStack.enter<Stack::PPPProtocol>(mIPv4, 0x21);
      });
    }
    startLink();
  }
  // Drops the IPv4 layer on the scheduler before the base destructor tears down Ethernet and the
  // upper layers.
  ~LinkBed() {
    run([this](Stack::Internal) { mIPv4.reset(); });
  }
  // The peer's request acknowledged and its Ack of ours: LCP opens.
  void openLCP(const Bytes& peerOptions) {
    // The peer's Configure-Request uses id 0x41 and is answered with an Ack.
    ppp(0xc021, Control(1, 0x41, peerOptions));
    // Precondition: our first Configure-Request must still be in the record, so clearSent before
    // this call breaks it. ours[1] is its identifier, and the options start after the 4-octet
    // header.
    const Bytes ours = sentPPP(0xc021).front().info();
    ppp(0xc021, Control(2, ours[1], Bytes(ours.begin() + 4, ours.end())));
  }
  std::shared_ptr<Stack::IPv4Protocol> mIPv4;
};

// Our request is 14 octets: a 4-octet header, the 4-octet MRU option and the 6-octet magic option,
// so the magic occupies octets 10 to 13.
TEST(LCP, NegotiatesItsMRUAndMagicAndAnswersEchoInAnyState) {
  LinkBed bed;
  const auto first = bed.sentPPP(0xc021);
  ASSERT_EQ(first.size(), 1u);
  const Bytes request = first[0].info();
  ASSERT_EQ(request.size(), 14u);
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 8), (Bytes{1, 0, 0, 14, 1, 4, 0x05, 0xd4}));
  EXPECT_EQ(request[8], 5);
  EXPECT_EQ(request[9], 6);
  const Bytes magic(request.begin() + 10, request.end());

  bed.clearSent();
  // Code 9 with id 0x33 arrives before LCP is open. The reply checked below echoes the id, has
  // length 8 = 4 + 4 magic, and carries our magic rather than the peer's trailing "xy".
  bed.ppp(0xc021, Control(9, 0x33, Cat({kPeerMagic, Text("xy")})));
  ASSERT_EQ(bed.sentPPP(0xc021).size(), 1u);
  EXPECT_EQ(bed.sentPPP(0xc021)[0].info(), Cat({Bytes{10, 0x33, 0, 8}, magic}));

  bed.clearSent();
  // A peer MRU of 0x05dc = 1500 draws code 3 with our 1492 as the counter-proposal.
  bed.ppp(0xc021, Control(1, 0x40, Cat({Bytes{1, 4, 0x05, 0xdc}, kPeerMagic})));  // MRU 1500
  EXPECT_EQ(bed.sentPPP(0xc021)[0].info(), (Bytes{3, 0x40, 0, 8, 1, 4, 0x05, 0xd4}));
  bed.clearSent();
  const Bytes options = Cat({kMRU1492, kPeerMagic, kAuthPAP});
  bed.ppp(0xc021, Control(1, 0x41, options));
  EXPECT_EQ(bed.sentPPP(0xc021)[0].info(), Control(2, 0x41, options));
  EXPECT_EQ(bed.mLink->getLCP()->getState(), Stack::LCP::State::AckSent);
  // Our Ack opens the link, and the peer asked for PAP.
  bed.ppp(0xc021, Control(2, 0, Bytes(request.begin() + 4, request.end())));
  EXPECT_EQ(bed.mLink->getLCP()->getState(), Stack::LCP::State::Opened);
  // Phase 1 is authentication, since the peer's options asked for PAP; LCP opening alone sends the
  // PAP request.
  EXPECT_EQ(bed.mLink->getPhase(), 1);
  EXPECT_EQ(bed.sentPPP(0xc023).size(), 1u);
}

// Every state answers a Terminate-Request with its Terminate-Ack; an open link stops, a link
// whose own request was acknowledged starts negotiating afresh, the others stay.
TEST(LCP, AcknowledgesATerminateRequestInEveryState) {
  using LCPState = Stack::LCP::State;
  const Bytes peerOptions = Cat({kMRU1492, kPeerMagic});
  struct Case {
    LCPState before;
    LCPState after;
  };
  // AckReceived falls back to RequestSent because its Ack is void once the peer terminates; Opened
  // moves to Stopping.
  const Case cases[] = {{LCPState::RequestSent, LCPState::RequestSent},
                        {LCPState::AckReceived, LCPState::RequestSent},
                        {LCPState::AckSent, LCPState::AckSent},
                        {LCPState::Opened, LCPState::Stopping},
                        {LCPState::Stopping, LCPState::Stopping}};
  for (const Case& c : cases) {
    LinkBed bed;
    const Bytes ours = bed.sentPPP(0xc021).front().info();
    const Bytes ack = Control(2, ours[1], Bytes(ours.begin() + 4, ours.end()));
    // Each case reaches its starting state from a fresh bed: an Ack of ours, an Ack of the peer's,
    // both via openLCP, or openLCP followed by an earlier Terminate-Request with a different id.
    switch (c.before) {
      case LCPState::AckReceived: bed.ppp(0xc021, ack); break;
      case LCPState::AckSent: bed.ppp(0xc021, Control(1, 0x41, peerOptions)); break;
      case LCPState::Opened: bed.openLCP(peerOptions); break;
      case LCPState::Stopping:
        bed.openLCP(peerOptions);
        bed.ppp(0xc021, Control(5, 0x76, {}));
        break;
      case LCPState::RequestSent: break;
    }
    // ASSERT inside the loop ends the whole test on the first case that cannot reach its starting
    // state.
    ASSERT_EQ(bed.mLink->getLCP()->getState(), c.before);
    bed.clearSent();
    bed.ppp(0xc021, Control(5, 0x77, {}));
    const auto sent = bed.sentPPP(0xc021);
    ASSERT_EQ(sent.size(), 1u) << int(c.before);
    // The Terminate-Ack reuses the request's id 0x77 and carries no data: length 4.
    EXPECT_EQ(sent[0].info(), (Bytes{6, 0x77, 0, 4})) << int(c.before);
    EXPECT_EQ(bed.mLink->getLCP()->getState(), c.after) << int(c.before);
  }
}

TEST(LCP, DropsMalformedPacketsWithACappedWarning) {
  LinkBed bed;
  bed.clearSent();
  LogCapture log(Logging::WARNING);
  // Resets the limiter's budget so warnings from earlier tests in the process do not use up the
  // burst counted below.
  Stack::LCP::GetDecoderLog().reset();
  const Bytes packets[] = {
      {9, 1, 0},                                    // under 4 octets
      {9, 1, 0, 3, 0, 0, 0, 0},                     // length field below 4
      {9, 1, 0, 20, 0, 0, 0, 0},                    // length past the data
      {1, 2, 0, 10, 1, 4, 5, 0xd4, 5, 6},           // an option past the length field
      {1, 2, 0, 6, 1, 0},                           // an option of length 0
  };
  // None of these draws any reply, and LCP stays in RequestSent.
  for (const Bytes& p : packets) bed.ppp(0xc021, p);
  // Twenty more bad packets push the total well past the burst, so only kBurst identical warnings
  // should appear.
  for (int i = 0; i < 20; ++i) bed.ppp(0xc021, {9, 1, 0});
  EXPECT_TRUE(bed.sentPPP(0xc021).empty());
  EXPECT_EQ(bed.mLink->getLCP()->getState(), Stack::LCP::State::RequestSent);
  std::size_t warnings = 0;
  for (const auto& t : log.texts()) warnings += t == "LCPDecoder validation failed.";
  EXPECT_EQ(warnings, LogLimiter::kBurst);
}

TEST(PPPLink, RejectsUnknownProtocolsAndNetworkPacketsOfClosedControlProtocols) {
  LinkBed bed;
  bed.clearSent();
  // An 8-octet packet on 0x80fd, a protocol the link has no handler for.
  const Bytes ccp = Control(1, 0x21, {0x18, 4, 0, 10});
  bed.ppp(0x80fd, ccp);
  ASSERT_EQ(bed.sentPPP(0xc021).size(), 1u);
  // Protocol-Reject (code 8) keeps the offending id 0x21. Its length is 14 = 4 header + 2 rejected
  // protocol + 8 rejected packet.
  EXPECT_EQ(bed.sentPPP(0xc021)[0].info(), Cat({Bytes{8, 0x21, 0, 14, 0x80, 0xfd}, ccp}));
  bed.clearSent();
  const Bytes datagram = {0x45, 0x00, 0x00, 0x14};
  bed.ppp(0x0021, datagram);
  // An IPv4 datagram is refused while IPCP is not open, even though an IPv4 layer is registered:
  // length 10 = 4 + 2 + 4.
  EXPECT_EQ(bed.sentPPP(0xc021)[0].info(), Cat({Bytes{8, 0x00, 0, 10, 0x00, 0x21}, datagram}));
  bed.clearSent();
  // No IPv6 layer: the peer's IPv6CP draws a Protocol-Reject of 0x8057 with the packet.
  const Bytes ipv6cp = Control(1, 3, {1, 10, 2, 0, 0, 0, 0, 0, 0, 1});
  bed.ppp(0x8057, ipv6cp);
  // Length 20 = 4 + 2 + the 14-octet IPv6CP packet.
  EXPECT_EQ(bed.sentPPP(0xc021)[0].info(), Cat({Bytes{8, 0, 0, 20, 0x80, 0x57}, ipv6cp}));
  // One octet cannot hold the 2-octet PPP protocol field, so no reject is sent and the count stays
  // at one.
  bed.receive(kACMAC, 0x8864, PPPoE(0, kSessionId, {0xc0}));  // one octet: only logged
  EXPECT_EQ(bed.sentPPP(0xc021).size(), 1u);
}

TEST(PPPLink, RefusesWhatItCannotCarry) {
  // A plain bed with no discovered session and no started link.
  PPPTestBed bed;
  bed.run([&](Stack::Internal in) {
    std::string failure;
    // The callback has already run when getRemoteMAC returns, since failure is checked right after
    // the call.
    bed.mLink->getRemoteMAC(in, [&](Stack::Internal, std::future<MACAddress> f) {
      try {
        f.get();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    EXPECT_EQ(failure, "LinkIsDead");
    Stack::Protocol& any = *bed.mLink;
    EXPECT_THROW(bed.mLink->openSession(in, any, Stack::PPPProtocolId::IPv4), std::runtime_error);
    try {
      // LCP is a control protocol, not a network protocol, so registering a layer for it throws.
      bed.mLink->registerProtocol(in, Stack::PPPProtocolId::LCP, any);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "PPP: Unsupported network protocol: LCP");
    }
  });
}

TEST(PAPAndIPCP, AuthenticateThenTakeTheOfferedAddress) {
  LinkBed bed;
  bed.run([&](Stack::Internal in) {
    bed.mLink->getPAP().setLogin("user", "pw");
    bed.mLink->openIPv4(in);
  });
  EXPECT_EQ(bed.mLink->getIPCP().getState(), NCPState::Starting);
  bed.openLCP(Cat({kMRU1492, kPeerMagic, kAuthPAP}));
  const auto pap = bed.sentPPP(0xc023);
  ASSERT_EQ(pap.size(), 1u);
  // PAP request: code 1, id 0, length 12 = 4 + 1 + 4 ("user") + 1 + 2 ("pw").
  EXPECT_EQ(pap[0].info(), Cat({Bytes{1, 0, 0, 12, 4}, Text("user"), Bytes{2}, Text("pw")}));
  // A Nak does not advance the phase, so IPCP stays silent.
  bed.ppp(0xc023, Control(3, 0, {0}));  // Nak: requests go on
  EXPECT_TRUE(bed.sentPPP(0x8021).empty());
  bed.ppp(0xc023, Control(2, 0, {0}));
  EXPECT_EQ(bed.mLink->getPhase(), 2);
  auto ipcp = bed.sentPPP(0x8021);
  ASSERT_EQ(ipcp.size(), 1u);
  EXPECT_EQ(ipcp[0].info(), (Bytes{1, 0, 0, 10, 3, 6, 0, 0, 0, 0}));
  bed.ppp(0x8021, Control(1, 9, {3, 6, 198, 18, 7, 1}));
  EXPECT_EQ(bed.sentPPP(0x8021).back().info(), Control(2, 9, {3, 6, 198, 18, 7, 1}));
  // The Nak's address becomes our next request under the next identifier, 1.
  bed.ppp(0x8021, Control(3, 0, {3, 6, 198, 18, 7, 2}));
  EXPECT_EQ(bed.sentPPP(0x8021).back().info(), (Bytes{1, 1, 0, 10, 3, 6, 198, 18, 7, 2}));
  EXPECT_TRUE(bed.mLinkOutcomes.empty());
  // Only the Ack of our own request, after the peer's was already acknowledged, opens IPCP,
  // reports "up" and enters phase 3.
  bed.ppp(0x8021, Control(2, 1, {3, 6, 198, 18, 7, 2}));
  EXPECT_EQ(bed.mLink->getIPCP().getState(), NCPState::Opened);
  EXPECT_EQ(bed.mLinkOutcomes, std::vector<std::string>{"up"});
  EXPECT_EQ(bed.mLink->getPhase(), 3);
  bed.run([&](Stack::Internal in) {
    EXPECT_EQ(bed.mIPv4->getAddress(in), IPv4Address(198, 18, 7, 2));
  });
  // An unsupported option is rejected alone, with the request's identifier.
  LogCapture log(Logging::WARNING);
  // Option 3 is acceptable, but option 130 of length 2 is not, so the Reject carries just {130, 2}
  // under id 10.
  bed.ppp(0x8021, Control(1, 10, {3, 6, 10, 0, 0, 1, 130, 2}));
  EXPECT_EQ(bed.sentPPP(0x8021).back().info(), Control(4, 10, {130, 2}));
  EXPECT_TRUE(log.contains("Rejecting unsupported IPCP option: 130"));
  // The supported option in the rejected request still sets the peer's address.
  EXPECT_EQ(bed.mLink->getIPCP().mRemoteAddress, IPv4Address(10, 0, 0, 1));
}

TEST(IPCP, ANakFloodKeepsOneTimerChain) {
  LinkBed bed;
  bed.run([&](Stack::Internal in) { bed.mLink->openIPv4(in); });
  bed.openLCP(Cat({kMRU1492, kPeerMagic}));
  // Each of the 20 Naks draws a fresh request: 1 initial + 20 = 21.
  for (int i = 0; i < 20; ++i) bed.ppp(0x8021, Control(3, std::uint8_t(i), {3, 6, 198, 18, 7, 2}));
  const std::size_t before = bed.sentPPP(0x8021).size();
  EXPECT_EQ(before, 21u);
  // One chain: one retransmission a second after the last re-initialisation, not twenty.
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  EXPECT_EQ(bed.sentPPP(0x8021).size(), before + 1);
}

TEST(CHAPAndIPv6CP, AnswerTheChallengeAndOfferTheModifiedEUI64) {
  // No IPv4 layer; IPv6 is registered under 0x57 instead.
  LinkBed bed(false);
  std::shared_ptr<Stack::IPv6Protocol> ipv6;
  bed.run([&](Stack::Internal in) {
    ipv6 = Stack::IPv6Protocol::Create(in, static_cast<Stack::PPPProtocol&>(*bed.mLink));
    bed.mLink->registerProtocol(in, Stack::PPPProtocolId::IPv6, *ipv6);
    bed.mStack.enter<Stack::PPPProtocol>(ipv6, 0x57);
    bed.mLink->getCHAP().setSecret("s3cret");
    bed.mLink->openIPv6(in);
  });
  bed.openLCP(Cat({kMRU1492, kPeerMagic, kAuthCHAP}));
  // Phase 1 holds because the peer asked for CHAP.
  EXPECT_EQ(bed.mLink->getPhase(), 1);
  const Bytes challenge = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  bed.ppp(0xc223, Control(1, 4, Bytes{3, 1}));  // Value-Size past the packet: dropped
  EXPECT_TRUE(bed.sentPPP(0xc223).empty());
  // Challenge id 7, Value-Size 16, the value, then the name "ac".
  bed.ppp(0xc223, Control(1, 7, Cat({Bytes{16}, challenge, Text("ac")})));
  const auto responses = bed.sentPPP(0xc223);
  ASSERT_EQ(responses.size(), 1u);
  MD5 expected;
  // The expected response hashes the identifier octet, then the secret, then the challenge value.
  const std::string input = std::string(1, '\x07') + "s3cret" + std::string(challenge.begin(), challenge.end());
  expected.update(input.data(), static_cast<unsigned>(input.size()));
  expected.finalize();
  // Length 21 = 4 + 1 size octet + 16 digest octets; no name follows the digest.
  EXPECT_EQ(responses[0].info(),
            Cat({Bytes{2, 7, 0, 21, 16}, Bytes(expected.digest(), expected.digest() + 16)}));
  bed.ppp(0xc223, Control(3, 7));
  // A repeated code 3 must not restart IPv6CP, hence exactly one request below.
  bed.ppp(0xc223, Control(3, 7));
  const auto ipv6cp = bed.sentPPP(0x8057);
  ASSERT_EQ(ipv6cp.size(), 1u);
  // Interface id from kPortMAC 00:11:22:33:44:55 in modified EUI-64 form: the first octet 0x00
  // becomes 0x02, and ff fe goes between the halves, giving 02 11 22 ff fe 33 44 55.
  EXPECT_EQ(ipv6cp[0].info(), (Bytes{1, 0, 0, 14, 1, 10, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}));
  bed.ppp(0x8057, Control(1, 5, {1, 10, 2, 0, 0, 0, 0, 0, 0, 1}));
  bed.ppp(0x8057, Control(2, 0, {1, 10, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}));
  // IPv6CP opening alone reports "up" here.
  EXPECT_EQ(bed.mLinkOutcomes, std::vector<std::string>{"up"});
  EXPECT_EQ(bed.mLink->getIPv6CP().mRemoteInterfaceId.toString(), "0200:0000:0000:0001");
  bed.run([&](Stack::Internal) { ipv6.reset(); });
}

TEST(MD5, MatchesTheReferenceDigestsAlsoFedInPieces) {
  const std::pair<std::string, std::string> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Every input is hashed whole and also fed one character at a time; both must give the same
  // digest.
  for (const auto& [text, digest] : suite) {
    EXPECT_EQ(md5(text), digest);
    MD5 pieces;
    for (char c : text) pieces.update(&c, 1);
    // Before finalize the hex digest is still empty.
    EXPECT_EQ(pieces.hexdigest(), "");
    EXPECT_EQ(pieces.finalize().hexdigest(), digest);
  }
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
