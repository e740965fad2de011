#include "util/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <thread>
#include <vector>

namespace morwent {
namespace {

using namespace std::string_literals;

// iconv's own answer for well-formed input; fails the test on any error.
std::string strict_iconv(const std::string& in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 16, '\0');
  char* inp = const_cast<char*>(in.data());
  std::size_t inleft = in.size();
  char* outp = out.data();
  std::size_t outleft = out.size();
  EXPECT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<std::size_t>(-1)) << in;
  iconv_close(cd);
  out.resize(out.size() - outleft);
  return out;
}

const std::string kTerm("\0\0", 2);

// Well-formed texts: every conversion must agree with iconv exactly.
const char* const kValidUtf8[] = {
    "abc",
    "中文",
    "温馨提示",
    "解析直链地址成功",
    "a中b文c",
    "€ 100",                 // GBK 0x80
    "，。！【】（）",         // full-width punctuation
    "乕乚亅昞",               // trail bytes equal to '[', ']', '|', '\\'
    "Morwent[盾]",
    "请重启电脑系统后用右键管理员模式运行本软件",
};

TEST(CodePage, WellFormedTextsMatchIconv) {
  for (const char* utf8 : kValidUtf8) {
    SCOPED_TRACE(utf8);
    const std::string expected_gbk = strict_iconv(utf8, "UTF-8", "GBK");
    const std::string expected_utf16 = strict_iconv(utf8, "UTF-8", "UTF-16LE");

    const std::string text = utf8_to_text(utf8);
    EXPECT_EQ(text, expected_gbk);
    EXPECT_EQ(gbk(utf8), expected_gbk);
    EXPECT_EQ(to_utf8(text), utf8);
    EXPECT_EQ(text_to_utf16(text), expected_utf16 + kTerm);
    EXPECT_EQ(text_to_utf16(text, true), expected_utf16);
    EXPECT_EQ(bytes_to_utf16(utf8), expected_utf16 + kTerm);
    EXPECT_EQ(bytes_to_utf16(text, kCodePageGbk), expected_utf16 + kTerm);
    EXPECT_EQ(utf16_to_text(expected_utf16, kCodePageUtf8), utf8);
    EXPECT_EQ(utf16_to_text(expected_utf16), expected_gbk);  // code page 0 is GBK here
    EXPECT_EQ(convert_charset(utf8), expected_gbk);
    EXPECT_EQ(convert_charset(expected_gbk, "GBK", "UTF-8"), utf8);
  }
}

TEST(CodePage, LongTextRoundTrips) {
  std::string utf8;
  for (int i = 0; i < 20000; ++i) utf8 += "下载进度 42% ";
  const std::string text = utf8_to_text(utf8);
  EXPECT_EQ(text, strict_iconv(utf8, "UTF-8", "GBK"));
  EXPECT_EQ(to_utf8(text), utf8);
  EXPECT_EQ(convert_charset(utf8), text);
}

struct Decode {
  std::string in;
  int code_page;
  std::string utf16;  // without terminator
};

// Ill-formed input decodes with U+FFFD in place of each bad sequence.
TEST(CodePage, InvalidInputIsReplacedOnDecode) {
  const std::string r = "\xFD\xFF";
  const Decode cases[] = {
      // UTF-8: one replacement per maximal ill-formed subpart.
      {"a\xC0\x80z", kCodePageUtf8, "a\0"s + r + r + "z\0"s},
      {"\xE4\xB8z", kCodePageUtf8, r + "z\0"s},                   // cut-short sequence
      {"\xE4\xB8", kCodePageUtf8, r},                             // cut short at the end
      {"\xED\xA0\x80", kCodePageUtf8, r + r + r},                 // encoded surrogate
      {"\xF4\x90\x80\x80", kCodePageUtf8, r + r + r + r},         // beyond U+10FFFF
      {"\xFFz", kCodePageUtf8, r + "z\0"s},
      {"\xF0\x9F\x98\x80", kCodePageUtf8, "\x3D\xD8\x00\xDE"s},    // valid non-BMP: a surrogate pair
      // GBK: a lead byte with a trail-range byte is one character; otherwise
      // only the lead byte is bad and the next byte stands on its own.
      {"\x81\x30z", kCodePageGbk, r + "0\0z\0"s},
      {"\xAA\xA1z", kCodePageGbk, r + "z\0"s},  // unassigned code
      {"a\x81", kCodePageGbk, "a\0"s + r},      // lead byte at the end
      {"\xFF", kCodePageGbk, r},
      {"\x80", kCodePageGbk, "\xAC\x20"s},      // the euro sign of code page 936
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(bytes_to_utf16(c.in, c.code_page), c.utf16 + kTerm);
  }
}

struct Encode {
  std::string utf16;
  int code_page;
  std::string out;
};

