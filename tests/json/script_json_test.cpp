// ScriptJson: member-expression paths over a parsed reply, with the text
// forms and type codes a script engine gives.

#include <gtest/gtest.h>

#include "util/code_page.h"
#include "util/json/script_json.h"

namespace morwent {
namespace {

const char* const kTellStatus =
    R"({"id":"qwer","jsonrpc":"2.0","result":{"status":"active","totalLength":"1048576",)"
    R"("completedLength":"524288","downloadSpeed":"131072","errorCode":"0","numPieces":3,)"
    R"("ratio":1.50,"big":1e21,"small":0.000001,"tiny":1e-7,"flag":true,"none":null,)"
    R"("files":[{"index":"1","path":"\/data\/game.7z","uris":[{"status":"used","uri":"http:\/\/x"}]}],)"
    R"("list":[1,"two",null,[3,4],{"a":1}],"empty":[],"text":"\u4e2d\u6587"}})";

class ScriptJsonReply : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(json.parse(kTellStatus)); }
  ScriptJson json;
};

// A "*" as_json skips the JSON check. Objects print as "[object Object]", arrays join their
// elements with commas (nested ones flattened, null as empty), null is empty text but "null" as
// JSON, and a missing member or a malformed path is empty in both forms.
TEST_F(ScriptJsonReply, TextForms) {
  const struct {
    const char* path;
    std::string text;
    std::string as_json;
  } cases[] = {
      {"result.status", "active", "\"active\""},
      {"result", "[object Object]", "*"},
      {"result.numPieces", "3", "3"},
      {"result.ratio", "1.5", "1.5"},
      {"result.big", "1e+21", "1e+21"},
      {"result.small", "0.000001", "0.000001"},
      {"result.tiny", "1e-7", "1e-7"},
      {"result.flag", "true", "true"},
      {"result.none", "", "null"},
      {"result.missing", "", ""},
      {"result.files[0].path", "/data/game.7z", "\"/data/game.7z\""},
      {"result.files[0].uris[0].uri", "http://x", "\"http://x\""},
      {"result.files[1].path", "", ""},
      {"result.list", "1,two,,3,4,[object Object]", R"([1,"two",null,[3,4],{"a":1}])"},
      {"result.empty", "", "[]"},
      {"result.text", gbk("中文"), gbk("\"中文\"")},
      {"result['status']", "active", "\"active\""},
      {"da.result.status", "active", "\"active\""},
      {"result.files.length", "1", "1"},
      {"result.status.length", "6", "6"},
      {"result..status", "", ""},
      {"result.status)", "", ""},
  };
  // Numbers print in script style, so 1.50 reads back as 1.5 and 1e21 as 1e+21; a leading "da."
  // names the root, and .length works on arrays and on strings.
  for (const auto& c : cases) {
    EXPECT_EQ(json.get_text(c.path), c.text) << c.path;
    if (c.as_json != "*") {
      EXPECT_EQ(json.get_text(c.path, true), c.as_json) << c.path;
    }
  }
}

// A missing member is null, but stepping through it, or leaving a bracket open, is invalid; the
// empty path is the root object.
TEST_F(ScriptJsonReply, TypeCodes) {
  const struct {
    const char* path;
    int type;
  } cases[] = {
      {"result.numPieces", kScriptNumber}, {"result.status", kScriptString}, {"result.flag", kScriptBoolean},
      {"result.list", kScriptArray},       {"result", kScriptObject},        {"result.none", kScriptNull},
      {"result.missing", kScriptNull},     {"result.missing.deeper", kScriptInvalid},
      {"result.files[", kScriptInvalid},   {"", kScriptObject},
  };
  for (const auto& c : cases) EXPECT_EQ(json.type_of(c.path), c.type) << c.path;
}

// count gives an array's length and 0 for an object or an unreachable path; has_path is false for
// a member whose value is null.
TEST_F(ScriptJsonReply, PathsAndCounts) {
  EXPECT_TRUE(json.has_path("result.files[0].path"));
  EXPECT_FALSE(json.has_path("result.files[1].path"));
  EXPECT_FALSE(json.has_path("result.none"));
  EXPECT_EQ(json.count("result.list"), 5);
  EXPECT_EQ(json.count("result"), 0);
  EXPECT_EQ(json.count("result.missing.x"), 0);
  std::string path;
  // qualify_path prefixes "da" unless the path already starts with the whole segment "da", and
  // returns whether the result names something: "" becomes the root "da", "[0]" becomes "da[0]"
  // but fails because the root is an object, and "data.x" gets the prefix.
  EXPECT_TRUE(json.qualify_path(path));
  EXPECT_EQ(path, "da");
  path = "[0]";
  EXPECT_FALSE(json.qualify_path(path));
  EXPECT_EQ(path, "da[0]");
  path = "da.result";
  EXPECT_TRUE(json.qualify_path(path));
  EXPECT_EQ(path, "da.result");
  path = "data.x";  // begins with "da" but names nothing from there
  EXPECT_FALSE(json.qualify_path(path));
  EXPECT_EQ(path, "da.data.x");
}

