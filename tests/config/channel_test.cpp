// The channel over a real socket to the stand-in configuration server.

#include <gtest/gtest.h>

#include <filesystem>

#include "channel_support.h"
#include "config/config_hooks.h"

namespace morwent::test {
namespace {

using namespace std::chrono_literals;

// A twelve-field record (UTF-8 here; the stand-in sends it as GBK).
std::string record(const std::string& kind1, const std::string& link1, const std::string& kind2,
                   const std::string& link2, const std::string& names = "game.7z[]Morwent[]bin#game.exe") {
  // Fields in order are line-1 kind, link, code "0", start key, sign, the three names, then line-2
  // link, code "c2", kind and start key. With the default names that is 5 + 3 + 4 = 12 fields
  // joined by eleven "[]".
  return kind1 + "[]" + link1 + "[]0[]START1[]SIGN[]" + names + "[]" + link2 + "[]c2[]" + kind2 + "[]START2";
}

class ChannelTest : public ChannelFixture {};

TEST_F(ChannelTest, SendsTheRequestRightAfterConnecting) {
  std::string rec;
  auto server = start_server({}, rec);
  ASSERT_TRUE(server);
  open(address(server), "127.0.0.1:9");
  // Connection numbers in the record start at 1, so stream_of(rec, 1) is everything the channel
  // sent on its first connection.
  ASSERT_TRUE(pump_until([&] { return stream_of(rec, 1).size() >= request().size(); }));
  // Settling first makes the record complete, so the equality below also proves that nothing
  // followed the request.
  close_and_settle(rec);
  EXPECT_EQ(stream_of(rec, 1), request());
  EXPECT_EQ(trace.only({"connect", "send", "wait"}),
            (std::vector<std::string>{"connect config1 ok", "send " + request()}));
  EXPECT_EQ(count_events(rec, "connect"), 1);
}

// A guding line needs no resolving. Its link becomes the direct URL at once, no fake resolver is
// asked, and every field is stored as the GBK bytes the server sent.
TEST_F(ChannelTest, GudingRecordResolvesAtOnceAndIsStored) {
  std::string rec;
  auto server = start_server({"--reply", "guding[]https://files.example/game.7z[]0[]K1[]SIGN[]游戏.7z[]墨文特[]bin#游戏.exe"
                                         "[]https://l2.example/s[]c2[]Quark[]K2"},
                             rec);
  ASSERT_TRUE(server);
  open(address(server), "127.0.0.1:9");
  // The status label stays empty until the record is handled, so its first text marks the end of
  // handling.
  ASSERT_TRUE(pump_until([&] { return !status().empty(); }));

  EXPECT_EQ(status(), gbk("解析直链地址成功"));
  EXPECT_TRUE(start_enabled());
  EXPECT_TRUE(fakes.calls().empty());
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_EQ(ui.off_thread_calls(), 0);
  auto f = state.snapshot();
  EXPECT_EQ(f.direct_url, "https://files.example/game.7z");
  EXPECT_EQ(f.status_text, "OK");
  EXPECT_EQ(f.request_header, kFixedUserAgentLine);
  // Share line 2 comes as link, code, kind.
  EXPECT_EQ(f.line1_kind, "guding");
  EXPECT_EQ(f.line1_code, "0");
  EXPECT_EQ(f.line1_start_key, "K1");
  EXPECT_EQ(f.share_sign, "SIGN");
  EXPECT_EQ(f.file_name, gbk("游戏.7z"));
  EXPECT_EQ(f.client_folder, gbk("墨文特"));
  EXPECT_EQ(f.client_exe_path, gbk("bin#游戏.exe"));
  EXPECT_EQ(f.line2_link, "https://l2.example/s");
  EXPECT_EQ(f.line2_code, "c2");
  EXPECT_EQ(f.line2_kind, "Quark");
  EXPECT_EQ(f.line2_start_key, "K2");
  close_and_settle(rec);
  EXPECT_EQ(stream_of(rec, 1), request());  // no report
}

// Goes through the program-level hooks instead of a ConfigChannel built by the fixture.
TEST_F(ChannelTest, ProgramHooksOpenOneChannelAndTheStartButtonClosesIt) {
  std::string rec;
  auto server = start_server({}, rec);
  ASSERT_TRUE(server);
  settings.config_line1 = address(server);
  settings.config_line2 = "127.0.0.1:9";
  {
    ConfigChannelHooks hooks = make_config_channel_hooks(fakes.resolvers());
    hooks.disconnect(ctx);  // before opening: nothing to close
    hooks.open(ctx);
    // A second open while the first channel is live must not dial again; the connect count checked
    // after the block shows this.
    hooks.open(ctx);
    ASSERT_TRUE(pump_until([&] { return stream_of(rec, 1) == request(); }));
    hooks.disconnect(ctx);
    ASSERT_TRUE(pump_until([&] { return count_events(rec, "close") == 1; }));
  }
  // Counted after the block, once the hooks are destroyed: two opens must give one connect in
  // total.
  EXPECT_EQ(count_events(rec, "connect"), 1);
}

struct NoticeCase {
  const char* reply;
  const char* message;
};

// Replies "1" and "4" each carry one fixed notice. The expected text is compared after GBK
// encoding, as the window receives it.
const NoticeCase kNotices[] = {{"1", "保存成功，并生成下载器"}, {"4", "线路不可用"}};

class NoticeTest : public ChannelFixture, public testing::WithParamInterface<NoticeCase> {};

// With the fixture's terminate hook the program only logs "terminated". That lets the test check
// that the message came first and that the window shows exactly one box with no icon.
TEST_P(NoticeTest, ShowsItsMessageThenEndsTheProgram) {
  const auto& c = GetParam();
  std::string rec;
  auto server = start_server({"--reply", c.reply}, rec);
  ASSERT_TRUE(server);
  open(address(server), "127.0.0.1:9");
  ASSERT_TRUE(pump_until([&] { return trace.has("terminated"); }));
  EXPECT_EQ(trace.only({"message", "terminated"}),
            (std::vector<std::string>{"message " + gbk(c.message), "terminated"}));
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].title, gbk("新信息提示"));
  EXPECT_EQ(ui.messages()[0].icon, MessageIcon::none);
}

