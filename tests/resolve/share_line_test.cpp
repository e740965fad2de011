/*
 * Tests `resolve_share_line`, which reads one line's kind, link and code from `DownloaderState`,
 * may rewrite the link, then either uses the link as it stands or sends one parse call through the
 * resolvers. It writes the outcome back into `direct_url`, `status_text`, `request_header` and
 * `resolver_message`. It also tests `show_resolved`, which posts its window update to the event
 * loop, and `lanzou_fallback`, which builds a second-parser URL with no parse call. The fixture's
 * state, window and fakes live for a whole test, so table-driven tests reset the fields they check
 * on each pass, or make fresh fakes.
 */
#include "resolve/share_line.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_resolvers.h"
#include "platform/event_loop.h"
#include "../support/recording_ui.h"
#include "resolve/lanzou_fallback.h"
#include "util/code_page.h"

namespace morwent {
namespace {

using test::FakeResolvers;
using test::ParseCall;

// Expected `request_header` for every kind that has no header field of its own, and for fixed
// links.
constexpr const char* kUa = kFixedUserAgentLine;

class ShareLineTest : public testing::Test {
 protected:
  ShareLineTest() {
    // Ties the loop to the test thread, so tasks posted from a worker run only when the test calls
    // `run_pending`.
    loop.adopt_current_thread();
    // The tianyi rewrites build their links on this host, and the fallback URLs start with
    // `second_parser_host`.
    settings.tianyi_host = "cloud.example";
    settings.second_parser_host = "parser.example:8443";
    // Starts disabled, so a test can see `show_resolved` or the fallback enable the button.
    ui.set_enabled(Role::start_button, false);
    // Every parse call carries this sign as its fourth field.
    state.set(&StateFields::share_sign, std::string("SIGN"));
  }

  // Each of the three writes picks `line1_*` or `line2_*`, so a test fills exactly one line.
  void set_line(ShareLine line, const std::string& kind, const std::string& link, const std::string& code) {
    state.with([&](StateFields& f) {
      (line == ShareLine::one ? f.line1_kind : f.line2_kind) = kind;
      (line == ShareLine::one ? f.line1_link : f.line2_link) = link;
      (line == ShareLine::one ? f.line1_code : f.line2_code) = code;
    });
  }

  // A failure outcome a parse service would give, with the kind's header block.
  static ParseOutcome failed(const std::string& msg, std::optional<std::string> header = std::nullopt) {
    return {"", msg, "{\"msg\":\"" + msg + "\"}", std::move(header)};
  }

