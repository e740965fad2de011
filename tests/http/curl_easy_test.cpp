/*
 * Tests TransferBuffer's growth and zero-fill rules, then the CurlEasy wrapper around a libcurl
 * easy handle. The wrapper tests cover receive and header buffers, resets, user write, header and
 * progress handlers, uploads, custom headers, redirects and cookies, views and duplicates, and
 * behaviour before init(). Transfer tests share one HttpPeerSession per suite, with fixed-size,
 * chunked, NUL-bearing, redirecting and echoing routes. Each test builds its own CurlEasy and
 * calls init() before setting options and calling perform().
 */
#include "http/curl_easy.h"

#include "http_peer_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace morwent {
namespace {

using test::HttpPeerSession;

// Expected body of the /size routes: byte i is i mod 251, so byte 0, byte 251 and so on are zero.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

bool all_zero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// ------------------------------------------------------------ TransferBuffer

TEST(TransferBuffer, GrowsToTwiceTheNeededSizeAndStaysZeroFilled) {
  struct Case {
    const char* name;
    std::vector<std::size_t> appends;
    std::size_t capacity;
  };
  // Capacity starts at 4096. When an append does not fit, it becomes twice the total length
  // needed: 4097 gives 8194, 4000 then 200 gives 2 × 4200 = 8400, and 4097 then 8000 grows twice
  // to 2 × 12097 = 24194. Exactly 4096 fits without growing.
  const Case cases[] = {
      {"nothing", {}, 4096},
      {"exactly the first storage", {4096}, 4096},
      {"one byte over", {4097}, 8194},
      {"fills then one more", {4096, 1}, 8194},
      {"two pieces that fit", {1000, 3096}, 4096},
      {"second piece overflows", {4000, 200}, 8400},
      {"grows twice", {4097, 8000}, 24194},
      {"empty pieces", {0, 0}, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferBuffer buffer;
    std::string expected;
    for (std::size_t n : c.appends) {
      std::string piece(n, static_cast<char>('a' + expected.size() % 26));
      ASSERT_TRUE(buffer.append(piece.data(), piece.size()));
      expected += piece;
    }
    EXPECT_EQ(buffer.capacity(), c.capacity);
    EXPECT_EQ(buffer.length(), expected.size());
    EXPECT_EQ(buffer.bytes(), expected);
    // Every byte past the length must still be zero after any growth.
    EXPECT_TRUE(all_zero(buffer.data() + buffer.length(), buffer.capacity() - buffer.length()));
  }
}

TEST(TransferBuffer, RefusesASizeThatCannotBeHeldAndKeepsItsBytes) {
  TransferBuffer buffer;
  ASSERT_TRUE(buffer.append("abc", 3));
  const char byte = 'x';
  // Never read: the size alone is refused.
  EXPECT_FALSE(buffer.append(&byte, std::numeric_limits<std::size_t>::max() / 2));
  EXPECT_EQ(buffer.bytes(), "abc");
  // The refused append leaves both the contents and the capacity as they were.
  EXPECT_EQ(buffer.capacity(), 4096u);
}

TEST(TransferBuffer, TextStopsAtNulWhileBytesKeepEverything) {
  TransferBuffer buffer;
  const std::string body("ab\0cd", 5);
  buffer.append(body.data(), body.size());
  EXPECT_EQ(buffer.bytes(), body);
  // text() stops at the first NUL, while bytes() keeps all five bytes.
  EXPECT_EQ(buffer.text(), "ab");
  buffer.clear();
  EXPECT_EQ(buffer.length(), 0u);
  // clear() resets the length and zeroes the bytes it had held.
  EXPECT_TRUE(all_zero(buffer.data(), 5));
}

// ------------------------------------------------------------ transfers against the peer

class CurlEasyPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new HttpPeerSession(R"([
      {"path": "/size/0", "body_size": 0},
      {"path": "/size/4095", "body_size": 4095},
      {"path": "/size/4096", "body_size": 4096},
      {"path": "/size/4097", "body_size": 4097},
      {"path": "/size/100000", "body_size": 100000, "chunked": true},
      {"path": "/nul", "body_b64": "YWIAY2Q="},
      {"path": "/one", "body": "first"},
      {"path": "/two", "body": "second"},
      {"path": "/hop", "redirect": "/one", "set_cookie": "sid=42; Path=/", "body": "moved"},
      {"path": "/echo", "echo": true}
    ])");
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(*peer_); }
  static std::string url(const std::string& path) { return peer_->url(path); }

  static HttpPeerSession* peer_;
};

