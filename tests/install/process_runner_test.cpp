#include "install/process_runner.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "../support/peer.h"

namespace morwent {
namespace {

using test::TempDir;

// Waits for a file another process makes; the deadline only shows that it ends.
bool wait_for_file(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A shell loop that waits until `path` exists, or its folder is gone.
std::string wait_in_shell(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return "while [ ! -e '" + path + "' ] && [ -d '" + dir + "' ]; do sleep 0.02; done; ";
}

TEST(ProcessRunner, CommandThatWritesNothingGivesEmptyOutputAndNoChunk) {
  int calls = 0;
  std::string out = ProcessRunner::run("true", [&](std::string_view) { return ++calls, false; });
  EXPECT_EQ(out, "");
  EXPECT_EQ(calls, 0);
}

TEST(ProcessRunner, OneLineWrittenInTwoWritesArrivesAsTwoChunks) {
  TempDir dir;
  std::string flag = dir.path() + "/first-seen";
  std::vector<std::string> chunks;
  // The second half is written only after the handler has seen the first.
  std::string out = ProcessRunner::run("printf ab; " + wait_in_shell(flag) + "printf 'cd\\n'", [&](std::string_view c) {
    chunks.emplace_back(c);
    test::write_file(flag, "");
    return false;
  });
  EXPECT_EQ(out, "abcd\n");
  EXPECT_EQ(chunks, (std::vector<std::string>{"ab", "cd\n"}));
}

TEST(ProcessRunner, TwoLinesInOneWriteArriveAsOneChunkAndBothStreamsShareThePipe) {
  std::vector<std::string> chunks;
  std::string out = ProcessRunner::run("printf 'one\\ntwo\\n'; echo err >&2", [&](std::string_view c) {
    chunks.emplace_back(c);
    return false;
  });
  EXPECT_EQ(out, "one\ntwo\nerr\n");
  ASSERT_FALSE(chunks.empty());
  // The later write to the other stream may join it.
  EXPECT_EQ(chunks.front().rfind("one\ntwo\n", 0), 0u) << chunks.front();
}

TEST(ProcessRunner, HandlerStoppingAfterFirstChunkReturnsItAndLeavesTheCommandRunning) {
  TempDir dir;
  std::string go_on = dir.path() + "/go-on";
  std::string finished = dir.path() + "/finished";
  int calls = 0;
  // After the stop the command still writes (into a pipe nobody shows) and
  // then finishes its work: it is neither killed nor blocked.
  std::string out = ProcessRunner::run("printf first; " + wait_in_shell(go_on) +
                                           "head -c 200000 /dev/zero; printf more; touch '" + finished + "'",
                                       [&](std::string_view) { return ++calls, true; });
  EXPECT_EQ(out, "first");
  EXPECT_EQ(calls, 1);
  test::write_file(go_on, "");
  EXPECT_TRUE(wait_for_file(finished));
}

TEST(ProcessRunner, RunEndsWhenTheChildEndsEvenIfAGrandchildKeepsThePipe) {
  TempDir dir;
  std::string release = dir.path() + "/release";
  std::string out = ProcessRunner::run("(" + wait_in_shell(release) + ") & echo hi");
  EXPECT_EQ(out, "hi\n");
  test::write_file(release, "");
}

TEST(ProcessRunner, WholeOutputIsReturnedAcrossManyChunks) {
  size_t seen = 0;
  std::string out = ProcessRunner::run("head -c 1000000 /dev/zero | tr '\\0' a", [&](std::string_view c) {
    seen += c.size();
    return false;
  });
  EXPECT_EQ(out, std::string(1000000, 'a'));
  EXPECT_EQ(seen, out.size());
}

TEST(ProcessRunner, ArgumentVectorReachesTheProgramWithoutAShell) {
  TempDir dir;
  std::string trap = "$(touch " + dir.path() + "/pwned); `touch " + dir.path() + "/pwned2` \"q\" 'q' ; | & > x";
  EXPECT_EQ(ProcessRunner::run_program({"printf", "%s|%s", trap, "two words"}), trap + "|two words");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pwned2"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x"));
}

TEST(ProcessRunner, ArgumentVectorRunsInTheGivenFolder) {
  TempDir dir;
  std::string canonical = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(ProcessRunner::run_program({"/bin/pwd"}, {}, dir.path()), canonical + "\n");
}

TEST(ProcessRunner, ProgramThatCannotBeStartedGivesEmptyOutputAndNoChunk) {
  int calls = 0;
  auto count = [&](std::string_view) { return ++calls, false; };
  EXPECT_EQ(ProcessRunner::run_program({"/nonexistent/program", "x"}, count), "");
  EXPECT_EQ(ProcessRunner::run_program({"no-such-program-in-path"}, count), "");
  EXPECT_EQ(ProcessRunner::run_program(std::vector<std::string>{}, count), "");
  EXPECT_EQ(calls, 0);
}

TEST(ProcessRunner, WaitingForASilentChildDoesNotSpin) {
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  ProcessRunner::run("sleep 1");
  getrusage(RUSAGE_THREAD, &after);
  // A loop that sleeps a millisecond between polls gives up the CPU hundreds
  // of times a second; a thread blocked in poll() only a few times in all.
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 20);
}

TEST(FindInPath, FindsExecutablesOnly) {
  std::string sh = find_in_path("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(sh.front(), '/');
  EXPECT_EQ(access(sh.c_str(), X_OK), 0);
  EXPECT_EQ(find_in_path("no-such-program-in-path"), "");
  EXPECT_EQ(find_in_path("/bin/sh"), "");
}

}  // namespace
}  // namespace morwent
