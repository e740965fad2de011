// The window-created handler: its steps in order, the two ways it stops
// the program, and the state it leaves behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "shell/startup.h"
#include "../support/recording_ui.h"
#include "util/code_page.h"

namespace morwent {
namespace {

using test::RecordingUi;

// Merges the hooks' calls with what the window saw, in the order it happened.
struct Timeline {
  RecordingUi& ui;
  std::vector<std::string> events;
  // How many window-log entries are already copied into events.
  std::size_t seen = 0;

  // Appends only the log entries not yet copied.
  void sync() {
    auto log = ui.log();
    for (; seen < log.size(); ++seen) events.push_back(log[seen]);
  }
  void hook(const std::string& name) {
    // Syncing first puts any window action taken before this hook ahead of it in events.
    sync();
    events.push_back("hook " + name);
  }
};

struct StartupFixture : ::testing::Test {
  Settings settings = [] {
    Settings s;
    s.title = "Morwent";
    s.access_key = "MWtest0123456789abcd";
    s.music_id = "224327";
    return s;
  }();
  DownloaderState state;
  RecordingUi ui;
  EventLoop loop;
  // The temp folder ends with a slash; music_file is expected as this folder plus "temp.mp3".
  AppContext ctx{state, settings, ui, loop, "/home/player/.cache/morwent/", "/opt/games/morwent"};
  Timeline timeline{ui, {}};
  // Members are set up in declaration order, so timeline exists before these hooks capture it.
  ShellHooks hooks = recording_hooks();

  ShellHooks recording_hooks() {
    ShellHooks h;
    // Returning false and 0 lets start-up go on past both checks.
    h.another_instance_running = [this](AppContext&) { timeline.hook("another_instance_running"); return false; };
    h.launch_aria2 = [this](AppContext&) { timeline.hook("launch_aria2"); return 0; };
    h.stop_running_extractor = [this](AppContext&) { timeline.hook("stop_running_extractor"); };
    h.write_tool_files = [this](AppContext&) { timeline.hook("write_tool_files"); };
    h.show_background = [this](AppContext&) { timeline.hook("show_background"); };
    h.attach_shadow = [this](AppContext&) { timeline.hook("attach_shadow"); };
    // This hook and open_config_channel record state values, which shows music_file and access_key
    // are set before they run.
    h.start_music = [this](AppContext& c) {
      timeline.hook("start_music " + c.state.get(&StateFields::music_file));
    };
    h.open_config_channel = [this](AppContext& c) {
      timeline.hook("open_config_channel " + c.state.get(&StateFields::access_key));
    };
    return h;
  }

