#include "http/http_client.h"

#include "http/curl_easy.h"
#include "http_peer_session.h"

#include <gtest/gtest.h>

#include <chrono>

namespace morwent {
namespace {

using test::HttpPeerSession;

TEST(HttpClientPost, SendsExactlyTheHeaderBlockAndBody) {
  HttpPeerSession peer(R"([{"path": "/vip_analysis", "body": "{\"msg\":\"ok\"}"}])");
  ASSERT_TRUE(peer);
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
    EXPECT_EQ(peer.request(++n), c.expected);
  }
}

TEST(HttpClientPost, FollowsARedirectAndSendsTheCookieItSet) {
  HttpPeerSession peer(R"([
    {"path": "/start", "status": 302, "redirect": "/landing", "set_cookie": "token=xyz; Path=/"},
    {"path": "/landing", "body": "landed"}
  ])");
  ASSERT_TRUE(peer);
  EXPECT_EQ(HttpClient::post(peer.url("/start"), "X-A: 1", "q=1"), "landed");
  ASSERT_EQ(peer.request_count(), 2);
  EXPECT_TRUE(peer.request(1).starts_with("POST /start HTTP/1.1\r\n"));
  EXPECT_EQ(peer.request(1).find("Cookie:"), std::string::npos);
  // libcurl turns a POST answered with 302 into a GET, as browsers do.
  EXPECT_EQ(peer.request(2), "GET /landing HTTP/1.1\r\nHost: " + peer.host_port() +
                                 "\r\nAccept: */*\r\nCookie: token=xyz\r\nX-A: 1\r\n\r\n");
  // Nothing is kept for the next call.
  EXPECT_EQ(HttpClient::post(peer.url("/landing"), "", ""), "landed");
  EXPECT_EQ(peer.request(3).find("Cookie:"), std::string::npos);
}

TEST(HttpClientPost, ReturnsTheBodyOfAnErrorStatus) {
  HttpPeerSession peer(R"([{"status": 500, "body": "server says no"}])");
  ASSERT_TRUE(peer);
  EXPECT_EQ(HttpClient::post(peer.url("/x"), "", "a"), "server says no");
}

TEST(HttpClientPost, GivesUpOnAStalledServerByItself) {
  struct Case {
    const char* name;
    const char* script;
    std::string expected;
  };
  const Case cases[] = {
      {"no answer at all", R"([{"stall": 120}])", ""},
      {"headers, then nothing", R"([{"stall_after_headers": 120, "headers": [["Content-Length", "100"]]}])", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpPeerSession peer(c.script);
    ASSERT_TRUE(peer);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpClient::post(peer.url("/slow"), "", "x"), c.expected);
    // Generous: this only shows that a time-out exists, well below the stall.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
}

TEST(HttpClientPost, ARefusedConnectionGivesAnEmptyBody) {
  int port = 0;
  {
    HttpPeerSession peer("[]");
    port = peer.port();
  }  // stopped: nothing listens there any more
  ASSERT_NE(port, 0);
  EXPECT_EQ(HttpClient::post("http://127.0.0.1:" + std::to_string(port) + "/x", "", "a"), "");
}

TEST(HttpClientTls, TrustsTheExtraBundleOnTopOfTheSystemsOwn) {
  HttpPeerSession peer(R"([{"body": "secret"}])", /*tls=*/true);
  ASSERT_TRUE(peer);
  HttpPeerSession other(R"([{"body": "other"}])", /*tls=*/true);  // a second, unrelated test CA
  ASSERT_TRUE(other);
  struct Case {
    const char* name;
    std::string ca_file;
    std::string expected;
  };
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
  EXPECT_EQ(peer.request_count(), 1);
}

TEST(HttpClientTls, HostNamesAreCheckedUnlessTurnedOff) {
  HttpPeerSession peer(R"([{"body": "secret"}])", /*tls=*/true);
  ASSERT_TRUE(peer);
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
    curl_slist_free_all(resolve);
  }
}

TEST(HttpClientTls, CombinedBundleIsTheSystemBundleThenTheExtraOne) {
  test::TempDir dir;
  const std::string extra = "-----BEGIN CERTIFICATE-----\nextra\n-----END CERTIFICATE-----\n";
  test::write_file(dir.path() + "/extra.pem", extra);
  std::string bundle = combined_ca_bundle(dir.path() + "/extra.pem");
  EXPECT_TRUE(bundle.ends_with("\n" + extra));
  EXPECT_GT(bundle.size(), extra.size() + 1000) << "the system bundle is missing";
  EXPECT_EQ(combined_ca_bundle(dir.path() + "/none.pem"), "");
}

}  // namespace
}  // namespace morwent
