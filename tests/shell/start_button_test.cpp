/*
 * Tests the start button from a resolved link to the end of the download, against a test aria2
 * engine and a local file server. The StartButton fixture runs the event loop on its own thread
 * and fills the state as a successful resolve would. press() then calls start_download on that
 * thread, with driver hooks whose free-space, extraction and end-program callbacks each test
 * replaces. Each press adds a Signal that fires when its driver thread finishes. TearDown raises
 * the shared stop flag and waits on every Signal before quitting the loop. A last test checks that
 * launch_download_engine writes its program file once and reuses it.
 */
#include "shell/start_button.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "../download/aria2_fixture.h"
#include "../support/recording_ui.h"
#include "download/aria2_rpc.h"
#include "platform/event_loop.h"
#include "util/code_page.h"
#include "util/json/script_json.h"

namespace morwent {
namespace {

// 1073741824 bytes.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// Something that happens once, on another thread.
class Signal {
 public:
  void fire() {
    std::lock_guard lock(mutex_);
    fired_ = true;
    cv_.notify_all();
  }
  // Returns true if fire came before the limit, even if it came before wait was called.
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return fired_; });
  }
  // Read under the mutex because fire runs on another thread.
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool fired_ = false;
};

// aria2, the file server, a recording window and a UI thread running the
// event loop: the road from a resolved link to the end of the download.
class StartButton : public ::testing::Test {
 protected:
  void SetUp() override {
    // A non-zero result means the engine did not start, and every test here needs it.
    ASSERT_EQ(engine_.result(), 0);
    server_ = test::PeerProcess::start("file_server.py", {"--record", record_});
    ASSERT_TRUE(server_);
    // The loop runs on ui_thread_, so start_download and the driver's window updates run off the
    // test thread.
    ui_thread_ = std::thread([this] { loop_.run(); });
    auto& state = engine_.state();
    state.set(&StateFields::status_text, std::string("OK"));
    state.set(&StateFields::file_name, gbk("客户端.7z"));
    state.set(&StateFields::download_dir, downloads_.path());
    // The quoted cookie value lets the test check that quotes reach the server unchanged.
    state.set(&StateFields::request_header, std::string("Cookie: session=\"abc\""));
  }

  void TearDown() override {
    // Raising the shared flag lets running drivers end. Each press's Signal must then fire within
    // 60 s before the loop is quit and its thread joined.
    if (stop_) stop_->store(true);
    for (auto& done : finished_) EXPECT_TRUE(done->wait(std::chrono::seconds(60))) << "driver did not end";
    loop_.quit();
    if (ui_thread_.joinable()) ui_thread_.join();
  }

  // The server's /gen/<bytes> address, with rate as bytes per second; 1024*1024 gives the 1 MB/s
  // the first test counts on.
  std::string url(std::uint64_t bytes, std::uint64_t rate) {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + "/gen/" + std::to_string(bytes) +
           "?rate=" + std::to_string(rate);
  }

  // Presses the button on the UI thread; the returned signal fires when the driver's thread ends.
  Signal& press(DriverHooks hooks) {
    finished_.push_back(std::make_unique<Signal>());
    StartButtonDeps deps;
    // A hook's own stop flag is kept; otherwise the fixture's shared flag is used, so TearDown can
    // stop it.
    hooks.poll_interval = std::chrono::milliseconds(1000);
    if (!hooks.stop) hooks.stop = stop_;
    deps.driver = hooks;
    deps.disconnect_config = [this](AppContext&) { ++disconnects_; };
    // Each Signal is held by its own unique_ptr, so this pointer stays valid when finished_ grows.
    Signal* done = finished_.back().get();
    deps.driver_finished = [done] { done->fire(); };
    // post_and_wait blocks until start_download returns on the UI thread. That keeps the local
    // deps alive for the call and lets the test read disconnects_ right after.
    loop_.post_and_wait([&] { start_download(ctx_, deps); });
    return *done;
  }

  // Builds the status request for gid and posts it, returning aria2's raw JSON reply.
  std::string tell(const std::string& gid) {
    std::string body = Aria2Rpc(engine_.port(), engine_.secret()).tell_status_request(gid);
    return Aria2Rpc(engine_.port(), engine_.secret()).post(body);
  }

  // Keeps write order, so later entries are later updates.
  std::vector<std::string> texts_starting(Role role, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& t : ui_.texts_written(role))
      if (t.rfind(prefix, 0) == 0) out.push_back(t);
    return out;
  }

  test::Aria2Engine engine_;
  test::TempDir downloads_;
  test::TempDir scratch_;
  std::string record_ = scratch_.path() + "/requests.jsonl";
  test::PeerProcess server_;
  test::RecordingUi ui_;
  EventLoop loop_;
  Settings settings_;
  AppContext ctx_{engine_.state(), settings_, ui_, loop_, engine_.folder() + "/", downloads_.path()};
  std::thread ui_thread_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::unique_ptr<Signal>> finished_;
  int disconnects_ = 0;  // UI thread only; read after post_and_wait
};