  EventLoop loop;
  test::RecordingUi ui;
  DownloaderState state;
  Settings settings;
  AppContext ctx{state, settings, ui, loop, "", ""};
  FakeResolvers fakes;
};

// Every kind the link-parse service resolves, and the header the download gets.
struct ParseKindCase {
  const char* kind;
  // Kinds with a member here store their block both there and in `request_header`; the rest get
  // `kUa`.
  std::string StateFields::*header;  // nullptr: the fixed user-agent line
};

const ParseKindCase kParseKinds[] = {
    {"Quark", &StateFields::quark_header},   {"UC", &StateFields::uc_header},
    {"weiyun", &StateFields::weiyun_header}, {"QQmail", nullptr},
    {"feijipan", nullptr},                   {"feishu", &StateFields::feishu_header},
    {"Cloudreve", nullptr},                  {"123pan", &StateFields::pan123_header},
    {"lanzouU", nullptr},                    {"ecpan", nullptr},
    {"360safe", nullptr},                    {"chaoxing", nullptr},
    {"139pan", nullptr},                     {"tianyi", nullptr},
    {"wopan", nullptr},                      {"lecloud", nullptr},
    {"CowTransfer", nullptr},
};

TEST_F(ShareLineTest, ParseServiceKindsPassTheirInputsAndStoreTheOutcome) {
  for (const auto& c : kParseKinds) {
    SCOPED_TRACE(c.kind);
    // Fresh fakes on each pass, so `calls()` holds only this kind's single call.
    FakeResolvers local;
    const std::string link = std::string("https://share.example/") + c.kind;
    std::optional<std::string> block;
    // Only kinds with their own header field get a scripted block; the others are scripted with
    // none.
    if (c.header != nullptr) block = std::string("Referer: r\r\nCookie: ") + c.kind;
    local.script(link, {"https://dl.example/" + std::string(c.kind), "OK", "whole reply", block});
    set_line(ShareLine::one, c.kind, link, "0");

    ShareLineResult r = resolve_share_line(ctx, local.resolvers(), ShareLine::one);

    EXPECT_EQ(local.calls(), (std::vector<ParseCall>{{c.kind, link, "0", "SIGN"}}));
    EXPECT_TRUE(r.resolved);
    auto f = state.snapshot();
    EXPECT_EQ(f.direct_url, "https://dl.example/" + std::string(c.kind));
    EXPECT_EQ(f.status_text, "OK");
    EXPECT_EQ(f.resolver_message, "whole reply");
    if (c.header != nullptr) {
      EXPECT_EQ(f.*c.header, *block);
      EXPECT_EQ(f.request_header, *block);
    } else {
      // No block was scripted for these kinds, yet the header is still filled, with the fixed
      // line.
      EXPECT_EQ(f.request_header, kUa);
    }
  }
}

TEST_F(ShareLineTest, ShareLineTwoUsesItsOwnFields) {
  set_line(ShareLine::one, "guding", "https://one.example/a", "1111");
  set_line(ShareLine::two, "Quark", "https://two.example/b", "2222");
  resolve_share_line(ctx, fakes.resolvers(), ShareLine::two);
  EXPECT_EQ(fakes.calls(), (std::vector<ParseCall>{{"Quark", "https://two.example/b", "2222", "SIGN"}}));
}

struct RewriteCase {
  const char* kind;
  const char* link;
  // The rewritten link replaces `line1_link` before the parse call is sent.
  const char* link_after;  // in the state field and in the request
};

// For UC, everything from the first literal "?public=" on is cut, and the match is case-sensitive
// ("?Public=" stays). For tianyi, the text after the first "code=" up to the next "code=" is put
// after `tianyi_host` + "/t/". So "code=AB&x=code=CD" gives "AB&x=": the code runs to the next
// "code=", not to '&'. Links with no "code=", or an empty code, stay as they are. The other kinds
// are never rewritten.
const RewriteCase kRewrites[] = {
    {"UC", "https://drive.example/s/abc?public=1&k?public=2", "https://drive.example/s/abc"},
    {"UC", "https://drive.example/s/abc?Public=1", "https://drive.example/s/abc?Public=1"},
    {"tianyi", "https://share.example/web/share?code=AbC123", "https://cloud.example/t/AbC123"},
    {"tianyi", "https://share.example/s?code=AB&x=code=CD", "https://cloud.example/t/AB&x="},
    {"tianyi", "https://share.example/t/AbC123", "https://share.example/t/AbC123"},
    {"tianyi", "https://share.example/s?code=", "https://share.example/s?code="},
    {"Quark", "https://pan.example/s/x?public=1&code=9", "https://pan.example/s/x?public=1&code=9"},
};

TEST_F(ShareLineTest, LinkRewritesChangeTheStoredFieldBeforeTheRequest) {
  for (const auto& c : kRewrites) {
    SCOPED_TRACE(c.link);
    FakeResolvers local;
    set_line(ShareLine::one, c.kind, c.link, "c0de");
    resolve_share_line(ctx, local.resolvers(), ShareLine::one);
    ASSERT_EQ(local.calls().size(), 1u);
    EXPECT_EQ(local.calls()[0].link, c.link_after);
    EXPECT_EQ(state.get(&StateFields::line1_link), c.link_after);
  }
}

struct FixedLinkCase {
  const char* kind;
  const char* link;
  bool resolved;
};

const FixedLinkCase kFixedLinks[] = {
    {"guding", "https://files.example/game.7z", true},
    {"123pan", "https://vip.123pan.example/f.7z", true},
    {"123pan", "https://dl.example/f.7z?tier=vip", true},
    // "OK" without a link is not resolved, and "OK" becomes the failure text.
    {"guding", "", false},
};

TEST_F(ShareLineTest, FixedLinksResolveWithoutAnyRequest) {
  for (const auto& c : kFixedLinks) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.link);
    // Proves that fixed links keep the earlier `resolver_message` and write only the link, status
    // and header.
    state.set(&StateFields::resolver_message, std::string("earlier reply"));
    set_line(ShareLine::one, c.kind, c.link, "0");
    ShareLineResult r = resolve_share_line(ctx, fakes.resolvers(), ShareLine::one);
    EXPECT_TRUE(fakes.calls().empty());
    EXPECT_EQ(r.resolved, c.resolved);
    auto f = state.snapshot();
    // The link is copied even when empty. Status is still "OK", yet `resolved` is false because
    // there is no link.
    EXPECT_EQ(f.direct_url, c.link);
    EXPECT_EQ(f.status_text, "OK");
    EXPECT_EQ(f.request_header, kUa);
    EXPECT_EQ(f.resolver_message, "earlier reply");
  }
}

