/*
 * Tests http_request and its pure helpers: URL splitting, header-name normalising, and cookie
 * collection and merging. It then checks the exact bytes each combination of method, body,
 * cookies, extra headers and proxy puts on the wire. One scripted HttpPeerSession serves the whole
 * HttpRequestPeer suite; its last route has no path and answers everything else with the RPC
 * reply. SetUp records the peer's running request count, so sent(i) and sent_count() see only the
 * current test's requests. Later tests cover redirects, connection reuse, threads, CONNECT
 * tunnels, SOCKS and unusable targets.
 */
#include "download/http_request.h"

#include "../http/http_peer_session.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <functional>

#include <set>
#include <thread>

namespace morwent {
namespace {

using test::HttpPeerSession;

// ------------------------------------------------------------ pure helpers

TEST(HttpRequestUrl, HostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* path;
  };
  // Scheme and host are lowercased while the path keeps its case. A missing scheme means port 80
  // and https means 443, an explicit port wins, and an empty path becomes /.
  const Case cases[] = {
      {"http://127.0.0.1:21008/jsonrpc?tm=1", "127.0.0.1", 21008, "/jsonrpc?tm=1"},
      {"http://Example.COM", "example.com", 80, "/"},
      {"HTTPS://Example.com/A/B?Q=Z", "example.com", 443, "/A/B?Q=Z"},
      {"example.com:8080/x", "example.com", 8080, "/x"},
      {"https://host:8443", "host", 8443, "/"},
      {"localhost/path/", "localhost", 80, "/path/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(http_url_host(c.url), c.host);
    EXPECT_EQ(http_url_port(c.url), c.port);
    EXPECT_EQ(http_url_path(c.url), c.path);
  }
}

TEST(HttpRequestHeaders, NamesAreNormalisedAndLinesWithoutColonDropped) {
  struct Case {
    const char *in, *out;
  };
  // Only the first letter of a name and each letter after a hyphen are raised, so ID stays ID.
  // Values are untouched, and blank lines or lines with no colon vanish. The rest are joined by
  // CRLF with none at the end.
  const Case cases[] = {
      {"content-type: application/json", "Content-Type: application/json"},
      {"x-rpc-ID: a-b", "X-Rpc-ID: a-b"},                 // the rest of the line is kept
      {"accept: */*\r\nno colon here\r\nreferer: http://a-b/", "Accept: */*\r\nReferer: http://a-b/"},
      {"", ""},
      {"\r\n\r\nx:1", "X:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_header_lines(c.in), c.out) << c.in;
}

TEST(HttpRequestCookies, CollectedFromSetCookieLinesWithAnAttribute) {
  struct Case {
    const char *headers, *cookies;
  };
  // Only Set-Cookie headers, matched without case, whose value has a ';' are used. The trimmed
  // part before the first ';' is taken, and the parts are joined with '; '. solo=1 has no
  // attribute and X-Set-Cookie is a different header, so both are skipped.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nset-cookie:b=2;\r\n\r\n", "a=1; b=2"},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: solo=1\r\nSET-COOKIE:  c=3 ; HttpOnly\r\n\r\n", "c=3"},
      {"HTTP/1.1 200 OK\r\nX-Set-Cookie: x=1; y\r\n\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cookies_from_headers(c.headers), c.cookies) << c.headers;
}

TEST(HttpRequestCookies, MergeLetsNewItemsWinAndDropsDeletedAndRepeats) {
  struct Case {
    const char *old_text, *new_text, *merged;
  };
  // New items come first in their own order, and old items follow unless a new item has the same
  // trimmed name. A value of deleted removes the name. Items are trimmed, empty items and exact
  // repeats drop out, and an item without '=' such as flag is kept.
  const Case cases[] = {
      {"a=1; b=2", "b=3", "b=3; a=1"},
      {"a=1; b=2", "b=deleted", "a=1"},
      {"a=1; b=2", "", "a=1; b=2"},
      {"", "x=1", "x=1"},
      {"", "", ""},
      {"  a=1; ", " c=5;", "c=5; a=1"},
      {"a=1; a=1; flag", "b=2; b=2", "b=2; a=1; flag"},
      {"k = 1", "k=2", "k=2"},  // names are compared trimmed
  };
  for (const Case& c : cases)
    EXPECT_EQ(merge_cookie_text(c.old_text, c.new_text), c.merged) << c.old_text << " + " << c.new_text;
}

// ------------------------------------------------------------ on the wire

std::string request_bytes(const std::string& request_line, const std::vector<std::string>& lines,
                          const std::string& body = "") {
  // Expected raw request: the request line, each header line, a blank line and the body, with
  // every line ending in CRLF as on the wire.
  std::string out = request_line + "\r\n";
  for (const std::string& line : lines) out += line + "\r\n";
  return out + "\r\n" + body;
}

const std::string kAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

class HttpRequestPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite shares one peer. Paths not listed here, such as /status and /jsonrpc, fall to the
    // last route, which is why most calls below expect kRpcReply.
    peer_ = new HttpPeerSession(R"([
      {"path": "/login", "redirect": "/home", "set_cookie": "sid=s1; Path=/", "body": "go home"},
      {"path": "/home", "body": "welcome"},
      {"path": "/cookies", "set_cookie": ["b=3; Path=/", "c=deleted; Path=/", "solo=1"],
       "headers": [["X-Peer", "yes"]], "body": "jar"},
      {"path": "/nul", "body_b64": "AAEAAg=="},
      {"path": "/bye", "close": true, "body": "bye"},
      {"body": "{\"id\":\"1\",\"jsonrpc\":\"2.0\",\"result\":\"OK\"}"}
    ])");
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    // Fails every test at once if the peer process did not start.
    ASSERT_TRUE(*peer_);
    // The peer numbers requests from 1 and keeps counting across tests, so first_ marks the first
    // request this test makes.
    first_ = peer_->request_count() + 1;
  }
  // Raw bytes of the i-th request made by the current test (from 0).
  std::string sent(int i) const { return peer_->request(first_ + i); }
  // Requests made since first_. This is 0 right after SetUp.
  int sent_count() const { return peer_->request_count() - first_ + 1; }
  static std::string url(const std::string& path) { return peer_->url(path); }
  static std::string host() { return "Host: " + peer_->host_port(); }

  static HttpPeerSession* peer_;
  int first_ = 1;
};

HttpPeerSession* HttpRequestPeer::peer_ = nullptr;

const std::string kRpcReply = "{\"id\":\"1\",\"jsonrpc\":\"2.0\",\"result\":\"OK\"}";

TEST_F(HttpRequestPeer, RequestsGoOutByteForByte) {
  const std::string body = R"({"jsonrpc":"2.0","method":"aria2.tellStatus","id":"1","params":["token:s"]})";
  const std::string rpc = url("/jsonrpc?tm=20261215084501");
  std::string unused;
  struct Case {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
  };
  // The default order is Host, User-Agent, Accept, a Referer equal to the URL, and
  // Accept-Language. POST then adds a form Content-Type, Cookie and Content-Length. Extra lines
  // follow the agent, normalised, and an extra Content-Type, Accept, User-Agent or Referer takes
  // the place of the default one.
  const std::vector<Case> cases = {
      {"GET, nothing extra", [&] { return http_request(url("/status")); },
       request_bytes("GET /status HTTP/1.1",
                     {host(), kAgent, "Accept: */*", "Referer: " + url("/status"), "Accept-Language: zh-cn"})},
      {"the RPC call: POST, nothing extra", [&] { return http_request(rpc, 1, body); },
       request_bytes("POST /jsonrpc?tm=20261215084501 HTTP/1.1",
                     {host(), kAgent, "Accept: */*", "Referer: " + rpc, "Accept-Language: zh-cn",
                      "Content-Type: application/x-www-form-urlencoded", "Content-Length: " + std::to_string(body.size())},
                     body)},
      {"POST with extra headers, names normalised",
       [&] { return http_request(rpc, 1, body, nullptr, nullptr, "content-type: application/json\r\nx-rpc: 7\r\njunk"); },
       request_bytes("POST /jsonrpc?tm=20261215084501 HTTP/1.1",
                     {host(), kAgent, "Content-Type: application/json", "X-Rpc: 7", "Accept: */*", "Referer: " + rpc,
                      "Accept-Language: zh-cn", "Content-Length: " + std::to_string(body.size())},
                     body)},
      {"GET with its own agent, accept and referer",
       [&] {
         // Method 0 sends GET, so the body text is dropped and no Content-Length is sent. The
         // extra User-Agent value keeps its spaces.
         return http_request(url("/status"), 0, "ignored", nullptr, nullptr,
                             "user-agent:  aria-test/1 \r\naccept: text/html\r\nreferer: http://r/");
       },
       request_bytes("GET /status HTTP/1.1",
                     {host(), "User-Agent:  aria-test/1 ", "Accept: text/html", "Referer: http://r/",
                      "Accept-Language: zh-cn"})},
      {"POST with cookies",
       [&] {
         std::string cookies = "a=1; b=2";
         return http_request(rpc, 1, body, &cookies);
       },
       request_bytes("POST /jsonrpc?tm=20261215084501 HTTP/1.1",
                     {host(), kAgent, "Accept: */*", "Referer: " + rpc, "Accept-Language: zh-cn",
                      "Content-Type: application/x-www-form-urlencoded", "Cookie: a=1; b=2", "Content-Length: " + std::to_string(body.size())},
                     body)},
      {"GET with a whole cookie line and extra headers",
       [&] {
         // A cookie text that already begins with Cookie: is sent as that whole line, after
         // Accept-Language, without a second prefix.
         std::string cookies = "Cookie: x=9";
         return http_request(url("/status"), 0, "", &cookies, nullptr, "X-A: 1");
       },
       request_bytes("GET /status HTTP/1.1", {host(), kAgent, "X-A: 1", "Accept: */*", "Referer: " + url("/status"),
                                              "Accept-Language: zh-cn", "Cookie: x=9"})},
      {"nothing completed, nothing normalised",
       [&] {
         // With these trailing arguments, neither Accept, Referer, Accept-Language nor
         // Content-Type is added, and the extra line keeps its lowercase name. Only Host, the
         // agent, the extra line and Content-Length go out.
         return http_request(rpc, 1, body, nullptr, nullptr, "x-raw: 1", nullptr, false, nullptr, "", true, false,
                             false);
       },
       request_bytes("POST /jsonrpc?tm=20261215084501 HTTP/1.1", {host(), kAgent, "x-raw: 1", "Content-Length: " + std::to_string(body.size())},
                     body)},
      {"body bytes win over the body text and may hold NUL",
       [&] {
         std::string bytes("\x01\0\x02", 3);
         // Method 3 goes out as PUT, and the bytes argument, NUL included, replaces the text body.
         // PUT gets no form Content-Type.
         return http_request(rpc, 3, "text", nullptr, nullptr, "", nullptr, false, &bytes);
       },
       request_bytes("PUT /jsonrpc?tm=20261215084501 HTTP/1.1",
                     {host(), kAgent, "Accept: */*", "Referer: " + rpc, "Accept-Language: zh-cn", "Content-Length: 3"},
                     std::string("\x01\0\x02", 3))},
      {"an unknown method is GET",
       [&] { return http_request(url("/status"), 42, "dropped"); },
       request_bytes("GET /status HTTP/1.1",
                     {host(), kAgent, "Accept: */*", "Referer: " + url("/status"), "Accept-Language: zh-cn"})},
      {"DELETE with an empty body",
       [&] { return http_request(url("/status"), 5); },
       request_bytes("DELETE /status HTTP/1.1", {host(), kAgent, "Accept: */*", "Referer: " + url("/status"),
                                                 "Accept-Language: zh-cn", "Content-Length: 0"})},
      {"through an HTTP proxy",
       [&] {
         // Through an HTTP proxy the request line carries the absolute URL and Proxy-Connection
         // follows the agent. Host names the origin, not the peer acting as proxy.
         return http_request("http://aria2.test:6800/jsonrpc?tm=1", 1, body, nullptr, nullptr, "", nullptr, false,
                             nullptr, peer_->host_port());
       },
       request_bytes("POST http://aria2.test:6800/jsonrpc?tm=1 HTTP/1.1",
                     {"Host: aria2.test:6800", kAgent, "Proxy-Connection: Keep-Alive", "Accept: */*",
                      "Referer: http://aria2.test:6800/jsonrpc?tm=1", "Accept-Language: zh-cn",
                      "Content-Type: application/x-www-form-urlencoded", "Content-Length: " + std::to_string(body.size())},
                     body)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = sent_count();
    // Every case ends at the peer's catch-all route, so each must return kRpcReply and add exactly
    // one request.
    EXPECT_EQ(c.call(), kRpcReply);
    ASSERT_EQ(sent_count(), before + 1);
    EXPECT_EQ(sent(before), c.expected);
  }
}

TEST_F(HttpRequestPeer, HeadReadsNoBody) {
  std::string headers;
  // Method 2 is HEAD. No body comes back, but the headers out-argument still shows the length the
  // peer declared for its default answer.
  EXPECT_EQ(http_request(url("/status"), 2, "", nullptr, nullptr, "", &headers), "");
  EXPECT_TRUE(sent(0).starts_with("HEAD /status HTTP/1.1\r\n"));
  EXPECT_NE(headers.find("Content-Length: " + std::to_string(kRpcReply.size()) + "\r\n"), std::string::npos) << headers;
}

TEST_F(HttpRequestPeer, BodyTextIsWrittenBackAsBodyBytes) {
  std::string bytes;
  // After a POST, the empty bytes argument is filled with the text body that was sent. After the
  // GET below, the given bytes stay as they were.
  http_request(url("/x"), 1, "abc", nullptr, nullptr, "", nullptr, false, &bytes);
  EXPECT_EQ(bytes, "abc");
  std::string untouched = "keep";
  http_request(url("/x"), 0, "abc", nullptr, nullptr, "", nullptr, false, &untouched);
  EXPECT_EQ(untouched, "keep");
  // The whole default answer comes back, not cut at its first NUL byte.
  EXPECT_EQ(http_request(url("/nul")), std::string("\0\x01\0\x02", 4));
}

TEST_F(HttpRequestPeer, ReturnedHeadersAndCookiesWithAndWithoutMerge) {
  struct Case {
    const char* name;
    bool give_cookies;
    bool merge;
    std::string cookies_after, returned_after;
  };
  // With merge, the peer's items go into both the caller's cookies and the returned text. b=3
  // replaces b=2, c=deleted removes c=4 and a=1 stays, while solo=1 is left out for lacking an
  // attribute. Without merge, or with no cookies given, the returned text just lists what the peer
  // set.
  const Case cases[] = {
      {"merged into both", true, true, "b=3; a=1", "b=3; a=1"},
      {"not merged", true, false, "a=1; b=2; c=4", "b=3; c=deleted"},
      {"no cookies given", false, true, "", "b=3; c=deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cookies = "a=1; b=2; c=4";
    std::string returned, headers;
    EXPECT_EQ(http_request(url("/cookies"), 0, "", c.give_cookies ? &cookies : nullptr, &returned, "", &headers,
                           false, nullptr, "", c.merge),
              "jar");
    if (c.give_cookies) {
      EXPECT_EQ(cookies, c.cookies_after);
    }
    EXPECT_EQ(returned, c.returned_after);
    // The headers out-argument holds the raw response head, from the status line through the
    // closing blank line.
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\nX-Peer: yes\r\nSet-Cookie: b=3; Path=/\r\n")) << headers;
    EXPECT_TRUE(headers.ends_with("Content-Length: 3\r\n\r\n")) << headers;
  }
}

TEST_F(HttpRequestPeer, RedirectsCarryTheCookieTheySetUnlessCookiesAreGiven) {
  struct Case {
    const char* name;
    bool give_cookies;
    bool no_redirect;
    std::string body;
    int requests;
    std::string second_cookie_line;
  };
  // With no caller cookies, the call's own cookie engine carries sid=s1 from the 302 to /home.
  // Given cookies replace that, and with no_redirect the 302's own body and headers come back.
  const Case cases[] = {
      {"followed, cookie engine for the call", false, false, "welcome", 2, "Cookie: sid=s1"},
      {"followed, the caller's cookies only", true, false, "welcome", 2, "Cookie: mine=1"},
      {"not followed", false, true, "go home", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cookies = "mine=1";
    std::string headers;
    EXPECT_EQ(http_request(url("/login"), 0, "", c.give_cookies ? &cookies : nullptr, nullptr, "", &headers,
                           c.no_redirect),
              c.body);
    ASSERT_EQ(sent_count(), c.requests);
    if (c.requests == 2) {
      std::string second = sent(1);
      EXPECT_TRUE(second.starts_with("GET /home HTTP/1.1\r\n"));
      EXPECT_NE(second.find("\r\n" + c.second_cookie_line + "\r\n"), std::string::npos) << second;
      // Equal first and last positions mean only one Cookie header was sent.
      EXPECT_EQ(second.find("Cookie:"), second.rfind("Cookie:")) << "one cookie line only";
      EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << "the final response's headers";
    } else {
      EXPECT_TRUE(headers.starts_with("HTTP/1.1 302 Found\r\n"));
    }
    // Moves this test's window past the requests just made, so the next case's sent(0) is its own
    // first request.
    first_ += sent_count();
  }
  // Cookies of one call never reach the next.
  http_request(url("/home"));
  EXPECT_EQ(sent(0).find("Cookie:"), std::string::npos);
}

TEST_F(HttpRequestPeer, RepeatedCallsReuseOneConnectionAndLeaveNoDescriptors) {
  // Counts entries in /proc/self/fd, which include . and .. and the directory's own descriptor;
  // only the difference between two counts is used.
  auto open_fds = [] {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (readdir(dir)) ++count;
      closedir(dir);
    }
    return count;
  };
  const std::string rpc = url("/jsonrpc?tm=1");
  ASSERT_EQ(http_request(rpc, 1, "{}"), kRpcReply);
  // Taken after a first call, so a connection kept open by that call is already in the baseline.
  int fds = open_fds();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(http_request(rpc, 1, "{}"), kRpcReply) << i;
  EXPECT_EQ(open_fds(), fds);
  std::vector<int> conns = peer_->connections();
  // connections() is read here as one entry per request. The last 201 entries, the first call and
  // the 200 after it, all share one connection id.
  std::set<int> used(conns.end() - 201, conns.end());
  EXPECT_EQ(used.size(), 1u);

  // A server that closes after each answer costs a fresh connection, not a failure.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(http_request(url("/bye")), "bye") << i;
  conns = peer_->connections();
  // Each /bye answer closes its connection, so five calls show five distinct ids.
  EXPECT_EQ(std::set<int>(conns.end() - 5, conns.end()).size(), 5u);
}

TEST_F(HttpRequestPeer, CallsFromSeveralThreadsAreIndependent) {
  const std::string rpc = url("/jsonrpc?tm=2");
  std::vector<std::thread> threads;
  std::vector<int> good(3, 0);
  for (int t = 0; t < 3; ++t) {
    // Each thread sends its own cookie text, and all 20 calls of each thread must get the reply
    // while the other threads are calling.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string cookies = "t=" + std::to_string(t);
        if (http_request(rpc, 1, "{}", &cookies) == kRpcReply) ++good[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, std::vector<int>(3, 20));
}

TEST_F(HttpRequestPeer, ASecureRequestTunnelsThroughTheProxy) {
  // The peer is no real proxy: it records the tunnel request and refuses it.
  EXPECT_EQ(http_request("https://secure.test/jsonrpc", 1, "{}", nullptr, nullptr, "X-Only-For-Origin: 1", nullptr,
                         false, nullptr, peer_->host_port()),
            "");
  // Only the CONNECT reaches the peer, carrying neither the extra origin header nor the body. The
  // refused tunnel makes the call return empty.
  ASSERT_EQ(sent_count(), 1);
  EXPECT_EQ(sent(0), request_bytes("CONNECT secure.test:443 HTTP/1.1",
                                   {"Host: secure.test:443", kAgent, "Proxy-Connection: Keep-Alive"}));
}

TEST(HttpRequest, ASocksProxyCarriesTheOriginFormRequest) {
  // The peer runs as a SOCKS4 proxy here, and its record shows the address the client asked it to
  // reach.
  HttpPeerSession socks(R"([{"body": "via socks"}])", false, {"--socks4"});
  ASSERT_TRUE(socks);
  EXPECT_EQ(http_request("http://127.0.0.1:6800/jsonrpc?tm=1", 1, "{}", nullptr, nullptr, "", nullptr, false, nullptr,
                         socks.host_port(), true, true, true, /*socks_proxy=*/true),
            "via socks");
  EXPECT_NE(socks.record().find("\"socks\": \"127.0.0.1:6800\""), std::string::npos) << socks.record();
  // Over SOCKS the request keeps the origin-form path and has no Proxy-Connection line, unlike the
  // HTTP proxy case.
  EXPECT_EQ(socks.request(1),
            request_bytes("POST /jsonrpc?tm=1 HTTP/1.1",
                          {"Host: 127.0.0.1:6800", kAgent, "Accept: */*", "Referer: http://127.0.0.1:6800/jsonrpc?tm=1",
                           "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded",
                           "Content-Length: 2"},
                          "{}"));
}

TEST(HttpRequest, NothingToConnectToLeavesAnEmptyAnswer) {
  int port = test::free_port();
  ASSERT_NE(port, 0);
  std::string cookies = "a=1; ";
  std::string returned = "old", headers = "old";
  // A failed connection still sets headers to empty and writes the trimmed cookie text, a=1, to
  // both cookies and returned.
  EXPECT_EQ(http_request("http://127.0.0.1:" + std::to_string(port) + "/jsonrpc", 1, "{}", &cookies, &returned, "",
                         &headers),
            "");
  EXPECT_EQ(headers, "");
  EXPECT_EQ(returned, "a=1");
  EXPECT_EQ(cookies, "a=1");

  // A URL that cannot be used at all leaves the out-arguments alone.
  cookies = "a=1; ";
  returned = headers = "old";
  EXPECT_EQ(http_request("http://bad host/", 0, "", &cookies, &returned, "", &headers), "");
  EXPECT_EQ(cookies, "a=1; ");
  EXPECT_EQ(returned, "old");
  EXPECT_EQ(headers, "old");
}

}  // namespace
}  // namespace morwent
