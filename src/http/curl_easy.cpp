/*
 * Wraps one libcurl easy handle in CurlEasy together with three HandlerSlot records for body,
 * header and upload data. Each slot holds either a caller's handler or a TransferBuffer. The
 * handle's private pointer names the owning CurlEasy, so attach can turn another CurlEasy into a
 * view that shares the owner's handle, slots and header list. origin_ marks such a view, and every
 * cleanup path checks it so that only the owner frees these. init or init_with must run before the
 * option setters and info getters, which pass handle_ straight to libcurl. After perform, the
 * received_* methods read the slot buffers.
 */
#include "http/curl_easy.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>

namespace morwent {

namespace {

// curl_easy_init would do this lazily, but not safely from two threads.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The same function serves body and header data; only the slot passed as data differs.
std::size_t write_callback(char* bytes, std::size_t size, std::size_t count, void* data) {
  auto* slot = static_cast<HandlerSlot*>(data);
  std::size_t n = size * count;
  // A handler's return value goes back to libcurl as it stands, and libcurl aborts the transfer
  // when it differs from n.
  if (slot->handler) return slot->handler(slot->user_data, bytes, n);
  slot->buffer.append(bytes, n);  // a chunk that cannot be kept is dropped, the transfer goes on
  return n;
}

std::size_t read_callback(char* out, std::size_t size, std::size_t count, void* data) {
  auto* slot = static_cast<HandlerSlot*>(data);
  std::size_t n = size * count;
  // Returning 0 tells libcurl the upload has ended, which happens once the buffer's read position
  // reaches its length.
  if (slot->handler) return slot->handler(slot->user_data, out, n);
  return slot->buffer.read(out, n);
}

std::string read_whole_file(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  // ok is false only when the file cannot be opened; an empty file gives "" with ok true.
  ok = static_cast<bool>(in);
  if (!ok) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// ---------------------------------------------------------------- TransferBuffer

TransferBuffer::TransferBuffer() {
  // If calloc fails, capacity_ stays 0 and data_ stays null, and append takes its growth path on
  // the next call.
  data_ = static_cast<char*>(std::calloc(kInitialCapacity, 1));
  if (data_) capacity_ = kInitialCapacity;
}

TransferBuffer::~TransferBuffer() { std::free(data_); }

bool TransferBuffer::append(const char* bytes, std::size_t n) {
  if (n == 0) return true;
  if (n > capacity_ - length_ || !data_) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // This bound keeps 2 * (length_ + n) within size_t. Growth doubles the needed size: with
    // length 10, capacity 16 and 10 more bytes, the new capacity is 40.
    if (n > kMax / 2 - length_) return false;
    std::size_t wanted = 2 * (length_ + n);
    char* grown = static_cast<char*>(std::calloc(wanted, 1));
    if (!grown) return false;
    // The old bytes are copied before the old block is freed.
    if (length_) std::memcpy(grown, data_, length_);
    std::free(data_);
    data_ = grown;
    capacity_ = wanted;
  }
  std::memcpy(data_ + length_, bytes, n);
  length_ += n;
  return true;
}

void TransferBuffer::clear() {
  // The used bytes are zeroed but the capacity is kept, so the next transfer reuses the memory.
  // The read position goes back to the start.
  if (data_ && length_) std::memset(data_, 0, length_);
  length_ = 0;
  position_ = 0;
}

// bytes() returns everything, including NUL bytes. text() stops at the first NUL, so "ab\0c" gives
// "ab".
std::string TransferBuffer::bytes() const { return data_ ? std::string(data_, length_) : std::string(); }

std::string TransferBuffer::text() const {
  if (!data_) return {};
  const void* nul = std::memchr(data_, 0, length_);
  return std::string(data_, nul ? static_cast<const char*>(nul) - data_ : length_);
}

std::size_t TransferBuffer::read(char* out, std::size_t n) {
  // Each call continues where the last one stopped and returns 0 once everything has been read.
  if (position_ >= length_) return 0;
  std::size_t take = std::min(n, length_ - position_);
  std::memcpy(out, data_ + position_, take);
  position_ += take;
  return take;
}

// ---------------------------------------------------------------- life cycle

CurlEasy::~CurlEasy() { close(); }

// This follows redirects and turns off signals, the same as what reset sets.
bool CurlEasy::init() { return init_with(true, true); }

void CurlEasy::close() {
  // The handle is cleaned up before the list it points to is freed. A view never frees the list,
  // because it belongs to the owner.
  cleanup();
  if (!origin_ && header_list_) curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  origin_ = nullptr;
}

void CurlEasy::drop_slots() {
  // A view only forgets the slot pointers; the owner still uses the slots and frees them.
  if (!origin_) {
    delete write_;
    delete read_;
    delete header_;
  }
  write_ = read_ = header_ = nullptr;
  progress_ = nullptr;
}

void CurlEasy::cleanup() {
  if (!origin_ && handle_) curl_easy_cleanup(handle_);
  handle_ = nullptr;
  drop_slots();
}

void CurlEasy::attach(CURL* easy) {
  // Without this check, close would free the very handle about to be taken over.
  if (easy && easy == handle_) return;  // already ours; closing first would free it
  close();
  if (!easy) return;
  char* priv = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv) != CURLE_OK || !priv) return;
  auto* other = reinterpret_cast<CurlEasy*>(priv);
  // The CurlEasy named by the private pointer must still hold this very handle, or this object
  // stays closed. That refuses, for example, a handle from duplicate_handle, whose copied private
  // pointer names a CurlEasy holding a different handle.
  if (other->handle_ != easy) return;
  handle_ = other->handle_;
  progress_ = other->progress_;
  write_ = other->write_;
  read_ = other->read_;
  header_ = other->header_;
  header_list_ = other->header_list_;
  origin_ = other;
}