TEST_F(ShareLineTest, Pan123WithoutVipAsksTheServiceAndUsesItsHeader) {
  set_line(ShareLine::one, "123pan", "https://www.123pan.example/s/abc", "0");
  fakes.script("https://www.123pan.example/s/abc", {"https://dl/x", "OK", "r", std::string("Referer: p")});
  resolve_share_line(ctx, fakes.resolvers(), ShareLine::one);
  EXPECT_EQ(fakes.calls().size(), 1u);
  EXPECT_EQ(state.get(&StateFields::request_header), "Referer: p");
}

// A failure leaves `direct_url` empty, reports the service message as the status, and still stores
// the kind's header block and the whole reply.
TEST_F(ShareLineTest, FailedRequestKeepsTheKindsHeaderAndTheServiceMessage) {
  const std::string msg = gbk("分享链接已失效");
  set_line(ShareLine::one, "Quark", "https://pan.example/s/1", "0");
  fakes.script("https://pan.example/s/1", failed(msg, std::string("Referer: \r\nCookie: ")));
  ShareLineResult r = resolve_share_line(ctx, fakes.resolvers(), ShareLine::one);
  EXPECT_FALSE(r.resolved);
  EXPECT_EQ(r.status_text, msg);
  auto f = state.snapshot();
  EXPECT_EQ(f.status_text, msg);
  EXPECT_EQ(f.direct_url, "");
  EXPECT_EQ(f.request_header, "Referer: \r\nCookie: ");
  EXPECT_EQ(f.resolver_message, "{\"msg\":\"" + msg + "\"}");
}

TEST_F(ShareLineTest, OkWithoutALinkIsNotResolved) {
  set_line(ShareLine::one, "ecpan", "https://ec.example/s/1", "0");
  // "OK" with an empty link counts as failure, so `resolved` needs both.
  fakes.script("https://ec.example/s/1", {"", "OK", "{\"msg\":\"OK\"}", std::nullopt});
  EXPECT_FALSE(resolve_share_line(ctx, fakes.resolvers(), ShareLine::one).resolved);
}

TEST_F(ShareLineTest, UnknownKindsWriteNothing) {
  // Kind matching is exact: case, a trailing space and an empty kind all fail.
  for (const char* kind : {"quark", "lanzou", "GUDING", "", "Quark "}) {
    SCOPED_TRACE(kind);
    state.with([](StateFields& f) {
      f.direct_url = "https://earlier.example/";
      f.status_text = "earlier";
      f.request_header = "X: earlier";
    });
    // This link contains "public=" and "code=", to show that an unknown kind also skips every
    // rewrite.
    set_line(ShareLine::one, kind, "https://share.example/?public=1code=2", "0");
    ShareLineResult r = resolve_share_line(ctx, fakes.resolvers(), ShareLine::one);
    EXPECT_FALSE(r.kind_known);
    EXPECT_FALSE(r.resolved);
    // The returned status is whatever the state already held.
    EXPECT_EQ(r.status_text, "earlier");
    auto f = state.snapshot();
    EXPECT_EQ(f.direct_url, "https://earlier.example/");
    EXPECT_EQ(f.request_header, "X: earlier");
    EXPECT_EQ(f.line1_link, "https://share.example/?public=1code=2");
  }
  EXPECT_TRUE(fakes.calls().empty());
  // An earlier success still counts, as the record's line leaves it alone.
  state.with([](StateFields& f) { f.status_text = "OK"; });
  // Here `resolved` comes from the state's "OK" status and its earlier non-empty link, even though
  // the kind is unknown.
  EXPECT_TRUE(resolve_share_line(ctx, fakes.resolvers(), ShareLine::one).resolved);
}

TEST_F(ShareLineTest, ASupersededResolutionPublishesNothing) {
  set_line(ShareLine::one, "guding", "https://files.example/new.7z", "0");
  state.set(&StateFields::direct_url, std::string("https://files.example/kept.7z"));
  // The last argument is asked before publishing. Returning false leaves every state field as it
  // was.
  ShareLineResult r = resolve_share_line(ctx, fakes.resolvers(), ShareLine::one, [] { return false; });
  EXPECT_FALSE(r.published);
  EXPECT_EQ(state.get(&StateFields::direct_url), "https://files.example/kept.7z");
}