TEST_F(StartButton, DownloadCompletesWithProgressThenAsksToUnpackByHand) {
  // 6 MB at 1 MB/s: at least five seconds on the way, whatever the machine.
  const std::uint64_t size = 6 * 1024 * 1024;
  engine_.state().set(&StateFields::direct_url, url(size, 1024 * 1024));
  Signal ended;
  DriverHooks hooks;
  // Zero free bytes are reported, yet the test still expects the download to finish and
  // end_program to run.
  hooks.free_bytes = [](const std::string&) { return std::optional<std::uint64_t>(0); };
  hooks.end_program = [&] { ended.fire(); };
  Signal& done = press(hooks);
  // By the time the press returns, the config channel was disconnected once, a gid was stored and
  // the folder controls and start button were hidden.
  EXPECT_EQ(disconnects_, 1);
  EXPECT_FALSE(engine_.state().get(&StateFields::download_gid).empty());
  for (Role role : {Role::dir_caption_label, Role::dir_edit, Role::browse_button, Role::auto_install_box,
                    Role::start_button})
    EXPECT_FALSE(ui_.props(role).visible) << role_name(role);

  ASSERT_TRUE(done.wait(std::chrono::seconds(120)));
  EXPECT_TRUE(ended.fired());

  // The progress texts were seen on the way, not only at the end.
  std::vector<std::string> on_the_way;
  // A mid-way text shows the 6MB total but not 6MB downloaded; at least two must appear, each
  // naming the engine.
  for (auto& t : texts_starting(Role::status_label, gbk("已下载：")))
    if (t.find(gbk("/总大小：6MB")) != std::string::npos && t.find(gbk("已下载：6MB/")) == std::string::npos)
      on_the_way.push_back(t);
  EXPECT_GE(on_the_way.size(), 2u);
  for (auto& t : on_the_way) EXPECT_NE(t.find(gbk("/S\r\n当前智能下载引擎：Aria2")), std::string::npos);
  auto status_texts = ui_.texts_written(Role::status_label);
  ASSERT_FALSE(status_texts.empty());
  // The last status text must begin with the full 6MB downloaded.
  EXPECT_EQ(status_texts.back().rfind(gbk("已下载：6MB/总大小：6MB\r\n下载速度："), 0), 0u) << status_texts.back();
  EXPECT_EQ(ui_.props(Role::progress_bar).progress, 100);
  EXPECT_EQ(ui_.props(Role::percent_label).text, "100%");
  EXPECT_EQ(ui_.props(Role::stage_label).text, gbk("下载进度"));
  EXPECT_EQ(engine_.state().get(&StateFields::progress_percent), "100");

  auto messages = ui_.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, gbk("下载已完成，请到您选择的目录自行解压客户端\r\n文件名为：客户端.7z\r\n可以关闭下载器了"));
  EXPECT_EQ(messages[0].title, gbk("温馨提示"));
  EXPECT_EQ(messages[0].icon, MessageIcon::information);

  std::string data = test::read_file(downloads_.path() + "/客户端.7z");
  ASSERT_EQ(data.size(), size);
  bool intact = true;
  // The test expects each byte i of the file to equal i % 251, so for example byte 251 is 0 again.
  for (std::size_t i = 0; i < data.size() && intact; ++i) intact = static_cast<unsigned char>(data[i]) == i % 251;
  EXPECT_TRUE(intact);

  // The resolver's header reached the server with the download.
  std::string requests = test::read_file(record_);
  // The recorded request holds the Cookie header as a JSON pair, with its inner quotes escaped.
  EXPECT_NE(requests.find(R"(["Cookie", "session=\"abc\""])"), std::string::npos) << requests;
}

