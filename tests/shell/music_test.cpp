/*
 * Tests fetching the background track from a local music service and controlling it through the
 * pause and play handlers. MusicTest builds an AppContext whose temp folder is a fresh TempDir. It
 * stores music id 224327 and the track path in the state, and routes the pause and play hooks to
 * pause_music and resume_music on one MediaPlayer. Tests point the service base URL at a peer
 * process and call start_music. They then check the file, the peer's request log, the player's
 * status replies and which button is visible. The fetch time-out and the track address are tested
 * on their own through fetch_music and music_url.
 */
#include "shell/music.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "../support/peer.h"
#include "../support/ports.h"
#include "../support/recording_ui.h"
#include "platform/event_loop.h"
#include "shell/handlers.h"
#include "shell/shell_hooks.h"
#include "util/code_page.h"

namespace morwent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls every 10 ms until the condition holds or the limit passes. It checks once more after the
// deadline, so a condition that became true during the last sleep still counts.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

using test::free_port;

class MusicTest : public ::testing::Test {
 protected:
  // dir_ is declared before ctx_, so its path exists when ctx_ is built. The trailing slash lets
  // track_path append the file name directly.
  MusicTest() : ctx_{state_, settings_, ui_, loop_, dir_.path() + "/", dir_.path()} {
    loop_.adopt_current_thread();
    state_.set(&StateFields::music_id, std::string("224327"));
    state_.set(&StateFields::music_file, utf8_to_text(ctx_.temp_dir + "temp.mp3"));
    // Both hooks use media_, the same player start_music opens the track in, so pause and resume
    // act on the fetched track.
    hooks_.music_pause = [this](AppContext& ctx) { pause_music(ctx, media_); };
    hooks_.music_play = [this](AppContext& ctx) { resume_music(ctx, media_); };
    // Pause shown and play hidden is the state start-up leaves, so the first pause click is
    // expected to swap them.
    ui_.set_visible(Role::music_pause_button, true);
    ui_.set_visible(Role::music_play_button, false);
  }

  std::string track_path() const { return ctx_.temp_dir + "temp.mp3"; }
  void use_service(int port) { settings_.music_base_url = "http://127.0.0.1:" + std::to_string(port); }

  // Returns -1 when the player reports an error, as when no track is open; otherwise it parses the
  // reply as a number.
  long long position() {
    std::string reply;
    if (media_.send("status 1001 position", &reply) != MediaError::ok) return -1;
    return std::stoll(reply);
  }
  // The error code is ignored; callers only compare the reply with "paused".
  std::string mode() {
    std::string reply;
    media_.send("status 1001 mode", &reply);
    return reply;
  }
  bool pause_shown() { return ui_.props(Role::music_pause_button).visible; }
  bool play_shown() { return ui_.props(Role::music_play_button).visible; }

  test::TempDir dir_;
  DownloaderState state_;
  Settings settings_;
  test::RecordingUi ui_;
  EventLoop loop_;
  AppContext ctx_;
  MediaPlayer media_{AudioOutput::silent};
  ShellHooks hooks_;
};

TEST_F(MusicTest, FetchesTheTrackAndTheButtonsPauseAndResumeIt) {
  test::TempDir record_dir;
  const std::string record = record_dir.path() + "/requests.jsonl";
  test::PeerProcess peer = test::PeerProcess::start("music_peer.py", {"--record", record});
  ASSERT_TRUE(peer);
  use_service(peer.port());

  start_music(ctx_, media_);

  const std::string bytes = test::read_file(track_path());
  // A real track is over 10000 bytes and begins either with "ID3" or with the byte 0xFF.
  ASSERT_GT(bytes.size(), 10000u);
  EXPECT_TRUE(bytes.rfind("ID3", 0) == 0 || static_cast<unsigned char>(bytes[0]) == 0xFF);
  // No ".part" file may remain next to the finished track.
  EXPECT_FALSE(std::filesystem::exists(track_path() + ".part"));
  const std::string log = test::read_file(record);
  // The log must hold the first request, with id=224327.mp3 as its query, and then the request to
  // /media/224327.mp3 that the peer redirected to.
  EXPECT_NE(log.find(R"("path": "/song/media/outer/url", "query": "id=224327.mp3")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("path": "/media/224327.mp3")"), std::string::npos) << log;  // the redirect was followed
  EXPECT_TRUE(ui_.messages().empty());

  // Waits for a position of at least 500 before pausing, so the paused point is clearly past the
  // start.
  ASSERT_TRUE(wait_for([&] { return position() >= 500; }));
  on_music_pause_clicked(ctx_, hooks_);
  EXPECT_TRUE(play_shown());
  EXPECT_FALSE(pause_shown());
  ASSERT_TRUE(wait_for([&] { return mode() == "paused"; }));
  const long long paused_at = position();
  // Two readings 500 ms apart must stay within 50 of each other while paused.
  std::this_thread::sleep_for(500ms);  // a held track does not move on
  EXPECT_NEAR(position(), paused_at, 50);

  on_music_play_clicked(ctx_, hooks_);
  EXPECT_TRUE(pause_shown());
  EXPECT_FALSE(play_shown());
  // Not dropping below the paused point (within 50) rules out a restart from zero; then the
  // position must advance by 300 more.
  EXPECT_GE(position(), paused_at - 50);  // the same track, not started over
  ASSERT_TRUE(wait_for([&] { return position() >= paused_at + 300; }));
}

