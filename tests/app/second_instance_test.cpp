// A second copy of the program meets a real first one: it shows the message
// and stops its start-up, and the first keeps running.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/peer.h"
#include "app/main_window.h"
#include "app/qt_dispatcher.h"
#include "app/qt_ui.h"
#include "qt_test_support.h"
#include "shell/single_instance.h"
#include "shell/startup.h"

extern char** environ;

namespace morwent {
namespace {

using test::answer_next_modal;
using test::qt_app;

// The program as built, run headless with its private folder below `cache`.
pid_t start_program(const std::string& cache) {
  std::string program = std::string(MORWENT_BINARY_DIR) + "/src/app/morwent";
  std::vector<std::string> env_s{"XDG_CACHE_HOME=" + cache, "QT_QPA_PLATFORM=offscreen"};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    if (!entry.starts_with("XDG_CACHE_HOME=") && !entry.starts_with("QT_QPA_PLATFORM=")) env_s.emplace_back(entry);
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> env;
    for (auto& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    char* argv[] = {program.data(), nullptr};
    execve(program.c_str(), argv, env.data());
    _exit(127);
  }
  return pid;
}

// Whether `pid` holds a flock on `path`, read from /proc/locks so that
// looking does not take the lock away from the program.
bool lock_held_by(const std::string& path, pid_t pid) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string id, type, advisory, mode, holder, device;
    in >> id >> type;
    if (type == "->") in >> type;  // a waiter's line
    in >> advisory >> mode >> holder >> device;
    auto colon = device.rfind(':');
    if (type == "FLOCK" && holder == std::to_string(pid) && colon != std::string::npos &&
        device.substr(colon + 1) == std::to_string(st.st_ino)) {
      return true;
    }
  }
  return false;
}

bool still_running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

TEST(SecondInstance, ShowsTheMessageAndStopsWhileTheFirstKeepsRunning) {
  qt_app();
  std::string program = std::string(MORWENT_BINARY_DIR) + "/src/app/morwent";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << program;

  test::TempDir cache;
  std::string lock_path = cache.path() + "/morwent/instance.lock";
  pid_t first = start_program(cache.path());
  ASSERT_GT(first, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{first};

  // The first copy is up once its start-up holds the lock.
  ASSERT_TRUE(test::process_events_until([&] { return lock_held_by(lock_path, first) || !still_running(first); }));
  ASSERT_TRUE(still_running(first)) << "the first copy ended by itself";

  // This process plays the second copy of "morwent", with the real window.
  Settings settings;
  settings.title = "Morwent";
  DownloaderState state;
  MainWindow window;
  QtUi ui(window);
  QtDispatcher dispatcher;
  AppContext ctx{state, settings, ui, dispatcher, cache.path() + "/morwent/", "/opt/games/morwent"};
  InstanceLock lock;
  std::vector<std::string> later_steps;
  ShellHooks hooks;
  hooks.another_instance_running = [&](AppContext& c) {
    return another_instance_running("morwent", c.temp_dir + "instance.lock", lock);
  };
  hooks.launch_aria2 = [&](AppContext&) { later_steps.push_back("launch_aria2"); return 0; };
  hooks.stop_running_extractor = [&](AppContext&) { later_steps.push_back("stop_running_extractor"); };
  hooks.open_config_channel = [&](AppContext&) { later_steps.push_back("open_config_channel"); };

  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool first_alive_while_shown = false;
  answer_next_modal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return test::close_unexpected(modal);
    text = box->text();
    title = box->windowTitle();
    icon = box->icon();
    first_alive_while_shown = still_running(first);
    box->button(QMessageBox::Ok)->click();
  });
  window.show();
  StartupOutcome outcome = run_startup(ctx, hooks);

  EXPECT_FALSE(outcome.keep_running);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(text, QStringLiteral("程序已运行"));
  EXPECT_EQ(title, QStringLiteral("提示信息"));
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_TRUE(later_steps.empty());
  EXPECT_TRUE(first_alive_while_shown);
  EXPECT_NE(lock.state(), InstanceLock::State::acquired);
  EXPECT_TRUE(still_running(first));
  EXPECT_TRUE(lock_held_by(lock_path, first));
}

TEST(SecondInstance, TheFirstCopyComesUpAndHoldsTheLockUntilItEnds) {
  std::string program = std::string(MORWENT_BINARY_DIR) + "/src/app/morwent";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << program;

  // With nothing else running, the program comes up and stays up; once its
  // lock is gone it has really ended.
  test::TempDir cache;
  std::string lock_path = cache.path() + "/morwent/instance.lock";
  pid_t pid = start_program(cache.path());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::process_events_until([&] { return lock_held_by(lock_path, pid) || !still_running(pid); }));
  EXPECT_TRUE(still_running(pid));
  InstanceLock probe;
  EXPECT_TRUE(another_instance_running("no-such-program-name", lock_path, probe));
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(another_instance_running("no-such-program-name", lock_path, probe));
}

}  // namespace
}  // namespace morwent