INSTANTIATE_TEST_SUITE_P(OneAndFour, NoticeTest, testing::ValuesIn(kNotices));

// Without an injected hook the process itself ends, with code 0.
class ChannelDeathTest : public ChannelFixture {};

// Each notice runs in a forked child that pumps with an always-false condition. The child leaves
// either through the channel's own exit with code 0 or, after 60 seconds, through _Exit(3), which
// fails the exit-code check.
TEST_F(ChannelDeathTest, NoticesEndTheProcessWithCodeZeroAfterTheMessage) {
  // The fork happens before any thread of the channel exists.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const auto& c : kNotices) {
    SCOPED_TRACE(c.reply);
    std::string rec;
    auto server = start_server({"--reply", c.reply}, rec);
    ASSERT_TRUE(server);
    settings.config_line1 = address(server);
    settings.config_line2 = "127.0.0.1:9";
    // Title and text are written to stderr as hex, so the matched pattern holds only letters,
    // digits, spaces and '='. None of these is special in the death-test regex, whatever bytes GBK
    // produces.
    const std::string expected = "MESSAGE title=" + to_hex(gbk("新信息提示")) + " text=" + to_hex(gbk(c.message));
    EXPECT_EXIT(
        {
          ConfigChannel real(ctx, fakes.resolvers());
          real.open_config_channel();
          pump_until([] { return false; }, 60s);
          std::_Exit(3);
        },
        testing::ExitedWithCode(0), expected);
  }
}

struct IgnoredCase {
  const char* name;
  std::vector<std::string> args;
};

// kTwelve ends with the field START2, which is six bytes long.
const std::string kTwelve = record("guding", "https://f.example/g.7z", "Quark", "https://l2.example/s");

