/*
 * Tests the aria2 launcher both offline and against a real engine. Offline it checks the exact
 * command line built from the options and the shape of each generated RPC secret. Through one
 * engine shared by the LaunchedEngine suite, it checks that the engine accepts only its per-run
 * secret, keeps the secret off its command line and disk, listens only on loopback and applies the
 * global options. The Aria2Launch tests cover the failure results, a second launch over a running
 * copy, and the engine ending once its launching process is gone, which is tested by re-running
 * this binary as a child.
 */
#include "download/aria2_launcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "aria2_fixture.h"
#include "download/aria2_rpc.h"
#include "util/code_page.h"
#include "util/json/script_json.h"

// The process environment, handed on to the child together with two extra variables.
extern char** environ;

namespace morwent {
namespace {

using test::Aria2Engine;

// Parses the reply and reads one value by path; the tests expect an empty text wherever the path
// is absent.
std::string json_field(const std::string& reply, const char* path) {
  ScriptJson json;
  json.parse(reply);
  return json.get_text(path);
}

// A process counts as gone when kill reports no such process, when its stat line is empty, or when
// the state letter two places after the last ')' is Z. The last ')' is used because the command
// name may itself contain one, and an unreaped zombie still answers kill.
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto paren = line.rfind(')');
  return line.empty() || (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z');
}

// Polls every 50 ms and returns false once the limit passes with the process still present.
bool wait_until_gone(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Options come out in a fixed order, and only the program path is quoted. Console mode drops
// --quiet and so has exactly one option fewer. A key with an empty value becomes a bare flag.
TEST(Aria2Options, CommandLineInOrderWithoutTheSecret) {
  KeyValueList hidden = aria2_options("21008", "/home/u/.cache/morwent/derod2a.conf", false, 4242);
  EXPECT_EQ(aria2_command_line("/home/u/.cache/morwent/derod2a.exe", hidden),
            "\"/home/u/.cache/morwent/derod2a.exe\" --check-certificate=true --disable-ipv6=true --enable-rpc=true "
            "--quiet=true --rpc-allow-origin-all=false --rpc-listen-all=false --rpc-listen-port=21008 "
            "--conf-path=/home/u/.cache/morwent/derod2a.conf --stop-with-process=4242");
  KeyValueList console = aria2_options("7022", "/c", true, 1);
  for (const auto& arg : aria2_arguments(console)) EXPECT_EQ(arg.find("--quiet"), std::string::npos) << arg;
  EXPECT_EQ(console.count(), hidden.count() - 1);
  KeyValueList bare;
  bare.add("show-console-readout", "");
  EXPECT_EQ(aria2_arguments(bare), std::vector<std::string>{"--show-console-readout"});
}

// Each call gives 64 lowercase hex digits, and two calls must differ.
TEST(Aria2Secret, FreshAndStrongEachTime) {
  std::string a = make_rpc_secret(), b = make_rpc_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// One engine serves the whole suite: it starts before the first test and is deleted, which ends
// it, after the last; call posts one JSON-RPC body using the engine's port and secret.
class LaunchedEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine_ = new Aria2Engine; }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static std::string call(const std::string& body) { return Aria2Rpc(engine_->port(), engine_->secret()).post(body); }
  static Aria2Engine* engine_;
};
Aria2Engine* LaunchedEngine::engine_ = nullptr;

// The right token yields a version, while a body with no token, an empty or wrong token, or the
// secret with one extra character each get Unauthorized and no result.
TEST_F(LaunchedEngine, AnswersWithThePerRunSecretOnly) {
  ASSERT_EQ(engine_->result(), 0);
  EXPECT_EQ(engine_->secret().size(), 64u);
  EXPECT_FALSE(json_field(call(get_version_request(engine_->secret())), "result.version").empty());
  const std::string refused[] = {
      R"({"jsonrpc":"2.0","method":"aria2.getVersion","params":[],"id":1})",
      get_version_request(""),
      get_version_request("731"),
      get_version_request(engine_->secret() + "x"),
  };
  for (const auto& body : refused) {
    std::string reply = call(body);
    EXPECT_EQ(json_field(reply, "result.version"), "") << body;
    EXPECT_EQ(json_field(reply, "error.message"), "Unauthorized") << body;
  }
}

// The engine's /proc command line must tie it to this test process's pid and turn off listening on
// all interfaces, yet hold neither the secret nor an rpc-secret option, and the conf file beside
// the program must be gone once the launch is done.
TEST_F(LaunchedEngine, SecretNeverOnTheCommandLineNorLeftOnDisk) {
  ASSERT_EQ(engine_->result(), 0);
  pid_t pid = test::running_copy(engine_->program());
  ASSERT_GT(pid, 0);
  std::string cmdline = test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_NE(cmdline.find("--stop-with-process=" + std::to_string(getpid())), std::string::npos);
  EXPECT_NE(cmdline.find("--rpc-listen-all=false"), std::string::npos);
  EXPECT_EQ(cmdline.find(engine_->secret()), std::string::npos);
  EXPECT_EQ(cmdline.find("rpc-secret"), std::string::npos);
  struct stat st{};
  EXPECT_NE(stat(aria2_conf_path(engine_->program()).c_str(), &st), 0) << "the secret file stays behind";
}

TEST_F(LaunchedEngine, ListensOnLoopbackOnly) {
  ASSERT_EQ(engine_->result(), 0);
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", std::atoi(engine_->port().c_str()));
  int listeners = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(test::read_file(table));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // The last four characters of the local address field are its port.
      if (state != "0A" || local.substr(local.size() - 4) != port_hex) continue;
      ++listeners;
      EXPECT_EQ(local, std::string("0100007F:") + port_hex) << table;
    }
  }
  EXPECT_EQ(listeners, 1);
}