TEST_F(StartButton, TickedBoxHandsOverToExtraction) {
  // 512 KiB at 4 MiB/s finishes quickly.
  engine_.state().set(&StateFields::direct_url, url(512 * 1024, 0 + 4 * 1024 * 1024));
  // The box is ticked on the UI thread, where the window is used.
  loop_.post_and_wait([&] { ui_.set_checked(Role::auto_install_box, true); });
  Signal extracted, ended;
  DriverHooks hooks;
  hooks.extract = [&](AppContext& ctx) {
    // The extract hook must receive the fixture's own context, not a copy.
    EXPECT_EQ(&ctx, &ctx_);
    extracted.fire();
  };
  hooks.end_program = [&] { ended.fire(); };
  ASSERT_TRUE(press(hooks).wait(std::chrono::seconds(120)));
  EXPECT_TRUE(extracted.fired());
  // With the box ticked, extraction replaces the end-program call and the message.
  EXPECT_FALSE(ended.fired());
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(StartButton, ShortOfSpaceGivesUpAndStartCanBePressedAgain) {
  // 12.34GB, trickling, so it is still running when the check looks at it.
  const std::uint64_t size = 13249974108ull;
  engine_.state().set(&StateFields::direct_url, url(size, 64 * 1024));
  DriverHooks hooks;
  // 20 GiB free is below the 24 the message and state are expected to carry, so the driver gives
  // up.
  hooks.free_bytes = [](const std::string&) { return std::optional<std::uint64_t>(20 * kGiB); };
  hooks.end_program = [] { ADD_FAILURE() << "program ended"; };
  Signal& first = press(hooks);
  std::string first_gid = engine_.state().get(&StateFields::download_gid);
  ASSERT_TRUE(first.wait(std::chrono::seconds(60)));

  auto messages = ui_.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, gbk("磁盘空间不足，请重新选择路径\r\n请保证磁盘空间大于：24GB"));
  EXPECT_EQ(messages[0].title, gbk("温馨提示"));
  EXPECT_EQ(messages[0].icon, MessageIcon::information);
  EXPECT_EQ(engine_.state().get(&StateFields::required_space_gb), 24);
  for (Role role : {Role::dir_caption_label, Role::dir_edit, Role::browse_button, Role::start_button,
                    Role::auto_install_box})
    EXPECT_TRUE(ui_.props(role).visible) << role_name(role);
  EXPECT_TRUE(ui_.props(Role::start_button).enabled);
  // Gone from aria2, result included.
  ScriptJson json;
  // Querying the removed gid gives no result.status and an error message: aria2 no longer knows
  // the download.
  json.parse(tell(first_gid));
  EXPECT_EQ(json.get_text("result.status"), "");
  EXPECT_NE(json.get_text("error.message"), "");

  // Pressed again with room enough: a new download, checked and followed.
  hooks.free_bytes = [](const std::string&) { return std::optional<std::uint64_t>(24 * kGiB); };
  // Taken before the second press, so counted() only looks at texts written after it.
  std::size_t seen_before = texts_starting(Role::status_label, gbk("已下载：")).size();
  Signal& second = press(hooks);
  std::string second_gid = engine_.state().get(&StateFields::download_gid);
  EXPECT_FALSE(second_gid.empty());
  EXPECT_NE(second_gid, first_gid);
  // Two new progress texts with the 12.34GB total show the second driver still following the
  // download after its space check.
  auto counted = [&] {
    std::size_t n = 0;
    auto texts = texts_starting(Role::status_label, gbk("已下载："));
    for (std::size_t i = seen_before; i < texts.size(); ++i)
      n += texts[i].find(gbk("/总大小：12.34GB")) != std::string::npos;
    return n;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (counted() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(counted(), 2u);
  // The second run shows no new message and leaves the required space at 24.
  EXPECT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(engine_.state().get(&StateFields::required_space_gb), 24);
  stop_->store(true);
  ASSERT_TRUE(second.wait(std::chrono::seconds(60)));
  std::string gid = second_gid;
  // Removes the second download from aria2 once its driver has ended.
  Aria2Rpc(engine_.port(), engine_.secret()).rpc_remove(gid);
}

TEST_F(StartButton, DoesNothingUntilTheLinkIsResolved) {
  // With the status not "OK", start_download changes nothing: no disconnect, no gid, the button
  // stays visible and the window log stays empty.
  engine_.state().set(&StateFields::status_text, gbk("解析失败"));
  StartButtonDeps deps;
  deps.disconnect_config = [this](AppContext&) { ++disconnects_; };
  loop_.post_and_wait([&] { start_download(ctx_, deps); });
  EXPECT_EQ(disconnects_, 0);
  EXPECT_EQ(engine_.state().get(&StateFields::download_gid), "");
  EXPECT_TRUE(ui_.props(Role::start_button).visible);
  EXPECT_TRUE(ui_.log().empty());
}

}  // namespace
}  // namespace morwent

namespace morwent {
namespace {

TEST(LaunchDownloadEngine, WritesTheCarriedEngineOnceAndReusesIt) {
  test::TempDir temp;
  DownloaderState state;
  Settings settings;
  // A free port keeps this engine from clashing with one already running.
  settings.aria2_port = std::to_string(test::free_port());
  test::RecordingUi ui;
  EventLoop loop;
  AppContext ctx{state, settings, ui, loop, temp.path() + "/", temp.path()};
  const std::string program = temp.path() + "/derod2a.exe";

  // 0 means the launch worked. The state's rpc_port must match the setting, and the program file
  // is written with mode 0700.
  ASSERT_EQ(launch_download_engine(ctx), 0);
  EXPECT_EQ(state.get(&StateFields::rpc_port), settings.aria2_port);
  struct stat first{};
  ASSERT_EQ(stat(program.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 0777, 0700u);

  ASSERT_EQ(launch_download_engine(ctx), 0);
  struct stat second{};
  ASSERT_EQ(stat(program.c_str(), &second), 0);
  // The same inode and modification time show the second launch neither replaced nor rewrote the
  // file.
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  terminate_stale_engine(program);
}

}  // namespace
}  // namespace morwent
