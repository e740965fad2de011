// Document operations: paths, reading, making paths, the hash index,
// sorting, merging and searching.

#include <gtest/gtest.h>

#include "util/code_page.h"
#include "util/json/json_document.h"

namespace morwent {
namespace {

// The ID key differs from id only in letter case, so find_like can be checked for case-sensitive
// matching. "n" holds a text that begins with digits.
const char* const kReply =
    R"({"msg":"ok","data":{"Download":"https:\/\/cdn.example\/a.7z?k=\u4e2d","Cookie":"c=1"},)"
    R"("list":[{"id":3,"name":"x"},{"id":7,"name":"y"},{"ID":7,"name":"z"}],"n":"42abc"})";

class Reply : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(doc.parse(kReply)); }
  JsonDocument doc;
};

TEST_F(Reply, ReadsTheDirectLink) {
  EXPECT_EQ(doc.get_text("data.Download"), "https://cdn.example/a.7z?k=\\u4e2d");
  EXPECT_EQ(doc.get_text("data.Download", false), "https:\\/\\/cdn.example\\/a.7z?k=\\u4e2d");
  EXPECT_EQ(doc.get_text("data.Download", true, true), gbk("https://cdn.example/a.7z?k=中"));
  EXPECT_EQ(doc.source_text("data.Download"), "https:\\/\\/cdn.example\\/a.7z?k=\\u4e2d");
  EXPECT_EQ(doc.get_text("data.download"), "");
  EXPECT_EQ(doc.get_text("list.Download"), "");
  EXPECT_EQ(doc.get_text("list[1].name"), "y");
  EXPECT_EQ(doc.get_text("list.[1].name"), "y");
}

// A backslash escapes ., [, ] and itself in keys. An index that is negative, empty or past the end
// finds nothing, and repeated dots are skipped. The key "a.b" is reached only through the escaped
// path. The empty path names the root, whose type can be read though exists reports false.
TEST_F(Reply, PathLanguage) {
  JsonDocument d;
  ASSERT_TRUE(d.parse(R"({"a.b":{"c[0]":1},"x":[[10,11],[20,21]],"e\\":2,"":3})"));
  const struct {
    const char* path;
    int type;
    const char* text;
  } cases[] = {
      {"a\\.b.c\\[0\\]", kJsonInteger, "1"},
      {"x[1][0]", kJsonInteger, "20"},
      {"x[1]", kJsonArray, ""},
      {"x[-1]", kJsonMissing, ""},
      {"x[]", kJsonMissing, ""},
      {"x[9]", kJsonMissing, ""},
      {"[1]", kJsonArray, ""},  // an index on an object: its second member
      {"e\\\\", kJsonInteger, "2"},
      {"..x..[0][1]", kJsonInteger, "11"},
      {"a.b", kJsonMissing, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d.type_of(c.path), c.type) << c.path;
    EXPECT_EQ(d.get_text(c.path), c.text) << c.path;
  }
  EXPECT_EQ(d.type_of(""), kJsonObject);
  EXPECT_FALSE(d.exists(""));
  EXPECT_TRUE(d.exists("x[0][1]"));
}

// Integer reads truncate reals toward zero, clamp at the type's limits and read a text by its
// leading number, so "1.5e3" gives 1 as an integer but 1500 as a real. get_bool is true for true
// and for numbers whose integer part is nonzero (0.00000001 gives false), and false for every
// text, null and object.
TEST_F(Reply, Readers) {
  JsonDocument d;
  ASSERT_TRUE(d.parse(R"([1e5,"12x",true,2.9,-2.9,0.00000001,99999999999999999999,-7,"abc",null,{},"1.5e3"])"));
  const struct {
    int index;
    int32_t i32;
    int64_t i64;
    double real;
    bool boolean;
  } cases[] = {
      {0, 100000, 100000, 1e5, true},  // a real: truncated; texts read their decimal prefix
      {1, 12, 12, 12, false},
      {2, 1, 1, 1, true},
      {3, 2, 2, 2.9, true},
      {4, -2, -2, -2.9, true},
      {5, 0, 0, 0.00000001, false},
      {6, INT32_MAX, INT64_MAX, 1e20, true},
      {7, -7, -7, -7, true},
      {8, 0, 0, 0, false},
      {9, 0, 0, 0, false},
      {10, 0, 0, 0, false},
      {11, 1, 1, 1500, false},
  };
  for (const auto& c : cases) {
    std::string p = "[" + std::to_string(c.index) + "]";
    EXPECT_EQ(d.get_int(p), c.i32) << p;
    EXPECT_EQ(d.get_int64(p), c.i64) << p;
    EXPECT_DOUBLE_EQ(d.get_real(p), c.real) << p;
    EXPECT_EQ(d.get_bool(p), c.boolean) << p;
  }
  std::vector<std::string> texts;
  JsonDocument t;
  ASSERT_TRUE(t.parse(R"([1,"a\u0041",true])"));
  EXPECT_EQ(t.texts_of("", texts), 3);
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "aA", "true"}));
  std::vector<int32_t> ints{9};
  EXPECT_EQ(t.ints_of("[0]", ints), 0);
  EXPECT_TRUE(ints.empty());
}

