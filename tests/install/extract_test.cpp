/*
 * Tests archive extraction end to end. A real 7-Zip, copied into the private tools folder, unpacks
 * archives built here, while a RecordingUi logs every text, progress and timer change.
 * run_extraction calls extract_archive on a worker thread while the test thread runs the event
 * loop. Tests then check the window, the DownloaderState flags, where the game was started, and
 * the desktop launcher written under a redirected XDG config. The ExtractOutput tests feed 7-Zip
 * output chunks straight to on_extract_output.
 */
#include "install/extract.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "../support/peer.h"
#include "../support/recording_ui.h"
#include "install/process_runner.h"
#include "install/shortcut.h"
#include "platform/event_loop.h"
#include "util/code_page.h"

// Passed to posix_spawn as the environment of the spawned processes.
extern char** environ;

namespace morwent {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RecordingUi;
using test::TempDir;
using test::write_file;

// Each script writes game_ran.txt in its working directory. Where the marker appears shows the
// folder the game started in, and its text shows which script ran.
const std::string kGame = "#!/bin/sh\necho 'game ran' > game_ran.txt\n";
const std::string kBinGame = "#!/bin/sh\necho 'bin game ran' > game_ran.txt\n";

// The game is not waited for, so tests poll every 20 ms for its marker and give up after 60
// seconds.
bool wait_for_file(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void write_executable(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  write_file(path, bytes);
  // Replaces the permissions: the owner gets read, write and execute, the group read and execute.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Packs `entry` (relative to `base`) into `archive` with the real 7-Zip.
void pack(const std::string& base, const std::string& entry, const std::string& archive,
          const std::vector<std::string>& switches = {"-mx=1"}) {
  // -bso0 and -bsp0 silence normal output and progress. '--' ends the switches, so an archive
  // named '-demo.7z' is not read as one.
  std::vector<std::string> argv = {"/usr/bin/7zz", "a", "-bso0", "-bsp0"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  argv.insert(argv.end(), {"--", archive, entry});
  // Running inside base stores the entry under its relative name, such as game/start.sh.
  ProcessRunner::run_program(argv, {}, base);
  ASSERT_TRUE(fs::exists(archive)) << archive;
}

// A small game: game/start.sh, game/bin/start.sh and some text.
void make_small_game(const std::string& base) {
  write_executable(base + "/game/start.sh", kGame);
  write_executable(base + "/game/bin/start.sh", kBinGame);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  write_file(base + "/game/readme.txt", text);
}

// Every path below `root` (with file contents), leaving out `skip`.
std::map<std::string, std::string> listing(const std::string& root, const std::string& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links, so symlinks are checked apart and recorded, like directories,
    // with an empty string.
    out[it->path().string()] = it->is_regular_file() && !it->is_symlink() ? read_file(it->path().string()) : "";
  }
  return out;
}

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools);
    // extract_archive gets tools as its private folder, and the system 7zz is copied there as
    // 7z.exe.
    fs::copy_file("/usr/bin/7zz", tools + "7z.exe");
    fs::create_directories(downloads);
    fs::create_directories(tmp.path() + "/config");
    // user-dirs.dirs names the test Desktop, so the launcher lands inside the temporary folder.
    // The old XDG_CONFIG_HOME is kept for TearDown.
    write_file(tmp.path() + "/config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + desktop + "\"\n");
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_home = old;
    setenv("XDG_CONFIG_HOME", (tmp.path() + "/config").c_str(), 1);
    use_names(downloads, "demo.7z", "game", "start.sh");
    // State strings are set as GBK bytes; the expected shortcut file uses the same name in UTF-8.
    state.set(&StateFields::shortcut_name, gbk("Morwent[盾]"));
  }
  void TearDown() override {
    if (old_config_home)
      setenv("XDG_CONFIG_HOME", old_config_home->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

  void use_names(const std::string& dir, const std::string& file, const std::string& folder, const std::string& exe) {
    state.set(&StateFields::download_dir, gbk(dir));
    state.set(&StateFields::file_name, gbk(file));
    state.set(&StateFields::client_folder, gbk(folder));
    state.set(&StateFields::client_exe_path, gbk(exe));
  }

  // extract_archive on a worker thread while this thread is the UI thread.
  void run_extraction() {
    EventLoop run_loop;
    // This loop is adopted by the test thread before the worker starts, so updates posted from the
    // worker run here. The worker quits it once extract_archive returns, and join follows.
    AppContext run_ctx{state, settings, ui, run_loop, tools, tmp.path()};
    run_loop.adopt_current_thread();
    std::thread worker([&] {
      extract_archive(run_ctx);
      run_loop.quit();
    });
    run_loop.run();
    worker.join();
  }

  // A refused or failed install leaves the flag unset, the exit timer unarmed, the stage label off
  // its success text, no launcher and no message.
  void expect_not_installed() {
    EXPECT_FALSE(state.get(&StateFields::extraction_done));
    EXPECT_EQ(ui.props(Role::exit_timer).timer_period, 0);
    EXPECT_NE(ui.text(Role::stage_label), gbk("解压完成"));
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_TRUE(ui.messages().empty());
  }

  // Members are built in declaration order: tmp first, because the paths come from it, and ctx
  // last, because it refers to the members above it.
  TempDir tmp;
  std::string tools = tmp.path() + "/private/";
  std::string downloads = tmp.path() + "/downloads";
  std::string desktop = tmp.path() + "/Desktop";
  std::string shortcut = desktop + "/Morwent[盾].desktop";
  std::optional<std::string> old_config_home;
  Settings settings;
  DownloaderState state;
  RecordingUi ui;
  EventLoop loop;
  AppContext ctx{state, settings, ui, loop, tools, tmp.path()};
};

// One archive big enough that 7-Zip reports progress while it unpacks,
// made once for the suite.
class ExtractionWithProgress : public Extraction {
 protected:
  static void SetUpTestSuite() {
    big = new TempDir;
    std::string base = big->path() + "/src";
    write_executable(base + "/game/start.sh", kGame);
    // Text of random base64 characters: 7-Zip needs a second or more to
    // unpack it, so several progress lines appear.
    std::string data(64 << 20, '\0');
    // Each 64-bit random value fills 8 characters from successive 6-bit slices. The fixed seed
    // makes the 64 MiB file identical on every run.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937_64 random(42);
    for (size_t i = 0; i < data.size(); i += 8) {
      std::uint64_t r = random();
      for (size_t k = 0; k < 8 && i + k < data.size(); ++k) data[i + k] = alphabet[(r >> (k * 6)) & 63];
    }
    write_file(base + "/game/data.txt", data);
    pack(base, "game", big->path() + "/demo.7z");
  }
  static void TearDownTestSuite() {
    delete big;
    big = nullptr;
  }
  static TempDir* big;
};
TempDir* ExtractionWithProgress::big = nullptr;

TEST_F(ExtractionWithProgress, ProgressReachesTheWindowThenTheGameStartsWithItsLauncher) {
  fs::copy_file(big->path() + "/demo.7z", downloads + "/demo.7z");
  run_extraction();

  std::vector<std::string> log = ui.log();
  // Finds the first percentage strictly between 0 and 100, proving progress reached the window
  // before the end.
  auto first_partial = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    const std::string prefix = "set_text percent_label ";
    if (line.rfind(prefix, 0) != 0 || line.back() != '%') return false;
    int n = std::atoi(line.c_str() + prefix.size());
    return n >= 1 && n <= 99;
  });
  auto done = std::find(log.begin(), log.end(), "set_text stage_label " + gbk("解压完成"));
  ASSERT_NE(first_partial, log.end()) << "no percentage between 1 and 99";
  ASSERT_NE(done, log.end());
  EXPECT_LT(first_partial, done);
  // The progress stage text must appear no later than that first partial percentage.
  EXPECT_NE(std::find(log.begin(), first_partial + 1, "set_text stage_label " + gbk("解压进度")), log.end());
  auto statuses = ui.texts_written(Role::status_label);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "game/data.txt"), statuses.end());

  // After success, the bar and label read 100, the status shows the success text, and the exit
  // timer is armed at 3000.
  EXPECT_EQ(ui.props(Role::progress_bar).progress, 100);
  EXPECT_EQ(ui.text(Role::percent_label), "100%");
  EXPECT_EQ(ui.text(Role::status_label), gbk("解压完成"));
  EXPECT_EQ(ui.props(Role::exit_timer).timer_period, 3000);
  EXPECT_TRUE(state.get(&StateFields::extraction_done));
  EXPECT_EQ(fs::file_size(downloads + "/game/data.txt"), 64u << 20);

  ASSERT_TRUE(wait_for_file(downloads + "/game/game_ran.txt"));
  EXPECT_EQ(read_file(downloads + "/game/game_ran.txt"), "game ran\n");
  EXPECT_NE(read_file(shortcut).find("\nExec=\"" + downloads + "/game/start.sh\"\n"), std::string::npos);
}