HttpPeerSession* CurlEasyPeer::peer_ = nullptr;

TEST_F(CurlEasyPeer, BodiesArriveWholeAcrossBufferGrowth) {
  // The sizes straddle the 4096-byte first storage, and 100000 arrives chunked, so growth happens
  // during the transfer.
  for (std::size_t size : {0u, 4095u, 4096u, 4097u, 100000u}) {
    SCOPED_TRACE(size);
    CurlEasy easy;
    ASSERT_TRUE(easy.init());
    easy.set_url(url("/size/" + std::to_string(size)));
    ASSERT_EQ(easy.perform(), CURLE_OK);
    EXPECT_EQ(easy.response_code(), 200);
    EXPECT_EQ(easy.received_bytes(), pattern(size));
    // The pattern starts with a zero byte: as text it is empty.
    EXPECT_EQ(easy.received_text(), "");
  }
}

TEST_F(CurlEasyPeer, ABodyOfExactlyTheFirstStorageIsReadAsTextWithoutOverrun) {
  // 4096 bytes without a NUL fill the first storage to the last byte.
  CurlEasy easy;
  ASSERT_TRUE(easy.init());
  const std::string body(4096, 'z');
  easy.set_url(url("/echo"));
  // The echo route sends back the raw request, so the received data is the header block followed
  // by the 4096 posted bytes.
  easy.set_post_text(body);
  ASSERT_EQ(easy.perform(), CURLE_OK);
  std::string text = easy.received_text();
  EXPECT_TRUE(text.ends_with("\r\n\r\n" + body));
  // With no NUL anywhere, text() must equal bytes(), so it read up to length() and no further.
  EXPECT_EQ(text, easy.received_bytes());
}

TEST_F(CurlEasyPeer, NulInBodyKeepsBytesAndCutsText) {
  CurlEasy easy;
  ASSERT_TRUE(easy.init());
  easy.set_url(url("/nul"));
  ASSERT_EQ(easy.perform(), CURLE_OK);
  EXPECT_EQ(easy.received_bytes(), std::string("ab\0cd", 5));
  EXPECT_EQ(easy.received_text(), "ab");
  // response_body() gives the same bytes as received_bytes().
  EXPECT_EQ(easy.response_body(), easy.received_bytes());
}

// Handler that adds n to a size_t counter and takes every byte. Returning n tells libcurl all the
// data was consumed.
std::size_t count_bytes(void* user_data, char*, std::size_t n) {
  *static_cast<std::size_t*>(user_data) += n;
  return n;
}