// Units the target cannot hold become its default character, one per unit.
TEST(CodePage, UnrepresentableUnitsAreReplacedOnEncode) {
  const Encode cases[] = {
      {"\x3D\xD8\x00\xDE" "a\0"s, kCodePageGbk, "??a"},                 // non-BMP: two units
      {"\x3D\xD8\x00\xDE"s, kCodePageUtf8, "\xF0\x9F\x98\x80"},         // fine in UTF-8
      {"\x00\xD8" "a\0"s, kCodePageGbk, "?a"},                          // lone high surrogate
      {"\x00\xDC" "a\0"s, kCodePageUtf8, "\xEF\xBF\xBD" "a"},            // lone low surrogate
      {"a\0\x00\xD8"s, kCodePageUtf8, "a\xEF\xBF\xBD"},                  // high surrogate at the end
      {"\xAC\x20"s, kCodePageGbk, "\x80"},
      {"\x2D\x4E\xE3\x00"s, kCodePageGbk, "\xD6\xD0?"},                 // U+4E2D, then U+00E3 (not in GBK)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf16));
    EXPECT_EQ(utf16_to_text(c.utf16, c.code_page), c.out);
  }
  EXPECT_EQ(utf8_to_text("\xF0\x9F\x98\x80x"), "??x");
  EXPECT_EQ(utf8_to_text("a\xC0\x80" "b"), "a??b");
  EXPECT_EQ(convert_charset("\xE4\xB8\xAD\xFF\xF0\x9F\x98\x80"), "\xD6\xD0???");
  EXPECT_EQ(to_utf8("a\x81\x30"), "a\xEF\xBF\xBD" "0");
}

TEST(CodePage, TerminatorsTrimAndOddBytes) {
  EXPECT_EQ(text_to_utf16("ab"), "a\0b\0\0\0"s);
  EXPECT_EQ(text_to_utf16("ab", true), "a\0b\0"s);
  // Input ends at its first zero byte.
  EXPECT_EQ(text_to_utf16("a\0b"s), "a\0\0\0"s);
  EXPECT_EQ(bytes_to_utf16("\0abc"s), "");
  // The byte-order mark is kept as a character.
  EXPECT_EQ(bytes_to_utf16("\xEF\xBB\xBF" "a"), "\xFF\xFE" "a\0\0\0"s);

  EXPECT_EQ(utf16_to_text("a\0b\0c"s), "abc");       // odd last byte is a unit of its own
  EXPECT_EQ(utf16_to_text("a\0\0\0b\0"s), "a");      // cut at the first zero unit
  EXPECT_EQ(utf16_to_text("\0\0a\0"s), "");         // empty before the first zero unit
}

TEST(CodePage, Utf16Trim) {
  struct Case {
    std::string in;
    bool terminate;
    std::string out;
  } cases[] = {
      {"", false, ""},
      {"a", true, ""},
      {"\0\0a\0"s, false, ""},
      {"\0\0a\0"s, true, ""},
      {"a\0b\0\0\0c\0"s, false, "a\0b\0"s},
      {"a\0b\0\0\0c\0"s, true, "a\0b\0\0\0"s},
      {"a\0b\0c"s, false, "a\0b\0"s},          // trailing odd byte is dropped
      {"a\0b\0c"s, true, "a\0b\0\0\0"s},
      {"\0a\0b"s, false, "\0a\0b"s},            // zero bytes inside units are not terminators
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(utf16_trim(c.in, c.terminate), c.out);
  }
}

TEST(CodePage, EmptyInAndUnknownNamesGiveEmptyOut) {
  EXPECT_EQ(text_to_utf16(""), "");
  EXPECT_EQ(text_to_utf16("", true), "");
  EXPECT_EQ(bytes_to_utf16(""), "");
  EXPECT_EQ(utf16_to_text(""), "");
  EXPECT_EQ(to_utf8(""), "");
  EXPECT_EQ(utf8_to_text(""), "");
  EXPECT_EQ(convert_charset(""), "");
  EXPECT_EQ(bytes_to_utf16("abc", 12345), "");
  EXPECT_EQ(utf16_to_text("a\0"s, 12345), "");
  EXPECT_EQ(convert_charset("abc", "no-such-charset"), "");
  EXPECT_EQ(convert_charset("abc", {}, "no-such-charset"), "");
}

TEST(CodePage, ConvertCharsetNamesAndStart) {
  const std::string utf8 = "中文abc";
  const std::string text = gbk("中文abc");
  EXPECT_EQ(convert_charset(utf8, "utf-8", "gb2312"), text);  // read as code page 936, as Windows does
  EXPECT_EQ(convert_charset(utf8, {}, "unicode"), strict_iconv(utf8, "UTF-8", "UTF-16LE"));
  EXPECT_EQ(convert_charset("\xEF\xBB\xBF" + utf8), text);  // a leading mark is not text
  EXPECT_EQ(convert_charset(utf8, {}, {}, 4), "abc");
  EXPECT_EQ(convert_charset(utf8, {}, {}, 0), text);
  EXPECT_EQ(convert_charset(utf8, {}, {}, 7), "");
  EXPECT_EQ(convert_charset(utf8, {}, {}, 100), "");
}

TEST(CodePage, PadZeros) {
  EXPECT_EQ(pad_zeros("7", 2), "07");
  EXPECT_EQ(pad_zeros("345", 2), "345");
  EXPECT_EQ(pad_zeros("12", 2), "12");
  EXPECT_EQ(pad_zeros("", 3), "000");
  EXPECT_EQ(pad_zeros("5", 0), "5");
}

// Each thread keeps its own converters; concurrent use must not mix them.
TEST(CodePage, ConcurrentConversionsStayCorrect) {
  const std::string utf8 = "配置服务器 线路1 解析直链地址成功";
  const std::string expected = strict_iconv(utf8, "UTF-8", "GBK");
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string text = utf8_to_text(utf8);
        if (text != expected || to_utf8(text) != utf8 || convert_charset(utf8) != expected) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace morwent
