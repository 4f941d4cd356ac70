/*
 * Tests Pack, Unpack and Extract, which convert between C++ values and RecursiveAttribute nodes.
 * Covered are scalars and containers, exact-kind rules, moved-from and shared handles, enums,
 * maps, pairs, nested vectors, tuples, records and futures. UnpackError<T> unpacks into a
 * value-initialised T and reports failures as text, with "bad_cast" for kind mismatches. Range
 * failures carry libstdc++'s vector::at wording, which shows the index and the size that were
 * compared.
 */
#include <Calverin/RPC/Pack.h>
#include <Calverin/RPC/Serialization.h>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <typeinfo>

using namespace Calverin::RPC;

namespace {

// Other exception types escape and fail the test; an empty result means the unpack succeeded.
template <typename T>
std::string UnpackError(const RecursiveAttribute& tree) {
  T out{};
  try {
    Unpack(tree, out);
  } catch (const std::bad_cast&) {
    return "bad_cast";
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The message when index 0 of a node with no elements is read.
const std::string kOutOfRange00 = "vector::_M_range_check: __n (which is 0) >= this->size() (which is 0)";

}  // namespace

TEST(ValueTree, ScalarsPackAsOneElementNodes) {
  // bool packs as an INT32 node holding 1 or 0.
  EXPECT_EQ(Pack(true).elements<int>(), std::vector<int>{1});
  EXPECT_EQ(Pack(false).elements<int>(), std::vector<int>{0});
  EXPECT_EQ(Pack(7).elements<int>(), std::vector<int>{7});
  EXPECT_EQ(Pack(7L).elements<long>(), std::vector<long>{7});
  EXPECT_EQ(Pack(1.5).elements<double>(), std::vector<double>{1.5});
  EXPECT_EQ(Pack(std::string("abc")).elements<std::string>(), std::vector<std::string>{"abc"});
  // Empty text and empty byte vector are one empty element, not no element.
  EXPECT_EQ(Pack(std::string()).elements<std::string>(), std::vector<std::string>{""});
  // An empty byte vector becomes one empty string element, while an empty string vector has no
  // elements at all.
  EXPECT_EQ(Pack(std::vector<unsigned char>{}).elements<std::string>(), std::vector<std::string>{""});
  EXPECT_TRUE(Pack(std::vector<std::string>{}).elements<std::string>().empty());
  const std::vector<unsigned char> bytes{1, 0, 0xff};
  // Bytes are kept exactly, including the NUL and 0xff.
  EXPECT_EQ(Pack(bytes).elements<std::string>().at(0), std::string("\x01\x00\xff", 3));
}

TEST(ValueTree, ScalarUnpackNeedsTheExactKind) {
  bool flag = false;
  // Any nonzero int unpacks as true.
  Unpack(RecursiveAttribute(std::vector<int>{7}), flag);
  EXPECT_TRUE(flag);
  long number = 0;
  // A scalar takes element 0 and ignores the rest.
  Unpack(RecursiveAttribute(std::vector<long>{5, 6}), number);
  EXPECT_EQ(number, 5);

  // No widening or conversion: int to long and long to double are both kind mismatches.
  EXPECT_EQ(UnpackError<long>(RecursiveAttribute(std::vector<int>{5})), "bad_cast");
  EXPECT_EQ(UnpackError<double>(RecursiveAttribute(std::vector<long>{5})), "bad_cast");
  // The kind is checked before the element, so a default node gives out_of_range for int but
  // bad_cast for string.
  EXPECT_EQ(UnpackError<int>(RecursiveAttribute()), kOutOfRange00);
  EXPECT_EQ(UnpackError<std::string>(RecursiveAttribute()), "bad_cast");
  EXPECT_EQ(UnpackError<std::string>(Pack(std::vector<std::string>{})), kOutOfRange00);
  // A vector accepts a node with no elements.
  EXPECT_TRUE(UnpackError<std::vector<int>>(RecursiveAttribute()).empty());
}

TEST(ValueTree, MovedFromHandleIsEmptied) {
  RecursiveAttribute a = Pack(5);
  RecursiveAttribute b = std::move(a);
  EXPECT_TRUE(a.isEmptied());
  const std::string empty = "Tried to read from empty RecursiveAttribute.";
  // Reading a moved-from handle throws the same message whether a scalar, vector or tuple is
  // wanted.
  EXPECT_EQ(UnpackError<int>(a), empty);
  EXPECT_EQ(UnpackError<std::vector<int>>(a), empty);
  EXPECT_EQ((UnpackError<std::tuple<int>>(a)), empty);
  RecursiveAttribute copy;
  Unpack(a, copy);  // copies the emptied state without error
  EXPECT_TRUE(copy.isEmptied());
  EXPECT_EQ(b.elements<int>(), std::vector<int>{5});
}

TEST(ValueTree, CopiesShareTheNode) {
  RecursiveAttribute a = Pack(std::vector<int>{1, 2, 3});
  RecursiveAttribute b = a;
  // Both handles return the same vector, so the copy shares the node instead of duplicating it.
  EXPECT_EQ(&a.elements<int>(), &b.elements<int>());
  a = RecursiveAttribute();
  // Reassigning a does not touch the node b still holds.
  EXPECT_EQ(b.elements<int>(), (std::vector<int>{1, 2, 3}));
}

enum Colour : int { Red = 3, Blue = 9 };

TEST(ValueTree, GenericRules) {
  // Enums pack through their int value.
  EXPECT_EQ(Pack(Blue).elements<int>(), std::vector<int>{9});
  Colour c = Red;
  // Any int unpacks into the enum, even 42, which names no enumerator.
  Unpack(Pack(42), c);  // no range check
  EXPECT_EQ(static_cast<int>(c), 42);
  EXPECT_EQ(Pack(std::vector<Colour>{Red, Blue}).elements<int>(), (std::vector<int>{3, 9}));

  const std::map<int, long> map{{2, 20}, {1, 10}};
  // A map packs as two parallel nodes, keys then values, in the map's sorted order: {1, 2} and
  // {10, 20}.
  const auto packed = Pack(map).elements<RecursiveAttribute>();
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[0].elements<int>(), (std::vector<int>{1, 2}));
  EXPECT_EQ(packed[1].elements<long>(), (std::vector<long>{10, 20}));

  // A pair packs as a two-child list.
  const auto pair = Pack(std::make_pair(1, std::string("x"))).elements<RecursiveAttribute>();
  EXPECT_EQ(pair.at(1).elements<std::string>().at(0), "x");

  std::vector<std::vector<std::string>> nested{{"a"}, {}};
  const auto list = Pack(nested);
  // Nested vectors become a LIST of STRING nodes; the empty inner vector round trips as well.
  ASSERT_EQ(list.getType(), RecursiveAttribute::LIST);
  std::vector<std::vector<std::string>> back;
  Unpack(list, back);
  EXPECT_EQ(back, nested);
}

TEST(ValueTree, TupleUnpackByPosition) {
  std::tuple<int, std::string> out;
  // Too short: element 0 is filled before index 1 fails.
  auto one = Pack(std::make_tuple(4));
  try {
    // A one-element tuple read into two fields sets field 0, then at(1) throws.
    Unpack(one, out);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)");
  }
  EXPECT_EQ(std::get<0>(out), 4);
  // Extra children are ignored.
  Unpack(Pack(std::make_tuple(5, std::string("s"), 1.0)), out);
  EXPECT_EQ(out, std::make_tuple(5, std::string("s")));
  // A tuple needs a LIST node; an INT32 node is a kind mismatch.
  EXPECT_EQ((UnpackError<std::tuple<int>>(Pack(3))), "bad_cast");
  auto extracted = Extract<std::tuple<long, bool>>(Pack(std::make_tuple(9L, true)));
  EXPECT_EQ(extracted, std::make_tuple(9L, true));
}