TEST_F(ShareLineTest, ShowResolvedFromAWorkerReachesTheWindowOnTheUiThread) {
  std::thread worker([&] { show_resolved(ctx); });
  worker.join();
  // The worker only posted the update, so nothing has run on this thread yet.
  EXPECT_EQ(ui.text(Role::status_label), "");  // posted, not yet run
  loop.run_pending();
  EXPECT_EQ(ui.text(Role::status_label), gbk("解析直链地址成功"));
  EXPECT_TRUE(ui.props(Role::start_button).enabled);
}

TEST_F(ShareLineTest, ShowResolvedForASupersededRecordShowsNothing) {
  std::thread worker([&] { show_resolved(ctx, [] { return false; }); });
  worker.join();
  loop.run_pending();
  // The posted task checks the predicate when it runs, so the label stays empty and the button
  // stays disabled.
  EXPECT_EQ(ui.text(Role::status_label), "");
  EXPECT_FALSE(ui.props(Role::start_button).enabled);
}

struct FallbackCase {
  const char* name;
  const char* kind1;
  const char* code1;
  const char* kind2;
  const char* code2;
  const char* url;  // nullptr: no effect
};

// Line one wins when its kind is "lanzouU"; otherwise line two is used; if neither matches,
// nothing changes. A code of "0" counts as no code: it gives "pwd=" with nothing after it and
// clears `line1_code`.
const FallbackCase kFallbacks[] = {
    {"line1 wins, code 0 is none", "lanzouU", "0", "Quark", "q2",
     "https://parser.example:8443/parser?url=https://lanzou.example/i1&pwd="},
    {"line2 when line1 is another kind", "Quark", "q1", "lanzouU", "ab12",
     "https://parser.example:8443/parser?url=https://lanzou.example/i2&pwd=ab12"},
    {"line1 when both are lanzouU", "lanzouU", "x1", "lanzouU", "x2",
     "https://parser.example:8443/parser?url=https://lanzou.example/i1&pwd=x1"},
    {"neither", "Quark", "0", "UC", "0", nullptr},
};

TEST_F(ShareLineTest, LanzouFallbackBuildsTheSecondParserUrl) {
  for (const auto& c : kFallbacks) {
    SCOPED_TRACE(c.name);
    // The start button and the state are shared across passes, so each pass resets them.
    ui.set_enabled(Role::start_button, false);
    set_line(ShareLine::one, c.kind1, "https://lanzou.example/i1", c.code1);
    set_line(ShareLine::two, c.kind2, "https://lanzou.example/i2", c.code2);
    state.with([](StateFields& f) {
      f.direct_url.clear();
      f.status_text = "failed";
      f.request_header.clear();
    });
    bool used = lanzou_fallback(ctx);
    auto f = state.snapshot();
    EXPECT_EQ(used, c.url != nullptr);
    if (c.url == nullptr) {
      EXPECT_EQ(f.direct_url, "");
      EXPECT_EQ(f.status_text, "failed");
      EXPECT_FALSE(ui.props(Role::start_button).enabled);
      continue;
    }
    EXPECT_EQ(f.direct_url, c.url);
    EXPECT_EQ(f.status_text, "OK");
    EXPECT_EQ(f.request_header, kUa);
    // Only a "lanzouU" line one with code "0" has its stored code cleared. Every other case keeps
    // it as set.
    EXPECT_EQ(f.line1_code, std::string(c.code1) == "0" && std::string(c.kind1) == "lanzouU" ? "" : c.code1);
    EXPECT_EQ(ui.text(Role::status_label), gbk("解析直链地址成功"));
    EXPECT_TRUE(ui.props(Role::start_button).enabled);
  }
  EXPECT_TRUE(fakes.calls().empty());
}

// The link and code go into the URL verbatim: '?', '&', '#' and the non-ASCII code are not
// percent-encoded.
TEST_F(ShareLineTest, LanzouFallbackPutsLinkAndCodeInUnencoded) {
  set_line(ShareLine::one, "lanzouU", "https://lanzou.example/i?a=1&b=2#frag", gbk("码&1"));
  lanzou_fallback(ctx);
  EXPECT_EQ(state.get(&StateFields::direct_url),
            "https://parser.example:8443/parser?url=https://lanzou.example/i?a=1&b=2#frag&pwd=" + gbk("码&1"));
}

}  // namespace
}  // namespace morwent