// Each reply differs from a valid one in one way: a trailing line break or blank after a notice
// code; the last six bytes cut so the record ends in "[]" with an empty twelfth field; a
// thirteenth field; only two fields; or a 0x81 lead byte that swallows the next '['.
const IgnoredCase kIgnored[] = {
    {"1 and a line break", {"--reply", "1\r\n"}},
    {"4 and a blank", {"--reply", "4 "}},
    {"record ending in an empty field", {"--reply", kTwelve.substr(0, kTwelve.size() - 6)}},
    {"thirteen fields", {"--reply", kTwelve + "[]extra"}},
    {"two fields", {"--reply", "a[]b"}},
    // The '[' after 0x81 belongs to that character, so only eleven separators remain.
    {"separator inside a double-byte character",
     {"--reply-hex", to_hex("guding[]https://f.example/g.7z[]0\x81[]S1[]SIGN[]g.7z[]M[]g.exe[]l2[]c2[]Quark[]S2")}},
};

class IgnoredTest : public ChannelFixture, public testing::WithParamInterface<IgnoredCase> {};

// The "reply" trace entry marks that the reply was handled. After it nothing may have changed: no
// further bytes sent, no message, no termination, the start button still off, no stored field and
// no resolver call.
TEST_P(IgnoredTest, LeavesEverythingAsItWas) {
  std::string rec;
  auto server = start_server(GetParam().args, rec);
  ASSERT_TRUE(server);
  open(address(server), "127.0.0.1:9");
  ASSERT_TRUE(pump_until([&] { return trace.has("reply"); }));
  close_and_settle(rec);
  EXPECT_EQ(stream_of(rec, 1), request());
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_FALSE(trace.has("terminated"));
  EXPECT_FALSE(start_enabled());
  EXPECT_EQ(state.get(&StateFields::line1_kind), "");
  EXPECT_TRUE(fakes.calls().empty());
}

// Case names contain spaces, which test names may not, so instances are named case0, case1 and so
// on by index.
INSTANTIATE_TEST_SUITE_P(Replies, IgnoredTest, testing::ValuesIn(kIgnored),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ChannelTest, AReplySplitOverTwoNotificationsIsTwoReplies) {
  const std::string whole = record("guding", "https://f.example/g.7z", "Quark", "https://l2.example/s");
  const std::string trigger = dir.path() + "/send-second-part";
  std::string rec;
  auto server = start_server({"--reply", whole, "--split-at", "30", "--split-trigger", trigger}, rec);
  ASSERT_TRUE(server);
  open(address(server), "127.0.0.1:9");
  ASSERT_TRUE(pump_until([&] { return trace.count("reply") == 1; }));
  // Creating the trigger file makes the server send the rest of the reply.
  write_file(trigger, "");
  ASSERT_TRUE(pump_until([&] { return trace.count("reply") == 2; }));
  EXPECT_EQ(trace.only({"reply"}),
            (std::vector<std::string>{"reply " + whole.substr(0, 30), "reply " + whole.substr(30)}));
  EXPECT_FALSE(start_enabled());
  EXPECT_EQ(state.get(&StateFields::direct_url), "");
}

struct UnsafeCase {
  const char* names;  // file name, client folder, executable path
};

// Each entry breaks one of the three names: a parent step in the file name or folder, an absolute
// folder, ".." parts in the '#'-separated executable path, or a slash in the file name.
const UnsafeCase kUnsafe[] = {
    {"../game.7z[]Morwent[]game.exe"},
    {"game.7z[]../../home[]game.exe"},
    {"game.7z[]/tmp/x[]game.exe"},
    {"game.7z[]Morwent[]..#..#evil.exe"},
    {"sub/game.7z[]Morwent[]game.exe"},
};

class UnsafeTest : public ChannelFixture, public testing::WithParamInterface<UnsafeCase> {};