// The copy belongs to the caller, who must clean it up; nothing here keeps or frees it.
CURL* CurlEasy::duplicate_handle() const { return handle_ ? curl_easy_duphandle(handle_) : nullptr; }

void CurlEasy::install_callbacks() {
  curl_easy_setopt(handle_, CURLOPT_PRIVATE, static_cast<void*>(this));
  // Any earlier slots are dropped first, so handlers set before this call are lost. Every call
  // gives three fresh, empty slots.
  drop_slots();
  write_ = new HandlerSlot;
  header_ = new HandlerSlot;
  read_ = new HandlerSlot;
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &write_callback);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, static_cast<void*>(write_));
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &write_callback);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, static_cast<void*>(header_));
  curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &read_callback);
  curl_easy_setopt(handle_, CURLOPT_READDATA, static_cast<void*>(read_));
}

bool CurlEasy::init_with(bool follow_redirects, bool no_signals) {
  // Closing a view first means the owner's handle is not cleaned up here.
  if (origin_) close();  // a view starts over on a handle of its own
  if (handle_) cleanup();
  global_init_once();
  CURL* easy = curl_easy_init();
  if (!easy) return false;
  handle_ = easy;
  // The private pointer and the callbacks come first, as after a reset.
  curl_easy_setopt(handle_, CURLOPT_PRIVATE, static_cast<void*>(this));
  if (no_signals) curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  if (follow_redirects) curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
  // From here on, handle_ and all three slots are set, which the setters need.
  install_callbacks();
  return true;
}

void CurlEasy::reset(bool buffers_only) {
  // With buffers_only, the buffers are cleared but the handlers and all options stay.
  if (buffers_only) {
    for (HandlerSlot* slot : {write_, header_, read_})
      if (slot) slot->buffer.clear();
    return;
  }
  if (!handle_) return;
  // curl_easy_reset wipes every option, including the private pointer and the callbacks, so these
  // are set again. NOSIGNAL and FOLLOWLOCATION come back whatever init_with was given.
  // header_list_ stays allocated but is no longer set on the handle until set_headers runs.
  curl_easy_reset(handle_);
  curl_easy_setopt(handle_, CURLOPT_PRIVATE, static_cast<void*>(this));
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
  if (!origin_) {
    // For the owner this means fresh slots, so handlers set earlier are dropped.
    install_callbacks();
  } else {
    // A view never frees the owner's slots; it only empties them.
    for (HandlerSlot* slot : {write_, header_, read_}) {
      slot->handler = nullptr;
      slot->user_data = nullptr;
      slot->buffer.clear();
    }
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, static_cast<void*>(write_));
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &write_callback);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, static_cast<void*>(header_));
    curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &read_callback);
    curl_easy_setopt(handle_, CURLOPT_READDATA, static_cast<void*>(read_));
  }
}