TEST_F(ScriptJsonReply, LeafValuesAndNames) {
  std::vector<std::string> values;
  // Recursion walks into [3,4] and {"a":1} and skips null, giving 1, two, 3, 4, 1; without it only
  // the direct non-null scalars 1 and "two" count.
  EXPECT_EQ(json.leaf_values(values, "result.list", true), 5);
  EXPECT_EQ(values, (std::vector<std::string>{"1", "two", "3", "4", "1"}));
  EXPECT_EQ(json.leaf_values(values, "result.list", false), 2);
  std::vector<std::string> names;
  EXPECT_EQ(json.member_names(names, "result.files[0]"), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"index", "path", "uris"}));
  EXPECT_EQ(json.member_names(names, "result.list"), 0);
}

// Numeric-looking keys such as "2" and "1" keep the order they were added in, in member_names and
// in the written text.
TEST(ScriptJson, MemberOrderIsInsertionOrder) {
  ScriptJson json;
  ASSERT_TRUE(json.parse(R"({"b":1,"a":2,"2":3,"1":4})"));
  std::vector<std::string> names;
  EXPECT_EQ(json.member_names(names, ""), 4);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "2", "1"}));
  EXPECT_EQ(json.to_json(), R"({"b":1,"a":2,"2":3,"1":4})");
}

// Parsing is strict JSON; after a failure the root is null, so paths read empty, and clear resets
// it to an empty object. A null root is refused, a bare number root is accepted, and -0.5e1 reads
// as -5.
TEST(ScriptJson, ParseIsStrictAndFailureLeavesNullRoot) {
  const char* invalid[] = {"not json", "[1,2,]", "{a:1}", "['x']", "01", "1.", "+1", "{\"a\":1} x",
                           "\"\\x\"", "\"tab\there\"", "", "[", "truex", "{\"a\":1,}"};
  for (const char* text : invalid) {
    ScriptJson json;
    ScriptError error;
    EXPECT_FALSE(json.parse(text, true, &error)) << text;
    EXPECT_NE(error.number, 0) << text;
    EXPECT_EQ(json.get_text("a"), "") << text;
    EXPECT_EQ(json.to_json(), "null") << text;
    EXPECT_TRUE(json.clear());
    EXPECT_EQ(json.to_json(), "{}");
  }
  ScriptJson json;
  EXPECT_FALSE(json.parse("null"));
  EXPECT_TRUE(json.parse("5"));
  EXPECT_EQ(json.get_text(""), "5");
  ScriptError error;
  EXPECT_TRUE(json.parse(" [1, {\"a\" : -0.5e1}] ", true, &error));
  EXPECT_EQ(error.number, 0);
  EXPECT_EQ(json.get_text("[1].a"), "-5");
}

