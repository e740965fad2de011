// Telling a second copy of the program: the process names, the lock, and
// the decision from both.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "shell/single_instance.h"
#include "../support/peer.h"

namespace morwent {
namespace {

using State = InstanceLock::State;

// Each case is a process list, the program's own name and a lock state. A held lock alone means
// another instance. Otherwise two whole-name, case-ignoring matches mean a second copy, since one
// match is this process itself.
TEST(SingleInstance, DecidesFromNamesAndLock) {
  struct Case {
    const char* name;
    std::vector<std::string> processes;
    std::string own;
    State lock;
    bool expected;
  };
  // The name is 21 bytes. Its first 15 bytes count as the same name, while a 14-byte prefix does
  // not.
  const std::string long_name = "morwent-installer-x64";  // the kernel keeps 15 bytes of it
  const Case cases[] = {
      {"only this process", {"bash", "morwent", "sshd"}, "morwent", State::acquired, false},
      {"two copies", {"morwent", "bash", "morwent"}, "morwent", State::acquired, true},
      {"case is ignored", {"Morwent", "MORWENT"}, "morwent", State::acquired, true},
      {"whole names only", {"morwent", "morwent-helper", "xmorwent", "morwen", "t"}, "morwent", State::acquired, false},
      {"lock held by a copy", {"morwent"}, "morwent", State::held_elsewhere, true},
      {"no lock to be had", {"morwent"}, "morwent", State::unavailable, false},
      {"no lock, two copies", {"morwent", "morwent"}, "morwent", State::unavailable, true},
      {"shortened kernel names", {long_name, long_name.substr(0, 15)}, long_name, State::acquired, true},
      {"a shorter name is not shortened", {long_name, long_name.substr(0, 14)}, long_name, State::acquired, false},
      {"no processes readable", {}, "morwent", State::acquired, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(another_instance_running(c.processes, c.own, c.lock), c.expected);
  }
}

// Runs copies of sleep under a name of our own.
struct NamedSleeper {
  test::TempDir dir;
  // The test's pid is part of the name, so separate test runs do not count each other's copies.
  std::string name = "mwscan" + std::to_string(getpid());
  std::vector<pid_t> pids;

  // A copy of sleep under this name is what the scan is expected to find.
  NamedSleeper() { std::filesystem::copy_file("/bin/sleep", dir.path() + "/" + name); }
  ~NamedSleeper() {
    // Each copy is killed and reaped, so none is left running or as a zombie.
    for (pid_t pid : pids) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Each copy sleeps 60 seconds, longer than the 30-second wait below.
  void start() { pids.push_back(create_process(dir.path() + "/" + name, {"60"}, false)); }
  // Waits for the scan to see `count` of them (each appears once exec is done).
  int wait_for_count(int count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int seen = 0;
    // Rescans every 20 ms until the count matches or 30 seconds pass. It returns the last count
    // seen, so a failure reports the real number.
    while ((seen = count_processes_named(running_process_names(), name)) != count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
  }
};

TEST(SingleInstance, ScanCountsRunningCopiesByExecutableName) {
  NamedSleeper sleepers;
  EXPECT_EQ(count_processes_named(running_process_names(), sleepers.name), 0);
  sleepers.start();
  ASSERT_NE(sleepers.pids.back(), 0);
  EXPECT_EQ(sleepers.wait_for_count(1), 1);
  sleepers.start();
  EXPECT_EQ(sleepers.wait_for_count(2), 2);
  // The upper-case form still finds both copies: the count ignores case.
  EXPECT_EQ(count_processes_named(running_process_names(), "MWSCAN" + std::to_string(getpid())), 2);
}

TEST(SingleInstance, ScanSeesThisProcess) {
  // The test binary's own file name must be among the scanned names.
  std::string own = std::filesystem::read_symlink("/proc/self/exe").filename();
  EXPECT_GE(count_processes_named(running_process_names(), own), 1);
}

TEST(SingleInstance, LockIsExclusiveUntilReleased) {
  test::TempDir dir;
  std::string path = dir.path() + "/instance.lock";
  // Holding the first lock in a unique_ptr lets it be moved out with std::move(*first).
  auto first = std::make_unique<InstanceLock>();
  EXPECT_EQ(first->acquire(path), State::acquired);
  // Another open of the file is another holder, as in another process.
  InstanceLock second;
  EXPECT_EQ(second.acquire(path), State::held_elsewhere);
  // A moved lock stays held. Only assigning an empty InstanceLock over it releases it, and then
  // second can acquire.
  InstanceLock moved = std::move(*first);
  EXPECT_EQ(second.acquire(path), State::held_elsewhere);
  moved = InstanceLock();
  EXPECT_EQ(second.acquire(path), State::acquired);
  // The lock file gets owner read and write only, with no group or other bits.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SingleInstance, LockRefusesALinkAndMissingFolders) {
  test::TempDir dir;
  std::string target = dir.path() + "/elsewhere";
  std::string link = dir.path() + "/instance.lock";
  // The link points at a file that does not exist. Acquire must refuse the link without creating
  // the target through it.
  std::filesystem::create_symlink(target, link);
  InstanceLock lock;
  EXPECT_EQ(lock.acquire(link), State::unavailable);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(lock.acquire(dir.path() + "/no/such/folder/instance.lock"), State::unavailable);
}

TEST(SingleInstance, HeldLockMeansAnotherInstanceEvenWhenTheNameIsFree) {
  test::TempDir dir;
  std::string path = dir.path() + "/instance.lock";
  // A forked child holds the lock, as a first instance would.
  int ready[2];
  // The pipe lets the child report that it holds the lock before the parent checks, so the check
  // does not race the child.
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    InstanceLock held;
    char ok = held.acquire(path) == State::acquired ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    // pause keeps the child, and its lock, alive until it is killed.
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  InstanceLock lock;
  // No process has this name, so true can only come from the lock.
  EXPECT_TRUE(another_instance_running("no-such-program-name", path, lock));

  // SIGKILL gives the child no chance to clean up. The lock is still freed, and the same lock
  // object then acquires it.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // The lock ends with its holder, however it ended.
  EXPECT_FALSE(another_instance_running("no-such-program-name", path, lock));
  EXPECT_EQ(lock.state(), State::acquired);
}

}  // namespace
}  // namespace morwent
