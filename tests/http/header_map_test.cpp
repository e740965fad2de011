/*
 * Tests HeaderMap, an ordered list of name/value pairs, and the free url_encode function. Pairs go
 * in through add and add_query and are edited with set, remove and clear. They are read back
 * through names/values, get, and the query, header-block and JSON renderings. Each table case runs
 * on a fresh map, and SCOPED_TRACE names the input that failed.
 */
#include "http/http_client.h"

#include "util/code_page.h"

#include <gtest/gtest.h>

namespace morwent {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Relies on values() holding one entry for each entry of names(), in the same order.
Pairs pairs_of(const HeaderMap& map) {
  Pairs out;
  auto names = map.names();
  auto values = map.values();
  for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i], values[i]);
  return out;
}

TEST(HeaderMap, AddQuerySplitsAtAmpersandsAndEquals) {
  struct Case {
    const char* query;
    Pairs expected;
  };
  // A query is split at '&' and each piece at '='. A piece with no '=', or an empty piece between
  // two '&', still adds a pair with an empty name and value. Only a wholly empty query adds
  // nothing.
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"plain", {{"", ""}}},
      {"k=v=w", {{"k", "w"}}},  // the middle part is lost
      {"a=&=b", {{"a", ""}, {"", "b"}}},
      {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    HeaderMap map;
    map.add_query(c.query);
    EXPECT_EQ(pairs_of(map), c.expected);
  }
}

TEST(HeaderMap, KeepsRepeatsInOrderAndEditsTheFirstMatch) {
  HeaderMap map;
  map.add("Cookie", "a=1");
  map.add("Referer", "https://x/");
  map.add("Cookie", "b=2");
  EXPECT_EQ(map.to_header_block(false), "Cookie: a=1\r\nReferer: https://x/\r\nCookie: b=2");
  EXPECT_EQ(map.get("Cookie"), "a=1");
  EXPECT_EQ(map.get("cookie"), "");  // names are case-sensitive
  // set changes only the first pair with that name and appends a pair when none matches. remove
  // drops only the first match and ignores unknown names.
  map.set("Cookie", "c=3");
  map.set("User-Agent", "ua");
  EXPECT_EQ(pairs_of(map), (Pairs{{"Cookie", "c=3"}, {"Referer", "https://x/"}, {"Cookie", "b=2"}, {"User-Agent", "ua"}}));
  map.remove("Cookie");
  map.remove("Missing");
  EXPECT_EQ(pairs_of(map), (Pairs{{"Referer", "https://x/"}, {"Cookie", "b=2"}, {"User-Agent", "ua"}}));

  // The copy keeps its three pairs after the original is cleared, so copying gives an independent
  // map.
  HeaderMap copy = map;
  map.clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.get("User-Agent"), "ua");
}

