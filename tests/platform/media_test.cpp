/*
 * Drives MediaPlayer through its text commands (open with an alias, play, pause, close, status)
 * against MP3 files that GStreamer builds at test time. The suite makes an eight-second tone, a
 * one-second tone and an HTML page named like an MP3 once, in a shared temporary folder, and each
 * test gets a fresh player whose silent output still runs in real time. Tests poll status replies
 * for positions and modes, check the error code of each failing command, and check that a close on
 * one thread ends a blocking play wait on another.
 */
#include "platform/media.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../support/peer.h"

namespace morwent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Writes an MP3 of a quiet tone, about `seconds` long, with GStreamer itself.
bool make_mp3(const std::string& path, double seconds) {
  gst_init(nullptr, nullptr);
  // Length is set by buffer count, with each buffer taken as 1024 samples at 44100 Hz: 8 seconds
  // gives 352800 / 1024 = 344 whole buffers, plus one.
  const int buffers = static_cast<int>(seconds * 44100 / 1024) + 1;
  std::string description = "audiotestsrc num-buffers=" + std::to_string(buffers) +
                            " volume=0.1 ! audioconvert ! lamemp3enc ! filesink location=\"" + path + "\"";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    g_clear_error(&error);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Blocks up to two minutes for end of stream or an error; only end of stream counts as success,
  // and a timeout gives a null message and false.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // The pipeline goes back to the NULL state before its last reference is dropped, as GStreamer
  // needs for teardown.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

// Polls every 10 ms until the deadline, then checks once more so a condition met right at the
// deadline still passes.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

class MediaTest : public ::testing::Test {
 protected:
  // Files are built once for the whole suite; the last one is HTML text under an .mp3 name, for
  // the cannot_play case.
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    dir_ = new test::TempDir();
    long_track_ = dir_->path() + "/long track.mp3";  // a blank in the name, as in user folders
    short_track_ = dir_->path() + "/short.mp3";
    not_audio_ = dir_->path() + "/notes.mp3";
    ASSERT_TRUE(make_mp3(long_track_, 8.0));
    ASSERT_TRUE(make_mp3(short_track_, 1.0));
    test::write_file(not_audio_, "<html><body>404 Not Found</body></html>");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string open_command(const std::string& file, const std::string& alias) {
    return "open \"" + file + "\" alias " + alias;
  }

  // Milliseconds from "status <alias> position"; -1 when the command fails.
  long long position(const std::string& alias) {
    std::string reply;
    if (player_.send("status " + alias + " position", &reply) != MediaError::ok) return -1;
    // A successful reply must be a decimal number; std::stoll throws otherwise.
    return std::stoll(reply);
  }
  std::string mode(const std::string& alias) {
    std::string reply;
    // The error code is ignored; callers compare only the reply text.
    player_.send("status " + alias + " mode", &reply);
    return reply;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline std::string long_track_;
  static inline std::string short_track_;
  static inline std::string not_audio_;
  // Each test gets its own player on the silent output, so aliases never carry over between tests.
  MediaPlayer player_{AudioOutput::silent};
};

TEST_F(MediaTest, PauseHoldsThePositionAndPlayResumesFromIt) {
  ASSERT_EQ(player_.send(open_command(long_track_, "1001")), MediaError::ok);
  EXPECT_TRUE(player_.is_silent("1001"));
  EXPECT_EQ(position("1001"), 0);

  const auto started = Clock::now();
  ASSERT_EQ(player_.send("play 1001"), MediaError::ok);
  ASSERT_TRUE(wait_for([&] { return position("1001") >= 700; }));
  // The silent sink keeps real time: the track never runs ahead of the clock.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  // Allows 250 ms of slack over the wall-clock time since play was sent.
  EXPECT_LE(position("1001"), elapsed + 250);

  ASSERT_EQ(player_.send("pause 1001"), MediaError::ok);
  ASSERT_TRUE(wait_for([&] { return mode("1001") == "paused"; }));
  const long long paused_at = position("1001");
  EXPECT_GE(paused_at, 700);
  std::this_thread::sleep_for(600ms);  // time passes; a held position must not move
  EXPECT_NEAR(position("1001"), paused_at, 50);

  // Resume as the play button does: the open of the open alias fails and
  // play continues the same track where it stopped.
  EXPECT_EQ(player_.send(open_command(long_track_, "1001")), MediaError::duplicate_alias);
  ASSERT_EQ(player_.send("play 1001"), MediaError::ok);
  const long long first_after_resume = position("1001");
  // A restart from the beginning would read about 0, far below paused_at − 50, so this catches it.
  EXPECT_GE(first_after_resume, paused_at - 50);
  ASSERT_TRUE(wait_for([&] { return position("1001") >= paused_at + 500; }));
  EXPECT_EQ(mode("1001"), "playing");
}

TEST_F(MediaTest, PlayWaitReturnsAtTheEndOfTheTrack) {
  ASSERT_EQ(player_.send(open_command(short_track_, "tune")), MediaError::ok);
  const auto started = Clock::now();
  // With the wait keyword, send returns only when the track has ended, after which its mode is
  // stopped.
  ASSERT_EQ(player_.send("play tune wait"), MediaError::ok);
  // Real time again: a one-second track cannot end much sooner.
  EXPECT_GE(Clock::now() - started, 800ms);
  EXPECT_EQ(mode("tune"), "stopped");
  EXPECT_EQ(player_.send("close tune"), MediaError::ok);
}

TEST_F(MediaTest, CommandsReportTheirFailures) {
  ASSERT_EQ(player_.send(open_command(long_track_, "Song")), MediaError::ok);
  struct Case {
    std::string command;
    MediaError expected;
  };
  // Unknown aliases, missing or folder paths, non-audio data, an alias differing only in case, an
  // unclosed quote, a wrong keyword, an unknown verb, an empty command and a verb with no alias
  // each map to their own error code.
  const Case cases[] = {
      {"play nothing", MediaError::invalid_device_name},
      {"pause nothing", MediaError::invalid_device_name},
      {"close nothing", MediaError::invalid_device_name},
      {open_command(dir_->path() + "/missing.mp3", "x"), MediaError::file_not_found},
      {open_command(dir_->path(), "x"), MediaError::file_not_found},  // a folder
      {open_command(not_audio_, "x"), MediaError::cannot_play},
      {open_command(short_track_, "SONG"), MediaError::duplicate_alias},  // aliases ignore case
      {"open \"" + short_track_ + " alias x", MediaError::unrecognized_command},
      {"open \"" + short_track_ + "\" as x", MediaError::unrecognized_keyword},
      {"play song slowly", MediaError::unrecognized_keyword},
      {"status song colour", MediaError::unrecognized_keyword},
      {"rewind song", MediaError::unrecognized_command},
      {"", MediaError::unrecognized_command},
      {"play", MediaError::missing_parameter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player_.send(c.command), c.expected) << c.command;
  }
  // A failed open leaves nothing behind under its alias.
  EXPECT_EQ(player_.send("play x"), MediaError::invalid_device_name);
  EXPECT_EQ(player_.send(open_command(short_track_, "x")), MediaError::ok);
}

TEST_F(MediaTest, CloseForgetsTheAliasSoItCanBeOpenedAgain) {
  ASSERT_EQ(player_.send(open_command(long_track_, "a")), MediaError::ok);
  ASSERT_EQ(player_.send("play a"), MediaError::ok);
  ASSERT_TRUE(wait_for([&] { return position("a") > 0; }));
  ASSERT_EQ(player_.send("close a"), MediaError::ok);
  // Once closed, the alias is unknown to both play and close.
  EXPECT_EQ(player_.send("play a"), MediaError::invalid_device_name);
  EXPECT_EQ(player_.send("close a"), MediaError::invalid_device_name);
  ASSERT_EQ(player_.send(open_command(long_track_, "a")), MediaError::ok);
  EXPECT_EQ(position("a"), 0);  // a fresh start, not the old position
}

TEST_F(MediaTest, CloseWakesAPlayWaitOnAnotherThread) {
  ASSERT_EQ(player_.send(open_command(long_track_, "w")), MediaError::ok);
  MediaError waited = MediaError::cannot_play;
  // waited is written by the thread and read only after join.
  std::thread waiter([&] { waited = player_.send("play w wait"); });
  // A position above 0 shows playback has started before close is sent.
  ASSERT_TRUE(wait_for([&] { return position("w") > 0; }));
  EXPECT_EQ(player_.send("close w"), MediaError::ok);
  waiter.join();  // ends well before the eight-second track would
  EXPECT_EQ(waited, MediaError::ok);
}

TEST(MediaOutputTest, AutomaticOutputPlaysWithOrWithoutADevice) {
  test::TempDir dir;
  const std::string file = dir.path() + "/t.mp3";
  ASSERT_TRUE(make_mp3(file, 3.0));
  MediaPlayer player;  // this machine may have no sound card: then the silent sink
  ASSERT_EQ(player.send("open \"" + file + "\" alias m"), MediaError::ok);
  ASSERT_EQ(player.send("play m"), MediaError::ok);
  std::string reply;
  // Only checks that the position passes 200 ms within the default 60 s limit, whichever output
  // was chosen.
  ASSERT_TRUE(wait_for([&] {
    return player.send("status m position", &reply) == MediaError::ok && std::stoll(reply) > 200;
  }));
}

}  // namespace
}  // namespace morwent
