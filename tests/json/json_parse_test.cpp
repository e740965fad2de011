// Parsing and writing back: result codes, error positions, relaxations and
// exact reproduction of what came in.

#include <gtest/gtest.h>

#include "util/code_page.h"
#include "util/json/json_document.h"

namespace morwent {
namespace {

// One table row: the input text, the result code parse must report, and the expected root text
// afterwards; failing rows leave written null so only the code is compared.
struct ParseCase {
  const char* text;
  int code;
  const char* written;  // to_json of the root after the parse; nullptr: not checked
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, CodeAndWrittenForm) {
  const ParseCase& c = GetParam();
  JsonDocument doc;
  int code = 1;
  // Flags 0 turn off the relaxed key forms, so the bare key in "{a:1}" is reported as
  // kParseKeyNotString instead of being accepted as it is under kLenientKeys.
  doc.parse(c.text, 0, &code);
  EXPECT_EQ(code, c.code) << c.text;
  if (c.written) {
    EXPECT_EQ(doc.to_json(""), c.written) << c.text;
  }
}

// The parser tolerates a repeated key, where the last value wins but keeps the first key's place
// ({"a":1,"b":2,"a":3} gives {"a":3,"b":2}), trailing commas, a member with no value (dropped),
// numbers kept as their source text such as 007, +5 and 5., and anything after the first complete
// value. A leading or missing comma, a number starting with a dot or with two points or exponents,
// and a cut-off literal, string or container are syntax errors.
INSTANTIATE_TEST_SUITE_P(
    Relaxations, ParseTable,
    ::testing::Values(ParseCase{R"({"a":1,"a":2})", kParseOk, R"({"a":2})"},
                      ParseCase{R"({"a":1,"b":2,"a":3})", kParseOk, R"({"a":3,"b":2})"},
                      ParseCase{"[1,2,]", kParseOk, "[1,2]"},
                      ParseCase{R"({"a":1,})", kParseOk, R"({"a":1})"},
                      ParseCase{"[,1]", kParseSyntax, nullptr},
                      ParseCase{"[1 2]", kParseSyntax, nullptr},
                      ParseCase{R"({"a":})", kParseOk, "{}"},
                      ParseCase{"{a:1}", kParseKeyNotString, nullptr},
                      ParseCase{"1.50", kParseOk, "1.50"},
                      ParseCase{"007", kParseOk, "007"},
                      ParseCase{"+5", kParseOk, "+5"},
                      ParseCase{"5.", kParseOk, "5."},
                      ParseCase{".5", kParseSyntax, nullptr},
                      ParseCase{"1.2.3", kParseSyntax, nullptr},
                      ParseCase{"1e5e6", kParseSyntax, nullptr},
                      ParseCase{"e5", kParseSyntax, nullptr},
                      ParseCase{"-", kParseSyntax, nullptr},
                      ParseCase{"truex", kParseOk, "true"},
                      ParseCase{"tru", kParseSyntax, nullptr},
                      ParseCase{"nul", kParseSyntax, nullptr},
                      ParseCase{"12 abc", kParseOk, "12"},
                      ParseCase{R"({"a":[1,{"b":null}]} trailing)", kParseOk, R"({"a":[1,{"b":null}]})"},
                      ParseCase{"{}", kParseOk, "{}"},
                      ParseCase{"[]", kParseOk, "[]"},
                      ParseCase{"{", kParseSyntax, nullptr},
                      ParseCase{R"({"a")", kParseSyntax, nullptr},
                      ParseCase{R"({"a":1 "b":2})", kParseSyntax, nullptr},
                      ParseCase{R"(["abc)", kParseSyntax, nullptr},
                      ParseCase{R"("abc)", kParseSyntax, nullptr},
                      ParseCase{"[\"a\\", kParseSyntax, nullptr},
                      ParseCase{"@", kParseSyntax, nullptr}));

// What was parsed is written back exactly: numbers and escapes as they came in.
INSTANTIATE_TEST_SUITE_P(
    RoundTrip, ParseTable,
    ::testing::Values(
        ParseCase{R"({"n":[1.50,-0.0,1E+10,12345678901234567890123,007,0.1e-3]})", kParseOk,
                  R"({"n":[1.50,-0.0,1E+10,12345678901234567890123,007,0.1e-3]})"},
        ParseCase{R"({"s":"a\/b\\c\"d\u4e2d\ud83d\ude00\n\t\x"})", kParseOk,
                  R"({"s":"a\/b\\c\"d\u4e2d\ud83d\ude00\n\t\x"})"},
        ParseCase{R"({"k\u0041\/":"v","a/b":1})", kParseOk, R"({"k\u0041\/":"v","a/b":1})"},
        ParseCase{R"(['it\'s "q"'])", kParseOk, R"(["it's \"q\""])"},
        ParseCase{"  [\r\n\t1 ,\"x\" ]  ", kParseOk, R"([1,"x"])"}));

