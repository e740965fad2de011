/*
 * Checks how desktop launchers are written on Linux: the helpers that quote a path for Exec or
 * escape a string value, the cleanup that turns a GBK shortcut name into a file name,
 * create_desktop_shortcut itself, and the lookup of the desktop folder from user-dirs.dirs. Names
 * and targets go in as GBK through gbk(), while the expected launcher text is UTF-8, so each
 * launcher test also checks that conversion. Each launcher test has its own temporary folder,
 * reads the file back with read_file and compares its text.
 */
#include "install/shortcut.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/peer.h"
#include "install/process_runner.h"
#include "util/code_page.h"

namespace morwent {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Two layers apply in turn. A double quote first gets a backslash inside the quotes, and string
// escaping then doubles that backslash, giving \\" in the file. A percent sign is doubled instead.
// Newline and tab come out as the escapes \n and \t.
TEST(DesktopEntryQuoting, ExecArgumentIsQuotedThenStringEscaped) {
  struct Case {
    std::string arg;
    std::string exec;
  } cases[] = {
      {"/games/Morwent/start.sh", R"("/games/Morwent/start.sh")"},
      {"/my games/start", R"("/my games/start")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$b`c", R"("/a\\$b\\`c")"},
      {R"(/a\b)", R"("/a\\\\b")"},  // a literal backslash takes four
      {"/100%/x", R"("/100%%/x")"},
      {"/a\nb\tc", R"("/a\nb\tc")"},
      {"/x'y;z|&<>*?#()~", R"("/x'y;z|&<>*?#()~")"},
      {"/游戏/启动", R"("/游戏/启动")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_arg(c.arg), c.exec) << c.arg;
}

// Only a leading space becomes \s; inner spaces stay, and an empty value stays empty.
TEST(DesktopEntryQuoting, StringValuesEscapeBackslashControlsAndLeadingSpace) {
  struct Case {
    std::string value;
    std::string escaped;
  } cases[] = {
      {"/games/Morwent/", "/games/Morwent/"},
      {" lead and inner space", R"(\slead and inner space)"},
      {R"(a\b)", R"(a\\b)"},
      {"t\tr\rn\n", R"(t\tr\rn\n)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_string(c.value), c.escaped) << c.value;
}

// The cases fix the cleanup. The folder part before the last slash or backslash is dropped. The
// .exe and .sh endings give way to .desktop. A name that already holds .desktop in any letter case
// is left as it is. Other dotted names such as a.b just gain the suffix, and a trailing backslash
// leaves only the suffix.
TEST(ShortcutFileName, NameCleanUp) {
  struct Case {
    std::string name;  // UTF-8 here, GBK to the function
    std::string file;
  } cases[] = {
      {"Morwent[盾]", "Morwent[盾].desktop"},
      {"C:\\Games\\Morwent.exe", "Morwent.desktop"},
      {"a/b/game.sh", "game.desktop"},
      {"My.Desktop", "My.Desktop"},
      {"x.desktop.bak", "x.desktop.bak"},
      {"dir\\", ".desktop"},
      {"a.b", "a.b.desktop"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8(shortcut_file_name(gbk(c.name))), c.file) << c.name;
  // A double-byte character whose second byte is 0x5C is no separator.
  EXPECT_EQ(shortcut_file_name("\x81\x5cname"), "\x81\x5cname.desktop");
}

// The desktop folder is not made here, so a test that needs an old launcher in place creates the
// folder itself.
class Shortcut : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string desk = tmp.path() + "/Desktop";
  std::string file = desk + "/Morwent[盾].desktop";
  std::string name = gbk("Morwent[盾]");
};

// With no arguments, no icon and an empty comment, the entry holds exactly these lines. Path is
// the target's folder with a trailing slash, and a generic icon name is written when none is
// given.
TEST_F(Shortcut, WritesALauncherForTheGame) {
  std::string target = tmp.path() + "/Games/Morwent/game/start.sh";
  ASSERT_TRUE(create_desktop_shortcut(name, gbk(target), "", std::nullopt, 0, "", "", desk));
  EXPECT_EQ(read_file(file), "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Version=1.0\n"
                             "Name=Morwent[盾]\n"
                             "Exec=\"" + target + "\"\n"
                             "Path=" + tmp.path() + "/Games/Morwent/game/\n"
                             "Icon=application-x-executable\n"
                             "Terminal=false\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Every target writes the same launcher file, so each pass also replaces the last one. When
// desktop-file-validate is installed, its report must be empty.
TEST_F(Shortcut, OptionalFieldsAndAwkwardPathsGiveValidEntries) {
  std::string validator = find_in_path("desktop-file-validate");
  std::string targets[] = {"/my games/a\"b$c`d/start", "/x/100%/a\\b/run.sh", "/游戏 目录/启动"};
  for (const auto& target : targets) {
    ASSERT_TRUE(create_desktop_shortcut(name, gbk(target), gbk("--level 2"), gbk("/icons/m.png"), 0,
                                        gbk("说明"), "", desk));
    std::string entry = read_file(file);
    EXPECT_NE(entry.find("\nExec=" + desktop_exec_arg(target) + " \"--level 2\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nComment=说明\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=/icons/m.png\n"), std::string::npos);
    if (!validator.empty()) {
      std::string report = ProcessRunner::run_program({validator, file});
      EXPECT_EQ(report, "") << target;
    }
  }
}

// The symlink case shows that writing does not follow the link into the file it points at.
TEST_F(Shortcut, ReplacesAnOlderLauncherAndALinkInItsPlace) {
  fs::create_directories(desk);
  write_file(file, "old");
  ASSERT_TRUE(create_desktop_shortcut(name, gbk("/g/one"), "", std::nullopt, 0, "", "", desk));
  EXPECT_NE(read_file(file).find("Exec=\"/g/one\""), std::string::npos);

  // A link in the launcher's place is replaced itself; where it points stays untouched.
  std::string elsewhere = tmp.path() + "/elsewhere.txt";
  write_file(elsewhere, "keep");
  fs::remove(file);
  fs::create_symlink(elsewhere, file);
  ASSERT_TRUE(create_desktop_shortcut(name, gbk("/g/two"), "", std::nullopt, 0, "", "", desk));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_NE(read_file(file).find("Exec=\"/g/two\""), std::string::npos);
  EXPECT_EQ(read_file(elsewhere), "keep");
}

// A bare file name makes the call fail, yet the launcher left from before is still deleted.
TEST_F(Shortcut, TargetWithoutFolderWritesNothingButRemovesTheOldOne) {
  fs::create_directories(desk);
  write_file(file, "old");
  EXPECT_FALSE(create_desktop_shortcut(name, "start.sh", "", std::nullopt, 0, "", "", desk));
  EXPECT_FALSE(fs::exists(file));
}

// A umask of 077 would strip the group and other bits from a plainly created file, so a result of
// 0755 shows the mode is set explicitly. The umask is restored before any assertion can return
// early.
TEST_F(Shortcut, ExecutableWhateverTheUmaskAndDesktopFolderMadeWhenMissing) {
  mode_t old = umask(077);
  std::string nested = tmp.path() + "/new/Desktop";
  bool ok = create_desktop_shortcut(name, gbk("/g/start"), "", std::nullopt, 0, "", "", nested);
  umask(old);
  ASSERT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(stat((nested + "/Morwent[盾].desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Going by the cases: $HOME is replaced by the home folder and a trailing slash is dropped.
// Escaped quotes are undone, the last XDG_DESKTOP_DIR line wins, and spaces around the key are
// allowed. A relative or unclosed value falls back to home/Desktop.
TEST(DesktopFolder, ReadFromUserDirsElseHomeDesktop) {
  struct Case {
    const char* dirs;    // contents of user-dirs.dirs; nullptr: no file
    const char* expect;  // relative to HOME when it starts without '/'
  } cases[] = {
      {nullptr, "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "Schreibtisch"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n", "桌面"},
      {"XDG_DESKTOP_DIR=\"/data/desk/\"\n", "/data/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", ""},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", "My \"Desk\""},
      {"XDG_DESKTOP_DIR=\"relative/desk\"\n", "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/unclosed\n", "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/first\"\nXDG_DESKTOP_DIR=\"$HOME/second\"\n", "second"},
      {"  XDG_DESKTOP_DIR = \"$HOME/spaced\"\n", "spaced"},
  };
  for (const auto& c : cases) {
    TempDir home;
    std::string config = home.path() + "/cfg";
    fs::create_directories(config);
    if (c.dirs) write_file(config + "/user-dirs.dirs", c.dirs);
    // Absolute expectations are used as they are, an empty one means the home folder, and any
    // other is joined under home.
    std::string expect = c.expect[0] == '/' ? std::string(c.expect)
                         : *c.expect     ? home.path() + "/" + c.expect
                                         : home.path();
    EXPECT_EQ(desktop_dir_for(home.path(), config), expect) << (c.dirs ? c.dirs : "(none)");
  }
}

// An empty or relative config home is ignored in favour of home/.config.
TEST(DesktopFolder, RelativeOrEmptyConfigHomeMeansDotConfig) {
  TempDir home;
  fs::create_directories(home.path() + "/.config");
  write_file(home.path() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(desktop_dir_for(home.path(), ""), home.path() + "/Bureau");
  EXPECT_EQ(desktop_dir_for(home.path(), "relative/cfg"), home.path() + "/Bureau");
}

}  // namespace
}  // namespace morwent