// Applies the global options change, then reads every option back through aria2.getGlobalOption
// and checks each value the engine now reports.
TEST_F(LaunchedEngine, GlobalOptionsAreAcceptedAndInForce) {
  ASSERT_EQ(engine_->result(), 0);
  EXPECT_EQ(json_field(call(change_global_option_request(engine_->secret())), "result"), "OK");
  std::string reply = call(R"({"jsonrpc":"2.0","method":"aria2.getGlobalOption","id":1,"params":["token:)" +
                           engine_->secret() + "\"]}");
  const std::pair<const char*, const char*> in_force[] = {
      {"continue", "true"},
      {"auto-file-renaming", "false"},
      {"max-concurrent-downloads", "999"},
      {"check-integrity", "true"},
      {"split", "32"},
      {"min-split-size", "1048576"},
      {"bt-max-peers", "0"},
      {"max-connection-per-server", "16"},
      {"max-file-not-found", "0"},
      {"uri-selector", "feedback"},
      {"file-allocation", "prealloc"},
      {"bt-enable-lpd", "true"},
      {"bt-request-peer-speed-limit", "51200"},
      {"max-overall-download-limit", "0"},
      {"seed-ratio", "0"},
      {"seed-time", "0"},
      {"bt-tracker-connect-timeout", "5"},
      {"bt-tracker-timeout", "5"},
      {"user-agent", "Tovk"},
      {"follow-torrent", "mem"},
      {"rpc-save-upload-metadata", "false"},
  };
  for (const auto& [key, value] : in_force)
    EXPECT_EQ(json_field(reply, (std::string("result[\"") + key + "\"]").c_str()), value) << key;
}