// Setters create the path they name. A missing object is added, an index past the end pads with
// null (list[3] gives three nulls first), and [] appends. A non-finite real is written as null.
TEST(Document, MakePathCreatesAndConverts) {
  JsonDocument none;
  EXPECT_FALSE(none.set_text("a.b", "x"));  // no root yet
  JsonDocument doc;
  ASSERT_TRUE(doc.load());
  EXPECT_EQ(doc.to_json(""), "{}");
  EXPECT_TRUE(doc.set_text("a.b", "x"));
  EXPECT_EQ(doc.to_json(""), R"({"a":{"b":"x"}})");
  EXPECT_TRUE(doc.set_int("list[3]", 3));
  EXPECT_EQ(doc.to_json("list"), "[null,null,null,3]");
  EXPECT_TRUE(doc.set_bool("list[]", true));
  EXPECT_EQ(doc.count("list"), 5);
  EXPECT_TRUE(doc.set_real("a.b.c", 0.1));  // a string in the way becomes an object
  EXPECT_TRUE(doc.set_int64("list.k", -5));  // an array in the way becomes an object
  EXPECT_EQ(doc.to_json(""), R"({"a":{"b":{"c":0.1}},"list":{"k":-5}})");
  EXPECT_TRUE(doc.set_real("r", 1.0 / 0.0));
  EXPECT_EQ(doc.to_json("r"), "null");
}

TEST(Document, SerializerSwitches) {
  JsonDocument doc;
  ASSERT_TRUE(doc.load());
  doc.set_text("s", "a/b\\c\"\t\x01");
  EXPECT_EQ(doc.to_json("s"), "\"a\\/b\\\\c\\\"\\t\x01\"");
  EXPECT_EQ(doc.to_json("s", false, false), "\"a/b\\c\"\t\x01\"");
  JsonDocument nested;
  ASSERT_TRUE(nested.parse(R"({"a":[{"b":1}]})"));
  EXPECT_EQ(nested.to_json("", true), "{\r\n\t\"a\":[{\r\n\t\t\t\"b\":1\r\n\t\t}]\r\n}");
  JsonDocument empty;
  ASSERT_TRUE(empty.load());
  EXPECT_EQ(empty.to_json("", true), "{\r\n}");
}

// With 40 keys the index grows from 11 buckets to 23 when the ninth key goes in and ends at 95.
// Members still serialize in insertion order. A removal shifts later members down, so [3] then
// reads k4's value, and a second removal of the same key fails.
TEST(Document, HashIndexGrowsAndKeepsOrder) {
  JsonDocument doc;
  ASSERT_TRUE(doc.load());
  std::string expected = "{";
  for (int i = 0; i < 40; ++i) {
    std::string key = "k" + std::to_string(i);
    doc.set_int(key, i);
    expected += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
    if (i == 7) {
      EXPECT_EQ(doc.bucket_count(""), 11);
    }
    if (i == 8) {
      EXPECT_EQ(doc.bucket_count(""), 23);
    }
  }
  EXPECT_EQ(doc.bucket_count(""), 95);
  EXPECT_EQ(doc.to_json(""), expected + "}");
  for (int i = 0; i < 40; ++i) EXPECT_EQ(doc.get_int("k" + std::to_string(i)), i);
  EXPECT_TRUE(doc.remove_member("", "k3"));
  EXPECT_FALSE(doc.remove_member("", "k3"));
  EXPECT_EQ(doc.type_of("k3"), kJsonMissing);
  EXPECT_EQ(doc.get_text("[3]"), "4");
  EXPECT_EQ(doc.make_object("o", 5).type_of(""), kJsonObject);
  EXPECT_EQ(doc.bucket_count("o"), 5);
}

