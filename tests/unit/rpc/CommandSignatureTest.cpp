/*
 * Checks the text that describes registered commands. KindsOf turns a C++ type into a kind string,
 * and DescribeTree does the same for a packed value. A Server's getCommandSignatures gathers, for
 * each registration, the argument and result text and whether the reply is deferred. The types in
 * the namespace below are inputs to these checks: an enum, a record packed as a list, and two
 * types whose kinds cannot be shown.
 */
#include <Calverin/RPC/CommandSignature.h>
#include <Calverin/RPC/Server.h>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace Calverin::RPC;

namespace SignatureCases {

enum class Mode { Off, On };

// A record that packs as a list of its members, as result records do.
struct Record {
  int mCount = 0;
  std::vector<std::string> mNames;
  std::vector<long> mValues;
};
RecursiveAttribute Pack(const Record& record) {
  // Packs its members in order, so its kinds read LIST[INT32, STRING[], INT64[]].
  return Detail::PackStruct(record.mCount, record.mNames, record.mValues);
}

// A type whose registration cannot show kinds: it only unpacks.
struct OnlyUnpacks {};

// It packs but has no default constructor, and its kinds still show only as its name in angle
// brackets.
struct NoDefault {
  explicit NoDefault(int) {}
};
RecursiveAttribute Pack(const NoDefault&) { return Calverin::RPC::Pack(1); }

// Each registration below uses its own tag type.
struct Tag {};
struct AsyncTag {};
struct BareTag {};

}  // namespace SignatureCases

namespace SigCases = SignatureCases;

TEST(CommandSignature, KindsOfValueTypes) {
  // bool and enums appear as INT32, and byte vectors as STRING. A map shows as two arrays, keys
  // then values. A trailing "..." marks a list of repeated elements, such as a vector of records.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Detail::KindsOf<int>::text(), "INT32"},
      {Detail::KindsOf<bool>::text(), "INT32"},
      {Detail::KindsOf<SigCases::Mode>::text(), "INT32"},
      {Detail::KindsOf<long>::text(), "INT64"},
      {Detail::KindsOf<double>::text(), "DOUBLE"},
      {Detail::KindsOf<std::string>::text(), "STRING"},
      {Detail::KindsOf<std::vector<unsigned char>>::text(), "STRING"},
      {Detail::KindsOf<std::vector<int>>::text(), "INT32[]"},
      {Detail::KindsOf<std::vector<SigCases::Mode>>::text(), "INT32[]"},
      {Detail::KindsOf<std::vector<std::string>>::text(), "STRING[]"},
      {Detail::KindsOf<RemoteId>::text(), "ID"},
      {Detail::KindsOf<std::vector<RemoteId>>::text(), "ID[]"},
      {Detail::KindsOf<std::map<int, long>>::text(), "LIST[INT32[], INT64[]]"},
      {Detail::KindsOf<std::pair<std::string, std::vector<SigCases::Record>>>::text(),
       "LIST[STRING, LIST[LIST[INT32, STRING[], INT64[]]...]]"},
      {Detail::KindsOf<std::tuple<long, SigCases::Record>>::text(), "LIST[INT64, LIST[INT32, STRING[], INT64[]]]"},
      {Detail::KindsOf<std::vector<std::tuple<std::string, long>>>::text(), "LIST[LIST[STRING, INT64]...]"},
      {Detail::KindsOf<RecursiveAttribute>::text(), "INT32[]"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // Types whose kinds cannot be shown appear as their namespace-qualified name in angle brackets.
  EXPECT_EQ(Detail::KindsOf<SigCases::OnlyUnpacks>::text(), "<SignatureCases::OnlyUnpacks>");
  EXPECT_EQ(Detail::KindsOf<SigCases::NoDefault>::text(), "<SignatureCases::NoDefault>");
}

TEST(CommandSignature, TreesShowCountsAndEmptyLists) {
  // Trees give counts, INT32[2] for two ints, and an empty list shows as LIST[...].
  EXPECT_EQ(DescribeTree(RecursiveAttribute(std::vector<int>{1, 2})), "INT32[2]");
  EXPECT_EQ(DescribeTree(RecursiveAttribute(std::vector<RecursiveAttribute>{})), "LIST[...]");
  EXPECT_EQ(DescribeTree(RecursiveAttribute(std::vector<RecursiveAttribute>{Pack(1.5), Pack(std::string())})),
            "LIST[DOUBLE, STRING]");
}

TEST(CommandSignature, RegistrationsDescribeTheirArgumentsAndReply) {
  Server server;
  // The ClientSession parameter is not listed, so T.Get shows ID, STRING, INT64 for its other
  // three.
  server.do_register<SigCases::Tag>("T.Get", [](ClientSession&, RemoteId, const std::string&, long) { return SigCases::Record(); },
                          Detail::ArgumentTypeIsVoid<false>(), Detail::ResultTypeTag<SigCases::Record>());
  server.do_register<SigCases::BareTag>("T.Bare", [](ClientSession&) {}, Detail::ArgumentTypeIsVoid<true>(),
                              Detail::ResultTypeTag<void>());
  server.do_register_async<SigCases::AsyncTag>(
      "T.Later", [](ClientSession&, const std::function<void(std::future<long>)>&, std::vector<RemoteId>) {},
      Detail::ArgumentTypeIsVoid<false>(), Detail::ResultTypeTag<long>());
  // Registered with a raw handler, so its signature carries no text functions.
  server.registerCommandImpl("T.Raw", [](ClientSession&, RecursiveAttribute, Server::Done) {});

  const auto signatures = server.getCommandSignatures();
  ASSERT_EQ(signatures.size(), 5u);  // with RPC.Server.GetCommands
  const auto& get = signatures.at("T.Get");
  // The text comes from calling mArguments and mResult; a void result reads "none".
  EXPECT_EQ(get.mArguments(), "ID, STRING, INT64");
  EXPECT_EQ(get.mResult(), "LIST[INT32, STRING[], INT64[]]");
  EXPECT_FALSE(get.mDeferred);
  EXPECT_EQ(signatures.at("T.Bare").mArguments(), "");
  EXPECT_EQ(signatures.at("T.Bare").mResult(), "none");
  EXPECT_EQ(signatures.at("T.Later").mArguments(), "ID[]");
  EXPECT_EQ(signatures.at("T.Later").mResult(), "INT64");
  EXPECT_TRUE(signatures.at("T.Later").mDeferred);
  EXPECT_EQ(signatures.at("RPC.Server.GetCommands").mResult(), "STRING[]");
  // A handler registered without types states nothing.
  EXPECT_EQ(signatures.at("T.Raw").mArguments, nullptr);
  EXPECT_EQ(signatures.at("T.Raw").mResult, nullptr);
}