// ---------------------------------------------------------------- generic access

CURLcode CurlEasy::set_option_large(CURLoption option, std::int64_t value) {
  // The *_LARGE options must get exactly a curl_off_t through libcurl's variadic setopt.
  return curl_easy_setopt(handle_, option, static_cast<curl_off_t>(value));
}

CURLcode CurlEasy::set_option_text(CURLoption option, const std::string& text) {
  return curl_easy_setopt(handle_, option, text.c_str());
}

CURLcode CurlEasy::set_option_bytes(CURLoption option, std::string_view bytes) {
  return curl_easy_setopt(handle_, option, bytes.data());
}

CURLcode CurlEasy::perform() { return curl_easy_perform(handle_); }

long CurlEasy::info_long(CURLINFO info) const {
  long value = 0;
  // A failed query gives 0, the same as a real 0.
  if (curl_easy_getinfo(handle_, info, &value) != CURLE_OK) return 0;
  return value;
}

double CurlEasy::info_double(CURLINFO info) const {
  double value = 0.0;
  if (curl_easy_getinfo(handle_, info, &value) != CURLE_OK) return 0.0;
  return value;
}

std::string CurlEasy::info_text(CURLINFO info) const {
  char* value = nullptr;
  if (curl_easy_getinfo(handle_, info, &value) != CURLE_OK || !value) return {};
  // libcurl owns the returned string, so it is copied before returning.
  return value;
}

CURLcode CurlEasy::info_list(CURLINFO info, std::vector<std::string>& out) const {
  curl_slist* list = nullptr;
  CURLcode code = curl_easy_getinfo(handle_, info, &list);
  // On failure, out is left as it was.
  if (code != CURLE_OK || !list) return code;
  out.clear();
  for (curl_slist* item = list; item; item = item->next)
    if (item->data) out.emplace_back(item->data);
  // libcurl hands the caller a list it must free itself, so it is freed once copied.
  curl_slist_free_all(list);
  return code;
}

CURLcode CurlEasy::info_certificates(CURLINFO info, std::vector<std::vector<std::string>>& out) const {
  curl_certinfo* certs = nullptr;
  CURLcode code = curl_easy_getinfo(handle_, info, &certs);
  // The certificate data stays owned by the handle and is not freed here.
  if (code != CURLE_OK || !certs) return code;
  out.clear();
  for (int i = 0; i < certs->num_of_certs; ++i) {
    std::vector<std::string> fields;
    for (curl_slist* item = certs->certinfo[i]; item; item = item->next)
      if (item->data) fields.emplace_back(item->data);
    out.push_back(std::move(fields));
  }
  return code;
}

std::string CurlEasy::escape(const std::string& text) const {
  // A length of 0 makes libcurl take the text up to its NUL.
  char* out = curl_easy_escape(handle_, text.c_str(), 0);
  if (!out) return {};
  std::string result(out);
  curl_free(out);
  return result;
}

std::string CurlEasy::unescape(const std::string& text) const {
  int length = 0;
  char* out = curl_easy_unescape(handle_, text.c_str(), 0, &length);
  if (!out) return {};
  std::string result(out);  // up to the first NUL, as a text
  curl_free(out);
  return result;
}

// ---------------------------------------------------------------- buffers and handlers

std::string CurlEasy::received_bytes() const { return write_ ? write_->buffer.bytes() : std::string(); }
// The *_text variants stop at the first NUL byte, while the *_bytes variants return everything.
std::string CurlEasy::received_text() const { return write_ ? write_->buffer.text() : std::string(); }
std::string CurlEasy::received_header_bytes() const { return header_ ? header_->buffer.bytes() : std::string(); }
std::string CurlEasy::received_header_text() const { return header_ ? header_->buffer.text() : std::string(); }

