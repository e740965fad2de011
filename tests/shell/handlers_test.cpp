// The window's handlers: browse, start, the music pair and the exit timer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/event_loop.h"
#include "shell/handlers.h"
#include "../support/peer.h"
#include "../support/recording_ui.h"
#include "util/code_page.h"

namespace morwent {
namespace {

using test::RecordingUi;

// The hooks only append their names to calls, so tests see which hook ran and in what order,
// without real music or downloads.
struct HandlerFixture : ::testing::Test {
  Settings settings;
  DownloaderState state;
  RecordingUi ui;
  EventLoop loop;
  // The last argument is the program folder; "/opt/games/morwent" is what a cancelled browse is
  // expected to put back.
  AppContext ctx{state, settings, ui, loop, "/tmp/unused/", "/opt/games/morwent"};
  ShellHooks hooks;
  std::vector<std::string> calls;

  void SetUp() override {
    // Handlers are called straight from the test thread, so the loop must own this thread before
    // any handler runs.
    loop.adopt_current_thread();
    hooks.start_download = [this](AppContext&) { calls.push_back("start_download"); };
    hooks.music_pause = [this](AppContext&) { calls.push_back("music_pause"); };
    hooks.music_play = [this](AppContext&) { calls.push_back("music_play"); };
  }
};

TEST_F(HandlerFixture, BrowseTakesTheChosenFolderAndCancelPutsTheProgramFolderBack) {
  struct Step {
    std::string answer;  // "" = cancelled
    std::string shown;
  };
  // Each cancel follows a different earlier choice, which shows that cancel restores the program
  // folder rather than keeping the last pick.
  const Step steps[] = {
      {"/data/games", "/data/games"},
      {gbk("/data/游戏"), gbk("/data/游戏")},
      {"", "/opt/games/morwent"},  // whatever was chosen before
      {"/mnt/big", "/mnt/big"},
      {"", "/opt/games/morwent"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.answer);
    ui.answer_folder_chooser(step.answer);
    on_browse_clicked(ctx);
    // The prompt is compared in its gbk form, the form the window receives.
    EXPECT_EQ(ui.last_folder_prompt(), gbk("选择保存和安装的目录"));
    EXPECT_EQ(ui.text(Role::dir_edit), step.shown);
    // The box and the stored download folder must agree after every click, cancel included.
    EXPECT_EQ(state.get(&StateFields::download_dir), step.shown);
  }
}

TEST_F(HandlerFixture, TypedTextIsNotTakenOver) {
  ui.answer_folder_chooser("/data/games");
  on_browse_clicked(ctx);
  // Typing changes only the box; the state still holds the folder that browse stored.
  ui.set_text(Role::dir_edit, "/somewhere/typed");
  on_start_clicked(ctx, hooks);  // status is not "OK": nothing reads the box
  EXPECT_EQ(state.get(&StateFields::download_dir), "/data/games");
}

TEST_F(HandlerFixture, StartOnlyActsOnExactlyOK) {
  // Only the exact bytes "OK" start: case, leading or trailing spaces, a newline, a longer word or
  // other text all leave start_download uncalled.
  const std::pair<std::string, bool> cases[] = {
      {"", false},   {"ok", false},  {"OK ", false}, {" OK", false},
      {"OK\n", false}, {gbk("解析失败"), false}, {"OKAY", false}, {"OK", true},
  };
  for (const auto& [status, starts] : cases) {
    SCOPED_TRACE(status);
    // Cleared per case, so the size counts only this press.
    calls.clear();
    state.set(&StateFields::status_text, status);
    on_start_clicked(ctx, hooks);
    EXPECT_EQ(calls.size(), starts ? 1u : 0u);
  }
}

TEST_F(HandlerFixture, MusicButtonsSwapEachTime) {
  // Three rounds show the swap keeps working: pause shows play and hides pause, play does the
  // reverse, and each click calls its hook once.
  for (int round = 0; round < 3; ++round) {
    on_music_pause_clicked(ctx, hooks);
    EXPECT_TRUE(ui.props(Role::music_play_button).visible);
    EXPECT_FALSE(ui.props(Role::music_pause_button).visible);
    on_music_play_clicked(ctx, hooks);
    EXPECT_TRUE(ui.props(Role::music_pause_button).visible);
    EXPECT_FALSE(ui.props(Role::music_play_button).visible);
  }
  std::vector<std::string> expected;
  for (int round = 0; round < 3; ++round) {
    expected.push_back("music_pause");
    expected.push_back("music_play");
  }
  EXPECT_EQ(calls, expected);
}

// Written by an exit routine of the child; terminate must skip it.
std::string g_exit_marker;

// The child's atexit routine would create the marker file. Returning would print to stderr and
// exit with code 3. So code 0, empty stderr and no marker together show on_exit_timer ended the
// process at once without running exit routines.
TEST_F(HandlerFixture, ExitTimerEndsTheProcessAtOnceWithCodeZero) {
  test::TempDir dir;
  g_exit_marker = dir.path() + "/exit-routine-ran";
  EXPECT_EXIT(
      {
        std::atexit([] { std::ofstream(g_exit_marker) << "ran"; });
        on_exit_timer(ctx, ShellHooks{});
        std::fprintf(stderr, "returned\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "^$");
  // Checked in the parent, after the child has ended.
  EXPECT_FALSE(std::filesystem::exists(g_exit_marker));
}

}  // namespace
}  // namespace morwent