// A tree that is read no more (an rvalue) gives its strings up to Unpack when no other handle
// shares their nodes, and is read as a const tree otherwise, with the same failures.
TEST(ValueTree, UnpackFromAnRvalueMovesOnlyWhatNobodyElseHolds) {
  const std::string text(100000, 'x');
  auto pointer = [](const RecursiveAttribute& tree) {
    return tree.elements<RecursiveAttribute>().at(1).elements<std::string>().at(0).data();
  };
  using Args = std::tuple<int, std::string>;
  {
    RecursiveAttribute tree = Pack(std::make_tuple(7, text));
    // The address of the string's storage before extraction, to tell a move from a copy.
    const char* bytes = pointer(tree);
    const Args out = Extract<Args>(std::move(tree));
    EXPECT_EQ(out, Args(7, text));
    EXPECT_EQ(std::get<1>(out).data(), bytes) << "moved, not copied";
  }
  {
    RecursiveAttribute tree = Pack(std::make_tuple(7, text));
    // kept shares the whole tree, so Extract has to copy and leave kept intact.
    const RecursiveAttribute kept = tree;  // the whole tree shared
    const Args out = Extract<Args>(std::move(tree));
    EXPECT_EQ(out, Args(7, text));
    EXPECT_NE(std::get<1>(out).data(), pointer(kept));
    EXPECT_EQ(kept.elements<RecursiveAttribute>().at(1).elements<std::string>().at(0), text);
  }
  {
    RecursiveAttribute tree = Pack(std::make_tuple(7, text));
    // Only the string's node is shared, which is enough to force a copy.
    const RecursiveAttribute child = tree.elements<RecursiveAttribute>().at(1);  // one node shared
    const Args out = Extract<Args>(std::move(tree));
    EXPECT_EQ(out, Args(7, text));
    EXPECT_EQ(child.elements<std::string>().at(0), text);
  }
  {
    std::string out;
    // The temporary from Pack is unpacked as an rvalue into a std::string.
    Unpack(Pack(text), out);
    EXPECT_EQ(out, text);
  }

  // The failures of the rvalue forms are those of the const ones.
  auto rvalueError = [](RecursiveAttribute tree) {
    Args out;
    try {
      Unpack(std::move(tree), out);
    } catch (const std::bad_cast&) {
      return std::string("bad_cast");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  RecursiveAttribute emptied = Pack(1);
  // holder takes the node, leaving emptied as a moved-from handle.
  const RecursiveAttribute holder = std::move(emptied);
  const RecursiveAttribute cases[] = {
      Pack(3),                                                // not a list
      Pack(std::make_tuple(4)),                               // too short
      Pack(std::make_tuple(4, 5)),                            // the string is an int
      Pack(std::make_tuple(4, std::vector<std::string>{})),  // a string node without elements
      emptied,
  };
  for (const RecursiveAttribute& c : cases) {
    // A fresh tree of the same shape, which nothing else holds.
    RecursiveAttribute sole = c.isEmptied() ? c : Deserialize(Serialize(c));
    EXPECT_EQ(rvalueError(std::move(sole)), UnpackError<Args>(c));
    // Every case fails; comparing two empty strings would prove nothing.
    EXPECT_NE(UnpackError<Args>(c), "");
  }
  std::string out;
  // A string needs one element of a STRING node: an empty one is out of range, and an int node is
  // a kind mismatch.
  EXPECT_THROW(Unpack(Pack(std::vector<std::string>{}), out), std::out_of_range);
  EXPECT_THROW(Unpack(Pack(5), out), std::bad_cast);
}

TEST(ValueTree, RecordsReadFromTheLastMember) {
  int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  auto three = Pack(std::make_tuple(1, 2, 3));
  try {
    // Six targets on a three-element list fail at index 5 rather than 3, so members are read from
    // the last one back.
    Detail::UnpackStructImpl(three, std::tie(a, b, c, d, e, f), Detail::Sequence<0, 1, 2, 3, 4, 5>());
    FAIL();
  } catch (const std::out_of_range& ex) {
    EXPECT_STREQ(ex.what(), "vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)");
  }
  // Fewer targets than children is fine; the third child is left unread.
  Detail::UnpackStructImpl(three, std::tie(a, b), Detail::Sequence<0, 1>());
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // PackStruct makes a list with one child per member, in order.
  const auto record = Detail::PackStruct(a, std::string("t")).elements<RecursiveAttribute>();
  EXPECT_EQ(record.at(1).elements<std::string>().at(0), "t");
}

TEST(ValueTree, ReadyAndExceptionalFutures) {
  auto ready = Detail::MakeReadyFuture(Pack(3));
  EXPECT_EQ(ready.get().elements<int>().at(0), 3);
  // The exceptional future rethrows the stored exception from get().
  auto failed = Detail::MakeExceptionalFuture<RecursiveAttribute>(
      std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_THROW(failed.get(), std::runtime_error);
}
