/*
 * Tests HttpClient::post against a scripted local HTTP or HTTPS peer that records every raw
 * request, so tests compare the exact bytes sent with the body returned. The plain-HTTP suite
 * shares one peer process, and each test finds its own requests from the count taken in SetUp. The
 * TLS suites check which authorities post trusts through its extra CA file. They also drive
 * CurlEasy directly to separate the host-name check from the peer check.
 */
#include "http/http_client.h"

#include "http/curl_easy.h"
#include "http_peer_session.h"

#include <gtest/gtest.h>

#include <chrono>

namespace morwent {
namespace {

using test::HttpPeerSession;

class HttpClientPost : public ::testing::Test {
 protected:
  // Rules per path: a JSON body, a 302 that sets a cookie, a 500 with a body, and two 120-second
  // stalls. One stall comes before any answer; the other comes after headers that promise 100 body
  // bytes.
  static void SetUpTestSuite() {
    peer_ = new HttpPeerSession(R"([
      {"path": "/vip_analysis", "body": "{\"msg\":\"ok\"}"},
      {"path": "/start", "status": 302, "redirect": "/landing", "set_cookie": "token=xyz; Path=/"},
      {"path": "/landing", "body": "landed"},
      {"path": "/error", "status": 500, "body": "server says no"},
      {"path": "/stall", "stall": 120},
      {"path": "/stall-after-headers", "stall_after_headers": 120, "headers": [["Content-Length", "100"]]}
    ])");
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(*peer_);
    // The peer numbers requests from 1 across the whole suite. first_ is the number this test's
    // first request will get, so sent(0) is that request and sent_count counts only this test's
    // requests.
    first_ = peer_->request_count() + 1;
  }
  std::string sent(int i) const { return peer_->request(first_ + i); }
  int sent_count() const { return peer_->request_count() - first_ + 1; }

  static HttpPeerSession* peer_;
  int first_ = 1;
};

HttpPeerSession* HttpClientPost::peer_ = nullptr;

TEST_F(HttpClientPost, SendsExactlyTheHeaderBlockAndBody) {
  HttpPeerSession& peer = *peer_;
  const std::string host = "Host: " + peer.host_port() + "\r\n";
  struct Case {
    const char* name;
    std::string header_block, body, expected;
  };
  const Case cases[] = {
      {"json with headers",
       "Content-Type: application/json\r\nUser-Agent: okhttp/3.12",
       R"({"Sign":"k","Netdisk":"1"})",
       "POST /vip_analysis HTTP/1.1\r\n" + host +
           "Accept: */*\r\nContent-Type: application/json\r\nUser-Agent: okhttp/3.12\r\n"
           "Content-Length: 26\r\n\r\n"
           R"({"Sign":"k","Netdisk":"1"})"},
      {"no header block",
       "",
       "a=1&b=2",
       "POST /vip_analysis HTTP/1.1\r\n" + host +
           "Accept: */*\r\nContent-Length: 7\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\na=1&b=2"},
      {"empty pieces carry nothing, empty body",
       "\r\nX-Token: t\r\n\r\nReferer: https://pan.example/s/1\r\n",
       "",
       "POST /vip_analysis HTTP/1.1\r\n" + host +
           "Accept: */*\r\nX-Token: t\r\nReferer: https://pan.example/s/1\r\n"
           "Content-Length: 0\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"},
      {"utf-8 body bytes",
       "Content-Type: text/plain; charset=utf-8",
       "\xE4\xB8\xAD\xE6\x96\x87",
       "POST /vip_analysis HTTP/1.1\r\n" + host +
           "Accept: */*\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 6\r\n\r\n"
           "\xE4\xB8\xAD\xE6\x96\x87"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HttpClient::post(peer.url("/vip_analysis"), c.header_block, c.body), "{\"msg\":\"ok\"}");
    EXPECT_EQ(sent(n++), c.expected);
  }
}

TEST_F(HttpClientPost, FollowsARedirectAndSendsTheCookieItSet) {
  HttpPeerSession& peer = *peer_;
  // The 302 sets token=xyz and points to /landing; post follows it within this one call and
  // returns the final body.
  EXPECT_EQ(HttpClient::post(peer.url("/start"), "X-A: 1", "q=1"), "landed");
  ASSERT_EQ(sent_count(), 2);
  EXPECT_TRUE(sent(0).starts_with("POST /start HTTP/1.1\r\n"));
  EXPECT_EQ(sent(0).find("Cookie:"), std::string::npos);
  // libcurl turns a POST answered with 302 into a GET, as browsers do.
  EXPECT_EQ(sent(1), "GET /landing HTTP/1.1\r\nHost: " + peer.host_port() +
                         "\r\nAccept: */*\r\nCookie: token=xyz\r\nX-A: 1\r\n\r\n");
  // Nothing is kept for the next call.
  EXPECT_EQ(HttpClient::post(peer.url("/landing"), "", ""), "landed");
  // A new call sends no cookie, so cookies last only for a single post.
  EXPECT_EQ(sent(2).find("Cookie:"), std::string::npos);
}

TEST_F(HttpClientPost, ReturnsTheBodyOfAnErrorStatus) {
  EXPECT_EQ(HttpClient::post(peer_->url("/error"), "", "a"), "server says no");
}

TEST_F(HttpClientPost, GivesUpOnAStalledServerByItself) {
  for (const char* path : {"/stall", "/stall-after-headers"}) {
    SCOPED_TRACE(path);
    auto start = std::chrono::steady_clock::now();
    // Both stall kinds end in an empty body, well before the peer's 120-second delay.
    EXPECT_EQ(HttpClient::post(peer_->url(path), "", "x"), "");
    // Generous: this only shows that a time-out exists, well below the stall.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
}

TEST(HttpClientPostNoPeer, ARefusedConnectionGivesAnEmptyBody) {
  int port = test::free_port();
  ASSERT_NE(port, 0);
  // With nothing answering on that port, post returns an empty string rather than failing.
  EXPECT_EQ(HttpClient::post("http://127.0.0.1:" + std::to_string(port) + "/x", "", "a"), "");
}

class HttpClientTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The TLS peer answers any path with 'secret'.
    peer_ = new HttpPeerSession(R"([{"body": "secret"}])", /*tls=*/true);
    other_ = new HttpPeerSession("[]", /*tls=*/true);  // only for a second, unrelated test CA
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete other_;
    peer_ = other_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(*peer_);
    ASSERT_TRUE(*other_);
  }
  static HttpPeerSession* peer_;
  static HttpPeerSession* other_;
};