// A refused record shows one information box and leaves everything else untouched: no status text,
// start button still off, no stored names or URL, no report and no resolver call.
TEST_P(UnsafeTest, RecordIsRefused) {
  std::string rec;
  auto server = start_server(
      {"--reply", record("guding", "https://f.example/g.7z", "Quark", "https://l2.example/s", GetParam().names)}, rec);
  ASSERT_TRUE(server);
  open(address(server), "127.0.0.1:9");
  ASSERT_TRUE(pump_until([&] { return !ui.messages().empty(); }));
  close_and_settle(rec);
  auto m = ui.messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, gbk("下载配置中的文件名或安装目录不安全，已停止下载。\r\n请联系客服更新下载配置。"));
  EXPECT_EQ(m[0].title, gbk("温馨提示"));
  EXPECT_EQ(m[0].icon, MessageIcon::information);
  EXPECT_FALSE(start_enabled());
  EXPECT_EQ(status(), "");
  auto f = state.snapshot();
  EXPECT_EQ(f.file_name, "");
  EXPECT_EQ(f.client_folder, "");
  EXPECT_EQ(f.direct_url, "");
  EXPECT_EQ(stream_of(rec, 1), request());  // nothing reported either
  EXPECT_TRUE(fakes.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeTest, testing::ValuesIn(kUnsafe));

TEST_F(ChannelTest, AnUnsafeRecordAfterAResolvedOneTakesTheStartButtonBack) {
  std::string rec;
  auto server = start_server({"--reply", record("guding", "https://f.example/g.7z", "Quark", "https://l2.example/s")}, rec);
  ASSERT_TRUE(server);
  open(address(server), "127.0.0.1:9");
  ASSERT_TRUE(pump_until([&] { return start_enabled(); }));
  // Called directly on the test thread, which is the UI thread, with GBK bytes as the server would
  // send them. The executable path "..#h.exe" makes this record unsafe.
  channel->on_config_reply(gbk(record("guding", "https://f.example/h.7z", "Quark", "x", "h.7z[]M[]..#h.exe")));
  EXPECT_FALSE(start_enabled());
  EXPECT_EQ(ui.messages().size(), 1u);
  auto f = state.snapshot();
  EXPECT_NE(f.status_text, "OK");  // the start handler's gate refuses too
  // The stored file name is still the first record's, so the refused record overwrote nothing.
  EXPECT_EQ(f.file_name, "game.7z");
}

// A record that arrives while share line 2 of an older one is still being
// resolved wins: the older worker's outcome is dropped, even a success.
TEST_F(ChannelTest, ANewerRecordSupersedesARunningShareLineTwoWorker) {
  fakes.script("https://q1.example/s", {"", "A", "{\"msg\":\"A\"}", std::string("Referer: ")});
  fakes.script("https://l2.example/slow", {"https://stale.example/old.7z", "OK", "late", std::string("Cookie: ")});
  fakes.hold("https://l2.example/slow");
  std::string rec;
  auto server = start_server({"--reply", record("Quark", "https://q1.example/s", "Quark", "https://l2.example/slow")}, rec);
  ASSERT_TRUE(server);
  open(address(server), "127.0.0.1:9");
  ASSERT_TRUE(pump_until([&] { return fakes.holding(); }));

  // A guding record resolves on the spot, so the status changes before the old worker returns.
  channel->on_config_reply(gbk(record("guding", "https://f.example/new.7z", "Quark", "https://l2.example/s2")));
  EXPECT_EQ(status(), gbk("解析直链地址成功"));
  // Releasing lets the old worker return its success, which must be dropped.
  fakes.release();
  close_and_settle(rec);  // joins the worker

  auto f = state.snapshot();
  EXPECT_EQ(f.direct_url, "https://f.example/new.7z");
  EXPECT_EQ(f.status_text, "OK");
  EXPECT_EQ(f.request_header, kFixedUserAgentLine);
  EXPECT_EQ(f.resolver_message, "{\"msg\":\"A\"}");
  // Exactly one write to the status label, so the late success wrote nothing.
  EXPECT_EQ(ui.texts_written(Role::status_label).size(), 1u);
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_EQ(ui.off_thread_calls(), 0);
  // Only the first record's line-1 report went out, with its START1 key; the newer guding record
  // sent nothing.
  EXPECT_EQ(stream_of(rec, 1), request() + gbk("riji[]" + std::string(kKey) + "[]线路1： {\"msg\":\"A\"} 启动钥匙：START1"));
}

}  // namespace
}  // namespace morwent::test