bool CurlEasy::set_upload_data(std::string_view bytes) {
  if (!read_) return false;
  // Clearing also rewinds the read position, so the next upload starts from the first byte. Both
  // upload setters return false before init, when no slot exists.
  read_->buffer.clear();
  read_->buffer.append(bytes.data(), bytes.size());
  return true;
}

bool CurlEasy::append_upload_data(std::string_view bytes) {
  if (!read_) return false;
  read_->buffer.append(bytes.data(), bytes.size());
  return true;
}

// The pointer stays valid until the slots are dropped by init_with, reset(false), close or attach.
const TransferBuffer* CurlEasy::upload_buffer() const { return read_ ? &read_->buffer : nullptr; }

CURLcode CurlEasy::set_progress_handler(ProgressHandler handler, void* user_data) {
  progress_ = handler;
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, user_data);
  CURLcode code = curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, handler);
  // libcurl skips the progress callback unless NOPROGRESS is turned off. The returned code is that
  // of setting the callback.
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  return code;
}

void CurlEasy::set_write_handler(TransferHandler handler, void* user_data) {
  // Before init there are no slots, and the handler is not kept.
  if (!write_) return;
  write_->handler = handler;
  write_->user_data = user_data;
}

void CurlEasy::set_read_handler(TransferHandler handler, void* user_data) {
  if (!read_) return;
  read_->handler = handler;
  read_->user_data = user_data;
}

void CurlEasy::set_header_handler(TransferHandler handler, void* user_data) {
  if (!header_) return;
  header_->handler = handler;
  header_->user_data = user_data;
}

// ---------------------------------------------------------------- named options

CURLcode CurlEasy::set_url(const std::string& url) { return set_option_text(CURLOPT_URL, url); }
CURLcode CurlEasy::set_proxy(const std::string& proxy) { return set_option_text(CURLOPT_PROXY, proxy); }
CURLcode CurlEasy::set_cookie_file(const std::string& path) { return set_option_text(CURLOPT_COOKIEFILE, path); }
CURLcode CurlEasy::set_cookie_jar(const std::string& path) { return set_option_text(CURLOPT_COOKIEJAR, path); }
CURLcode CurlEasy::set_cookie_list(const std::string& command) {
  return set_option_text(CURLOPT_COOKIELIST, command);
}

CURLcode CurlEasy::set_timeouts_ms(std::optional<long> connect_ms, std::optional<long> total_ms) {
  CURLcode code = CURLE_OK;
  // Only the given values are set, and the code of the last setopt is returned.
  if (connect_ms) code = curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, *connect_ms);
  if (total_ms) code = curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, *total_ms);
  return code;
}

CURLcode CurlEasy::set_timeouts(std::optional<long> connect_s, std::optional<long> total_s) {
  CURLcode code = CURLE_OK;
  if (connect_s) code = curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, *connect_s);
  if (total_s) code = curl_easy_setopt(handle_, CURLOPT_TIMEOUT, *total_s);
  return code;
}

CURLcode CurlEasy::set_post(bool on) { return curl_easy_setopt(handle_, CURLOPT_POST, on ? 1L : 0L); }

CURLcode CurlEasy::set_post_bytes(std::string_view bytes) {
  // COPYPOSTFIELDS copies as many bytes as POSTFIELDSIZE says at that moment, so the size must be
  // set first.
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(bytes.size()));
  // COPYPOSTFIELDS copies POSTFIELDSIZE bytes, so an empty body needs a valid pointer.
  return curl_easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, bytes.empty() ? "" : bytes.data());
}

CURLcode CurlEasy::set_post_text(std::string_view text) { return set_post_bytes(text); }

CURLcode CurlEasy::set_follow_redirects(bool on) {
  return curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, on ? 1L : 0L);
}

CURLcode CurlEasy::set_http_version(long version) { return curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, version); }