// With kLenientKeys a key may be bare, single-quoted or a bare number, and each form yields the
// same single member name without quotes.
TEST(Parse, LenientKeys) {
  const struct {
    const char* text;
    const char* key;
  } cases[] = {{"{a:1}", "a"}, {"{'a':1}", "a"}, {R"({"a":1})", "a"}, {"{1:2}", "1"}};
  for (const auto& c : cases) {
    JsonDocument doc;
    int code = 1;
    EXPECT_TRUE(doc.parse(c.text, kLenientKeys, &code)) << c.text;
    EXPECT_EQ(code, kParseOk);
    std::vector<std::string> names;
    ASSERT_EQ(doc.member_names(names, ""), 1) << c.text;
    EXPECT_EQ(names[0], c.key);
  }
}

// Each character counts as two bytes, as in UTF-16: "@" in "[1,2,3,4,@]" is character index 9, so
// pos is 9 × 2 = 18 and len is 1 × 2 = 2; "xyz" gives len 6, and at the end of "[1,2" pos is 4 × 2
// = 8 with len 0 because no token is left.
TEST(Parse, ErrorPositionIsUtf16ByteOffset) {
  const struct {
    std::string text;
    int pos;
    int len;
  } cases[] = {
      {"[1,2,3,4,@]", 18, 2},        // tenth character
      {"[1,2,3,4,xyz]", 18, 6},
      {"{\"a\":1,b:2}", 14, 2},
      {gbk("[\"中文\",@]"), 12, 2},  // two GBK characters count as two units
      {"[1,2", 8, 0},                // runs out of tokens at the end
  };
  for (const auto& c : cases) {
    JsonDocument doc;
    int code = 0, pos = -1, len = -1;
    EXPECT_FALSE(doc.parse(c.text, 0, &code, &pos, &len)) << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
    EXPECT_EQ(len, c.len) << c.text;
  }
}

// A text of only whitespace fails as a syntax error and does not clear the tree left by the
// earlier parse.
TEST(Parse, BlankTextLeavesTheNodeAsItWas) {
  for (const char* blank : {"", "   ", "\r\n\t"}) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"keep":1})"));
    int code = 0;
    EXPECT_FALSE(doc.parse(blank, 0, &code));
    EXPECT_EQ(code, kParseSyntax);
    EXPECT_EQ(doc.to_json(""), R"({"keep":1})");
  }
}

// Parsing stops at the stray x, yet member a and the two elements already read into b stay in the
// document.
TEST(Parse, FailureKeepsWhatWasBuilt) {
  JsonDocument doc;
  EXPECT_FALSE(doc.parse(R"({"a":1,"b":[2,3 x)"));
  EXPECT_EQ(doc.get_int("a"), 1);
  EXPECT_EQ(doc.count("b"), 2);
}

// The same content read from GBK, UTF-16 and UTF-8 input gives one tree: each writer renders it in
// its own encoding, and the escaped \n in the value comes back from get_text as a real newline.
TEST(Parse, ThreeEncodingsGiveTheSameTree) {
  const std::string utf8 = "{\"名\":\"值\\n\",\"n\":[1.0,2]}";
  JsonDocument a, w, u;
  ASSERT_TRUE(a.parse(gbk(utf8)));
  ASSERT_TRUE(w.parse(std::u16string(u"{\"名\":\"值\\n\",\"n\":[1.0,2]}")));
  ASSERT_TRUE(u.parse_utf8(utf8));
  EXPECT_EQ(a.to_json_utf8(""), utf8);
  EXPECT_EQ(w.to_json_utf8(""), utf8);
  EXPECT_EQ(u.to_json_utf8(""), utf8);
  EXPECT_EQ(a.to_json(""), gbk(utf8));
  EXPECT_EQ(w.to_json_w(""), u"{\"名\":\"值\\n\",\"n\":[1.0,2]}");
  EXPECT_EQ(u.get_text(gbk("名")), gbk("值\n"));
  EXPECT_EQ(w.get_text_w(u"名"), u"值\n");
}

}  // namespace
}  // namespace morwent
