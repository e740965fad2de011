// Outside input never crashes, hangs or exhausts the stack: truncated
// texts, deep nesting, huge numbers, invalid escapes, invalid GBK, zeros.

#include <gtest/gtest.h>

#include <cmath>

#include "util/code_page.h"
#include "util/json/json_document.h"
#include "util/json/json_internal.h"
#include "util/json/script_json.h"

namespace morwent {
namespace {

const std::string kReply = gbk(
    R"({"msg":"解析成功","data":{"Download":"https:\/\/x.example\/f?a=1&b=\u4e2d","Cookie":"k=v; p=\"q\""},)"
    R"("list":[1,-2.5e3,true,false,null,{"a":[{}]},[]],"esc":"\b\f\n\r\t\\\/"})");

// Each prefix, from empty to one byte short, must fail with a code other than kParseOk.
// Serializing and reading the partial tree must still run, and ScriptJson must reject the prefix
// and read nothing.
TEST(BadInput, EveryTruncationOfAReply) {
  for (std::size_t n = 0; n < kReply.size(); ++n) {
    std::string cut = kReply.substr(0, n);
    JsonDocument doc;
    int code = 0;
    doc.parse(cut, 0, &code);
    EXPECT_NE(code, kParseOk) << n;
    // What was built before the cut stays readable; a cut string never is.
    std::string link = doc.get_text("data.Download");
    EXPECT_TRUE(link.empty() || link == "https://x.example/f?a=1&b=\\u4e2d") << n;
    doc.to_json("");
    ScriptJson script;
    EXPECT_FALSE(script.parse(cut)) << n;
    EXPECT_EQ(script.get_text("data.Download"), "");
  }
  JsonDocument whole;
  EXPECT_TRUE(whole.parse(kReply));
  EXPECT_EQ(whole.get_text("data.Download"), "https://x.example/f?a=1&b=\\u4e2d");
}

// Depth kJsonMaxDepth itself parses and one more fails with kParseSyntax. At 200000 the limit has
// to stop the parse long before the stack is used up. Object levels are {"k": with a 1 at the
// bottom, so each level is a full member.
TEST(BadInput, NestingDepthIsLimited) {
  const struct {
    int depth;
    bool ok;
  } cases[] = {{kJsonMaxDepth, true}, {kJsonMaxDepth + 1, false}, {200000, false}};
  for (const auto& c : cases) {
    for (const char* open_close : {"[]", "{}"}) {
      std::string text;
      for (int i = 0; i < c.depth; ++i) text += open_close[0] == '[' ? "[" : "{\"k\":";
      if (open_close[0] == '{') text += "1";
      for (int i = 0; i < c.depth; ++i) text += open_close[1];
      JsonDocument doc;
      int code = 0, pos = 0;
      EXPECT_EQ(doc.parse(text, 0, &code, &pos), c.ok) << c.depth << open_close;
      if (!c.ok) {
        EXPECT_EQ(code, kParseSyntax);
      }
      doc.to_json("");
      ScriptJson script;
      EXPECT_EQ(script.parse(text), c.ok) << c.depth << open_close;
    }
  }
}

TEST(BadInput, HugeNumbers) {
  JsonDocument doc;
  std::string digits(400, '9');
  // Out-of-range numbers still parse. Reals become infinity or zero, and integer reads clamp to
  // the limits of their type, so 400 nines read as INT64_MAX or INT32_MAX.
  ASSERT_TRUE(doc.parse("[1e999999," + digits + ",-" + digits + ",1e-999999]"));
  EXPECT_TRUE(std::isinf(doc.get_real("[0]")));
  EXPECT_EQ(doc.get_int64("[0]"), INT64_MAX);
  EXPECT_EQ(doc.get_int64("[1]"), INT64_MAX);
  EXPECT_EQ(doc.get_int("[1]"), INT32_MAX);
  EXPECT_EQ(doc.get_int64("[2]"), INT64_MIN);
  EXPECT_EQ(doc.get_real("[3]"), 0);
  EXPECT_EQ(doc.to_json("[1]"), digits);  // written back as it came in
  ScriptJson script;
  ASSERT_TRUE(script.parse("[1e999999," + digits + "]"));
  EXPECT_EQ(script.get_text("[0]"), "Infinity");
  EXPECT_EQ(script.get_text("[1]"), "Infinity");
  EXPECT_EQ(script.to_json(), "[null,null]");  // the engine writes non-finite numbers as null
}

TEST(BadInput, InvalidEscapesStayAsWritten) {
  const struct {
    const char* json;
    const char* decoded;
  } cases[] = {
      {R"("\x41")", R"(\x41)"}, {R"("\u12")", R"(\u12)"},     {R"("\uZZZZ")", R"(\uZZZZ)"},
      {R"("a\u")", R"(a\u)"},   {R"("\u0000z")", "z"},         {R"("\ud800")", "?"},
      {R"("\\")", "\\"},        {R"("\q\")", nullptr},
  };
  for (const auto& c : cases) {
    JsonDocument doc;
    bool ok = doc.parse(c.json);
    if (!c.decoded) {
      EXPECT_FALSE(ok) << c.json;  // the quote is escaped: the string never closes
      continue;
    }
    ASSERT_TRUE(ok) << c.json;
    EXPECT_EQ(doc.get_text("", true, true), c.decoded) << c.json;
    EXPECT_EQ(doc.to_json(""), c.json);
  }
}

// Invalid GBK only has to pass through every call without crashing, so the results are not
// checked.
TEST(BadInput, InvalidGbkAndZeroBytes) {
  const std::string invalid_gbk[] = {
      "{\"a\":\"\x81\"}", "{\"\xFF\":1}", "[\"\x81\x20\"]", "\x81", "{\"a\":\"\xA1",
  };
  for (const auto& text : invalid_gbk) {
    JsonDocument doc;
    doc.parse(text);
    doc.to_json("");
    doc.get_text("a");
    ScriptJson script;
    script.parse(text);
    script.get_text("a");
  }
  JsonDocument doc;
  int code = 0;
  EXPECT_FALSE(doc.parse_utf8(std::string("[1,\0 2]", 7), 0, &code));  // a zero ends the text
  EXPECT_EQ(code, kParseSyntax);
  // Data after a zero that follows a complete value is ignored. A zero inside a string cuts it
  // short, and a leading zero leaves nothing to parse.
  EXPECT_TRUE(doc.parse_utf8(std::string("[1]\0garbage", 11)));
  EXPECT_FALSE(doc.parse_utf8(std::string("[\"a\0b\"]", 7)));
  EXPECT_TRUE(doc.parse(std::u16string(u"{\"a\":1}\0x", 9)));
  EXPECT_FALSE(doc.parse(std::string("\0{}", 3)));
}

TEST(BadInput, RepeatedParsesDoNotAccumulate) {
  // A document parsed again and again keeps only its latest text.
  JsonDocument doc;
  // The one-MiB string makes any text kept from an earlier parse show in kept_bytes.
  std::string big = "[\"" + std::string(1 << 20, 'x') + "\"]";
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(doc.parse(big));
    ASSERT_EQ(doc.node()->tree->kept_bytes(), big.size());
  }
  EXPECT_EQ(doc.get_text("[0]").size(), 1u << 20);
}

}  // namespace
}  // namespace morwent