TEST_F(Extraction, NamesWithShellCharactersAndHashSeparatorInstallAndStartTheRightProgram) {
  struct Case {
    std::string dir;  // below the test folder
    std::string archive;
    std::string exe;  // as the configuration sends it
    std::string stored_exe;
    // '#' in the configured program name separates folders and is stored as '/'. The second case
    // puts quotes, $(...), backticks and shell operators into both folder and archive names. The
    // third uses non-ASCII names and an archive name starting with '-'.
    std::string marker;
  } cases[] = {
      {"plain", "demo.7z", "bin#start.sh", "bin/start.sh", "bin game ran\n"},
      {"it's \"odd\" $(touch pwned) `touch pwned2` ; & | x", "de mo \"1\".7z", "start.sh", "start.sh", "game ran\n"},
      {"中文 目录", "-demo.7z", "bin#start.sh", "bin/start.sh", "bin game ran\n"},
  };
  std::string src = tmp.path() + "/src";
  make_small_game(src);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    std::string dir = tmp.path() + "/" + c.dir;
    fs::create_directories(dir);
    pack(src, "game", dir + "/" + c.archive);
    use_names(dir, c.archive, "game", c.exe);
    // State and desktop are shared across cases, so each case starts with no launcher and the
    // success flag cleared.
    fs::remove(shortcut);
    state.set(&StateFields::extraction_done, false);

    run_extraction();

    EXPECT_TRUE(state.get(&StateFields::extraction_done));
    EXPECT_EQ(to_utf8(state.get(&StateFields::client_exe_path)), c.stored_exe);
    // The game runs in the client folder, whichever program it is.
    ASSERT_TRUE(wait_for_file(dir + "/game/game_ran.txt"));
    EXPECT_EQ(read_file(dir + "/game/game_ran.txt"), c.marker);
    std::string entry = read_file(shortcut);
    std::string exe = dir + "/game/" + c.stored_exe;
    // Exec and Path use the launcher's own quoting helpers; Path is the program's folder with a
    // trailing slash.
    EXPECT_NE(entry.find("\nExec=" + desktop_exec_arg(exe) + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nPath=" + desktop_string(fs::path(exe).parent_path().string() + "/") + "\n"),
              std::string::npos)
        << entry;
  }
  // No command embedded in the names ran, neither in the test folder nor in the current directory.
  for (const char* trap : {"pwned", "pwned2", "x"}) {
    EXPECT_FALSE(fs::exists(tmp.path() + "/" + trap)) << trap;
    EXPECT_FALSE(fs::exists(fs::current_path() / trap)) << trap;
  }
}