CURLcode CurlEasy::set_headers(const std::vector<std::string>& lines) {
  // A view hands the change to its owner so there is only one list, and only the owner frees it.
  // The view then points at the owner's new list.
  if (origin_) {  // the list belongs to the owner
    CURLcode code = origin_->set_headers(lines);
    header_list_ = origin_->header_list_;
    return code;
  }
  if (header_list_) curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(header_list_, line.c_str());
    // When an append fails, the lines added so far are kept and the rest are skipped.
    if (!grown) break;
    header_list_ = grown;
  }
  return curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, header_list_);
}

CURLcode CurlEasy::set_referer(const std::string& referer) { return set_option_text(CURLOPT_REFERER, referer); }
CURLcode CurlEasy::set_user_agent(const std::string& agent) { return set_option_text(CURLOPT_USERAGENT, agent); }
CURLcode CurlEasy::set_cert_type(const std::string& type) { return set_option_text(CURLOPT_SSLCERTTYPE, type); }
CURLcode CurlEasy::set_ca_file(const std::string& path) { return set_option_text(CURLOPT_CAINFO, path); }

CURLcode CurlEasy::add_ca_file(const std::string& path) {
  // libcurl's CA file replaces the system's trust; handing it the system
  // bundle and the extra certificates together adds to it instead.
  std::string bundle = combined_ca_bundle(path);
  // An empty bundle means the extra file could not be read or was empty.
  if (bundle.empty()) return CURLE_SSL_CACERT_BADFILE;
  // With CURL_BLOB_COPY, libcurl keeps its own copy, so the local bundle may go away after the
  // call.
  curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
  return curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &blob);
}

CURLcode CurlEasy::set_tls_verify(bool verify_peer, bool verify_host) {
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, verify_peer ? 1L : 0L);
  // 2 makes libcurl check that the certificate matches the host name; false turns the check off.
  return curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, verify_host ? 2L : 0L);
}

CURLcode CurlEasy::set_client_cert(const std::string& path) { return set_option_text(CURLOPT_SSLCERT, path); }

CURLcode CurlEasy::set_client_key(const std::string& key_file, const std::string& pass_phrase,
                                  const std::string& key_type) {
  // The key type and passphrase are set before the key file, and the first failure stops the
  // sequence.
  CURLcode code = set_option_text(CURLOPT_SSLKEYTYPE, key_type);
  if (code != CURLE_OK) return code;
  code = set_option_text(CURLOPT_KEYPASSWD, pass_phrase);
  if (code != CURLE_OK) return code;
  return set_option_text(CURLOPT_SSLKEY, key_file);
}

// ---------------------------------------------------------------- response

long CurlEasy::response_code() const { return info_long(CURLINFO_RESPONSE_CODE); }
double CurlEasy::total_time() const { return info_double(CURLINFO_TOTAL_TIME); }
std::string CurlEasy::effective_url() const { return info_text(CURLINFO_EFFECTIVE_URL); }
std::string CurlEasy::redirect_url() const { return info_text(CURLINFO_REDIRECT_URL); }
std::string CurlEasy::primary_ip() const { return info_text(CURLINFO_PRIMARY_IP); }
long CurlEasy::primary_port() const { return info_long(CURLINFO_PRIMARY_PORT); }
std::string CurlEasy::local_ip() const { return info_text(CURLINFO_LOCAL_IP); }
long CurlEasy::local_port() const { return info_long(CURLINFO_LOCAL_PORT); }

int CurlEasy::cookies(std::vector<std::string>& out) const {
  info_list(CURLINFO_COOKIELIST, out);
  return static_cast<int>(out.size());
}

// ---------------------------------------------------------------- CA bundle

std::string combined_ca_bundle(const std::string& extra_file) {
  bool ok = false;
  std::string extra = read_whole_file(extra_file, ok);
  if (!ok || extra.empty()) return {};
  std::string system;
  global_init_once();
  if (CURL* probe = curl_easy_init()) {
    char* path = nullptr;
    // A probe handle reports libcurl's default CA path. When that path is unset or unreadable,
    // only the extra certificates are returned.
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) system = read_whole_file(path, ok);
    curl_easy_cleanup(probe);
  }
  // A newline is added so the last system certificate and the first extra one do not run together.
  if (!system.empty() && system.back() != '\n') system += '\n';
  return system + extra;
}

}  // namespace morwent
