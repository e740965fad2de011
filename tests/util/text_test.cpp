#include "util/text.h"

#include <gtest/gtest.h>

#include "util/code_page.h"

namespace morwent {
namespace {

// GBK characters whose second byte is an ASCII character:
// 乕 = 81 5B ('['), 乚 = 81 5D (']'), 亅 = 81 7C ('|'), 昞 = 95 5C ('\').
const std::string kBracketTrail = "\x81\x5B";
const std::string kCloseTrail = "\x81\x5D";

struct Between {
  std::string text, left, right, expected;
};

TEST(TextSearch, Between) {
  const Between cases[] = {
      {"a[b]c", "[", "]", "b"},
      {"a[b]c[d]", "[", "]", "b"},                              // first left, first right after it
      {"]a[b]", "[", "]", "b"},                                 // a right before the left does not count
      {"[]", "[", "]", ""},
      {"abc", "[", "]", ""},                                    // left missing
      {"a[bc", "[", "]", ""},                                   // right missing
      {"\"url\":\"x\",", "\"url\":\"", "\"", "x"},
      {"xx", "x", "x", ""},                                     // right starts at the end of left
      {"aXa", "a", "a", "X"},
      // Trail bytes never start a match.
      {kBracketTrail + "x[y]", "[", "]", "y"},
      {"[" + kCloseTrail + "]", "[", "]", kCloseTrail},
      {kBracketTrail + "x]", "[", "]", ""},
      // After an even run of lead-range bytes the next '[' is a character of its own.
      {"\x81\x81[y]", "[", "]", "y"},
      {"\x81\x81\x81[y]", "[", "]", ""},
      // Needles holding Chinese text match whole characters.
      {gbk("状态：下载中。"), gbk("状态："), gbk("。"), gbk("下载中")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(text_between(c.text, c.left, c.right), c.expected);
  }
}

struct Split {
  std::string text, separator, after_last, before_first;
};

TEST(TextSearch, AfterLastAndBeforeFirst) {
  const Split cases[] = {
      {"a/b/c", "/", "c", "a"},
      {"abc", "/", "", ""},
      {"/abc", "/", "abc", ""},
      {"abc/", "/", "", "abc"},
      {"a[]b[]c", "[]", "c", "a"},
      {"aaab", "aa", "b", ""},                           // the last occurrence may overlap an earlier one
      {"", "/", "", ""},
      {"x" + kBracketTrail + "y", "[", "", ""},           // only inside a character
      {"a[b" + kBracketTrail + "c", "[", "b" + kBracketTrail + "c", "a"},
      {"d:\\" + gbk("昞") + "\\game.exe", "\\", "game.exe", "d:"},
      {gbk("线路1[]线路2"), "[]", gbk("线路2"), gbk("线路1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(text_after_last(c.text, c.separator), c.after_last);
    EXPECT_EQ(text_before_first(c.text, c.separator), c.before_first);
  }
}

TEST(TextSearch, FindStartsOnCharacterBoundaries) {
  const std::string text = kBracketTrail + "[" + "a[";
  EXPECT_EQ(gbk_find(text, "["), 2u);
  EXPECT_EQ(gbk_find(text, "[", 1), 2u);  // a start inside a character still walks from the text's start
  EXPECT_EQ(gbk_find(text, "[", 3), 4u);
  EXPECT_EQ(gbk_find(text, "[", 5), std::string_view::npos);
  EXPECT_EQ(gbk_find(text, kBracketTrail), 0u);
  EXPECT_EQ(gbk_find("ab", "abc"), std::string_view::npos);
  // A lone lead byte at the end is a character of its own.
  EXPECT_EQ(gbk_find("a\x81", "\x81"), 1u);
  // Unassigned lead/trail pairs still step as two bytes.
  EXPECT_EQ(gbk_find("\xAA[[", "["), 2u);
}

}  // namespace
}  // namespace morwent
