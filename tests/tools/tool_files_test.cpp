/*
 * Tests write_tool_file, which puts a bundled program into a folder. The tests check that the
 * program's bytes equal the installed system program, that the file gets mode 0700 and runs, that
 * an existing file is kept or replaced as asked, that a running copy is left alone, that
 * concurrent writers succeed, and that failures are reported. Each test has two fresh TempDirs:
 * dir receives the tools, and scratch holds captured output, so entries(dir) shows only what
 * write_tool_file left. run() spawns a program directly and captures its output in a file.
 */
#include "tools/tool_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../support/peer.h"
#include "platform/process.h"

// Declared so posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace morwent {
namespace {

namespace fs = std::filesystem;

// One row per ToolFile value: the expected file name, a system copy that the bundled bytes must
// equal, and an argument and banner for a run check.
struct Tool {
  ToolFile which;
  const char* name;
  const char* system_path;
  const char* probe_arg;    // makes the program print its banner and end
  // Looked for as a substring of the captured standard output.
  const char* banner;
};

const Tool kTools[] = {
    {ToolFile::aria2, "derod2a.exe", "/usr/bin/aria2c", "--version", "aria2 version"},
    {ToolFile::sevenzip, "7z.exe", "/usr/bin/7zz", "i", "7-Zip"},
};

struct RunResult {
  // Stays -1 when the spawn fails or the child does not exit normally, for example when a signal
  // kills it.
  int exit_code = -1;
  std::string output;
};

// Runs a program with its standard output in a file; no shell.
RunResult run(const std::string& program, const std::string& arg, const std::string& out_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, descriptor 1 is opened on out_file before exec and truncated, so each run sees
  // only its own output.
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  RunResult result;
  // posix_spawn uses the path as given, without a PATH search, and argv holds exactly one
  // argument.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    // Read only after waitpid, so the child has finished writing.
    result.output = test::read_file(out_file);
  }
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  // EXPECT, not ASSERT, because gtest's ASSERT macros work only in functions returning void. lstat
  // reports a symlink's own mode.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
  // 0700 compares exactly.
  return st.st_mode & 07777;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted because directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

class ToolFiles : public testing::Test {
 protected:
  test::TempDir dir;
  test::TempDir scratch;
};

TEST_F(ToolFiles, WrittenFilesAreTheSystemProgramsAndRun) {
  for (const auto& tool : kTools) {
    SCOPED_TRACE(tool.name);
    const std::string system_bytes = test::read_file(tool.system_path);
    // An empty read means the system program is absent; ASSERT ends the whole test here.
    ASSERT_FALSE(system_bytes.empty());
    EXPECT_EQ(tool_file_bytes(tool.which), system_bytes);
    EXPECT_STREQ(tool_file_name(tool.which), tool.name);

    // Passes the folder with a trailing "/", while the other tests pass it without one; both forms
    // are expected to work.
    ASSERT_TRUE(write_tool_file(dir.path() + "/", tool.which, true));
    const std::string path = dir.path() + "/" + tool.name;
    EXPECT_EQ(test::read_file(path), system_bytes);
    EXPECT_EQ(mode_of(path), 0700u);

    const RunResult r = run(path, tool.probe_arg, scratch.path() + "/out");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find(tool.banner), std::string::npos) << r.output;
  }
  // Nothing but the two tools is left behind.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"7z.exe", "derod2a.exe"}));
}

TEST_F(ToolFiles, AnExistingFileIsKeptUnlessReplaced) {
  const std::string aria2 = dir.path() + "/derod2a.exe";
  test::write_file(aria2, "an older engine");
  // The time is moved back a day, so any rewrite would show up as a newer modification time.
  const auto old_time = fs::last_write_time(aria2) - std::chrono::hours(24);
  fs::last_write_time(aria2, old_time);

  EXPECT_TRUE(write_tool_file(dir.path(), ToolFile::aria2, false));
  EXPECT_EQ(test::read_file(aria2), "an older engine");
  EXPECT_EQ(fs::last_write_time(aria2), old_time);

  const std::string sevenzip = dir.path() + "/7z.exe";
  test::write_file(sevenzip, "an older extractor");
  // write_file created this file with default permissions; replacing it must still leave 0700.
  EXPECT_TRUE(write_tool_file(dir.path(), ToolFile::sevenzip, true));
  EXPECT_EQ(test::read_file(sevenzip), tool_file_bytes(ToolFile::sevenzip));
  EXPECT_EQ(mode_of(sevenzip), 0700u);
}

// Rewriting 7z.exe while an earlier copy still runs must not touch the
// running copy's file (writing into it in place would fail or corrupt it).
TEST_F(ToolFiles, ReplacingLeavesARunningCopyIntact) {
  const std::string path = dir.path() + "/7z.exe";
  // A copy of sleep stands at the tool's path and runs for 60 s, so the file is in use while it is
  // replaced.
  fs::copy_file("/bin/sleep", path);
  fs::permissions(path, fs::perms::owner_all);
  const pid_t running = create_process(path, {"60"}, false);
  ASSERT_GT(running, 0);

  EXPECT_TRUE(write_tool_file(dir.path(), ToolFile::sevenzip, true));
  EXPECT_EQ(test::read_file(path), tool_file_bytes(ToolFile::sevenzip));
  // /proc/<pid>/exe still reads as sleep, so the new bytes went to a new file under the same name
  // and not into the running one.
  EXPECT_EQ(test::read_file("/proc/" + std::to_string(running) + "/exe"), test::read_file("/bin/sleep"));
  // Ends the sleeper instead of letting it run its full 60 s.
  kill(running, SIGKILL);
}

TEST_F(ToolFiles, ConcurrentWritersLeaveOneWholeFile) {
  bool ok[2] = {false, false};
  // Both threads replace the same file at once.
  std::thread a([&] { ok[0] = write_tool_file(dir.path(), ToolFile::sevenzip, true); });
  std::thread b([&] { ok[1] = write_tool_file(dir.path(), ToolFile::sevenzip, true); });
  a.join();
  b.join();
  EXPECT_TRUE(ok[0] && ok[1]);
  EXPECT_EQ(test::read_file(dir.path() + "/7z.exe"), tool_file_bytes(ToolFile::sevenzip));
  // Only the finished file remains; neither writer leaves anything else behind.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"7z.exe"});
}

TEST_F(ToolFiles, FailuresAreReported) {
  EXPECT_FALSE(write_tool_file("", ToolFile::sevenzip, true));
  // The folder does not exist.
  EXPECT_FALSE(write_tool_file(dir.path() + "/missing", ToolFile::sevenzip, true));
  // A folder sits under the tool's file name.
  fs::create_directory(dir.path() + "/derod2a.exe");
  EXPECT_FALSE(write_tool_file(dir.path(), ToolFile::aria2, false));  // not a program to reuse
  EXPECT_FALSE(write_tool_file(dir.path(), ToolFile::aria2, true));   // cannot replace a folder
  // The folder is still there and nothing else was created by the failed writes.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"derod2a.exe"});
}

}  // namespace
}  // namespace morwent
