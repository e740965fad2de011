#pragma once
// One libcurl easy handle together with everything it points into: the
// response body and header buffers, the upload buffer, optional user
// handlers per direction and the custom request header list. Results are
// libcurl's own codes; nothing throws. One thread at a time per object.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morwent {

// Heap storage that starts at 4096 zeroed bytes and, when an append does
// not fit, moves to fresh zeroed storage of twice the size needed.
class TransferBuffer {
 public:
  static constexpr std::size_t kInitialCapacity = 4096;

  TransferBuffer();
  ~TransferBuffer();
  TransferBuffer(const TransferBuffer&) = delete;
  TransferBuffer& operator=(const TransferBuffer&) = delete;

  // False (and nothing stored) when the storage cannot grow.
  bool append(const char* bytes, std::size_t n);
  // Zeroes the used bytes; length and position back to 0.
  void clear();

  const char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t length() const { return length_; }
  std::size_t position() const { return position_; }

  std::string bytes() const;  // the first length bytes
  std::string text() const;   // up to the first NUL or length

  // Copies up to n unread bytes out for an upload; returns the count.
  std::size_t read(char* out, std::size_t n);

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  std::size_t position_ = 0;
};

// Write/header handler: (user data, received bytes, count) -> bytes taken;
// any other count aborts the transfer. Read handler: (user data, libcurl's
// buffer, size) -> bytes placed there, 0 ends the upload.
using TransferHandler = std::size_t (*)(void* user_data, char* bytes, std::size_t n);
// (user data, download total, downloaded, upload total, uploaded); nonzero aborts.
using ProgressHandler = int (*)(void* user_data, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                                curl_off_t ul_now);

struct HandlerSlot {
  TransferBuffer buffer;
  TransferHandler handler = nullptr;
  void* user_data = nullptr;
};

class CurlEasy {
 public:
  CurlEasy() = default;
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  // --- life cycle and generic access
  bool init();  // init_with(true, true)
  void close();
  CURL* handle() const { return handle_; }
  // Becomes a second view on the CurlEasy that owns `easy` (found through
  // its private pointer); the owner keeps releasing everything.
  void attach(CURL* easy);
  // The duplicate shares this object's callbacks and data pointers, so it
  // must not outlive this object; the caller cleans it up.
  CURL* duplicate_handle() const;

  template <std::integral T>
  CURLcode set_option(CURLoption option, T value) {
    return curl_easy_setopt(handle_, option, static_cast<long>(value));
  }
  template <class T>
  CURLcode set_option(CURLoption option, T* value) {
    return curl_easy_setopt(handle_, option, value);
  }
  CURLcode set_option(CURLoption option, std::nullptr_t) {
    return curl_easy_setopt(handle_, option, static_cast<void*>(nullptr));
  }
  CURLcode set_option_large(CURLoption option, std::int64_t value);
  // libcurl copies option strings, except a few such as CURLOPT_POSTFIELDS.
  CURLcode set_option_text(CURLoption option, const std::string& text);
  // Passes a pointer to the bytes; they must outlive their use by libcurl.
  CURLcode set_option_bytes(CURLoption option, std::string_view bytes);
  CURLcode perform();

  long info_long(CURLINFO info) const;
  double info_double(CURLINFO info) const;
  std::string info_text(CURLINFO info) const;
  CURLcode info_list(CURLINFO info, std::vector<std::string>& out) const;
  CURLcode info_certificates(CURLINFO info, std::vector<std::vector<std::string>>& out) const;

  // buffers_only: empty the three buffers and keep everything else.
  // Otherwise every option goes back to libcurl's defaults, user handlers
  // are dropped and the buffers start empty; the header list stays owned
  // but is no longer set on the handle.
  void reset(bool buffers_only);
  std::string escape(const std::string& text) const;
  std::string unescape(const std::string& text) const;
  bool init_with(bool follow_redirects, bool no_signals);
  void cleanup();  // the handle and slots; the header list stays until close()

  // --- buffers and user handlers
  std::string received_bytes() const;
  std::string received_text() const;
  std::string received_header_bytes() const;
  std::string received_header_text() const;
  bool set_upload_data(std::string_view bytes);
  bool append_upload_data(std::string_view bytes);
  const TransferBuffer* upload_buffer() const;
  CURLcode set_progress_handler(ProgressHandler handler, void* user_data);
  void set_write_handler(TransferHandler handler, void* user_data);
  void set_read_handler(TransferHandler handler, void* user_data);
  void set_header_handler(TransferHandler handler, void* user_data);

  // --- named options
  CURLcode set_url(const std::string& url);
  CURLcode set_proxy(const std::string& proxy);
  CURLcode set_cookie_file(const std::string& path);  // "" turns the cookie engine on, reads nothing
  CURLcode set_cookie_jar(const std::string& path);
  CURLcode set_cookie_list(const std::string& command);
  CURLcode set_timeouts_ms(std::optional<long> connect_ms = std::nullopt, std::optional<long> total_ms = std::nullopt);
  CURLcode set_timeouts(std::optional<long> connect_s = std::nullopt, std::optional<long> total_s = std::nullopt);
  CURLcode set_post(bool on);
  CURLcode set_post_bytes(std::string_view bytes);
  CURLcode set_post_text(std::string_view text);
  CURLcode set_follow_redirects(bool on);
  CURLcode set_http_version(long version);
  CURLcode set_headers(const std::vector<std::string>& lines);
  CURLcode set_referer(const std::string& referer);
  CURLcode set_user_agent(const std::string& agent);
  CURLcode set_cert_type(const std::string& type);
  CURLcode set_ca_file(const std::string& path);  // replaces the system's trust
  // Trusts the certificates of `path` in addition to the system's own.
  CURLcode add_ca_file(const std::string& path);
  CURLcode set_tls_verify(bool verify_peer, bool verify_host = true);
  CURLcode set_client_cert(const std::string& path);
  CURLcode set_client_key(const std::string& key_file, const std::string& pass_phrase,
                          const std::string& key_type = "PEM");

  // --- response
  std::string response_body() const { return received_bytes(); }
  std::string response_header_text() const { return received_header_text(); }
  std::string response_header_bytes() const { return received_header_bytes(); }
  long response_code() const;
  double total_time() const;
  std::string effective_url() const;
  std::string redirect_url() const;
  std::string primary_ip() const;
  long primary_port() const;
  std::string local_ip() const;
  long local_port() const;
  int cookies(std::vector<std::string>& out) const;  // returns out.size()

 private:
  void install_callbacks();
  void drop_slots();

  CURL* handle_ = nullptr;
  ProgressHandler progress_ = nullptr;
  HandlerSlot* write_ = nullptr;
  HandlerSlot* read_ = nullptr;
  HandlerSlot* header_ = nullptr;
  curl_slist* header_list_ = nullptr;
  CurlEasy* origin_ = nullptr;  // the owner, for a view made by attach()
};

// The system's CA bundle followed by the certificates of `extra_file`;
// empty when `extra_file` cannot be read.
std::string combined_ca_bundle(const std::string& extra_file);

}  // namespace morwent