TEST_F(CurlEasyPeer, PerformAppendsResetClearsOrDropsHandlers) {
  struct Case {
    const char* name;
    bool buffers_only_reset_between;
    bool full_reset_between;
    const char* expected_body;
  };
  // Without a reset, the receive buffer keeps growing across performs. reset(true) empties only
  // the buffers, and reset(false) starts over, so the URL is set again.
  const Case cases[] = {
      {"second body follows the first", false, false, "firstsecond"},
      {"buffers-only reset keeps options", true, false, "second"},
      {"full reset starts over", false, true, "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurlEasy easy;
    ASSERT_TRUE(easy.init());
    easy.set_url(url("/one"));
    ASSERT_EQ(easy.perform(), CURLE_OK);
    if (c.buffers_only_reset_between) easy.reset(true);
    if (c.full_reset_between) easy.reset(false);
    easy.set_url(url("/two"));
    ASSERT_EQ(easy.perform(), CURLE_OK);
    EXPECT_EQ(easy.received_bytes(), c.expected_body);
  }
}

TEST_F(CurlEasyPeer, UserHandlersTakeTheBytesUntilAFullReset) {
  enum Direction { kWrite, kHeader };
  for (Direction direction : {kWrite, kHeader}) {
    SCOPED_TRACE(direction == kWrite ? "write" : "header");
    CurlEasy easy;
    ASSERT_TRUE(easy.init());
    std::size_t counted = 0;
    if (direction == kWrite) easy.set_write_handler(&count_bytes, &counted);
    else easy.set_header_handler(&count_bytes, &counted);
    easy.set_url(url("/one"));
    ASSERT_EQ(easy.perform(), CURLE_OK);
    EXPECT_GT(counted, 0u);
    // While a handler is set, the buffer for its direction stays empty.
    EXPECT_EQ((direction == kWrite ? easy.received_bytes() : easy.received_header_bytes()), "");

    // A buffers-only reset keeps the handler.
    easy.reset(true);
    // No set_url here: the buffers-only reset kept the URL along with the handler.
    std::size_t before = counted;
    ASSERT_EQ(easy.perform(), CURLE_OK);
    EXPECT_GT(counted, before);

    // A full reset drops it: the next transfer lands in the buffers again.
    easy.reset(false);
    before = counted;
    easy.set_url(url("/one"));
    ASSERT_EQ(easy.perform(), CURLE_OK);
    EXPECT_EQ(counted, before);
    EXPECT_EQ(easy.received_bytes(), "first");
    EXPECT_TRUE(easy.received_header_text().starts_with("HTTP/1.1 200 OK\r\n"));
  }
}

// Takes no bytes, so libcurl ends the transfer with CURLE_WRITE_ERROR.
std::size_t refuse(void*, char*, std::size_t) { return 0; }

TEST_F(CurlEasyPeer, AHandlerTakingLessAbortsTheTransfer) {
  CurlEasy easy;
  ASSERT_TRUE(easy.init());
  easy.set_write_handler(&refuse, nullptr);
  easy.set_url(url("/one"));
  EXPECT_EQ(easy.perform(), CURLE_WRITE_ERROR);
}

// Counts its calls and returns non-zero, which makes libcurl abort the transfer.
int stop_progress(void* user_data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  ++*static_cast<int*>(user_data);
  return 1;
}

TEST_F(CurlEasyPeer, AProgressHandlerCanAbort) {
  CurlEasy easy;
  ASSERT_TRUE(easy.init());
  int calls = 0;
  EXPECT_EQ(easy.set_progress_handler(&stop_progress, &calls), CURLE_OK);
  // The large chunked body gives the progress handler a chance to run before the transfer ends.
  easy.set_url(url("/size/100000"));
  EXPECT_EQ(easy.perform(), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_GE(calls, 1);
}

TEST_F(CurlEasyPeer, HeaderBufferHoldsEveryResponseAndTheEngineKeepsCookies) {
  CurlEasy easy;
  ASSERT_TRUE(easy.init());
  easy.set_url(url("/hop"));
  // With set_cookie_file(""), sid=42 set by the redirect is still held after the transfer, as
  // cookies() shows below.
  easy.set_cookie_file("");
  ASSERT_EQ(easy.perform(), CURLE_OK);
  std::string headers = easy.response_header_text();
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 302 Found\r\n")) << headers;
  // The header buffer keeps both responses in turn, so the 200 status line follows the 302's blank
  // line.
  EXPECT_NE(headers.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << headers;
  EXPECT_EQ(easy.received_bytes(), "first");  // the redirect's own body is not kept
  EXPECT_EQ(easy.effective_url(), url("/one"));
  EXPECT_EQ(easy.primary_ip(), "127.0.0.1");
  EXPECT_EQ(easy.primary_port(), peer_->port());
  EXPECT_EQ(easy.local_ip(), "127.0.0.1");
  EXPECT_GT(easy.local_port(), 0);
  EXPECT_GE(easy.total_time(), 0.0);
  std::vector<std::string> cookies{"left as it was"};
  // cookies() returns the count and replaces the vector's old entry. Each entry is a tab-separated
  // line that ends with the name and the value.
  EXPECT_EQ(easy.cookies(cookies), 1);
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(cookies[0].ends_with("\tsid\t42")) << cookies[0];

  // Without following, the redirect target is only reported.
  CurlEasy once;
  // This handle does not follow the 302: its code and body come back, and redirect_url() reports
  // the target.
  ASSERT_TRUE(once.init_with(false, true));
  once.set_url(url("/hop"));
  ASSERT_EQ(once.perform(), CURLE_OK);
  EXPECT_EQ(once.response_code(), 302);
  EXPECT_EQ(once.redirect_url(), url("/one"));
  EXPECT_EQ(once.received_bytes(), "moved");
}

TEST_F(CurlEasyPeer, UploadsFromTheReadBuffer) {
  CurlEasy easy;
  ASSERT_TRUE(easy.init());
  // The second set_upload_data replaces the first, and the append adds six bytes, NUL included,
  // for 6 + 6 = 12.
  ASSERT_TRUE(easy.set_upload_data("stale bytes"));
  ASSERT_TRUE(easy.set_upload_data("hello "));
  ASSERT_TRUE(easy.append_upload_data(std::string("wor\0ld", 6)));
  ASSERT_NE(easy.upload_buffer(), nullptr);
  EXPECT_EQ(easy.upload_buffer()->length(), 12u);
  easy.set_url(url("/echo"));
  easy.set_option(CURLOPT_UPLOAD, 1);
  // Upload mode with a declared size of 12 makes libcurl send a PUT that reads from the upload
  // buffer. position() reaches 12 once every byte is read.
  easy.set_option_large(CURLOPT_INFILESIZE_LARGE, 12);
  ASSERT_EQ(easy.perform(), CURLE_OK);
  EXPECT_TRUE(easy.received_bytes().starts_with("PUT /echo HTTP/1.1\r\n"));
  EXPECT_TRUE(easy.received_bytes().ends_with(std::string("\r\n\r\nhello wor\0ld", 16)));
  EXPECT_EQ(easy.upload_buffer()->position(), 12u);
}

TEST_F(CurlEasyPeer, SetHeadersReplacesAndAnEmptyListRemoves) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> present, absent;
  };
  // Each set_headers call replaces the whole list, and an empty list leaves no custom header.
  const Case cases[] = {
      {"set", {{"X-One: 1", "X-Two: 2"}}, {"\r\nX-One: 1\r\nX-Two: 2\r\n"}, {}},
      {"replaced", {{"X-One: 1"}, {"X-Two: 2"}}, {"\r\nX-Two: 2\r\n"}, {"X-One"}},
      {"emptied", {{"X-One: 1"}, {}}, {}, {"X-One"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurlEasy easy;
    ASSERT_TRUE(easy.init());
    for (const auto& lines : c.calls) EXPECT_EQ(easy.set_headers(lines), CURLE_OK);
    easy.set_url(url("/echo"));
    ASSERT_EQ(easy.perform(), CURLE_OK);
    std::string request = easy.received_bytes();
    for (const auto& text : c.present) EXPECT_NE(request.find(text), std::string::npos) << request;
    for (const auto& text : c.absent) EXPECT_EQ(request.find(text), std::string::npos) << request;
  }
}

TEST_F(CurlEasyPeer, AViewAndADuplicateShareTheOwnersBuffers) {
  CurlEasy owner;
  ASSERT_TRUE(owner.init());
  owner.set_url(url("/one"));
  owner.attach(owner.handle());  // its own handle: nothing changes
  ASSERT_NE(owner.handle(), nullptr);
  {
    CurlEasy view;
    // The view borrows the owner's handle, and the body it receives lands in the owner's receive
    // buffer.
    view.attach(owner.handle());
    EXPECT_EQ(view.handle(), owner.handle());
    ASSERT_EQ(view.perform(), CURLE_OK);
    EXPECT_EQ(view.received_bytes(), "first");
  }  // the view releases nothing
  EXPECT_EQ(owner.received_bytes(), "first");

  // The duplicate is a plain CURL handle that still writes into the owner's buffer, so "second"
  // follows "first". The caller must clean it up.
  CURL* copy = owner.duplicate_handle();
  ASSERT_NE(copy, nullptr);
  curl_easy_setopt(copy, CURLOPT_URL, url("/two").c_str());
  ASSERT_EQ(curl_easy_perform(copy), CURLE_OK);
  curl_easy_cleanup(copy);
  EXPECT_EQ(owner.received_bytes(), "firstsecond");

  CurlEasy stranger;
  CURL* bare = curl_easy_init();
  stranger.attach(bare);  // no CurlEasy behind it
  // Attaching a handle that no CurlEasy created leaves the view empty, and the caller still frees
  // the bare handle.
  EXPECT_EQ(stranger.handle(), nullptr);
  curl_easy_cleanup(bare);
}

// ------------------------------------------------------------ without a handle

TEST(CurlEasy, BeforeInitEverythingReportsLibcurlsOwnRefusal) {
  // Before init() every setter and perform() return CURLE_BAD_FUNCTION_ARGUMENT, the getters give
  // zero or empty, and cleanup() and close() can still be called.
  CurlEasy easy;
  EXPECT_EQ(easy.handle(), nullptr);
  EXPECT_EQ(easy.set_url("http://127.0.0.1/"), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(easy.set_option(CURLOPT_POST, 1), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(easy.perform(), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(easy.response_code(), 0);
  EXPECT_EQ(easy.effective_url(), "");
  EXPECT_EQ(easy.received_bytes(), "");
  EXPECT_EQ(easy.received_text(), "");
  EXPECT_FALSE(easy.set_upload_data("x"));
  EXPECT_FALSE(easy.append_upload_data("x"));
  EXPECT_EQ(easy.upload_buffer(), nullptr);
  std::vector<std::string> untouched{"kept"};
  // A failing info_list leaves the output vector as it was.
  EXPECT_NE(easy.info_list(CURLINFO_COOKIELIST, untouched), CURLE_OK);
  EXPECT_EQ(untouched, std::vector<std::string>{"kept"});
  easy.cleanup();
  easy.close();

  // After cleanup a new init starts from scratch.
  ASSERT_TRUE(easy.init());
  easy.cleanup();
  EXPECT_EQ(easy.handle(), nullptr);
  // cleanup() also drops the upload buffer, and the next init() creates a new one.
  EXPECT_EQ(easy.upload_buffer(), nullptr);
  ASSERT_TRUE(easy.init());
  EXPECT_NE(easy.upload_buffer(), nullptr);
}

TEST(CurlEasy, TimeoutsWithNothingGivenSetNothing) {
  CurlEasy easy;
  ASSERT_TRUE(easy.init());
  EXPECT_EQ(easy.set_timeouts_ms(), CURLE_OK);
  EXPECT_EQ(easy.set_timeouts(), CURLE_OK);
  // Nothing set: even without a handle there is no call to refuse.
  CurlEasy bare;
  EXPECT_EQ(bare.set_timeouts_ms(), CURLE_OK);
  // A given timeout needs a handle, so the bare object refuses it.
  EXPECT_EQ(bare.set_timeouts_ms(100), CURLE_BAD_FUNCTION_ARGUMENT);
}

TEST(CurlEasy, EscapeAndUnescape) {
  struct Case {
    std::string plain, escaped;
  };
  // Letters, digits and -._~ stay as they are. Every other byte, each UTF-8 byte included, becomes
  // %XX in upper-case hex, and unescape reverses it.
  const Case cases[] = {
      {"", ""},
      {"abc-._~", "abc-._~"},
      {"a b&c=d/e", "a%20b%26c%3Dd%2Fe"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
  };
  CurlEasy easy;
  ASSERT_TRUE(easy.init());
  for (const Case& c : cases) {
    EXPECT_EQ(easy.escape(c.plain), c.escaped);
    EXPECT_EQ(easy.unescape(c.escaped), c.plain);
  }
  // As a text the result ends at an escaped NUL.
  EXPECT_EQ(easy.unescape("ab%00cd"), "ab");
}

}  // namespace
}  // namespace morwent