HttpPeerSession* HttpClientTls::peer_ = nullptr;
HttpPeerSession* HttpClientTls::other_ = nullptr;

TEST_F(HttpClientTls, TrustsTheExtraBundleOnTopOfTheSystemsOwn) {
  HttpPeerSession& peer = *peer_;
  HttpPeerSession& other = *other_;
  const int before = peer.request_count();
  struct Case {
    const char* name;
    std::string ca_file;
    std::string expected;
  };
  // The fourth argument is a CA file trusted on top of the system store. Only the server's own CA
  // lets the handshake through, and every failure, including an unreadable file, gives an empty
  // body.
  const Case cases[] = {
      {"system trust only", "", ""},
      {"the bundle names the server's CA", peer.ca_file(), "secret"},
      {"the bundle names another CA", other.ca_file(), ""},
      {"the bundle cannot be read", peer.dir() + "/missing.pem", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HttpClient::post(peer.url("/"), "", "", c.ca_file), c.expected);
  }
  // Refused handshakes never reach the request stage.
  EXPECT_EQ(peer.request_count(), before + 1);
}

TEST_F(HttpClientTls, HostNamesAreCheckedUnlessTurnedOff) {
  HttpPeerSession& peer = *peer_;
  const std::string port = std::to_string(peer.port());
  struct Case {
    const char* name;
    std::string host;
    bool verify_peer, verify_host;
    CURLcode expected;
  };
  const Case cases[] = {
      {"named in the certificate", "localhost", true, true, CURLE_OK},
      {"not named", "elsewhere.test", true, true, CURLE_PEER_FAILED_VERIFICATION},
      {"peer check off keeps the name check", "elsewhere.test", false, true, CURLE_PEER_FAILED_VERIFICATION},
      {"both off", "elsewhere.test", false, false, CURLE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurlEasy easy;
    ASSERT_TRUE(easy.init());
    curl_slist* resolve = curl_slist_append(nullptr, (c.host + ":" + port + ":127.0.0.1").c_str());
    easy.set_option(CURLOPT_RESOLVE, resolve);
    easy.set_url("https://" + c.host + ":" + port + "/");
    ASSERT_EQ(easy.add_ca_file(peer.ca_file()), CURLE_OK);
    easy.set_tls_verify(c.verify_peer, c.verify_host);
    EXPECT_EQ(easy.perform(), c.expected);
    easy.close();
    // The resolve list is freed only after close, because libcurl uses it during the transfer.
    curl_slist_free_all(resolve);
  }
}

TEST(HttpClientCaBundle, CombinedIsTheSystemBundleThenTheExtraOne) {
  test::TempDir dir;
  const std::string extra = "-----BEGIN CERTIFICATE-----\nextra\n-----END CERTIFICATE-----\n";
  test::write_file(dir.path() + "/extra.pem", extra);
  std::string bundle = combined_ca_bundle(dir.path() + "/extra.pem");
  // The result is the system bundle, a newline, then the extra file. A missing extra file yields
  // an empty string, not the system bundle alone.
  EXPECT_TRUE(bundle.ends_with("\n" + extra));
  EXPECT_GT(bundle.size(), extra.size() + 1000) << "the system bundle is missing";
  EXPECT_EQ(combined_ca_bundle(dir.path() + "/none.pem"), "");
}

}  // namespace
}  // namespace morwent
