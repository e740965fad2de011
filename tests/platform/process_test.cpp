/*
 * Exercises the process and threading helpers against real children and threads. wait_pumping is
 * checked for unit scaling and for choosing between pumping a UI dispatcher and sleeping, and
 * start_thread for detached runs with distinct ids. create_process, find_process,
 * terminate_process and terminate_self are checked on copies of system programs, placed in a
 * temporary folder under a long, per-run unique name. The fixture's started holds a live child's
 * pid, and TearDown kills that child unless the test ended it and reset started to 0. eventually
 * polls every 10 ms because process start-up and exit happen asynchronously.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/event_loop.h"
#include "../support/peer.h"

namespace morwent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or a generous deadline passes.
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    // The deadline is checked only after the predicate fails, so a predicate that already holds
    // returns true even with a zero limit.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Records what wait_pumping asks of the UI thread instead of waiting.
class RecordingDispatcher : public UiDispatcher {
 public:
  explicit RecordingDispatcher(bool ui) : ui_(ui) {}
  // post drops its function, post_and_wait runs it inline, and pump_for only records the duration,
  // so a test sees what wait_pumping asked for without any waiting.
  void post(std::function<void()>) override {}
  void post_and_wait(std::function<void()> fn) override { fn(); }
  bool on_ui_thread() const override { return ui_; }
  void pump_for(std::chrono::milliseconds d) override { pumped.push_back(d); }
  std::vector<std::chrono::milliseconds> pumped;

 private:
  bool ui_;
};

TEST(WaitPumping, UnitsScaleTheDuration) {
  struct Case {
    std::int64_t duration;
    int unit;
    std::chrono::milliseconds expected;
  } cases[] = {
      {1000, 0, 1000ms}, {2, 1, 2000ms}, {3, 2, 180000ms}, {1, 3, 3600000ms}, {7, 10, 70ms}, {-5, 1, 0ms}, {5, -1, 0ms},
  };
  // Each case expects exactly one pump_for call. Units 0 to 3 scale by 1, 1000, 60000 and 3600000
  // ms, and unit 10 turns 7 into 70 ms. A negative duration or a negative unit pumps 0 ms while
  // wait_pumping still returns true.
  for (const auto& c : cases) {
    RecordingDispatcher ui(true);
    EXPECT_TRUE(wait_pumping(&ui, c.duration, c.unit));
    EXPECT_EQ(ui.pumped, std::vector<std::chrono::milliseconds>{c.expected}) << c.duration << " unit " << c.unit;
  }
}

TEST(WaitPumping, OffTheUiThreadItSleeps) {
  RecordingDispatcher worker(false);
  const auto start = Clock::now();
  // With no unit given, 150 must take at least 150 ms of real time, and a dispatcher that is not
  // on the UI thread is never asked to pump.
  EXPECT_TRUE(wait_pumping(&worker, 150));
  EXPECT_GE(Clock::now() - start, 150ms);
  EXPECT_TRUE(worker.pumped.empty());
  // A null dispatcher also falls back to sleeping and still succeeds.
  EXPECT_TRUE(wait_pumping(nullptr, 20));
}

TEST(WaitPumping, UiThreadKeepsHandlingEvents) {
  EventLoop loop;
  loop.adopt_current_thread();
  std::atomic<bool> ran{false};
  // The post comes from another thread and is joined before the wait, so the callback can only run
  // if wait_pumping drives the loop while it waits.
  std::thread poster([&] { loop.post([&] { ran = true; }); });
  poster.join();
  const auto start = Clock::now();
  EXPECT_TRUE(wait_pumping(&loop, 300));
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_TRUE(ran);
}

TEST(StartThread, RunsDetachedWithDistinctIds) {
  // Shared ownership: the detached threads may outlive this test's frame.
  struct Seen {
    std::mutex m;
    int runs = 0;
    bool on_caller = false;
  };
  auto seen = std::make_shared<Seen>();
  const auto caller = std::this_thread::get_id();
  std::set<std::uint64_t> ids;
  for (int i = 0; i < 5; ++i) {
    // Each id must be nonzero, and the set catches any duplicate among the five calls.
    const std::uint64_t id = start_thread([seen, caller] {
      std::lock_guard lock(seen->m);
      ++seen->runs;
      // Records whether any body ran on the calling thread, which would mean start_thread ran the
      // function inline instead of on a new thread.
      seen->on_caller |= std::this_thread::get_id() == caller;
    });
    EXPECT_NE(id, 0u);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(seen->m);
    return seen->runs == 5;
  }));
  std::lock_guard lock(seen->m);
  EXPECT_FALSE(seen->on_caller);
}

// A folder with a copy of `program` under `name`.
std::string copy_program(const std::string& dir, const std::string& program, const std::string& name) {
  const std::string path = dir + "/" + name;
  fs::copy_file(program, path, fs::copy_options::overwrite_existing);
  // owner_all gives read, write and execute to the owner only, which is enough to exec the copy.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

class ProcessTest : public testing::Test {
 protected:
  test::TempDir dir;
  // Longer than the 15 characters the kernel keeps as the command name,
  // and unique so other test runs on the machine do not interfere.
  std::string name = "probe-" + std::to_string(getpid()) + "-7z.exe";
  pid_t started = 0;

  void TearDown() override {
    // SIGKILL, so a child left behind by a failed assertion cannot outlive the test.
    if (started > 0) kill(started, SIGKILL);
  }
};

TEST_F(ProcessTest, FindsARunningProgramByFileName) {
  const std::string path = copy_program(dir.path(), "/bin/sleep", name);
  started = create_process(path, {"60"}, false);
  ASSERT_GT(started, 0);

  // The new child may not be listed yet, hence the polling before the exact checks below.
  EXPECT_TRUE(eventually([&] { return find_process(name) == started; }));
  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // By default the match ignores letter case. Passing true makes it exact, so the upper-case name
  // then fails and the original name still matches.
  EXPECT_EQ(find_process(upper), started);
  EXPECT_EQ(find_process(upper, true), 0);
  EXPECT_EQ(find_process(name, true), started);
  // The first 15 characters equal the command name the kernel keeps, so a zero here shows the
  // match uses the full file name.
  EXPECT_EQ(find_process(name.substr(0, 15)), 0);  // no prefix matches
  EXPECT_EQ(find_process("no-such-program-" + name), 0);

  // The file being replaced (as the tool files are) leaves the process findable.
  const std::string fresh = copy_program(dir.path(), "/bin/sleep", "fresh");
  fs::rename(fresh, path);
  EXPECT_EQ(find_process(name), started);

  EXPECT_TRUE(terminate_process(started));
  // started is cleared only once the child is gone, so TearDown never signals a pid the system may
  // have reused.
  EXPECT_TRUE(eventually([&] { return find_process(name) == 0; }));
  started = 0;
}

TEST_F(ProcessTest, TerminateRefusesNonPositiveIds) {
  EXPECT_FALSE(terminate_process(0));
  EXPECT_FALSE(terminate_process(-1));
}

TEST_F(ProcessTest, CreateProcessRunsInTheProgramsFolderWithoutAShell) {
  fs::create_directory(dir.path() + "/bin");
  fs::create_directory(dir.path() + "/work");
  const std::string touch = copy_program(dir.path() + "/bin", "/usr/bin/touch", "make-file");

  // With wait the file exists as soon as the call returns.
  const std::string odd_name = "a b;$(x)*'";
  // The name holds spaces, a semicolon, $(), * and a quote. A file under exactly that name shows
  // the argument reached the program unchanged rather than passing through a shell. The relative
  // names land in bin/, the program's own folder, when no working folder is given.
  EXPECT_GT(create_process(touch, {odd_name, "second"}, true), 0);
  EXPECT_TRUE(fs::exists(dir.path() + "/bin/" + odd_name));
  EXPECT_TRUE(fs::exists(dir.path() + "/bin/second"));

  // The fifth argument overrides the working folder, so the relative name lands in work/ instead
  // of bin/.
  EXPECT_GT(create_process(touch, {"here"}, true, dir.path() + "/work"), 0);
  EXPECT_TRUE(fs::exists(dir.path() + "/work/here"));

  // Without wait it returns at once; the file appears later.
  started = create_process(touch, {"later"}, false);
  EXPECT_GT(started, 0);
  EXPECT_TRUE(eventually([&] { return fs::exists(dir.path() + "/bin/later"); }));
  started = 0;
}

// The mask of /proc/<pid>/status line `field` (SigBlk, SigIgn).
std::uint64_t signal_mask(pid_t pid, const std::string& field) {
  const std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(field + ":");
  // A missing field returns all bits set, so the equality checks against zero fail instead of
  // passing.
  if (at == std::string::npos) return ~0ull;
  // stoull reads the hex digits after the colon and its spaces and stops at the newline.
  return std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

TEST_F(ProcessTest, ChildGetsNoDescriptorsAndCleanSignals) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // inheritable on purpose
  // The parent ignores SIGPIPE while starting the child, so a zero SIGPIPE bit in the child's
  // SigIgn shows dispositions were reset; the old handler is restored right after.
  const auto old_pipe = signal(SIGPIPE, SIG_IGN);
  const std::string sleeper = copy_program(dir.path(), "/bin/sleep", name);
  // Started from a thread that blocks SIGTERM.
  std::thread starter([&] {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    // Only the starting thread blocks SIGTERM, so an empty SigBlk in the child shows
    // create_process cleared the inherited mask.
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    started = create_process(sleeper, {"60"}, false);
  });
  starter.join();
  signal(SIGPIPE, old_pipe);
  ASSERT_GT(started, 0);

  // The child's loader opens and closes its libraries just after exec, so
  // look until it settles; an inherited descriptor would never go away.
  const std::vector<std::string> expected{"0", "1", "2"};
  std::vector<std::string> open_fds;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
    open_fds.clear();
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(started) + "/fd"))
      open_fds.push_back(e.path().filename().string());
    std::sort(open_fds.begin(), open_fds.end());
    if (open_fds == expected || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(open_fds, expected);
  EXPECT_EQ(signal_mask(started, "SigBlk"), 0u);
  // Signal n maps to bit n-1 in the /proc masks, so this isolates the SIGPIPE bit.
  EXPECT_EQ(signal_mask(started, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(ProcessTest, CreateProcessFailuresReturnZero) {
  EXPECT_EQ(create_process(dir.path() + "/missing", {}, true), 0);
  EXPECT_EQ(create_process("", {}, false), 0);
  EXPECT_EQ(create_process("/bin/true", {}, true, dir.path() + "/no-such-dir"), 0);
  test::write_file(dir.path() + "/not-executable", "data");
  EXPECT_EQ(create_process(dir.path() + "/not-executable", {}, true), 0);
}

TEST_F(ProcessTest, TerminateSelfEndsWithCodeZeroAndNoExitRoutine) {
  // Static so the captureless lambda passed to atexit can reach it.
  static std::string marker;
  marker = dir.path() + "/exit-routine-ran";
  // The fork makes terminate_self end the forked child and not the test runner.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The handler would create the marker file. Exit code 0 with no marker shows terminate_self
    // ends the process without running exit routines.
    std::atexit([] {
      const int fd = open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
      if (fd >= 0) close(fd);
    });
    terminate_self();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace morwent