TEST(ScriptJson, BackslashConvention) {
  ScriptJson json;
  ASSERT_TRUE(json.set_text("a", "x\\y"));
  ASSERT_TRUE(json.set_text("q", "it's \"q\"\r\n"));
  ASSERT_TRUE(json.set_text("u", "\\u4e2d"));
  EXPECT_EQ(json.to_json(), R"({"a":"x\y","q":"it's \"q\"\r\n","u":"\u4e2d"})");
  EXPECT_EQ(json.get_text("a"), "x\\y");
  EXPECT_EQ(json.get_text("q"), "it's \"q\"\r\n");
  // Backslashes that came in through parse are escaped as usual.
  ASSERT_TRUE(json.parse(R"({"p":"C:\\dir"})"));
  EXPECT_EQ(json.to_json(), R"({"p":"C:\\dir"})");
  EXPECT_EQ(json.get_text("p"), "C:\\dir");
}

// array_add appends, creating the array for a missing path, and with both flags set reads the text
// as JSON and puts it first; set_element past the end pads with null; remove_element(-1) drops the
// last element, and a string path has no elements to remove.
TEST(ScriptJson, EditingOperations) {
  ScriptJson json;
  EXPECT_TRUE(json.set_text("list", "[1,2]", true));
  EXPECT_TRUE(json.array_add("three", "list"));
  EXPECT_TRUE(json.array_add("0", "list", true, true));
  EXPECT_TRUE(json.array_add("x", "fresh"));
  EXPECT_EQ(json.to_json(), R"({"list":[0,1,2,"three"],"fresh":["x"]})");
  EXPECT_TRUE(json.set_element(5, "list", "{\"k\":true}", true));
  EXPECT_EQ(json.get_json("list"), R"([0,1,2,"three",null,{"k":true}])");
  EXPECT_EQ(json.get_element_text(3, "list"), "three");
  EXPECT_EQ(json.get_element_text(1, "list"), "");  // only strings without as-JSON
  EXPECT_EQ(json.get_element_text(5, "list", true), R"({"k":true})");
  EXPECT_TRUE(json.remove_element(-1, "list"));
  EXPECT_TRUE(json.remove_element(0, "list"));
  EXPECT_FALSE(json.remove_element(0, "fresh[0]"));
  EXPECT_EQ(json.get_json("list"), R"([1,2,"three",null])");
  // 1/3 prints with 13 decimals and a non-finite number is refused; removing an absent member
  // succeeds, but removing through one fails.
  EXPECT_TRUE(json.set_number("n", 1.0 / 3));
  EXPECT_EQ(json.get_text("n"), "0.3333333333333");
  EXPECT_DOUBLE_EQ(json.get_number("list[1]"), 2);
  EXPECT_FALSE(json.set_number("n", 1.0 / 0.0));
  EXPECT_TRUE(json.remove("n"));
  EXPECT_TRUE(json.remove("nothing"));
  EXPECT_FALSE(json.remove("nothing.deeper"));
  EXPECT_FALSE(json.set_text("nothing.deeper", "x"));
  // set_expression takes a JSON literal and rejects an arithmetic expression.
  EXPECT_TRUE(json.set_expression("e", "{\"a\":[true]}"));
  EXPECT_FALSE(json.set_expression("e", "1 + 1"));
  EXPECT_EQ(json.to_json(), R"({"list":[1,2,"three",null],"fresh":["x"],"e":{"a":[true]}})");
}

// Setting JSON onto an existing object merges it: existing members are replaced in place, new ones
// are appended, and nested objects merge in turn.
TEST(ScriptJson, JsonSetMergesIntoObjects) {
  ScriptJson json;
  ASSERT_TRUE(json.parse(R"({"o":{"s":"old","keep":1,"sub":{"x":1}}})"));
  EXPECT_TRUE(json.set_text("o", R"({"s":"new","add":true,"sub":{"y":2}})", true));
  EXPECT_EQ(json.get_json("o"), R"({"s":"new","keep":1,"sub":{"x":1,"y":2},"add":true})");
  EXPECT_FALSE(json.set_text("o", R"({"keep":2})", true));  // a number member cannot be merged
  EXPECT_TRUE(json.set_text("u", "", true));                  // undefined: left out of the text
  EXPECT_EQ(json.to_json(), R"({"o":{"s":"new","keep":1,"sub":{"x":1,"y":2},"add":true}})");
  std::vector<std::string> names;
  // The undefined member u still counts as a name even though the text leaves it out.
  EXPECT_EQ(json.member_names(names, ""), 2);
  EXPECT_EQ(json.type_of("u"), kScriptNull);
  EXPECT_FALSE(json.set_text("bad", "{nope", true));
}

// Copies share one engine and document, so b's edits show in a; get_object returns a detached
// copy, and a new parse gives b its own engine while a keeps the old one.
TEST(ScriptJson, CopiesShareTheDocumentUntilParse) {
  ScriptJson a;
  ASSERT_TRUE(a.parse(R"({"x":{"y":[1,2]}})"));
  ScriptJson b = a;
  b.set_text("z", "shared");
  EXPECT_EQ(a.get_text("z"), "shared");
  EXPECT_EQ(a.engine(), b.engine());
  ScriptJson part = a.get_object("x");
  part.set_text("y", "changed");
  EXPECT_EQ(part.to_json(), R"({"y":"changed"})");
  EXPECT_EQ(a.get_json("x"), R"({"y":[1,2]})");
  EXPECT_EQ(a.get_element_object(1, "x.y").to_json(), "2");
  b.parse("{}");
  EXPECT_EQ(a.get_text("z"), "shared");
  EXPECT_NE(a.engine(), b.engine());
}

TEST(ScriptJson, StringifyEscapes) {
  ScriptJson json;
  ASSERT_TRUE(json.parse("[\"\\u0001\\u007f\\u00ad\\u2028\\ufeff\\b\\/\"]"));
  EXPECT_EQ(json.to_json(), "[\"\\u0001\\u007f\\u00ad\\u2028\\ufeff\\b/\"]");
}

}  // namespace
}  // namespace morwent
