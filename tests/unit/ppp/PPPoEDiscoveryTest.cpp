/*
 * Drives the PPPoE discovery layer through PPPTestBed. The frame makers, printers, and header and
 * tag checks are tested on their own. Whole exchanges then feed frames in through bed.discovery,
 * bed.ppp and bed.receive, and read what left through bed.sent and the outcomes the bed records.
 * The discovery state is read after the steps, so the tests check both the frames sent and the
 * state they leave. The timing tests set a short mTimeout and a small mMaxTries inside bed.run
 * before opening, so that discovery gives up within the polling loop.
 */
#include "PPPTestBed.h"

#include <Calverin/Stack/PPP/PPPoEFrames.h>
#include <Calverin/Stack/PPP/PPPoESessionProtocol.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace Calverin {
namespace Testing {
namespace {

using State = Stack::PPPoEDiscoveryProtocol::State;

// Runs a frame maker on an empty packet and copies out the bytes it wrote, so makers can be
// compared with literal byte lists.
Bytes Made(const std::function<void(Stack::Packet&)>& make) {
  Stack::Packet p;
  make(p);
  return Bytes(p.data(), p.data() + p.size());
}

TEST(PPPoEFrames, MakersWriteTheFramesByteForByte) {
  // The length field counts only the tag bytes after the six-byte header. A 4-byte tag header plus
  // the 3 bytes of "svc" gives 7, and an empty service name still writes its tag, giving 4.
  EXPECT_EQ(Made([](Stack::Packet& p) { Stack::MakePPPoEDiscoveryInitiation(p, "svc"); }),
            (Bytes{0x11, 0x09, 0, 0, 0, 7, 0x01, 0x01, 0, 3, 's', 'v', 'c'}));
  EXPECT_EQ(Made([](Stack::Packet& p) { Stack::MakePPPoEDiscoveryInitiation(p, ""); }),
            (Bytes{0x11, 0x09, 0, 0, 0, 4, 0x01, 0x01, 0, 0}));
  // A request carries the service tag and the cookie tag, 5 + 6 = 11 bytes. With an empty cookie
  // the cookie tag is left out and the length falls to 5.
  EXPECT_EQ(Made([](Stack::Packet& p) { Stack::MakePPPoEDiscoveryRequest(p, "s", {0xab, 0xcd}); }),
            (Bytes{0x11, 0x19, 0, 0, 0, 11, 0x01, 0x01, 0, 1, 's', 0x01, 0x04, 0, 2, 0xab, 0xcd}));
  EXPECT_EQ(Made([](Stack::Packet& p) { Stack::MakePPPoEDiscoveryRequest(p, "s", {}); }),
            (Bytes{0x11, 0x19, 0, 0, 0, 5, 0x01, 0x01, 0, 1, 's'}));
  // The session id sits big-endian in the header, 0x1234 as 0x12 0x34, and the frame has no tags.
  EXPECT_EQ(Made([](Stack::Packet& p) { Stack::MakePPPoEDiscoveryTerminate(p, 0x1234); }),
            (Bytes{0x11, 0xa7, 0x12, 0x34, 0, 0}));
}

TEST(PPPoEFrames, PrintersNameKnownValuesAndShowOthersInHex) {
  std::ostringstream text;
  // Known codes, tags, results and protocol ids print by name. Unknown ones print as the type name
  // with four hex digits, except the validation result, which prints as a bare decimal 9, and the
  // state, which to_string prints as State(7).
  text << Stack::PPPoECode::PADS << " " << static_cast<Stack::PPPoECode>(0x42) << " "
       << Stack::PPPoETagType::AC_Cookie << " " << static_cast<Stack::PPPoETagType>(0x0103) << " "
       << Stack::PPPoEValidationResult::BadLength << " " << static_cast<Stack::PPPoEValidationResult>(9) << " "
       << Stack::PPPProtocolId::CHAP << " " << static_cast<Stack::PPPProtocolId>(0x80fd) << " "
       << static_cast<Stack::PPPProtocolId>(0x1)
       << " " << Stack::PPPoEDiscoveryProtocol::to_string(static_cast<State>(7));
  EXPECT_EQ(text.str(),
            "PADS PPPoECode(0x0042) AC_Cookie PPPoETagType(0x0103) BadLength 9 CHAP CCP PPPProtocolId(0x0001) "
            "State(7)");
}

TEST(PPPoEFrames, HeaderChecksAndTagSearchStayInsideTheFrame) {
  struct Case {
    Bytes frame;
    Stack::PPPoEValidationResult expected;
  };
  // A first byte of 0x21 fails as BadVersion and 0x12 as BadType, so version and type share the
  // first byte. A length field larger than the data, or data shorter than the six-byte header, is
  // BadLength.
  const Case cases[] = {
      {{0x11, 0x07, 0, 0, 0, 0}, Stack::PPPoEValidationResult::Ok},
      {{0x21, 0x07, 0, 0, 0, 0}, Stack::PPPoEValidationResult::BadVersion},
      {{0x12, 0x07, 0, 0, 0, 0}, Stack::PPPoEValidationResult::BadType},
      {{0x11, 0x07, 0, 0, 0, 1}, Stack::PPPoEValidationResult::BadLength},
      {{0x11, 0x07, 0}, Stack::PPPoEValidationResult::BadLength},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Stack::ValidatePPPoEHeader({c.frame.data(), c.frame.size()}), c.expected);

  // The wanted service second in the list is offered; a truncated tag counts as absent.
  const Bytes offer =
      PPPoE(0x07, 0, Cat({Tag(0x0101, Text("other")), Tag(0x0101, Text("svc")), Bytes{0x01, 0x04, 0, 9}}));
  const Stack::PPPoEDiscoveryDecoder frame{offer.data(), offer.size()};
  Stack::PPPoETag found{nullptr, 0};
  // FindPPPoETag returns the first tag of a type, here "other", while OffersPPPoEService looks at
  // every service tag. An empty name is not counted as offered.
  ASSERT_TRUE(Stack::FindPPPoETag(frame, Stack::PPPoETagType::ServiceName, found));
  EXPECT_TRUE(found.equals("other"));
  EXPECT_TRUE(Stack::OffersPPPoEService(frame, "svc"));
  EXPECT_FALSE(Stack::OffersPPPoEService(frame, ""));
  // The last tag claims 9 bytes that are not there, so the search ends without finding a cookie.
  EXPECT_FALSE(Stack::FindPPPoETag(frame, Stack::PPPoETagType::AC_Cookie, found));
}

TEST(PPPoEDiscovery, TakesAnOfferListingTheServiceAndOpensTheSessionWithItsSender) {
  PPPTestBed bed;
  // Opening sends one initiation to the broadcast address.
  bed.open();
  ASSERT_EQ(bed.sent().size(), 1u);
  EXPECT_EQ(bed.sent()[0].destination, MACAddress({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(bed.mDiscovery->getState(), State::DiscoveryInitiationSent);

  bed.discovery(0x07, 0, Tag(0x0101, Text("other")));  // another service only: dropped
  EXPECT_EQ(bed.sent().size(), 1u);
  const Bytes cookie = {1, 2, 3, 4};
  // Only an offer listing the wanted service is taken, even when another service comes first in
  // it.
  bed.discovery(0x07, 0, Cat({Tag(0x0101, Text("other")), Tag(0x0101, Text("svc")), Tag(0x0104, cookie)}));
  ASSERT_EQ(bed.sent().size(), 2u);
  const auto padr = bed.sent()[1];
  EXPECT_EQ(padr.destination, kACMAC);
  // The request goes only to the offer's sender. It names just the wanted service and echoes the
  // cookie unchanged; the other service named in the offer is not repeated.
  EXPECT_EQ(padr.payload, PPPoE(0x19, 0, Cat({Tag(0x0101, Text("svc")), Tag(0x0104, cookie)})));
  EXPECT_EQ(bed.mDiscovery->getState(), State::DiscoveryRequestSent);

  // A PADS of another host, one without session id and one naming another service change nothing.
  bed.discovery(0x65, kSessionId, Tag(0x0101, Text("svc")), kOtherMAC);
  bed.discovery(0x65, 0, Tag(0x0201, Text("no such service")));
  bed.discovery(0x65, kSessionId, Tag(0x0101, Text("else")));
  EXPECT_EQ(bed.mDiscovery->getState(), State::DiscoveryRequestSent);
  EXPECT_TRUE(bed.mOutcomes.empty());
  bed.discovery(0x65, kSessionId, Tag(0x0101, Text("svc")));
  EXPECT_EQ(bed.mDiscovery->getState(), State::SessionActive);
  // The outcome names the session id in decimal; 4660 is 0x1234.
  EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"session:4660"});

  // Later starts are refused through their own callback.
  bed.open();
  EXPECT_EQ(bed.mOutcomes.back(), "AlreadyStarted");
}

TEST(PPPoEDiscovery, OnlyTheSessionsConcentratorWithItsIdEndsOrFeedsTheSession) {
  PPPTestBed bed;
  bed.discovery(0xa7, 0, {});  // before any session: no one to end it
  EXPECT_EQ(bed.mDiscovery->getState(), State::Initial);
  bed.discover();
  bed.startLink();
  bed.clearSent();
  const Bytes echo = Control(9, 1, {0, 0, 0, 0});
  // An echo request from another host and one with a different session id are both dropped. Only
  // the one matching both the concentrator and the session is answered.
  bed.ppp(0xc021, echo, kOtherMAC);
  bed.ppp(0xc021, echo, kACMAC, 0x4321);
  EXPECT_TRUE(bed.sentPPP(0xc021).empty());
  bed.ppp(0xc021, echo);
  EXPECT_EQ(bed.sentPPP(0xc021).size(), 1u);

  // Terminations are matched the same way: the wrong sender or the wrong id leaves the session
  // active.
  bed.discovery(0xa7, kSessionId, {}, kOtherMAC);
  bed.discovery(0xa7, 0x4321, {});
  EXPECT_EQ(bed.mDiscovery->getState(), State::SessionActive);
  bed.discovery(0xa7, kSessionId, {});
  EXPECT_EQ(bed.mDiscovery->getState(), State::Terminated);
}

TEST(PPPoEDiscovery, TerminateClosesTheSessionThenSendsPADT) {
  PPPTestBed bed;
  {
    LogCapture log(Logging::WARNING);
    // With no session there is nothing to close, so the call only logs a warning and the state
    // stays Initial.
    bed.run([&](Stack::Internal in) { bed.mDiscovery->terminateSession(in); });
    EXPECT_TRUE(log.contains("PPPoE Terminate: PPPoE session already destroyed."));
  }
  EXPECT_EQ(bed.mDiscovery->getState(), State::Initial);
  bed.discover();
  bed.startLink();
  bed.clearSent();
  // With the session up, terminating sends one frame with ether type 0x8863, the type discovery
  // frames arrive on here. It goes to the concentrator with the session id and no tags, and the
  // state becomes Terminated.
  bed.run([&](Stack::Internal in) { bed.mDiscovery->terminateSession(in); });
  const auto sent = bed.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].etherType, 0x8863);
  EXPECT_EQ(sent[0].destination, kACMAC);
  EXPECT_EQ(sent[0].payload, PPPoE(0xa7, kSessionId, {}));
  EXPECT_EQ(bed.mDiscovery->getState(), State::Terminated);
  // Nothing leaves or enters the ended session.
  bed.ppp(0xc021, Control(9, 1, {0, 0, 0, 0}));
  EXPECT_EQ(bed.sent().size(), 1u);
}

TEST(PPPoEDiscovery, TimesOutOnceAndDropsLateOffers) {
  PPPTestBed bed;
  bed.run([&](Stack::Internal) {
    // A 5 ms timeout and three tries let discovery give up well within the one-second wait below.
    bed.mDiscovery->mTimeout = std::chrono::milliseconds(5);
    bed.mDiscovery->mMaxTries = 3;
  });
  bed.open();
  // Polls for up to 200 × 5 ms = 1 s until an outcome is recorded.
  for (int i = 0; i < 200 && bed.mOutcomes.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bed.run([](Stack::Internal) {});
  EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"DiscoveryTimeout"});
  // The three sends are the three tries of the initiation. The state stays DiscoveryInitiationSent
  // after the timeout, and a late offer draws neither a request nor a second outcome.
  EXPECT_EQ(bed.sent().size(), 3u);
  EXPECT_EQ(bed.mDiscovery->getState(), State::DiscoveryInitiationSent);
  bed.discovery(0x07, 0, Tag(0x0101, Text("svc")));
  EXPECT_EQ(bed.sent().size(), 3u);
  EXPECT_EQ(bed.mOutcomes.size(), 1u);
}

