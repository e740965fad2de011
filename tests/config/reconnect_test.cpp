// Which configuration line the channel reaches, and in what order it tries.

#include <gtest/gtest.h>

#include "channel_support.h"

namespace morwent::test {
namespace {

using namespace std::chrono_literals;

// Adds to ChannelFixture a view of its shared trace cut down to the connect, wait and give-up
// entries, the only entries whose order these tests compare.
class ReconnectTest : public ChannelFixture {
 protected:
  std::vector<std::string> attempts() const { return trace.only({"connect", "wait", "give up"}); }
};

TEST_F(ReconnectTest, LineOneDownLineTwoUpTriesOneTwiceThenTwoWithoutWaiting) {
  RefusingPort line1;
  std::string rec;
  auto line2 = start_server({"--reply", "guding[]https://f.example/g.7z[]0[]S1[]SIGN[]g.7z[]M[]g.exe[]l2[]c2[]Quark[]S2"},
                            rec);
  ASSERT_TRUE(line2);
  open(line1.address(), address(line2));

  // The reply to the worker's connection arrives on the UI thread like any other.
  ASSERT_TRUE(pump_until([&] { return start_enabled(); }));
  EXPECT_EQ(attempts(), (std::vector<std::string>{"connect config1 failed", "connect config1 failed",
                                                  "connect config2 ok"}));
  // Zero calls off the UI thread means the worker's result reached the UI only through the pumped
  // events.
  EXPECT_EQ(ui.off_thread_calls(), 0);
  close_and_settle(rec);
  EXPECT_EQ(count_events(rec, "connect"), 1);
  EXPECT_EQ(stream_of(rec, 1), request());
}

TEST_F(ReconnectTest, ALineThatComesUpLaterIsReachedInTheNextCycle) {
  const std::string up = dir.path() + "/line1-up";
  std::string rec;
  // The server stays down until the marker file at this path exists.
  auto line1 = start_server({"--down-until", up}, rec);
  ASSERT_TRUE(line1);
  RefusingPort line2;
  ConfigHooks hooks;
  // Bring line 1 up during the first pause and wait until it listens.
  hooks.wait = [&](std::chrono::milliseconds pause) {
    trace.add("paused " + std::to_string(pause.count()));
    write_file(up, "");
    // Caps the wait for the listening event at 60 s, so a server that never starts fails the test
    // instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (count_events(rec, "listening") == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  };
  open(address(line1), line2.address(), hooks);
  ASSERT_TRUE(pump_until([&] { return stream_of(rec, 1).size() >= request().size(); }));
  close_and_settle(rec);
  EXPECT_EQ(trace.only({"connect", "wait", "paused"}),
            (std::vector<std::string>{"connect config1 failed", "connect config1 failed", "connect config2 failed",
                                      "wait 1000", "paused 1000", "connect config1 ok"}));
  EXPECT_EQ(stream_of(rec, 1), request());
}

TEST_F(ReconnectTest, GivesUpSilentlyAfter999Cycles) {
  RefusingPort line1, line2;
  ConfigHooks hooks;
  hooks.wait = [](std::chrono::milliseconds) {};
  open(line1.address(), line2.address(), hooks);
  // Allows up to 300 s of pumping, since all 999 cycles still run when there are no real pauses.
  ASSERT_TRUE(pump_until([&] { return trace.has("give up"); }, 300s));
  EXPECT_EQ(trace.count("connect config1 failed"), 1u + 999u);
  EXPECT_EQ(trace.count("connect config2 failed"), 999u);
  EXPECT_EQ(trace.count("wait 1000"), 999u);
  EXPECT_FALSE(trace.has("connect config1 ok"));
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_FALSE(start_enabled());
}

// With real one-second pauses, destroying the channel while the worker waits must end the worker
// quickly and before it reaches give-up.
TEST_F(ReconnectTest, ClosingTheProgramStopsTheWorkerInItsPause) {
  RefusingPort line1, line2;
  open(line1.address(), line2.address());  // real one-second pauses
  ASSERT_TRUE(pump_until([&] { return trace.has("wait"); }));
  auto before = std::chrono::steady_clock::now();
  // Only this reset is timed, so the measurement shows how fast the worker leaves its pause.
  channel.reset();
  // Far less than the 999 s the worker would otherwise go on for.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  EXPECT_FALSE(trace.has("give up"));
}

}  // namespace
}  // namespace morwent::test