TEST(HeaderMap, Renderings) {
  struct Case {
    const char* name;
    Pairs pairs;
    std::string query, query_encoded, block, block_encoded, json;
  };
  // Encoding turns a space into '+', keeps '(' and ')', and writes '/', '&', '=', '!', ':',
  // backslash and double quote as uppercase %XX. The query encodes names and values, but the
  // header block encodes only values, so 'User Agent' keeps its space there.
  const Case cases[] = {
      {"empty", {}, "", "", "", "", "{}"},
      {"one pair", {{"a", "1"}}, "a=1", "a=1", "a: 1", "a: 1", R"({"a":"1"})"},
      {"encoding",
       {{"User Agent", "Mozilla/5.0 (X)"}, {"k", "a&b=c!"}},
       "User Agent=Mozilla/5.0 (X)&k=a&b=c!",
       "User+Agent=Mozilla%2F5.0+(X)&k=a%26b%3Dc%21",
       "User Agent: Mozilla/5.0 (X)\r\nk: a&b=c!",
       "User Agent: Mozilla%2F5.0+(X)\r\nk: a%26b%3Dc%21",
       R"j({"User Agent":"Mozilla/5.0 (X)","k":"a&b=c!"})j"},
      {"quotes and backslashes",
       {{"q", "say \"hi\""}, {"p", "C:\\dir"}},
       "q=say \"hi\"&p=C:\\dir",
       "q=say+%22hi%22&p=C%3A%5Cdir",
       "q: say \"hi\"\r\np: C:\\dir",
       "q: say+%22hi%22\r\np: C%3A%5Cdir",
       R"({"q":"say \"hi\"","p":"C:\dir"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderMap map;
    for (const auto& [name, value] : c.pairs) map.add(name, value);
    EXPECT_EQ(map.to_query(false), c.query);
    EXPECT_EQ(map.to_query(true), c.query_encoded);
    EXPECT_EQ(map.to_header_block(false), c.block);
    EXPECT_EQ(map.to_header_block(true), c.block_encoded);
    EXPECT_EQ(map.to_json(), c.json);
  }
}

TEST(HeaderMap, AddConvertsToUtf8OnlyWhenAsked) {
  const std::string name = gbk("名");
  const std::string value = gbk("中文");
  ASSERT_EQ(value.size(), 4u);
  HeaderMap map;
  map.add(name, value);
  map.add(name, value, true);
  map.add_query(name + "=" + value, true);
  // Only calls passed true convert. The plain add keeps the GBK bytes, while add and add_query
  // with true convert both name and value to UTF-8.
  EXPECT_EQ(pairs_of(map), (Pairs{{name, value}, {"\xE5\x90\x8D", "\xE4\xB8\xAD\xE6\x96\x87"},
                                  {"\xE5\x90\x8D", "\xE4\xB8\xAD\xE6\x96\x87"}}));
}

TEST(HeaderMap, TrimSeparatorRemovesOnceAtEachEnd) {
  struct Case {
    const char *text, *separator, *expected;
  };
  // At most one separator is removed at each end. ',,a,,' keeps a comma on each side, a lone ','
  // becomes empty, and an empty separator changes nothing.
  const Case cases[] = {
      {"a,b,", ",", "a,b"}, {",a,", ",", "a"}, {",,a,,", ",", ",a,"}, {"", ",", ""},
      {",", ",", ""},       {"a", "", "a"},   {"&&x&&", "&&", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderMap::trim_separator(c.text, c.separator), c.expected) << c.text;
  // Each double quote gets a backslash before it and backslashes stay as they are, so the input's
  // backslash-quote becomes two backslashes and a quote.
  EXPECT_EQ(HeaderMap::escape_quotes(R"(a"b\"c)"), R"(a\"b\\"c)");
}

TEST(UrlEncode, BothModes) {
  struct Case {
    std::string text;
    bool keep_safe, as_utf8;
    std::string expected;
  };
  // With keep_safe, letters, digits and -._'()* pass through. Without it, every byte except the
  // space is escaped. A space is '+' in both modes and a NUL byte is dropped. as_utf8 turns the
  // two GBK bytes into three UTF-8 bytes before encoding.
  const Case cases[] = {
      {" ", true, false, "+"},
      {" ", false, false, "+"},
      {"aZ09-._'()*", true, false, "aZ09-._'()*"},
      {"!~", true, false, "%21%7E"},
      {"aZ0-", false, false, "%61%5A%30%2D"},
      {"a b", false, false, "%61+%62"},
      {std::string("a\0b", 3), true, false, "ab"},
      {"/?&=%", true, false, "%2F%3F%26%3D%25"},
      {"\xD6\xD0", true, false, "%D6%D0"},                   // GBK bytes as they are
      {"\xD6\xD0", true, true, "%E4%B8%AD"},                 // the same character as UTF-8
      {"", true, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_encode(c.text, c.keep_safe, c.as_utf8), c.expected)
        << c.text << " keep_safe=" << c.keep_safe << " as_utf8=" << c.as_utf8;
  }
}

}  // namespace
}  // namespace morwent