TEST(PPPoEDiscovery, ALateConfirmationAfterTheRequestsTimedOutOpensNothing) {
  PPPTestBed bed;
  bed.run([&](Stack::Internal) {
    bed.mDiscovery->mTimeout = std::chrono::milliseconds(5);
    // Two tries and a 5 ms timeout let the request stage time out soon after the offer below is
    // taken.
    bed.mDiscovery->mMaxTries = 2;
  });
  bed.open();
  bed.discovery(0x07, 0, Tag(0x0101, Text("svc")));
  for (int i = 0; i < 200 && bed.mOutcomes.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bed.run([](Stack::Internal) {});
  EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"DiscoveryTimeout"});
  EXPECT_EQ(bed.mDiscovery->getState(), State::DiscoveryRequestSent);
  // This confirmation matches sender, id and service. Yet after the timeout it adds no outcome,
  // keeps the state and creates no session.
  bed.discovery(0x65, kSessionId, Tag(0x0101, Text("svc")));
  EXPECT_EQ(bed.mOutcomes.size(), 1u);
  EXPECT_EQ(bed.mDiscovery->getState(), State::DiscoveryRequestSent);
  EXPECT_EQ(bed.mDiscovery->getSessionProtocol().getSession(), nullptr);
}

TEST(PPPoEDiscovery, MalformedFramesChangeNothing) {
  PPPTestBed bed;
  bed.open();
  // Each frame fails a different check. None may send anything or move the state away from
  // DiscoveryInitiationSent.
  const Bytes frames[] = {
      {0x11, 0x07, 0, 0, 0, 9, 0x01, 0x01},       // length past the data
      {0x11, 0x07, 0xff, 0xff, 0, 0},             // session id 0xFFFF
      {0x11, 0x07, 0x00, 0x01, 0, 0},             // an offer with a session id
      {0x22, 0x07, 0, 0, 0, 0},                   // version 2
      {0x11},                                     // no header
      PPPoE(0x07, 0, {0x01, 0x01, 0x00, 0x05, 's'}),  // a tag past the end
  };
  for (const Bytes& f : frames) bed.receive(kACMAC, 0x8863, f);
  EXPECT_EQ(bed.sent().size(), 1u);
  EXPECT_EQ(bed.mDiscovery->getState(), State::DiscoveryInitiationSent);
  // Session frames before a session and runts reach nothing.
  bed.receive(kACMAC, 0x8864, {0x11, 0x00, 0x12, 0x34, 0, 2, 0xc0, 0x21});
  bed.receive(kACMAC, 0x8864, {0x11, 0x00});
  EXPECT_EQ(bed.sent().size(), 1u);
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