// Every failed fetch ends the same way: no file (an old one is removed, so
// it is not played instead), no open track, no message, and the buttons
// still swap.
TEST_F(MusicTest, AFailedFetchLeavesSilenceAndTheButtonsStillSwap) {
  test::PeerProcess missing = test::PeerProcess::start("music_peer.py", {"--missing"});
  ASSERT_TRUE(missing);
  struct Case {
    const char* name;
    int port;
  };
  // free_port gives a port expected to have no listener; the --missing peer answers but has no
  // track.
  const Case cases[] = {
      {"service unreachable", free_port()},
      {"track not found", missing.port()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An older file is written each round so the checks can show that a failed fetch removes it.
    test::write_file(track_path(), "an older track");
    use_service(c.port);

    start_music(ctx_, media_);

    EXPECT_FALSE(std::filesystem::exists(track_path()));
    // invalid_device_name from the status query is how the test sees that no track is open.
    EXPECT_EQ(media_.send("status 1001 mode"), MediaError::invalid_device_name);
    EXPECT_TRUE(ui_.messages().empty());

    on_music_pause_clicked(ctx_, hooks_);
    EXPECT_TRUE(play_shown());
    EXPECT_FALSE(pause_shown());
    on_music_play_clicked(ctx_, hooks_);
    EXPECT_TRUE(pause_shown());
    EXPECT_FALSE(play_shown());
    EXPECT_EQ(media_.send("status 1001 mode"), MediaError::invalid_device_name);
  }
}

// Without a safe private folder the track has nowhere to go: it is not
// fetched, and nothing lands in the working folder.
TEST_F(MusicTest, WithoutAPrivateFolderNothingIsFetched) {
  test::TempDir record_dir;
  const std::string record = record_dir.path() + "/requests.jsonl";
  test::PeerProcess peer = test::PeerProcess::start("music_peer.py", {"--record", record});
  ASSERT_TRUE(peer);
  use_service(peer.port());
  // An empty temp folder leaves music_file as a bare name, which would resolve in the working
  // folder.
  ctx_.temp_dir.clear();
  state_.set(&StateFields::music_file, std::string("temp.mp3"));

  start_music(ctx_, media_);

  // No record file means the peer logged no request.
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_FALSE(std::filesystem::exists("temp.mp3"));
  EXPECT_EQ(media_.send("status 1001 mode"), MediaError::invalid_device_name);
}

// A service that accepts the connection and never answers must not hold
// start-up (and with it the window) beyond the time-out.
TEST(MusicFetchTest, AServiceThatNeverAnswersEndsAtTheTimeOut) {
  // Port 0 in addr lets the kernel pick a free loopback port. Connections complete, but none is
  // ever accepted or read.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);  // the kernel completes the handshake; nobody reads
  socklen_t len = sizeof addr;
  // Reads back the port the kernel chose.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  MusicFetchLimits limits;
  // The time-out is 300 ms, while the check below only requires an end within 60 s, leaving a
  // margin for slow machines.
  limits.total_timeout = 300ms;
  const auto started = Clock::now();
  EXPECT_FALSE(fetch_music(music_url("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "224327"), limits));
  EXPECT_LT(Clock::now() - started, 60s);  // ends by itself
  close(fd);
}

// music_url appends /song/media/outer/url?id=<id>.mp3 and percent-encodes the id. In "1 2&x" the
// space becomes %20 and & becomes %26, while ".mp3" is added unencoded.
TEST(MusicFetchTest, TheTrackAddressCarriesTheIdAsItsQueryValue) {
  EXPECT_EQ(music_url("http://music.example:8080", "224327"),
            "http://music.example:8080/song/media/outer/url?id=224327.mp3");
  EXPECT_EQ(music_url("http://m", "1 2&x"), "http://m/song/media/outer/url?id=1%202%26x.mp3");
}

}  // namespace
}  // namespace morwent