// add_member on an existing key replaces it with the new type in the same place. insert_member and
// insert fail past the end, and the type number 9 is refused. append creates arr when it is
// missing.
TEST(Document, MembersAndElements) {
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(R"({"a":1,"b":2})"));
  JsonNode replaced = doc.add_member("", "a", kJsonString);
  ASSERT_TRUE(replaced);
  replaced.set_text("", "new");
  EXPECT_EQ(doc.to_json(""), R"({"a":"new","b":2})");
  EXPECT_TRUE(doc.insert_member("", 0, "first", kJsonNull));
  EXPECT_FALSE(doc.insert_member("", 9, "far", kJsonNull));
  EXPECT_EQ(doc.to_json(""), R"({"first":null,"a":"new","b":2})");
  EXPECT_EQ(doc.element("", 1).get_text(""), "new");
  EXPECT_EQ(doc.key_of("b"), "b");
  EXPECT_EQ(doc.member("", "b").get_int(""), 2);
  EXPECT_FALSE(doc.add_member("", "bad", 9));

  EXPECT_TRUE(doc.append("arr", kJsonInteger));
  EXPECT_TRUE(doc.insert("arr", 0, kJsonBoolean));
  EXPECT_FALSE(doc.insert("arr", 5, kJsonBoolean));
  EXPECT_TRUE(doc.append_copy("arr", doc.member("", "a")));
  EXPECT_EQ(doc.to_json("arr"), R"([false,0,"new"])");
  EXPECT_TRUE(doc.remove_element("arr", 0));
  EXPECT_FALSE(doc.remove_element("arr", 5));
  // Index 4 on a two-element array pads indices 2 and 3 with null.
  EXPECT_TRUE(doc.set_element_copy("arr", 4, doc.child("b")));
  EXPECT_EQ(doc.to_json("arr"), R"([0,"new",null,null,2])");
  // Copying an element onto itself must succeed and leave it unchanged.
  EXPECT_TRUE(doc.set_element_copy("arr", 4, doc.child("arr[4]")));
  EXPECT_TRUE(doc.put_member_copy("", "self", doc));  // a copy of the whole root under itself
  EXPECT_EQ(doc.to_json("self.arr"), R"([0,"new",null,null,2])");
  std::vector<JsonNode> kids;
  EXPECT_EQ(doc.children(kids, "arr"), 5);
  EXPECT_EQ(kids[1].get_text(""), "new");
  EXPECT_TRUE(doc.clear("arr"));
  EXPECT_EQ(doc.type_of("arr"), kJsonNull);
}

TEST(Document, CopiesKeepTheWrittenForm) {
  JsonDocument from;
  ASSERT_TRUE(from.parse(R"({"n":1.50,"s":"\u4e2d\/","k\"q":1})"));
  JsonDocument to;
  ASSERT_TRUE(to.load());
  EXPECT_TRUE(to.put_member_copy("", "c", from));
  EXPECT_TRUE(to.assign_from("d", from.child("s")));
  EXPECT_EQ(to.to_json(""), R"({"c":{"n":1.50,"s":"\u4e2d\/","k\"q":1},"d":"\u4e2d\/"})");
  EXPECT_EQ(to.get_text("c.k\"q"), "1");
}

// The ascending sort gives a, A, b, and passing true gives the exact reverse.
TEST(Document, SortAndSortWith) {
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(R"({"b":1,"A":2,"a":3})"));
  EXPECT_TRUE(doc.sort_members(""));
  EXPECT_EQ(doc.to_json(""), R"({"a":3,"A":2,"b":1})");
  EXPECT_TRUE(doc.sort_members("", true));
  EXPECT_EQ(doc.to_json(""), R"({"b":1,"A":2,"a":3})");
  EXPECT_EQ(doc.get_int("a"), 3);  // the hash index is untouched
  JsonDocument arr;
  ASSERT_TRUE(arr.parse("[3,1,2]"));
  // The comparator returns a signed difference, negative when x goes first.
  EXPECT_TRUE(arr.sort_with("", [](const JsonNode& x, const JsonNode& y) { return x.get_int("") - y.get_int(""); }));
  EXPECT_EQ(arr.to_json(""), "[1,2,3]");
}

