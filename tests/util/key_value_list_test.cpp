/*
 * Tests KeyValueList and PairList, lists of key/value pairs indexed from 1. KeyValueList::set (and
 * add) replaces the value of an existing key in place, except for the exact key "header", which
 * always appends. PairList::add always appends. The pairs_of helpers read item(1) through
 * item(count()) so that each test can compare a list's whole contents in order.
 */
#include "util/key_value_list.h"

#include <gtest/gtest.h>

namespace morwent {
namespace {

std::vector<KeyValuePair> pairs_of(const KeyValueList& list) {
  std::vector<KeyValuePair> out;
  // Positions run from 1 to count(), not from 0.
  for (int i = 1; i <= list.count(); ++i) out.push_back(list.item(i));
  return out;
}

std::vector<KeyValuePair> pairs_of(const PairList& list) {
  std::vector<KeyValuePair> out;
  for (int i = 1; i <= list.count(); ++i) out.push_back(list.item(i));
  return out;
}

using Pairs = std::vector<KeyValuePair>;

TEST(KeyValueList, SetReplacesInPlaceExceptHeader) {
  KeyValueList list;
  list.set("quiet", "true");
  list.add("header", "Referer: a");
  list.set("dir", "/x");
  list.set("header", "Cookie: b");
  list.set("quiet", "false");
  list.add("dir", "/y");    // add is set
  list.set("Quiet", "no");  // other letter case is another key
  list.set("HEADER", "1");
  list.set("HEADER", "2");  // only the exact "header" repeats
  list.set("", "");
  list.set("", "");
  list.set("enable-rpc", "");
  // Traced: "quiet" keeps first place with its last value; "dir" keeps its place with "/y"; both
  // "header" pairs stay in order; "Quiet" and "HEADER" are separate keys, with "HEADER" holding
  // "2"; the two empty keys collapse into one pair; an empty value is kept.
  EXPECT_EQ(pairs_of(list), (Pairs{{"quiet", "false"},
                                   {"header", "Referer: a"},
                                   {"dir", "/y"},
                                   {"header", "Cookie: b"},
                                   {"Quiet", "no"},
                                   {"HEADER", "2"},
                                   {"", ""},
                                   {"enable-rpc", ""}}));
}

TEST(KeyValueList, RemoveAtChecksThePosition) {
  KeyValueList list;
  list.set("a", "1");
  list.set("b", "2");
  list.set("c", "3");
  // Zero, a negative position and one past the count all return 0 and remove nothing.
  for (int bad : {0, -1, 4}) {
    EXPECT_EQ(list.remove_at(bad), 0) << bad;
  }
  EXPECT_EQ(list.count(), 3);
  // Returns 1 for a removal; later items move down, so "c" is now at position 2.
  EXPECT_EQ(list.remove_at(2), 1);
  EXPECT_EQ(pairs_of(list), (Pairs{{"a", "1"}, {"c", "3"}}));
  EXPECT_EQ(list.remove_at(2), 1);
  EXPECT_EQ(list.remove_at(1), 1);
  EXPECT_EQ(list.count(), 0);
  // Reading past the end yields an empty pair.
  EXPECT_EQ(list.item(1), KeyValuePair{});
  list.set("a", "again");
  list.clear();
  EXPECT_EQ(list.count(), 0);
}

TEST(KeyValueList, MergeSetsEachPairInOrder) {
  KeyValueList base;
  base.set("quiet", "true");
  base.set("header", "A: 1");
  KeyValueList other;
  other.set("header", "B: 2");
  other.set("quiet", "false");
  other.set("header", "C: 3");
  other.set("split", "5");
  // Returns 4, the number of pairs taken from other. In other's order, "quiet" is replaced in
  // place, "B: 2" and "C: 3" are appended after "A: 1", and "split" is added at the end.
  EXPECT_EQ(base.merge(other), 4);
  EXPECT_EQ(pairs_of(base),
            (Pairs{{"quiet", "false"}, {"header", "A: 1"}, {"header", "B: 2"}, {"header", "C: 3"}, {"split", "5"}}));
  EXPECT_EQ(other.count(), 4);  // the merged list is left as it was

  // Merging a list into itself keeps it finite: headers double, the rest stays.
  EXPECT_EQ(other.merge(other), 4);
  // other held header B, quiet, header C and split; merging it with itself appends the two headers
  // again (4 + 2 = 6), while "quiet" and "split" are set to their own values.
  EXPECT_EQ(other.count(), 6);
}

TEST(KeyValueList, CopiesAreIndependent) {
  KeyValueList list;
  list.set("a", "1");
  // The copy does not share storage with the original: setting "a" on it leaves the original at
  // "1".
  KeyValueList copy = list;
  copy.set("a", "2");
  // A snapshot: the later set on list does not reach it.
  PairList plain = list.to_pair_list();
  list.set("a", "3");
  EXPECT_EQ(copy.item(1).value, "2");
  EXPECT_EQ(plain.item(1).value, "1");
}

TEST(PairList, AddAlwaysAppends) {
  PairList list;
  list.assign({{"x", "1"}, {"y", "2"}});
  // A repeated key is appended, not replaced.
  list.add("x", "3");
  EXPECT_EQ(pairs_of(list), (Pairs{{"x", "1"}, {"y", "2"}, {"x", "3"}}));
  // Position 4 is past the three items.
  EXPECT_EQ(list.remove_at(4), 0);
  EXPECT_EQ(list.remove_at(1), 1);
  EXPECT_EQ(pairs_of(list), (Pairs{{"y", "2"}, {"x", "3"}}));
  // assign discards every earlier item.
  list.assign({{"z", ""}});
  EXPECT_EQ(pairs_of(list), (Pairs{{"z", ""}}));
  list.clear();
  EXPECT_EQ(list.count(), 0);
}

}  // namespace
}  // namespace morwent