TEST_F(Extraction, DamagedOrMissingArchiveLeavesTheWindowOpenAndStartsNothing) {
  std::string src = tmp.path() + "/src";
  make_small_game(src);
  std::string good = tmp.path() + "/good.7z";
  pack(src, "game", good, {"-mx=5", "-mf=off"});
  std::string bytes = read_file(good);
  struct Case {
    const char* what;
    std::string archive;  // nullopt-like: empty means no file at all
  } cases[] = {
      {"bytes changed in the packed data", [&] {
         std::string b = bytes;
         // Flips bits in 64 bytes starting a third of the way into the archive.
         for (size_t i = b.size() / 3; i < b.size() / 3 + 64; ++i) b[i] = static_cast<char>(b[i] ^ 0x5a);
         return b;
       }()},
      {"cut in half", bytes.substr(0, bytes.size() / 2)},
      {"not an archive", std::string(4096, 'x')},
      {"missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    if (!c.archive.empty()) write_file(downloads + "/demo.7z", c.archive);
    run_extraction();
    expect_not_installed();
    EXPECT_FALSE(fs::exists(downloads + "/game/game_ran.txt"));
  }
}

TEST_F(Extraction, NamesThatLeaveTheFolderAreNotUnpacked) {
  std::string src = tmp.path() + "/src";
  make_small_game(src);
  pack(src, "game", downloads + "/demo.7z");
  // A copy one level up means '../demo.7z' names a real archive that must still be refused.
  fs::copy_file(downloads + "/demo.7z", tmp.path() + "/demo.7z");
  struct Case {
    std::string file, folder, exe;
  } cases[] = {
      {"../demo.7z", "game", "start.sh"},
      {"sub/demo.7z", "game", "start.sh"},
      {"demo.7z", "../game", "start.sh"},
      {"demo.7z", "/tmp/game", "start.sh"},
      {"demo.7z", "game", "..#..#start.sh"},
      {"demo.7z", "game", "..\\start.sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.folder + " " + c.exe);
    use_names(downloads, c.file, c.folder, c.exe);
    run_extraction();
    EXPECT_FALSE(fs::exists(downloads + "/game"));
    EXPECT_FALSE(fs::exists(tmp.path() + "/game"));
    expect_not_installed();
  }
}

TEST_F(Extraction, HostileArchiveWritesNothingOutsideTheChosenFolder) {
  std::string outside = tmp.path() + "/outside";
  fs::create_directories(outside);
  write_file(outside + "/target.txt", "original");
  write_file(outside + "/hard_target.txt", "original");
  std::string archive = downloads + "/demo.tar";
  ProcessRunner::run_program({"python3", test::source_dir() + "/tests/install/hostile_archive.py", archive, outside});
  ASSERT_TRUE(fs::exists(archive));
  use_names(downloads, "demo.tar", "game", "start_link.sh");
  // Snapshot of the whole test folder except downloads, compared byte for byte after extraction.
  auto before = listing(tmp.path(), downloads);

  run_extraction();

  EXPECT_EQ(listing(tmp.path(), downloads), before);
  // Nothing below the folder leads out of it either.
  std::string root = fs::canonical(downloads).string() + "/";
  for (const auto& entry : fs::recursive_directory_iterator(downloads)) {
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
    // Each entry must resolve, links followed, inside downloads. The appended slash keeps a
    // sibling such as downloads2 from matching the prefix.
    EXPECT_EQ((fs::weakly_canonical(entry.path()).string() + "/").rfind(root, 0), 0u) << entry.path();
  }
  expect_not_installed();
}

TEST_F(Extraction, EndsOnlyTheDownloadEngineStartedFromThePrivateFolder) {
  std::string src = tmp.path() + "/src";
  make_small_game(src);
  pack(src, "game", downloads + "/demo.7z");
  // Stand-ins for aria2 under its written name: ours, and one elsewhere.
  std::string other_dir = tmp.path() + "/other/";
  fs::create_directories(other_dir);
  // Two copies of sleep under the same file name, one in tools and one elsewhere, each set to run
  // 600 seconds. Only their folders tell them apart.
  fs::copy_file("/bin/sleep", tools + "derod2a.exe");
  fs::copy_file("/bin/sleep", other_dir + "derod2a.exe");
  auto start = [](const std::string& path) {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("600"), nullptr};
    posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    return pid;
  };
  pid_t ours = start(tools + "derod2a.exe");
  pid_t theirs = start(other_dir + "derod2a.exe");
  ASSERT_GT(ours, 0);
  ASSERT_GT(theirs, 0);

  run_extraction();

  int status = 0;
  // Already ended: WNOHANG finds it at once.
  ASSERT_EQ(waitpid(ours, &status, WNOHANG), ours);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The copy outside tools still runs, so WNOHANG returns 0; the test then kills and reaps it
  // itself.
  EXPECT_EQ(waitpid(theirs, &status, WNOHANG), 0);
  kill(theirs, SIGKILL);
  waitpid(theirs, &status, 0);
  EXPECT_TRUE(state.get(&StateFields::extraction_done));
}

// The handler alone, on the UI thread, with chunks as 7-Zip writes them.
class ExtractOutput : public Extraction {
 protected:
  // Calls the handler on the test thread, which adopts the fixture's loop, and keeps each return
  // value.
  void feed(const std::vector<std::string>& chunks) {
    loop.adopt_current_thread();
    for (const auto& chunk : chunks) results.push_back(on_extract_output(ctx, chunk));
  }
  std::vector<bool> results;
};

TEST_F(ExtractOutput, PercentageAndStatusRules) {
  // Progress counts only as ' NN% count - path' with a space before NN: the path becomes the
  // status and NN sets the bar and label. After backspace redraws, the text after the last
  // backspace run holds, and a redraw that only erases keeps the earlier text. A later chunk
  // without progress leaves the status empty.
  struct Case {
    std::vector<std::string> chunks;
    std::string status;
    std::string percent;  // "" when never written
    int bar;
  } cases[] = {
      {{" 45% 12 - game/data.bin"}, "game/data.bin", "45%", 45},
      {{" 45% 12 - game/a", "Extracting archive: demo.7z\n"}, "", "45%", 45},
      {{"100% 3 - game/x"}, "game/x", "", 0},  // no space before the number
      {{"  0%"}, "", "", 0},
      // 7-Zip redraws its line: backspaces, blanks, backspaces, new text.
      {{"\b\b\b\b    \b\b\b\b  7% 1 - game/a.bin"}, "game/a.bin", "7%", 7},
      {{"\b\b  3% 1 - game/a\b\b\b\b\b\b\b\b\b\b\b\b\b          \b\b\b\b\b\b\b\b\b\b 12% 2 - game/b"}, "game/b", "12%", 12},
      {{" 45% 12 - game/a\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b               \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"}, "game/a", "45%", 45},
      {{"\b\b\b\b    \b\b\b\bEverything is", " Ok"}, "", "", 0},
      {{" 45% 12 - 游戏/数据.bin"}, "游戏/数据.bin", "45%", 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunks.back());
    RecordingUi fresh;
    // A fresh RecordingUi per case keeps earlier texts out, while state and loop are shared.
    AppContext local{state, settings, fresh, loop, tools, tmp.path()};
    loop.adopt_current_thread();
    for (const auto& chunk : c.chunks) EXPECT_FALSE(on_extract_output(local, gbk(chunk)));
    EXPECT_EQ(fresh.text(Role::status_label), gbk(c.status));
    EXPECT_EQ(fresh.text(Role::percent_label), c.percent);
    EXPECT_EQ(fresh.props(Role::progress_bar).progress, c.bar);
    // The stage label changes to the progress text only when a percentage was written.
    EXPECT_EQ(fresh.text(Role::stage_label), c.percent.empty() ? "" : gbk("解压进度"));
  }
  EXPECT_FALSE(state.get(&StateFields::extraction_done));
}

TEST_F(ExtractOutput, SuccessInTheSameChunkAsProgressShowsBothInOrderAndArmsTheTimer) {
  // No game at the named place: nothing is started or linked, the timer still runs.
  feed({" 45% 12 - game/a\nEverything is Ok\n\nFiles: 2\n"});
  EXPECT_EQ(results, (std::vector<bool>{true}));
  std::vector<std::string> log = ui.log();
  auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  // Within one chunk, 45% is shown before success's 100%, for bar, label and stage alike.
  EXPECT_LT(at("progress progress_bar 45"), at("progress progress_bar 100"));
  EXPECT_LT(at("set_text percent_label 45%"), at("set_text percent_label 100%"));
  EXPECT_LT(at("set_text stage_label " + gbk("解压进度")), at("set_text stage_label " + gbk("解压完成")));
  EXPECT_EQ(ui.text(Role::status_label), gbk("解压完成"));
  EXPECT_EQ(ui.props(Role::exit_timer).timer_period, 3000);
  EXPECT_TRUE(state.get(&StateFields::extraction_done));
  EXPECT_FALSE(fs::exists(shortcut));
}

TEST_F(ExtractOutput, SuccessSplitAcrossChunksIsNotSeenAndOutputAfterSuccessIsIgnored) {
  feed({"Everything is", " Ok\n"});
  // Neither half of the split success line counts on its own.
  EXPECT_EQ(results, (std::vector<bool>{false, false}));
  EXPECT_FALSE(state.get(&StateFields::extraction_done));
  EXPECT_EQ(ui.props(Role::exit_timer).timer_period, 0);

  feed({"\nEverything is Ok\n", " 50% 1 - late"});
  // After success, later progress returns false and leaves 100% and the success status in place.
  EXPECT_EQ(results.back(), false);
  EXPECT_EQ(ui.text(Role::percent_label), "100%");
  EXPECT_EQ(ui.text(Role::status_label), gbk("解压完成"));
}

TEST_F(ExtractOutput, GameIsNotStartedWhenItsNameLeadsOutOfTheFolder) {
  // A program outside, reachable by "..": never started.
  write_executable(tmp.path() + "/evil.sh", "#!/bin/sh\ntouch '" + tmp.path() + "/evil_ran'\n");
  write_executable(downloads + "/game/start.sh", kGame);
  // '..#..#evil.sh' becomes ../../evil.sh, which from downloads/game reaches the script in the
  // test folder.
  use_names(downloads, "demo.7z", "game", "..#..#evil.sh");
  feed({"Everything is Ok\n"});
  // A link inside the folder that points outside is handled the same way, though its name stays
  // inside.
  fs::create_symlink(tmp.path() + "/evil.sh", downloads + "/game/link.sh");
  state.set(&StateFields::extraction_done, false);
  use_names(downloads, "demo.7z", "game", "link.sh");
  feed({"Everything is Ok\n"});
  // Both success lines still count as completed and arm the exit timer; only the start and the
  // launcher are withheld.
  EXPECT_EQ(results, (std::vector<bool>{true, true}));
  EXPECT_EQ(ui.props(Role::exit_timer).timer_period, 3000);
  // The launcher is written only together with the start.
  EXPECT_FALSE(fs::exists(shortcut));
}

}  // namespace
}  // namespace morwent
