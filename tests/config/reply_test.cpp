/*
 * Checks the texts of the configuration exchange. It covers how a reply splits at "[]" separators
 * without cutting a double-byte GBK character, and the exact bytes of the request, backup, report
 * and both-lines-failed messages. It also checks which file, folder and executable names from a
 * record config_names_safe accepts as staying inside the chosen directory. Each table test runs
 * every case under SCOPED_TRACE, so a failure names its input.
 */
#include "config/reply.h"

#include <gtest/gtest.h>

#include "config/safe_names.h"
#include "util/code_page.h"

namespace morwent {
namespace {

using Fields = std::vector<std::string>;

// One input text and the fields split_reply must return for it.
struct SplitCase {
  std::string text;
  Fields fields;
};

TEST(SplitReply, CutsAtEverySeparatorOnACharacterBoundary) {
  // Empty fields count except a final empty piece, so "[]" gives one empty field: the empty first
  // field is kept and the empty piece after the separator is dropped.
  const SplitCase cases[] = {
      {"a[]b[]c", {"a", "b", "c"}},
      {"[]a[][]b", {"", "a", "", "b"}},  // empty first and middle fields count
      {"a[]b[]", {"a", "b"}},            // an empty last piece does not
      {"a[]b[][]", {"a", "b", ""}},
      {"[]", {""}},
      {"no separator", {"no separator"}},
      {"a[b]c[]d", {"a[b]c", "d"}},
      // 0x81 0x5B is one double-byte character: its '[' opens no separator.
      {"x\x81[]y[]z", {"x\x81[]y", "z"}},
      {gbk("线路[]二"), {gbk("线路"), gbk("二")}},
      // A lead byte at the very end stands alone.
      {"a[]\x81", {"a", "\x81"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_reply(c.text), c.fields);
  }
}

// Twelve fields whose last one is empty lose that piece and count 11, while an empty sixth field
// still counts, so the second record keeps 12.
TEST(SplitReply, TwelveFieldRecordEndingInAnEmptyFieldHasElevenFields) {
  EXPECT_EQ(split_reply("1[]2[]3[]4[]5[]6[]7[]8[]9[]10[]11[]").size(), 11u);
  EXPECT_EQ(split_reply("1[]2[]3[]4[]5[][]7[]8[]9[]10[]11[]12").size(), 12u);
}

// The texts are compared as exact bytes; ShareLine::one puts the digit 1 after the prefix and
// ShareLine::two the digit 2, and an empty payload and key still leave both blanks and the closing
// colon.
TEST(WireTexts, MessagesOfTheProgramByteForByte) {
  EXPECT_EQ(request_text("KEY"), "lianjie[]KEY");
  EXPECT_EQ(backup_request_text("KEY"), "beiyonguc[]KEY");
  // Full-width colons (A3BA) with one ASCII blank after "线路N：" and before "启动钥匙".
  EXPECT_EQ(report_text(ShareLine::one, "KEY", "{\"msg\":\"x\"}", "S1"),
            "riji[]KEY[]\xcf\xdf\xc2\xb7" "1\xa3\xba {\"msg\":\"x\"} \xc6\xf4\xb6\xaf\xd4\xbf\xb3\xd7\xa3\xba" "S1");
  EXPECT_EQ(report_text(ShareLine::two, "KEY", "", ""), gbk("riji[]KEY[]线路2：  启动钥匙："));
}

// When both errors are empty a fixed advice text is returned; as soon as either is non-empty, the
// two-line listing is used, and an empty error leaves only its label and blank.
TEST(WireTexts, BothLinesFailedMessages) {
  EXPECT_EQ(both_lines_failed_text("", ""),
            gbk("数据请求被本地电脑拦截： \r\nwindows10和windows11系统请关闭自带杀毒软件和防火墙\r\n"
                "其他系统关闭防火墙，不懂关闭百度搜索"));
  EXPECT_EQ(both_lines_failed_text("A", ""), gbk("两条线路均已失效，请联系客服，错误为：\r\n线路1： A\r\n线路2： "));
  EXPECT_EQ(both_lines_failed_text("", "B"), gbk("两条线路均已失效，请联系客服，错误为：\r\n线路1： \r\n线路2： B"));
}

// Names from one record, and whether config_names_safe must accept them as a set.
struct NamesCase {
  std::string file_name, client_folder, client_exe_path;
  bool safe;
};

// Accepted rows are plain names, subfolders joined with '/', '#' as the separator in the
// executable path, GBK names with a 0x5C trail byte, and dots inside a name. Rejected rows are
// empty, '.' or '..' file names, any separator in the file name, '..' steps, rooted or absolute
// folders, a leading '#' and drive prefixes.
TEST(SafeNames, RecordNamesMustStayInsideTheChosenDirectory) {
  const NamesCase cases[] = {
      {"game.7z", "Morwent", "bin#game.exe", true},
      {"game.7z", "", "game.exe", true},
      {"game.7z", "games/Morwent", "bin/x64#game.exe", true},
      {gbk("游戏.7z"), gbk("墨文特"), gbk("启动#游戏.exe"), true},
      // 0x95 0x5C is one character; its second byte is no backslash.
      {"\x95\x5c.7z", "\x95\x5c", "\x95\x5c#a.exe", true},
      {"..game.7z", "a..b", "x.y#..z.exe", true},
      {"", "Morwent", "game.exe", false},
      {".", "Morwent", "game.exe", false},
      {"..", "Morwent", "game.exe", false},
      {"sub/game.7z", "Morwent", "game.exe", false},
      {"sub\\game.7z", "Morwent", "game.exe", false},
      {"../game.7z", "Morwent", "game.exe", false},
      {"C:game.7z", "Morwent", "game.exe", false},
      {"game.7z", "..", "game.exe", false},
      {"game.7z", "../outside", "game.exe", false},
      {"game.7z", "Morwent/../../outside", "game.exe", false},
      {"game.7z", "/etc", "game.exe", false},
      {"game.7z", "\\Windows", "game.exe", false},
      {"game.7z", "C:\\Windows", "game.exe", false},
      {"game.7z", "Morwent", "..#..#evil.exe", false},
      {"game.7z", "Morwent", "#evil.exe", false},
      {"game.7z", "Morwent", "bin/../../evil.exe", false},
      {"game.7z", "Morwent", "C:#evil.exe", false},
  };
  // The three names are joined with " | " so a failing row can be told apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name + " | " + c.client_folder + " | " + c.client_exe_path);
    EXPECT_EQ(config_names_safe(c.file_name, c.client_folder, c.client_exe_path), c.safe);
  }
}

}  // namespace
}  // namespace morwent