// The state reports port 7022 after the launch that had nothing to start; a copy of /bin/true
// exits at once, and its result 2 must come well before 15 s.
TEST(Aria2Launch, FailuresGiveTheirResults) {
  test::TempDir dir;
  DownloaderState state;
  // Nothing to start.
  EXPECT_EQ(launch_aria2(state, dir.path() + "/derod2a.exe", ""), 1);
  EXPECT_EQ(state.get(&StateFields::rpc_port), "7022");
  // A program that starts but never answers ends the wait early.
  std::string fake = dir.path() + "/derod2a.exe";
  ASSERT_TRUE(test::copy_program("/bin/true", fake));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(launch_aria2(state, fake, std::to_string(test::free_port())), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// The hook counts copies: the second launch finds the program already written, ends the first
// process so the same port comes free, and stores a new secret.
TEST(Aria2Launch, SecondStartReusesTheWrittenProgramAndReplacesTheRunningCopy) {
  test::TempDir dir;
  std::string program = dir.path() + "/derod2a.exe";
  int writes = 0;
  Aria2LaunchOptions options;
  options.write_program = [&](const std::string& path) {
    ++writes;
    test::copy_program(test::kSystemAria2, path);
  };
  DownloaderState state;
  ASSERT_EQ(launch_aria2(state, program, std::to_string(test::free_port()), {}, options), 0);
  std::string first_secret = state.get(&StateFields::rpc_secret);
  pid_t first = test::running_copy(program);
  ASSERT_GT(first, 0);
  EXPECT_EQ(writes, 1);

  // Same port: the old copy must be gone before the new one can listen.
  ASSERT_EQ(launch_aria2(state, program, state.get(&StateFields::rpc_port), {}, options), 0);
  EXPECT_EQ(writes, 1);
  // The first pid must disappear within 10 s, and a different pid must then run the program.
  EXPECT_TRUE(wait_until_gone(first, std::chrono::seconds(10)));
  pid_t second = test::running_copy(program);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_NE(state.get(&StateFields::rpc_secret), first_secret);
  // Ends the second engine, which no object in this test owns.
  terminate_stale_engine(program);
}

// Runs only inside the child process that StopsWithTheProgram starts: it
// launches aria2, reports aria2's pid and ends without any clean-up.
TEST(Aria2Launch, DISABLED_ChildLaunchesAndExits) {
  // Both variables are set only by StopsWithTheProgram; without them a normal run of disabled
  // tests skips this one.
  const char* program = std::getenv("MORWENT_TEST_ENGINE");
  const char* report = std::getenv("MORWENT_TEST_REPORT");
  if (!program || !report) GTEST_SKIP();
  DownloaderState state;
  int result = launch_aria2(state, program, std::to_string(test::free_port()));
  test::write_file(report, std::to_string(result) + " " + std::to_string(test::running_copy(program)));
  // _exit skips destructors and test teardown, so only the engine's --stop-with-process tie to
  // this process can end it.
  _exit(0);
}

TEST(Aria2Launch, StopsWithTheProgram) {
  test::TempDir dir;
  std::string program = dir.path() + "/derod2a.exe";
  std::string report = dir.path() + "/report";
  ASSERT_TRUE(test::copy_program(test::kSystemAria2, program));

  // The child gets this process's environment plus the engine path and the report path.
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  env_s.push_back("MORWENT_TEST_ENGINE=" + program);
  env_s.push_back("MORWENT_TEST_REPORT=" + report);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=Aria2Launch.DISABLED_ChildLaunchesAndExits";
  std::string disabled = "--gtest_also_run_disabled_tests";
  // Re-runs this same test binary, filtered to the disabled child test and allowed to run disabled
  // tests.
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  // Once the child has been reaped, its report is written and the process that launched the engine
  // no longer exists.
  ASSERT_EQ(waitpid(child, &status, 0), child);

  int result = -1;
  pid_t engine = 0;
  // The report holds the launch result and the engine's pid, separated by a blank.
  std::istringstream(test::read_file(report)) >> result >> engine;
  ASSERT_EQ(result, 0);
  ASSERT_GT(engine, 0);
  // With the child gone, the engine must exit on its own within 30 s; a survivor is killed so it
  // does not outlast the test.
  EXPECT_TRUE(wait_until_gone(engine, std::chrono::seconds(30))) << "aria2 outlived the program";
  if (!gone(engine)) kill(engine, SIGKILL);
}

}  // namespace
}  // namespace morwent