  void SetUp() override { loop.adopt_current_thread(); }
};

TEST_F(StartupFixture, RunsEveryStepInOrder) {
  StartupOutcome outcome = run_startup(ctx, hooks);
  timeline.sync();

  EXPECT_TRUE(outcome.keep_running);
  // The instance check and the tool steps come before the title. Background and shadow come next,
  // then the folder box and the music buttons. Start is disabled, and music and the config channel
  // come last.
  std::vector<std::string> expected{
      "hook another_instance_running",
      "hook launch_aria2",
      "hook stop_running_extractor",
      "hook write_tool_files",
      "set_text main_window Morwent",
      "hook show_background",
      "hook attach_shadow",
      "set_text dir_edit /opt/games/morwent",
      "show music_pause_button",
      "hide music_play_button",
      "disable start_button",
      "hook start_music /home/player/.cache/morwent/temp.mp3",
      "hook open_config_channel MWtest0123456789abcd",
  };
  EXPECT_EQ(timeline.events, expected);
  EXPECT_TRUE(ui.messages().empty());
}

TEST_F(StartupFixture, FillsTheStateFromTheSettingsAndTheWindow) {
  // With a non-ASCII title and folder, the state and window must hold their gbk forms.
  // shortcut_name is expected as the title with a bracketed suffix.
  settings.title = "魔文特";
  ctx.program_dir = "/home/玩家/游戏";
  run_startup(ctx, hooks);

  StateFields s = state.snapshot();
  EXPECT_EQ(s.title, gbk("魔文特"));
  EXPECT_EQ(s.shortcut_name, gbk("魔文特[盾]"));
  EXPECT_EQ(s.access_key, "MWtest0123456789abcd");
  EXPECT_EQ(s.music_id, "224327");
  EXPECT_EQ(ui.text(Role::main_window), gbk("魔文特"));
  // The folder reaches the window as the same characters and is copied from it.
  EXPECT_EQ(ui.text(Role::dir_edit), gbk("/home/玩家/游戏"));
  EXPECT_EQ(s.download_dir, gbk("/home/玩家/游戏"));
  // The temp folder is ASCII, so music_file is compared without gbk.
  EXPECT_EQ(s.music_file, "/home/player/.cache/morwent/temp.mp3");
  EXPECT_FALSE(ui.props(Role::start_button).enabled);
  EXPECT_TRUE(ui.props(Role::music_pause_button).visible);
  EXPECT_FALSE(ui.props(Role::music_play_button).visible);
}

// The checks' return values, the expected message and the hooks expected to run before start-up
// stops.
struct StopCase {
  const char* name;
  bool another_instance;
  int aria2_result;
  const char* text;
  const char* title;
  MessageIcon icon;
  std::vector<std::string> hooks_run;
};

TEST_F(StartupFixture, StopsWithItsMessageWhenItCannotGoOn) {
  // A second instance stops after the first hook, and aria2 results 1 and 2 both stop after
  // launch_aria2 with the same message. Each case must end with keep_running false and exit code
  // 0.
  const StopCase cases[] = {
      {"second instance", true, 0, "程序已运行", "提示信息", MessageIcon::exclamation,
       {"hook another_instance_running"}},
      {"aria2 did not start", false, 1, "请重启电脑系统后用右键管理员模式运行本软件", "错误提示", MessageIcon::none,
       {"hook another_instance_running", "hook launch_aria2"}},
      {"aria2 did not answer", false, 2, "请重启电脑系统后用右键管理员模式运行本软件", "错误提示", MessageIcon::none,
       {"hook another_instance_running", "hook launch_aria2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh window and timeline per case keep messages and logs from earlier cases out. The
    // state and loop are shared.
    RecordingUi fresh_ui;
    Timeline line{fresh_ui, {}};
    AppContext fresh{state, settings, fresh_ui, loop, ctx.temp_dir, ctx.program_dir};
    ShellHooks h;
    h.another_instance_running = [&](AppContext&) { line.hook("another_instance_running"); return c.another_instance; };
    h.launch_aria2 = [&](AppContext&) { line.hook("launch_aria2"); return c.aria2_result; };
    h.stop_running_extractor = [&](AppContext&) { line.hook("stop_running_extractor"); };
    h.write_tool_files = [&](AppContext&) { line.hook("write_tool_files"); };
    h.open_config_channel = [&](AppContext&) { line.hook("open_config_channel"); };

    StartupOutcome outcome = run_startup(fresh, h);

    EXPECT_FALSE(outcome.keep_running);
    EXPECT_EQ(outcome.exit_code, 0);
    std::vector<std::string> hooks_run;
    // Only hook events are compared; window entries are filtered out.
    for (const auto& e : line.events) {
      if (e.starts_with("hook ")) hooks_run.push_back(e);
    }
    EXPECT_EQ(hooks_run, c.hooks_run);
    auto shown = fresh_ui.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, gbk(c.text));
    EXPECT_EQ(shown[0].title, gbk(c.title));
    EXPECT_EQ(shown[0].icon, c.icon);
    // Nothing of the window was dressed.
    EXPECT_TRUE(fresh_ui.texts_written(Role::dir_edit).empty());
  }
}

TEST_F(StartupFixture, DefaultHooksLeaveAWorkingWindow) {
  // Only the steps that act on the machine are replaced: the test runner is
  // no second copy, and other tests' extractions must not be ended.
  ShellHooks defaults;
  defaults.another_instance_running = [](AppContext&) { return false; };
  defaults.stop_running_extractor = [](AppContext&) {};
  // The remaining steps run as a default ShellHooks leaves them. The test only needs start-up to
  // go on, fill the folder box and show no message.
  StartupOutcome outcome = run_startup(ctx, defaults);
  EXPECT_TRUE(outcome.keep_running);
  EXPECT_EQ(ui.text(Role::dir_edit), "/opt/games/morwent");
  EXPECT_TRUE(ui.messages().empty());
}

}  // namespace
}  // namespace morwent