// With false, merge_json refuses keys the target lacks and leaves it untouched; with true it adds
// them. Existing keys are overwritten, and text that fails to parse changes nothing.
TEST(Document, MergeJson) {
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(R"({"o":{"x":0,"y":1}})"));
  EXPECT_FALSE(doc.merge_json("o", R"({"z":1})", 0, false));
  EXPECT_EQ(doc.to_json("o"), R"({"x":0,"y":1})");
  EXPECT_TRUE(doc.merge_json("o", R"({"z":1})", 0, true));
  EXPECT_TRUE(doc.merge_json("o", R"({"x":"new"})"));
  EXPECT_EQ(doc.to_json("o"), R"({"x":"new","y":1,"z":1})");
  EXPECT_FALSE(doc.merge_json("o", "{bad"));
  EXPECT_TRUE(doc.merge_json("o", "[1]"));  // not an object: takes the place of o
  EXPECT_EQ(doc.to_json(""), R"({"o":[1]})");
  EXPECT_FALSE(doc.merge_json("", "[1]"));  // the root has no key to stand under
}

// find_like returns the first element whose members match the pattern, and the pattern [] gives
// back a node with the list's three elements. find_if searches the whole tree, down to the name
// member holding z. swap exchanges values even across documents, but refuses when one node
// contains the other.
TEST(Document, FindIfFindLikeSwap) {
  JsonDocument doc;
  ASSERT_TRUE(doc.parse(kReply));
  JsonNode found = doc.find_like("list", R"({"id":7})");
  ASSERT_TRUE(found);
  EXPECT_EQ(found.get_text("name"), "y");
  EXPECT_EQ(doc.find_like("list", "[]").count(""), 3);
  EXPECT_FALSE(doc.find_like("list", R"({"id":8})"));
  EXPECT_FALSE(doc.find_like("list", "{bad"));
  JsonNode named = doc.find_if("", [](const JsonNode& n) { return n.get_text("") == "z"; });
  EXPECT_EQ(named.key_of(""), "name");

  // The handle passed in is a temporary copy, yet the swap still shows in the document.
  EXPECT_TRUE(doc.swap("list[0]", *std::make_unique<JsonNode>(doc.child("list[2]"))));
  EXPECT_EQ(doc.get_text("list[0].name"), "z");
  EXPECT_EQ(doc.get_text("list[2].name"), "x");
  JsonNode list = doc.child("list");
  EXPECT_FALSE(doc.swap("list[0]", list));  // one holds the other
  JsonDocument other;
  ASSERT_TRUE(other.parse(R"({"v":[true]})"));
  JsonNode v = other.child("v");
  EXPECT_TRUE(doc.swap("msg", v));
  EXPECT_EQ(doc.to_json("msg"), "[true]");
  EXPECT_EQ(other.to_json(""), R"({"v":"ok"})");
}

// new_node makes a root of each type from kJsonNull to kJsonObject and refuses 7. load fails with
// kParseSyntax on bad text and accepts UTF-16. After release there is no root and to_json gives
// empty text, until parse makes a new root. A default JsonNode refers to nothing, so every call on
// it fails or reads empty.
TEST(Document, NewNodeAndLoad) {
  for (int type = kJsonNull; type <= kJsonObject; ++type) {
    JsonDocument n = JsonHandle::new_node(type);
    EXPECT_EQ(n.type_of(""), type);
  }
  EXPECT_FALSE(JsonHandle::new_node(7).has_root());
  JsonDocument doc;
  int code = 0;
  EXPECT_FALSE(doc.load("[1,", 0, &code));
  EXPECT_EQ(code, kParseSyntax);
  EXPECT_TRUE(doc.load(u"[1]"));
  EXPECT_EQ(doc.to_json(""), "[1]");
  doc.release();
  EXPECT_FALSE(doc.has_root());
  EXPECT_EQ(doc.to_json(""), "");
  EXPECT_TRUE(doc.parse("2"));  // parse makes a root when there is none
  EXPECT_EQ(doc.to_json(""), "2");
  JsonNode empty;
  EXPECT_FALSE(empty.parse("{}"));
  EXPECT_FALSE(empty.set_text("a", "b"));
  EXPECT_EQ(empty.get_text("a"), "");
}

// parse_at creates the path and parses into it. Parsing through a child handle replaces that
// child's value inside the document. Unquoted keys fail unless kLenientKeys is passed.
TEST(Document, ParseAtAndNodeParse) {
  JsonDocument doc;
  ASSERT_TRUE(doc.load());
  EXPECT_TRUE(doc.parse_at("a.b", R"({"c":[1,2]})"));
  JsonNode b = doc.child("a.b");
  EXPECT_TRUE(b.parse(R"(["x"])"));
  EXPECT_FALSE(doc.parse_at("z", "{a:1}"));
  EXPECT_TRUE(doc.parse_at("z", "{a:1}", kLenientKeys));
  EXPECT_EQ(doc.to_json(""), R"({"a":{"b":["x"]},"z":{"a":1}})");
}

}  // namespace
}  // namespace morwent
